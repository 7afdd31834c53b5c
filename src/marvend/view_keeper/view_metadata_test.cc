// View, view keeper, SMB portal, audit log and snapshot file-system
// records: the file-level data lock settings, the enumerations written to
// JSON by name, and the enumerations' tables.

#include <string>

#include <gtest/gtest.h>

#include "marvend/schema_enum_testing.h"
#include "marvend/snap_fs/utils/track_data.pb.h"
#include "marvend/view_keeper/view_metadata.pb.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::marvend {
namespace {

using schema_codec::ReadEnumJson;
using schema_codec::WriteEnumJson;
using schema_enum_testing::kNoName;
using schema_enum_testing::NameOf;
using schema_enum_testing::NumberOf;
using view::ViewIdMappingProto;
using Lock = ViewIdMappingProto::FileLevelDataLockConfig;

// Pins what a record with nothing set looks like to a reader: durations and the hold timestamp
// read as -1, not 0, so code that reads them must not take 0 for "unset". The JSON still comes out
// as "{}", because these defaults are answered by the getters and not written.
TEST(ViewMetadataTest, EmptyFileLevelDataLockConfig) {
  const Lock lock;
  for (const int64_t v : {lock.auto_lock_duration_usecs(), lock.default_retention_duration_usecs(),
                          lock.min_retention_duration_usecs(), lock.max_retention_duration_usecs(),
                          lock.hold_timestamp_usecs(), lock.default_retention_duration_years()}) {
    EXPECT_EQ(v, -1);
  }
  EXPECT_EQ(lock.protocol(), Lock::kSetReadOnly);
  EXPECT_EQ(lock.mode(), Lock::kCompliance);
  EXPECT_FALSE(lock.coexisting_lock_mode());
  EXPECT_FALSE(lock.ignore_existing_files());
  std::string json;
  ASSERT_TRUE(schema_codec::WriteJson(lock, &json).ok());
  EXPECT_EQ(json, "{}");
}

// Checks enum values alone first, through WriteEnumJson and ReadEnumJson, and then as fields of a
// whole record. Writing is stricter than reading for these types: a number with no name is an
// error on the way out but is accepted on the way in.
TEST(ViewMetadataTest, StringFormEnums) {
  const struct {
    const google::protobuf::EnumDescriptor* type;
    int number;
    // One column serves both outcomes, since a row either yields JSON or fails. The error texts
    // join the nested type names with underscores and leave out the package.
    const char* json;  // or the error
  } kWrites[] = {
      {ViewIdMappingProto::SecurityMode_descriptor(), 2, R"("kNtfsMode")"},
      {ViewIdMappingProto::SecurityMode_descriptor(), 3, "Unknown ViewIdMappingProto_SecurityMode Type 3"},
      {ViewIdMappingProto::SecurityMode_descriptor(), -1, "Unknown ViewIdMappingProto_SecurityMode Type -1"},
      {Lock::ExplicitLockingMode_descriptor(), 1, R"("kEnterprise")"},
      {Lock::ExplicitLockingMode_descriptor(), 7,
       "Unknown ViewIdMappingProto_FileLevelDataLockConfig_ExplicitLockingMode Type 7"},
      {Lock::ExplicitLockingProtocol_descriptor(), 1, R"("kSetAtime")"},
      {Lock::ExplicitLockingProtocol_descriptor(), 2,
       "Unknown ViewIdMappingProto_FileLevelDataLockConfig_ExplicitLockingProtocol Type 2"},
      // Not written by name.
      {ViewIdMappingProto::ViewCategory_descriptor(), 3, "3"},
  };
  for (const auto& c : kWrites) {
    SCOPED_TRACE(c.type->full_name() + " " + std::to_string(c.number));
    std::string json;
    const schema_codec::Status s = WriteEnumJson(c.type, c.number, &json);
    // Picks the output on success and the error text on failure, so a row that should fail but
    // succeeds shows up as a mismatch too.
    EXPECT_EQ(s.ok() ? json : s.text(), c.json);
  }
  // Both the quoted name and the bare number are accepted. The number is not checked against the
  // table, so 9 reads as 9 with no error. Names are case-sensitive: "kenterprise" is refused
  // although "kEnterprise" is known.
  const struct {
    const char* json;
    int number;
    const char* error;
  } kReads[] = {
      {R"("kEnterprise")", 1, ""},
      {"1", 1, ""},
      {"9", 9, ""},
      {R"("kenterprise")", 0,
       R"(unrecognized enum ViewIdMappingProto_FileLevelDataLockConfig_ExplicitLockingMode value "kenterprise")"},
      {"true", 0, "cannot unmarshal `true` into enum ViewIdMappingProto_FileLevelDataLockConfig_ExplicitLockingMode"},
  };
  for (const auto& c : kReads) {
    SCOPED_TRACE(c.json);
    int number = 0;
    const schema_codec::Status s = ReadEnumJson(c.json, Lock::ExplicitLockingMode_descriptor(), &number);
    EXPECT_EQ(s.text(), c.error);
    // The number is compared just for rows that succeed, so the 0 in the failing rows is filler
    // and says nothing about what a failed read leaves behind.
    if (s.ok()) {
      EXPECT_EQ(number, c.number);
    }
  }

  // Inside the record too; an unnamed value fails the whole write.
  Lock lock;
  lock.set_mode(Lock::kEnterprise);
  lock.set_protocol(Lock::kSetAtime);
  // Set explicitly to the same -1 that the getter gives when unset. The field must now appear in
  // the JSON, which shows that writing depends on whether a field was set and not on whether its
  // value differs from the default.
  lock.set_auto_lock_duration_usecs(-1);
  std::string json;
  ASSERT_TRUE(schema_codec::WriteJson(lock, &json).ok());
  // The expected order of the fields is not the order of the setter calls above, where mode came
  // first.
  EXPECT_EQ(json, R"({"protocol":"kSetAtime","autoLockDurationUsecs":-1,"mode":"kEnterprise"})");
  Lock back;
  // One record may mix the two forms: protocol comes as a number and mode as a name.
  ASSERT_TRUE(schema_codec::ReadJson(R"({"protocol":1,"mode":"kEnterprise"})", &back).ok());
  EXPECT_EQ(back.mode(), Lock::kEnterprise);
  // Wire bytes for an unnamed mode: 0x38 is 7 * 8 + 0, so field 7 as a varint, and 0x05 is the
  // value 5. Decoding takes it without complaint; the failure comes when the record is written as
  // JSON.
  ASSERT_TRUE(schema_codec::Decode(std::string("\x38\x05", 2), &back).ok());
  EXPECT_EQ(schema_codec::WriteJson(back, &json).text(),
            "Unknown ViewIdMappingProto_FileLevelDataLockConfig_ExplicitLockingMode Type 5");
}

// Pins single entries of the enum tables in both directions, number to name and name to number,
// then the size of one table that holds an alias.
TEST(ViewMetadataTest, EnumerationTables) {
  const struct {
    // The lookup key is the package, a dot, and the nested type names joined with underscores, so
    // ViewCategory inside ViewIdMappingProto is looked up as ViewIdMappingProto_ViewCategory.
    const char* joined;
    int number;
    // Several rows ask for 0 to pin that the enum has no name for it. Numbers don't carry over
    // between similar enums: 6 is kLink in AuditRecord_FileType but kSocket in
    // InodeMetadataProto_InodeType.
    const char* name;  // digits: no name
  } kNames[] = {
      {"velantra.marvend.view.Template_DefaultTemplateName", 17, "kSapHana"},
      {"velantra.marvend.view.ViewIdMappingProto_ViewCategory", 3, "KArchiveServices"},
      {"velantra.marvend.view.ViewIdMappingProto_LatencyAlertParams_MetaOpAlertParams_MetaAlertType", 0, "0"},
      {"velantra.marvend.view.ViewIdMappingProto_UptierConfig_FileSelectPolicy", 0, "0"},
      {"velantra.marvend.view.VersionTreeInfo_KeyType", 0, "0"},
      {"velantra.marvend.view.SmbPermission_Access", 0, "0"},
      {"velantra.marvend.view.SmbPermission_Access", 6, "kSuperUser"},
      {"velantra.marvend.view.ListSmbActiveOpensResult_ActiveSession_ActiveOpen_Access", 19, "kGenericRead"},
      {"velantra.marvend.view.ListSmbActiveOpensResult_ActiveSession_ActiveOpen_Access", 9, "kDelete"},
      {"velantra.marvend.view.ListSmbActiveOpensResult_ActiveSession_ActiveOpen_Access", 20, "20"},
      {"velantra.marvend.view.ListSmbActiveOpensResult_ActiveSession_ActiveOpen_LeaseType", 3, "kWriteCacheLease"},
      {"velantra.marvend.view.FileLevelDataLockResult_State", 0, "kUnconfigured"},
      {"velantra.marvend.smb.SmbSessionMetadataProto_Dialect", 768, "kDialect30"},
      {"velantra.marvend.smb.SmbSessionMetadataProto_Dialect", 0, "0"},
      {"velantra.marvend.smb.SmbSessionMetadataProto_Privilege", 0, "0"},
      {"velantra.marvend.smb.SmbSessionMetadataProto_Privilege", 3, "3"},
      {"velantra.marvend.audit_log.AuditRecord_FileType", 0, "0"},
      {"velantra.marvend.audit_log.AuditRecord_FileType", 6, "kLink"},
      {"velantra.marvend.audit_log.AuditRecord_FileType", 7, "kSocket"},
      {"velantra.marvend.snap_fs.InodeMetadataProto_InodeType", 6, "kSocket"},
      {"velantra.marvend.version_tree.VersionTreeKeyOperation_Type", 3, "kRemoved"},
  };
  for (const auto& c : kNames) {
    SCOPED_TRACE(std::string(c.joined) + " " + std::to_string(c.number));
    EXPECT_EQ(NameOf(c.joined, c.number), c.name);
  }
  // Two names may share a number: kSapHana and kAllTemplates both give 17, while 17 gives back
  // kSapHana in the table above. The kArchiveServices row expects no match because the registered
  // name starts with a capital K.
  const struct {
    const char* joined;
    const char* name;
    int number;
  } kNumbers[] = {
      {"velantra.marvend.view.Template_DefaultTemplateName", "kSapHana", 17},
      {"velantra.marvend.view.Template_DefaultTemplateName", "kAllTemplates", 17},
      {"velantra.marvend.view.ViewIdMappingProto_ViewCategory", "kArchiveServices", kNoName},
      {"velantra.marvend.view.FileLevelDataLockResult_State", "kHold", 4},
      // The same names under two registrations.
      {"velantra.marvend.view.ViewIdMappingProto_FileLevelDataLockConfig_ExplicitLockingMode", "kEnterprise", 1},
      {"velantra.marvend.snap_fs.InodeMetadataProto_FileLevelDataLockMetadata_ExplicitLockingMode", "kEnterprise",
       1},
  };
  for (const auto& c : kNumbers) {
    SCOPED_TRACE(std::string(c.joined) + " " + c.name);
    EXPECT_EQ(NumberOf(c.joined, c.name), c.number);
  }
  const auto* templates = schema_codec::SchemaRegistry::Global().FindEnum(
      "velantra.marvend.view.Template_DefaultTemplateName");
  // Stops the test here if the lookup fails, since the next lines dereference the pointer.
  ASSERT_NE(templates, nullptr);
  // 18 distinct numbers against 19 names: the one extra name is the alias on 17. A new template
  // changes both counts, a new alias just the second.
  EXPECT_EQ(templates->by_number.size(), 18u);
  EXPECT_EQ(templates->by_name.size(), 19u);
}

// Two reads of the same range must survive encoding and decoding as two entries, in case anything
// along the way merges equal elements.
TEST(ViewMetadataTest, ReadTraceKeepsRepeatedRanges) {
  snap_fs::ReadIODataProto trace;
  EXPECT_EQ(trace.SerializeAsString(), "");
  const snap_fs::ReadIODataProto::ReadIO empty;
  // Unset numeric fields read as 0 here, unlike the -1 defaults of the lock settings.
  EXPECT_EQ(empty.entity_handle_index() + empty.offset_bytes() + empty.count_bytes(), 0);
  for (int i = 0; i < 2; ++i) {
    auto* read = trace.add_track_data_vec();
    read->set_offset_bytes(4096);
    read->set_count_bytes(512);
  }
  snap_fs::ReadIODataProto back;
  ASSERT_TRUE(schema_codec::Decode(trace.SerializeAsString(), &back).ok());
  EXPECT_EQ(back.track_data_vec_size(), 2);
  // entity_handle_index was not set, so it is absent from the text. Each entry ends with a space,
  // including the last.
  EXPECT_EQ(schema_codec::TextForm(back),
            "track_data_vec: <offset_bytes: 4096 count_bytes: 512 > "
            "track_data_vec: <offset_bytes: 4096 count_bytes: 512 > ");
}

}  // namespace
}  // namespace velantra::marvend
