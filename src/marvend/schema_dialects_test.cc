// Each storage and service schema file is in its dialect: the JSON keys of
// one of its records, and the text form of an unknown field.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "brevast/base/schema_fill_testing.h"
#include "marvend/schema_dialects.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::marvend {
namespace {

using brevast::schema_testing::Filler;
using brevast::schema_testing::NewRecord;

// What is expected of one record: its full message name and some of its JSON keys. The list need
// not be complete, because the test compares the total count with the descriptor instead.
struct Golden {
  const char* message;
  std::vector<std::string> keys;
};

// One record of every file that holds records; keys with an underscore, a
// digit or a capital where the file has them.
const std::map<std::string, Golden>& GoldenByFile() {
  // Keyed by schema path, so each file has one record; a second entry with the same path would be
  // dropped silently by the map. The keys pin down the camel-case rule: only the first letter of a
  // leading run of capitals is lowered, as in dEPRECATEDSnapshotType, and digits stay in place, as
  // in o365Params.
  static const auto* const kGolden = new std::map<std::string, Golden>{
      {"marvend/s3_portal/keystone/keystone2.proto",
       {"velantra.marvend.s3.keystone.User",
        {"id", "name", "password", "passwordExpiresAt", "domain", "domainId"}}},
      {"marvend/s3_portal/base/s3_metadata.proto",
       {"velantra.marvend.s3.S3BucketConfigProto",
        {"versioningState", "ownerInfo", "acl", "lifecycleConfig", "tagMap", "protocolType",
         "swiftContainerTag", "initClusterId", "initClusterIncarnationId", "bucketPolicy",
         "enableObjStoreAccess", "ownershipControls", "objectTagsAdded",
         "prefixToChildBucketMap", "prefixDelimiter", "efficientMpuEnabled"}}},
      {"util/cbt_delta.proto",
       {"velantra.util.CBTDeltaInfo",
        {"baseSnapshotUuid", "blockSizeBytes", "bitmap", "zlibCompressed", "fullbackupMessage",
         "incrementalAfterRestart"}}},
      {"pexor/base/vmware.proto", {"velantra.pexor.vmware.SequenceNumber", {"incarnationId", "ioNum"}}},
      {"pexor/base/mongodb.proto", {"velantra.pexor.mongodb.SequenceNumber", {"timestamp"}}},
      {"pexor/base/event.proto",
       {"velantra.pexor.DataEvent", {"dataSize", "filePath", "shardLocatorFilePath", "epochId"}}},
      {"pexor/base/pexor.proto", {"velantra.pexor.EpochProto", {"epochId", "vendrelVersion"}}},
      {"zolt/base/zolt_types.proto",
       {"velantra.zolt.base.BrevastInstanceId", {"jobInstanceId", "jobStartTimeUsecs", "attemptNum"}}},
      {"zolt/base/volume_info.proto",
       {"velantra.zolt.volumeutil.VolumeInfo",
        {"diskVec", "isSupported", "volumeType", "fsUuid", "fsLabel", "volumeGuid", "filesystemType",
         "displayName", "lvInfo", "isBootable", "isDedup", "volumeIdentifier", "subvolInfo",
         "volumeSourceType"}}},
      {"util/storage/directory_walker/directory_walker.proto",
       {"velantra.storage.dir_walker.EntityMetadata",
        {"rootDir", "ctimeUsecs", "smb2Attributes", "cifsXattr", "aclAttributes", "ownerGroup",
         "reparsePointInfo"}}},
      {"zolt/base/o365.proto",
       {"velantra.zolt.base.O365AddSnapshotArg.OneDriveInfo",
        {"shouldIndexOneDrive", "pathToIndex", "pathToDb", "driveId", "incrementalIndexingEnabled"}}},
      {"zolt/base/vmware.proto",
       {"velantra.zolt.base.VMwareAddSnapshotArg", {"additionalFileInfoVec", "isQuiesced"}}},
      {"zolt/base/reports.proto",
       {"velantra.zolt.VolumeMappingReport",
        {"mappingWork", "instanceIdVec", "volMappingFileMtimeSecs", "volumeMountIoInfoMappingWork",
         "volumeMountIoInfoMap"}}},
      {"zolt/base/zolt.proto",
       {"velantra.zolt.base.AddSnapshotArg",
        {"objectAliases", "dEPRECATEDIsDirectArchiveSnapshot", "dEPRECATEDNasBackupCheckpointFileName",
         "skipIndexingForKeltossDirectJob", "nasBackupTypeVec", "attributeMap"}}},
      {"zolt/db/documents.proto",
       {"velantra.zolt.db.ObjectSnapshotDocument",
        {"dEPRECATEDSnapshotType", "o365Params", "finishedBextorMigrationForCfileindex",
         "elasticsearchIndexName", "volumeMountIoInfoVersionVec"}}},
      {"zolt/master/stub/zolt_rpc_args.proto",
       {"velantra.zolt.master.stub.PutCrackedFileIndexHandle",
        {"dbDirPath", "dEPRECATEDSrcDbMtimeUsecs", "restoreCfileIndexSupported", "cfileIndexMetadata"}}},
      {"zolt/base/error.proto", {"velantra.zolt.ErrorProto", {"type", "errorMsg"}}},
      {"zolt/util/work_item.proto",
       {"velantra.zolt.util.WorkItem",
        {"dEPRECATEDPartitionId", "id", "arrivalUsecs", "failureCount", "partitionId"}}},
      {"alerts/base/alert.proto",
       {"velantra.alerts.DeliveryRuleProto.DeliveryTarget",
        {"emailAddress", "tenantId", "locale", "externalApiUrl", "externalApiCurlOptions",
         "snmpNotification", "syslogNotification", "emailRecipientType"}}},
      {"marvend/stats/marvend_stats_config.proto",
       {"velantra.marvend.stats.MarvendStatsConfigProto",
        {"timeToLiveSecs", "kolvernVaultStatsSchemaName", "viewStatsSchemaName",
         "workloadPhysicalPerfStatsIdAttr"}}},
      {"dravik/mr/infra/stats/mr_stats_config.proto",
       {"velantra.dravik.mr.stats.SchemaNamesProto",
        {"dravikClusterStatsSchemaName", "dravikStorageDomainStatsSchemaName", "bookkeeperStatsSchemaName"}}},
      {"stats/base/stats_types.proto", {"velantra.stats.Value.Data", {"int64Value", "doubleValue", "stringValue", "bytesValue"}}},
      {"stats/base/entity_schema.proto",
       {"velantra.stats.StatsMessageOptionsProto",
        {"clusterIdAttribute", "clusterIncarnationIdAttribute", "idsValueType"}}},
      {"marvend/snap_fs/utils/track_data.proto",
       {"velantra.marvend.snap_fs.ReadIODataProto.ReadIO", {"entityHandleIndex", "offsetBytes", "countBytes"}}},
      {"marvend/view_keeper/view_metadata.proto",
       {"velantra.marvend.view.ViewIdMappingProto.FileLevelDataLockConfig",
        {"protocol", "autoLockDurationUsecs", "defaultRetentionDurationUsecs", "minRetentionDurationUsecs",
         "maxRetentionDurationUsecs", "holdTimestampUsecs", "mode", "coexistingLockMode",
         "defaultRetentionDurationYears", "ignoreExistingFiles"}}},
  };
  return *kGolden;
}

// Takes one record per file, fills it, checks its JSON keys, then decodes it again with an
// undeclared field added and looks for that field in the text form. A failed ASSERT ends the whole
// test, so the files after it go unchecked in that run.
TEST(ServiceSchemaDialects, EveryFileKeysAndUnknownFields) {
  for (const std::string& file : ServiceSchemaFiles()) {
    SCOPED_TRACE(file);
    const auto golden = GoldenByFile().find(file);
    // The generated pool knows only schemas linked into this binary. A null result means a
    // misspelled path in the table or a missing dependency.
    const auto* descriptor = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(file);
    ASSERT_NE(descriptor, nullptr);
    // Without a golden record the file must have no top-level message with fields. This makes a
    // newly added record fail here until its keys are written down. Only top-level messages are
    // looked at, not those nested inside them.
    if (golden == GoldenByFile().end()) {
      // Files of scopes only: their first message, which has no field.
      for (int i = 0; i < descriptor->message_type_count(); ++i) {
        ASSERT_EQ(descriptor->message_type(i)->field_count(), 0) << "a record without golden keys";
      }
      // A file with no messages at all, such as one of enumerations only, has no record to fill,
      // so its dialect is not checked here.
      if (descriptor->message_type_count() == 0) continue;
    }
    const std::string message = golden == GoldenByFile().end()
                                    ? descriptor->message_type(0)->full_name()
                                    : std::string(golden->second.message);
    // A named empty vector lets both branches below be lvalues of the same type, so the reference
    // binds without a copy to something that outlives its use.
    const std::vector<std::string> no_keys;
    const std::vector<std::string>& golden_keys =
        golden == GoldenByFile().end() ? no_keys : golden->second.keys;
    auto record = NewRecord(message);
    ASSERT_NE(record, nullptr);
    // Catches a golden entry whose message belongs to a different file, which would leave this
    // file untested.
    EXPECT_EQ(record->GetDescriptor()->file()->name(), file);
    EXPECT_EQ(schema_codec::DialectOf(record->GetDescriptor()->file()),
              schema_codec::JsonDialect::kServices);
    // Filling has to set every top-level field, because the key count below is compared with the
    // number of declared fields.
    Filler(2).Fill(record.get());
    std::string json;
    ASSERT_TRUE(schema_codec::WriteJson(*record, &json).ok());
    Json::Value parsed;
    ASSERT_TRUE(Json::Reader().parse(json, parsed));
    // Every field is set: one key each, the golden ones among them.
    const std::vector<std::string> keys = parsed.getMemberNames();
    // Two fields that mapped to the same key would collapse into one member of the parsed object
    // and make the count too small. A message without fields expects zero keys.
    EXPECT_EQ(keys.size(), static_cast<size_t>(record->GetDescriptor()->field_count()));
    for (const std::string& key : golden_keys) {
      EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
    }

    // A number the record declares nowhere, in no extension range.
    const auto* type = record->GetDescriptor();
    // Finds the lowest unused number: with fields 1 to 6 declared and no extension range, it stops
    // at 7.
    int free = 1;
    while (type->FindFieldByNumber(free) != nullptr || type->IsExtensionNumber(free)) ++free;
    std::string unknown;
    // Writes the tag by hand as a varint, low seven bits first; the shift by three leaves wire
    // type 0. Number 7 gives 56, the single byte 38. Number 16 gives 128, which needs two bytes,
    // 80 then 01. The loop ends because each round drops seven bits.
    for (uint32_t tag = static_cast<uint32_t>(free) << 3; ; tag >>= 7) {
      if (tag < 0x80) {
        unknown += static_cast<char>(tag);
        break;
      }
      // The high bit says that another byte follows; leaving it out would end the tag early.
      unknown += static_cast<char>((tag & 0x7f) | 0x80);
    }
    // The value 5 fits one byte, so the unknown field is the tag's length plus one: 38 05 for
    // number 7.
    unknown += '\x05';
    std::string wire;
    ASSERT_TRUE(schema_codec::Encode(*record, &wire).ok());
    // Fields can simply be appended to an encoded message, so the result is still well formed. The
    // bytes are already in wire, which is why the record itself can serve as the target.
    ASSERT_TRUE(schema_codec::Decode(wire + unknown, record.get()).ok());
    // The byte count covers tag and value, so number 7 expects 2 unknown bytes and number 16
    // expects 3.
    const std::string expected_text = "/* " + std::to_string(unknown.size()) + " unknown bytes */ " +
                                      std::to_string(free) + ": 5 ";
    // A substring search is enough, since the text of the filled fields surrounds the unknown one
    // and is not under test here.
    EXPECT_NE(schema_codec::TextForm(*record).find(expected_text), std::string::npos) << expected_text;
  }
}

}  // namespace
}  // namespace velantra::marvend
