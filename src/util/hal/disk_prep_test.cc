#include "util/hal/disk_prep.h"

#include <filesystem>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/hal/hal_flags.h"
#include "util/hal/hal_testing.h"
#include "util/hal/hardware_common.h"
#include "util/hal/product_helper.h"
#include "util/utils/clock.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using utils::testing::FakeExecScope;

// A generic storage node (its schemes are the generic hybrid ones) whose
// chassis answers come from a fake platform.
class DiskPrepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProductModelDBForTesting();
    testing::GoldenSupermicroNode(scope_, UTILS_TESTDATA);
    scope_.WriteNodeFile(FLAGS_database_dir + "/product_model.json", "{\"productModelId\": 326}");
    utils::SetProcessClockForTesting(&clock_);
  }
  void TearDown() override { utils::SetProcessClockForTesting(nullptr); }
  int Runs(const std::string& part) {
    int n = 0;
    for (const auto& l : scope_.exec().CommandLines()) n += l.find(part) != std::string::npos;
    return n;
  }
  FakeExecScope scope_;
  gflags::FlagSaver flags_;
  utils::FakeClock clock_;
  testing::FakePlatformScope platform_{"GenericChassisModel"};
};

TEST_F(DiskPrepTest, PartitionsThenFormatsEachNewPartition) {
  auto& exec = scope_.exec();
  exec.AnswerProgram("/usr/sbin/wipefs", {});
  exec.AnswerProgram("/usr/sbin/parted", {});
  exec.AnswerProgram("/usr/sbin/mkfs.ext4", {});
  exec.AnswerProgram("/usr/sbin/mkfs.xfs", {});
  exec.AnswerProgram("/usr/sbin/partprobe", {.on_run = [&](const std::vector<std::string>&) {
    scope_.WriteNodeFile("/dev/sdb1", "");
  }});
  EXPECT_FALSE(prepareDiskDefault("/dev/sdb", "HddDisk"));
  const auto lines = exec.CommandLines();
  size_t wipe = lines.size(), parted = lines.size(), probe = lines.size(), mkfs = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("wipefs --all " + scope_.root() + "/dev/sdb") != std::string::npos) wipe = i;
    if (lines[i].find("parted") != std::string::npos && parted == lines.size()) parted = i;
    if (lines[i].find("partprobe " + scope_.root() + "/dev/sdb") != std::string::npos) probe = i;
    if (lines[i].find("mkfs.") != std::string::npos && lines[i].find("/dev/sdb1") != std::string::npos) {
      mkfs = i;
    }
  }
  EXPECT_LT(wipe, parted);
  EXPECT_LT(parted, probe);
  EXPECT_LT(probe, mkfs);
  EXPECT_EQ(clock_.sleeps(), 1) << "one pause before the partitions were found";
}

// A partition table that could not be written must not lead to formatting
// the partitions the disk still shows from another layout.
TEST_F(DiskPrepTest, APartitioningFailureStopsBeforeFormatting) {
  auto& exec = scope_.exec();
  scope_.WriteNodeFile("/dev/sdb1", "");  // left from an earlier layout
  exec.AnswerProgram("/usr/sbin/wipefs", {"wipefs: error: /dev/sdb: probing initialization failed", 1});
  exec.AnswerProgram("/usr/sbin/partprobe", {});
  exec.AnswerProgram("/usr/sbin/mkfs.ext4", {});
  exec.AnswerProgram("/usr/sbin/mkfs.xfs", {});
  EXPECT_EQ(prepareDiskDefault("/dev/sdb", "HddDisk").text(), "Failed to partition disk /dev/sdb");
  EXPECT_EQ(Runs("mkfs"), 0);
  EXPECT_EQ(Runs("partprobe"), 0);
}

TEST_F(DiskPrepTest, NoPartitionsAfterThreeLooks) {
  auto& exec = scope_.exec();
  exec.AnswerProgram("/usr/sbin/wipefs", {});
  exec.AnswerProgram("/usr/sbin/parted", {});
  exec.AnswerProgram("/usr/sbin/partprobe", {});
  LogCapture log;
  EXPECT_EQ(prepareDiskDefault("/dev/sdb", "HddDisk").text(), "No partition is found for /dev/sdb\n");
  EXPECT_EQ(clock_.sleeps(), 3);
  EXPECT_EQ(clock_.Elapsed(), std::chrono::seconds(6));
  EXPECT_EQ(log.Count("No partition is found for /dev/sdb on try: 3"), 1);
}

TEST_F(DiskPrepTest, SchemeAndPartitionDefinitionErrors) {
  EXPECT_EQ(GetDiskPartitionScheme(326, "/dev/sdb", "NoSuchType").second.text(),
            "No partition scheme for NoSuchType on platform " + GetProductModelName(326));
  utils::DiskPartitionScheme s;
  s.Partitions.resize(2);
  EXPECT_FALSE(getPartitionDef(2, s).second);
  EXPECT_EQ(getPartitionDef(3, s).second.text(), "Part number 3 is out of index.");
  EXPECT_EQ(getPartitionDef(0, s).second.text(), "Part number 0 is out of index.");
  EXPECT_EQ(preparePartitionDefault("/dev/sdb9", "HddDisk").text().find("Part number 9"), 0u);
}

TEST_F(DiskPrepTest, PhysicalSsdShareAgainstTheNodeMinimum) {
  struct Case {
    const char* disk_config;
    int32_t model;
    float threshold;
    bool fails;
  } cases[] = {
      {"", 326, 0, false},                       // no threshold anywhere: no check
      {"{\"minSsdRatio\": 0.05}", 326, 0.05f, false},
      {"{\"minSsdRatio\": 5}", 326, 5, true},  // above the golden node's flash share
      {"{\"minSsdRatio\": \"x\"}", 326, 0, false},  // unreadable: no local minimum
  };
  for (const auto& c : cases) {
    scope_.WriteNodeFile(GetDiskConfigJsonFilePath(), c.disk_config);
    if (!*c.disk_config) std::filesystem::remove(scope_.root() + GetDiskConfigJsonFilePath());
    scope_.WriteNodeFile(FLAGS_database_dir + "/product_model.json",
                         "{\"productModelId\": " + std::to_string(c.model) + "}");
    auto [threshold, err] = checkSsdHddRatioDefault();
    EXPECT_FLOAT_EQ(threshold, c.threshold) << c.disk_config;
    EXPECT_EQ(static_cast<bool>(err), c.fails) << c.disk_config << " " << err.text();
  }
}

}  // namespace
}  // namespace velantra::hal
