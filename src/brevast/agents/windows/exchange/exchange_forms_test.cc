// The Windows agent's VSS, Exchange and Exchange action files in the codec's
// forms: every record through the three forms, defaults while unset, the
// VSS and Exchange records as extensions of the agent records, and the
// option-flag enumerations whose combinations have no name.

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>

#include "brevast/agents/base/agent.pb.h"
#include "brevast/agents/windows/base/vss.pb.h"
#include "brevast/agents/windows/exchange/exchange.pb.h"
#include "brevast/agents/windows/stub/ad_param.pb.h"
#include "brevast/agents/windows/stub/exchange_param.pb.h"
#include "brevast/base/schema_round_trip_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::brevast::agents::windows {
namespace {

namespace pb = google::protobuf;
using exchange::ExchangeAppFileInfo;
using exchange::ExchangeDBVerifyResult;
using exchange::ExchangeVSSBackupInfo;

// Builds records, encodes them, decodes the bytes into a second record and compares wire, text and
// JSON with strings written out in the tables. The plain tests use generated C++ types, or schema
// file paths where a whole file is swept. FlagsTest instead uses a message type assembled at run
// time, because its enumerations need a field to sit in, and its SetUp must succeed before New()
// is called. The last test skips records and hands enumeration descriptors straight to the codec's
// enum functions. No state passes from one test to the next.
TEST(WindowsAgentFiles, EveryRecordThroughEveryForm) {
  for (const char* file : {"brevast/agents/windows/base/vss.proto", "brevast/agents/windows/exchange/exchange.proto",
                           "brevast/agents/windows/stub/exchange_param.proto", "brevast/agents/windows/stub/ad_param.proto",
                           "brevast/agents/windows/o365spo/o365spo.proto",
                           "brevast/agents/windows/stub/o365spo_action_executor.proto",
                           "brevast/agents/windows/sql/base/sql_param.proto"}) {
    schema_testing::ExpectEveryMessageThroughEveryForm(file);
  }
}

TEST(WindowsAgentFiles, DefaultsWhileUnsetAndNothingWritten) {
  EXPECT_TRUE(VSSSnapshotSetMetadataProto().contains_shadow_copy());
  // Reading an extension that was never set yields the default instance of its message, so the
  // true default shows through without anything being added to the ServerSnapshotInfo.
  EXPECT_TRUE(ServerSnapshotInfo().GetExtension(VSSSnapshotSetMetadataProto::vss_snapshot_set_metadata)
                  .contains_shadow_copy());
  VSSSnapshotSetMetadataProto no_copy;
  // 0x30 is the tag of field 6 as a varint (6 << 3 | 0) and 0x00 is false. The explicit length 2
  // is needed because the string constructor would otherwise stop at the zero byte and drop the
  // value.
  ASSERT_TRUE(schema_codec::Decode(std::string("\x30\x00", 2), &no_copy).ok());
  EXPECT_FALSE(no_copy.contains_shadow_copy());
  EXPECT_FALSE(VSSSnapshotSetMetadataProto::FileData().compressed());

  // The second pointer comes from a temporary, yet stays valid in the loop: a getter on an unset
  // message field returns the static default instance, not storage inside the temporary. Setting
  // db_verify_result on that temporary first would leave the pointer dangling.
  for (const ExchangeDBVerifyResult* r :
       {&ExchangeDBVerifyResult::default_instance(),
        &ExchangeVSSBackupInfo::ExchangeDBVSSBackupStatus().db_verify_result()}) {
    // These ten fields read -1 while unset, so a reader can tell an unset one from a real 0; the
    // checksum and signature fields below read 0 instead.
    for (const int64_t v : {r->edb_log_required_start(), r->edb_log_required_end(), r->edb_log_commited_start(),
                            r->edb_log_commited_end(), r->edb_log_recovering(), r->edb_log_consistent(),
                            r->checkpoint_log(), r->log_dir_lgeneration_start(), r->log_dir_lgeneration_end(),
                            r->log_file_count()}) {
      EXPECT_EQ(v, -1);
    }
    EXPECT_EQ(r->edb_checksum(), 0);
    EXPECT_EQ(r->edb_signature(), 0);
    EXPECT_EQ(r->edb_logsignature(), 0);
    EXPECT_FALSE(r->chk_circular_logging());
  }
  EXPECT_EQ(ExchangeVSSBackupInfo().vss_backup_type(), VSSBackupType::kFull);
  EXPECT_EQ(ExchangeVSSBackupInfo::ExchangeDBVSSBackupStatus().edb_file_size_bytes(), -1);
  EXPECT_EQ(ExchangeVSSBackupInfo::ExchangeDBVSSBackupStatus().chk_file_size_bytes(), -1);

  const pb::Message* const kEmpty[] = {&VSSSnapshotSetMetadataProto::default_instance(),
                                       &ExchangeDBVerifyResult::default_instance(),
                                       &ExchangeVSSBackupInfo::default_instance(),
                                       &ExchangeVSSBackupInfo::ExchangeDBVSSBackupStatus::default_instance()};
  // Several of these records have defaults other than zero, such as -1 or true. Those values are
  // supplied by the getters alone, so an untouched record must still encode to no bytes.
  for (const pb::Message* m : kEmpty) {
    std::string wire;
    ASSERT_TRUE(schema_codec::Encode(*m, &wire).ok());
    EXPECT_EQ(wire, "") << m->GetTypeName();
  }
  std::string json;
  ASSERT_TRUE(schema_codec::WriteJson(ExchangeDBVerifyResult(), &json).ok());
  EXPECT_EQ(json, "{}");
  ExchangeDBVerifyResult commited;
  // The JSON key follows the field name letter by letter, edb_log_commited_start giving
  // edbLogCommitedStart, so respelling the field would change the JSON that is written.
  commited.set_edb_log_commited_start(3);
  ASSERT_TRUE(schema_codec::WriteJson(commited, &json).ok());
  EXPECT_EQ(json, R"({"edbLogCommitedStart":3})");
}

// Wire and text forms keep the extensions; JSON never writes them.
TEST(WindowsAgentFiles, VssAndExchangeRecordsAsExtensions) {
  HostInfo host;
  host.set_process_memory_usage_mb(5);
  host.MutableExtension(VSSWriterMetadataProto::vss_writer_metadata)->add_writer_description_vec()->set_utf8_name("w");
  HostInfoSummary summary;
  // One message type, VSSWriterMetadataProto, extends two different records here, through a
  // separate extension identifier for HostInfo and for HostInfoSummary.
  summary.MutableExtension(VSSWriterMetadataProto::vss_writer_metadata_summary)->add_writer_description_vec()
      ->set_state(WriterDescription::kFailedAtFreeze);
  ServerSnapshotInfo set;
  auto* volume = set.add_snapshot_info_vec();
  volume->MutableExtension(VSSSnapshotMetadataProto::vss_snapshot_metadata)->add_original_mount_point_vec("C:\\");
  auto* meta = set.MutableExtension(VSSSnapshotSetMetadataProto::vss_snapshot_set_metadata);
  // The same key goes in twice on purpose. The map is a repeated list of key and value entries, so
  // both entries must survive in all three forms instead of the second replacing the first.
  for (const char* writer : {"w", "w"}) {
    auto* entry = meta->add_writer_to_error_map();
    entry->set_key(writer);
    entry->mutable_value()->set_retryable(false);
  }
  // This is an extension inside an extension: meta already extends the snapshot set and is itself
  // extended here. The pointer stays good for the table below because set outlives it.
  meta->MutableExtension(ExchangeVSSBackupInfo::exchange_backup_info)->add_db_backup_status_vec()->set_db_name("db");
  set.mutable_app_file_info()->MutableExtension(ExchangeAppFileInfo::app_file_info)->mutable_exchange_vssinfo()
      ->set_vss_backup_type(VSSBackupType::kLog);

  // In the expected text, extensions follow the declared fields and carry their full name in
  // brackets. In the expected JSON, a record that holds nothing but an extension shrinks to an
  // empty object, as in "snapshotInfoVec":[{}].
  const struct {
    const pb::Message* record;
    const char* text;
    const char* json;
  } kCases[] = {
      {&host,
       "process_memory_usage_mb: 5 [velantra.brevast.agents.windows.VSSWriterMetadataProto.vss_writer_metadata]: "
       "<writer_description_vec: <utf8_name: \"w\" > > ",
       R"({"processMemoryUsageMb":5})"},
      {&summary,
       "[velantra.brevast.agents.windows.VSSWriterMetadataProto.vss_writer_metadata_summary]: "
       "<writer_description_vec: <state: kFailedAtFreeze > > ",
       "{}"},
      {&set,
       "snapshot_info_vec: <[velantra.brevast.agents.windows.VSSSnapshotMetadataProto.vss_snapshot_metadata]: "
       "<original_mount_point_vec: \"C:\\\\\" > > "
       "app_file_info: <[velantra.brevast.agents.windows.exchange.ExchangeAppFileInfo.app_file_info]: "
       "<exchange_vssinfo: <vss_backup_type: kLog > > > "
       "[velantra.brevast.agents.windows.VSSSnapshotSetMetadataProto.vss_snapshot_set_metadata]: <"
       "writer_to_error_map: <key: \"w\" value: <retryable: false > > "
       "writer_to_error_map: <key: \"w\" value: <retryable: false > > "
       "[velantra.brevast.agents.windows.exchange.ExchangeVSSBackupInfo.exchange_backup_info]: "
       "<db_backup_status_vec: <db_name: \"db\" > > > ",
       R"({"snapshotInfoVec":[{}],"appFileInfo":{}})"},
      {meta,
       "writer_to_error_map: <key: \"w\" value: <retryable: false > > "
       "writer_to_error_map: <key: \"w\" value: <retryable: false > > "
       "[velantra.brevast.agents.windows.exchange.ExchangeVSSBackupInfo.exchange_backup_info]: "
       "<db_backup_status_vec: <db_name: \"db\" > > ",
       R"({"writerToErrorMap":[{"key":"w","value":{"retryable":false}},{"key":"w","value":{"retryable":false}}]})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.record->GetTypeName());
    std::string wire;
    ASSERT_TRUE(schema_codec::Encode(*c.record, &wire).ok());
    std::unique_ptr<pb::Message> back(c.record->New());
    ASSERT_TRUE(schema_codec::Decode(wire, back.get()).ok());
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*back, *c.record));
    std::string again;
    ASSERT_TRUE(schema_codec::Encode(*back, &again).ok());
    EXPECT_EQ(again, wire);
    // The text is taken from the decoded copy. Finding the bracketed names there proves that the
    // bytes were parsed back into real extensions and not kept as numbered unknown data.
    EXPECT_EQ(schema_codec::TextForm(*back), c.text);
    std::string json;
    ASSERT_TRUE(schema_codec::WriteJson(*back, &json).ok());
    EXPECT_EQ(json, c.json);
  }
}

// No record field holds a flag enumeration; a probe record with such fields
// shows how a field of one would read and print.
class FlagsTest : public ::testing::Test {
 protected:
  // Describes a message named Probe in a descriptor, one optional enum field per row, and builds
  // it into pool_. A fatal failure here makes the test framework skip the test body, so the tests
  // can use type_ without checking it for null.
  void SetUp() override {
    pb::FileDescriptorProto file;
    file.set_name("flags_probe.proto");
    file.set_package("velantra.probe");
    file.add_dependency("brevast/agents/windows/stub/exchange_param.proto");
    file.add_dependency("brevast/agents/windows/o365spo/o365spo.proto");
    file.add_dependency("brevast/agents/windows/sql/base/sql_param.proto");
    file.add_dependency("brevast/agents/windows/stub/ad_param.proto");
    auto* probe = file.add_message_type();
    probe->set_name("Probe");
    const struct {
      const char* name;
      const char* type;
    } kFields[] = {
        {"create", ".velantra.brevast.agents.windows.stub.CreateExchangeDatabaseArg.CreateExchangeDBOptionFlags"},
        {"action", ".velantra.brevast.agents.windows.stub.PrepareExchangeDBRestoreArg.PrepareActionType"},
        {"folder", ".velantra.brevast.agents.windows.stub.FolderType.Type"},
        {"restore_site",
         ".velantra.brevast.agents.windows.o365spo.RestoreSiteArg.RestoreSiteParam.RestoreSiteOptionFlags"},
        {"cell", ".velantra.brevast.agents.windows.sql.SQLCell.Type"},
        {"action_type", ".velantra.brevast.agents.windows.sql.SQLActionType"},
        {"search_result", ".velantra.brevast.agents.windows.stub.SearchADObjectsResult.ADObject.ADSearchResultFlags"},
    };
    for (const auto& f : kFields) {
      auto* field = probe->add_field();
      field->set_name(f.name);
      // The size is read after add_field, so the numbers run 1, 2, 3 and on in table order, and
      // zero, which is not a legal field number, never comes up.
      field->set_number(probe->field_size());
      field->set_label(pb::FieldDescriptorProto::LABEL_OPTIONAL);
      field->set_type(pb::FieldDescriptorProto::TYPE_ENUM);
      // The leading dot marks the name as fully qualified. Without it the name would first be
      // looked up relative to velantra.probe.
      field->set_type_name(f.type);
    }
    const auto* built = pool_.BuildFile(file);
    ASSERT_NE(built, nullptr);
    type_ = built->message_type(0);
  }

  // The caller owns the message returned, but its type belongs to factory_, so a message must be
  // destroyed before the fixture is.
  std::unique_ptr<pb::Message> New() { return std::unique_ptr<pb::Message>(factory_.GetPrototype(type_)->New()); }

  // The generated pool serves as the underlay, which lets the probe file name compiled-in schema
  // files as dependencies. Those files have to be linked into the test for BuildFile to succeed.
  // The pool is declared ahead of the factory because the factory uses it and must be destroyed
  // first.
  pb::DescriptorPool pool_{pb::DescriptorPool::generated_pool()};
  pb::DynamicMessageFactory factory_{&pool_};
  const pb::Descriptor* type_ = nullptr;
};

TEST_F(FlagsTest, CombinationIsADecimalNumberAndReadOnlyAsOne) {
  using stub::CreateExchangeDatabaseArg;
  auto m = New();
  // SetEnumValue takes a plain int, so a number without a name can be stored. The two flags
  // combine to 48, and since no single name stands for 48 the text and JSON forms print the
  // number.
  m->GetReflection()->SetEnumValue(m.get(), type_->FindFieldByName("create"),
                                   CreateExchangeDatabaseArg::kMountAfterCreate | CreateExchangeDatabaseArg::kCircularLogging);
  m->GetReflection()->SetEnumValue(m.get(), type_->FindFieldByName("action"), 0);
  m->GetReflection()->SetEnumValue(m.get(), type_->FindFieldByName("folder"), 0);
  EXPECT_EQ(schema_codec::TextForm(*m), "create: 48 action: 0 folder: 0 ");
  std::string json;
  ASSERT_TRUE(schema_codec::WriteJson(*m, &json).ok());
  EXPECT_EQ(json, R"({"create":48,"action":0,"folder":0})");

  auto read = New();
  ASSERT_TRUE(schema_codec::ReadJson(json, read.get()).ok());
  EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*read, *m));
  std::string wire;
  ASSERT_TRUE(schema_codec::Encode(*read, &wire).ok());
  auto from_wire = New();
  ASSERT_TRUE(schema_codec::Decode(wire, from_wire.get()).ok());
  EXPECT_EQ(schema_codec::TextForm(*from_wire), "create: 48 action: 0 folder: 0 ");

  // The record still holds action and folder from the read before. Their absence from the text
  // afterwards shows that ReadJson starts from an empty record and does not merge.
  ASSERT_TRUE(schema_codec::ReadJson(R"({"create":"kMountAfterCreate"})", read.get()).ok());
  EXPECT_EQ(schema_codec::TextForm(*read), "create: kMountAfterCreate ");
  // A string has to match one value name as a whole. Names joined with a bar are not split, so a
  // combination can be read only as its number.
  const auto refused = schema_codec::ReadJson(R"({"create":"kMountAfterCreate|kCircularLogging"})", read.get());
  EXPECT_EQ(refused.text(),
            R"(unrecognized enum CreateExchangeDatabaseArg_CreateExchangeDBOptionFlags value "kMountAfterCreate|kCircularLogging")");
}

TEST_F(FlagsTest, SiteRestoreSqlAndDirectoryValuesWithoutNames) {
  const struct {
    const char* field;
    int number;
    const char* text;
  } kCases[] = {
      {"restore_site", 264, "restore_site: 264 "},  // kSkipApplyTemplate | kRecreateSite
      {"restore_site", 128, "restore_site: 128 "},  // the bit without a name
      {"restore_site", 256, "restore_site: kSkipApplyTemplate "},
      {"cell", 0, "cell: 0 "},
      {"action_type", 0, "action_type: 0 "},
      {"search_result", 5, "search_result: 5 "},  // kEqual | kRestorePasswordRequired
  };
  for (const auto& c : kCases) {
    auto m = New();
    // Row three shows that kSkipApplyTemplate is 256, so 264 in row one is 256 + 8 and has no
    // name, while 256 alone prints by name. The JSON written next must read back to the same text
    // either way.
    m->GetReflection()->SetEnumValue(m.get(), type_->FindFieldByName(c.field), c.number);
    EXPECT_EQ(schema_codec::TextForm(*m), c.text);
    std::string json;
    ASSERT_TRUE(schema_codec::WriteJson(*m, &json).ok());
    auto read = New();
    ASSERT_TRUE(schema_codec::ReadJson(json, read.get()).ok()) << json;
    EXPECT_EQ(schema_codec::TextForm(*read), c.text) << json;
  }
}

TEST(WindowsAgentFlags, EqualNamesReadEachEnumerationsOwnBits) {
  // The rows come in pairs that share a name but not a number: kRestartISSvc is 4 for mounting and
  // 8 for preparing a restore. A lookup by bare name over all enumerations would fail one row of
  // each pair.
  const struct {
    const pb::EnumDescriptor* type;
    const char* name;
    int bits;
  } kCases[] = {
      {stub::MountOrUnmountExchangeDatabaseArg::MountUnmountOptionFlags_descriptor(), "kRestartISSvc", 4},
      {stub::PrepareExchangeDBRestoreArg::PrepareOptionFlags_descriptor(), "kRestartISSvc", 8},
      {stub::MountOrUnmountExchangeDatabaseArg::MountUnmountOptionFlags_descriptor(), "kEmptyLogPath", 1},
      {stub::PrepareExchangeDBRestoreArg::PrepareOptionFlags_descriptor(), "kEmptyLogPath", 256},
      {stub::MountOrUnmountExchangeDatabaseArg::MountUnmountOptionFlags_descriptor(), "kDeleteOldLogs", 2},
      {stub::PrepareExchangeDBRestoreArg::PrepareOptionFlags_descriptor(), "kDeleteOldLogs", 128},
      {stub::SearchADObjectsResult::ADObject::ADSearchResultFlags_descriptor(), "kDisableSupported", 16},
      {stub::CompareADObjectsResult::ADObject::ADObjectFlags_descriptor(), "kDisableSupported", 32},
      {stub::CompareADObjectsArg::ADCompareOptionFlags_descriptor(), "kExcludeSysProps", 1},
      {stub::ADAttributeRestoreParam::ADAttributeOptionFlags_descriptor(), "kExcludeSysProps", 2},
      {stub::ADAttributeRestoreParam::ADAttributeOptionFlags_descriptor(), "kLogEvent", 4},
      {stub::ADObjectRestoreParam::ADObjectRestoreOptionFlags_descriptor(), "kLogEvent", 8},
      {stub::ADObjectRestoreStatus::ADObjectFlags_descriptor(), "kRecycleBin", 1},
      {stub::ADObjectRestoreParam::ADObjectRestoreOptionFlags_descriptor(), "kRecycleBin", 16},
  };
  for (const auto& c : kCases) {
    // Starts at -1, which matches no expected value, so a call that reports success without
    // storing a number is still caught.
    int number = -1;
    ASSERT_TRUE(schema_codec::ReadEnumJson("\"" + std::string(c.name) + "\"", c.type, &number).ok());
    EXPECT_EQ(number, c.bits) << c.type->full_name() << " " << c.name;
    std::string json;
    // Adding 1024 makes a number without a name in each enumeration, for example 4 | 1024 = 1028,
    // which must come out as bare digits even though 4 alone has a name.
    ASSERT_TRUE(schema_codec::WriteEnumJson(c.type, c.bits | 1024, &json).ok());
    EXPECT_EQ(json, std::to_string(c.bits | 1024));
  }
}

}  // namespace
}  // namespace velantra::brevast::agents::windows
