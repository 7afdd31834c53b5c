/*
 * Pins down how the approval records behave in binary and JSON form. Varint and Bytes build
 * expected wire text by hand, independently of the generated message code, and the tests compare
 * it byte for byte with what the messages write or feed it to their parsers. That makes field
 * presence, field order and retained unknown fields visible, which comparing getters alone would
 * miss. Each test builds its own messages, so their order doesn't matter.
 */
#include <string>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "kavix/base/feature_flag_state.pb.h"
#include "kavix/base/ticket_approval_list.pb.h"

namespace velantra::kavix {
namespace {

// Appends one length-delimited or varint field to a wire text.
std::string Varint(int number, uint64_t value) {
  std::string out;
  google::protobuf::io::StringOutputStream stream(&out);
  google::protobuf::io::CodedOutputStream coded(&stream);
  // The low three bits of a tag are the wire type, 0 for a varint. Varint(2, 0) therefore gives
  // the bytes 10 00.
  coded.WriteTag(static_cast<uint32_t>(number << 3));
  coded.WriteVarint64(value);
  // Returns the unused part of the stream's buffer, so that `out` ends at the last byte written.
  coded.Trim();
  return out;
}

std::string Bytes(int number, const std::string& value) {
  std::string out;
  google::protobuf::io::StringOutputStream stream(&out);
  google::protobuf::io::CodedOutputStream coded(&stream);
  // Wire type 2 means a length comes before the content: Bytes(1, "f") gives 0a 01 66. A nested
  // message has the same form, so calls can be nested, as in Bytes(5, Varint(2, 1)).
  coded.WriteTag(static_cast<uint32_t>(number << 3 | 2));
  coded.WriteVarint32(static_cast<uint32_t>(value.size()));
  coded.WriteString(value);
  coded.Trim();
  return out;
}

TEST(FeatureApprovalRecordsTest, DefaultsPresenceAndSerialisation) {
  FeatureApprovalState state;
  // The getter returns the schema default although the field is unset, and an unset field takes no
  // bytes.
  EXPECT_EQ(state.feature_flag_state_key(), "feature_flag_state_key");
  EXPECT_FALSE(state.has_feature_flag_state_key());
  EXPECT_EQ(state.ByteSizeLong(), 0u);
  EXPECT_EQ(state.ticket_approval_list().ticket_approval_list_size(), 0);
  EXPECT_FALSE(state.has_ticket_approval_list());  // reading creates nothing
  // Setting a field to its default text still marks it present, so it is now written out.
  state.set_feature_flag_state_key("feature_flag_state_key");
  EXPECT_EQ(state.SerializeAsString(), Bytes(1, "feature_flag_state_key"));
  // A present but empty ticket list is written with length 0.
  state.Clear();
  state.mutable_ticket_approval_list();
  EXPECT_EQ(state.SerializeAsString(), Bytes(2, ""));
  state.Clear();
  EXPECT_FALSE(state.has_ticket_approval_list());

  FeatureFlagOverrideState override_state;
  override_state.set_feature_name("f");
  EXPECT_EQ(override_state.SerializeAsString(), Bytes(1, "f"));
  // An explicit false differs from an unset flag on the wire: it adds 10 00.
  override_state.set_is_approved(false);
  EXPECT_EQ(override_state.SerializeAsString(), Bytes(1, "f") + Varint(2, 0));
}

TEST(FeatureApprovalRecordsTest, RequiredFieldsAndTheJsonFile) {
  TicketApprovalListProto::TicketApproval ticket;
  ticket.set_jira_epic_id("EPIC-1");
  EXPECT_FALSE(ticket.IsInitialized());
  ticket.set_modified_by("admin");
  EXPECT_TRUE(ticket.IsInitialized());

  struct Case {
    const char* json;
    bool ok;
  };
  // The first case uses JSON names and a 64-bit number given as a string, the second the original
  // field names; the parser accepts both spellings.
  const Case cases[] = {
      {R"({"ticketApprovalList": [{"jiraEpicId": "E1", "modifiedBy": "a",
           "isRmaForEnablement": true, "timestampSecs": "17", "unknownMember": 1}]})",
       true},
      {R"({"ticket_approval_list": [{"jira_epic_id": "E1", "modified_by": "a"}]})", true},
      // One entry without modifiedBy rejects the whole file.
      {R"({"ticketApprovalList": [{"jiraEpicId": "E1", "modifiedBy": "a"},
                                  {"jiraEpicId": "E2"}]})",
       false},
      {R"({"ticketApprovalList": [{"modifiedBy": "a"}]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    TicketApprovalListProto list;
    google::protobuf::util::JsonParseOptions options;
    // Without this option `unknownMember` would make the first case fail.
    options.ignore_unknown_fields = true;
    // Both checks must hold, so a missing required field fails the case whether the parser or
    // IsInitialized() reports it.
    const bool parsed = google::protobuf::util::JsonStringToMessage(c.json, &list, options).ok() &&
                        list.IsInitialized();
    EXPECT_EQ(parsed, c.ok);
    if (c.ok) {
      EXPECT_EQ(list.ticket_approval_list(0).jira_epic_id(), "E1");
    }
  }
}

TEST(FeatureApprovalRecordsTest, MergeAndParseRules) {
  FeatureApprovalState target;
  auto* mine = target.mutable_ticket_approval_list()->add_ticket_approval_list();
  mine->set_jira_epic_id("E1");
  mine->set_modified_by("a");
  mine->set_is_rma_for_enablement(false);
  // The copy starts with the same E1 entry and then differs in the flag. Merging appends repeated
  // entries without matching them by epic id, so one plus one gives two E1 entries, the target's
  // own first.
  FeatureApprovalState source = target;
  source.mutable_ticket_approval_list()->mutable_ticket_approval_list(0)->set_is_rma_for_enablement(
      true);
  source.set_cluster_software_version("7.0");
  target.MergeFrom(source);
  // Both entries stay; a lookup meets the first one.
  ASSERT_EQ(target.ticket_approval_list().ticket_approval_list_size(), 2);
  EXPECT_FALSE(target.ticket_approval_list().ticket_approval_list(0).is_rma_for_enablement());
  EXPECT_EQ(target.cluster_software_version(), "7.0");

  // Fields 4 and 7 are kept as unknown and written back after field 6; the
  // later of two versions wins.
  const std::string wire = Bytes(6, "6.0") + Varint(4, 9) + Bytes(6, "6.1") + Varint(7, 3);
  FeatureApprovalState parsed;
  ASSERT_TRUE(parsed.ParseFromString(wire));
  EXPECT_EQ(parsed.cluster_software_version(), "6.1");
  // The output is not the input again: 6.0 is gone, and field 6 now precedes field 4.
  EXPECT_EQ(parsed.SerializeAsString(), Bytes(6, "6.1") + Varint(4, 9) + Varint(7, 3));
  // A full parse refuses an override without its feature name.
  FeatureApprovalState incomplete;
  EXPECT_FALSE(incomplete.ParseFromString(Bytes(5, Varint(2, 1))));
  EXPECT_TRUE(incomplete.ParsePartialFromString(Bytes(5, Varint(2, 1))));
  // The partial parse clears the message first, so entry 0 comes from this call and not from the
  // refused one.
  EXPECT_TRUE(incomplete.backend_feature_override_list(0).is_approved());
}

}  // namespace
}  // namespace velantra::kavix
