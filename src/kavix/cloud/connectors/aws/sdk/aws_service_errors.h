#pragma once

// Each service's own error numbers, after the core ones (CoreErrors); the
// numbers are fixed here once and the wire codes that carry them listed in
// aws_service_errors.cc. A code a service table does not list falls back to
// the core table, and then to UNKNOWN with its exception name kept.

#include <string>
#include <utility>

#include "kavix/cloud/connectors/aws/sdk/aws_error.h"

namespace Aws {

namespace Client {
// An error as the client of one service reports it; `ServiceErrors` is that
// service's enumeration, so code that handles errors per service can tell
// them apart by type.
template <typename ServiceErrors>
class ServiceError : public AWSError {
 public:
  ServiceError() = default;
  explicit ServiceError(AWSError error) : AWSError(std::move(error)) {}
};
}  // namespace Client

namespace EC2 {
enum class EC2Errors {
  CONCURRENT_SNAPSHOT_LIMIT_EXCEEDED = 134,
  INCORRECT_INSTANCE_STATE = 145,
  INCORRECT_STATE = 146,
  INSTANCE_LIMIT_EXCEEDED = 148,
  INCORRECT_MODIFICATION_STATE = 158,
  INVALID_A_M_I_I_D__NOT_FOUND = 161,
  INVALID_A_M_I_I_D__UNAVAILABLE = 162,
  INVALID_A_M_I_NAME__DUPLICATE = 163,
  INVALID_GROUP__DUPLICATE = 181,
  INVALID_INSTANCE_I_D__NOT_FOUND = 183,
  INVALID_KEY_PAIR__NOT_FOUND = 189,
  INVALID_KEY_PAIR__DUPLICATE = 195,
  INVALID_SNAPSHOT__IN_USE = 204,
  INVALID_SNAPSHOT__NOT_FOUND = 205,
  INVALID_PLACEMENT_GROUP__DUPLICATE = 207,
  INVALID_VOLUME__NOT_FOUND = 230,
  INVALID_GROUP__NOT_FOUND = 245,
  VOLUME_IN_USE = 268,
  INSUFFICIENT_INSTANCE_CAPACITY = 270,
  VOLUME_LIMIT_EXCEEDED = 274,
  SNAPSHOT_LIMIT_EXCEEDED = 275,
  UNSUPPORTED = 288,
};
int EC2ErrorForCode(const std::string& code);
using EC2Error = Client::ServiceError<EC2Errors>;
}  // namespace EC2

namespace S3 {
enum class S3Errors {
  BUCKET_ALREADY_EXISTS = 129,
  BUCKET_ALREADY_OWNED_BY_YOU = 130,
  NO_SUCH_UPLOAD = 131,
  NO_SUCH_BUCKET = 132,
  NO_SUCH_KEY = 133,
};
int S3ErrorForCode(const std::string& code);
using S3Error = Client::ServiceError<S3Errors>;
}  // namespace S3

namespace CloudFormation {
enum class CloudFormationErrors {
  ALREADY_EXISTS = 130,
  OPERATION_IN_PROGRESS = 137,
  LIMIT_EXCEEDED = 141,
};
int CloudFormationErrorForCode(const std::string& code);
using CloudFormationError = Client::ServiceError<CloudFormationErrors>;
}  // namespace CloudFormation

namespace IAM {
enum class IAMErrors {
  ENTITY_ALREADY_EXISTS = 136,
  LIMIT_EXCEEDED = 144,
  NO_SUCH_ENTITY = 147,
};
int IAMErrorForCode(const std::string& code);
using IAMError = Client::ServiceError<IAMErrors>;
}  // namespace IAM

namespace SSM {
enum class SSMErrors {
  INVALID_INSTANCE_ID = 179,
  // GetCommandInvocation before the invocation exists (just after a send).
  INVOCATION_DOES_NOT_EXIST = 205,
  PARAMETER_ALREADY_EXISTS = 231,
  PARAMETER_NOT_FOUND = 236,
};
int SSMErrorForCode(const std::string& code);
using SSMError = Client::ServiceError<SSMErrors>;
}  // namespace SSM

namespace KMS {
enum class KMSErrors {
  ALREADY_EXISTS = 129,
  NOT_FOUND = 160,
};
int KMSErrorForCode(const std::string& code);
using KMSError = Client::ServiceError<KMSErrors>;
}  // namespace KMS

namespace EBS {
enum class EBSErrors {
  CONCURRENT_LIMIT_EXCEEDED = 129,
  CONFLICT = 130,
  INTERNAL_SERVER = 131,
};
int EBSErrorForCode(const std::string& code);
using EBSError = Client::ServiceError<EBSErrors>;
}  // namespace EBS

namespace RDS {
enum class RDSErrors {
  D_B_CLUSTER_ALREADY_EXISTS_FAULT = 139,
  D_B_CLUSTER_NOT_FOUND_FAULT = 144,
  D_B_CLUSTER_SNAPSHOT_ALREADY_EXISTS_FAULT = 150,
  D_B_CLUSTER_SNAPSHOT_NOT_FOUND_FAULT = 151,
  D_B_INSTANCE_ALREADY_EXISTS_FAULT = 152,
  D_B_INSTANCE_NOT_FOUND_FAULT = 155,
  D_B_SNAPSHOT_ALREADY_EXISTS_FAULT = 176,
  D_B_SNAPSHOT_NOT_FOUND_FAULT = 177,
  INSTANCE_QUOTA_EXCEEDED_FAULT = 193,
  INVALID_D_B_CLUSTER_SNAPSHOT_STATE_FAULT = 201,
  INVALID_D_B_CLUSTER_STATE_FAULT = 202,
  INVALID_D_B_INSTANCE_STATE_FAULT = 204,
  INVALID_D_B_SNAPSHOT_STATE_FAULT = 209,
  K_M_S_KEY_NOT_ACCESSIBLE_FAULT = 223,
  STORAGE_QUOTA_EXCEEDED_FAULT = 236,
};
int RDSErrorForCode(const std::string& code);
using RDSError = Client::ServiceError<RDSErrors>;
}  // namespace RDS

}  // namespace Aws
