// Requests and run statistics of the indexing service: defaults of unset
// enumeration fields, required fields, declaration against number order,
// and requests carried as work-item extensions.

#include <algorithm>
#include <string>
#include <vector>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "brevast/base/schema_fill_testing.h"
#include "marvend/schema_enum_testing.h"
#include "util/base/schema_codec/hex_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/registry.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"
#include "zolt/base/zolt.pb.h"

namespace velantra::zolt::base {
namespace {

using google::protobuf::util::MessageDifferencer;
using schema_codec::Decode;
using schema_codec::Encode;
using schema_codec::FromHex;
using schema_codec::TextForm;
using schema_enum_testing::NumberOf;

// Builds requests and run statistics, passes them through the schema codec and compares the
// results with exact text, bytes or registry entries. Complete() supplies a request with its five
// required fields set, from which one test removes a field at a time. Other tests leave required
// fields out on purpose and therefore use the text form or partial serialization, since Encode
// refuses such messages. The last test joins the parts: it looks up the registered extensions,
// then sends filled requests through a work item and filled statistics through a report.
AddSnapshotArg Complete() {
  AddSnapshotArg arg;
  // The ids are records themselves and get filled, not just marked present, because Encode also
  // checks required fields inside nested records, as the download location in the RequiredFields
  // test shows.
  brevast::schema_testing::Filler(1).Fill(arg.mutable_object_id());
  brevast::schema_testing::Filler(1).Fill(arg.mutable_instance_id());
  arg.set_snapshot_timestamp_usecs(1);
  arg.set_view_pool_id(2);
  arg.set_cluster_partition_id(3);
  return arg;
}

TEST(ZoltTest, UnsetEnumerationsReadFirstDeclaredValue) {
  const AddSnapshotArg arg;
  EXPECT_EQ(arg.backup_type(), brevast::Environment::kVMware);
  EXPECT_EQ(arg.snapshot_type(), brevast::ObjectSnapshotType::kUnknown);
  EXPECT_EQ(arg.scheduled_backup_type(), brevast::ScheduledBackupType::kRegular);
  // extended_info is not set; reading through it yields the default instance, so such chains need
  // no presence check and do not change the message.
  EXPECT_EQ(arg.extended_info().type(), brevast::Environment::kVMware);
  EXPECT_EQ(AddSnapshotArg::DiskInfo().disk_format(), disklib::base::DiskFormat::kVMDK);
  EXPECT_EQ(arg.nas_checkpoint_params().traversal_type(), storage::dir_walker::TraversalType::kPreOrder);
  EXPECT_EQ(arg.nas_checkpoint_params().sibling_order_type(),
            storage::dir_walker::SiblingOrderType::kLexicographic);
  EXPECT_FALSE(arg.enable_system_backup() || arg.is_reindexing_request() ||
               arg.deprecated_is_direct_archive_snapshot() ||
               arg.extended_info().uda_add_snapshot_arg().entity_support());

  // The default is the first value declared, not the value 0. AuditType has no name for 0, as the
  // Enumerations test shows, yet an unset audit_type reads as kCluster.
  EXPECT_EQ(ScanBucketArg().audit_type(), kCluster);
  EXPECT_EQ(BextorMigrationWork().control_item_type(), BextorMigrationWork::kInitiator);
  EXPECT_EQ(ESMigrationWork().control_item_type(), ESMigrationWork::kInitiator);
  EXPECT_EQ(RemoveSnapshotArg().backup_type(), brevast::Environment::kVMware);

  const IndexingMetadataStats stats;
  EXPECT_EQ(stats.op_type(), IndexingMetadataStats::kIndexing);
  EXPECT_EQ(stats.error_type(), IndexingMetadataStats::kNoError);
  // The comparison is with 0u because these times are unsigned.
  EXPECT_EQ(stats.start_time_usecs() + stats.end_time_usecs(), 0u);
  EXPECT_EQ(stats.doc_stats_vec_size(), 0);
  EXPECT_EQ(IndexingMetadataStats::KeyValuePair().key(), IndexingMetadataStats::kNotUpdated);
  EXPECT_EQ(IndexingMetadataStats::HistogramSketch().sketch_entity_type(),
            IndexingMetadataStats::HistogramSketch::kFileExtension);
}

TEST(ZoltTest, RequiredFields) {
  std::string wire;
  // The complete request has to encode first; otherwise the failures expected in the loop would
  // say nothing about the field that was cleared.
  ASSERT_TRUE(Encode(Complete(), &wire).ok());
  for (const char* field :
       {"object_id", "instance_id", "snapshot_timestamp_usecs", "view_pool_id", "cluster_partition_id"}) {
    SCOPED_TRACE(field);
    // Each pass starts from a new complete request, so exactly one required field is missing when
    // Encode runs.
    AddSnapshotArg arg = Complete();
    // Reflection lets one loop clear fields of different types by name. The names must match the
    // schema, because FindFieldByName returns null for one it does not know.
    arg.GetReflection()->ClearField(&arg, AddSnapshotArg::descriptor()->FindFieldByName(field));
    EXPECT_FALSE(Encode(arg, &wire).ok());
  }
  AddSnapshotArg::KeyValuePair pair;
  // The double underscore is right: the field is called _key, and the generated setter puts set_
  // in front of that.
  pair.set__key("k");
  EXPECT_FALSE(Encode(pair, &wire).ok());
  pair.set__value("v");
  EXPECT_TRUE(Encode(pair, &wire).ok());

  PrepareBulkFilesDownloadArg download;
  download.set_task_id(1);
  download.set_cluster_partition_id(2);
  // Both plain fields are set, so what is missing here is download_location itself.
  EXPECT_FALSE(Encode(download, &wire).ok());
  download.mutable_download_location()->set_view_pool_id(1);
  download.mutable_download_location()->set_view_name("v");
  // The location is now present but lacks path_in_view. The outer message is refused for a gap in
  // the nested one, and setting that single field below makes it pass.
  EXPECT_FALSE(Encode(download, &wire).ok());
  download.mutable_download_location()->set_path_in_view("/");
  EXPECT_TRUE(Encode(download, &wire).ok());

  RemoveVersionsFromIndexArg::MailsIdentifier mail;
  mail.set_folder_key("f");
  // A folder key alone does not make a complete mail identifier.
  EXPECT_FALSE(Encode(mail, &wire).ok());
  EXPECT_FALSE(Encode(RemoveVersionsFromIndexArg::FilesIdentifier(), &wire).ok());
}

TEST(ZoltTest, DeclarationOrderAndUnpackedEnumerations) {
  AddSnapshotArg arg;
  arg.set_deprecated_view_path("d");
  arg.set_view_name("v");
  arg.set_snapshot_dir("s");
  // Set before skip_indexing_for_keltoss_direct_job but printed after it, since the text form
  // follows the order of declaration in the schema.
  arg.mutable_snap_change_info_params()->set_rocksdb_name("r");
  arg.set_skip_indexing_for_keltoss_direct_job(true);
  EXPECT_EQ(TextForm(arg),
            R"(deprecated_view_path: "d" view_name: "v" snapshot_dir: "s" )"
            R"(skip_indexing_for_keltoss_direct_job: true snap_change_info_params: <rocksdb_name: "r" > )");

  AddSnapshotArg nas;
  nas.add_nas_backup_type_vec(brevast::NasProtocol::kNfs3);
  nas.add_nas_backup_type_vec(brevast::NasProtocol::kNfs4);
  std::string wire;
  // Partial serialization is needed because this request has none of its required fields.
  nas.SerializePartialToString(&wire);
  // The tag 9002 is 272, that is 34 * 8 + 0, field 34 as a varint. It is repeated before each
  // value, 1 for kNfs3 and 5 for kNfs4; a packed field would have a single tag 9202, a length of 2
  // and then both values.
  EXPECT_EQ(wire, FromHex("9002 01 9002 05"));

  RemoveSnapshotArg remove;
  remove.set_cluster_partition_id(3);
  remove.add_instance_id_vec();
  // The vector was filled last but is printed first, and its one empty element still appears as
  // <>.
  EXPECT_EQ(TextForm(remove), "instance_id_vec: <> cluster_partition_id: 3 ");

  IndexingMetadataStats stats;
  stats.set_error_type(IndexingMetadataStats::kIndexingPolicyChanged);
  stats.mutable_indexing_error()->set_error_msg("e");
  stats.set_start_time_usecs(1);
  stats.set_time_taken_usecs(2);
  EXPECT_EQ(TextForm(stats),
            R"(error_type: kIndexingPolicyChanged indexing_error: <error_msg: "e" > )"
            "start_time_usecs: 1 time_taken_usecs: 2 ");
  // Fixed eight bytes for the start, a varint for the duration.
  ASSERT_TRUE(Encode(stats, &wire).ok());
  // 39 is field 7 with a fixed eight-byte value, here 1 with its lowest byte first.
  EXPECT_NE(wire.find(FromHex("390100000000000000")), std::string::npos);
  // 48 is field 9 as a varint, so the value 2 takes a single byte.
  EXPECT_NE(wire.find(FromHex("4802")), std::string::npos);
}

TEST(ZoltTest, Enumerations) {
  // Where the expected text is a number, the enumeration has no name for it. Equal names in
  // different enumerations are unrelated: kIndexing is 2 in ThreadProgressInfo_OpType but 0 in
  // IndexingMetadataStats_OperationType.
  schema_enum_testing::ExpectNames({
      {"velantra.zolt.base.AuditType", 0, "0"},
      {"velantra.zolt.base.AuditType", 2, "kFiler"},
      {"velantra.zolt.base.BextorMigrationWork_ControlItemType", 4, "4"},
      {"velantra.zolt.base.ESMigrationWork_ControlItemType", 4, "kFinisher"},
      {"velantra.zolt.base.GetPendingInfoArg_QueueType", 1, "kZoltQueue"},
      {"velantra.zolt.base.GetPendingInfoArg_QueueType", 4, "kESMigrationWorkQueue"},
      {"velantra.zolt.base.RangeUsage_Type", 3, "3"},
      {"velantra.zolt.base.IndexingMetadataStats_HistogramSketch_SketchEntityType", 1, "kDirectory"},
      {"velantra.zolt.base.ReadDirResult_DirEntry_Type", 2, "kDirectory"},
      {"velantra.zolt.base.ThreadProgressInfo_OpType", 2, "kIndexing"},
      {"velantra.zolt.base.IndexingMetadataStats_OperationType", 0, "kIndexing"},
  });
  // The same pair as in the table, looked up from the name to the number.
  EXPECT_EQ(NumberOf("velantra.zolt.base.GetPendingInfoArg_QueueType", "kESMigrationWorkQueue"), 4);

  // The file's fifteen enumerations in their registration order.
  const std::vector<std::string> expected = {
      "AuditType", "GetReportArg_ReportType", "GetPendingInfoArg_QueueType",
      "ReadDirResult_DirEntry_Type", "GetMRResultFormatsResult_FormatType",
      "ThreadProgressInfo_ProgressType", "ThreadProgressInfo_OpType",
      "BextorMigrationWork_ControlItemType", "IndexingMetadataStats_Type",
      "IndexingMetadataStats_ErrorType", "IndexingMetadataStats_OperationType",
      "IndexingMetadataStats_HistogramSketch_SketchEntityType", "RangeUsage_Type", "TagUpdate_Type",
      "ESMigrationWork_ControlItemType"};
  std::vector<std::string> registered;
  for (const std::string& name : schema_codec::SchemaRegistry::Global().enum_names()) {
    // The prefix "velantra.zolt.base." is 19 characters long, so substr(19) leaves the name as
    // written in the list. Names of this package that are not in the list are passed over, so a
    // new enumeration is checked only once it is added there.
    if (name.starts_with("velantra.zolt.base.") &&
        std::find(expected.begin(), expected.end(), name.substr(19)) != expected.end()) {
      registered.push_back(name.substr(19));
    }
  }
  EXPECT_EQ(registered, expected);
}

TEST(ZoltTest, WorkItemsCarryRequests) {
  const struct {
    int number;
    const char* name;
  } kExtensions[] = {
      {111, "velantra.zolt.base.AddSnapshotArg.work_ext"},
      {112, "velantra.zolt.base.RemoveSnapshotArg.work_ext"},
      {113, "velantra.zolt.base.RemoveObjectArg.work_ext"},
      {114, "velantra.zolt.base.ScanBucketArg.work_ext"},
      {115, "velantra.zolt.base.FixCfileIndexArg.work_ext"},
      {116, "velantra.zolt.base.PrepareBulkFilesDownloadArg.work_ext"},
      {117, "velantra.zolt.base.BextorMigrationWork.work_ext"},
      {118, "velantra.zolt.base.GCBextorTagsWork.work_ext"},
      {119, "velantra.zolt.base.ESMigrationWork.work_ext"},
      {120, "velantra.zolt.base.RemoveVersionsFromIndexArg.work_ext"},
  };
  for (const auto& e : kExtensions) {
    const std::string* name =
        schema_codec::SchemaRegistry::Global().FindExtension("velantra.zolt.util.WorkItem", e.number);
    ASSERT_NE(name, nullptr) << e.number;
    EXPECT_EQ(*name, e.name);
  }

  // A request with every field set, nested records three levels deep.
  AddSnapshotArg full;
  brevast::schema_testing::Filler(3).Fill(&full);
  util::WorkItem item;
  item.set_id(9);
  *item.MutableExtension(AddSnapshotArg::work_ext) = full;
  item.MutableExtension(RemoveSnapshotArg::work_ext)->set_cluster_partition_id(4);
  // MutableExtension returns the record already stored in the item, so this adds the object id
  // beside the partition id set above.
  brevast::schema_testing::Filler(1).Fill(item.MutableExtension(RemoveSnapshotArg::work_ext)->mutable_object_id());
  item.MutableExtension(RemoveObjectArg::work_ext)->set_cluster_partition_id(5);
  brevast::schema_testing::Filler(1).Fill(item.MutableExtension(RemoveObjectArg::work_ext)->mutable_object_id());
  std::string wire;
  ASSERT_TRUE(Encode(item, &wire).ok());
  util::WorkItem back;
  ASSERT_TRUE(Decode(wire, &back).ok());
  // MessageDifferencer compares field by field, which generated messages offer no equality
  // operator for.
  EXPECT_TRUE(MessageDifferencer::Equals(back.GetExtension(AddSnapshotArg::work_ext), full));
  // The partition ids 4 and 5 differ, so a mix-up of the two removal requests would be noticed.
  EXPECT_EQ(back.GetExtension(RemoveSnapshotArg::work_ext).cluster_partition_id(), 4);
  EXPECT_EQ(back.GetExtension(RemoveObjectArg::work_ext).cluster_partition_id(), 5);
  // No field of the filled request fell back to the unknown set, so each one was recognised on the
  // way in.
  EXPECT_EQ(back.GetExtension(AddSnapshotArg::work_ext).unknown_fields().field_count(), 0);
  std::string again;
  ASSERT_TRUE(Encode(back, &again).ok());
  EXPECT_EQ(again, wire);

  zolt::ZoltReport report;
  IndexingMetadataStats stats;
  brevast::schema_testing::Filler(3).Fill(&stats);
  *report.MutableExtension(IndexingMetadataStats::report_ext) = stats;
  ASSERT_TRUE(Encode(report, &wire).ok());
  zolt::ZoltReport report_back;
  ASSERT_TRUE(Decode(wire, &report_back).ok());
  EXPECT_TRUE(MessageDifferencer::Equals(report_back.GetExtension(IndexingMetadataStats::report_ext), stats));
}

}  // namespace
}  // namespace velantra::zolt::base
