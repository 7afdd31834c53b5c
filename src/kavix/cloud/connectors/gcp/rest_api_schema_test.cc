// Holds both schema files to their documented shape: every message and
// field with its number, label, type and JSON name, in declaration order.
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/gcp/gcp_entities.pb.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"

namespace velantra::kavix::cloud::gcp {
namespace {

namespace pb = google::protobuf;

// A generated message type leads to the descriptor of the file that declares it, so VMInfo stands
// for all of rest_api.proto, and DiskInfo below for gcp_entities.proto.
const pb::FileDescriptor* RestFile() { return VMInfo::descriptor()->file(); }
const pb::FileDescriptor* EntitiesFile() { return cloud::DiskInfo::descriptor()->file(); }

// Gives the type as the listings spell it: the full name for messages and enums, the plain
// protobuf name such as int64 for scalars.
std::string TypeName(const pb::FieldDescriptor* field) {
  // This test must come first, because a map field is also of TYPE_MESSAGE and would otherwise be
  // listed as its entry type, for example DiskInfo.LabelsMapEntry. The text is fixed and does not
  // look at the key and value types; those show in the entry type's own lines, which List writes
  // as a nested message.
  if (field->is_map()) return "map<string, string>";
  if (field->type() == pb::FieldDescriptor::TYPE_MESSAGE) {
    return field->message_type()->full_name();
  }
  if (field->type() == pb::FieldDescriptor::TYPE_ENUM) {
    return field->enum_type()->full_name();
  }
  // Reached by scalars only, where type_name() gives the keyword used in a .proto file, such as
  // "string" or "bool".
  return field->type_name();
}

// Maps each field to one of the three proto2 labels. Map fields count as repeated in the
// descriptor, so List leaves the label out for them.
std::string Label(const pb::FieldDescriptor* field) {
  if (field->is_required()) return "required";
  return field->is_repeated() ? "repeated" : "optional";
}

// One line per field: label, type, name, number, JSON name, and "declared"
// where the file sets the JSON name itself.
void List(const pb::Descriptor* message, std::string* out) {
  *out += "message " + message->full_name();
  // The compiler creates a nested entry type for each map field. The mark tells it from a
  // hand-written message with the same key and value fields, such as VMInfo.Metadata.KeyValue.
  if (message->options().map_entry()) *out += " map_entry";
  *out += "\n";
  // The index follows the order of declaration and not the field numbers, so moving a field within
  // its message changes the listing even if its number stays.
  for (int i = 0; i < message->field_count(); ++i) {
    const pb::FieldDescriptor* field = message->field(i);
    std::string line = "  ";
    // A map has no label in a .proto file, so its line starts with the type: map<string, string>
    // labels_map = 23 "labels" declared.
    if (!field->is_map()) line += Label(field) + " ";
    // For DiskInfo's size this gives: optional int64 size_gb = 5 "sizeGb". The JSON name is filled
    // in even when the file sets none; it is then derived from the field name in lower camel case.
    line += TypeName(field) + " " + field->name() + " = " +
            std::to_string(field->number()) + " \"" + field->json_name() + "\"";
    // True only for a json_name written in the file, so the listing also shows a declaration that
    // merely repeats the derived name. The mark matters for names that cannot be derived:
    // network_ip would give networkIp, while the reply says networkIP.
    if (field->has_json_name()) line += " declared";
    *out += line + "\n";
  }
  // Nested types follow their parent's fields, each with its own nested types before the next
  // sibling. In the listing of VMInfo, NetworkInterface is therefore followed by its AccessConfigs
  // and only then by Metadata.
  for (int i = 0; i < message->nested_type_count(); ++i) {
    List(message->nested_type(i), out);
  }
}

// Joins the listings of the top-level messages in file order; List brings in the nested ones. Each
// line, the last included, ends with a newline, and the expected texts end the same way.
std::string ListFile(const pb::FileDescriptor* file) {
  std::string out;
  for (int i = 0; i < file->message_type_count(); ++i) List(file->message_type(i), &out);
  return out;
}

// Adds the message and then everything nested in it, at any depth. Map entry types are among them,
// so they take part in the counts and checks that use the result.
void Walk(const pb::Descriptor* message, std::vector<const pb::Descriptor*>* all) {
  all->push_back(message);
  for (int i = 0; i < message->nested_type_count(); ++i) Walk(message->nested_type(i), all);
}

// Flattens a file's messages into one list, which lets the per-message checks run in a single loop
// without recursion of their own. The descriptors belong to the generated pool, so the pointers
// stay valid.
std::vector<const pb::Descriptor*> AllMessages(const pb::FileDescriptor* file) {
  std::vector<const pb::Descriptor*> all;
  for (int i = 0; i < file->message_type_count(); ++i) Walk(file->message_type(i), &all);
  return all;
}

// Covers what the listing of the other test does not show: syntax, package, imports, file options,
// enum values, oneofs, extensions and default values. Both tests are needed to hold the schema,
// since a change to any of these would leave the listing as it is.
TEST(GcpRestSchemaTest, FileForms) {
  const pb::FileDescriptor* rest = RestFile();
  EXPECT_EQ(rest->name(), "kavix/cloud/connectors/gcp/rest_api.proto");
  EXPECT_EQ(rest->package(), "velantra.kavix.cloud.gcp");
  ASSERT_EQ(rest->dependency_count(), 1);
  // Comparing pointers is enough, because a pool holds one descriptor per file and both files are
  // in the generated pool. ListDisksResult needs the import for its DiskInfo items.
  EXPECT_EQ(rest->dependency(0), EntitiesFile());
  EXPECT_EQ(rest->message_type_count(), 33);
  // 33 top-level messages and 16 nested ones. VMInfo accounts for 12 of the nested, and
  // ListImagesResult, CommonInstanceMetadata, ProjectMetadata and SnapshotInfo for one each. The
  // four map entry types of this file are included, so adding a map field raises the count by one.
  EXPECT_EQ(AllMessages(rest).size(), 33u + 16u);
  ASSERT_EQ(rest->enum_type_count(), 1);
  const pb::EnumDescriptor* state = rest->enum_type(0);
  EXPECT_EQ(state->full_name(), "velantra.kavix.cloud.gcp.LifecycleState");
  // Asserted, not expected, because the loop below indexes both the enum and kStates up to 3.
  ASSERT_EQ(state->value_count(), 4);
  const std::vector<std::string> kStates = {"LIFECYCLE_STATE_UNSPECIFIED", "ACTIVE",
                                            "DELETE_REQUESTED", "DELETE_IN_PROGRESS"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(state->value(i)->name(), kStates[i]);
    // Position and number agree, so ACTIVE is 1 and the unspecified state, being first, is also
    // what an unset field reads as.
    EXPECT_EQ(state->value(i)->number(), i);
  }

  const pb::FileDescriptor* entities = EntitiesFile();
  EXPECT_EQ(entities->name(), "kavix/cloud/connectors/gcp/gcp_entities.proto");
  EXPECT_EQ(entities->package(), "velantra.kavix.cloud");
  // The dependency runs one way: the entities file imports nothing, so it can be used without the
  // REST messages.
  EXPECT_EQ(entities->dependency_count(), 0);
  EXPECT_EQ(entities->enum_type_count(), 0);

  // Runs across both files and all nesting levels, so the total below belongs to the pair and not
  // to either file.
  int declared_json_names = 0;
  for (const pb::FileDescriptor* file : {rest, entities}) {
    SCOPED_TRACE(file->name());
    // Presence rests on proto2 here: a plain proto3 field could not tell a 0 in the reply from a
    // missing member.
    EXPECT_EQ(file->syntax(), pb::FileDescriptor::SYNTAX_PROTO2);
    // An options message with nothing set serializes to zero bytes, so any file option at all
    // makes this fail without having to be named here.
    EXPECT_EQ(file->options().ByteSizeLong(), 0u);
    EXPECT_EQ(file->service_count(), 0);
    EXPECT_EQ(file->extension_count(), 0);
    // Goes through nested types as well, since a oneof or an extension could be declared at any
    // level.
    for (const pb::Descriptor* message : AllMessages(file)) {
      SCOPED_TRACE(message->full_name());
      EXPECT_EQ(message->oneof_decl_count(), 0);
      EXPECT_EQ(message->extension_count(), 0);
      // Enums inside a message are ruled out, so LifecycleState, checked above, is the only enum
      // of the two files.
      EXPECT_EQ(message->enum_type_count(), 0);
      for (int i = 0; i < message->field_count(); ++i) {
        const pb::FieldDescriptor* field = message->field(i);
        // Numbered from 1 in declaration order, without gaps.
        EXPECT_EQ(field->number(), i + 1) << field->name();
        // A declared default would make the getter of an unset field return something other than
        // 0, false or an empty string, and the listing would not show it.
        EXPECT_FALSE(field->has_default_value()) << field->name();
        // A required field would make every reply without that member an incomplete message.
        EXPECT_FALSE(field->is_required()) << field->name();
        // Repeated and map fields have no presence to check: an absent list and an empty one read
        // the same.
        if (!field->is_repeated()) EXPECT_TRUE(field->has_presence()) << field->name();
        declared_json_names += field->has_json_name() ? 1 : 0;
      }
    }
  }
  // Three come from DiskInfo (selfLink, type, labels). The other eight are networkIP, natIP, boot,
  // index and the four labels maps in rest_api.proto. A new field needs to be counted here only if
  // it sets its JSON name itself.
  EXPECT_EQ(declared_json_names, 11);
}

// Compares the full listing of each file with a fixed text, so adding, renaming, renumbering,
// retyping or moving a field fails until the text is changed with it.
TEST(GcpRestSchemaTest, EveryMessageAndField) {
  // The first message starts right after the opening delimiter, because a line break there would
  // be part of the string and List writes none at the start. The line break before the closing
  // delimiter is wanted and matches List's last newline. lastAttachTimestamp and
  // lastDetachTimestamp are camel case in the schema itself, so their field and JSON names are the
  // same and carry no mark.
  constexpr std::string_view kEntities = R"txt(message velantra.kavix.cloud.EncryptionKey
  optional string raw_key = 1 "rawKey"
  optional string kms_key_name = 2 "kmsKeyName"
  optional string sha256 = 3 "sha256"
message velantra.kavix.cloud.DiskInfo
  optional string id = 1 "id"
  optional string creation_timestamp = 2 "creationTimestamp"
  optional string name = 3 "name"
  optional string description = 4 "description"
  optional int64 size_gb = 5 "sizeGb"
  optional string zone = 6 "zone"
  optional string status = 7 "status"
  optional string source_snapshot = 8 "sourceSnapshot"
  optional string source_snapshot_id = 9 "sourceSnapshotId"
  optional string options = 10 "options"
  optional string selflink = 11 "selfLink" declared
  optional string source_image = 12 "sourceImage"
  optional string source_image_id = 13 "sourceImageId"
  optional string disk_type = 14 "type" declared
  repeated string licenses = 15 "licenses"
  repeated velantra.kavix.cloud.DiskInfo.GuestOsFeatures guest_os_features = 16 "guestOsFeatures"
  optional string lastAttachTimestamp = 17 "lastAttachTimestamp"
  optional string lastDetachTimestamp = 18 "lastDetachTimestamp"
  repeated string users = 19 "users"
  optional velantra.kavix.cloud.EncryptionKey disk_encryption_key = 20 "diskEncryptionKey"
  optional velantra.kavix.cloud.EncryptionKey source_image_encryption_key = 21 "sourceImageEncryptionKey"
  optional velantra.kavix.cloud.EncryptionKey source_snapshot_encryption_key = 22 "sourceSnapshotEncryptionKey"
  map<string, string> labels_map = 23 "labels" declared
  optional string label_fingerprint = 24 "labelFingerprint"
  optional string region = 25 "region"
  repeated string replica_zones = 26 "replicaZones"
  repeated string license_codes = 27 "licenseCodes"
  optional string physical_block_size_bytes = 28 "physicalBlockSizeBytes"
  optional string kind = 29 "kind"
message velantra.kavix.cloud.DiskInfo.GuestOsFeatures
  optional string type = 1 "type"
message velantra.kavix.cloud.DiskInfo.LabelsMapEntry map_entry
  optional string key = 1 "key"
  optional string value = 2 "value"
)txt";
  // Spacing, quotes and order all count in this text. An entry type named LabelsMapEntry has to
  // follow wherever a message has a labels_map, after the nested types declared before that field.
  // The same JSON name can belong to different fields: "type" is type in VMInfo.Disks but
  // disk_type in DiskInfo.
  constexpr std::string_view kRest = R"txt(message velantra.kavix.cloud.gcp.VMInfo
  optional string id = 1 "id"
  optional string name = 2 "name"
  optional string description = 3 "description"
  optional string status = 4 "status"
  optional string status_message = 5 "statusMessage"
  optional string zone = 6 "zone"
  optional string machine_type = 7 "machineType"
  repeated velantra.kavix.cloud.gcp.VMInfo.NetworkInterface network_interfaces = 8 "networkInterfaces"
  optional velantra.kavix.cloud.gcp.VMInfo.Metadata metadata = 9 "metadata"
  repeated velantra.kavix.cloud.gcp.VMInfo.Disks disks = 10 "disks"
  optional velantra.kavix.cloud.gcp.VMInfo.Tags tags = 11 "tags"
  optional velantra.kavix.cloud.gcp.VMInfo.Scheduling scheduling = 12 "scheduling"
  repeated velantra.kavix.cloud.gcp.VMInfo.ServiceAccount service_accounts = 13 "serviceAccounts"
  map<string, string> labels_map = 14 "labels" declared
  optional bool deletion_protection = 15 "deletionProtection"
  optional bool can_ip_forward = 16 "canIpForward"
message velantra.kavix.cloud.gcp.VMInfo.NetworkInterface
  optional string network_ip = 1 "networkIP" declared
  optional string name = 2 "name"
  optional string network = 3 "network"
  optional string subnetwork = 4 "subnetwork"
  repeated velantra.kavix.cloud.gcp.VMInfo.NetworkInterface.AccessConfigs access_configs = 5 "accessConfigs"
message velantra.kavix.cloud.gcp.VMInfo.NetworkInterface.AccessConfigs
  optional string type = 1 "type"
  optional string name = 2 "name"
  optional string nat_ip = 3 "natIP" declared
  optional string network_tier = 4 "networkTier"
message velantra.kavix.cloud.gcp.VMInfo.Metadata
  optional string fingerprint = 1 "fingerprint"
  repeated velantra.kavix.cloud.gcp.VMInfo.Metadata.KeyValue items = 2 "items"
message velantra.kavix.cloud.gcp.VMInfo.Metadata.KeyValue
  optional string key = 1 "key"
  optional string value = 2 "value"
message velantra.kavix.cloud.gcp.VMInfo.Disks
  optional string device_name = 1 "deviceName"
  optional string description = 2 "description"
  optional bool is_bootable = 3 "boot" declared
  optional string mode = 4 "mode"
  optional string status = 5 "status"
  optional string source = 6 "source"
  optional bool auto_delete = 7 "autoDelete"
  optional string interface = 8 "interface"
  optional string type = 9 "type"
  repeated string licenses = 10 "licenses"
  repeated velantra.kavix.cloud.gcp.VMInfo.Disks.GuestOsFeatures guest_os_features = 11 "guestOsFeatures"
  optional velantra.kavix.cloud.gcp.VMInfo.Disks.DiskEncryptionKey disk_encryption_key = 12 "diskEncryptionKey"
  map<string, string> labels_map = 13 "labels" declared
  optional int64 disk_size_gb = 14 "diskSizeGb"
  optional int64 id = 15 "index" declared
message velantra.kavix.cloud.gcp.VMInfo.Disks.GuestOsFeatures
  optional string type = 1 "type"
message velantra.kavix.cloud.gcp.VMInfo.Disks.DiskEncryptionKey
  optional string kms_key_name = 1 "kmsKeyName"
message velantra.kavix.cloud.gcp.VMInfo.Disks.LabelsMapEntry map_entry
  optional string key = 1 "key"
  optional string value = 2 "value"
message velantra.kavix.cloud.gcp.VMInfo.Tags
  repeated string items = 1 "items"
message velantra.kavix.cloud.gcp.VMInfo.Scheduling
  optional bool automatic_restart = 1 "automaticRestart"
  optional string on_host_maintenance = 2 "onHostMaintenance"
  optional bool preemptible = 3 "preemptible"
message velantra.kavix.cloud.gcp.VMInfo.ServiceAccount
  optional string email = 1 "email"
  repeated string scopes = 2 "scopes"
message velantra.kavix.cloud.gcp.VMInfo.LabelsMapEntry map_entry
  optional string key = 1 "key"
  optional string value = 2 "value"
message velantra.kavix.cloud.gcp.ListVirtualMachinesResult
  optional string id = 1 "id"
  repeated velantra.kavix.cloud.gcp.VMInfo items = 2 "items"
  optional string next_page_token = 3 "nextPageToken"
message velantra.kavix.cloud.gcp.ListImagesResult
  optional string id = 1 "id"
  repeated velantra.kavix.cloud.gcp.ListImagesResult.Resource items = 2 "items"
  optional string next_page_token = 3 "nextPageToken"
message velantra.kavix.cloud.gcp.ListImagesResult.Resource
  optional string id = 1 "id"
  optional string name = 2 "name"
  optional string description = 3 "description"
  optional string status = 4 "status"
  optional string source_type = 5 "sourceType"
  optional string creation_timestamp = 6 "creationTimestamp"
message velantra.kavix.cloud.gcp.ListDisksResult
  optional string id = 1 "id"
  repeated velantra.kavix.cloud.DiskInfo items = 2 "items"
  optional string next_page_token = 3 "nextPageToken"
message velantra.kavix.cloud.gcp.GetSubnetInfoResult
  optional string id = 1 "id"
  optional string name = 2 "name"
  optional string gateway_address = 3 "gatewayAddress"
  optional string ip_cidr_range = 4 "ipCidrRange"
  optional string network = 5 "network"
message velantra.kavix.cloud.gcp.GetVpcInfoResult
  optional string id = 1 "id"
  optional string name = 2 "name"
message velantra.kavix.cloud.gcp.IpAddress
  optional string address = 1 "address"
  repeated string users = 2 "users"
message velantra.kavix.cloud.gcp.RegionInfo
  optional string name = 1 "name"
message velantra.kavix.cloud.gcp.ListRegionsResult
  optional string id = 1 "id"
  repeated velantra.kavix.cloud.gcp.RegionInfo items = 2 "items"
  optional string next_page_token = 3 "nextPageToken"
message velantra.kavix.cloud.gcp.ListSubnetsResult
  repeated velantra.kavix.cloud.gcp.GetSubnetInfoResult items = 1 "items"
  optional string next_page_token = 2 "nextPageToken"
message velantra.kavix.cloud.gcp.ListVpcResult
  repeated velantra.kavix.cloud.gcp.GetVpcInfoResult items = 1 "items"
  optional string next_page_token = 2 "nextPageToken"
message velantra.kavix.cloud.gcp.ListIpAddressesResult
  repeated velantra.kavix.cloud.gcp.IpAddress items = 1 "items"
  optional string next_page_token = 2 "nextPageToken"
message velantra.kavix.cloud.gcp.ZoneInfo
  optional string name = 1 "name"
message velantra.kavix.cloud.gcp.ListZonesResult
  optional string id = 1 "id"
  repeated velantra.kavix.cloud.gcp.ZoneInfo items = 2 "items"
  optional string next_page_token = 3 "nextPageToken"
message velantra.kavix.cloud.gcp.CommonInstanceMetadata
  optional string fingerprint = 1 "fingerprint"
  repeated velantra.kavix.cloud.gcp.CommonInstanceMetadata.KeyValue items = 2 "items"
message velantra.kavix.cloud.gcp.CommonInstanceMetadata.KeyValue
  optional string key = 1 "key"
  optional string value = 2 "value"
message velantra.kavix.cloud.gcp.ProjectInfo
  optional string id = 1 "id"
  optional string name = 2 "name"
  optional string default_service_account = 3 "defaultServiceAccount"
  optional velantra.kavix.cloud.gcp.CommonInstanceMetadata common_instance_metadata = 4 "commonInstanceMetadata"
message velantra.kavix.cloud.gcp.ProjectMetadata
  optional string project_id = 1 "projectId"
  map<string, string> labels_map = 2 "labels" declared
  optional velantra.kavix.cloud.gcp.LifecycleState lifecycle_state = 3 "lifecycleState"
message velantra.kavix.cloud.gcp.ProjectMetadata.LabelsMapEntry map_entry
  optional string key = 1 "key"
  optional string value = 2 "value"
message velantra.kavix.cloud.gcp.ListProjectsResult
  repeated velantra.kavix.cloud.gcp.ProjectMetadata projects = 1 "projects"
  optional string next_page_token = 2 "nextPageToken"
message velantra.kavix.cloud.gcp.SnapshotInfo
  optional string id = 1 "id"
  optional string name = 2 "name"
  optional string description = 3 "description"
  optional string status = 4 "status"
  optional string source_disk = 5 "sourceDisk"
  map<string, string> labels_map = 6 "labels" declared
  optional int32 disk_size_gb = 7 "diskSizeGb"
message velantra.kavix.cloud.gcp.SnapshotInfo.LabelsMapEntry map_entry
  optional string key = 1 "key"
  optional string value = 2 "value"
message velantra.kavix.cloud.gcp.VpcNetworkInfo
  optional string name = 1 "name"
  repeated string subnetworks = 2 "subnetworks"
message velantra.kavix.cloud.gcp.GetHostProjectResult
  optional string name = 1 "name"
message velantra.kavix.cloud.gcp.SharedSubnetInfoResult
  optional string subnetwork = 1 "subnetwork"
  optional string network = 2 "network"
  optional string ip_cidr_range = 3 "ipCidrRange"
message velantra.kavix.cloud.gcp.ListUsableSubnetsResult
  repeated velantra.kavix.cloud.gcp.SharedSubnetInfoResult items = 1 "items"
  optional string next_page_token = 2 "nextPageToken"
message velantra.kavix.cloud.gcp.Location
  optional string name = 1 "name"
  optional string id = 2 "id"
message velantra.kavix.cloud.gcp.ListServerlessVPCLocationsResult
  repeated velantra.kavix.cloud.gcp.Location locations = 1 "locations"
  optional string next_page_token = 2 "nextPageToken"
message velantra.kavix.cloud.gcp.VPCConnector
  optional string name = 1 "name"
  optional string network = 2 "network"
  optional string state = 3 "state"
message velantra.kavix.cloud.gcp.ListVPCConnectorsResult
  repeated velantra.kavix.cloud.gcp.VPCConnector connectors = 1 "connectors"
  optional string next_page_token = 2 "nextPageToken"
message velantra.kavix.cloud.gcp.CloudFunctionResponseBody
  optional string status_message = 1 "statusMessage"
  optional string response = 2 "response"
message velantra.kavix.cloud.gcp.HttpsTrigger
  optional string url = 1 "url"
message velantra.kavix.cloud.gcp.CloudFunction
  optional string name = 1 "name"
  optional string status = 2 "status"
  optional string vpc_connector = 3 "vpcConnector"
  optional velantra.kavix.cloud.gcp.HttpsTrigger https_trigger = 4 "httpsTrigger"
message velantra.kavix.cloud.gcp.HttpsError
  optional string code = 1 "code"
  optional string message = 2 "message"
message velantra.kavix.cloud.gcp.OperationStatusError
  repeated velantra.kavix.cloud.gcp.HttpsError errors = 1 "errors"
message velantra.kavix.cloud.gcp.GetOperationStatusResult
  optional string status = 1 "status"
  optional velantra.kavix.cloud.gcp.OperationStatusError error = 2 "error"
)txt";
  // Whole strings are compared, so one changed field fails the file's check, and gtest prints both
  // texts to find it by. Both are EXPECTs, so a difference in the entities file does not hide one
  // in the REST file.
  EXPECT_EQ(ListFile(EntitiesFile()), kEntities);
  EXPECT_EQ(ListFile(RestFile()), kRest);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
