// Filling the RDS records from RDS descriptions.
#include <string>

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/util.h"
#include "open_util/base/log_capture_testing.h"

namespace velantra::kavix::cloud::aws {
namespace {

namespace model = Aws::RDS::Model;

// Checks how descriptions from the AWS SDK's RDS model are turned into the protobuf records. Each
// test fills a model object through its setters, passes it to one of the Populate functions from
// util.h and looks at the resulting record. Most comparisons use the printed form of the whole
// record, so an unexpected field, or one set where it should be absent, fails as surely as a wrong
// value. The snapshot test also counts the warnings logged for statuses that are not recognized.
constexpr int64_t kGiB = int64_t{1} << 30;

// Parses the text and prints it again, so spacing and field order in the expectation do not matter
// and both sides come from the same printer. A field written as "" or 0 in the text counts as
// present. EXPECT is used because gtest's ASSERT macros cannot be used in a function that returns
// a value.
template <typename Record>
std::string Expected(const std::string& text) {
  Record record;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &record)) << text;
  return record.DebugString();
}

model::Tag ModelTag(const std::string& key, const std::string& value) {
  model::Tag tag;
  tag.SetKey(key);
  tag.SetValue(value);
  return tag;
}

// The status lets a test show that it plays no part: a group in state "removing" is expected in
// the record like an active one.
model::VpcSecurityGroupMembership Group(const std::string& id, const std::string& status) {
  model::VpcSecurityGroupMembership group;
  group.SetVpcSecurityGroupId(id);
  group.SetStatus(status);
  return group;
}

// The writer gets tier 0 and a reader tier 1, but the expected cluster record carries only the
// member's identifier, not the flag or the tier.
model::DBClusterMember Member(const std::string& id, bool writer) {
  model::DBClusterMember member;
  member.SetDBInstanceIdentifier(id);
  member.SetIsClusterWriter(writer);
  member.SetPromotionTier(writer ? 0 : 1);
  return member;
}

// Gives the numbers, flags and strings values other than zero, false or empty, so a field the
// conversion skips is visible as a difference.
model::DBInstance FullInstance() {
  model::DBInstance i;
  i.SetDBClusterIdentifier("c1");
  i.SetDBInstanceArn("arn:i1");
  i.SetDBInstanceIdentifier("i1");
  i.SetDbInstancePort(5432);
  i.SetEngine("engine1");
  i.SetEngineVersion("15.4");
  i.SetMasterUsername("admin");
  i.SetDBInstanceClass("db.class1");
  i.SetStorageType("gp3");
  i.SetIops(3000);
  // The model counts in GiB and the record in bytes: 100 * 1073741824 = 107374182400.
  i.SetAllocatedStorage(100);
  i.SetDBInstanceStatus("available");
  i.SetIAMDatabaseAuthenticationEnabled(true);
  i.SetKmsKeyId("key1");
  i.SetLicenseModel("license-included");
  i.SetMultiAZ(true);
  i.SetAvailabilityZone("us-east-1a");
  i.SetSecondaryAvailabilityZone("us-east-1b");
  i.SetAutoMinorVersionUpgrade(true);
  i.SetBackupRetentionPeriod(7);
  i.SetPreferredBackupWindow("03:00-04:00");
  i.SetPreferredMaintenanceWindow("sun:05:00-sun:06:00");
  i.SetCACertificateIdentifier("ca-1");
  i.SetCharacterSetName("UTF8");
  i.SetDeletionProtection(true);
  i.SetReadReplicaDBClusterIdentifiers({"rc1", "rc2"});
  i.SetReadReplicaDBInstanceIdentifiers({"ri1"});
  i.SetReadReplicaSourceDBInstanceIdentifier("src1");
  i.SetDBName("app");
  // The int64_t selects the DateTime constructor that takes milliseconds since the epoch; the
  // record keeps the same number, 123 milliseconds included.
  i.SetLatestRestorableTime(Aws::Utils::DateTime(int64_t{1700000000123}));
  // Two parameter groups and, below, two option groups, because the record has room for one name
  // each and the first, "pg1" and "og1", is expected.
  model::DBParameterGroupStatus p1, p2;
  p1.SetDBParameterGroupName("pg1");
  p2.SetDBParameterGroupName("pg2");
  i.SetDBParameterGroups({p1, p2});
  model::OptionGroupMembership o1, o2;
  o1.SetOptionGroupName("og1");
  o2.SetOptionGroupName("og2");
  i.SetOptionGroupMemberships({o1, o2});
  model::DBSubnetGroup subnet;
  subnet.SetDBSubnetGroupName("sub1");
  i.SetDBSubnetGroup(subnet);
  i.SetCopyTagsToSnapshot(true);
  i.SetPubliclyAccessible(true);
  i.SetVpcSecurityGroups({Group("sg-1", "active"), Group("sg-2", "removing")});
  // An "aws:" key, an empty value and an empty key: tags are copied as they are, with nothing
  // filtered out.
  i.SetTagList({ModelTag("Name", "db"), ModelTag("aws:x", ""), ModelTag("", "v")});
  return i;
}

// region_name is missing from the expectation because the description does not supply it; neither
// are the cluster ARN, member count and member list filled from an instance.
TEST(PopulateDBInfoTest, InstanceFillsEveryInstanceField) {
  DBInfo info;
  PopulateDBInstanceInfo(FullInstance(), &info);
  EXPECT_EQ(info.DebugString(), Expected<DBInfo>(R"(
      db_cluster_identifier: "c1" db_instance_arn: "arn:i1" db_instance_id: "i1"
      db_instance_port: 5432 db_engine_name: "engine1" db_engine_version: "15.4"
      master_username: "admin" db_instance_class: "db.class1" storage_type: "gp3"
      num_iops: 3000 storage_size_bytes: 107374182400 db_instance_status: "available"
      iam_db_authentication: true kms_key_id: "key1" license_model: "license-included"
      multi_az_deployment: true availability_zone: "us-east-1a"
      secondary_availability_zone: "us-east-1b" auto_minor_version_upgrade: true
      backup_retention_period_days: 7 preferred_backup_window: "03:00-04:00"
      preferred_maintenance_window: "sun:05:00-sun:06:00"
      ca_certificate_identifier: "ca-1" charset_name: "UTF8"
      deletion_protection: true read_replica_cluster_id_vec: "rc1"
      read_replica_cluster_id_vec: "rc2" read_replica_db_id_vec: "ri1"
      read_replica_source_db_id: "src1" db_name: "app"
      latest_restorable_time_msecs: 1700000000123 db_parameter_group: "pg1"
      db_option_group: "og1" db_subnet: "sub1" copy_tags_to_snapshots: true
      public_accessibility: true vpc_security_group_vec: "sg-1" vpc_security_group_vec: "sg-2"
      db_tag_vec { key: "Name" value: "db" } db_tag_vec { key: "aws:x" value: "" }
      db_tag_vec { key: "" value: "v" })"));
}

// Presence carries meaning here: a string the description lacks stays unset, while numbers and
// flags are written as 0 or false. db_subnet is the exception among the strings and is written
// even when empty.
TEST(PopulateDBInfoTest, EmptyInstanceStringsStayUnsetScalarsAreAlwaysSet) {
  DBInfo info;
  info.set_region_name("us-east-1");  // left alone
  PopulateDBInstanceInfo(model::DBInstance(), &info);
  // No parameter or option group listed: nothing to take the first of.
  EXPECT_EQ(info.DebugString(), Expected<DBInfo>(R"(
      region_name: "us-east-1" db_instance_port: 0 num_iops: 0 storage_size_bytes: 0
      iam_db_authentication: false multi_az_deployment: false
      auto_minor_version_upgrade: false backup_retention_period_days: 0
      deletion_protection: false latest_restorable_time_msecs: 0 db_subnet: ""
      copy_tags_to_snapshots: false public_accessibility: false)"));

  // The first group counts even when its name is empty.
  model::DBInstance unnamed_groups;
  // A list with one unnamed group differs from an empty list: the field is set, to an empty name,
  // because the choice depends on the list and not on the name.
  unnamed_groups.SetDBParameterGroups({model::DBParameterGroupStatus()});
  unnamed_groups.SetOptionGroupMemberships({model::OptionGroupMembership()});
  DBInfo groups;
  PopulateDBInstanceInfo(unnamed_groups, &groups);
  EXPECT_TRUE(groups.has_db_parameter_group());
  EXPECT_TRUE(groups.has_db_option_group());
}

// A cluster uses the same record as an instance but fills fewer fields; num_iops, storage_type and
// multi_az_deployment, among others, must stay absent and not appear as 0, "" or false.
TEST(PopulateDBInfoTest, ClusterMembersZonesAndNoInstanceClass) {
  model::DBCluster c;
  c.SetDBClusterIdentifier("c1");
  c.SetDBClusterArn("arn:c1");
  c.SetPort(3306);
  c.SetEngine("engine2");
  c.SetEngineVersion("8.0");
  c.SetMasterUsername("admin");
  // 1 GiB becomes 1073741824 bytes.
  c.SetAllocatedStorage(1);
  c.SetStatus("backtracking");
  c.SetIAMDatabaseAuthenticationEnabled(true);
  c.SetKmsKeyId("key2");
  // With three zones the record gets the first and the last, "a" and "c"; "b" is dropped. Two
  // zones could not show whether the second or the last one is taken.
  c.SetAvailabilityZones({"a", "b", "c"});
  c.SetBackupRetentionPeriod(1);
  c.SetPreferredBackupWindow("01:00-02:00");
  c.SetPreferredMaintenanceWindow("mon:01:00-mon:02:00");
  c.SetCharacterSetName("latin1");
  // An explicit false is still expected in the record as deletion_protection: false.
  c.SetDeletionProtection(false);
  c.SetDatabaseName("appdb");
  c.SetLatestRestorableTime(Aws::Utils::DateTime(int64_t{42}));
  c.SetDBSubnetGroup("sub2");
  c.SetCopyTagsToSnapshot(true);
  c.SetVpcSecurityGroups({Group("sg-9", "active")});
  c.SetTagList({ModelTag("env", "prod")});
  // The writer stands between two readers, so it has to be found by its flag and not by its
  // position. The count covers all 3 members, while the list holds the writer only.
  c.SetDBClusterMembers({Member("r1", false), Member("w1", true), Member("r2", false)});
  DBInfo info;
  PopulateDBClusterInfo(c, &info);
  // db_instance_class stays unset: a cluster description has no instance class,
  // and its database name is no class.
  EXPECT_EQ(info.DebugString(), Expected<DBInfo>(R"(
      db_cluster_identifier: "c1" db_instance_port: 3306 db_engine_name: "engine2"
      db_engine_version: "8.0" master_username: "admin" storage_size_bytes: 1073741824
      db_instance_status: "backtracking" iam_db_authentication: true kms_key_id: "key2"
      availability_zone: "a" secondary_availability_zone: "c"
      backup_retention_period_days: 1 preferred_backup_window: "01:00-02:00"
      preferred_maintenance_window: "mon:01:00-mon:02:00" charset_name: "latin1"
      deletion_protection: false db_name: "appdb" latest_restorable_time_msecs: 42
      db_subnet: "sub2" copy_tags_to_snapshots: true vpc_security_group_vec: "sg-9"
      db_tag_vec { key: "env" value: "prod" } db_cluster_arn: "arn:c1"
      db_cluster_member_count: 3 db_cluster_members { db_instance_identfier: "w1" })"));

  // Completes the three-zone case above with none, one and two. A single zone is not repeated as
  // the secondary one.
  const struct {
    std::vector<std::string> zones;
    const char* first;   // nullptr: unset
    const char* second;  // nullptr: unset
  } kZones[] = {{{}, nullptr, nullptr}, {{"a"}, "a", nullptr}, {{"a", "b"}, "a", "b"}};
  for (const auto& z : kZones) {
    model::DBCluster readers_only;
    readers_only.SetAvailabilityZones(z.zones);
    // Without a writer the member is still counted, but the member list stays empty.
    readers_only.SetDBClusterMembers({Member("r1", false)});
    DBInfo zoned;
    PopulateDBClusterInfo(readers_only, &zoned);
    // Presence is compared before the value, since an unset string reads as "" and could not be
    // told from an empty zone name.
    EXPECT_EQ(zoned.has_availability_zone(), z.first != nullptr) << z.zones.size();
    if (z.first != nullptr) EXPECT_EQ(zoned.availability_zone(), z.first);
    EXPECT_EQ(zoned.has_secondary_availability_zone(), z.second != nullptr) << z.zones.size();
    if (z.second != nullptr) EXPECT_EQ(zoned.secondary_availability_zone(), z.second);
    EXPECT_EQ(zoned.db_cluster_member_count(), 1);
    EXPECT_EQ(zoned.db_cluster_members_size(), 0);
    // Unlike an instance, a cluster without a subnet group leaves db_subnet unset.
    EXPECT_FALSE(zoned.has_db_subnet());
    EXPECT_FALSE(zoned.has_db_instance_class());
  }
}

// The Populate call does not clear the record, so lists double on a second call: tags 3 to 6,
// security groups 2 to 4, replica clusters 2 to 4. A caller that reuses a record has to clear it
// first to avoid duplicates.
TEST(PopulateDBInfoTest, FillingTwiceAppendsToTheLists) {
  DBInfo info;
  PopulateDBInstanceInfo(FullInstance(), &info);
  PopulateDBInstanceInfo(FullInstance(), &info);
  EXPECT_EQ(info.db_tag_vec_size(), 6);
  EXPECT_EQ(info.vpc_security_group_vec_size(), 4);
  EXPECT_EQ(info.read_replica_cluster_id_vec_size(), 4);
}

TEST(PopulateSnapshotInfoTest, StatusSizeTimeAndKey) {
  // One status text with the result for each kind of snapshot. They differ for "copying", which is
  // kCreating only for a cluster snapshot. Matching is case-sensitive, so "Available" is unknown,
  // and so is an empty status.
  const struct {
    const char* status;
    SnapshotInfo::Status db;
    ClusterSnapshotInfo::Status cluster;
  } kStatuses[] = {
      {"creating", SnapshotInfo::kCreating, ClusterSnapshotInfo::kCreating},
      {"pending", SnapshotInfo::kCreating, ClusterSnapshotInfo::kCreating},
      {"copying", SnapshotInfo::kUnknown, ClusterSnapshotInfo::kCreating},
      {"available", SnapshotInfo::kAvailable, ClusterSnapshotInfo::kAvailable},
      {"Available", SnapshotInfo::kUnknown, ClusterSnapshotInfo::kUnknown},
      {"failed", SnapshotInfo::kUnknown, ClusterSnapshotInfo::kUnknown},
      {"", SnapshotInfo::kUnknown, ClusterSnapshotInfo::kUnknown},
  };
  for (const auto& s : kStatuses) {
    model::DBSnapshot db;
    db.SetDBSnapshotIdentifier("s1");
    db.SetDBSnapshotArn("arn:s1");
    db.SetAllocatedStorage(100);
    db.SetStatus(s.status);
    db.SetPercentProgress(40);
    db.SetSnapshotCreateTime(Aws::Utils::DateTime(int64_t{1700000000123}));
    db.SetKmsKeyId("key");
    // The key id set above must not reach the record, because the encryption flag decides and not
    // the presence of a key.
    db.SetEncrypted(false);
    model::DBClusterSnapshot cluster;
    cluster.SetDBClusterSnapshotIdentifier("cs1");
    cluster.SetAllocatedStorage(100);
    cluster.SetStatus(s.status);
    // Milliseconds become microseconds: 5 gives 5000, and 1700000000123 above gives
    // 1700000000123000.
    cluster.SetSnapshotCreateTime(Aws::Utils::DateTime(int64_t{5}));
    // The opposite case: encryption is on, so kms_key_id is written although it is empty.
    cluster.SetStorageEncrypted(true);  // with an empty key id

    // Constructed before the two calls whose warnings it has to count, and anew for each row.
    LogCapture log;
    SnapshotInfo db_info;
    PopulateDBSnapshotInfo(db, &db_info);
    ClusterSnapshotInfo cluster_info;
    PopulateDBClusterSnapshotInfo(cluster, &cluster_info);
    const std::string warning = std::string("Unknown snapshot status: ") + s.status;
    // Each comparison adds 0 or 1, one per conversion that ended in kUnknown: "available" expects
    // no warning, "copying" one and "failed" two.
    EXPECT_EQ(log.Count(warning), (s.db == SnapshotInfo::kUnknown) +
                                      (s.cluster == ClusterSnapshotInfo::kUnknown))
        << s.status;

    SnapshotInfo expected_db;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
        R"(db_snapshot_id: "s1" db_snapshot_arn: "arn:s1" size_bytes: 107374182400
           percent_progress: 40 snapshot_creation_time_usecs: 1700000000123000)",
        &expected_db));
    expected_db.set_status(s.db);  // no kms_key_id: not encrypted
    EXPECT_EQ(db_info.DebugString(), expected_db.DebugString()) << s.status;

    ClusterSnapshotInfo expected_cluster;
    // The ARN and the progress were not set on the model, yet both are expected as present, with
    // "" and 0. This differs from the instance record, where most empty strings stay unset.
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
        R"(db_cluster_snapshot_id: "cs1" db_cluster_snapshot_arn: "" size_bytes: 107374182400
           percent_progress: 0 snapshot_creation_time_usecs: 5000 kms_key_id: "")",
        &expected_cluster));
    expected_cluster.set_status(s.cluster);
    EXPECT_EQ(cluster_info.DebugString(), expected_cluster.DebugString()) << s.status;
    // The type is left for the caller to set. Without this check a reader could be misled, as an
    // unset snapshot_type reads as kManual.
    EXPECT_FALSE(db_info.has_snapshot_type());
    EXPECT_FALSE(cluster_info.has_snapshot_type());
  }
}

// Completes the combinations of flag and key: an encrypted snapshot keeps its key.
TEST(PopulateSnapshotInfoTest, EncryptedSnapshotKeepsItsKey) {
  model::DBSnapshot db;
  db.SetEncrypted(true);
  db.SetKmsKeyId("key");
  SnapshotInfo info;
  PopulateDBSnapshotInfo(db, &info);
  EXPECT_EQ(info.kms_key_id(), "key");
  model::DBClusterSnapshot cluster;
  // Only the key is set and StorageEncrypted is left alone, so the record is expected to have no
  // key, the same rule as for an instance snapshot.
  cluster.SetKmsKeyId("key");
  ClusterSnapshotInfo cluster_info;
  PopulateDBClusterSnapshotInfo(cluster, &cluster_info);
  EXPECT_FALSE(cluster_info.has_kms_key_id());
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
