// Holds the schema to its documented shape: every message, field, number,
// label, type, default and declared JSON name, in declaration order.
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {
namespace {

namespace pb = google::protobuf;

// Any message of the schema leads to the same file descriptor; TokenResponse is just the one used
// here. Calling its generated descriptor() also makes sure the descriptors are built, so the
// helpers below can run in any order and in any test without setup.
const pb::FileDescriptor* File() { return TokenResponse::descriptor()->file(); }

// Cuts the package and the dot after it from a full name. The package has 26 characters, so the
// copy starts at 27 and "velantra.kavix.cloud.azure.VMInfo.Properties" becomes
// "VMInfo.Properties". The enclosing messages stay in the name, which is what keeps the many
// nested types called Properties apart. The descriptor must belong to this package, or the cut
// falls in the wrong place.
std::string ShortName(const pb::Descriptor* descriptor) {
  return descriptor->full_name().substr(File()->package().size() + 1);
}

std::string TypeName(const pb::FieldDescriptor* field) {
  // The map test has to come first: protobuf represents a map as a repeated message field, so the
  // next branch would print the generated entry type, such as VMInfo.TagsEntry. The text returned
  // is fixed and does not look at the key and value types. Those are still checked, because the
  // entry type is listed as a nested message with its own key and value lines; a value changed to
  // int64 would show up there.
  if (field->is_map()) return "map<string, string>";
  if (field->type() == pb::FieldDescriptor::TYPE_MESSAGE) {
    return ShortName(field->message_type());
  }
  // This is the type as written in the schema, such as int64 or double, not the C++ type. It
  // therefore tells apart types that share a C++ type but are encoded differently, such as int32
  // and sint32.
  return field->type_name();
}

std::string Label(const pb::FieldDescriptor* field) {
  // A map also reports itself as repeated, so it has to be picked out before the last line.
  if (field->is_map()) return "map";
  if (field->is_required()) return "required";
  return field->is_repeated() ? "repeated" : "optional";
}

// Appends a text listing of one message: a header line, one line for each field indented by two
// spaces, then the same for each nested type. Every line ends in a newline, and nothing is
// cleared, so calls for several messages build one continuous text. The format is compared
// character by character with the expected text at the end of the file; a change to spacing or
// word order here means changing that text too.
void List(const pb::Descriptor* message, std::string* out) {
  *out += "message " + ShortName(message);
  // Entry types are generated by protobuf for map fields and are not written in the schema. The
  // mark keeps them apart from declared messages; in the expected text VMInfo.TagsEntry carries it
  // and VMInfo.DiskInfoProto does not.
  if (message->options().map_entry()) *out += " map_entry";
  *out += "\n";
  // The index follows declaration order, not field number. In CreateDeploymentRequest.Properties
  // the numbers come out as 1, 4, 2, 5, 3. Moving a field in the schema therefore changes the
  // listing even when its number stays the same.
  for (int i = 0; i < message->field_count(); ++i) {
    const pb::FieldDescriptor* field = message->field(i);
    std::string line = "  ";
    // Map fields are declared without a label, so their line starts with the type: "map<string,
    // string> tags = 7", against "optional string id = 1" for a plain field.
    if (!field->is_map()) line += Label(field) + " ";
    line += TypeName(field) + " " + field->name() + " = " +
            std::to_string(field->number());
    // The optional marks follow in a fixed order: deprecated, default, json. A field with none of
    // them ends after its number. In the expected text only disk_size_GB of
    // DiskOrSnapshotInfo.Properties is marked deprecated.
    if (field->options().deprecated()) line += " deprecated";
    // True only when the schema declares a default, so an optional bool without one prints nothing
    // even though it also reads as false. The bool getter may be called only on bool fields, which
    // holds because the seven declared defaults in the expected text are all on bools. A default
    // on a string or number field would need a branch of its own before this listing could print
    // it.
    if (field->has_default_value()) {
      line += std::string(" default ") +
              (field->default_value_bool() ? "true" : "false");
    }
    // Only a JSON name written in the schema is printed. Each field also has a derived one, for
    // example vmId for vm_id, and printing those would add a mark to every line. A declared name
    // shows as in: next_url = 2 json "nextLink".
    if (field->has_json_name()) line += " json \"" + field->json_name() + "\"";
    *out += line + "\n";
  }
  // Nested types come after all the fields of their parent, and each is finished with its own
  // nested types before the next one starts. The listing of CreateVirtualNetworkRequest thus runs
  // Properties, Properties.AddressSpace, Properties.Subnet, Properties.Subnet.Properties and only
  // then TagsEntry.
  for (int i = 0; i < message->nested_type_count(); ++i) {
    List(message->nested_type(i), out);
  }
}

// Adds up the types, map entries and fields of a message and everything nested in it. The counters
// are only ever increased, so the caller sets them to zero and may pass the same three for several
// messages to get a total, or fresh ones to get the figures of a single message.
void Walk(const pb::Descriptor* message, int* types, int* map_entries,
          int* fields) {
  // The message counts itself, so a message without nested types yields 1. A caller that wants
  // just the nested ones subtracts one.
  ++*types;
  // An entry type counts both as a type and as a map entry, and its key and value are added to the
  // fields below. One map field therefore accounts for three fields: itself, key and value.
  if (message->options().map_entry()) ++*map_entries;
  *fields += message->field_count();
  for (int i = 0; i < message->nested_type_count(); ++i) {
    Walk(message->nested_type(i), types, map_entries, fields);
  }
}

// Counts the fields of a message, at any nesting depth, for which pick returns true. The parameter
// is a plain function pointer, so a lambda passed here must not capture anything. Key and value of
// map entries are offered to pick as well; they are ordinary optional fields in the descriptor.
int CountDeclared(const pb::Descriptor* message,
                  bool (*pick)(const pb::FieldDescriptor*)) {
  int count = 0;
  for (int i = 0; i < message->field_count(); ++i) {
    count += pick(message->field(i)) ? 1 : 0;
  }
  for (int i = 0; i < message->nested_type_count(); ++i) {
    count += CountDeclared(message->nested_type(i), pick);
  }
  return count;
}

int CountInFile(bool (*pick)(const pb::FieldDescriptor*)) {
  int count = 0;
  // The file lists only its top-level messages; the nested ones are reached through the recursion
  // in CountDeclared, so no field is counted twice.
  for (int i = 0; i < File()->message_type_count(); ++i) {
    count += CountDeclared(File()->message_type(i), pick);
  }
  return count;
}

// Pins what the listing of messages does not show, such as syntax, imports and file options, and
// cross-checks the totals. The totals are a second opinion on the long expected text: an edit made
// to both the schema and that text still has to agree with the numbers here. Adding one map field
// to a message, for example, moves the types from 193 to 194, the map entries from 11 to 12 and
// the fields from 541 to 544.
TEST(RestApiSchemaTest, FileFormAndCounts) {
  const pb::FileDescriptor* file = File();
  EXPECT_EQ(file->name(), "kavix/cloud/connectors/azure/rest_api.proto");
  EXPECT_EQ(file->package(), "velantra.kavix.cloud.azure");
  // Several things checked in this file exist only with proto2 syntax: required labels and
  // declared defaults. A proto3 file could express neither.
  EXPECT_EQ(file->syntax(), pb::FileDescriptor::SYNTAX_PROTO2);
  // With no imports, each message type used by a field is defined in this same file. ShortName
  // depends on that, since it cuts a prefix of this package's length from the name of a field's
  // type.
  EXPECT_EQ(file->dependency_count(), 0);
  // These three counts cover declarations at file level. An enum declared inside a message is not
  // included here, though a field using it would change its type in the listing.
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->service_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
  // An options message that takes no bytes when serialized has no option set, so adding any file
  // option to the schema makes this fail.
  EXPECT_EQ(file->options().ByteSizeLong(), 0u);

  // Only top-level messages are counted here. A mismatch leaves the test at once, before the
  // totals are built from a different set of messages.
  ASSERT_EQ(file->message_type_count(), 58);
  int types = 0, map_entries = 0, fields = 0;
  // The three counters are shared by all the calls, so after the loop they hold sums for the whole
  // file.
  for (int i = 0; i < file->message_type_count(); ++i) {
    Walk(file->message_type(i), &types, &map_entries, &fields);
  }
  // The 193 types are the 58 top-level messages plus 135 nested ones, which is also the sum of the
  // nested counts in the table of the next test. When a message is added or removed, both places
  // have to change together.
  EXPECT_EQ(types, 193);
  // One for each tags map in the schema, from VMInfo to DiskAccessConfig. Their keys and values
  // make up 22 of the fields counted next.
  EXPECT_EQ(map_entries, 11);
  // One more than the 540 of the original list: the NIC list's next link.
  EXPECT_EQ(fields, 541);

  // The two required fields are access and duration_in_seconds of GetSASUrlRequest. Protobuf
  // treats a message with an unset required field as uninitialized, and parsing such data fails,
  // so adding or dropping this label affects existing readers and writers.
  EXPECT_EQ(CountInFile([](const pb::FieldDescriptor* f) {
              return f->is_required();
            }),
            2);
  // The seven are supportsHttpsTrafficOnly, the only one that defaults to true, and six that
  // default to false: is_bootable, incremental in two messages, enable_accelerated_networking, and
  // primary in two messages. A bool without a declared default, such as enabled in
  // EncryptionSettings, is not counted.
  EXPECT_EQ(CountInFile([](const pb::FieldDescriptor* f) {
              return f->has_default_value();
            }),
            7);
  EXPECT_EQ(CountInFile([](const pb::FieldDescriptor* f) {
              return f->options().deprecated();
            }),
            1);
  // Fourteen plus the NIC list's "nextLink" and "publicIPAddress".
  EXPECT_EQ(CountInFile([](const pb::FieldDescriptor* f) {
              // Seven of the sixteen are next_url fields written as "nextLink". The others include
              // names that the derived form would spell differently: os_disk_sku would become
              // osDiskSku, while the declared name is "osDiskSKU". ListVMInfo is not among them,
              // because its field is itself called nextLink.
              return f->has_json_name();
            }),
            16);
  EXPECT_EQ(CountInFile([](const pb::FieldDescriptor* f) {
              // Null for a field outside any oneof. Fields in a oneof clear each other when set,
              // so with zero of them each field can be set independently of its neighbours.
              return f->containing_oneof() != nullptr;
            }),
            0);
}

// Holds the names of the top-level messages to their order in the file and the number of types
// under each to a fixed figure. When a total in the previous test is off, the message names
// printed here tell which entry has gained or lost a type.
TEST(RestApiSchemaTest, TopLevelOrderAndNestedCounts) {
  // Name and number of nested types (map entries included), in file order.
  const std::vector<std::pair<std::string, int>> kExpected = {
      {"TokenResponse", 0}, {"AzureStackADFSTokenResponse", 0},
      {"EndpointResponse", 1}, {"ResourceGroupDetails", 1},
      {"ResourceGroupResponse", 0}, {"StorageAccountResponse", 1},
      {"NetworkSecurityGroupResponse", 2}, {"VirtualNetworkResponse", 2},
      {"SubnetResponse", 2}, {"VMInfo", 12}, {"ListVMInfo", 0},
      {"VMOptionsResponse", 1}, {"CreateResourceGroupRequest", 1},
      {"CreateStorageAccountRequest", 3}, {"CreateStorageAccountResponse", 0},
      {"ListStorageAccountKeyResponse", 1}, {"CreateVirtualNetworkRequest", 5},
      {"CreateVirtualNetworkResponse", 0}, {"CreateSubnetRequest", 1},
      {"CreateSubnetResponse", 0}, {"CreateDeploymentRequest", 5},
      {"CreateDeploymentResponse", 1}, {"CreateClonedVMRequest", 4},
      {"CreateClonedVMResponse", 3}, {"GetNicAddressResponse", 6},
      {"GetSpecificNicAddressResponse", 5}, {"GetPublicIPResponse", 3},
      {"DissociateVMPublicIPRequest", 5}, {"DissociateVMPublicIPResponse", 1},
      {"GetVirtualNetworkInfoResponse", 3}, {"GetLoadBalancerInfoResponse", 3},
      {"ListSASTokenResponse", 0}, {"VMEntitiesResponse", 8},
      {"DiskOrSnapshotInfo", 6}, {"CreateSnapshotRequest", 4},
      {"UpdateSnapshotRequest", 4}, {"GetSASUrlRequest", 0},
      {"StatusResponse", 2}, {"BlobProperties", 0},
      {"NetworkInterfaceProperties", 5}, {"CreateNetworkInterfaceRequest", 1},
      {"NetworkInterfaceResponse", 0}, {"NetworkProfile", 2},
      {"CreateVMRequest", 10}, {"EncryptionSettings", 4},
      {"CreateStorageContainerRequest", 2},
      {"CreateStorageContainerResponse", 0}, {"Plan", 0},
      {"RunCommandRequest", 1}, {"ListServiceSASRequest", 0},
      {"ListServiceSASResponse", 0}, {"AvailabilitySet", 1},
      {"AvailabilitySetsResponse", 0}, {"PrivateLinkServiceConnections", 2},
      {"PrivateEndpointConfig", 4}, {"PrivateEndpointConnections", 3},
      {"DiskAccessConfig", 2}, {"CreateDnsRecordConfig", 2},
  };
  // The loop below uses the table's size to index the file's messages, so the sizes must be equal
  // before it starts; a longer table would ask for a message that does not exist.
  ASSERT_EQ(File()->message_type_count(), kExpected.size());
  for (size_t i = 0; i < kExpected.size(); ++i) {
    const pb::Descriptor* message = File()->message_type(i);
    // A message inserted in the middle shifts all later ones, so each following row fails too. The
    // first position reported, counted from 1, is where the order changed.
    EXPECT_EQ(message->name(), kExpected[i].first) << "position " << i + 1;
    // Fresh counters for each message, unlike the totals above. Walk needs all three, but only the
    // types are compared here.
    int types = 0, map_entries = 0, fields = 0;
    Walk(message, &types, &map_entries, &fields);
    // One is taken off for the message itself. For VMInfo, Walk returns 13 types and the table
    // says 12: eleven declared ones at all depths plus TagsEntry.
    EXPECT_EQ(types - 1, kExpected[i].second) << message->name();
  }
}

// Reserved numbers do not appear in the listing of fields, so this test is where they are held.
// Protobuf refuses a new field that takes a reserved number, which keeps data written with a
// removed field from being read as something else.
TEST(RestApiSchemaTest, ReservedNumbers) {
  const pb::Descriptor* parameters =
      CreateDeploymentRequest::Properties::Parameters::descriptor();
  // There is one range for each of the two numbers checked next. The fields 14, 16, 20 and 22 are
  // in use on either side, and a field cannot lie in a reserved range, so the ranges can hold
  // nothing but 15 and 21.
  ASSERT_EQ(parameters->reserved_range_count(), 2);
  EXPECT_TRUE(parameters->IsReservedNumber(15));
  EXPECT_TRUE(parameters->IsReservedNumber(21));
  // A gap in the numbering is not enough to make a number reserved: 2 is unused in this message,
  // as are 3 to 5 and 10 to 12, but the schema does not block it.
  EXPECT_FALSE(parameters->IsReservedNumber(2));
  for (int i = 0; i < File()->message_type_count(); ++i) {
    // Visits a top-level message and all its nested types with an explicit stack. Types are taken
    // from the end, so the order differs from the declaration order, which does not matter as each
    // one is checked on its own.
    std::vector<const pb::Descriptor*> stack = {File()->message_type(i)};
    while (!stack.empty()) {
      const pb::Descriptor* message = stack.back();
      stack.pop_back();
      // Comparing pointers is enough, since a descriptor pool holds one descriptor for each type.
      // All other messages, generated map entries included, must reserve neither numbers nor
      // names.
      if (message != parameters) {
        EXPECT_EQ(message->reserved_range_count(), 0) << message->full_name();
        EXPECT_EQ(message->reserved_name_count(), 0) << message->full_name();
      }
      // Has to run for the exempt message as well, so that the types nested in it, here Value, are
      // still visited.
      for (int j = 0; j < message->nested_type_count(); ++j) {
        stack.push_back(message->nested_type(j));
      }
    }
  }
}

// The other tests read descriptors; this one goes through the generated classes and checks that
// the declared defaults are what callers get from a field that was never set.
TEST(RestApiSchemaTest, DeclaredDefaultsReachTheGetters) {
  CreateStorageAccountRequest::Properties properties;
  // A bool without a declared default would read as false, so true can only come from the schema.
  EXPECT_TRUE(properties.supportshttpstrafficonly());
  // Storing the opposite value first gives Clear() something to undo; otherwise the check after it
  // would pass even if Clear() did nothing.
  properties.set_supportshttpstrafficonly(false);
  properties.Clear();
  EXPECT_TRUE(properties.supportshttpstrafficonly());
  // Reading a default does not make the field present. An unset field is left out of the
  // serialized message, so a reader with another default in its schema would see another value.
  EXPECT_FALSE(properties.has_supportshttpstrafficonly());
  // False is what a bool gives without any declaration too, so these two lines check the value
  // callers see, not that a default is declared. The declaration itself is covered by the count of
  // seven and by the marks in the listing.
  EXPECT_FALSE(VMInfo::DiskInfoProto().is_bootable());
  EXPECT_FALSE(DiskOrSnapshotInfo::Properties().incremental());
}

// Every message with its fields in declaration order, then its nested
// types; a dropped, renamed, renumbered or retyped field shows in the diff.
TEST(RestApiSchemaTest, EveryMessageAndField) {
  // The text has to match the output of List exactly. It starts right after the opening
  // parenthesis, since a line break there would be an extra first character, and it ends with a
  // newline, as each listed line does. The raw string lets the JSON names keep their quotes
  // without escapes. After a schema change, edit the line at the same place in declaration order,
  // and adjust the counts in the tests above when a field or type is added or removed.
  constexpr std::string_view kExpected = R"txt(message TokenResponse
  optional string resource = 1
  optional string token_type = 2
  optional string access_token = 3
  optional string expires_in = 4
  optional string expires_on = 5
message AzureStackADFSTokenResponse
  optional string token_type = 1
  optional string access_token = 2
  optional int32 expires_in = 3
message EndpointResponse
  optional EndpointResponse.Authentication authentication = 1
message EndpointResponse.Authentication
  repeated string audiences = 1
message ResourceGroupDetails
  optional string id = 1
  optional string name = 2
  optional string location = 3
  optional ResourceGroupDetails.Properties properties = 4
message ResourceGroupDetails.Properties
  optional string provisioningState = 1
message ResourceGroupResponse
  repeated ResourceGroupDetails value = 1
  optional string next_url = 2 json "nextLink"
message StorageAccountResponse
  repeated StorageAccountResponse.Value value = 1
  optional string next_url = 2 json "nextLink"
message StorageAccountResponse.Value
  optional string id = 1
  optional string name = 2
  optional string location = 3
  optional string kind = 4
message NetworkSecurityGroupResponse
  repeated NetworkSecurityGroupResponse.Value value = 1
  optional string next_url = 2 json "nextLink"
message NetworkSecurityGroupResponse.Value
  optional string id = 1
  optional string name = 2
  optional string location = 3
  optional NetworkSecurityGroupResponse.Value.Properties properties = 4
message NetworkSecurityGroupResponse.Value.Properties
  optional string provisioningState = 1
message VirtualNetworkResponse
  repeated VirtualNetworkResponse.Value value = 1
  optional string next_url = 2 json "nextLink"
message VirtualNetworkResponse.Value
  optional string id = 1
  optional string name = 2
  optional string location = 3
  optional VirtualNetworkResponse.Value.Properties properties = 4
message VirtualNetworkResponse.Value.Properties
  optional string provisioningState = 1
message SubnetResponse
  repeated SubnetResponse.Value value = 1
  optional string next_url = 2 json "nextLink"
message SubnetResponse.Value
  optional string id = 1
  optional string name = 2
  optional SubnetResponse.Value.Properties properties = 4
message SubnetResponse.Value.Properties
  optional string provisioningState = 1
message VMInfo
  optional string id = 1
  optional string name = 2
  optional string location = 3
  optional VMInfo.Properties properties = 4
  repeated VMInfo.DiskInfoProto disk_info_vec = 5
  optional Plan plan = 6
  map<string, string> tags = 7
  repeated string zones = 8
message VMInfo.ManagedDisk
  optional string storage_account_type = 1
  optional string id = 2
message VMInfo.VHD
  optional string uri = 1
message VMInfo.Properties
  optional string provisioning_state = 1
  optional string vm_id = 2
  optional VMInfo.Properties.HardwareProfile hardware_profile = 3
  optional VMInfo.Properties.StorageProfile storage_profile = 4
  optional VMInfo.Properties.NetworkProfile network_profile = 5
  repeated NetworkInterfaceResponse network_interfaces = 6
  optional string license_type = 8
  optional VMInfo.Properties.SubResource availability_set = 9
message VMInfo.Properties.HardwareProfile
  optional string vm_size = 1
message VMInfo.Properties.StorageProfile
  optional VMInfo.Properties.StorageProfile.OSDisk os_disk = 1
  repeated VMInfo.Properties.StorageProfile.DataDisk data_disks = 2
message VMInfo.Properties.StorageProfile.OSDisk
  optional string os_type = 1
  optional string name = 2
  optional string create_option = 3
  optional int32 disk_size_GB = 4
  optional string caching = 5
  optional VMInfo.ManagedDisk managed_disk = 6
  optional VMInfo.VHD vhd = 7
  optional EncryptionSettings encryption_settings = 8
message VMInfo.Properties.StorageProfile.DataDisk
  optional int64 lun = 1
  optional string name = 2
  optional string create_option = 3
  optional int32 disk_size_GB = 4
  optional string caching = 5
  optional VMInfo.ManagedDisk managed_disk = 6
  optional VMInfo.VHD vhd = 7
message VMInfo.Properties.NetworkProfile
  repeated VMInfo.Properties.NetworkProfile.NetworkInterfaces network_interfaces = 1
message VMInfo.Properties.NetworkProfile.NetworkInterfaces
  optional string id = 1
message VMInfo.Properties.SubResource
  optional string id = 1
message VMInfo.DiskInfoProto
  optional BlobProperties blob_info = 1
  optional DiskOrSnapshotInfo managed_disk_info = 2
  optional bool is_bootable = 3 default false
  optional string os_type = 4
  optional int64 lun = 5
  optional string caching = 6
  optional string name = 7
message VMInfo.TagsEntry map_entry
  optional string key = 1
  optional string value = 2
message ListVMInfo
  repeated VMInfo value = 1
  optional string nextLink = 2
message VMOptionsResponse
  repeated VMOptionsResponse.Value value = 1
message VMOptionsResponse.Value
  optional string name = 1
  optional int32 numberOfCores = 2
  optional int64 memoryInMB = 3
  optional int32 maxDataDiskCount = 4
message CreateResourceGroupRequest
  optional string location = 1
  map<string, string> tags = 2
message CreateResourceGroupRequest.TagsEntry map_entry
  optional string key = 1
  optional string value = 2
message CreateStorageAccountRequest
  optional string location = 1
  optional CreateStorageAccountRequest.Properties properties = 2
  optional CreateStorageAccountRequest.Sku sku = 3
  optional string kind = 4
  map<string, string> tags = 5
message CreateStorageAccountRequest.Properties
  optional string accessTier = 1
  optional bool supportsHttpsTrafficOnly = 2 default true
message CreateStorageAccountRequest.Sku
  optional string name = 1
message CreateStorageAccountRequest.TagsEntry map_entry
  optional string key = 1
  optional string value = 2
message CreateStorageAccountResponse
  optional string id = 1
  optional string name = 2
  optional string location = 3
  optional string type = 4
  optional string kind = 5
message ListStorageAccountKeyResponse
  repeated ListStorageAccountKeyResponse.Keys keys = 1
message ListStorageAccountKeyResponse.Keys
  optional string keyName = 1
  optional string value = 2
  optional string permissions = 3
message CreateVirtualNetworkRequest
  optional string location = 1
  optional CreateVirtualNetworkRequest.Properties properties = 2
  map<string, string> tags = 3
message CreateVirtualNetworkRequest.Properties
  optional CreateVirtualNetworkRequest.Properties.AddressSpace addressSpace = 1
  repeated CreateVirtualNetworkRequest.Properties.Subnet subnets = 2
message CreateVirtualNetworkRequest.Properties.AddressSpace
  repeated string addressPrefixes = 1
message CreateVirtualNetworkRequest.Properties.Subnet
  optional string name = 1
  optional CreateVirtualNetworkRequest.Properties.Subnet.Properties properties = 2
message CreateVirtualNetworkRequest.Properties.Subnet.Properties
  optional string addressPrefix = 1
message CreateVirtualNetworkRequest.TagsEntry map_entry
  optional string key = 1
  optional string value = 2
message CreateVirtualNetworkResponse
  optional string id = 1
  optional string name = 2
  optional string location = 3
message CreateSubnetRequest
  optional CreateSubnetRequest.Properties properties = 1
message CreateSubnetRequest.Properties
  optional string addressPrefix = 1
message CreateSubnetResponse
  optional string id = 1
  optional string name = 2
message CreateDeploymentRequest
  optional CreateDeploymentRequest.Properties properties = 1
message CreateDeploymentRequest.Properties
  optional CreateDeploymentRequest.Properties.TemplateLink templateLink = 1
  optional string template = 4
  optional string mode = 2
  optional CreateDeploymentRequest.Properties.DebugSetting debugSetting = 5
  optional CreateDeploymentRequest.Properties.Parameters parameters = 3
message CreateDeploymentRequest.Properties.TemplateLink
  optional string uri = 1
  optional string contentVersion = 2
message CreateDeploymentRequest.Properties.DebugSetting
  optional string detailLevel = 1
message CreateDeploymentRequest.Properties.Parameters
  optional CreateDeploymentRequest.Properties.Parameters.Value customVmName = 1
  optional CreateDeploymentRequest.Properties.Parameters.Value sizeOfEachSSDDiskInGB = 6
  optional CreateDeploymentRequest.Properties.Parameters.Value sizeOfEachHDDDiskInGB = 7
  optional CreateDeploymentRequest.Properties.Parameters.Value adminUsername = 8
  optional CreateDeploymentRequest.Properties.Parameters.Value adminPassword = 9
  optional CreateDeploymentRequest.Properties.Parameters.Value vmSize = 13
  optional CreateDeploymentRequest.Properties.Parameters.Value osFileName = 14
  optional CreateDeploymentRequest.Properties.Parameters.Value vpnResourceGroupName = 16
  optional CreateDeploymentRequest.Properties.Parameters.Value vpnVirtualNetworkName = 17
  optional CreateDeploymentRequest.Properties.Parameters.Value vpnSubnetName = 18
  optional CreateDeploymentRequest.Properties.Parameters.Value productOffer = 19
  optional CreateDeploymentRequest.Properties.Parameters.Value numVMs = 20
  optional CreateDeploymentRequest.Properties.Parameters.Value vmIpAddresses = 22
  optional CreateDeploymentRequest.Properties.Parameters.Value numVMsPerStorageAccount = 23
  optional CreateDeploymentRequest.Properties.Parameters.Value numStorageAccounts = 24
  optional CreateDeploymentRequest.Properties.Parameters.Value vmStartIndex = 25
  optional CreateDeploymentRequest.Properties.Parameters.Value resourceGroupIndex = 26
  optional CreateDeploymentRequest.Properties.Parameters.Value storageServiceUrlSuffix = 27
  optional CreateDeploymentRequest.Properties.Parameters.Value storageAccountName = 28
  optional CreateDeploymentRequest.Properties.Parameters.Value deletionPrevention = 29
  optional CreateDeploymentRequest.Properties.Parameters.Value hyperVGeneration = 30
message CreateDeploymentRequest.Properties.Parameters.Value
  optional string value = 1
message CreateDeploymentResponse
  optional string id = 1
  optional string name = 2
  optional CreateDeploymentResponse.Properties properties = 3
message CreateDeploymentResponse.Properties
  optional string provisioningState = 1
message CreateClonedVMRequest
  optional CreateClonedVMRequest.Properties properties = 1
message CreateClonedVMRequest.Properties
  optional CreateClonedVMRequest.Properties.TemplateLink templateLink = 1
  optional string template = 4
  optional string mode = 2
  optional CreateClonedVMRequest.Properties.Parameters parameters = 3
message CreateClonedVMRequest.Properties.TemplateLink
  optional string uri = 1
  optional string contentVersion = 2
message CreateClonedVMRequest.Properties.Parameters
  optional CreateClonedVMRequest.Properties.Parameters.Value vmName = 1
  optional CreateClonedVMRequest.Properties.Parameters.Value osDiskVhdUri = 2
  optional CreateClonedVMRequest.Properties.Parameters.Value osType = 3
  optional CreateClonedVMRequest.Properties.Parameters.Value vmSize = 4
  optional CreateClonedVMRequest.Properties.Parameters.Value networkResourceGroup = 9
  optional CreateClonedVMRequest.Properties.Parameters.Value vnetName = 5
  optional CreateClonedVMRequest.Properties.Parameters.Value subnetName = 6
  optional CreateClonedVMRequest.Properties.Parameters.Value numDataDiskUrl = 7
  optional CreateClonedVMRequest.Properties.Parameters.Value listDataDiskUrl = 8
  optional CreateClonedVMRequest.Properties.Parameters.Value hyperVGeneration = 16
  optional CreateClonedVMRequest.Properties.Parameters.Value storageAccountId = 17
  optional CreateClonedVMRequest.Properties.Parameters.Value create_managed_disk = 10
  optional CreateClonedVMRequest.Properties.Parameters.Value managed_os_disk_name = 11 json "managedOSDiskName"
  optional CreateClonedVMRequest.Properties.Parameters.Value os_disk_sku = 12 json "osDiskSKU"
  optional CreateClonedVMRequest.Properties.Parameters.Value list_managed_data_disk_name = 13
  optional CreateClonedVMRequest.Properties.Parameters.Value list_managed_data_disk_sku = 14 json "listManagedDataDiskSKU"
  optional CreateClonedVMRequest.Properties.Parameters.Value max_no_of_data_disks_supported = 15 json "maxNumberOfDataDisksSupported"
  optional CreateClonedVMRequest.Properties.Parameters.Value availabilitySetId = 18
message CreateClonedVMRequest.Properties.Parameters.Value
  optional string value = 1
message CreateClonedVMResponse
  optional string id = 1
  optional string name = 2
  optional CreateClonedVMResponse.Properties properties = 3
message CreateClonedVMResponse.Properties
  optional string provisioningState = 1
  optional string timestamp = 2
  optional CreateClonedVMResponse.Properties.Error error = 3
message CreateClonedVMResponse.Properties.Error
  optional string code = 1
  optional string message = 2
  repeated CreateClonedVMResponse.Properties.Error.Details details = 3
message CreateClonedVMResponse.Properties.Error.Details
  optional string code = 1
  optional string message = 2
message GetNicAddressResponse
  repeated GetNicAddressResponse.Value value = 1
  optional string next_url = 2 json "nextLink"
message GetNicAddressResponse.Value
  optional string id = 1
  optional string name = 2
  optional GetNicAddressResponse.Value.Properties properties = 3
message GetNicAddressResponse.Value.Properties
  optional string provisioningState = 1
  repeated GetNicAddressResponse.Value.Properties.IpConfigurations ipConfigurations = 2
message GetNicAddressResponse.Value.Properties.IpConfigurations
  optional string id = 1
  optional string name = 2
  optional GetNicAddressResponse.Value.Properties.IpConfigurations.Properties properties = 3
message GetNicAddressResponse.Value.Properties.IpConfigurations.Properties
  optional string provisioningState = 1
  optional string privateIPAddress = 2
  optional GetNicAddressResponse.Value.Properties.IpConfigurations.Properties.Subnet subnet = 3
  repeated GetNicAddressResponse.Value.Properties.IpConfigurations.Properties.LoadBalancerBackendAddressPools loadBalancerBackendAddressPools = 4
message GetNicAddressResponse.Value.Properties.IpConfigurations.Properties.Subnet
  optional string id = 1
message GetNicAddressResponse.Value.Properties.IpConfigurations.Properties.LoadBalancerBackendAddressPools
  optional string id = 1
message GetSpecificNicAddressResponse
  optional string id = 1
  optional string name = 2
  optional GetSpecificNicAddressResponse.Properties properties = 3
message GetSpecificNicAddressResponse.Properties
  optional string provisioningState = 1
  repeated GetSpecificNicAddressResponse.Properties.IpConfigurations ipConfigurations = 2
message GetSpecificNicAddressResponse.Properties.IpConfigurations
  optional string id = 1
  optional string name = 2
  optional GetSpecificNicAddressResponse.Properties.IpConfigurations.Properties properties = 3
message GetSpecificNicAddressResponse.Properties.IpConfigurations.Properties
  optional string provisioningState = 1
  optional string privateIPAddress = 2
  optional GetSpecificNicAddressResponse.Properties.IpConfigurations.Properties.Subnet subnet = 3
  repeated GetSpecificNicAddressResponse.Properties.IpConfigurations.Properties.LoadBalancerBackendAddressPools loadBalancerBackendAddressPools = 4
message GetSpecificNicAddressResponse.Properties.IpConfigurations.Properties.Subnet
  optional string id = 1
message GetSpecificNicAddressResponse.Properties.IpConfigurations.Properties.LoadBalancerBackendAddressPools
  optional string id = 1
message GetPublicIPResponse
  repeated GetPublicIPResponse.Value value = 1
message GetPublicIPResponse.Value
  optional string id = 1
  optional string name = 2
  optional GetPublicIPResponse.Value.Properties properties = 3
message GetPublicIPResponse.Value.Properties
  optional string provisioningState = 1
  optional string ipAddress = 2
  optional GetPublicIPResponse.Value.Properties.DnsSettings dnsSettings = 3
message GetPublicIPResponse.Value.Properties.DnsSettings
  optional string domainNameLabel = 1
  optional string fqdn = 2
message DissociateVMPublicIPRequest
  optional string location = 1
  optional DissociateVMPublicIPRequest.Properties properties = 2
message DissociateVMPublicIPRequest.Properties
  repeated DissociateVMPublicIPRequest.Properties.IpConfigurations ipConfigurations = 1
message DissociateVMPublicIPRequest.Properties.IpConfigurations
  optional string name = 1
  optional DissociateVMPublicIPRequest.Properties.IpConfigurations.Properties properties = 2
message DissociateVMPublicIPRequest.Properties.IpConfigurations.Properties
  optional DissociateVMPublicIPRequest.Properties.IpConfigurations.Properties.Subnet subnet = 1
  optional string privateIPAllocationMethod = 2
  repeated DissociateVMPublicIPRequest.Properties.IpConfigurations.Properties.LoadBalancerBackendAddressPools loadBalancerBackendAddressPools = 3
message DissociateVMPublicIPRequest.Properties.IpConfigurations.Properties.Subnet
  optional string id = 1
message DissociateVMPublicIPRequest.Properties.IpConfigurations.Properties.LoadBalancerBackendAddressPools
  optional string id = 1
message DissociateVMPublicIPResponse
  optional string name = 1
  optional string id = 2
  optional DissociateVMPublicIPResponse.Properties properties = 3
message DissociateVMPublicIPResponse.Properties
  optional string provisioningState = 1
message GetVirtualNetworkInfoResponse
  optional string id = 1
  optional string name = 2
  optional GetVirtualNetworkInfoResponse.Properties properties = 3
message GetVirtualNetworkInfoResponse.Properties
  optional string provisioningState = 1
  repeated GetVirtualNetworkInfoResponse.Properties.Subnets subnets = 2
message GetVirtualNetworkInfoResponse.Properties.Subnets
  optional string id = 1
  optional string name = 2
  optional GetVirtualNetworkInfoResponse.Properties.Subnets.Properties properties = 3
message GetVirtualNetworkInfoResponse.Properties.Subnets.Properties
  optional string provisioningState = 1
  optional string addressPrefix = 2
message GetLoadBalancerInfoResponse
  optional string id = 1
  optional string name = 2
  optional GetLoadBalancerInfoResponse.Properties properties = 3
message GetLoadBalancerInfoResponse.Properties
  optional string provisioningState = 1
  repeated GetLoadBalancerInfoResponse.Properties.FrontendIPConfigurations frontendIPConfigurations = 2
message GetLoadBalancerInfoResponse.Properties.FrontendIPConfigurations
  optional string id = 1
  optional string name = 2
  optional GetLoadBalancerInfoResponse.Properties.FrontendIPConfigurations.Properties properties = 3
message GetLoadBalancerInfoResponse.Properties.FrontendIPConfigurations.Properties
  optional string provisioningState = 1
  optional string privateIPAddress = 2
message ListSASTokenResponse
  optional string accountSasToken = 1
message VMEntitiesResponse
  optional VMEntitiesResponse.Properties properties = 1
message VMEntitiesResponse.Properties
  optional string vmId = 1
  optional VMEntitiesResponse.Properties.StorageProfile storageProfile = 2
  optional VMEntitiesResponse.Properties.NetworkProfile networkProfile = 3
message VMEntitiesResponse.Properties.StorageProfile
  optional VMEntitiesResponse.Properties.StorageProfile.OsDisk osDisk = 1
  repeated VMEntitiesResponse.Properties.StorageProfile.DataDisk dataDisks = 2
message VMEntitiesResponse.Properties.StorageProfile.OsDisk
  optional string osType = 1
  optional string name = 2
  optional string createOption = 3
  optional int32 diskSizeGB = 4
  optional VMEntitiesResponse.Properties.StorageProfile.OsDisk.Vhd vhd = 5
message VMEntitiesResponse.Properties.StorageProfile.OsDisk.Vhd
  optional string uri = 1
message VMEntitiesResponse.Properties.StorageProfile.DataDisk
  optional int32 diskSizeGB = 1
  optional VMEntitiesResponse.Properties.StorageProfile.DataDisk.Vhd vhd = 2
message VMEntitiesResponse.Properties.StorageProfile.DataDisk.Vhd
  optional string uri = 1
message VMEntitiesResponse.Properties.NetworkProfile
  repeated VMEntitiesResponse.Properties.NetworkProfile.NetworkInterfaces networkInterfaces = 1
message VMEntitiesResponse.Properties.NetworkProfile.NetworkInterfaces
  optional string id = 1
message DiskOrSnapshotInfo
  optional string managed_by = 1
  optional string type = 2
  optional string location = 3
  optional string id = 4
  optional string name = 5
  optional DiskOrSnapshotInfo.Sku sku = 6
  optional DiskOrSnapshotInfo.Properties properties = 7
  map<string, string> tags = 8
  repeated string zones = 9
message DiskOrSnapshotInfo.Sku
  optional string name = 1
message DiskOrSnapshotInfo.Properties
  optional string os_type = 1
  optional DiskOrSnapshotInfo.Properties.CreationData creation_data = 2
  optional int64 disk_size_GB = 3 deprecated
  optional string disk_state = 4
  optional EncryptionSettings encryption_settings = 5
  optional string time_created = 6
  optional string provisioning_state = 7
  optional string hyper_v_generation = 8
  optional int64 disk_size_bytes = 9
  optional DiskOrSnapshotInfo.Properties.EncryptionSettingsCollection encryption_settings_collection = 10
  optional bool incremental = 11 default false
  optional string disk_access_id = 12
  optional string network_access_policy = 13
  optional string public_network_access = 14
message DiskOrSnapshotInfo.Properties.CreationData
  optional string create_option = 1
  optional DiskOrSnapshotInfo.Properties.CreationData.ImageDiskReference image_disk_reference = 2
  optional string source_resource_id = 3
  optional string source_uri = 4
  optional string storage_account_id = 5
  optional int64 upload_size_bytes = 6
message DiskOrSnapshotInfo.Properties.CreationData.ImageDiskReference
  optional string id = 1
  optional int64 lun = 2
message DiskOrSnapshotInfo.Properties.EncryptionSettingsCollection
  optional bool enabled = 1
  repeated EncryptionSettings encryption_settings = 2
  optional string encryption_settings_version = 3
message DiskOrSnapshotInfo.TagsEntry map_entry
  optional string key = 1
  optional string value = 2
message CreateSnapshotRequest
  optional string location = 1
  map<string, string> tags = 2
  optional CreateSnapshotRequest.Sku sku = 3
  optional CreateSnapshotRequest.Properties properties = 4
message CreateSnapshotRequest.TagsEntry map_entry
  optional string key = 1
  optional string value = 2
message CreateSnapshotRequest.Sku
  optional string name = 1
message CreateSnapshotRequest.Properties
  optional CreateSnapshotRequest.Properties.CreationData creation_data = 1
  optional int64 disk_size_GB = 2
  optional bool incremental = 3 default false
  optional string disk_access_id = 4
  optional string network_access_policy = 5
message CreateSnapshotRequest.Properties.CreationData
  optional string create_option = 1
  optional string source_resource_id = 2
message UpdateSnapshotRequest
  optional UpdateSnapshotRequest.Sku sku = 1
  map<string, string> tags = 2
  optional string location = 4
  optional UpdateSnapshotRequest.Properties properties = 3
message UpdateSnapshotRequest.Sku
  optional string name = 1
message UpdateSnapshotRequest.TagsEntry map_entry
  optional string key = 1
  optional string value = 2
message UpdateSnapshotRequest.Properties
  optional UpdateSnapshotRequest.Properties.CreationData creation_data = 1
  optional string disk_access_id = 2
  optional string network_access_policy = 3
message UpdateSnapshotRequest.Properties.CreationData
  optional string create_option = 1
  optional string source_resource_id = 2
message GetSASUrlRequest
  required string access = 1
  required int64 duration_in_seconds = 2
message StatusResponse
  optional string start_time = 1
  optional string end_time = 2
  optional string status = 3
  optional StatusResponse.Properties properties = 4
  optional string name = 5
message StatusResponse.Properties
  optional StatusResponse.Properties.Output output = 1
message StatusResponse.Properties.Output
  optional string access_SAS = 1
message BlobProperties
  optional string blob_name = 1
  optional string snapshot_id = 2
  optional int64 blob_size_bytes = 3
  optional int64 blob_logical_size_bytes = 12
  optional int64 blob_sequence_number = 4
  optional string blob_etag = 5
  optional string lease_state = 6
  optional string lease_status = 7
  optional string blob_url = 8
  optional string storage_account = 9
  optional string storage_access_key = 10
  optional string storage_container = 11
  optional string azure_stack_region = 13
  optional string azure_stack_hub_domain_name = 14
message NetworkInterfaceProperties
  repeated NetworkInterfaceProperties.IPConfigurations ip_configurations = 1
  optional bool enable_accelerated_networking = 2 default false
  optional NetworkInterfaceProperties.NetworkSecurityGroup network_security_group = 3
  optional bool primary = 4 default false
  optional string mac_address = 5
message NetworkInterfaceProperties.IPConfigurations
  optional string name = 1
  optional string id = 2
  optional NetworkInterfaceProperties.IPConfigurations.Properties properties = 3
message NetworkInterfaceProperties.IPConfigurations.Properties
  optional NetworkInterfaceProperties.IPConfigurations.Properties.PublicIPAddress public_ip = 1 json "publicIPAddress"
  optional string privateIPAddress = 2
  optional string provisioning_state = 3
  optional NetworkInterfaceProperties.IPConfigurations.Properties.Subnet subnet = 4
  optional bool primary = 5 default false
message NetworkInterfaceProperties.IPConfigurations.Properties.PublicIPAddress
  optional string id = 1
message NetworkInterfaceProperties.IPConfigurations.Properties.Subnet
  optional string id = 1
message NetworkInterfaceProperties.NetworkSecurityGroup
  optional string id = 1
message CreateNetworkInterfaceRequest
  optional string etag = 1
  optional string id = 2
  optional string location = 3
  optional NetworkInterfaceProperties properties = 4
  map<string, string> tags = 5
message CreateNetworkInterfaceRequest.TagsEntry map_entry
  optional string key = 1
  optional string value = 2
message NetworkInterfaceResponse
  optional string name = 1
  optional string id = 2
  optional string location = 3
  optional NetworkInterfaceProperties properties = 4
message NetworkProfile
  repeated NetworkProfile.NetworkInterfaces network_interfaces = 1
message NetworkProfile.NetworkInterfaces
  optional string id = 1
  optional NetworkProfile.NetworkInterfaces.Properties properties = 2
message NetworkProfile.NetworkInterfaces.Properties
  optional bool primary = 1
message CreateVMRequest
  optional string location = 1
  optional CreateVMRequest.Properties properties = 2
  map<string, string> tags = 3
  optional string name = 4
  optional Plan plan = 5
  repeated string zones = 6
message CreateVMRequest.ManagedDisk
  optional string storage_account_type = 1
  optional string id = 2
message CreateVMRequest.VHD
  optional string uri = 1
message CreateVMRequest.DiskProfile
  optional string os_type = 1
  optional string caching = 2
  optional string create_option = 3
  optional string name = 4
  optional double disk_size_GB = 5
  optional double lun = 6
  optional CreateVMRequest.VHD vhd = 7
  optional CreateVMRequest.ManagedDisk managed_disk = 9
  optional EncryptionSettings encryption_settings = 8
message CreateVMRequest.Properties
  optional CreateVMRequest.Properties.HardwareProfile hardware_profile = 1
  optional CreateVMRequest.Properties.StorageProfile storage_profile = 2
  optional CreateVMRequest.Properties.OSProfile os_profile = 3
  optional NetworkProfile network_profile = 4
  optional string license_type = 5
  optional CreateVMRequest.Properties.SubResource availability_set = 6
message CreateVMRequest.Properties.HardwareProfile
  optional string vm_size = 1
message CreateVMRequest.Properties.StorageProfile
  optional CreateVMRequest.Properties.StorageProfile.ImageReference image_reference = 1
  optional CreateVMRequest.DiskProfile os_disk = 2
  repeated CreateVMRequest.DiskProfile data_disks = 3
message CreateVMRequest.Properties.StorageProfile.ImageReference
  optional string sku = 1
  optional string publisher = 2
  optional string version = 3
  optional string offer = 4
message CreateVMRequest.Properties.OSProfile
  optional string admin_username = 1
  optional string admin_password = 2
  optional string computer_name = 3
message CreateVMRequest.Properties.SubResource
  optional string id = 1
message CreateVMRequest.TagsEntry map_entry
  optional string key = 1
  optional string value = 2
message EncryptionSettings
  optional bool enabled = 1
  optional EncryptionSettings.DiskEncryptionKey disk_encryption_key = 2
  optional EncryptionSettings.KeyEncryptionKey key_encryption_key = 3
message EncryptionSettings.DiskEncryptionKey
  optional EncryptionSettings.DiskEncryptionKey.SourceVault source_vault = 1
  optional string secret_url = 2
message EncryptionSettings.DiskEncryptionKey.SourceVault
  optional string id = 1
message EncryptionSettings.KeyEncryptionKey
  optional EncryptionSettings.KeyEncryptionKey.SourceVault source_vault = 1
  optional string key_url = 2
message EncryptionSettings.KeyEncryptionKey.SourceVault
  optional string id = 1
message CreateStorageContainerRequest
  optional CreateStorageContainerRequest.Properties properties = 1
message CreateStorageContainerRequest.Properties
  optional string metadata = 1
  optional CreateStorageContainerRequest.Properties.PublicAccess public_access = 2
message CreateStorageContainerRequest.Properties.PublicAccess
  optional string access_level = 1
message CreateStorageContainerResponse
  optional string id = 1
  optional string name = 2
message Plan
  optional string name = 1
  optional string publisher = 2
  optional string product = 3
  optional string promotion_code = 4
message RunCommandRequest
  optional string commandId = 1
  repeated RunCommandRequest.RunCommandInputParameter parameters = 2
  repeated string script = 3
message RunCommandRequest.RunCommandInputParameter
  optional string name = 1
  optional string value = 2
message ListServiceSASRequest
  optional string canonicalized_resource_path = 1 json "canonicalizedResource"
  optional string signed_expiry = 2
  optional string signed_ip = 3
  optional string signed_permission = 4
  optional string signed_protocol = 5
  optional string signed_resource = 6
message ListServiceSASResponse
  optional string service_sas_token = 1
message AvailabilitySet
  optional string id = 1
  optional string name = 2
  optional string location = 3
  optional AvailabilitySet.Properties properties = 4
message AvailabilitySet.Properties
  optional int32 platform_fault_domain_count = 1
  optional int32 platform_update_domain_count = 2
message AvailabilitySetsResponse
  repeated AvailabilitySet value = 1
  optional string next_url = 2 json "nextLink"
message PrivateLinkServiceConnections
  optional string name = 1
  optional PrivateLinkServiceConnections.Properties properties = 2
message PrivateLinkServiceConnections.Properties
  optional string private_link_service_id = 1
  repeated string group_ids = 2
  optional string provisioning_state = 3
  optional PrivateLinkServiceConnections.Properties.PrivateLinkServiceConnectionState connection_status = 4 json "privateLinkServiceConnectionState"
message PrivateLinkServiceConnections.Properties.PrivateLinkServiceConnectionState
  optional string status = 1
message PrivateEndpointConfig
  optional string location = 1
  optional string id = 2
  map<string, string> tags = 3
  optional PrivateEndpointConfig.Properties properties = 4
message PrivateEndpointConfig.TagsEntry map_entry
  optional string key = 1
  optional string value = 2
message PrivateEndpointConfig.Properties
  optional string provisioning_state = 1
  repeated PrivateLinkServiceConnections private_link_service_connections = 2
  optional PrivateEndpointConfig.Properties.Subnet subnet = 3
  repeated PrivateEndpointConfig.Properties.CustomDnsConfigs custom_dns_configs = 4
message PrivateEndpointConfig.Properties.Subnet
  optional string id = 1
message PrivateEndpointConfig.Properties.CustomDnsConfigs
  optional string fqdn = 1
  repeated string ip_addresses = 2
message PrivateEndpointConnections
  optional PrivateEndpointConnections.Properties properties = 1
message PrivateEndpointConnections.Properties
  optional string provisioning_state = 1
  optional PrivateEndpointConnections.Properties.PrivateEndpoint private_endpoint = 2
  optional PrivateEndpointConnections.Properties.PrivateLinkServiceConnectionState connection_status = 3 json "privateLinkServiceConnectionState"
message PrivateEndpointConnections.Properties.PrivateEndpoint
  optional string id = 1
message PrivateEndpointConnections.Properties.PrivateLinkServiceConnectionState
  optional string status = 1
message DiskAccessConfig
  optional string location = 1
  optional string id = 2
  map<string, string> tags = 3
  optional DiskAccessConfig.Properties properties = 4
message DiskAccessConfig.TagsEntry map_entry
  optional string key = 1
  optional string value = 2
message DiskAccessConfig.Properties
  optional string provisioning_state = 1
  repeated PrivateEndpointConnections private_endpoint_connections = 2
message CreateDnsRecordConfig
  optional string id = 1
  optional string etag = 2
  optional string name = 3
  optional string type = 4
  optional CreateDnsRecordConfig.Properties properties = 5
message CreateDnsRecordConfig.Properties
  optional int32 ttl = 1
  optional string fqdn = 2
  optional bool is_auto_registered = 3
  repeated CreateDnsRecordConfig.Properties.ARecords a_records = 4
message CreateDnsRecordConfig.Properties.ARecords
  optional string ip_addresses = 1 json "ipv4Address"
)txt";
  std::string actual;
  for (int i = 0; i < File()->message_type_count(); ++i) {
    // Only top-level messages are passed in, because List adds the nested ones itself. Each call
    // appends to the same string, so the result follows the order of the file.
    List(File()->message_type(i), &actual);
  }
  // The whole schema is compared as one string, so it also catches changes that leave every total
  // the same, such as two swapped field numbers or an int32 turned into an int64.
  EXPECT_EQ(actual, kExpected);
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
