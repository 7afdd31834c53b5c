// Enumerations of the archive service, the map-reduce actions and the
// storage engine's RPC services: gaps, spellings and names shared by
// several enumerations of one file.

#include <string>

#include <gtest/gtest.h>

#include "marvend/schema_enum_testing.h"
#include "util/base/schema_codec/registry.h"

namespace velantra::marvend {
namespace {

using schema_enum_testing::kNoName;

// Each row gives an enumeration's full name, a number and the name expected for it. A number
// without a name is expected as its own decimal text, so 28 gives "28" while its neighbours 27 and
// 29 have names. Zero is not special: it is named in some of these enumerations and a gap in
// others. Enumerations nested in a message are registered with the message name and an underscore
// in front, as in TaskCheckpointInfo_ProgressType.
TEST(RpcEnumsTest, NamesOfNumbers) {
  schema_enum_testing::ExpectNames({
      {"velantra.marvend.kolvern.KolvernJobStatus", 27, "kStuck"},
      {"velantra.marvend.kolvern.KolvernJobStatus", 28, "28"},
      {"velantra.marvend.kolvern.KolvernJobStatus", 29, "kVersionTreesDownloaded"},
      {"velantra.marvend.kolvern.KolvernJobStatus", 38, "kRegisterAppJobMetadata"},
      {"velantra.marvend.kolvern.TaskCheckpointInfo_ProgressType", 18, "kMasterWorkerTaskComplete"},
      {"velantra.marvend.kolvern.TaskCheckpointInfo_ProgressType", 19, "19"},
      {"velantra.marvend.kolvern.TaskCheckpointInfo_ProgressType", 20, "20"},
      {"velantra.marvend.kolvern.TaskCheckpointInfo_ProgressType", 21, "kTaskProgress"},
      {"velantra.marvend.kolvern.TaskCheckpointInfo_ProgressType", 0, "0"},
      {"velantra.marvend.kolvern.KolvernJobType", 0, "kArchival"},
      {"velantra.marvend.kolvern.ArchivalObjectMetadataProto_ObjectType", 0, "kDataObjectType"},
      {"velantra.marvend.kolvern.FileUploadStatus", 0, "0"},
      {"velantra.marvend.kolvern.SegmentMetadataProto_SegmentType", 0, "0"},
      {"velantra.marvend.kolvern.FileMetadataProto_FileType", 1, "kRegularFile"},
      {"velantra.marvend.kolvern.KolvernVersionTreeType", 2, "kBlobVersionTree"},
      {"velantra.marvend.dravik.VersionTreeName", 1, "kBlobVersionTree"},
      {"velantra.marvend.dravik.VersionTreeName", 0, "0"},
      {"velantra.marvend.dravik.ActionProto_Type", 0, "kVersiontreeRefcount"},
      {"velantra.marvend.dravik.ActionProto_Type", 29, "kArchiveMetadataGCAction"},
      {"velantra.marvend.dravik.DravikAction_MigrateMode", 0, "kDefrag"},
      {"velantra.marvend.snap_fs.stub.LookupDedupParamsResult_ChunkingAlgo", 0, "0"},
      {"velantra.marvend.snap_fs.stub.LookupDedupParamsResult_ChunkingAlgo", 1, "CHS_FP_1"},
      {"velantra.marvend.snap_fs.stub.CloneBytesArg_Durability", 2, "kFileSync"},
      {"velantra.marvend.stub.GetAdDomainControllerStatusResult_DcInfo_DcStatus", 2, "kFlapping"},
      {"velantra.brevast.master.GetSummaryArg_Type", 0, "0"},
      {"velantra.brevast.master.RetrieveArchiveInfo_RetrievedEntity_Status", 3, "kCancelled"},
  });
}

// The opposite direction, with kNoName where the lookup must find nothing. The decimal text that
// stands in for a gap is not a name, so "28" does not resolve. Spelling is matched by case:
// kVersiontreeRefcount is 0, and the same word with a capital T is unknown. A name shared by
// several enumerations is resolved within the one asked for: kS3ObjectVersionTree is 6 in one and
// 3 in another, and kUnchecked4 is 3 in three of them but absent from CloneFileArg_CreateType.
TEST(RpcEnumsTest, NumbersOfNames) {
  schema_enum_testing::ExpectNumbers({
      {"velantra.marvend.kolvern.KolvernJobStatus", "28", kNoName},
      {"velantra.marvend.dravik.ActionProto_Type", "kVersiontreeRefcount", 0},
      {"velantra.marvend.dravik.ActionProto_Type", "kVersionTreeRefcount", kNoName},
      {"velantra.marvend.dravik.VersionTreeName", "kS3ObjectVersionTree", 6},
      {"velantra.marvend.kolvern.KolvernVersionTreeType", "kS3ObjectVersionTree", 3},
      {"velantra.marvend.snap_fs.stub.CreateFileArg_CreateType", "kUnchecked4", 3},
      {"velantra.marvend.snap_fs.stub.CreateEntityArg_FileInfo_CreateType", "kUnchecked4", 3},
      {"velantra.marvend.snap_fs.stub.CreateEntityProto_CreateType", "kUnchecked4", 3},
      {"velantra.marvend.snap_fs.stub.CloneFileArg_CreateType", "kUnchecked4", kNoName},
      {"velantra.marvend.snap_fs.stub.CloneDirectoryRecursiveArg_CreateType", "kExclusive", 2},
      {"velantra.marvend.stub.UpdateFileLevelDataLockArg_ExplicitLockingMode", "kEnterprise", 1},
      {"velantra.marvend.stub.GetAdInfoFromSidsResult_AdInfo_ObjectClass", "kComputer", 3},
  });
  // The rows above sample single entries; the sizes below cover the rest, so a value added to or
  // dropped from one of these three enumerations is noticed even if no row mentions it.
  const auto* status =
      schema_codec::SchemaRegistry::Global().FindEnum("velantra.marvend.kolvern.KolvernJobStatus");
  // A failed lookup must end the test here, because the next line dereferences the pointer.
  ASSERT_NE(status, nullptr);
  // by_name holds declared names alone, so gaps such as 28 add nothing to the count.
  EXPECT_EQ(status->by_name.size(), 38u);
  const auto* progress =
      schema_codec::SchemaRegistry::Global().FindEnum("velantra.marvend.kolvern.TaskCheckpointInfo_ProgressType");
  ASSERT_NE(progress, nullptr);
  // The gaps at 0, 19 and 20 checked above are likewise not part of these 32.
  EXPECT_EQ(progress->by_name.size(), 32u);
  const auto* actions = schema_codec::SchemaRegistry::Global().FindEnum("velantra.marvend.dravik.ActionProto_Type");
  ASSERT_NE(actions, nullptr);
  EXPECT_EQ(actions->by_name.size(), 30u);
}

}  // namespace
}  // namespace velantra::marvend
