// Holds the RDS schema to its documented shape and wire form: every message,
// field, number, label, type and default in declaration order, golden
// encodings, and values the closed enumerations do not know.
#include <memory>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/rds_params.pb.h"

namespace velantra::kavix::cloud::aws {
namespace {

namespace pb = google::protobuf;

// Compares the compiled schema with expectations held in the test, first through protobuf's
// descriptors and then through encoded bytes. The file descriptor reached from DBInfo is the entry
// point: the listing helpers walk it into text that is matched against one literal, and a separate
// test covers what that text leaves out. The remaining tests build or parse messages and compare
// bytes, field presence and merge results. Their case tables hold references to local messages, so
// those messages must be declared before the table and outlive it.
const pb::FileDescriptor* File() { return DBInfo::descriptor()->file(); }

// Cuts the package and the dot behind it, 24 + 1 characters here, so
// "velantra.kavix.cloud.aws.SnapshotInfo.Status" becomes "SnapshotInfo.Status". The prefix is cut
// by length and not compared, so the name has to belong to this file's package.
std::string ShortName(const std::string& full_name) {
  return full_name.substr(File()->package().size() + 1);
}

std::string TypeName(const pb::FieldDescriptor* field) {
  if (field->type() == pb::FieldDescriptor::TYPE_MESSAGE) {
    return ShortName(field->message_type()->full_name());
  }
  if (field->type() == pb::FieldDescriptor::TYPE_ENUM) {
    return ShortName(field->enum_type()->full_name());
  }
  // Scalars have no descriptor of their own; protobuf's keyword is used, such as "int32" or
  // "string".
  return field->type_name();
}

std::string Label(const pb::FieldDescriptor* field) {
  // Tested first because a required field is not repeated either and would otherwise be listed as
  // optional. The expected listing has no required field, so adding one shows up as a difference.
  if (field->is_required()) return "required";
  return field->is_repeated() ? "repeated" : "optional";
}

// One line per message, enumeration value and field, in declaration order.
std::string Listing() {
  std::string out;
  // Indexes follow the order in the .proto, not the field numbers; that is why region_name = 30 is
  // the first line under DBInfo.
  for (int i = 0; i < File()->message_type_count(); ++i) {
    const pb::Descriptor* message = File()->message_type(i);
    out += "message " + message->name() + "\n";
    // The descriptor keeps enums and fields in separate lists, so enums are printed ahead of the
    // fields wherever they stand in the message. Only top-level messages and the enums directly
    // inside them are visited; FileForm asserts that there are no file-level enums or nested
    // messages to miss.
    for (int e = 0; e < message->enum_type_count(); ++e) {
      const pb::EnumDescriptor* type = message->enum_type(e);
      out += " enum " + type->name() + "\n";
      for (int v = 0; v < type->value_count(); ++v) {
        out += "  " + type->value(v)->name() + " = " +
               std::to_string(type->value(v)->number()) + "\n";
      }
    }
    for (int f = 0; f < message->field_count(); ++f) {
      const pb::FieldDescriptor* field = message->field(f);
      out += " " + Label(field) + " " + TypeName(field) + " " + field->name() + " = " +
             std::to_string(field->number());
      // True only for a default written in the schema, not for the implicit zero or first enum
      // value. The bool accessor below is valid for bool fields alone, which are the only ones
      // with a declared default in the expected listing; a default on another type needs its own
      // branch.
      if (field->has_default_value()) {
        out += std::string(" default ") + (field->default_value_bool() ? "true" : "false");
      }
      out += "\n";
    }
  }
  return out;
}

// The literal starts right after the opening parenthesis and ends with a newline, matching
// Listing(), which ends each line with one. One leading space marks a member of a message and two
// mark an enum value. Lines stand in declaration order, so db_tag_vec = 41 comes before
// db_cluster_arn = 38.
constexpr char kExpectedListing[] = R"(message Tag
 optional string key = 1
 optional string value = 2
message DBClusterMember
 optional string db_instance_identfier = 1
 optional bool is_writer = 2
 optional int32 promotion_tier = 3
message DBInfo
 optional string region_name = 30
 optional string db_cluster_identifier = 1
 optional string db_instance_arn = 2
 optional string db_instance_id = 3
 optional int32 db_instance_port = 4
 optional string db_engine_name = 5
 optional string db_engine_version = 6
 optional string master_username = 7
 optional string db_instance_class = 8
 optional string storage_type = 9
 optional int32 num_iops = 10
 optional int64 storage_size_bytes = 11
 optional string db_instance_status = 12
 optional bool iam_db_authentication = 13
 optional string kms_key_id = 14
 optional string license_model = 15
 optional bool multi_az_deployment = 16
 optional string availability_zone = 17
 optional string secondary_availability_zone = 18
 optional bool auto_minor_version_upgrade = 19
 optional int32 backup_retention_period_days = 20
 optional string preferred_backup_window = 21
 optional string preferred_maintenance_window = 22
 optional string ca_certificate_identifier = 23
 optional string charset_name = 24
 optional bool deletion_protection = 25
 repeated string read_replica_cluster_id_vec = 26
 repeated string read_replica_db_id_vec = 27
 optional string read_replica_source_db_id = 28
 optional string db_name = 29
 optional int64 latest_restorable_time_msecs = 31
 optional string db_parameter_group = 32
 optional string db_option_group = 33
 optional string db_subnet = 34
 optional bool copy_tags_to_snapshots = 35
 optional bool public_accessibility = 36
 repeated string vpc_security_group_vec = 37
 repeated Tag db_tag_vec = 41
 optional string db_cluster_arn = 38
 optional int32 db_cluster_member_count = 40
 repeated DBClusterMember db_cluster_members = 39
message SnapshotInfo
 enum Status
  kCreating = 1
  kAvailable = 2
  kUnknown = 3
 enum SnapshotType
  kManual = 1
  kAutomated = 2
 optional string db_snapshot_id = 1
 optional string db_snapshot_arn = 2
 optional int64 size_bytes = 3
 optional SnapshotInfo.Status status = 4
 optional int32 percent_progress = 5
 optional SnapshotInfo.SnapshotType snapshot_type = 6
 optional int64 snapshot_creation_time_usecs = 7
 optional string kms_key_id = 8
message ClusterSnapshotInfo
 enum Status
  kCreating = 1
  kAvailable = 2
  kUnknown = 3
 enum SnapshotType
  kManual = 1
  kAutomated = 2
 optional string db_cluster_snapshot_id = 1
 optional string db_cluster_snapshot_arn = 2
 optional int64 size_bytes = 3
 optional ClusterSnapshotInfo.Status status = 4
 optional int32 percent_progress = 5
 optional ClusterSnapshotInfo.SnapshotType snapshot_type = 6
 optional int64 snapshot_creation_time_usecs = 7
 optional string kms_key_id = 8
message DBOptionGroup
 optional string name = 1
 optional string arn = 2
 optional string db_engine_type = 3
 optional string major_engine_version = 4
 optional string vpc_id = 5
message DBSubnetGroup
 optional string name = 1
 optional string arn = 2
 optional string vpc_id = 3
message DBParameterGroup
 optional string name = 1
 optional string arn = 2
 optional string family = 3
message DBClusterParameterGroup
 optional string name = 1
 optional string arn = 2
 optional string family = 3
message DescribeDBInstancesArg
 optional string region_name = 1
 optional string db_instance_id = 2
 optional bool should_populate_kms_alias = 3 default false
message DescribeDBInstancesResult
 repeated DBInfo db_info_vec = 1
message DeleteDBInstanceArg
 optional string region_name = 1
 optional string db_instance_id = 2
message DeleteDBInstanceResult
 repeated DBInfo db_info_vec = 1
message RestoreDBInstanceArg
 optional string region_name = 1
 optional DBInfo db_info = 2
 optional string db_snapshot_id = 3
 optional string target_db_instance_id = 4
 optional bool is_point_in_time_restore = 5
 optional int64 point_in_time_msecs = 6
message RestoreDBInstanceResult
message DescribeDBRegionsArg
message DescribeDBRegionsResult
 repeated string region_names = 1
message DescribeDBOptionGroupsArg
 optional string region_name = 1
message DescribeDBOptionGroupsResult
 repeated DBOptionGroup option_group_vec = 1
message DescribeDBSubnetGroupsArg
 optional string region_name = 1
message DescribeDBSubnetGroupsResult
 repeated DBSubnetGroup subnet_group_vec = 1
message DescribeDBParameterGroupsArg
 optional string region_name = 1
message DescribeDBParameterGroupsResult
 repeated DBParameterGroup parameter_group_vec = 1
message CreateDBSnapshotArg
 optional string region_name = 1
 optional string db_instance_id = 2
 optional string db_snapshot_id = 3
 repeated Tag tag_vec = 4
message CreateDBSnapshotResult
 optional SnapshotInfo snapshot_info = 1
message DescribeDBSnapshotsArg
 optional string region_name = 1
 optional string db_instance_id = 2
 optional string db_snapshot_id = 3
 optional SnapshotInfo.SnapshotType snapshot_type = 4
message DescribeDBSnapshotsResult
 repeated SnapshotInfo snapshot_info_vec = 1
message CopyDBSnapshotArg
 optional string source_region_name = 1
 optional string destination_region_name = 2
 optional string source_snapshot_arn = 3
 optional string target_snapshot_id = 4
 optional string kms_key_id = 5
 optional string option_group_name = 6
 optional bool should_copy_tags = 7 default false
message CopyDBSnapshotResult
 optional SnapshotInfo snapshot_info = 1
message ModifyDBSnapshotAttributeArg
 optional string region_name = 1
 optional string db_snapshot_id = 2
 optional string account_id = 3
message ModifyDBSnapshotAttributeResult
message DeleteDBSnapshotArg
 optional string region_name = 1
 optional string db_snapshot_id = 2
message DeleteDBSnapshotResult
message DescribeDBClustersArg
 optional string region_name = 1
 optional string db_cluster_id = 2
 optional bool should_populate_kms_alias = 3 default false
message DescribeDBClustersResult
 repeated DBInfo db_info_vec = 1
message DeleteDBClusterArg
 optional string region_name = 1
 optional string db_cluster_id = 2
message DeleteDBClusterResult
 repeated DBInfo db_info_vec = 1
message RestoreDBClusterArg
 optional string region_name = 1
 optional DBInfo db_info = 2
 optional string db_cluster_snapshot_id = 3
 optional string target_db_cluster_id = 4
 optional bool is_point_in_time_restore = 5
 optional int64 point_in_time_msecs = 6
message RestoreDBClusterResult
message DescribeDBClusterParameterGroupsArg
 optional string region_name = 1
message DescribeDBClusterParameterGroupsResult
 repeated DBClusterParameterGroup parameter_group_vec = 1
message CreateDBClusterSnapshotArg
 optional string region_name = 1
 optional string db_cluster_id = 2
 optional string db_cluster_snapshot_id = 3
 repeated Tag tag_vec = 4
message CreateDBClusterSnapshotResult
 optional ClusterSnapshotInfo snapshot_info = 1
message DescribeDBClusterSnapshotsArg
 optional string region_name = 1
 optional string db_cluster_id = 2
 optional string db_cluster_snapshot_id = 3
 optional ClusterSnapshotInfo.SnapshotType snapshot_type = 4
message DescribeDBClusterSnapshotsResult
 repeated ClusterSnapshotInfo snapshot_info_vec = 1
message CopyDBClusterSnapshotArg
 optional string source_region_name = 1
 optional string destination_region_name = 2
 optional string source_cluster_snapshot_arn = 3
 optional string target_cluster_snapshot_id = 4
 optional string kms_key_id = 5
 optional bool should_copy_tags = 6 default false
message CopyDBClusterSnapshotResult
 optional ClusterSnapshotInfo snapshot_info = 1
message ModifyDBClusterSnapshotAttributeArg
 optional string region_name = 1
 optional string db_cluster_snapshot_id = 2
 optional string account_id = 3
 optional string attribute_name = 4
 optional string values_to_add = 5
message ModifyDBClusterSnapshotAttributeResult
 optional string db_cluster_snapshot_id = 1
message DeleteDBClusterSnapshotArg
 optional string region_name = 1
 optional string db_cluster_snapshot_id = 2
message DeleteDBClusterSnapshotResult
 optional ClusterSnapshotInfo snapshot_info = 1
)";

// Covers the properties that Listing() does not print, and the ones it relies on to be complete.
TEST(RdsParamsSchemaTest, FileForm) {
  const pb::FileDescriptor* file = File();
  EXPECT_EQ(file->name(), "kavix/cloud/connectors/aws/rds_params.proto");
  EXPECT_EQ(file->package(), "velantra.kavix.cloud.aws");
  // Later tests depend on proto2 rules: enums are closed, so an unlisted number does not enter the
  // field, and a scalar that was set is written even when it equals its default.
  EXPECT_EQ(file->syntax(), pb::FileDescriptor::SYNTAX_PROTO2);
  // With no imports, each message or enum that a field refers to is defined in this file, which is
  // what lets ShortName() cut a fixed prefix.
  EXPECT_EQ(file->dependency_count(), 0);
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->service_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
  // Options are a message themselves; zero encoded bytes means that none is set, without naming
  // each possible option.
  EXPECT_EQ(file->options().ByteSizeLong(), 0u);
  // 9 shared records plus 21 pairs of Arg and Result make 51. This is an ASSERT so that a wrong
  // count stops the test before the per-message checks.
  ASSERT_EQ(file->message_type_count(), 51);
  for (int i = 0; i < file->message_type_count(); ++i) {
    const pb::Descriptor* message = file->message_type(i);
    // Also rules out map fields, since protobuf represents a map entry as a nested message type.
    EXPECT_EQ(message->nested_type_count(), 0) << message->name();
    EXPECT_EQ(message->oneof_decl_count(), 0) << message->name();
    EXPECT_EQ(message->extension_count(), 0) << message->name();
    EXPECT_EQ(message->options().ByteSizeLong(), 0u) << message->name();
    for (int f = 0; f < message->field_count(); ++f) {
      // A declared default is not an option; nothing else may be declared.
      EXPECT_EQ(message->field(f)->options().ByteSizeLong(), 0u)
          << message->field(f)->full_name();
    }
  }
}

// One string comparison covers the whole schema, so adding, moving, renumbering or retyping a
// field requires the same edit in kExpectedListing, at the field's declared position.
TEST(RdsParamsSchemaTest, EveryMessageFieldAndEnumValue) {
  EXPECT_EQ(Listing(), kExpectedListing);
}

TEST(RdsParamsSchemaTest, UnsetFieldsReadTheirDefaultsAndEncodeToNothing) {
  SnapshotInfo snapshot;
  // Both values are number 2, different from the first value of their enum, so the reads after
  // Clear() can only pass if Clear() really reset the fields.
  snapshot.set_status(SnapshotInfo::kAvailable);
  snapshot.set_snapshot_type(SnapshotInfo::kAutomated);
  snapshot.Clear();
  // An unset proto2 enum without a declared default reads as its first listed value, here number 1
  // and not 0. Reading status alone therefore cannot tell "unset" from kCreating; has_status()
  // can.
  EXPECT_EQ(snapshot.status(), SnapshotInfo::kCreating);
  EXPECT_EQ(snapshot.snapshot_type(), SnapshotInfo::kManual);
  EXPECT_FALSE(snapshot.has_status());
  EXPECT_FALSE(snapshot.has_snapshot_type());
  ClusterSnapshotInfo cluster_snapshot;
  EXPECT_EQ(cluster_snapshot.status(), ClusterSnapshotInfo::kCreating);
  EXPECT_EQ(cluster_snapshot.snapshot_type(), ClusterSnapshotInfo::kManual);
  // The same holds for a request: an unset snapshot_type reads as kManual, so only presence tells
  // a request for manual snapshots from one without a type.
  EXPECT_EQ(DescribeDBClusterSnapshotsArg().snapshot_type(), ClusterSnapshotInfo::kManual);
  EXPECT_FALSE(RestoreDBInstanceArg().is_point_in_time_restore());
  EXPECT_EQ(RestoreDBClusterArg().point_in_time_msecs(), 0);

  // Nothing is required: every record is valid empty and encodes to nothing.
  pb::DynamicMessageFactory factory;
  for (int i = 0; i < File()->message_type_count(); ++i) {
    const pb::Descriptor* type = File()->message_type(i);
    // Building each message from its descriptor covers the whole file without naming the types, so
    // a new message is included automatically.
    std::unique_ptr<pb::Message> message(factory.GetPrototype(type)->New());
    // IsInitialized() is false when a required field is missing, so a required field in any
    // message would fail here on the empty record.
    EXPECT_TRUE(message->IsInitialized()) << type->name();
    EXPECT_EQ(message->SerializeAsString(), "") << type->name();
  }
}

// Generated messages write their known fields by ascending number and then the unknown ones, and
// the golden bytes count on that. Protobuf does not promise identical bytes across library
// releases, so a difference here need not come from the schema.
std::string Encode(const pb::Message& message) { return message.SerializeAsString(); }

// Bytes from hex pairs, blanks ignored: "0a 01 73".
std::string Hex(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ' ') continue;
    // Takes two characters at once, so each byte needs both digits with no blank between them. "0a
    // 01 73" gives the bytes 10, 1 and 115; std::stoi throws if the pair does not start with a
    // number.
    out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
    // Steps onto the second digit; the loop's own increment then moves past it.
    ++p;
  }
  return out;
}

// Pins the bytes that stored or transmitted records consist of, then parses them back. A key byte
// is the field number times 8 plus the wire type: field 4 as a varint is 4 * 8 + 0 = 0x20. From
// field 16 on the key takes two bytes, so field 29 as a string, 29 * 8 + 2 = 234, is written ea
// 01.
TEST(RdsParamsSchemaTest, GoldenEncodings) {
  DBInfo named;
  named.set_region_name("r");
  named.set_db_name("d");

  // The fields are set in the order 41, 39, 40, 38, so the ascending output cannot come from the
  // order of the calls.
  DBInfo cluster;
  Tag* tag = cluster.add_db_tag_vec();
  tag->set_key("k");
  tag->set_value("v");
  cluster.add_db_cluster_members()->set_db_instance_identfier("w");
  cluster.set_db_cluster_member_count(3);
  cluster.set_db_cluster_arn("a");

  SnapshotInfo snapshot;
  // Setting an empty string still marks the field present; it is expected as 42 00, key for field
  // 8 and length 0.
  snapshot.set_kms_key_id("");
  snapshot.set_snapshot_creation_time_usecs(1000);
  snapshot.set_status(SnapshotInfo::kAvailable);
  // The operand is widened first because 100 << 30 does not fit in 32 bits. The value is
  // 107374182400; its lowest 28 bits are zero, giving four 80 bytes, and the remaining 400 is
  // written as 90 03.
  snapshot.set_size_bytes(int64_t{100} << 30);
  snapshot.set_db_snapshot_id("s");

  DescribeDBSnapshotsArg manual;
  // kManual is also what an unset field reads as, yet it has to be written as 20 01 because it was
  // set.
  manual.set_snapshot_type(SnapshotInfo::kManual);
  DescribeDBSnapshotsArg automated;
  automated.set_snapshot_type(SnapshotInfo::kAutomated);
  DescribeDBClusterSnapshotsArg cluster_automated;
  cluster_automated.set_snapshot_type(ClusterSnapshotInfo::kAutomated);
  DescribeDBInstancesArg no_alias;
  // Equal to the declared default, but an explicit false is still sent as 18 00, so the receiver
  // can tell it from a missing field.
  no_alias.set_should_populate_kms_alias(false);
  DescribeDBClustersArg cluster_no_alias;
  cluster_no_alias.set_should_populate_kms_alias(false);
  CopyDBSnapshotArg no_tags;
  no_tags.set_should_copy_tags(false);
  // The same flag is field 6 here and field 7 in CopyDBSnapshotArg, where option_group_name holds
  // 6; the keys are therefore 30 and 38.
  CopyDBClusterSnapshotArg cluster_no_tags;
  cluster_no_tags.set_should_copy_tags(false);

  const struct {
    const char* what;
    const pb::Message& message;
    std::string bytes;
  } kCases[] = {
      // Field 29 before 30, although region_name is declared first.
      {"db_name and region_name", named, Hex("ea 01 01 64 f2 01 01 72")},
      // 38, 39, 40, 41 in ascending order; the tags were declared before 38.
      {"cluster record", cluster,
       Hex("b2 02 01 61  ba 02 03 0a 01 77  c0 02 03  ca 02 06 0a 01 6b 12 01 76")},
      // An empty KMS key that was set is still written.
      {"snapshot", snapshot,
       Hex("0a 01 73  18 80 80 80 80 90 03  20 02  38 e8 07  42 00")},
      {"kManual", manual, Hex("20 01")},
      {"kAutomated", automated, Hex("20 02")},
      {"cluster kAutomated", cluster_automated, Hex("20 02")},
      {"kms alias false", no_alias, Hex("18 00")},
      {"cluster kms alias false", cluster_no_alias, Hex("18 00")},
      {"copy tags false", no_tags, Hex("38 00")},
      {"cluster copy tags false", cluster_no_tags, Hex("30 00")},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Encode(c.message), c.bytes) << c.what;
    // New() creates an empty message of the same concrete type through the base class, so one loop
    // serves all the types in the table.
    std::unique_ptr<pb::Message> parsed(c.message.New());
    ASSERT_TRUE(parsed->ParseFromString(c.bytes)) << c.what;
    // DebugString() prints only fields that are present, so this also fails if a field set to
    // empty or to its default lost its presence on the way.
    EXPECT_EQ(parsed->DebugString(), c.message.DebugString()) << c.what;
  }
}

// A reader built with this schema has to pass on values added later: a number outside a closed
// enum goes to the unknown fields and is written back. Messages without fields must do the same
// for whatever they receive.
TEST(RdsParamsSchemaTest, UnknownEnumNumbersAndFieldsAreKept) {
  SnapshotInfo snapshot;
  ClusterSnapshotInfo cluster_snapshot;
  DescribeDBSnapshotsArg describe;
  DescribeDBClusterSnapshotsArg cluster_describe;
  RestoreDBInstanceResult restore;
  RestoreDBClusterResult cluster_restore;
  DescribeDBRegionsArg regions;
  ModifyDBSnapshotAttributeResult modify;
  DeleteDBSnapshotResult deleted;
  // The message reference is not const because the loop parses into it, and the two SnapshotInfo
  // rows share one object. In the first row status 7 arrives ahead of the id but is written after
  // it, since it has become an unknown field.
  const struct {
    pb::Message& message;
    const char* enum_field;  // nullptr: the message has no fields
    std::string bytes;       // as parsed
    std::string encoded;     // known fields first, then the unknown ones
  } kCases[] = {
      {snapshot, "status", Hex("20 07 0a 01 73"), Hex("0a 01 73 20 07")},
      {snapshot, "snapshot_type", Hex("30 03"), Hex("30 03")},
      {cluster_snapshot, "status", Hex("20 00"), Hex("20 00")},
      {cluster_snapshot, "snapshot_type", Hex("30 7f"), Hex("30 7f")},
      {describe, "snapshot_type", Hex("20 03"), Hex("20 03")},
      {cluster_describe, "snapshot_type", Hex("20 00"), Hex("20 00")},
      {restore, nullptr, Hex("08 05"), Hex("08 05")},
      {cluster_restore, nullptr, Hex("12 01 78"), Hex("12 01 78")},
      {regions, nullptr, Hex("08 05"), Hex("08 05")},
      {modify, nullptr, Hex("08 05"), Hex("08 05")},
      {deleted, nullptr, Hex("08 05"), Hex("08 05")},
  };
  for (const auto& c : kCases) {
    // Each row has at least two bytes. In the enum rows the second byte is the rejected number,
    // which tells rows on the same type apart in a failure message.
    const std::string what = c.message.GetDescriptor()->name() + " " + std::to_string(c.bytes[1]);
    c.message.Clear();
    // An unlisted enum number is not a parse error in proto2, so success alone does not mean that
    // the field was filled.
    ASSERT_TRUE(c.message.ParseFromString(c.bytes)) << what;
    if (c.enum_field != nullptr) {
      const pb::FieldDescriptor* field = c.message.GetDescriptor()->FindFieldByName(c.enum_field);
      // Stops on a misspelt or renamed field before the null descriptor is handed to reflection.
      ASSERT_NE(field, nullptr) << what;
      EXPECT_FALSE(c.message.GetReflection()->HasField(c.message, field)) << what;
      // Unset, the field still reads its first value.
      EXPECT_EQ(c.message.GetReflection()->GetEnumValue(c.message, field), 1) << what;
    }
    // Shows where the value went: for 20 07 the field is absent and the unknown set holds field 4
    // with the number 7.
    EXPECT_GT(c.message.GetReflection()->GetUnknownFields(c.message).field_count(), 0) << what;
    EXPECT_EQ(Encode(c.message), c.encoded) << what;
  }
}

// Merging concatenates lists without matching tags by key, while a singular field keeps one value.
TEST(RdsParamsSchemaTest, MergeAppendsRepeatedAndLastScalarWins) {
  DBInfo target;
  target.add_db_tag_vec()->set_key("t");
  DBInfo source;
  source.add_db_tag_vec()->set_key("s1");
  source.add_db_tag_vec()->set_key("s2");
  // The target's own entry stays in front and the source's follow in order: 1 + 2 = 3 tags.
  target.MergeFrom(source);
  ASSERT_EQ(target.db_tag_vec_size(), 3);
  EXPECT_EQ(target.db_tag_vec(0).key(), "t");
  EXPECT_EQ(target.db_tag_vec(1).key(), "s1");
  EXPECT_EQ(target.db_tag_vec(2).key(), "s2");

  // values_to_add is one string: the later occurrence is read.
  ModifyDBClusterSnapshotAttributeArg modify;
  // Field 5 occurs twice, as "a" and then "b" (2a is 5 * 8 + 2). A repeated field would have kept
  // both.
  ASSERT_TRUE(modify.ParseFromString(Hex("2a 01 61 2a 01 62")));
  EXPECT_EQ(modify.values_to_add(), "b");
  // The earlier value is dropped altogether and not kept as an unknown field, so only one
  // occurrence is written back.
  EXPECT_EQ(Encode(modify), Hex("2a 01 62"));
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
