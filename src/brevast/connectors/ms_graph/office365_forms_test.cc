// The Office 365 connectors' files (error, Microsoft Graph and Outlook) in
// the codec's forms: every record through the three forms, doubles exactly
// in every form, defaults of enumerations without a 0, and the records as
// extensions of the core and attachment records.

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "brevast/base/brevast.pb.h"
#include "brevast/base/schema_round_trip_testing.h"
#include "brevast/base/sub_task.pb.h"
#include "brevast/connectors/ms_graph/graph.pb.h"
#include "brevast/connectors/o365/o365_additional.pb.h"
#include "brevast/connectors/o365/o365_error.pb.h"
#include "brevast/connectors/outlook/outlook.pb.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::brevast {
namespace {

namespace pb = google::protobuf;

// The strings are proto paths, not paths of generated headers. A proto file that this list leaves
// out gets no coverage from this test.
TEST(Office365Connectors, EveryRecordThroughEveryForm) {
  for (const char* file : {"brevast/connectors/o365/o365_error.proto", "brevast/connectors/o365/o365_additional.proto",
                           "brevast/connectors/ms_graph/graph.proto", "brevast/connectors/outlook/outlook.proto"}) {
    schema_testing::ExpectEveryMessageThroughEveryForm(file);
  }
}

// Each value stresses a different part of number printing: 0.1 has no exact binary value, 1e300
// needs an exponent, -0.0 carries only a sign, and denorm_min is the smallest positive double,
// whose shortest text that reads back exactly is 5e-324.
TEST(Office365Connectors, DoublesExactInEveryForm) {
  using Op = MSGraph::SnapshotInfo::BackupStatsDetail::OpStatDetails;
  const struct {
    double value;
    const char* text;
  } kCases[] = {
      {0.1, "0.1"},
      {1e300, "1e+300"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Op op;
    op.set_average_throughput(c.value);
    op.set_rolling_throughput(c.value);
    // The text form ends each field with a space, the last one included, so 0.1 gives
    // "average_throughput: 0.1 rolling_throughput: 0.1 ".
    EXPECT_EQ(schema_codec::TextForm(op),
              std::string("average_throughput: ") + c.text + " rolling_throughput: " + c.text + " ");
    std::string wire;
    // The forms are chained: op goes to wire, the decoded copy goes to JSON, and the JSON is read
    // into a third record. Each step needs the one before it, hence ASSERT rather than EXPECT.
    ASSERT_TRUE(schema_codec::Encode(op, &wire).ok());
    Op from_wire;
    ASSERT_TRUE(schema_codec::Decode(wire, &from_wire).ok());
    std::string json;
    ASSERT_TRUE(schema_codec::WriteJson(from_wire, &json).ok());
    Op from_json;
    ASSERT_TRUE(schema_codec::ReadJson(json, &from_json).ok()) << json;
    for (const Op* read : {&from_wire, &from_json}) {
      // -0.0 == 0.0 holds in C++, so the equality checks below cannot notice a lost minus sign;
      // signbit can.
      EXPECT_EQ(std::signbit(read->average_throughput()), std::signbit(c.value));
      EXPECT_EQ(read->average_throughput(), c.value);
      EXPECT_EQ(read->rolling_throughput(), c.value);
    }
  }
}

// An unset enumeration field reads as the first declared value, whatever its number. kNoError is
// 1, so an unset error_type reads as 1 and not as 0.
TEST(Office365Connectors, FirstValuesReadWhileUnsetAndNumbersWithoutNames) {
  EXPECT_EQ(o365::O365ErrorProto().error_type(), o365::O365ErrorProto::kNoError);
  // Reading through an unset submessage goes to its default instance, so the same default shows
  // one level down.
  EXPECT_EQ(MSGraph::SnapshotInfo().o365_error_proto().error_type(), o365::O365ErrorProto::kNoError);
  EXPECT_EQ(o365::O365RegionProto().country(), o365::O365RegionProto::kDefault);
  EXPECT_EQ(outlook::Attachment().type(), outlook::AttachmentType::kFile);
  EXPECT_EQ(outlook::FolderInfo().folder_type(), outlook::FolderType::kEmailMessages);
  EXPECT_EQ(outlook::FolderInfo().folder_root_type(), outlook::FolderRootType::kMsgFolderRoot);
  EXPECT_EQ(outlook::FolderItemChange().change_type(), outlook::FolderItemChangeType::kCreate);

  const schema_testing::FormCase kCases[] = {
      {"an error type 0 is kept and printed as the number",
       schema_testing::Built<o365::O365ErrorProto>([](auto* e) {
         // No name stands for 0, so it is set by number through reflection. Protobuf keeps an
         // unlisted number of such a closed enumeration among the unknown fields, and the forms
         // must still show it: 08 is field 1 as a varint, 00 its value.
         e->GetReflection()->SetEnumValue(e, e->GetDescriptor()->FindFieldByName("error_type"), 0);
       }),
       "0800", "error_type: 0 ", R"({"errorType":0})"},
      {"the first error type by name",
       schema_testing::Built<o365::O365ErrorProto>([](auto* e) { e->set_error_type(o365::O365ErrorProto::kNoError); }),
       "0801", "error_type: kNoError ", R"({"errorType":1})"},
      {"upgrade flags keep the underscore before their digits",
       schema_testing::Built<outlook::SnapshotInfo>([](auto* s) {
         // An underscore before a lower-case letter is dropped and the letter raised, but a digit
         // has no upper case, so "_62" keeps its underscore. The flag set to false is still
         // written, because it is present.
         s->set_started_after_62_upgrade(true);
         s->set_started_after_63_upgrade(false);
       }),
       nullptr, "started_after_62_upgrade: true started_after_63_upgrade: false ",
       R"({"startedAfter_62Upgrade":true,"startedAfter_63Upgrade":false})"},
  };
  for (const auto& c : kCases) schema_testing::ExpectForms(c, true);
  o365::O365ErrorProto by_name;
  // The writer gives the number, as in {"errorType":1}, yet the reader must take the name too. The
  // value equals the default, so only has_error_type shows that the field was really set.
  ASSERT_TRUE(schema_codec::ReadJson(R"({"errorType":"kNoError"})", &by_name).ok());
  EXPECT_TRUE(by_name.has_error_type());
}

TEST(Office365Connectors, RecordsAsExtensions) {
  outlook::Attachment attachment;
  // Calling MutableExtension is enough to make an extension present, even though the record in it
  // stays empty. On the wire that is a key and a zero length: a206 is field 100 with a length, 00
  // the length.
  attachment.MutableExtension(outlook::FileAttachment::file_attachment);
  attachment.MutableExtension(outlook::ItemAttachment::item_attachment);
  attachment.MutableExtension(outlook::ReferenceAttachment::reference_attachment);
  SnapshotInfoProto snapshot;
  // OneDrive is set before Outlook here, while the expected text lists Outlook first, so the
  // printed order does not follow the order of these calls.
  snapshot.MutableExtension(MSGraph::SnapshotInfo::one_drive_snapshot_info)->set_status(MSGraph::SnapshotInfo::kSubTasksCreated);
  snapshot.MutableExtension(outlook::SnapshotInfo::outlook_snapshot_info)->set_started_after_62_upgrade(true);
  SubTaskInfo sub_task;
  sub_task.MutableExtension(MSGraph::OneDriveSubTaskInfo::one_drive_sub_task_info);
  RestoreInfoProto restore;
  restore.MutableExtension(MSGraph::RestoreInfo::one_drive_restore_info)->set_status(MSGraph::RestoreInfo::kViewCloned);
  restore.MutableExtension(outlook::PstConvertInfo::pst_convert_info)->set_status(outlook::PstConvertInfo::kViewCloned);
  const struct {
    const pb::Message* record;
    const char* hex;
    const char* text;
  } kCases[] = {
      {&attachment, "a20600 aa0600 b20600",
       "[velantra.brevast.outlook.FileAttachment.file_attachment]: <> "
       "[velantra.brevast.outlook.ItemAttachment.item_attachment]: <> "
       "[velantra.brevast.outlook.ReferenceAttachment.reference_attachment]: <> "},
      {&snapshot, nullptr,
       "[velantra.brevast.outlook.SnapshotInfo.outlook_snapshot_info]: <started_after_62_upgrade: true > "
       "[velantra.brevast.MSGraph.SnapshotInfo.one_drive_snapshot_info]: <status: kSubTasksCreated > "},
      {&sub_task, "820700", "[velantra.brevast.MSGraph.OneDriveSubTaskInfo.one_drive_sub_task_info]: <> "},
      {&restore, nullptr,
       "[velantra.brevast.MSGraph.RestoreInfo.one_drive_restore_info]: <status: kViewCloned > "
       "[velantra.brevast.outlook.PstConvertInfo.pst_convert_info]: <status: kViewCloned > "},
  };
  // The table holds plain pointers to the records above, which therefore have to stay alive and
  // unchanged until the loop ends.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.record->GetTypeName());
    std::string wire;
    ASSERT_TRUE(schema_codec::Encode(*c.record, &wire).ok());
    // Passing the expected hex through FromHex and back evens out the blanks that group it by
    // field. A null hex skips the byte check and leaves the round trip and the text.
    if (c.hex != nullptr) EXPECT_EQ(schema_codec::ToHex(wire), schema_codec::ToHex(schema_codec::FromHex(c.hex)));
    // New makes an empty record of the same concrete type, which the caller owns, so one loop
    // serves unrelated record types.
    std::unique_ptr<pb::Message> back(c.record->New());
    ASSERT_TRUE(schema_codec::Decode(wire, back.get()).ok());
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*back, *c.record));
    // The text is taken from the decoded copy, so an extension lost in decoding would show here as
    // well.
    EXPECT_EQ(schema_codec::TextForm(*back), c.text);
  }
}

}  // namespace
}  // namespace velantra::brevast
