// The file connector's file in the codec's forms: every record through the
// three forms, the defaults its tasks rely on while unset, its records as
// extensions of the core restore, snapshot and sub-task records, and a
// restore record's credentials kept out of its text form.

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>

#include "brevast/base/brevast.pb.h"
#include "brevast/base/credentials.pb.h"
#include "brevast/base/schema_round_trip_testing.h"
#include "brevast/base/sub_task.pb.h"
#include "brevast/connectors/file/file.pb.h"
#include "util/base/schema_codec/hex_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/secret_fields_testing.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::brevast::file {
namespace {

namespace pb = google::protobuf;
using schema_codec::FromHex;
using schema_codec::ToHex;

TEST(FileConnector, EveryRecordThroughEveryForm) {
  schema_testing::ExpectEveryMessageThroughEveryForm("brevast/connectors/file/file.proto");
  // This second file is covered here too because the connector's records use its enumerations,
  // such as the traversal type and the entity kind.
  schema_testing::ExpectEveryMessageThroughEveryForm("util/storage/directory_walker/directory_walker.proto");
}

TEST(FileConnector, DefaultsWhileUnsetAndNothingWritten) {
  // Three ways to reach an unset record: the default instance itself, a missing extension and a
  // missing sub-record. The last two getters return a reference to the static default instance,
  // not into the temporary they are called on, so the pointers stay valid in the loop. With the
  // extension or sub-record set on those temporaries, they would dangle.
  for (const RestoreFilesInfo* r :
       {&RestoreFilesInfo::default_instance(), &RestoreFilesInfoProto().GetExtension(RestoreFilesInfo::restore_files_info),
        &SnapshotInfo().uptier_job_restore_info()}) {
    EXPECT_TRUE(r->uses_remote_nas());
    EXPECT_TRUE(r->is_file_based_backup_source());
    // A default of -1 keeps an unset index apart from a stored 0.
    EXPECT_EQ(r->restore_dirs_vec_idx(), -1);
    EXPECT_EQ(r->restore_files_vec_idx(), -1);
    EXPECT_EQ(r->root_entity_first_set_attr_sub_task_idx(), -1);
    EXPECT_FALSE(r->has_uses_remote_nas());
  }
  EXPECT_EQ(RestoreFileCheckpoint().restore_dirs_vec_idx(), -1);
  EXPECT_EQ(RestoreFileCheckpoint().restore_files_vec_idx(), -1);
  for (const SnapshotInfo* s :
       {&SnapshotInfo::default_instance(), &SnapshotInfoProto().GetExtension(SnapshotInfo::file_snapshot_info)}) {
    EXPECT_TRUE(s->uses_source_snapshot());
    EXPECT_TRUE(s->uses_remote_nas());
    EXPECT_EQ(s->traversal_type(), storage::dir_walker::TraversalType::kPreOrder);
    EXPECT_EQ(s->sibling_order_type(), storage::dir_walker::SiblingOrderType::kLexicographic);
  }
  for (const FileSubTaskInfo* s :
       {&FileSubTaskInfo::default_instance(), &SubTaskInfo().GetExtension(FileSubTaskInfo::file_sub_task_info)}) {
    EXPECT_EQ(s->num_of_parallel_threads(), -1);
    EXPECT_EQ(s->sub_task_type(), FileSubTaskInfo::kRegular);
  }
  EXPECT_EQ(FileSubTaskVendrelInfo().finish_line_idx(), -1);
  EXPECT_EQ(FileSubTaskVendrelInfo::FinishLineWorkUnit().type(), storage::dir_walker::EntityMetadata::kFile);
  // Pins the number behind the name, since the wire carries the number: renumbering kFile would
  // pass the check above and fail here.
  EXPECT_EQ(FileSubTaskVendrelInfo::FinishLineWorkUnit().type(), 1);

  const pb::Message* const kEmpty[] = {&RestoreFilesInfo::default_instance(), &RestoreFileCheckpoint::default_instance(),
                                       &SnapshotInfo::default_instance(), &FileSubTaskInfo::default_instance(),
                                       &FileSubTaskVendrelInfo::default_instance(),
                                       &FileSubTaskVendrelInfo::FinishLineWorkUnit::default_instance()};
  for (const pb::Message* m : kEmpty) {
    std::string wire;
    ASSERT_TRUE(schema_codec::Encode(*m, &wire).ok());
    // Nothing set means nothing written, even for fields whose default is true or -1, so a reader
    // takes those values from its own schema.
    EXPECT_EQ(wire, "") << m->GetTypeName();
    std::string json;
    ASSERT_TRUE(schema_codec::WriteJson(*m, &json).ok());
    EXPECT_EQ(json, "{}") << m->GetTypeName();
  }
}

// A record is decoded from two bytes, printed by name and encoded back to the same bytes. In
// "0809" the tag byte 08 is field 1 as a varint and 09 is the number 9, which prints as
// kPreProcessingDone. In "380b" the tag 38 is 7 * 8 + 0, so field 7, and 0b is 11. The number 11
// has one name in RestoreFilesInfo and another in SnapshotInfo, so make has to choose the record
// type.
TEST(FileConnector, StatusNumbersOutOfDeclarationOrder) {
  const struct {
    const char* hex;  // a record holding the number
    const char* text;
    std::function<std::unique_ptr<pb::Message>()> make;
  } kCases[] = {
      {"0809", "status: kPreProcessingDone ", [] { return std::make_unique<RestoreFilesInfo>(); }},
      {"080a", "status: kLocalVirtualDiskMounted ", [] { return std::make_unique<RestoreFilesInfo>(); }},
      {"0808", "status: kMarvendRestoreEnded ", [] { return std::make_unique<RestoreFilesInfo>(); }},
      {"080b", "status: kLocalVirtualDiskUnmounted ", [] { return std::make_unique<RestoreFilesInfo>(); }},
      {"080c", "status: kPostProcessingDone ", [] { return std::make_unique<RestoreFilesInfo>(); }},
      {"380b", "status: kSourceConfigured ", [] { return std::make_unique<SnapshotInfo>(); }},
  };
  for (const auto& c : kCases) {
    auto m = c.make();
    ASSERT_TRUE(schema_codec::Decode(FromHex(c.hex), m.get()).ok());
    EXPECT_EQ(schema_codec::TextForm(*m), c.text);
    std::string wire;
    ASSERT_TRUE(schema_codec::Encode(*m, &wire).ok());
    EXPECT_EQ(ToHex(wire), c.hex);
  }
  EXPECT_EQ(SnapshotInfo::kSourceConfigured, 11);
}

// Both 101s and the restore, snapshot and vendrel records, each on its own
// core record; JSON leaves them out.
TEST(FileConnector, RecordsAsExtensionsOfTheCoreRecords) {
  SubTaskInfo sub_task;
  auto* info = sub_task.MutableExtension(FileSubTaskInfo::file_sub_task_info);
  info->set_sub_task_type(FileSubTaskInfo::kWrite);
  // Both passes use key 1. The field is a repeated list of entry records, so the second entry is
  // kept beside the first instead of replacing it, and the expected text below shows the same
  // entry twice.
  for (int i : {1, 1}) {
    auto* e = info->add_remote_nas_info_map();
    e->set_key(i);
    e->mutable_value()->add_remote_server_vec(i == 1 ? "a" : "b");
  }
  SubTaskVendrelInfo sub_task_vendrel;
  sub_task_vendrel.MutableExtension(FileSubTaskVendrelInfo::file_sub_task_vendrel_info)->set_finish_line_idx(0);
  SnapshotInfoProto snapshot;
  // This false and the 0 above differ from the defaults, true and -1, so a value lost on the way
  // would show as a mismatch.
  snapshot.MutableExtension(SnapshotInfo::file_snapshot_info)->set_uses_remote_nas(false);
  SnapshotVendrelInfoProto snapshot_vendrel;
  snapshot_vendrel.MutableExtension(SnapshotVendrelInfo::file_snapshot_vendrel_info)->add_error_list()->set_error_msg("e");
  RestoreInfoProto restore;
  restore.MutableExtension(RestoreInfo::file_restore_info)->set_status(RestoreInfo::kMountVolumeFinished);
  RestoreVendrelInfoProto restore_vendrel;
  restore_vendrel.MutableExtension(RestoreVendrelInfo::file_restore_vendrel_info)->mutable_finish_line_row()->set_key("k");

  const struct {
    const pb::Message* record;
    const char* text;
  } kCases[] = {
      {&sub_task,
       "[velantra.brevast.file.FileSubTaskInfo.file_sub_task_info]: <remote_nas_info_map: <key: 1 value: "
       "<remote_server_vec: \"a\" > > remote_nas_info_map: <key: 1 value: <remote_server_vec: \"a\" > > "
       "sub_task_type: kWrite > "},
      {&sub_task_vendrel, "[velantra.brevast.file.FileSubTaskVendrelInfo.file_sub_task_vendrel_info]: <finish_line_idx: 0 > "},
      {&snapshot, "[velantra.brevast.file.SnapshotInfo.file_snapshot_info]: <uses_remote_nas: false > "},
      {&snapshot_vendrel,
       "[velantra.brevast.file.SnapshotVendrelInfo.file_snapshot_vendrel_info]: <error_list: <error_msg: \"e\" > > "},
      {&restore, "[velantra.brevast.file.RestoreInfo.file_restore_info]: <status: kMountVolumeFinished > "},
      {&restore_vendrel,
       "[velantra.brevast.file.RestoreVendrelInfo.file_restore_vendrel_info]: <finish_line_row: <key: \"k\" > > "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.record->GetTypeName());
    std::string wire;
    ASSERT_TRUE(schema_codec::Encode(*c.record, &wire).ok());
    std::unique_ptr<pb::Message> back(c.record->New());
    ASSERT_TRUE(schema_codec::Decode(wire, back.get()).ok());
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*back, *c.record));
    // The expected text opens with the extension's full name in brackets, so Decode must have
    // matched the field number to the declared extension; bytes kept as an unknown field would not
    // print that way.
    EXPECT_EQ(schema_codec::TextForm(*back), c.text);
    std::string json;
    ASSERT_TRUE(schema_codec::WriteJson(*back, &json).ok());
    // The full names of these extensions all contain "file", in the package as well as in the last
    // part, and nothing else is set on the core records. Finding the word would therefore mean
    // that an extension had reached the JSON.
    EXPECT_EQ(json.find("file"), std::string::npos) << json;
  }
}

TEST(FileConnector, RestoreRecordPrintsWithoutCredentials) {
  RestoreFilesInfoProto restore;
  auto* credentials = restore.mutable_proxy_entity_connector_params()->mutable_credentials();
  credentials->set_username("operator");
  credentials->set_password("hunter2-password");
  credentials->set_token("tok-secret-value");
  credentials->set_encrypted_password("enc-password-bytes");
  restore.MutableExtension(RestoreFilesInfo::restore_files_info)->add_dirs_vec("/data");
  const std::string text = schema_codec::TextForm(restore);
  // The username and the directory must be present, which shows that both the credentials record
  // and the extension were printed. Without these two checks, an empty text would pass the loop
  // below.
  EXPECT_NE(text.find("operator"), std::string::npos) << text;
  EXPECT_NE(text.find("/data"), std::string::npos) << text;
  for (const char* secret : {"hunter2-password", "tok-secret-value", "enc-password-bytes"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  // Goes beyond the one record above and checks the schema files themselves, the connector's and
  // the directory walker's. The names that come back are held against the two endings below, so a
  // name with another ending fails the test until it is dealt with here.
  const auto shown = schema_codec::ExpectTextFormHidesSecrets(
      {RestoreFilesInfo::descriptor()->file(), storage::dir_walker::EntityMetadata::descriptor()->file()});
  // The text fields named "key" are map keys and a row key, none a secret.
  for (const std::string& name : shown) {
    EXPECT_TRUE(name.ends_with("Entry.key") || name.ends_with("FinishLineVendrelRow.key")) << name;
  }
}

}  // namespace
}  // namespace velantra::brevast::file
