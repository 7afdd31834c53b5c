#include "marvend/base/marvend_util.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

namespace velantra::marvend {
namespace {

TEST(MarvendFlagsTest, AllFlagsRegisteredWithTheirTypes) {
  std::vector<google::CommandLineFlagInfo> all;
  google::GetAllFlags(&all);
  std::map<std::string, int> types;
  for (const auto& f : all) {
    if (f.filename.find("marvend/base/flags.cc") != std::string::npos) {
      ++types[f.type];
    }
  }
  EXPECT_EQ(types["bool"], 108);
  EXPECT_EQ(types["int32"], 67);
  EXPECT_EQ(types["int64"], 6);
  EXPECT_EQ(types["uint64"], 2);
  EXPECT_EQ(types["double"], 1);
  EXPECT_EQ(types["string"], 9);
  EXPECT_EQ(FLAGS_marvend_dravik_max_slots_per_request, 16);
  EXPECT_EQ(FLAGS_marvend_write_force_ec_inline_stripe_size, 262144);
  EXPECT_TRUE(FLAGS_marvend_enable_cronjob_script);
  EXPECT_EQ(FLAGS_marvend_smb_portal_mapped_character, ":");
  EXPECT_EQ(FLAGS_marvend_nfs_portal_sudo_cmd, "/usr/bin/sudo");
  EXPECT_DOUBLE_EQ(FLAGS_marvend_blob_store_container_cf_diff_tolerance, 0.15);
}

TEST(MarvendUtilTest, ActionSlots) {
  EXPECT_EQ(GetDeleteChunksNumActionSlots(0), 1);
  EXPECT_EQ(GetMigrateNumActionSlots(0), 2);
  EXPECT_EQ(GetMigrateNumActionSlots(250), 2);
  EXPECT_EQ(GetMigrateNumActionSlots(1000), 10);
  EXPECT_EQ(GetMigrateNumActionSlots(100000), 16);
  EXPECT_EQ(GetChunkFileFixerNumActionSlots(5000, false), 2);
  EXPECT_EQ(GetFixChunkFileContainerActionSlots(5000, true), 16);
  EXPECT_EQ(GetNumFreeBlobByteRangeActionSlots(), 3);
  EXPECT_EQ(GetGarbageCollectOrphanEntityActionSlots(), 4);
  EXPECT_EQ(GetCloudChunkFileValidationActionSlots(), 4);
  EXPECT_EQ(GetCloudSpillNumActionSlots(), 1);
  {
    gflags::FlagSaver saver;
    FLAGS_marvend_dravik_migrate_action_num_chunks_per_slot = 0;
    EXPECT_EQ(GetMigrateNumActionSlots(100000), 2);
    FLAGS_marvend_dravik_max_slots_per_request = 1;
    EXPECT_EQ(GetFixChunkFileContainerActionSlots(5000, true), 1);
  }
  EXPECT_DOUBLE_EQ(GetNumSlotsForCreateRemoveBatch(5), 1.0);
  EXPECT_DOUBLE_EQ(GetNumSlotsForCreateRemoveBatch(1000), 16.0);
}

TEST(MarvendUtilTest, IdsBytesAndNames) {
  for (auto [h, l] : {std::pair<int64_t, int64_t>{0, 0}, {1, -1}, {-5, 7},
                      {INT64_MIN, INT64_MAX}}) {
    EXPECT_EQ(SplitId(JoinIds(h, l)), std::make_pair(h, l));
  }
  EXPECT_EQ(JoinIds(1, -1), (static_cast<__int128>(2) << 64) - 1);
  EXPECT_EQ(MaybeSwapLastByteWithGivenByte(true, 0x0102030405060708LL, 1, 0xFF),
            0x0802030405060701LL);
  EXPECT_EQ(MaybeSwapLastByteWithGivenByte(true, 0x0102030405060708LL, 8, 0xFF),
            0x0102030405060708LL);
  EXPECT_EQ(MaybeSwapLastByteWithGivenByte(false, 42, 99, 0xFF), 42);
  EXPECT_DEATH(MaybeSwapLastByteWithGivenByte(true, 1, 9, 0xFF),
               "Invalid byte specified: 9");
  EXPECT_EQ(GetWorkloadTypeName(kBackup), "Backup");
  EXPECT_EQ(GetWorkloadTypeName(kHealer), "Healer");
  EXPECT_EQ(GetWorkloadTypeName(static_cast<WorkloadType>(77)), "");
  EXPECT_EQ(multitenancy_tolvane_key_appending, "_mt");
}

TEST(MarvendUtilTest, VectorsCopiesAndFlags) {
  EXPECT_EQ(CreateVectorPtr({}), nullptr);
  EXPECT_TRUE(GetVectorRef(nullptr).empty());
  EXPECT_EQ(GetVectorRef(CreateVectorPtr({1, 2})), (std::vector<int64_t>{1, 2}));

  auto buf = ZeroCopyBuffer::FromString("abc");
  EXPECT_EQ(MaybeMakeDeepCopy(buf), buf);
  {
    gflags::FlagSaver saver;
    FLAGS_marvend_enable_oom_debug = true;
    auto copy = MaybeMakeDeepCopy(buf);
    EXPECT_NE(copy, buf);
    EXPECT_EQ(copy->ToString(), "abc");
  }

  gflags::FlagSaver saver;
  EXPECT_EQ(GetCommandlineFlag("marvend_network_shards"),
            std::make_pair(int64_t{8}, true));
  EXPECT_EQ(SetCommandlineFlag("marvend_network_shards", 12), 12);
  EXPECT_EQ(GetCommandlineFlag("marvend_network_shards"),
            std::make_pair(int64_t{12}, false));
  // Only a flag that still holds its default changes.
  EXPECT_EQ(SetCommandlineFlag("marvend_network_shards", 20), 12);
  EXPECT_DEATH(GetCommandlineFlag("marvend_enable_oom_debug"), "int64");
}

TEST(MarvendUtilTest, LoopbackAndPaths) {
  EXPECT_TRUE(marvend::IsLoopbackAddress(net::Ip6Address("::1")));
  EXPECT_TRUE(marvend::IsLoopbackAddress(net::Ip6Address("127.1.2.3")));
  EXPECT_FALSE(marvend::IsLoopbackAddress(net::Ip6Address("10.0.0.1")));
  EXPECT_FALSE(marvend::IsLoopbackAddress(net::Ip6Address("fe80::1")));
  EXPECT_FALSE(PathExists("/nonexistent/marvend"));
  EXPECT_TRUE(PathExists("/tmp"));
  char dir[] = "/tmp/marvend_util_testXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string inner = std::string(dir) + "/f";
  fclose(fopen(inner.c_str(), "w"));
  EXPECT_FALSE(RemovePath(dir));  // not empty
  EXPECT_TRUE(RemovePath(inner));
  EXPECT_TRUE(RemovePath(dir));
  EXPECT_FALSE(PathExists(dir));
}

}  // namespace
}  // namespace velantra::marvend
