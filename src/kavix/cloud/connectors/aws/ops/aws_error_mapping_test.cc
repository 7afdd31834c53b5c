/*
 * Checks the error tables, the retry budget and the two pause calculations through the free
 * functions, without building an operation or contacting a service. The table test feeds in error
 * numbers directly and compares both the resulting type and the ERROR line; a second test starts
 * from the services' textual codes instead. The retry tests share a fixture that restores the
 * flags, because they rely on the flags' default values and some of them change a flag midway.
 */
#include "kavix/cloud/connectors/aws/ops/aws_error_mapping.h"

#include <climits>
#include <string>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"
#include "kavix/cloud/connectors/aws/sdk/aws_service_errors.h"
#include "open_util/base/log_capture_testing.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;
using Core = Aws::Client::CoreErrors;
using S = AwsErrorService;

// One input error and what must come of it. The message is the same for every row, so it is not a
// field.
struct Case {
  S service;
  // A plain int, so that a row can use a number no table lists, such as 999.
  int value;
  const char* exception_name;
  ErrorProto::Type want;
  // The ERROR line it leaves; empty: none.
  const char* line;
};

// Labels a row in failure messages, where the bare enum value would say little.
const char* Name(S s) {
  switch (s) {
    case S::kEC2: return "EC2";
    case S::kS3: return "S3";
    case S::kCloudFormation: return "CloudFormation";
    case S::kIAM: return "IAM";
    case S::kSSM: return "SSM";
    case S::kKMS: return "KMS";
    case S::kEBS: return "EBS";
    case S::kRDS: return "RDS";
  }
  return "?";
}

// Spells core errors by name in the rows, while the service errors stand there as literal numbers.
constexpr int C(Core c) { return static_cast<int>(c); }

// Every row of each service's table, by name and by number, with the line a
// value outside the tables leaves (message "m").
TEST(AwsErrorMappingTest, ServiceTables) {
  // Literal numbers make the rows independent of the service enums: if an enumerator's value
  // shifted, a row written with its name would still pass, but the number would not. The same
  // number recurs under different services, for example 129 under S3, KMS and EBS, and must follow
  // the service's own table. The lower-case "requestlimitexceeded" row shows that names are
  // compared with case. UNKNOWN is tried on services with and without a name list, since the two
  // take different paths and log different lines.
  const Case kCases[] = {
      // EC2.
      {S::kEC2, C(Core::INTERNAL_FAILURE), "", ErrorProto::kRetry, ""},
      {S::kEC2, C(Core::INVALID_PARAMETER_VALUE), "", ErrorProto::kInvalidRequest, ""},
      {S::kEC2, C(Core::ACCESS_DENIED), "", ErrorProto::kPermissionDenied, ""},
      {S::kEC2, C(Core::NETWORK_CONNECTION), "", ErrorProto::kCloudNetworkConnectionError, ""},
      {S::kEC2, 134, "", ErrorProto::kRetry, ""},
      {S::kEC2, 270, "", ErrorProto::kRetry, ""},
      {S::kEC2, 145, "", ErrorProto::kInvalidState, ""},
      {S::kEC2, 146, "", ErrorProto::kInvalidState, ""},
      {S::kEC2, 158, "", ErrorProto::kInvalidState, ""},
      {S::kEC2, 204, "", ErrorProto::kInvalidState, ""},
      {S::kEC2, 268, "", ErrorProto::kInvalidState, ""},
      {S::kEC2, 148, "", ErrorProto::kCloudResourceLimitExceeded, ""},
      {S::kEC2, 274, "", ErrorProto::kCloudResourceLimitExceeded, ""},
      {S::kEC2, 275, "", ErrorProto::kCloudResourceLimitExceeded, ""},
      {S::kEC2, 161, "", ErrorProto::kNonExistent, ""},
      {S::kEC2, 162, "", ErrorProto::kNonExistent, ""},
      {S::kEC2, 183, "", ErrorProto::kNonExistent, ""},
      {S::kEC2, 189, "", ErrorProto::kNonExistent, ""},
      {S::kEC2, 205, "", ErrorProto::kNonExistent, ""},
      {S::kEC2, 230, "", ErrorProto::kNonExistent, ""},
      {S::kEC2, 245, "", ErrorProto::kNonExistent, ""},
      {S::kEC2, 163, "", ErrorProto::kAlreadyExists, ""},
      {S::kEC2, 181, "", ErrorProto::kAlreadyExists, ""},
      {S::kEC2, 195, "", ErrorProto::kAlreadyExists, ""},
      {S::kEC2, 207, "", ErrorProto::kAlreadyExists, ""},
      {S::kEC2, 288, "", ErrorProto::kCloudResourceUnsupported, ""},
      {S::kEC2, C(Core::UNKNOWN), "RequestLimitExceeded", ErrorProto::kRetry,
       "Unknown EC2 error: m"},
      {S::kEC2, C(Core::UNKNOWN), "SnapshotCreationPerVolumeRateExceeded", ErrorProto::kRetry,
       "Unknown EC2 error: m"},
      {S::kEC2, C(Core::UNKNOWN), "Unavailable", ErrorProto::kRetry, "Unknown EC2 error: m"},
      {S::kEC2, C(Core::UNKNOWN), "ResourceCountLimitExceeded",
       ErrorProto::kResourceCountLimitExceeded, "Unknown EC2 error: m"},
      {S::kEC2, C(Core::UNKNOWN), "AuthFailure", ErrorProto::kPermissionDenied,
       "Unknown EC2 error: m"},
      {S::kEC2, C(Core::UNKNOWN), "UnauthorizedOperation", ErrorProto::kPermissionDenied,
       "Unknown EC2 error: m"},
      {S::kEC2, C(Core::UNKNOWN), "requestlimitexceeded", ErrorProto::kInvalidRequest,
       "Unknown EC2 error: m"},
      {S::kEC2, C(Core::THROTTLING), "Throttling", ErrorProto::kRetry, ""},
      {S::kEC2, 999, "Odd", ErrorProto::kInvalidRequest,
       "Unknown EC2 error: m, Exception name: Odd, Code: 999"},
      // S3.
      {S::kS3, C(Core::ACCESS_DENIED), "", ErrorProto::kPermissionDenied, ""},
      {S::kS3, 129, "", ErrorProto::kAlreadyExists, ""},
      {S::kS3, 130, "", ErrorProto::kAlreadyExists, ""},
      {S::kS3, 132, "", ErrorProto::kNonExistent, ""},
      {S::kS3, 133, "", ErrorProto::kNonExistent, ""},
      {S::kS3, C(Core::UNKNOWN), "RequestLimitExceeded", ErrorProto::kRetry,
       "Unknown S3 error: m"},
      {S::kS3, C(Core::UNKNOWN), "OperationAborted", ErrorProto::kRetry, "Unknown S3 error: m"},
      {S::kS3, C(Core::UNKNOWN), "NoSuchTagSet", ErrorProto::kNonExistent, "Unknown S3 error: m"},
      {S::kS3, C(Core::UNKNOWN), "Other", ErrorProto::kInvalidRequest, "Unknown S3 error: m"},
      {S::kS3, C(Core::RESOURCE_NOT_FOUND), "", ErrorProto::kInvalidRequest,
       "Unhandled S3 error: m, code: 16"},
      {S::kS3, C(Core::NETWORK_CONNECTION), "", ErrorProto::kInvalidRequest,
       "Unhandled S3 error: m, code: 99"},
      {S::kS3, C(Core::THROTTLING), "", ErrorProto::kRetry, ""},
      // CloudFormation.
      {S::kCloudFormation, C(Core::ACCESS_DENIED), "", ErrorProto::kPermissionDenied, ""},
      {S::kCloudFormation, 137, "", ErrorProto::kRetry, ""},
      {S::kCloudFormation, 141, "", ErrorProto::kRetry, ""},  // LimitExceededException
      {S::kCloudFormation, C(Core::THROTTLING), "Throttling", ErrorProto::kRetry, ""},
      {S::kCloudFormation, C(Core::VALIDATION), "ValidationError", ErrorProto::kInvalidRequest,
       "Unknown cloud formation error: m, code: 14"},
      // IAM.
      {S::kIAM, C(Core::INTERNAL_FAILURE), "", ErrorProto::kRetry, ""},
      {S::kIAM, C(Core::THROTTLING), "", ErrorProto::kRetry, ""},
      {S::kIAM, C(Core::UNKNOWN), "", ErrorProto::kRetry, ""},
      {S::kIAM, C(Core::ACCESS_DENIED), "", ErrorProto::kPermissionDenied, ""},
      {S::kIAM, C(Core::NETWORK_CONNECTION), "", ErrorProto::kCloudNetworkConnectionError, ""},
      {S::kIAM, 136, "", ErrorProto::kAlreadyExists, ""},
      {S::kIAM, 144, "", ErrorProto::kCloudResourceLimitExceeded, ""},
      {S::kIAM, 147, "", ErrorProto::kNonExistent, ""},
      {S::kIAM, C(Core::RESOURCE_NOT_FOUND), "", ErrorProto::kInvalidRequest,
       "Unknown IAM error: m, code: 16"},
      // SSM.
      {S::kSSM, C(Core::INTERNAL_FAILURE), "", ErrorProto::kCloudInternalError, ""},
      {S::kSSM, C(Core::SERVICE_UNAVAILABLE), "", ErrorProto::kCloudInternalError, ""},
      {S::kSSM, C(Core::ACCESS_DENIED), "", ErrorProto::kPermissionDenied, ""},
      {S::kSSM, 179, "", ErrorProto::kRetry, ""},
      {S::kSSM, 205, "", ErrorProto::kRetry, ""},
      {S::kSSM, 231, "ParameterAlreadyExists", ErrorProto::kAlreadyExists, ""},
      {S::kSSM, 236, "ParameterNotFound", ErrorProto::kNonExistent, ""},
      {S::kSSM, C(Core::THROTTLING), "ThrottlingException", ErrorProto::kRetry, ""},
      {S::kSSM, 300, "DocumentLimitExceeded", ErrorProto::kInvalidRequest,
       "Unhandled SSM error: m, code: DocumentLimitExceeded"},
      // KMS.
      {S::kKMS, C(Core::THROTTLING), "", ErrorProto::kRetry, ""},
      {S::kKMS, C(Core::ACCESS_DENIED), "", ErrorProto::kPermissionDenied, ""},
      {S::kKMS, C(Core::RESOURCE_NOT_FOUND), "", ErrorProto::kNonExistent, ""},
      {S::kKMS, 160, "", ErrorProto::kNonExistent, ""},
      {S::kKMS, 129, "", ErrorProto::kAlreadyExists, ""},
      {S::kKMS, C(Core::UNKNOWN), "Odd", ErrorProto::kInvalidRequest,
       "Unknown KMS error: m, Exception name: Odd, Code: 100"},
      // EBS.
      {S::kEBS, C(Core::INTERNAL_FAILURE), "", ErrorProto::kRetry, ""},
      {S::kEBS, C(Core::THROTTLING), "", ErrorProto::kRetry, ""},
      {S::kEBS, C(Core::NETWORK_CONNECTION), "", ErrorProto::kRetry, ""},
      {S::kEBS, C(Core::UNKNOWN), "", ErrorProto::kRetry, ""},
      {S::kEBS, 129, "", ErrorProto::kRetry, ""},
      {S::kEBS, 131, "", ErrorProto::kRetry, ""},
      {S::kEBS, C(Core::VALIDATION), "", ErrorProto::kInvalidState, ""},
      {S::kEBS, 130, "", ErrorProto::kInvalidState, ""},
      {S::kEBS, C(Core::ACCESS_DENIED), "", ErrorProto::kPermissionDenied, ""},
      {S::kEBS, C(Core::RESOURCE_NOT_FOUND), "", ErrorProto::kNonExistent, ""},
      {S::kEBS, 140, "Odd", ErrorProto::kInvalidRequest,
       "Unknown EBS error: m, Exception name: Odd, Code: 140"},
      // RDS.
      {S::kRDS, C(Core::INTERNAL_FAILURE), "", ErrorProto::kCloudInternalError, ""},
      {S::kRDS, C(Core::SERVICE_UNAVAILABLE), "", ErrorProto::kCloudInternalError, ""},
      {S::kRDS, C(Core::INVALID_CLIENT_TOKEN_ID), "", ErrorProto::kPermissionDenied, ""},
      {S::kRDS, C(Core::MISSING_AUTHENTICATION_TOKEN), "", ErrorProto::kPermissionDenied, ""},
      {S::kRDS, C(Core::ACCESS_DENIED), "", ErrorProto::kPermissionDenied, ""},
      {S::kRDS, 223, "", ErrorProto::kPermissionDenied, ""},
      {S::kRDS, C(Core::INVALID_PARAMETER_COMBINATION), "", ErrorProto::kInvalidRequest, ""},
      {S::kRDS, C(Core::INVALID_QUERY_PARAMETER), "", ErrorProto::kInvalidRequest, ""},
      {S::kRDS, C(Core::INVALID_PARAMETER_VALUE), "", ErrorProto::kInvalidRequest, ""},
      {S::kRDS, C(Core::INVALID_ACCESS_KEY_ID), "", ErrorProto::kInvalidRequest, ""},
      {S::kRDS, C(Core::THROTTLING), "", ErrorProto::kRetry, ""},
      {S::kRDS, C(Core::NETWORK_CONNECTION), "", ErrorProto::kCloudNetworkConnectionError, ""},
      {S::kRDS, 139, "", ErrorProto::kAlreadyExists, ""},
      {S::kRDS, 150, "", ErrorProto::kAlreadyExists, ""},
      {S::kRDS, 152, "", ErrorProto::kAlreadyExists, ""},
      {S::kRDS, 176, "", ErrorProto::kAlreadyExists, ""},
      {S::kRDS, 144, "", ErrorProto::kNonExistent, ""},
      {S::kRDS, 151, "", ErrorProto::kNonExistent, ""},
      {S::kRDS, 155, "", ErrorProto::kNonExistent, ""},
      {S::kRDS, 177, "", ErrorProto::kNonExistent, ""},
      {S::kRDS, 201, "", ErrorProto::kInvalidState, ""},
      {S::kRDS, 202, "", ErrorProto::kInvalidState, ""},
      {S::kRDS, 204, "", ErrorProto::kInvalidState, ""},
      {S::kRDS, 209, "", ErrorProto::kInvalidState, ""},
      {S::kRDS, 193, "", ErrorProto::kCloudResourceLimitExceeded, ""},
      {S::kRDS, 236, "", ErrorProto::kCloudResourceLimitExceeded, ""},
      {S::kRDS, C(Core::UNKNOWN), "Odd", ErrorProto::kInvalidRequest,
       "Unknown RDS error: m, Exception name: Odd, Code: 100"},
  };
  // All rows run even after one fails, because the checks are EXPECT and not ASSERT; the service,
  // number and name in the message tell which row it was.
  for (const Case& c : kCases) {
    // A new capture for each row, so that a line logged for one row cannot satisfy or spoil the
    // check of the next.
    LogCapture log;
    // Built straight from the number, with no lookup of a textual code; that step is left to the
    // next test.
    const Aws::Client::AWSError error(c.value, c.exception_name, "m", false);
    EXPECT_EQ(ConvertAwsServiceError(c.service, error), c.want)
        << Name(c.service) << " " << c.value << " " << c.exception_name;
    // Every prefix in the tables ends in "error: ", so counting that fragment catches a line from
    // either logging path, whichever service wrote it.
    if (*c.line == '\0') {
      EXPECT_EQ(log.Count("error: "), 0) << Name(c.service) << " " << c.value;
    } else {
      // The captured text is printed on failure, which shows at once how the actual line differs.
      EXPECT_TRUE(log.Logged(google::GLOG_ERROR, c.line))
          << Name(c.service) << " " << c.value << ": " << log.text();
    }
  }
}

// The by-number entries name the errors the wire codes carry: a reply's
// code reaches the table through the service's lookup.
TEST(AwsErrorMappingTest, WireCodesReachTheirEntries) {
  // Each row pairs a service with its own lookup function, because the number found for a code has
  // meaning only in that service's table. Pairing a lookup with another service's table could pass
  // or fail by coincidence of numbers.
  const struct {
    S service;
    int (*lookup)(const std::string&);
    const char* code;
    ErrorProto::Type want;
  } kCases[] = {
      {S::kEC2, Aws::EC2::EC2ErrorForCode, "InvalidInstanceID.NotFound", ErrorProto::kNonExistent},
      {S::kEC2, Aws::EC2::EC2ErrorForCode, "RequestLimitExceeded", ErrorProto::kRetry},
      {S::kEC2, Aws::EC2::EC2ErrorForCode, "InsufficientInstanceCapacity", ErrorProto::kRetry},
      {S::kEC2, Aws::EC2::EC2ErrorForCode, "IncorrectInstanceState", ErrorProto::kInvalidState},
      {S::kCloudFormation, Aws::CloudFormation::CloudFormationErrorForCode, "Throttling",
       ErrorProto::kRetry},
      {S::kSSM, Aws::SSM::SSMErrorForCode, "ThrottlingException", ErrorProto::kRetry},
      {S::kRDS, Aws::RDS::RDSErrorForCode, "DBInstanceNotFound", ErrorProto::kNonExistent},
      {S::kRDS, Aws::RDS::RDSErrorForCode, "KMSKeyNotAccessibleFault",
       ErrorProto::kPermissionDenied},
      {S::kKMS, Aws::KMS::KMSErrorForCode, "NotFoundException", ErrorProto::kNonExistent},
  };
  // Only the final type is compared, not the number in between. For EC2's "RequestLimitExceeded",
  // for instance, the test accepts either route to kRetry: the shared throttling rule or the name
  // list for UNKNOWN.
  for (const auto& c : kCases) {
    // The lookup is handed to MakeError, so the error is built from its textual code and not from
    // a number chosen by the test.
    const auto error = Aws::Client::MakeError(c.code, "m", 400, c.lookup);
    EXPECT_EQ(ConvertAwsServiceError(c.service, error), c.want) << c.code;
  }
}

// Each TEST_F runs on its own fixture object, so a flag changed in one test is back at its former
// value before the next one starts.
class AwsOpRetryTest : public ::testing::Test {
 protected:
  ~AwsOpRetryTest() override = default;
  // Records the flags when constructed and restores them when destroyed; nothing has to call it.
  gflags::FlagSaver saver_;
};

// Relies on the default limit of 7, which the expected log text also spells out.
TEST_F(AwsOpRetryTest, BudgetAllowsOnlyRetryableTypesUpToTheLimit) {
  // Both retryable types go through the same counts, so neither can have a limit of its own.
  for (const int type : {ErrorProto::kRetry, ErrorProto::kCloudNetworkConnectionError}) {
    LogCapture log;
    // Counts 1, 7 and 8 cover the first retry, the last one allowed and the first one refused. The
    // limit itself is included, so a comparison changed from "greater" to "greater or equal" would
    // fail at 7.
    EXPECT_TRUE(AwsOpRetryAllowed(type, 1));
    EXPECT_TRUE(AwsOpRetryAllowed(type, 7));
    EXPECT_FALSE(AwsOpRetryAllowed(type, 8));
    // The allowed retry logs its own count and the limit. The line checked here comes from the
    // call with count 7.
    EXPECT_TRUE(log.Logged(google::GLOG_INFO, "Retrying... (count 7 of 7)"));
  }
  // Tried with count 1, well within the budget, so the refusal can come only from the type. The
  // list includes kTimeout and kTransportError, which sound passing but are not retried at this
  // level.
  for (const int type : {ErrorProto::kNoError, ErrorProto::kTimeout, ErrorProto::kNonExistent,
                         ErrorProto::kInvalidRequest, ErrorProto::kTransportError}) {
    EXPECT_FALSE(AwsOpRetryAllowed(type, 1)) << type;
  }
  // A limit of 0 turns retries off altogether, because count 1 is already above it. The change
  // comes last, as the checks above need the default.
  FLAGS_kavix_cloud_connector_aws_max_retries = 0;
  EXPECT_FALSE(AwsOpRetryAllowed(ErrorProto::kRetry, 1));
}

// Relies on the defaults of a 2000 ms minimum and a 30000 ms maximum, and on a scale that leaves
// the values unchanged.
TEST_F(AwsOpRetryTest, DelaysDoubleToTheCapScaledAndLargeCountsStayCapped) {
  // The counts are chosen for the branches they reach. Count 4 is the first to be capped, from
  // 32000. Count 50 still shifts without overflow, as 2000 is below the bound of 8191, and is then
  // capped. Count 62 is stopped by the overflow test, where the bound is 1, and 63 and above by
  // the test on the shift itself. Count -1 behaves like 0.
  const struct {
    int32_t count;
    int64_t want;
  } kCases[] = {{0, 2000},     {1, 4000},      {2, 8000},     {3, 16000},     {4, 30000},
                {5, 30000},    {7, 30000},     {50, 30000},   {62, 30000},    {63, 30000},
                {64, 30000},   {65, 30000},    {1000, 30000}, {INT_MAX, 30000}, {-1, 2000}};
  for (const auto& c : kCases) {
    EXPECT_EQ(AwsOpRetryDelayMsecs(c.count), c.want) << c.count;
  }
  // Set after the loop, whose expected values are unscaled. At 0.001 the 4000 ms of count 1 become
  // 4, and the capped 30000 ms become 30, which shows that the cap is scaled along with the delay.
  FLAGS_kavix_aws_connector_wait_scale = 0.001;
  EXPECT_EQ(AwsOpRetryDelayMsecs(1), 4);
  EXPECT_EQ(AwsOpRetryDelayMsecs(64), 30);
}

// Passes both times in as arguments, so the results do not depend on the clock of the machine
// running the test.
TEST_F(AwsOpRetryTest, ProgressPause) {
  // Microseconds. It is small enough that adding INT64_MAX / 2 in the last row still fits in 64
  // bits.
  constexpr int64_t kStart = 1'700'000'000'000'000;
  // The rows cover both limits and the odd percentages. At 10 percent, 10,000,000 * 90 / 10 / 2000
  // gives 45000, cut to 30000; at 80 percent, 10,000,000 * 20 / 80 / 2000 gives 1250, raised to
  // 2000. At 150 percent the estimate is negative and also ends at 2000. The last row multiplies
  // INT64_MAX / 2 by 99, which 64-bit arithmetic could not hold.
  const struct {
    int32_t percent;
    int64_t elapsed_usecs;
    int64_t want;
  } kCases[] = {
      {50, 10'000'000, 5000},     // half the predicted remaining 10 s
      {0, 10'000'000, 30000},     // no progress: the longest pause
      {-5, 10'000'000, 30000},
      {100, 10'000'000, 2000},    // done: the shortest
      {150, 10'000'000, 2000},
      {10, 10'000'000, 30000},    // 45 s predicted: capped
      {80, 10'000'000, 2000},     // 1250 ms: raised
      {50, 4'000'000, 2000},      // exactly the minimum
      {1, INT64_MAX / 2, 30000},  // no overflow
  };
  // The table stores elapsed time rather than an end time, which keeps each row readable as the
  // formula's input; the end time is formed in the call.
  for (const auto& c : kCases) {
    EXPECT_EQ(AwsProgressPollDelayMsecs(c.percent, kStart, kStart + c.elapsed_usecs), c.want)
        << c.percent << "% after " << c.elapsed_usecs;
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
