/*
 * Drives the checker through real files in a temporary directory made afresh for each test. Since
 * a checker loads its file while it is being constructed, a test writes the file first and can
 * then query at once. The cases cover which elements are kept, what is logged and left at defaults
 * when a file can't be used, and how a running checker follows a file that changes. The last of
 * these shortens the global period flag, so it must put the old value back.
 */
#include "configs/remote_storage_object_checker.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"

DECLARE_int64(config_remote_storage_checker_delay_secs);

namespace velantra::configs {
namespace {

using DiskInfo = RemoteStorageObjectChecker::DiskInfo;
using StorageInfo = RemoteStorageObjectChecker::StorageInfo;

class RemoteStorageObjectCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so it needs a writable array, and dir_
    // can be taken only afterwards.
    char dir_template[] = "/tmp/remote_storage_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    path_ = dir_ + "/remote_storage_config.json";
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the file has to go first.
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  void Write(const std::string& text) {
    const std::string tmp = path_ + ".tmp";
    // The temporary stream is closed at the end of this statement, so the text is complete before
    // the rename. The rename replaces the target in one step, and a refresh running meanwhile
    // reads either the old file or the new one, not half of one.
    std::ofstream(tmp) << text;
    std::rename(tmp.c_str(), path_.c_str());
  }
  static bool Has(const RemoteStorageObjectChecker& checker, int64_t disk_id,
                  DiskInfo* info = nullptr) {
    // Stands in when the caller wants only the answer, because a null output pointer would itself
    // make the lookup return false.
    DiskInfo local;
    return checker.GetRemoteStorageDiskInfo(disk_id, info ? info : &local);
  }

  std::string dir_;
  std::string path_;
};

// Only disks 1 and 7 survive loading. The id 1.5 reads as -1 and is dropped like the explicit -1,
// and the bare string is skipped as no object. Disk 7 shows that a name need not be text and that
// sizes may be zero.
constexpr char kGoodFile[] = R"({
  "totalCapacity": 10000, "totalUsage": 4000, "clusterProvisioned": 9000, "clusterUsage": 3000,
  "fileSystemsStats": [
    {"diskId": 1, "name": "fs1", "physicalCapacity": 1000, "provisionedCapacity": 2000,
     "physicalUsage": 400, "logicalUsage": 800},
    {"diskId": -1, "name": "bad id", "physicalCapacity": 1, "provisionedCapacity": 1,
     "physicalUsage": 1, "logicalUsage": 1},
    {"diskId": 2, "physicalCapacity": 1, "provisionedCapacity": 1,
     "physicalUsage": 1, "logicalUsage": 1},
    {"diskId": 3, "name": null, "physicalCapacity": 1, "provisionedCapacity": 1,
     "physicalUsage": 1, "logicalUsage": 1},
    {"diskId": 4, "name": "no usage", "physicalCapacity": 1, "provisionedCapacity": 1,
     "physicalUsage": 1},
    {"diskId": 5, "name": "negative", "physicalCapacity": -3, "provisionedCapacity": 1,
     "physicalUsage": 1, "logicalUsage": 1},
    {"diskId": 6, "name": "text", "physicalCapacity": "12", "provisionedCapacity": 1,
     "physicalUsage": 1, "logicalUsage": 1},
    {"diskId": 7, "name": 7, "physicalCapacity": 0, "provisionedCapacity": 0,
     "physicalUsage": 0, "logicalUsage": 0},
    "not an object",
    {"diskId": 1.5, "name": "fraction", "physicalCapacity": 1, "provisionedCapacity": 1,
     "physicalUsage": 1, "logicalUsage": 1}
  ]})";

TEST_F(RemoteStorageObjectCheckerTest, GoodFileKeepsOnlyCompleteElements) {
  Write(kGoodFile);
  auto checker = RemoteStorageObjectChecker::CreateForTesting(path_);
  StorageInfo totals;
  checker->GetRemoteStorageInfo(&totals);
  EXPECT_EQ(totals.total_capacity, 10000);
  EXPECT_EQ(totals.total_usage, 4000);
  EXPECT_EQ(totals.cluster_provisioned, 9000);
  EXPECT_EQ(totals.cluster_usage, 3000);
  checker->GetRemoteStorageInfo(nullptr);
  DiskInfo info;
  ASSERT_TRUE(Has(*checker, 1, &info));
  EXPECT_EQ(info.disk_id, 1);
  EXPECT_EQ(info.physical_capacity, 1000);
  EXPECT_EQ(info.provisioned_capacity, 2000);
  EXPECT_EQ(info.physical_usage, 400);
  EXPECT_EQ(info.logical_usage, 800);
  EXPECT_TRUE(Has(*checker, 7));  // zeros are figures too
  // Bad id, missing or null name, a missing, negative or non-integer size.
  for (int64_t id : {-1, 2, 3, 4, 5, 6}) EXPECT_FALSE(Has(*checker, id)) << id;
  EXPECT_FALSE(checker->GetRemoteStorageDiskInfo(1, nullptr));
}

TEST_F(RemoteStorageObjectCheckerTest, BrokenFilesKeepThePreviousFigures) {
  struct Case {
    const char* content;  // null: no file
    const char* error;
  };
  // The cases follow the loader's checks: two fail in reading, an absent and a null list look the
  // same to it, an object is no array, and an array at the root is no object.
  const Case cases[] = {
      {nullptr, "Failed to load remote storage info from file."},
      {"{not json", "Failed to load remote storage info from file."},
      {R"({"totalCapacity": 5})", "Remote storage info does not contain file system stats. Path: "},
      {R"({"totalCapacity": 5, "fileSystemsStats": null})",
       "Remote storage info does not contain file system stats. Path: "},
      {R"({"totalCapacity": 5, "fileSystemsStats": {"diskId": 1}})",
       "Remote storage info is of incorrect format. Path: "},
      {"[1, 2]", "Remote storage info is of incorrect format. Path: "},
  };
  Write(kGoodFile);
  auto checker = RemoteStorageObjectChecker::CreateForTesting(path_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "no file");
    if (c.content) {
      Write(c.content);
    } else {
      std::remove(path_.c_str());
    }
    // The capture must exist before the checker does, because the constructor loads the file and
    // logs the error.
    LogCapture log;
    auto fresh = RemoteStorageObjectChecker::CreateForTesting(path_);
    std::string expected = c.error;
    // A trailing space marks the messages that end in the path, which is known only at run time.
    if (expected.back() == ' ') expected += path_;
    EXPECT_TRUE(log.Logged(google::GLOG_ERROR, expected)) << log.text();
    EXPECT_FALSE(Has(*fresh, 1));
    StorageInfo totals;
    fresh->GetRemoteStorageInfo(&totals);
    EXPECT_EQ(totals.total_capacity, 0);  // totals are not taken either
  }
  // The first checker still answers from the good file.
  EXPECT_TRUE(Has(*checker, 1));
}

TEST_F(RemoteStorageObjectCheckerTest, PeriodicRefreshFollowsTheFile) {
  const int64_t saved = FLAGS_config_remote_storage_checker_delay_secs;
  // Set before construction, since the constructor arms the first timer from this flag.
  FLAGS_config_remote_storage_checker_delay_secs = 1;
  Write(kGoodFile);
  auto checker = RemoteStorageObjectChecker::CreateForTesting(path_);
  ASSERT_TRUE(Has(*checker, 1));
  // Disk 1 vanishes, disk 9 comes; an empty list would empty the map.
  Write(R"({"totalCapacity": 1, "fileSystemsStats": [
      {"diskId": 9, "name": "fs9", "physicalCapacity": 1, "provisionedCapacity": 1,
       "physicalUsage": 1, "logicalUsage": 1}]})");
  // Both waits below share this one deadline. Polling ends as soon as the change shows, and the
  // expectations after each loop report a timeout.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Has(*checker, 1) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(Has(*checker, 1));
  EXPECT_TRUE(Has(*checker, 9));
  Write(R"({"totalCapacity": 2, "fileSystemsStats": []})");
  StorageInfo totals;
  // The total 2 tells the new file from the previous one, whose total was 1. Totals and disks are
  // published under one lock, so once 2 is seen, disk 9 must be gone as well.
  while (totals.total_capacity != 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    checker->GetRemoteStorageInfo(&totals);
  }
  EXPECT_EQ(totals.total_capacity, 2);
  EXPECT_EQ(totals.total_usage, -1);  // missing totals read as -1
  EXPECT_FALSE(Has(*checker, 9));
  // The checker goes before the flag is restored, because its driver thread reads the flag at each
  // refresh.
  checker.reset();  // mutes the armed refresh
  FLAGS_config_remote_storage_checker_delay_secs = saved;
}

}  // namespace
}  // namespace velantra::configs
