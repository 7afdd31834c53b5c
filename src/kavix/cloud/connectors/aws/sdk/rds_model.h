#pragma once

// RDS model types of the AWS client layer that the connector core reads,
// as plain values with the client layer's getter and setter names.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kavix/cloud/connectors/aws/sdk/date_time.h"

// A member with its getter and setter, as the client layer names them.
#define KAVIX_AWS_MODEL_MEMBER(type, name, init)              \
 public:                                                      \
  const type& Get##name() const { return name##_; }           \
  void Set##name(type value) { name##_ = std::move(value); }  \
                                                              \
 private:                                                     \
  type name##_ = init;

namespace Aws::RDS::Model {

class Tag {
  KAVIX_AWS_MODEL_MEMBER(std::string, Key, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, Value, {})
};

class VpcSecurityGroupMembership {
  KAVIX_AWS_MODEL_MEMBER(std::string, VpcSecurityGroupId, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, Status, {})
};

class DBParameterGroupStatus {
  KAVIX_AWS_MODEL_MEMBER(std::string, DBParameterGroupName, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, ParameterApplyStatus, {})
};

class OptionGroupMembership {
  KAVIX_AWS_MODEL_MEMBER(std::string, OptionGroupName, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, Status, {})
};

class DBSubnetGroup {
  KAVIX_AWS_MODEL_MEMBER(std::string, DBSubnetGroupName, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, VpcId, {})
};

class DBClusterMember {
  KAVIX_AWS_MODEL_MEMBER(std::string, DBInstanceIdentifier, {})
  KAVIX_AWS_MODEL_MEMBER(bool, IsClusterWriter, false)
  KAVIX_AWS_MODEL_MEMBER(int, PromotionTier, 0)
};

class DBInstance {
  KAVIX_AWS_MODEL_MEMBER(std::string, DBClusterIdentifier, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, DBInstanceArn, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, DBInstanceIdentifier, {})
  KAVIX_AWS_MODEL_MEMBER(int, DbInstancePort, 0)
  KAVIX_AWS_MODEL_MEMBER(std::string, Engine, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, EngineVersion, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, MasterUsername, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, DBInstanceClass, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, StorageType, {})
  KAVIX_AWS_MODEL_MEMBER(int, Iops, 0)
  KAVIX_AWS_MODEL_MEMBER(int, AllocatedStorage, 0)  // GiB
  KAVIX_AWS_MODEL_MEMBER(std::string, DBInstanceStatus, {})
  KAVIX_AWS_MODEL_MEMBER(bool, IAMDatabaseAuthenticationEnabled, false)
  KAVIX_AWS_MODEL_MEMBER(std::string, KmsKeyId, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, LicenseModel, {})
  KAVIX_AWS_MODEL_MEMBER(bool, MultiAZ, false)
  KAVIX_AWS_MODEL_MEMBER(std::string, AvailabilityZone, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, SecondaryAvailabilityZone, {})
  KAVIX_AWS_MODEL_MEMBER(bool, AutoMinorVersionUpgrade, false)
  KAVIX_AWS_MODEL_MEMBER(int, BackupRetentionPeriod, 0)
  KAVIX_AWS_MODEL_MEMBER(std::string, PreferredBackupWindow, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, PreferredMaintenanceWindow, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, CACertificateIdentifier, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, CharacterSetName, {})
  KAVIX_AWS_MODEL_MEMBER(bool, DeletionProtection, false)
  KAVIX_AWS_MODEL_MEMBER(std::vector<std::string>, ReadReplicaDBClusterIdentifiers, {})
  KAVIX_AWS_MODEL_MEMBER(std::vector<std::string>, ReadReplicaDBInstanceIdentifiers, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, ReadReplicaSourceDBInstanceIdentifier, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, DBName, {})
  KAVIX_AWS_MODEL_MEMBER(Aws::Utils::DateTime, LatestRestorableTime, {})
  KAVIX_AWS_MODEL_MEMBER(std::vector<DBParameterGroupStatus>, DBParameterGroups, {})
  KAVIX_AWS_MODEL_MEMBER(std::vector<OptionGroupMembership>, OptionGroupMemberships, {})
  KAVIX_AWS_MODEL_MEMBER(DBSubnetGroup, DBSubnetGroup, {})
  KAVIX_AWS_MODEL_MEMBER(bool, CopyTagsToSnapshot, false)
  KAVIX_AWS_MODEL_MEMBER(bool, PubliclyAccessible, false)
  KAVIX_AWS_MODEL_MEMBER(std::vector<VpcSecurityGroupMembership>, VpcSecurityGroups, {})
  KAVIX_AWS_MODEL_MEMBER(std::vector<Tag>, TagList, {})
};

class DBCluster {
  KAVIX_AWS_MODEL_MEMBER(std::string, DBClusterIdentifier, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, DBClusterArn, {})
  KAVIX_AWS_MODEL_MEMBER(int, Port, 0)
  KAVIX_AWS_MODEL_MEMBER(std::string, Engine, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, EngineVersion, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, MasterUsername, {})
  KAVIX_AWS_MODEL_MEMBER(int, AllocatedStorage, 0)  // GiB
  KAVIX_AWS_MODEL_MEMBER(std::string, Status, {})
  KAVIX_AWS_MODEL_MEMBER(bool, IAMDatabaseAuthenticationEnabled, false)
  KAVIX_AWS_MODEL_MEMBER(std::string, KmsKeyId, {})
  KAVIX_AWS_MODEL_MEMBER(std::vector<std::string>, AvailabilityZones, {})
  KAVIX_AWS_MODEL_MEMBER(int, BackupRetentionPeriod, 0)
  KAVIX_AWS_MODEL_MEMBER(std::string, PreferredBackupWindow, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, PreferredMaintenanceWindow, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, CharacterSetName, {})
  KAVIX_AWS_MODEL_MEMBER(bool, DeletionProtection, false)
  KAVIX_AWS_MODEL_MEMBER(std::string, DatabaseName, {})
  KAVIX_AWS_MODEL_MEMBER(Aws::Utils::DateTime, LatestRestorableTime, {})
  // A cluster names its subnet group only.
  KAVIX_AWS_MODEL_MEMBER(std::string, DBSubnetGroup, {})
  KAVIX_AWS_MODEL_MEMBER(bool, CopyTagsToSnapshot, false)
  KAVIX_AWS_MODEL_MEMBER(std::vector<VpcSecurityGroupMembership>, VpcSecurityGroups, {})
  KAVIX_AWS_MODEL_MEMBER(std::vector<Tag>, TagList, {})
  KAVIX_AWS_MODEL_MEMBER(std::vector<DBClusterMember>, DBClusterMembers, {})
};

class DBSnapshot {
  KAVIX_AWS_MODEL_MEMBER(std::string, DBSnapshotIdentifier, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, DBSnapshotArn, {})
  KAVIX_AWS_MODEL_MEMBER(int, AllocatedStorage, 0)  // GiB
  KAVIX_AWS_MODEL_MEMBER(std::string, Status, {})
  KAVIX_AWS_MODEL_MEMBER(int, PercentProgress, 0)
  KAVIX_AWS_MODEL_MEMBER(Aws::Utils::DateTime, SnapshotCreateTime, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, KmsKeyId, {})
  KAVIX_AWS_MODEL_MEMBER(bool, Encrypted, false)
};

class DBClusterSnapshot {
  KAVIX_AWS_MODEL_MEMBER(std::string, DBClusterSnapshotIdentifier, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, DBClusterSnapshotArn, {})
  KAVIX_AWS_MODEL_MEMBER(int, AllocatedStorage, 0)  // GiB
  KAVIX_AWS_MODEL_MEMBER(std::string, Status, {})
  KAVIX_AWS_MODEL_MEMBER(int, PercentProgress, 0)
  KAVIX_AWS_MODEL_MEMBER(Aws::Utils::DateTime, SnapshotCreateTime, {})
  KAVIX_AWS_MODEL_MEMBER(std::string, KmsKeyId, {})
  KAVIX_AWS_MODEL_MEMBER(bool, StorageEncrypted, false)
};

}  // namespace Aws::RDS::Model

#undef KAVIX_AWS_MODEL_MEMBER
