/*
 * Turns what the AWS SDK reports into the connector's own values and records, and back into AWS
 * texts where a request needs them. The functions keep no state between calls; what varies at run
 * time comes from flags, read anew on each use. Texts go through a few shared helpers in the
 * unnamed namespaces: a search in a comma-separated flag, a search in a fixed set of statuses, and
 * tables indexed by enumerator. The RDS functions copy one description, field by field, into a
 * record the caller owns. Failures mostly come back as a value such as "", -1 or a fallback;
 * loading a file is the exception and ends the process.
 */
#include "kavix/cloud/connectors/aws/util.h"

#include <fcntl.h>
#include <glog/logging.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>

#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/scaled_wait.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::aws {

namespace {

const char kEBSVolumeTypesFlagDelimiter[] = ",";

// These texts are matched whole against what RDS sends, so a changed letter here compiles but
// silently drops that status from the sets further down.
const char kAvailable[] = "available";
const char kBackingUp[] = "backing-up";
const char kBackTracking[] = "backtracking";
const char kConfiguringEnhancedMonitoring[] = "configuring-enhanced-monitoring";
const char kConfiguringIamDatabaseAuth[] = "configuring-iam-database-auth";
const char kConfiguringLogExports[] = "configuring-log-exports";
const char kConvertingToVpc[] = "converting-to-vpc";
const char kCreating[] = "creating";
const char kDeleting[] = "deleting";
const char kMigrating[] = "migrating";
const char kModifying[] = "modifying";
const char kMovingToVpc[] = "moving-to-vpc";
const char kPromoting[] = "promoting";
const char kRebooting[] = "rebooting";
const char kStarting[] = "starting";
const char kStorageOptimization[] = "storage-optimization";
const char kUpdateIamDbAuth[] = "update-iam-db-auth";
const char kUpgrading[] = "upgrading";

// Splits the list again on each call, which is why a changed flag takes effect at once. The list "
// gp3 ,  io1 " yields the pieces "gp3" and "io1"; volume_type itself is not trimmed, so asking for
// " gp3 " finds nothing. Since empty pieces are dropped, an empty volume_type is never listed.
bool ListedIn(const std::string& list, const std::string& volume_type) {
  for (const std::string& piece : Split(list, kEBSVolumeTypesFlagDelimiter, true, true)) {
    if (piece == volume_type) return true;
  }
  return false;
}

// 64 bits wide from the start: int64_t{1} makes the shift and the products below 64-bit, as 2 GiB
// already exceeds a signed 32-bit integer.
constexpr int64_t kBytesPerGiB = int64_t{1} << 30;

// A template because the SDK's instance and cluster descriptions are separate classes that merely
// share these getter names. Both loops append, so a second call on the same record would list each
// group and tag twice.
template <typename Description>
void CopyGroupsAndTags(const Description& description, DBInfo* info) {
  for (const auto& group : description.GetVpcSecurityGroups()) {
    info->add_vpc_security_group_vec(group.GetVpcSecurityGroupId());
  }
  for (const auto& tag : description.GetTagList()) {
    Tag* entry = info->add_db_tag_vec();
    entry->set_key(tag.GetKey());
    entry->set_value(tag.GetValue());
  }
}

// The string_view elements make std::find compare characters; with plain char pointers in the list
// the helper would depend on how each element compares with a std::string. The list lives until
// the call returns, which is long enough because nothing keeps it.
bool OneOf(const std::string& status, std::initializer_list<std::string_view> texts) {
  return std::find(texts.begin(), texts.end(), status) != texts.end();
}

}  // namespace

bool IsProvisionedIOPSVolumeType(const std::string& volume_type) {
  return ListedIn(FLAGS_aws_ebs_provisioned_iops_volume_types, volume_type);
}

bool IsProvisionedThroughputVolumeType(const std::string& volume_type) {
  return ListedIn(FLAGS_aws_ebs_provisioned_throughput_volume_types, volume_type);
}

// The first match ends the search, so later duplicates are ignored. A "Name" tag with an empty
// value and no such tag at all both give "", and the caller cannot tell them apart.
std::string GetNameTagValue(const std::vector<AwsConnectorInterface::Tag>& tags) {
  for (const auto& tag : tags) {
    if (tag.key == kNameTagKey) return tag.value;
  }
  return "";
}

// The match is case-sensitive and needs the colon: "aws:" alone is reserved, "AWS:Name" and "aws"
// are not. Only the key is logged, not the tag's value.
bool IsAWSReservedTag(const std::string& key) {
  const bool reserved = HasPrefix(key, "aws:");
  if (reserved) VLOG(2) << "Skipping reserved aws tag with key: " << key;
  return reserved;
}

// Collects the tags to keep in a second vector, so the one being walked is not changed under the
// loop. The kept tags stay in their order and the mapping's other fields are not touched.
void RemoveAWSReservedTags(AwsConnectorInterface::BlockDeviceMapping& mapping) {
  std::vector<AwsConnectorInterface::Tag> kept;
  for (const AwsConnectorInterface::Tag& tag : mapping.tags) {
    if (!IsAWSReservedTag(tag.key)) kept.push_back(tag);
  }
  mapping.tags = std::move(kept);
}

// The loop variable has to be a reference: with a copy the tags would be stripped from a temporary
// and the caller's mappings would stay as they were.
void RemoveAWSReservedTags(std::vector<AwsConnectorInterface::BlockDeviceMapping>& mappings) {
  for (AwsConnectorInterface::BlockDeviceMapping& mapping : mappings) {
    RemoveAWSReservedTags(mapping);
  }
}

// Compares the SDK's text for the mode. Plain "uefi" is a different text and gives false, as does
// a mode that is not set.
bool IsBootUefiPreferred(Aws::EC2::Model::BootModeValues boot_mode) {
  return Aws::EC2::Model::BootModeValuesMapper::GetNameForBootModeValues(boot_mode) ==
         "uefi-preferred";
}

// The same search for the SDK's tag class, which has getters where the connector's tag has plain
// fields. The vector's element type selects the overload.
std::string GetNameTagValue(const std::vector<Aws::EC2::Model::Tag>& tags) {
  for (const auto& tag : tags) {
    if (tag.GetKey() == kNameTagKey) return tag.GetValue();
  }
  return "";
}

int64_t SizeOfFile(const std::string& file_path) {
  // A directory opens too, but has no byte count worth comparing.
  const int fd = ::open(file_path.c_str(), O_RDONLY | O_CLOEXEC);
  // Nothing has been opened at this point, so this return has no descriptor to close.
  if (fd < 0) return -1;
  struct stat st;
  // Asks the open descriptor and not the path, so type and size belong to the same file even if
  // the path is replaced meanwhile. The && matters: st is filled only when fstat succeeds, and
  // must not be read otherwise.
  const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return sized ? static_cast<int64_t>(st.st_size) : -1;
}

namespace {

// An enumeration's AWS texts by value, and the value of a text it lacks.
template <typename Enum, size_t N>
struct EnumTexts {
  // Indexed by the enumerator's number, so the order here has to follow the enumeration. N must
  // equal the number of texts given: a larger N would leave null pointers at the end, which
  // ValueOf would then compare with.
  std::array<const char*, N> texts;
  // Also a regular member of the enumeration, so a caller of ValueOf cannot tell an unknown text
  // from the fallback's own text.
  Enum fallback;

  // With the five disk formats, value 4 gives "VHDX" while 5 and -1 give "".
  std::string NameOf(Enum value) const {
    const auto i = static_cast<size_t>(value);
    // The range is tested before the array is indexed, since a caller may have cast any integer to
    // the enumeration.
    return value >= 0 && i < N ? texts[i] : "";
  }
  // Takes the first equal text, so a text must not occur twice in a table or the later value could
  // not be reached. Case counts: "vmdk" does not match "VMDK" and ends at the fallback.
  Enum ValueOf(const std::string& text) const {
    for (size_t i = 0; i < N; ++i) {
      if (text == texts[i]) return static_cast<Enum>(i);
    }
    return fallback;
  }
};

using Iface = AwsConnectorInterface;
// Read by position: "RAW" is value 0, "OVA" is 3 and "VHDX" is 4. A new format goes at the place
// of its enumerator, with the 5 raised to match.
constexpr EnumTexts<Iface::DiskFormat, 5> kDiskFormats{{"RAW", "VMDK", "VHD", "OVA", "VHDX"},
                                                       Iface::kOva};
// A differently written architecture such as "X86_64" misses the table and becomes arm64, so pass
// the text exactly as AWS spells it.
constexpr EnumTexts<Iface::ArchitectureType, 3> kArchitectures{{"i386", "x86_64", "arm64"},
                                                               Iface::kArm64};
constexpr EnumTexts<Iface::VirtualizationType, 2> kVirtualizations{{"hvm", "paravirtual"},
                                                                   Iface::kParavirtual};
// An empty or unfamiliar status reads as an error, so a caller waiting on the task sees a failure
// and not a task still active.
constexpr EnumTexts<Iface::ImportSnapshotTaskStatus, 5> kImportStates{
    {"completed", "active", "deleting", "deleted", "error"}, Iface::kImportError};

}  // namespace

std::string GetNameForDiskFormat(Iface::DiskFormat format) { return kDiskFormats.NameOf(format); }
Iface::DiskFormat GetDiskFormatForName(const std::string& name) {
  return kDiskFormats.ValueOf(name);
}
std::string GetNameForArchitectureType(Iface::ArchitectureType type) {
  return kArchitectures.NameOf(type);
}
Iface::ArchitectureType GetArchitectureTypeForName(const std::string& name) {
  return kArchitectures.ValueOf(name);
}
std::string GetNameForVirtualizationType(Iface::VirtualizationType type) {
  return kVirtualizations.NameOf(type);
}
Iface::VirtualizationType GetVirtualizationTypeForName(const std::string& name) {
  return kVirtualizations.ValueOf(name);
}
std::string GetNameForImportSnapshotTaskStatus(Iface::ImportSnapshotTaskStatus s) {
  return kImportStates.NameOf(s);
}
Iface::ImportSnapshotTaskStatus GetImportSnapshotTaskStatusForName(const std::string& name) {
  return kImportStates.ValueOf(name);
}

std::string GetNameForBootModeType(brevast::aws::BootMode_Type type) {
  return type == brevast::aws::UEFI ? "uefi" : "legacy-bios";
}

// uefi_preferred becomes LEGACY_BIOS here, as does a mode that is not set. A caller that has to
// treat the preferred mode differently must ask IsBootUefiPreferred with the SDK value, because
// the difference is gone after this conversion.
brevast::aws::BootMode_Type GetBootModeTypeForAwsBootMode(Aws::EC2::Model::BootModeValues mode) {
  return mode == Aws::EC2::Model::BootModeValues::uefi ? brevast::aws::UEFI
                                                        : brevast::aws::LEGACY_BIOS;
}

// Both outputs are written only after the parse has succeeded, so a failure cannot leave one
// updated and the other stale. `text` must point to a string; `msecs` may be null.
void SetAwsTime(const std::string& iso, std::string* text, int64_t* msecs) {
  if (iso.empty()) return;
  const Aws::Utils::DateTime t(iso, Aws::Utils::DateFormat::ISO_8601);
  // An unreadable time has to stop here, or the outputs would be filled from a DateTime that holds
  // no parsed time.
  if (!t.WasParseSuccessful()) return;
  *text = t.ToGmtString(Aws::Utils::DateFormat::RFC822);
  if (msecs) *msecs = t.Millis();
}

// The suffix is joined as it comes, without escaping or trimming: "Ops Role/1" gives "vmimport-Ops
// Role/1".
std::string ConstructVMImportRoleName(const std::string& suffix) {
  return "vmimport-" + (suffix.empty() ? std::string("velantra-default") : suffix);
}

std::shared_ptr<ZeroCopyBuffer> ReadFileContent(std::string file_path) {
  const int fd = open(file_path.c_str(), O_RDONLY | O_CLOEXEC);
  // PCHECK adds the text of errno to the path, so the fatal message names both the file and the
  // cause.
  PCHECK(fd >= 0) << file_path;
  auto zcbuf = std::make_shared<ZeroCopyBuffer>();
  // Seeking to the end returns the offset there, which is the file's size. The size is measured
  // once, so the file should not change until the read is done.
  const off_t file_size = lseek(fd, 0, SEEK_END);
  PCHECK(file_size >= 0) << file_path;
  // The measurement left the offset at the end; without this rewind the read would start where no
  // bytes are left.
  PCHECK(lseek(fd, 0, SEEK_SET) == 0) << file_path;
  PCHECK(zcbuf->ReadFromDescriptor(fd, file_size)) << file_path;
  // No earlier close is needed, since each failed check above ends the process.
  close(fd);
  return zcbuf;
}

// Wider than "creating": an existing instance that is being backed up, modified or rebooted
// answers true as well. It also overlaps the test for invalid states: "backing-up" is in progress
// yet valid, "creating" is in progress and invalid.
bool IsDBInstanceCreationInProgress(const std::string& status) {
  return OneOf(status, {kCreating, kBackingUp, kModifying, kRebooting});
}

bool IsDBInstanceBeingDeleted(const std::string& status) { return status == kDeleting; }

// Works from a list of accepted statuses, so whatever is not named counts as invalid: "creating",
// "deleting", "stopped", an empty text, and a status RDS might add later.
bool IsDBInstanceInInvalidState(const std::string& status) {
  return !OneOf(
      status, {kAvailable, kBackingUp, kConfiguringEnhancedMonitoring, kConfiguringIamDatabaseAuth,
               kConfiguringLogExports, kConvertingToVpc, kModifying, kMovingToVpc, kRebooting,
               kStarting, kStorageOptimization, kUpgrading});
}

// Not interchangeable with the instance test. Backtracking, migrating, promoting and
// update-iam-db-auth pass only here; rebooting, the configuring-* statuses and the two VPC moves
// pass only there.
bool IsDBClusterInInvalidState(const std::string& status) {
  return !OneOf(status, {kAvailable, kBackingUp, kBackTracking, kMigrating, kModifying, kPromoting,
                         kStarting, kStorageOptimization, kUpdateIamDbAuth, kUpgrading});
}

// Numbers and booleans are written without a test, so a value missing from the description is
// recorded as whatever the getter returns for it. Strings behind a test leave the record's field
// alone when empty.
void PopulateDBInstanceInfo(const Aws::RDS::Model::DBInstance& instance, DBInfo* info) {
  if (const std::string& v = instance.GetDBClusterIdentifier(); !v.empty())
    info->set_db_cluster_identifier(v);
  if (const std::string& v = instance.GetDBInstanceArn(); !v.empty()) info->set_db_instance_arn(v);
  if (const std::string& v = instance.GetDBInstanceIdentifier(); !v.empty())
    info->set_db_instance_id(v);
  info->set_db_instance_port(instance.GetDbInstancePort());
  if (const std::string& v = instance.GetEngine(); !v.empty()) info->set_db_engine_name(v);
  if (const std::string& v = instance.GetEngineVersion(); !v.empty())
    info->set_db_engine_version(v);
  if (const std::string& v = instance.GetMasterUsername(); !v.empty()) info->set_master_username(v);
  if (const std::string& v = instance.GetDBInstanceClass(); !v.empty())
    info->set_db_instance_class(v);
  if (const std::string& v = instance.GetStorageType(); !v.empty()) info->set_storage_type(v);
  info->set_num_iops(instance.GetIops());
  // Widened before the multiplication: 20 GiB becomes 21474836480 bytes, far beyond 32 bits.
  info->set_storage_size_bytes(int64_t{instance.GetAllocatedStorage()} * kBytesPerGiB);
  if (const std::string& v = instance.GetDBInstanceStatus(); !v.empty())
    info->set_db_instance_status(v);
  info->set_iam_db_authentication(instance.GetIAMDatabaseAuthenticationEnabled());
  if (const std::string& v = instance.GetKmsKeyId(); !v.empty()) info->set_kms_key_id(v);
  if (const std::string& v = instance.GetLicenseModel(); !v.empty()) info->set_license_model(v);
  info->set_multi_az_deployment(instance.GetMultiAZ());
  if (const std::string& v = instance.GetAvailabilityZone(); !v.empty())
    info->set_availability_zone(v);
  if (const std::string& v = instance.GetSecondaryAvailabilityZone(); !v.empty())
    info->set_secondary_availability_zone(v);
  info->set_auto_minor_version_upgrade(instance.GetAutoMinorVersionUpgrade());
  info->set_backup_retention_period_days(instance.GetBackupRetentionPeriod());
  if (const std::string& v = instance.GetPreferredBackupWindow(); !v.empty())
    info->set_preferred_backup_window(v);
  if (const std::string& v = instance.GetPreferredMaintenanceWindow(); !v.empty())
    info->set_preferred_maintenance_window(v);
  if (const std::string& v = instance.GetCACertificateIdentifier(); !v.empty())
    info->set_ca_certificate_identifier(v);
  if (const std::string& v = instance.GetCharacterSetName(); !v.empty()) info->set_charset_name(v);
  info->set_deletion_protection(instance.GetDeletionProtection());
  for (const std::string& id : instance.GetReadReplicaDBClusterIdentifiers()) {
    info->add_read_replica_cluster_id_vec(id);
  }
  for (const std::string& id : instance.GetReadReplicaDBInstanceIdentifiers()) {
    info->add_read_replica_db_id_vec(id);
  }
  if (const std::string& v = instance.GetReadReplicaSourceDBInstanceIdentifier(); !v.empty())
    info->set_read_replica_source_db_id(v);
  if (const std::string& v = instance.GetDBName(); !v.empty()) info->set_db_name(v);
  info->set_latest_restorable_time_msecs(instance.GetLatestRestorableTime().Millis());
  // The first group of each list, also when its name is empty; a description
  // that lists none leaves the field unset.
  if (!instance.GetDBParameterGroups().empty()) {
    info->set_db_parameter_group(instance.GetDBParameterGroups().front().GetDBParameterGroupName());
  }
  if (!instance.GetOptionGroupMemberships().empty()) {
    info->set_db_option_group(instance.GetOptionGroupMemberships().front().GetOptionGroupName());
  }
  // Written even when the name is empty, unlike in the cluster function, where the name is a plain
  // string and is tested first.
  info->set_db_subnet(instance.GetDBSubnetGroup().GetDBSubnetGroupName());
  info->set_copy_tags_to_snapshots(instance.GetCopyTagsToSnapshot());
  info->set_public_accessibility(instance.GetPubliclyAccessible());
  CopyGroupsAndTags(instance, info);
}

void PopulateDBClusterInfo(const Aws::RDS::Model::DBCluster& cluster, DBInfo* info) {
  if (const std::string& v = cluster.GetDBClusterIdentifier(); !v.empty())
    info->set_db_cluster_identifier(v);
  info->set_db_instance_port(cluster.GetPort());
  if (const std::string& v = cluster.GetEngine(); !v.empty()) info->set_db_engine_name(v);
  if (const std::string& v = cluster.GetEngineVersion(); !v.empty()) info->set_db_engine_version(v);
  if (const std::string& v = cluster.GetMasterUsername(); !v.empty()) info->set_master_username(v);
  info->set_storage_size_bytes(int64_t{cluster.GetAllocatedStorage()} * kBytesPerGiB);
  // The cluster's status goes into the field that holds an instance's status elsewhere. Test a
  // record filled here with IsDBClusterInInvalidState, as the instance test accepts a different
  // set.
  if (const std::string& v = cluster.GetStatus(); !v.empty()) info->set_db_instance_status(v);
  info->set_iam_db_authentication(cluster.GetIAMDatabaseAuthenticationEnabled());
  if (const std::string& v = cluster.GetKmsKeyId(); !v.empty()) info->set_kms_key_id(v);
  // The record has room for two zones, so the first and the last are taken: from a, b and c it
  // keeps a and c. A single zone sets only the first field, which avoids naming the same zone as
  // its own secondary.
  const std::vector<std::string>& zones = cluster.GetAvailabilityZones();
  if (!zones.empty()) info->set_availability_zone(zones.front());
  if (zones.size() >= 2) info->set_secondary_availability_zone(zones.back());
  info->set_backup_retention_period_days(cluster.GetBackupRetentionPeriod());
  if (const std::string& v = cluster.GetPreferredBackupWindow(); !v.empty())
    info->set_preferred_backup_window(v);
  if (const std::string& v = cluster.GetPreferredMaintenanceWindow(); !v.empty())
    info->set_preferred_maintenance_window(v);
  if (const std::string& v = cluster.GetCharacterSetName(); !v.empty()) info->set_charset_name(v);
  info->set_deletion_protection(cluster.GetDeletionProtection());
  if (const std::string& v = cluster.GetDatabaseName(); !v.empty()) info->set_db_name(v);
  info->set_latest_restorable_time_msecs(cluster.GetLatestRestorableTime().Millis());
  if (const std::string& v = cluster.GetDBSubnetGroup(); !v.empty()) info->set_db_subnet(v);
  info->set_copy_tags_to_snapshots(cluster.GetCopyTagsToSnapshot());
  CopyGroupsAndTags(cluster, info);
  if (const std::string& v = cluster.GetDBClusterArn(); !v.empty()) info->set_db_cluster_arn(v);
  // Counts all members, while the loop below stores only writers. A cluster of one writer and two
  // readers gives a count of 3 and one entry, so the count must not be used to index the entries.
  info->set_db_cluster_member_count(static_cast<int32_t>(cluster.GetDBClusterMembers().size()));
  for (const auto& member : cluster.GetDBClusterMembers()) {
    if (member.GetIsClusterWriter()) {
      info->add_db_cluster_members()->set_db_instance_identfier(member.GetDBInstanceIdentifier());
    }
  }
}

namespace {

// "copying" is a DB cluster snapshot's form of creating only.
template <typename Info>
typename Info::Status SnapshotStatus(const std::string& status, bool copying_is_creating) {
  // The flag keeps the two snapshot kinds apart: with false, "copying" falls through to the
  // warning and kUnknown.
  if (status == kCreating || status == "pending" || (copying_is_creating && status == "copying")) {
    return Info::kCreating;
  }
  if (status == kAvailable) return Info::kAvailable;
  // An unfamiliar status, "failed" included, is logged and mapped to kUnknown; the caller has to
  // decide what that means for its wait.
  LOG(WARNING) << "Unknown snapshot status: " << status;
  return Info::kUnknown;
}

}  // namespace

void PopulateDBSnapshotInfo(const Aws::RDS::Model::DBSnapshot& snapshot, SnapshotInfo* info) {
  info->set_db_snapshot_id(snapshot.GetDBSnapshotIdentifier());
  info->set_db_snapshot_arn(snapshot.GetDBSnapshotArn());
  info->set_size_bytes(int64_t{snapshot.GetAllocatedStorage()} * kBytesPerGiB);
  info->set_status(SnapshotStatus<SnapshotInfo>(snapshot.GetStatus(), false));
  info->set_percent_progress(snapshot.GetPercentProgress());
  // Milliseconds to microseconds: 1700000000000 becomes 1700000000000000, which needs the 64-bit
  // value.
  info->set_snapshot_creation_time_usecs(snapshot.GetSnapshotCreateTime().Millis() * 1000);
  // The key id is written only for an encrypted snapshot; otherwise the field keeps what the
  // record held before.
  if (snapshot.GetEncrypted()) info->set_kms_key_id(snapshot.GetKmsKeyId());
}

void PopulateDBClusterSnapshotInfo(const Aws::RDS::Model::DBClusterSnapshot& snapshot,
                                   ClusterSnapshotInfo* info) {
  info->set_db_cluster_snapshot_id(snapshot.GetDBClusterSnapshotIdentifier());
  info->set_db_cluster_snapshot_arn(snapshot.GetDBClusterSnapshotArn());
  info->set_size_bytes(int64_t{snapshot.GetAllocatedStorage()} * kBytesPerGiB);
  // Info appears only in the return type, so it cannot be deduced and is named here. The true
  // makes "copying" count as creating.
  info->set_status(SnapshotStatus<ClusterSnapshotInfo>(snapshot.GetStatus(), true));
  info->set_percent_progress(snapshot.GetPercentProgress());
  info->set_snapshot_creation_time_usecs(snapshot.GetSnapshotCreateTime().Millis() * 1000);
  if (snapshot.GetStorageEncrypted()) info->set_kms_key_id(snapshot.GetKmsKeyId());
}

int ScaledWaitMsecs(int64_t msecs) {
  // The cloud:: is required: an unqualified name would find this one-argument function first and
  // hide the two-argument one. At a scale of 0.001, 30000 ms become 30.
  return cloud::ScaledWaitMsecs(msecs, FLAGS_kavix_aws_connector_wait_scale);
}

}  // namespace velantra::kavix::cloud::aws
