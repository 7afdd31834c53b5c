// Reading reply bodies into the schema: the JSON names, presence, skipped
// members, enum values and the failures, with the caller's message kept.
#include "kavix/cloud/connectors/gcp/rest_api_reader.h"

#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/gcp/gcp_entities.pb.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"

namespace velantra::kavix::cloud::gcp {
namespace {

namespace pb = google::protobuf;

// Makes an empty message from its full type name, package included, by way of the generated
// descriptor pool. An unknown name gives null, which the table tests assert against before they
// use the message: DiskInfo, for one, is found under velantra.kavix.cloud and not under the gcp
// package.
std::unique_ptr<pb::Message> NewMessage(const std::string& type) {
  // Both files are linked in through these.
  (void)VMInfo::descriptor();
  (void)cloud::DiskInfo::descriptor();
  const pb::Descriptor* descriptor =
      pb::DescriptorPool::generated_pool()->FindMessageTypeByName(type);
  if (descriptor == nullptr) return nullptr;
  // The factory owns the prototype and keeps it; New() makes a separate instance that the caller
  // owns.
  return std::unique_ptr<pb::Message>(
      pb::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
}

// Builds the expected message from protobuf text form. Empty text is valid and gives a message
// with nothing set, which the "{}" cases rely on. The type has to be one NewMessage knows, since
// the result is dereferenced here without a check; the caller has already made a message of the
// same type. A typing error in the text fails the test and prints the text.
std::unique_ptr<pb::Message> FromText(const std::string& type,
                                      const std::string& text) {
  std::unique_ptr<pb::Message> message = NewMessage(type);
  EXPECT_TRUE(pb::TextFormat::ParseFromString(text, message.get())) << text;
  return message;
}

// One reply body and the whole message it must produce. The members point at string literals, so
// they stay valid for the whole run.
struct ReadCase {
  const char* type;  // full name
  const char* body;
  const char* expected;  // text form; presence counts
};

// Each body is read into exactly the expected message: what is not listed
// must be unset (MessageDifferencer tells a set 0 from an unset field).
TEST(RestApiReaderTest, BodiesReadIntoExactlyTheseFields) {
  // The type decides the limits: a snapshot's disk_size_gb is an int32, so 2147483647 is its
  // largest value, while a VM disk's is an int64 and takes 9223372036854775807. Zero and empty
  // values that the body carries count as set, so "index": 0 must give id: 0 and the label "empty"
  // must stay, whereas null must give no field at all. A null inside a list element still leaves
  // the element itself, which is why the expected text there is "disks {}". When adding a case,
  // list every field the body sets, because an extra one fails too.
  const std::vector<ReadCase> kCases = {
      // The declared JSON names that differ from the field names.
      {"velantra.kavix.cloud.gcp.VMInfo",
       R"({"labels": {"team": "db", "empty": ""},
           "networkInterfaces": [{"networkIP": "10.0.0.2",
             "accessConfigs": [{"natIP": "34.1.2.3", "type": "ONE_TO_ONE_NAT"}]}],
           "disks": [{"boot": true, "index": 0, "labels": {"k": "v"},
                      "type": "PERSISTENT"}]})",
       R"(labels_map { key: "team" value: "db" }
          labels_map { key: "empty" value: "" }
          network_interfaces { network_ip: "10.0.0.2"
            access_configs { nat_ip: "34.1.2.3" type: "ONE_TO_ONE_NAT" } }
          disks { is_bootable: true id: 0 labels_map { key: "k" value: "v" }
                  type: "PERSISTENT" })"},
      {"velantra.kavix.cloud.gcp.ProjectMetadata",
       R"({"projectId": "p1", "labels": {"env": "prod"}})",
       R"(project_id: "p1" labels_map { key: "env" value: "prod" })"},
      {"velantra.kavix.cloud.gcp.SnapshotInfo",
       R"({"labels": {"a": "1"}, "diskSizeGb": "10"})",
       R"(labels_map { key: "a" value: "1" } disk_size_gb: 10)"},
      // "type" of a disk is its disk type; inside a guest feature it is the
      // feature's own.
      {"velantra.kavix.cloud.DiskInfo",
       R"({"selfLink": "https://c/d1", "type": "https://c/pd-ssd",
           "labels": {"x": "y"}, "guestOsFeatures": [{"type": "UEFI_COMPATIBLE"}],
           "lastAttachTimestamp": "t1", "lastDetachTimestamp": "t2"})",
       R"(selflink: "https://c/d1" disk_type: "https://c/pd-ssd"
          labels_map { key: "x" value: "y" } guest_os_features { type: "UEFI_COMPATIBLE" }
          lastAttachTimestamp: "t1" lastDetachTimestamp: "t2")"},
      // The declared field name is read like the JSON name; a near miss
      // ("natIp") is an undeclared member.
      {"velantra.kavix.cloud.gcp.ListSubnetsResult",
       R"({"items": [{"ip_cidr_range": "10.0.0.0/24", "gatewayAddress": "10.0.0.1"}],
           "next_page_token": "t2"})",
       R"(items { ip_cidr_range: "10.0.0.0/24" gateway_address: "10.0.0.1" }
          next_page_token: "t2")"},
      {"velantra.kavix.cloud.gcp.VMInfo",
       R"({"networkInterfaces": [{"accessConfigs": [{"natIp": "34.1.2.3"}]}]})",
       R"(network_interfaces { access_configs {} })"},
      // Undeclared members, objects and arrays among them, at every depth.
      {"velantra.kavix.cloud.gcp.GetSubnetInfoResult",
       R"({"kind": "compute#subnetwork", "id": "123", "name": "s1",
           "secondaryIpRanges": [{"rangeName": "r", "ipCidrRange": "10.1.0.0/16"}],
           "logConfig": {"enable": false, "metadata": {"x": [1, 2, {"y": null}]}},
           "gatewayAddress": "10.0.0.1", "ipCidrRange": "10.0.0.0/24",
           "network": "https://c/n1", "privateIpGoogleAccess": true,
           "fingerprint": "abc=", "stackType": "IPV4_ONLY"})",
       R"(id: "123" name: "s1" gateway_address: "10.0.0.1"
          ip_cidr_range: "10.0.0.0/24" network: "https://c/n1")"},
      {"velantra.kavix.cloud.gcp.ListVpcResult",
       R"({"items": [{"id": "1", "name": "n1", "subnetworks": ["a"]}],
           "nextPageToken": "dropped"})",
       R"(items { id: "1" name: "n1" } next_page_token: "dropped")"},
      // {} and null fill nothing; a list answer without items is empty.
      {"velantra.kavix.cloud.gcp.ListIpAddressesResult", "{}", ""},
      {"velantra.kavix.cloud.gcp.ListIpAddressesResult",
       R"({"items": null, "nextPageToken": null})", ""},
      {"velantra.kavix.cloud.gcp.IpAddress", R"({"address": "10.0.0.9"})",
       R"(address: "10.0.0.9")"},
      {"velantra.kavix.cloud.gcp.GetOperationStatusResult",
       R"({"status": "DONE", "error": null})", R"(status: "DONE")"},
      {"velantra.kavix.cloud.gcp.CloudFunction",
       R"({"name": "f", "status": "ACTIVE", "httpsTrigger": null})",
       R"(name: "f" status: "ACTIVE")"},
      {"velantra.kavix.cloud.gcp.CloudFunctionResponseBody", "{}", ""},
      {"velantra.kavix.cloud.gcp.VMInfo",
       R"({"disks": [{"labels": null, "index": null}], "metadata": null})",
       R"(disks {})"},
      // Error entries keep answer order; their extra members are dropped.
      {"velantra.kavix.cloud.gcp.GetOperationStatusResult",
       R"({"status": "DONE", "error": {"errors": [
           {"code": "QUOTA_EXCEEDED", "message": "m1", "location": "x"},
           {"code": "IP_SPACE_EXHAUSTED", "message": "m2"}]}})",
       R"(status: "DONE" error { errors { code: "QUOTA_EXCEEDED" message: "m1" }
                                 errors { code: "IP_SPACE_EXHAUSTED" message: "m2" } })"},
      // Repeated keys of metadata items both stay, in order.
      {"velantra.kavix.cloud.gcp.ProjectInfo",
       R"({"commonInstanceMetadata": {"items": [{"key": "a", "value": "1"},
                                                {"key": "a", "value": "2"}]}})",
       R"(common_instance_metadata { items { key: "a" value: "1" }
                                     items { key: "a" value: "2" } })"},
      // 64-bit integers from text or a number, up to the limit.
      {"velantra.kavix.cloud.DiskInfo", R"({"sizeGb": 10})", "size_gb: 10"},
      {"velantra.kavix.cloud.DiskInfo", R"({"sizeGb": "10"})", "size_gb: 10"},
      {"velantra.kavix.cloud.gcp.VMInfo",
       R"({"disks": [{"diskSizeGb": "9223372036854775807"}]})",
       "disks { disk_size_gb: 9223372036854775807 }"},
      {"velantra.kavix.cloud.gcp.SnapshotInfo", R"({"diskSizeGb": 2147483647})",
       "disk_size_gb: 2147483647"},
      // The enum by name or number; text it does not declare leaves it unset.
      {"velantra.kavix.cloud.gcp.ProjectMetadata", R"({"projectId": "p", "labels": {}})",
       R"(project_id: "p")"},
      {"velantra.kavix.cloud.gcp.ProjectMetadata", R"({"lifecycleState": "ACTIVE"})",
       "lifecycle_state: ACTIVE"},
      {"velantra.kavix.cloud.gcp.ProjectMetadata", R"({"lifecycleState": 1})",
       "lifecycle_state: ACTIVE"},
      {"velantra.kavix.cloud.gcp.ListProjectsResult",
       R"({"projects": [{"projectId": "p", "lifecycleState": "ARCHIVED"}]})",
       R"(projects { project_id: "p" })"},
  };
  for (const ReadCase& c : kCases) {
    // Two cases can share a type, so the trace carries the body as well to tell which one failed.
    SCOPED_TRACE(std::string(c.type) + " " + c.body);
    std::unique_ptr<pb::Message> message = NewMessage(c.type);
    // An ASSERT returns from the whole test, so a misspelt type name stops the cases after it; the
    // EXPECT lines further down let the loop go on.
    ASSERT_NE(message, nullptr);
    const base::Error error = ReadRestReply(c.body, message.get());
    ASSERT_EQ(error.type(), base::ErrorProto::kNoError) << error.ToString();
    std::unique_ptr<pb::Message> expected = FromText(c.type, c.expected);
    std::string diff;
    pb::util::MessageDifferencer differencer;
    // Has to be set before Compare, which writes the differences into diff as it finds them.
    differencer.ReportDifferencesToString(&diff);
    // Elements of repeated fields are compared in order, which is what holds the two metadata
    // items with key "a" to 1 first and 2 second. Map entries are matched by key, so the order of
    // labels has no effect.
    EXPECT_TRUE(differencer.Compare(*expected, *message)) << diff;
    // Skipped members must be dropped altogether. The comparison covers unknown fields too, but
    // this line names the cause when a member was put aside instead of discarded.
    EXPECT_TRUE(message->GetReflection()->GetUnknownFields(*message).empty());
  }
}

// The enum declares 0 to 3, and proto2 enums are closed: a number such as 7 cannot be stored in
// the field. The read still succeeds, and the number goes to the unknown field set. Undeclared
// enum text behaves differently, since the "ARCHIVED" case above must leave no unknown field
// behind.
TEST(RestApiReaderTest, EnumNumberOutOfRangeStaysUnset) {
  ProjectMetadata project;
  ASSERT_EQ(ReadRestReply(R"({"lifecycleState": 7})", &project).type(),
            base::ErrorProto::kNoError);
  EXPECT_FALSE(project.has_lifecycle_state());
  // The getter of an unset proto2 enum gives its first declared value, so only the has_ check can
  // tell this from a reply that said so itself.
  EXPECT_EQ(project.lifecycle_state(), LIFECYCLE_STATE_UNSPECIFIED);
  // Set aside, not lost.
  EXPECT_FALSE(project.GetReflection()->GetUnknownFields(project).empty());
}

// Code that reads replies may go through a submessage without checking for it first. The getter of
// an unset submessage returns a shared default instance, so nested reads give 0, false or an empty
// string, and reading does not make the submessage present.
TEST(RestApiReaderTest, AbsentMessagesReadAsEmptyDefaults) {
  VMInfo vm;
  ASSERT_EQ(ReadRestReply(R"({"name": "vm1", "disks": [{"boot": false}]})", &vm).type(),
            base::ErrorProto::kNoError);
  EXPECT_FALSE(vm.has_metadata());
  EXPECT_EQ(vm.metadata().items_size(), 0);
  EXPECT_FALSE(vm.has_scheduling());
  EXPECT_FALSE(vm.scheduling().automatic_restart());
  ASSERT_EQ(vm.disks_size(), 1);
  // The body says "boot": false, which counts as set even though it equals the default; "index" is
  // absent from the same disk, so id is unset.
  EXPECT_TRUE(vm.disks(0).has_is_bootable());
  EXPECT_FALSE(vm.disks(0).has_id());
  CloudFunction function;
  ASSERT_EQ(ReadRestReply(R"({"name": "f"})", &function).type(), base::ErrorProto::kNoError);
  EXPECT_FALSE(function.has_https_trigger());
  EXPECT_EQ(function.https_trigger().url(), "");
  cloud::DiskInfo disk;
  ASSERT_EQ(ReadRestReply(R"({"name": "d1"})", &disk).type(), base::ErrorProto::kNoError);
  EXPECT_FALSE(disk.has_disk_encryption_key());
  EXPECT_FALSE(disk.disk_encryption_key().has_raw_key());
  EXPECT_EQ(disk.disk_encryption_key().sha256(), "");
}

// A body that must be refused. The type is looked up by its full name, but the error detail uses
// the name without the package, hence both: velantra.kavix.cloud.DiskInfo is reported as DiskInfo.
struct FailCase {
  const char* type;
  const char* short_name;
  const char* body;
};

// Every failure names the message type, and the caller's message keeps
// what it held before.
TEST(RestApiReaderTest, FailuresLeaveTheMessageAsItWas) {
  // The numbers lie one step outside their range: 2147483648 and -2147483649 for an int32,
  // 9223372036854775808 for an int64. Other bodies are valid JSON of the wrong kind, such as the
  // number 123 for a string id, a number as a label value, or an array where an object or a single
  // string belongs. The rest are not complete JSON: an HTML error page, nothing, blanks only, and
  // a list cut off after its first item.
  const std::vector<FailCase> kCases = {
      {"velantra.kavix.cloud.gcp.GetSubnetInfoResult", "GetSubnetInfoResult",
       R"({"id": 123, "name": "s1"})"},
      {"velantra.kavix.cloud.gcp.SnapshotInfo", "SnapshotInfo",
       R"({"diskSizeGb": 2147483648})"},
      {"velantra.kavix.cloud.gcp.SnapshotInfo", "SnapshotInfo",
       R"({"diskSizeGb": "-2147483649"})"},
      {"velantra.kavix.cloud.DiskInfo", "DiskInfo",
       R"({"sizeGb": "9223372036854775808"})"},
      {"velantra.kavix.cloud.gcp.GetOperationStatusResult", "GetOperationStatusResult",
       "<html><body><h1>502 Bad Gateway</h1></body></html>"},
      {"velantra.kavix.cloud.gcp.GetOperationStatusResult", "GetOperationStatusResult", ""},
      {"velantra.kavix.cloud.gcp.GetOperationStatusResult", "GetOperationStatusResult",
       " \r\n"},
      {"velantra.kavix.cloud.gcp.ListSubnetsResult", "ListSubnetsResult",
       R"({"items": [{"name": "a"})"},
      {"velantra.kavix.cloud.gcp.ListSubnetsResult", "ListSubnetsResult", "[]"},
      {"velantra.kavix.cloud.gcp.VMInfo", "VMInfo", R"({"labels": {"a": 1}})"},
      {"velantra.kavix.cloud.gcp.VMInfo", "VMInfo", R"({"name": ["vm1"]})"},
  };
  for (const FailCase& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.body);
    std::unique_ptr<pb::Message> message = NewMessage(c.type);
    ASSERT_NE(message, nullptr);
    // Any field of the type marks what the caller held.
    const pb::FieldDescriptor* field = message->GetDescriptor()->field(0);
    std::unique_ptr<pb::Message> before = NewMessage(c.type);
    // Reflection calls must match the field's kind, or protobuf aborts the process. The first
    // field is a single string for all the types above but ListSubnetsResult, whose first field is
    // the repeated message items and takes the other branch. A new type whose first field is
    // neither would need a branch of its own.
    if (field->type() == pb::FieldDescriptor::TYPE_STRING && !field->is_repeated()) {
      before->GetReflection()->SetString(before.get(), field, "kept");
    } else {
      before->GetReflection()->AddMessage(before.get(), field);
    }
    // The original stays behind as the reference, so the comparison at the end sees a change of
    // the marker as well as a field added by a partial read.
    message->CopyFrom(*before);
    const base::Error error = ReadRestReply(c.body, message.get());
    EXPECT_EQ(error.type(), base::ErrorProto::kCloudInternalError);
    EXPECT_EQ(error.error_detail(),
              std::string("Unable to parse ") + c.short_name + " response.");
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*before, *message))
        << message->ShortDebugString();
  }
}

// Checks the log form of a disk that came from a real read, so the JSON names have already been
// turned into field names: "type" went in and disk_type must come out. Masking touches the value
// of the raw key alone; its field name and the sha256 stay readable.
TEST(RestApiReaderTest, DebugTextUsesFieldNamesAndMasksRawKeys) {
  cloud::DiskInfo disk;
  ASSERT_EQ(ReadRestReply(R"({"name": "d1", "type": "https://c/pd-standard",
                              "selfLink": "https://c/d1",
                              "diskEncryptionKey": {"rawKey": "c2VjcmV0LWtleQ==",
                                                    "sha256": "abc"}})",
                          &disk)
                .type(),
            base::ErrorProto::kNoError);
  // The message itself keeps the key as sent, so masking happens when the text is made and callers
  // can still use the value.
  EXPECT_EQ(disk.disk_encryption_key().raw_key(), "c2VjcmV0LWtleQ==");
  const std::string text = ReplyDebugString(disk);
  EXPECT_NE(text.find("disk_type: \"https://c/pd-standard\""), std::string::npos) << text;
  EXPECT_NE(text.find("selflink: \"https://c/d1\""), std::string::npos) << text;
  EXPECT_NE(text.find("sha256: \"abc\""), std::string::npos) << text;
  EXPECT_NE(text.find("raw_key"), std::string::npos) << text;
  EXPECT_EQ(text.find("c2VjcmV0LWtleQ=="), std::string::npos) << text;
  // Inside a listing too.
  ListDisksResult list;
  *list.add_items() = disk;
  // Here the key sits one level deeper, under items, so masking has to follow nested and repeated
  // messages.
  EXPECT_EQ(ReplyDebugString(list).find("c2VjcmV0LWtleQ=="), std::string::npos);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
