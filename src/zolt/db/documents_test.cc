// The per-object search-index document with its snapshot versions, and the
// enumerations of the parsed-file documents, checkpoints, slave reports,
// analytics and cluster audit documents.

#include <string>

#include <gtest/gtest.h>

#include "marvend/schema_enum_testing.h"
#include "util/base/schema_codec/hex_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/registry.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"
#include "zolt/audit/cluster_audit_document.pb.h"
#include "zolt/base/analytics.pb.h"
#include "zolt/db/documents.pb.h"

namespace velantra::zolt::db {
namespace {

using schema_codec::Encode;
using schema_codec::FromHex;
using schema_codec::ReadJson;
using schema_codec::TextForm;
using schema_codec::WriteJson;
using schema_enum_testing::kNoName;

// Checks the object search document and its version records for defaults, presence and field
// order, then the names and numbers of enumerations from several document schemas. Messages are
// compared with exact JSON, text and bytes, while enumerations are looked up in the process-wide
// registry through shared helpers. That registry is filled by the schemas linked into the test and
// is only read here, so the tests do not depend on one another.
TEST(DocumentsTest, ObjectDocumentDefaultsAndPresence) {
  ObjectSnapshotDocument doc;
  EXPECT_EQ(doc.elasticsearch_index_name(), "objindex");
  EXPECT_EQ(doc.elasticsearch_doc_type(), "obj");
  EXPECT_EQ(doc.backup_type(), brevast::Environment::kVMware);
  EXPECT_EQ(doc.deprecated_snapshot_type(), brevast::ObjectSnapshotType::kUnknown);
  EXPECT_FALSE(doc.is_reindexing_request());
  std::string json;
  ASSERT_TRUE(WriteJson(doc, &json).ok());
  // The index name and document type read as "objindex" and "obj", yet neither is written: output
  // depends on whether a field was set, not on its value.
  EXPECT_EQ(json, "{}");

  // Setting a field to its own default marks it as present, so from here on it appears in all
  // three forms. Dropping this call as redundant would change what is sent.
  doc.set_elasticsearch_index_name("objindex");
  ASSERT_TRUE(WriteJson(doc, &json).ok());
  EXPECT_EQ(json, R"({"elasticsearchIndexName":"objindex"})");
  EXPECT_EQ(TextForm(doc), R"(elasticsearch_index_name: "objindex" )");
  std::string wire;
  ASSERT_TRUE(Encode(doc, &wire).ok());
  // The tag 9206 is 786, that is 98 * 8 + 2, a length-delimited field 98; 08 is the length of
  // "objindex".
  EXPECT_EQ(wire, FromHex("9206 08") + "objindex");

  // Declared 13 before 6; written 6 before 13.
  ObjectSnapshotDocument order;
  // Set in the opposite order to the one printed, so the text and JSON results cannot come from
  // the order of the calls.
  order.set_deprecated_snapshot_dir("d");
  order.set_view_name("v");
  EXPECT_EQ(TextForm(order), R"(view_name: "v" deprecated_snapshot_dir: "d" )");
  ASSERT_TRUE(WriteJson(order, &json).ok());
  EXPECT_EQ(json, R"({"viewName":"v","deprecatedSnapshotDir":"d"})");
  ASSERT_TRUE(Encode(order, &wire).ok());
  // 320164 is field 6 with "d" and 6a0176 is field 13 with "v".
  EXPECT_EQ(wire, FromHex("320164 6a0176"));
}

TEST(DocumentsTest, VersionInfo) {
  ObjectSnapshotDocument::VersionInfo version;
  EXPECT_EQ(version.indexing_status(), ObjectSnapshotDocument::VersionInfo::kStarted);
  EXPECT_EQ(version.snapshot_backup_type(), brevast::Environment::kVMware);
  EXPECT_EQ(version.scheduled_backup_type(), brevast::ScheduledBackupType::kRegular);
  EXPECT_EQ(version.snapshot_type(), brevast::ObjectSnapshotType::kUnknown);

  for (auto protocol : {brevast::NasProtocol::kNfs3, brevast::NasProtocol::kCifs1, brevast::NasProtocol::kNfs4}) {
    version.add_nas_backup_type_vec(protocol);
  }
  std::string wire;
  ASSERT_TRUE(Encode(version, &wire).ok());
  // 9801 is 152, that is field 19 as a varint, and is repeated for each element. The values 1, 2
  // and 5 stand in the order in which they were added.
  EXPECT_EQ(wire, FromHex("9801 01 9801 02 9801 05"));

  ObjectSnapshotDocument::VersionInfo unnamed;
  // No status is named for 0, so it is kept and printed as a number, while an unset status reads
  // as kStarted.
  ASSERT_TRUE(ReadJson(R"({"indexingStatus":0})", &unnamed).ok());
  EXPECT_EQ(TextForm(unnamed), "indexing_status: 0 ");
}

TEST(DocumentsTest, Enumerations) {
  // Looks names up by number. Two checkpoint types that resemble each other differ at 0: the
  // mailbox operation has a name there and the OneDrive operation has none.
  schema_enum_testing::ExpectNames({
      {"velantra.zolt.db.ObjectSnapshotDocument_VersionInfo_IndexingStatus", 6, "kSkipped"},
      {"velantra.zolt.db.CrackedFileDocument_DataType", 23, "kSearchFolder"},
      {"velantra.zolt.db.CrackedFileDocument_NoSqlMetadata_Type", 12, "kHdfsDirectory"},
      {"velantra.zolt.db.MailboxCheckpointProto_Operation", 0, "kFolderOperation"},
      {"velantra.zolt.db.OneDriveCheckpointProto_Operation", 0, "0"},
      {"velantra.zolt.db.CheckPointInfoProto_CheckpointSource", 14, "kLevelOrder"},
      {"velantra.zolt.db.ComputeStatsCheckpoint_HistogramState_HistogramEntityType", 3,
       "kDeletedFileExtension"},
      {"velantra.zolt.slave.ObjectReport_HistogramState_HistogramEntityType", 0, "kFileExtension"},
      {"velantra.zolt.slave.FileOp_Type", 2, "kDelete"},
      {"velantra.zolt.MapReduceInstance_RunInfo_Status", 0, "0"},
      {"velantra.zolt.MapReduceInstance_RunInfo_Status", 5, "FAILURE"},
      {"velantra.zolt.MapReduceInfo_DataSource", 2, "VIEW"},
      {"velantra.zolt.MapReduceAuxDataType", 1, "kPattern"},
      {"velantra.zolt.Pattern_Type", 3, "kSsn"},
      {"velantra.zolt.audit.ClusterAuditDocument_Type", 2, "kInternal"},
  });
  // Looks numbers up by name, with kNoName for a name the enumeration lacks. kFile is 2 for Teams
  // and 0 for OneDrive and does not exist for public folders, so such numbers cannot be carried
  // from one type to another. Case matters: "JAVA" is found and "java" is not.
  schema_enum_testing::ExpectNumbers({
      {"velantra.zolt.db.CrackedFileDocument_O365TeamsMetadata_Type", "kFile", 2},
      {"velantra.zolt.db.CrackedFileDocument_OneDriveMetadata_Type", "kFile", 0},
      {"velantra.zolt.db.CrackedFileDocument_PublicFolderMetadata_Type", "kFile", kNoName},
      {"velantra.zolt.db.MailboxCheckpointProto_Operation", "kFullAddDoc", 3},
      {"velantra.zolt.db.OneDriveCheckpointProto_Operation", "kFullAddDoc", 1},
      {"velantra.zolt.Language", "JAVA", 1},
      {"velantra.zolt.Language", "java", kNoName},
      {"velantra.zolt.audit.AuditServiceContext", "kCluster", 4},
  });
  const auto* data_types =
      schema_codec::SchemaRegistry::Global().FindEnum("velantra.zolt.db.CrackedFileDocument_DataType");
  ASSERT_NE(data_types, nullptr);
  // Counts the names, so adding a data type to the schema means raising this number.
  EXPECT_EQ(data_types->by_name.size(), 24u);

  // The document's first enumeration, then the fifteen of the parsed-file
  // documents and checkpoints.
  const auto& names = schema_codec::SchemaRegistry::Global().enum_names();
  const auto first = std::find(names.begin(), names.end(),
                               "velantra.zolt.db.ObjectSnapshotDocument_VersionInfo_IndexingStatus");
  // first[15] is the last entry read, so sixteen entries starting at first must exist; first + 16
  // may equal the end.
  ASSERT_LE(first + 16, names.end());
  EXPECT_EQ(first[1], "velantra.zolt.db.CrackedFileDocument_DataType");
  // Positions 1, 10 and 15 are sampled. An enumeration inserted or removed ahead of one of them
  // shifts it and fails the check.
  EXPECT_EQ(first[10], "velantra.zolt.db.CrackedFileDocument_O365TeamsMetadata_Type");
  EXPECT_EQ(first[15], "velantra.zolt.db.ComputeStatsCheckpoint_HistogramState_HistogramEntityType");
}

TEST(DocumentsTest, EnumerationJson) {
  // Each row gives the JSON text, the number expected after reading and the expected error, empty
  // for success. A bare number is taken as it is, while an unknown name leaves 0 and an error with
  // the short name of the enumeration.
  schema_enum_testing::ExpectJsonReads({
      {audit::AuditServiceContext_descriptor(), R"("kCluster")", 4, ""},
      {audit::AuditServiceContext_descriptor(), "7", 7, ""},
      {Language_descriptor(), R"("JAVA")", 1, ""},
      {Language_descriptor(), R"("java")", 0, R"(unrecognized enum Language value "java")"},
  });
}

}  // namespace
}  // namespace velantra::zolt::db
