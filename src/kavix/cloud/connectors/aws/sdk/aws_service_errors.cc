/*
 * Turns the error code string an AWS service sends into that service's own error number. Each
 * service has one lookup function with its own table, built through Entry on the first call and
 * searched through Find, which answers -1 for a code the table lacks. Numbers and some codes
 * repeat across services, so a result has meaning only together with the service whose function
 * gave it: 129 is BUCKET_ALREADY_EXISTS for S3, ALREADY_EXISTS for KMS and
 * CONCURRENT_LIMIT_EXCEEDED for EBS.
 */
#include "kavix/cloud/connectors/aws/sdk/aws_service_errors.h"

#include <unordered_map>

namespace Aws {
namespace {

using Table = std::unordered_map<std::string, int>;

// Builds one table row. Scoped enums do not convert to int by themselves, hence the cast, and the
// template lets rows of every service's enum share one Table type.
template <typename E>
std::pair<const std::string, int> Entry(const char* code, E value) {
  return {code, static_cast<int>(value)};
}

// Matches the whole string, case included. -1 cannot be mistaken for a listed error, since the
// enums in the header start at 129; a new enumerator must not take that value.
int Find(const Table& table, const std::string& code) {
  const auto it = table.find(code);
  return it == table.end() ? -1 : it->second;
}

}  // namespace

namespace EC2 {
// A dot in the wire code becomes a double underscore in the enumerator, so "InvalidGroup.NotFound"
// gives INVALID_GROUP__NOT_FOUND, 245. The part after the dot counts: "InvalidGroup.Duplicate"
// gives 181, and "InvalidGroup" alone gives -1.
int EC2ErrorForCode(const std::string& code) {
  using E = EC2Errors;
  // Built once, on the first call, with initialization that C++ makes thread-safe, and only read
  // afterwards. The table is never deleted, so no destructor runs at exit and a lookup made during
  // shutdown still finds it. Keys must be unique: a repeated code would be dropped without an
  // error.
  static const Table* const kTable = new Table{
      Entry("ConcurrentSnapshotLimitExceeded", E::CONCURRENT_SNAPSHOT_LIMIT_EXCEEDED),
      Entry("IncorrectInstanceState", E::INCORRECT_INSTANCE_STATE),
      Entry("IncorrectState", E::INCORRECT_STATE),
      Entry("InstanceLimitExceeded", E::INSTANCE_LIMIT_EXCEEDED),
      Entry("IncorrectModificationState", E::INCORRECT_MODIFICATION_STATE),
      Entry("InvalidAMIID.NotFound", E::INVALID_A_M_I_I_D__NOT_FOUND),
      Entry("InvalidAMIID.Unavailable", E::INVALID_A_M_I_I_D__UNAVAILABLE),
      Entry("InvalidAMIName.Duplicate", E::INVALID_A_M_I_NAME__DUPLICATE),
      Entry("InvalidGroup.Duplicate", E::INVALID_GROUP__DUPLICATE),
      Entry("InvalidInstanceID.NotFound", E::INVALID_INSTANCE_I_D__NOT_FOUND),
      Entry("InvalidKeyPair.NotFound", E::INVALID_KEY_PAIR__NOT_FOUND),
      Entry("InvalidKeyPair.Duplicate", E::INVALID_KEY_PAIR__DUPLICATE),
      Entry("InvalidSnapshot.InUse", E::INVALID_SNAPSHOT__IN_USE),
      Entry("InvalidSnapshot.NotFound", E::INVALID_SNAPSHOT__NOT_FOUND),
      Entry("InvalidPlacementGroup.Duplicate", E::INVALID_PLACEMENT_GROUP__DUPLICATE),
      Entry("InvalidVolume.NotFound", E::INVALID_VOLUME__NOT_FOUND),
      Entry("InvalidGroup.NotFound", E::INVALID_GROUP__NOT_FOUND),
      Entry("VolumeInUse", E::VOLUME_IN_USE),
      Entry("InsufficientInstanceCapacity", E::INSUFFICIENT_INSTANCE_CAPACITY),
      Entry("VolumeLimitExceeded", E::VOLUME_LIMIT_EXCEEDED),
      Entry("SnapshotLimitExceeded", E::SNAPSHOT_LIMIT_EXCEEDED),
      Entry("Unsupported", E::UNSUPPORTED),
  };
  return Find(*kTable, code);
}
}  // namespace EC2

namespace S3 {
// A missing bucket (132) and a missing key (133) stay distinct, as do a bucket name that is taken
// (129) and one already owned by the caller (130).
int S3ErrorForCode(const std::string& code) {
  using E = S3Errors;
  static const Table* const kTable = new Table{
      Entry("BucketAlreadyExists", E::BUCKET_ALREADY_EXISTS),
      Entry("BucketAlreadyOwnedByYou", E::BUCKET_ALREADY_OWNED_BY_YOU),
      Entry("NoSuchUpload", E::NO_SUCH_UPLOAD),
      Entry("NoSuchBucket", E::NO_SUCH_BUCKET),
      Entry("NoSuchKey", E::NO_SUCH_KEY),
  };
  return Find(*kTable, code);
}
}  // namespace S3

namespace CloudFormation {
// These codes carry the "Exception" suffix and must be listed with it: "LimitExceededException"
// gives 141, while "LimitExceeded" gives -1 here.
int CloudFormationErrorForCode(const std::string& code) {
  static const Table* const kTable = new Table{
      Entry("AlreadyExistsException", CloudFormationErrors::ALREADY_EXISTS),
      Entry("LimitExceededException", CloudFormationErrors::LIMIT_EXCEEDED),
      Entry("OperationInProgressException", CloudFormationErrors::OPERATION_IN_PROGRESS),
  };
  return Find(*kTable, code);
}
}  // namespace CloudFormation

namespace IAM {
// Here the codes have no suffix: "LimitExceeded" gives 144, and the suffixed form that
// CloudFormation uses would not match.
int IAMErrorForCode(const std::string& code) {
  static const Table* const kTable = new Table{
      Entry("EntityAlreadyExists", IAMErrors::ENTITY_ALREADY_EXISTS),
      Entry("LimitExceeded", IAMErrors::LIMIT_EXCEEDED),
      Entry("NoSuchEntity", IAMErrors::NO_SUCH_ENTITY),
  };
  return Find(*kTable, code);
}
}  // namespace IAM

namespace SSM {
// The spelling differs from EC2's: "InvalidInstanceId" gives 179 here, while EC2 lists
// "InvalidInstanceID.NotFound" as 183.
int SSMErrorForCode(const std::string& code) {
  static const Table* const kTable = new Table{
      Entry("InvalidInstanceId", SSMErrors::INVALID_INSTANCE_ID),
      Entry("InvocationDoesNotExist", SSMErrors::INVOCATION_DOES_NOT_EXIST),
      Entry("ParameterAlreadyExists", SSMErrors::PARAMETER_ALREADY_EXISTS),
      Entry("ParameterNotFound", SSMErrors::PARAMETER_NOT_FOUND),
  };
  return Find(*kTable, code);
}
}  // namespace SSM

namespace KMS {
// "AlreadyExistsException" is also a CloudFormation code, but gives 129 here and 130 there, which
// is why the tables cannot be merged.
int KMSErrorForCode(const std::string& code) {
  static const Table* const kTable = new Table{
      Entry("AlreadyExistsException", KMSErrors::ALREADY_EXISTS),
      Entry("NotFoundException", KMSErrors::NOT_FOUND),
  };
  return Find(*kTable, code);
}
}  // namespace KMS

namespace EBS {
// Limits on snapshots reach callers under different codes: "ConcurrentLimitExceededException"
// here, "ConcurrentSnapshotLimitExceeded" in the EC2 table.
int EBSErrorForCode(const std::string& code) {
  static const Table* const kTable = new Table{
      Entry("ConcurrentLimitExceededException", EBSErrors::CONCURRENT_LIMIT_EXCEEDED),
      Entry("ConflictException", EBSErrors::CONFLICT),
      Entry("InternalServerException", EBSErrors::INTERNAL_SERVER),
  };
  return Find(*kTable, code);
}
}  // namespace EBS

namespace RDS {
// Every enumerator ends in _FAULT, but the wire codes do so only in part: "DBClusterNotFoundFault"
// gives 144, while "DBInstanceNotFound" gives 155 and would miss with "Fault" added. Copy a new
// code as the service sends it instead of deriving it from the enumerator.
int RDSErrorForCode(const std::string& code) {
  using E = RDSErrors;
  static const Table* const kTable = new Table{
      Entry("DBClusterAlreadyExistsFault", E::D_B_CLUSTER_ALREADY_EXISTS_FAULT),
      Entry("DBClusterNotFoundFault", E::D_B_CLUSTER_NOT_FOUND_FAULT),
      Entry("DBClusterSnapshotAlreadyExistsFault", E::D_B_CLUSTER_SNAPSHOT_ALREADY_EXISTS_FAULT),
      Entry("DBClusterSnapshotNotFoundFault", E::D_B_CLUSTER_SNAPSHOT_NOT_FOUND_FAULT),
      Entry("DBInstanceAlreadyExists", E::D_B_INSTANCE_ALREADY_EXISTS_FAULT),
      Entry("DBInstanceNotFound", E::D_B_INSTANCE_NOT_FOUND_FAULT),
      Entry("DBSnapshotAlreadyExists", E::D_B_SNAPSHOT_ALREADY_EXISTS_FAULT),
      Entry("DBSnapshotNotFound", E::D_B_SNAPSHOT_NOT_FOUND_FAULT),
      Entry("InstanceQuotaExceeded", E::INSTANCE_QUOTA_EXCEEDED_FAULT),
      Entry("InvalidDBClusterSnapshotStateFault", E::INVALID_D_B_CLUSTER_SNAPSHOT_STATE_FAULT),
      Entry("InvalidDBClusterStateFault", E::INVALID_D_B_CLUSTER_STATE_FAULT),
      Entry("InvalidDBInstanceState", E::INVALID_D_B_INSTANCE_STATE_FAULT),
      Entry("InvalidDBSnapshotState", E::INVALID_D_B_SNAPSHOT_STATE_FAULT),
      Entry("KMSKeyNotAccessibleFault", E::K_M_S_KEY_NOT_ACCESSIBLE_FAULT),
      Entry("StorageQuotaExceeded", E::STORAGE_QUOTA_EXCEEDED_FAULT),
  };
  return Find(*kTable, code);
}
}  // namespace RDS

}  // namespace Aws
