/*
 * Turns an error reported by an AWS service client into the connector's own error type, then uses
 * that type to decide on a retry and on how long to pause first. The judgement is data: one
 * constant table per service, which ConvertAwsServiceError scans before it falls back to rules
 * shared by the services. The retry and pause functions keep no state and read their limits from
 * flags on each call. What changes between attempts lives in AwsConnectorBaseOp, whose members at
 * the end pass their arguments on and keep the retry count and the last error.
 */
#include "kavix/cloud/connectors/aws/ops/aws_error_mapping.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"
#include "kavix/cloud/connectors/aws/sdk/aws_service_errors.h"
#include "kavix/cloud/connectors/aws/util.h"
#include "open_util/base/walltime.h"

namespace velantra::kavix::cloud::aws {

namespace {

using base::ErrorProto;
using Core = Aws::Client::CoreErrors;
using Type = ErrorProto::Type;

// How the line of a value a table does not list ends.
enum class UnlistedLine {
  kNameAndCode,  // ", Exception name: <name>, Code: <number>"
  kCode,         // ", code: <number>"
  kName,         // ", code: <exception name>"
};

// The value is a plain int so that core and service enumerators can stand in one list. Service
// numbers repeat from one service to another, so a value means something only within its own
// table.
struct ValueRule {
  int value;
  Type type;
};

struct NameRule {
  const char* exception_name;
  Type type;
};

// The tables are filled by position, so a new member belongs at the end or every initializer below
// must change. A table that stops after its values keeps a null unknown_prefix and has no lookup
// by name.
struct ServiceTable {
  // The message is appended directly, so the prefix carries its own colon and space.
  const char* unlisted_prefix;
  UnlistedLine unlisted_line;
  // Scanned from the top, and the first match wins. A row here also overrides the shared handling
  // of THROTTLING and UNKNOWN.
  std::vector<ValueRule> values;
  // Set: UNKNOWN is decided by the exception name (compared exactly), after
  // a line with this prefix and the message.
  const char* unknown_prefix = nullptr;
  // Read only when unknown_prefix is set; a name that is not here ends as kInvalidRequest.
  std::vector<NameRule> unknown_names;
};

template <typename E>
constexpr int V(E e) {
  return static_cast<int>(e);
}

// The tables are function-local statics: the first call builds all of them, under the language's
// thread-safe initialization, and later calls just pick one. The returned reference therefore
// stays valid after the call.
const ServiceTable& TableOf(AwsErrorService service) {
  using EC2 = Aws::EC2::EC2Errors;
  using S3 = Aws::S3::S3Errors;
  using IAM = Aws::IAM::IAMErrors;
  using SSM = Aws::SSM::SSMErrors;
  using KMS = Aws::KMS::KMSErrors;
  using EBS = Aws::EBS::EBSErrors;
  using RDS = Aws::RDS::RDSErrors;
  // UNKNOWN has no row, so it is settled by name: UNKNOWN with "AuthFailure" gives
  // kPermissionDenied. Both prefixes are the same text here, and what tells the two log lines
  // apart is the name and code that end the unlisted one.
  static const ServiceTable kEC2{
      "Unknown EC2 error: ",
      UnlistedLine::kNameAndCode,
      {
          {V(Core::INTERNAL_FAILURE), ErrorProto::kRetry},
          {V(Core::INVALID_PARAMETER_VALUE), ErrorProto::kInvalidRequest},
          {V(Core::ACCESS_DENIED), ErrorProto::kPermissionDenied},
          {V(Core::NETWORK_CONNECTION), ErrorProto::kCloudNetworkConnectionError},
          {V(EC2::CONCURRENT_SNAPSHOT_LIMIT_EXCEEDED), ErrorProto::kRetry},
          {V(EC2::INSUFFICIENT_INSTANCE_CAPACITY), ErrorProto::kRetry},
          {V(EC2::INCORRECT_INSTANCE_STATE), ErrorProto::kInvalidState},
          {V(EC2::INCORRECT_STATE), ErrorProto::kInvalidState},
          {V(EC2::INCORRECT_MODIFICATION_STATE), ErrorProto::kInvalidState},
          {V(EC2::INVALID_SNAPSHOT__IN_USE), ErrorProto::kInvalidState},
          {V(EC2::VOLUME_IN_USE), ErrorProto::kInvalidState},
          {V(EC2::INSTANCE_LIMIT_EXCEEDED), ErrorProto::kCloudResourceLimitExceeded},
          {V(EC2::VOLUME_LIMIT_EXCEEDED), ErrorProto::kCloudResourceLimitExceeded},
          {V(EC2::SNAPSHOT_LIMIT_EXCEEDED), ErrorProto::kCloudResourceLimitExceeded},
          {V(EC2::INVALID_A_M_I_I_D__NOT_FOUND), ErrorProto::kNonExistent},
          {V(EC2::INVALID_A_M_I_I_D__UNAVAILABLE), ErrorProto::kNonExistent},
          {V(EC2::INVALID_INSTANCE_I_D__NOT_FOUND), ErrorProto::kNonExistent},
          {V(EC2::INVALID_KEY_PAIR__NOT_FOUND), ErrorProto::kNonExistent},
          {V(EC2::INVALID_SNAPSHOT__NOT_FOUND), ErrorProto::kNonExistent},
          {V(EC2::INVALID_VOLUME__NOT_FOUND), ErrorProto::kNonExistent},
          {V(EC2::INVALID_GROUP__NOT_FOUND), ErrorProto::kNonExistent},
          {V(EC2::INVALID_A_M_I_NAME__DUPLICATE), ErrorProto::kAlreadyExists},
          {V(EC2::INVALID_GROUP__DUPLICATE), ErrorProto::kAlreadyExists},
          {V(EC2::INVALID_KEY_PAIR__DUPLICATE), ErrorProto::kAlreadyExists},
          {V(EC2::INVALID_PLACEMENT_GROUP__DUPLICATE), ErrorProto::kAlreadyExists},
          {V(EC2::UNSUPPORTED), ErrorProto::kCloudResourceUnsupported},
      },
      "Unknown EC2 error: ",
      {
          {"RequestLimitExceeded", ErrorProto::kRetry},
          {"SnapshotCreationPerVolumeRateExceeded", ErrorProto::kRetry},
          {"Unavailable", ErrorProto::kRetry},
          {"ResourceCountLimitExceeded", ErrorProto::kResourceCountLimitExceeded},
          {"AuthFailure", ErrorProto::kPermissionDenied},
          {"UnauthorizedOperation", ErrorProto::kPermissionDenied},
      },
  };
  // The two prefixes differ, so the log shows which path was taken: "Unknown" for an UNKNOWN value
  // judged by name, "Unhandled" for a number without a row.
  static const ServiceTable kS3{
      "Unhandled S3 error: ",
      UnlistedLine::kCode,
      {
          {V(Core::ACCESS_DENIED), ErrorProto::kPermissionDenied},
          {V(S3::BUCKET_ALREADY_EXISTS), ErrorProto::kAlreadyExists},
          {V(S3::BUCKET_ALREADY_OWNED_BY_YOU), ErrorProto::kAlreadyExists},
          {V(S3::NO_SUCH_BUCKET), ErrorProto::kNonExistent},
          {V(S3::NO_SUCH_KEY), ErrorProto::kNonExistent},
      },
      "Unknown S3 error: ",
      {
          {"RequestLimitExceeded", ErrorProto::kRetry},
          {"OperationAborted", ErrorProto::kRetry},
          {"NoSuchTagSet", ErrorProto::kNonExistent},
      },
  };
  // LIMIT_EXCEEDED is retried here, while IAM's error of the same name is reported as a resource
  // limit. Without an unknown_prefix, UNKNOWN is logged like any unlisted number and gives
  // kInvalidRequest.
  static const ServiceTable kCloudFormation{
      "Unknown cloud formation error: ",
      UnlistedLine::kCode,
      {
          {V(Core::ACCESS_DENIED), ErrorProto::kPermissionDenied},
          {V(Aws::CloudFormation::CloudFormationErrors::OPERATION_IN_PROGRESS),
           ErrorProto::kRetry},
          {V(Aws::CloudFormation::CloudFormationErrors::LIMIT_EXCEEDED), ErrorProto::kRetry},
      },
  };
  // UNKNOWN has a row of its own, so it is retried without an ERROR line and never reaches the
  // later steps.
  static const ServiceTable kIAM{
      "Unknown IAM error: ",
      UnlistedLine::kCode,
      {
          {V(Core::INTERNAL_FAILURE), ErrorProto::kRetry},
          {V(Core::THROTTLING), ErrorProto::kRetry},
          {V(Core::UNKNOWN), ErrorProto::kRetry},
          {V(Core::ACCESS_DENIED), ErrorProto::kPermissionDenied},
          {V(Core::NETWORK_CONNECTION), ErrorProto::kCloudNetworkConnectionError},
          {V(IAM::ENTITY_ALREADY_EXISTS), ErrorProto::kAlreadyExists},
          {V(IAM::LIMIT_EXCEEDED), ErrorProto::kCloudResourceLimitExceeded},
          {V(IAM::NO_SUCH_ENTITY), ErrorProto::kNonExistent},
      },
  };
  // INVALID_INSTANCE_ID and INVOCATION_DOES_NOT_EXIST are retried rather than treated as final.
  // The internal and unavailable errors become kCloudInternalError, which AwsOpRetryAllowed
  // refuses.
  static const ServiceTable kSSM{
      "Unhandled SSM error: ",
      UnlistedLine::kName,
      {
          {V(Core::INTERNAL_FAILURE), ErrorProto::kCloudInternalError},
          {V(Core::SERVICE_UNAVAILABLE), ErrorProto::kCloudInternalError},
          {V(Core::ACCESS_DENIED), ErrorProto::kPermissionDenied},
          {V(SSM::INVALID_INSTANCE_ID), ErrorProto::kRetry},
          {V(SSM::INVOCATION_DOES_NOT_EXIST), ErrorProto::kRetry},
          {V(SSM::PARAMETER_ALREADY_EXISTS), ErrorProto::kAlreadyExists},
          {V(SSM::PARAMETER_NOT_FOUND), ErrorProto::kNonExistent},
      },
  };
  // A missing resource can arrive as the core number or as the service's own one, so both have a
  // row.
  static const ServiceTable kKMS{
      "Unknown KMS error: ",
      UnlistedLine::kNameAndCode,
      {
          {V(Core::THROTTLING), ErrorProto::kRetry},
          {V(Core::ACCESS_DENIED), ErrorProto::kPermissionDenied},
          {V(Core::RESOURCE_NOT_FOUND), ErrorProto::kNonExistent},
          {V(KMS::NOT_FOUND), ErrorProto::kNonExistent},
          {V(KMS::ALREADY_EXISTS), ErrorProto::kAlreadyExists},
      },
  };
  // NETWORK_CONNECTION is plain kRetry here, not kCloudNetworkConnectionError as for EC2, IAM and
  // RDS; the retry budget accepts both types.
  static const ServiceTable kEBS{
      "Unknown EBS error: ",
      UnlistedLine::kNameAndCode,
      {
          {V(Core::INTERNAL_FAILURE), ErrorProto::kRetry},
          {V(Core::THROTTLING), ErrorProto::kRetry},
          {V(Core::NETWORK_CONNECTION), ErrorProto::kRetry},
          {V(Core::UNKNOWN), ErrorProto::kRetry},
          {V(EBS::CONCURRENT_LIMIT_EXCEEDED), ErrorProto::kRetry},
          {V(EBS::INTERNAL_SERVER), ErrorProto::kRetry},
          {V(Core::VALIDATION), ErrorProto::kInvalidState},
          {V(EBS::CONFLICT), ErrorProto::kInvalidState},
          {V(Core::ACCESS_DENIED), ErrorProto::kPermissionDenied},
          {V(Core::RESOURCE_NOT_FOUND), ErrorProto::kNonExistent},
      },
  };
  // The kInvalidRequest rows give the same type an unlisted value would get, but a listed value
  // returns early and leaves no ERROR line.
  static const ServiceTable kRDS{
      "Unknown RDS error: ",
      UnlistedLine::kNameAndCode,
      {
          {V(Core::INTERNAL_FAILURE), ErrorProto::kCloudInternalError},
          {V(Core::SERVICE_UNAVAILABLE), ErrorProto::kCloudInternalError},
          {V(Core::INVALID_CLIENT_TOKEN_ID), ErrorProto::kPermissionDenied},
          {V(Core::MISSING_AUTHENTICATION_TOKEN), ErrorProto::kPermissionDenied},
          {V(Core::ACCESS_DENIED), ErrorProto::kPermissionDenied},
          {V(RDS::K_M_S_KEY_NOT_ACCESSIBLE_FAULT), ErrorProto::kPermissionDenied},
          {V(Core::INVALID_PARAMETER_COMBINATION), ErrorProto::kInvalidRequest},
          {V(Core::INVALID_QUERY_PARAMETER), ErrorProto::kInvalidRequest},
          {V(Core::INVALID_PARAMETER_VALUE), ErrorProto::kInvalidRequest},
          {V(Core::INVALID_ACCESS_KEY_ID), ErrorProto::kInvalidRequest},
          {V(Core::THROTTLING), ErrorProto::kRetry},
          {V(Core::NETWORK_CONNECTION), ErrorProto::kCloudNetworkConnectionError},
          {V(RDS::D_B_CLUSTER_ALREADY_EXISTS_FAULT), ErrorProto::kAlreadyExists},
          {V(RDS::D_B_CLUSTER_SNAPSHOT_ALREADY_EXISTS_FAULT), ErrorProto::kAlreadyExists},
          {V(RDS::D_B_INSTANCE_ALREADY_EXISTS_FAULT), ErrorProto::kAlreadyExists},
          {V(RDS::D_B_SNAPSHOT_ALREADY_EXISTS_FAULT), ErrorProto::kAlreadyExists},
          {V(RDS::D_B_CLUSTER_NOT_FOUND_FAULT), ErrorProto::kNonExistent},
          {V(RDS::D_B_CLUSTER_SNAPSHOT_NOT_FOUND_FAULT), ErrorProto::kNonExistent},
          {V(RDS::D_B_INSTANCE_NOT_FOUND_FAULT), ErrorProto::kNonExistent},
          {V(RDS::D_B_SNAPSHOT_NOT_FOUND_FAULT), ErrorProto::kNonExistent},
          {V(RDS::INVALID_D_B_CLUSTER_SNAPSHOT_STATE_FAULT), ErrorProto::kInvalidState},
          {V(RDS::INVALID_D_B_CLUSTER_STATE_FAULT), ErrorProto::kInvalidState},
          {V(RDS::INVALID_D_B_INSTANCE_STATE_FAULT), ErrorProto::kInvalidState},
          {V(RDS::INVALID_D_B_SNAPSHOT_STATE_FAULT), ErrorProto::kInvalidState},
          {V(RDS::INSTANCE_QUOTA_EXCEEDED_FAULT), ErrorProto::kCloudResourceLimitExceeded},
          {V(RDS::STORAGE_QUOTA_EXCEEDED_FAULT), ErrorProto::kCloudResourceLimitExceeded},
      },
  };
  // There is no default label. RDS leaves the switch by its break and shares the final return,
  // which gives the function a result on every path.
  switch (service) {
    case AwsErrorService::kEC2:
      return kEC2;
    case AwsErrorService::kS3:
      return kS3;
    case AwsErrorService::kCloudFormation:
      return kCloudFormation;
    case AwsErrorService::kIAM:
      return kIAM;
    case AwsErrorService::kSSM:
      return kSSM;
    case AwsErrorService::kKMS:
      return kKMS;
    case AwsErrorService::kEBS:
      return kEBS;
    case AwsErrorService::kRDS:
      break;
  }
  return kRDS;
}

}  // namespace

// The order of the steps matters: the service's rows, then throttling, then UNKNOWN by name, then
// the unlisted line. Moving the UNKNOWN step ahead of the rows would let it pre-empt a table that
// lists UNKNOWN itself.
base::ErrorProto::Type ConvertAwsServiceError(AwsErrorService service,
                                              const Aws::Client::AWSError& error) {
  const ServiceTable& table = TableOf(service);
  const int value = error.GetErrorType();
  for (const ValueRule& rule : table.values) {
    if (rule.value == value) return rule.type;
  }
  // A throttled call succeeds when sent again later, whichever service
  // throttled it.
  if (value == V(Core::THROTTLING)) return ErrorProto::kRetry;
  // Both conditions are needed. A KMS error with UNKNOWN has no names to consult, so it goes on to
  // the unlisted line, which adds its exception name and number.
  if (value == V(Core::UNKNOWN) && table.unknown_prefix != nullptr) {
    // Logged before the names are tried, so even a recognized name leaves this line. The line does
    // not contain the name.
    LOG(ERROR) << table.unknown_prefix << error.GetMessage();
    for (const NameRule& rule : table.unknown_names) {
      if (error.GetExceptionName() == rule.exception_name) return rule.type;
    }
    // Returning here keeps an unrecognized name from being logged a second time below.
    return ErrorProto::kInvalidRequest;
  }
  std::string line = table.unlisted_prefix + error.GetMessage();
  switch (table.unlisted_line) {
    case UnlistedLine::kNameAndCode:
      line += ", Exception name: " + error.GetExceptionName() + ", Code: " + std::to_string(value);
      break;
    case UnlistedLine::kCode:
      line += ", code: " + std::to_string(value);
      break;
    case UnlistedLine::kName:
      line += ", code: " + error.GetExceptionName();
      break;
  }
  LOG(ERROR) << line;
  return ErrorProto::kInvalidRequest;
}

// The count is that of the retry about to be made, starting at 1. With a limit of 7, count 7 is
// allowed and count 8 is not; with a limit of 0, the first retry is already refused.
bool AwsOpRetryAllowed(int32_t type, int32_t retry_count) {
  if (type != ErrorProto::kRetry && type != ErrorProto::kCloudNetworkConnectionError) {
    return false;
  }
  if (retry_count > FLAGS_kavix_cloud_connector_aws_max_retries) return false;
  LOG(INFO) << "Retrying... (count " << retry_count << " of "
            << FLAGS_kavix_cloud_connector_aws_max_retries << ")";
  return true;
}

// The minimum is shifted left by the count, so the first retry already waits twice the minimum.
// With a minimum of 2000 and a maximum of 30000, counts 1, 2 and 3 give 4000, 8000 and 16000;
// count 4 would give 32000 and is cut to 30000.
int64_t AwsOpRetryDelayMsecs(int32_t retry_count) {
  const int64_t min_msecs = FLAGS_aws_connector_min_retry_interval_msecs;
  const int64_t max_msecs = FLAGS_aws_connector_max_retry_interval_msecs;
  // A negative count acts as 0, since shifting by a negative amount is undefined.
  const int shift = std::max(retry_count, 0);
  int64_t delay;
  // A minimum of zero or less skips both the doubling and the cap. For a positive one, the next
  // test compares it with INT64_MAX shifted right, which detects overflow without causing it: 2000
  // still fits at shift 52, where the bound is 2047, but not at 53, where it is 1023. The check
  // against 63 comes first because a shift by 64 or more is undefined.
  if (min_msecs <= 0) {
    delay = min_msecs;
  } else if (shift >= 63 || min_msecs > (INT64_MAX >> shift)) {
    // The doubling left the range long before: the cap holds.
    delay = max_msecs;
  } else {
    delay = std::min(min_msecs << shift, max_msecs);
  }
  // Scaling follows the cap, so the maximum shrinks or grows with the scale too.
  return ScaledWaitMsecs(delay);
}

// With 50 percent done after 10,000,000 microseconds, 10,000,000 * 50 / 50 / 2000 gives 5000
// milliseconds.
int64_t AwsProgressPollDelayMsecs(int32_t percent_done, int64_t start_usecs, int64_t now_usecs) {
  const int64_t min_msecs = FLAGS_aws_connector_min_retry_interval_msecs;
  const int64_t max_msecs = FLAGS_aws_connector_max_retry_interval_msecs;
  // Wide enough for the elapsed time multiplied by the percentage left, which can exceed 64 bits.
  __int128 raw;
  // Without progress there is nothing to extrapolate from, and zero would be a division by zero,
  // so the longest pause is used.
  if (percent_done <= 0) {
    raw = max_msecs;
  } else {
    const __int128 elapsed = static_cast<__int128>(now_usecs) - start_usecs;
    // Multiplying first keeps the precision that an early integer division would lose. The 2000
    // both halves the estimate and turns microseconds into milliseconds. Above 100 percent the
    // result is negative, and the minimum below absorbs it.
    raw = elapsed * (100 - percent_done) / percent_done / 2000;
  }
  // The maximum is applied last, so it wins if the flags are set with the minimum above it. After
  // both steps the value fits in 64 bits again.
  if (raw <= min_msecs) raw = min_msecs;
  if (raw > max_msecs) raw = max_msecs;
  return ScaledWaitMsecs(static_cast<int64_t>(raw));
}

// --- AwsConnectorBaseOp's members.

base::ErrorProto::Type AwsConnectorBaseOp::ConvertAWSErrorToKavixError(
    const Aws::EC2::EC2Error& error) const {
  // The type of the argument selects the overload and with it the table, so callers do not name
  // the service.
  return ConvertAwsServiceError(AwsErrorService::kEC2, error);
}
base::ErrorProto::Type AwsConnectorBaseOp::ConvertAWSErrorToKavixError(
    const Aws::S3::S3Error& error) const {
  return ConvertAwsServiceError(AwsErrorService::kS3, error);
}
base::ErrorProto::Type AwsConnectorBaseOp::ConvertAWSErrorToKavixError(
    const Aws::CloudFormation::CloudFormationError& error) const {
  return ConvertAwsServiceError(AwsErrorService::kCloudFormation, error);
}
base::ErrorProto::Type AwsConnectorBaseOp::ConvertAWSErrorToKavixError(
    const Aws::IAM::IAMError& error) const {
  return ConvertAwsServiceError(AwsErrorService::kIAM, error);
}
base::ErrorProto::Type AwsConnectorBaseOp::ConvertAWSErrorToKavixError(
    const Aws::SSM::SSMError& error) const {
  return ConvertAwsServiceError(AwsErrorService::kSSM, error);
}
base::ErrorProto::Type AwsConnectorBaseOp::ConvertAWSErrorToKavixError(
    const Aws::KMS::KMSError& error) const {
  return ConvertAwsServiceError(AwsErrorService::kKMS, error);
}
base::ErrorProto::Type AwsConnectorBaseOp::ConvertAWSErrorToKavixError(
    const Aws::EBS::EBSError& error) const {
  return ConvertAwsServiceError(AwsErrorService::kEBS, error);
}
base::ErrorProto::Type AwsConnectorBaseOp::ConvertRDSErrorToKavixError(
    const Aws::RDS::RDSError& error) const {
  return ConvertAwsServiceError(AwsErrorService::kRDS, error);
}

// Judges the stored error and, if a retry is allowed, clears it so that the next attempt starts
// without the old result. On refusal error_ and error_detail_ stay as they are for whoever reports
// the failure. The cast selects the overload that counts.
bool AwsConnectorBaseOp::ShouldRetry() {
  if (!ShouldRetry(static_cast<base::ErrorProto::Type>(error_))) return false;
  error_ = base::ErrorProto::kNoError;
  error_detail_.clear();
  return true;
}

// Counts before judging, so every call uses up one retry, even for a type that is refused. Call it
// once per failure: with a limit of 7, the eighth call returns false whatever the type.
bool AwsConnectorBaseOp::ShouldRetry(base::ErrorProto::Type type) {
  ++num_retries_;
  return ShouldRetry(type, num_retries_);
}

// Judges a count supplied by the caller and leaves num_retries_ untouched.
bool AwsConnectorBaseOp::ShouldRetry(int32_t type, int32_t retry_count) const {
  return AwsOpRetryAllowed(type, retry_count);
}

int64_t AwsConnectorBaseOp::GetRetryDelayMsecs(int32_t retry_count) const {
  return AwsOpRetryDelayMsecs(retry_count);
}

// Reads the current time here, so start_time_usecs must come from the same clock, in microseconds.
int64_t AwsConnectorBaseOp::GetRetryDelayMsecs(int32_t percent_done,
                                               int64_t start_time_usecs) const {
  return AwsProgressPollDelayMsecs(percent_done, start_time_usecs, WallTime::NowUsecs());
}

}  // namespace velantra::kavix::cloud::aws
