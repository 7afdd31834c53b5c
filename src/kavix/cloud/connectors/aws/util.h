#pragma once

// Small helpers shared by the AWS operations: EBS volume types, reserved
// tags, boot modes, file loading, RDS states, and the scaled wait.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/aws/aws_connector_interface.h"
#include "kavix/cloud/connectors/aws/rds_params.pb.h"
#include "kavix/cloud/connectors/aws/sdk/ec2_model.h"
#include "kavix/cloud/connectors/aws/sdk/rds_model.h"
#include "open_util/base/zero_copy_buffer.h"

namespace velantra::kavix::cloud::aws {

// Whether the type is listed in --aws_ebs_provisioned_iops_volume_types
// (resp. --aws_ebs_provisioned_throughput_volume_types); read on every call,
// pieces trimmed, empty pieces dropped, compared byte for byte.
bool IsProvisionedIOPSVolumeType(const std::string& volume_type);
bool IsProvisionedThroughputVolumeType(const std::string& volume_type);

// Keys beginning with "aws:" belong to AWS and cannot be set by us.
bool IsAWSReservedTag(const std::string& key);
void RemoveAWSReservedTags(AwsConnectorInterface::BlockDeviceMapping& mapping);
void RemoveAWSReservedTags(std::vector<AwsConnectorInterface::BlockDeviceMapping>& mappings);

// The tag keys the cluster operations name resources by.
constexpr char kNameTagKey[] = "Name";
constexpr char kUniqueTagKey[] = "UniqueTag";
inline std::string GetUniqueTagKey() { return kUniqueTagKey; }
// The value of the first tag keyed exactly "Name"; empty when none.
std::string GetNameTagValue(const std::vector<AwsConnectorInterface::Tag>& tags);

bool IsBootUefiPreferred(Aws::EC2::Model::BootModeValues boot_mode);

inline std::string GetNameTagKey() { return kNameTagKey; }
// The first tag of the SDK's list keyed exactly "Name"; empty when none.
std::string GetNameTagValue(const std::vector<Aws::EC2::Model::Tag>& tags);

// Bytes of the file; -1 when it cannot be opened for reading.
int64_t SizeOfFile(const std::string& file_path);

// The texts AWS uses for the connector's enumerations. A value outside its
// table names nothing (""); a text outside it takes the enumeration's
// fallback: OVA, arm64, paravirtual, error. Texts compare exactly.
std::string GetNameForDiskFormat(AwsConnectorInterface::DiskFormat format);
AwsConnectorInterface::DiskFormat GetDiskFormatForName(const std::string& name);
std::string GetNameForArchitectureType(AwsConnectorInterface::ArchitectureType type);
AwsConnectorInterface::ArchitectureType GetArchitectureTypeForName(const std::string& name);
std::string GetNameForVirtualizationType(AwsConnectorInterface::VirtualizationType type);
AwsConnectorInterface::VirtualizationType GetVirtualizationTypeForName(const std::string& name);
std::string GetNameForImportSnapshotTaskStatus(AwsConnectorInterface::ImportSnapshotTaskStatus s);
AwsConnectorInterface::ImportSnapshotTaskStatus GetImportSnapshotTaskStatusForName(
    const std::string& name);
// Every mode but UEFI is legacy BIOS, both ways.
std::string GetNameForBootModeType(brevast::aws::BootMode_Type type);
brevast::aws::BootMode_Type GetBootModeTypeForAwsBootMode(Aws::EC2::Model::BootModeValues mode);

// An EC2 ISO 8601 time as RFC 822 text in GMT and, when `msecs` is given,
// milliseconds since the epoch; an empty or unreadable time leaves both.
void SetAwsTime(const std::string& iso, std::string* text, int64_t* msecs);

// "vmimport-" and the suffix; "vmimport-velantra-default" without one.
std::string ConstructVMImportRoleName(const std::string& suffix);

// The whole file. Meant for files the caller has just written: a file that
// cannot be opened, sized or read is a broken invariant (fatal).
std::shared_ptr<ZeroCopyBuffer> ReadFileContent(std::string file_path);

// Tests of the status texts RDS reports (whole text, case-sensitive).
bool IsDBInstanceCreationInProgress(const std::string& status);
bool IsDBInstanceBeingDeleted(const std::string& status);
bool IsDBInstanceInInvalidState(const std::string& status);
bool IsDBClusterInInvalidState(const std::string& status);

// Fill a record from an RDS description: strings only when not empty (where
// the description may leave them out), sizes in bytes (GiB x 2^30), times in
// ms (snapshots: us). The record is not cleared first: repeated fields are
// appended to, so pass a fresh one.
void PopulateDBInstanceInfo(const Aws::RDS::Model::DBInstance& instance, DBInfo* info);
// A cluster description carries no instance class: db_instance_class stays
// unset.
void PopulateDBClusterInfo(const Aws::RDS::Model::DBCluster& cluster, DBInfo* info);
void PopulateDBSnapshotInfo(const Aws::RDS::Model::DBSnapshot& snapshot, SnapshotInfo* info);
void PopulateDBClusterSnapshotInfo(const Aws::RDS::Model::DBClusterSnapshot& snapshot,
                                   ClusterSnapshotInfo* info);

// Every wait of the AWS connector passes here: `msecs` scaled by
// --kavix_aws_connector_wait_scale, clamped to what a runner takes.
int ScaledWaitMsecs(int64_t msecs);

}  // namespace velantra::kavix::cloud::aws
