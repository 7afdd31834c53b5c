/*
 * Drives disk preparation and the capacity check on a scripted node, with a fake clock in place of
 * real waiting. The early tests script the disk tools and judge by the recorded command lines:
 * what ran, how often and in which order. The last two let real tools work on an image file and on
 * a loop device, and skip themselves where the machine lacks what they need. Partition nodes
 * appear when partprobe runs, so its hook stands in for the kernel in the tests that script it.
 */
#include "util/hal/disk_prep.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/hal/hal_flags.h"
#include "util/hal/hal_testing.h"
#include "util/hal/hardware_common.h"
#include "util/hal/product_helper.h"
#include "util/utils/clock.h"
#include "util/utils/disk_info.h"
#include "util/utils/partition.h"
#include "util/utils/text_util.h"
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
    // The pauses in prepareDiskDefault go to this clock, so the tests can count them without
    // waiting.
    utils::SetProcessClockForTesting(&clock_);
  }
  // The clock is a member of the fixture and dies with it, so the global pointer has to be cleared
  // first.
  void TearDown() override { utils::SetProcessClockForTesting(nullptr); }
  // Counts the recorded command lines that contain the text. A short text such as mkfs covers both
  // file systems, while a full command with its path pins down one call.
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
  // The node sdb1 comes into being only when partprobe runs. Code that looked for partitions
  // without notifying the OS would find none.
  exec.AnswerProgram("/usr/sbin/partprobe", {.on_run = [&](const std::vector<std::string>&) {
    scope_.WriteNodeFile("/dev/sdb1", "");
  }});
  EXPECT_FALSE(prepareDiskDefault("/dev/sdb", "HddDisk"));
  const auto lines = exec.CommandLines();
  size_t wipe = lines.size(), parted = lines.size(), probe = lines.size(), mkfs = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("wipefs --all " + scope_.root() + "/dev/sdb") != std::string::npos) wipe = i;
    // Keeps the first parted run, while the other positions keep the last match. The comparisons
    // below thus ask that wiping was over before any parted run began.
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
  // Wiping is the first step on the disk, so its failure ends the work before a new table exists.
  // The leftover sdb1 is the bait: a look for partitions would find it and format it.
  exec.AnswerProgram("/usr/sbin/wipefs", {"wipefs: error: /dev/sdb: probing initialization failed", 1});
  exec.AnswerProgram("/usr/sbin/partprobe", {});
  exec.AnswerProgram("/usr/sbin/mkfs.ext4", {});
  exec.AnswerProgram("/usr/sbin/mkfs.xfs", {});
  EXPECT_EQ(prepareDiskDefault("/dev/sdb", "HddDisk").text(), "Failed to partition disk /dev/sdb");
  EXPECT_EQ(Runs("mkfs"), 0);
  // The OS is not notified either, since the failure returns before that step.
  EXPECT_EQ(Runs("partprobe"), 0);
}

TEST_F(DiskPrepTest, NoPartitionsAfterThreeLooks) {
  auto& exec = scope_.exec();
  exec.AnswerProgram("/usr/sbin/wipefs", {});
  exec.AnswerProgram("/usr/sbin/parted", {});
  // This partprobe succeeds but creates no node, so each look comes back empty.
  exec.AnswerProgram("/usr/sbin/partprobe", {});
  LogCapture log;
  EXPECT_EQ(prepareDiskDefault("/dev/sdb", "HddDisk").text(), "No partition is found for /dev/sdb\n");
  // Each look has its own pause of two seconds in front of it, so three looks make three sleeps
  // and 6 seconds in total.
  EXPECT_EQ(clock_.sleeps(), 3);
  EXPECT_EQ(clock_.Elapsed(), std::chrono::seconds(6));
  EXPECT_EQ(log.Count("No partition is found for /dev/sdb on try: 3"), 1);
}

TEST_F(DiskPrepTest, SchemeAndPartitionDefinitionErrors) {
  EXPECT_EQ(GetDiskPartitionScheme(326, "/dev/sdb", "NoSuchType").second.text(),
            "No partition scheme for NoSuchType on platform " + GetProductModelName(326));
  utils::DiskPartitionScheme s;
  // Two blank entries are enough, because the lookup goes by position. Number 2 is the last valid
  // one, and 3 and 0 lie just outside on either side.
  s.Partitions.resize(2);
  EXPECT_FALSE(getPartitionDef(2, s).second);
  EXPECT_EQ(getPartitionDef(3, s).second.text(), "Part number 3 is out of index.");
  EXPECT_EQ(getPartitionDef(0, s).second.text(), "Part number 0 is out of index.");
  // The HDD scheme has fewer than nine partitions, so the request fails on the number before any
  // formatting. A position of 0 means that the message starts with this text.
  EXPECT_EQ(preparePartitionDefault("/dev/sdb9", "HddDisk").text().find("Part number 9"), 0u);
}

TEST_F(DiskPrepTest, PhysicalSsdShareAgainstTheNodeMinimum) {
  // The model adds no minimum of its own, as the first row shows, so the threshold is what the
  // local file says. The node's ratio lies between 0.05 and 5, which makes the second row pass and
  // the third fail.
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
    // An empty text in the table means no file at all, so the one just written is removed again.
    // Leaving it would test an empty file instead.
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

namespace velantra::hal {
namespace {

constexpr char kRealParted[] = "/usr/sbin/parted";
constexpr char kLosetup[] = "/usr/sbin/losetup";

// Asks parted for its report in script mode and machine-readable form. The unit is fixed to MiB so
// that the figures can be compared with the scheme's. The error is not looked at: a failed run
// shows up as a report without partition lines.
std::string PartedPrint(const std::string& target) {
  return utils::ExecuteUtils().Execute(kRealParted, {"-s", "-m", target, "unit", "MiB", "print"})
      .output;
}

// The "N:start:end:..." lines of a machine-readable parted report.
std::vector<std::string> PartitionLines(const std::string& report) {
  std::vector<std::string> out;
  for (const auto& l : utils::Split(report, "\n", true, true)) {
    // The report opens with a unit line and a line for the disk itself, which starts with its
    // path. Neither begins with a digit from 1 to 9, so testing the first character leaves the
    // partitions.
    if (!l.empty() && l[0] >= '1' && l[0] <= '9') out.push_back(l);
  }
  return out;
}

// Returns the first thing the machine lacks, or an empty text when the test can run. The sudo test
// uses -n, so it fails at once where a password would be needed.
std::string SkipReason() {
  if (!std::filesystem::exists(kRealParted)) return "parted is not installed";
  if (!std::filesystem::exists("/usr/sbin/wipefs")) return "wipefs is not installed";
  if (utils::ExecuteUtils().Execute(utils::kSudo, {"-n", "true"}).err) {
    return "no password-less sudo";
  }
  return "";
}

// The product model's HDD scheme on a sparse image standing at the disk's
// place: the real wipefs and parted write it, the kernel's part is faked by
// making the partition nodes parted reports, and each is formatted.
TEST_F(DiskPrepTest, SchemeWrittenOnAnImageFile) {
  if (auto why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
  auto& exec = scope_.exec();
  const std::string img = scope_.root() + "/dev/sdb";
  scope_.WriteNodeFile("/dev/sdb", "");
  std::filesystem::resize_file(img, 128ULL << 30);  // sparse; the scheme asks 65 GiB
  // A partition node left from an earlier layout that the new one lacks.
  scope_.WriteNodeFile("/dev/sdb9", "");
  exec.PassThrough("/usr/sbin/wipefs");
  exec.PassThrough(kRealParted);
  // Plays the kernel's part after a new table: the old node goes, and a node is made for each
  // partition that parted reports. The text before the first colon is the number, so a line
  // starting with 2: creates /dev/sdb2.
  exec.AnswerProgram("/usr/sbin/partprobe", {.on_run = [&](const std::vector<std::string>&) {
    std::filesystem::remove(img + "9");
    for (const auto& l : PartitionLines(PartedPrint(img))) {
      scope_.WriteNodeFile("/dev/sdb" + l.substr(0, l.find(':')), "");
    }
  }});
  exec.AnswerProgram("/usr/sbin/mkfs.ext4", {});
  exec.AnswerProgram("/usr/sbin/mkfs.xfs", {});
  // Chosen with the same arguments that prepareDiskDefault uses, so the table on the image can be
  // compared with it.
  auto [scheme, serr] = GetDiskPartitionScheme(326, "/dev/sdb", "HddDisk");
  ASSERT_FALSE(serr) << serr.text();
  ASSERT_FALSE(prepareDiskDefault("/dev/sdb", "HddDisk"));

  const std::string report = PartedPrint(img);
  const auto lines = PartitionLines(report);
  ASSERT_EQ(lines.size(), scheme.Partitions.size()) << report;
  // The disk's own line in the report holds the label type between two colons, as in :gpt: for
  // that type.
  EXPECT_NE(report.find(":" + scheme.DiskLabel + ":"), std::string::npos) << report;
  utils::DiskPartitionScheme applied = scheme;
  // Works out start and end for each partition in the copy. The numbers read from the image are
  // compared with these.
  utils::BuildPartedArgLists("/dev/sdb", "HddDisk", applied);
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& def = applied.Partitions[i];
    const auto fields = utils::Split(lines[i], ":", false, false);
    ASSERT_GE(fields.size(), 3u) << lines[i];
    const std::string number = std::to_string(i + 1);
    EXPECT_EQ(fields[0], number) << lines[i];
    // A field reads like 1.00MiB. stod stops at the unit, and rounding removes small differences
    // from the printed decimals.
    EXPECT_EQ(std::lround(std::stod(fields[1])), def.Start) << lines[i];
    // A size of -1 takes the rest of the disk. Its end depends on the image and not on the scheme,
    // so it is not compared.
    if (def.Size != -1) EXPECT_EQ(std::lround(std::stod(fields[2])), def.End) << lines[i];
    // The whole command is matched, with file system, label and node, so a partition formatted
    // with its neighbour's definition would be noticed. This ties the number in the node's name to
    // the position in the scheme.
    EXPECT_EQ(Runs("mkfs." + def.FsType + " -F -L " + def.Label + " " + img + number), 1)
        << "formatted once";
  }
  EXPECT_EQ(Runs("/dev/sdb9"), 0) << "the old layout's partition is not formatted";
}

// A loop device over the image: the kernel reads the table we wrote.
TEST_F(DiskPrepTest, LoopDeviceShowsTheWrittenTable) {
  if (auto why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
  if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
  if (!std::filesystem::exists(kLosetup) || !std::filesystem::exists("/dev/loop-control")) {
    GTEST_SKIP() << "no loop device support (losetup or /dev/loop-control missing)";
  }
  const std::string img = scope_.root() + "/disk.img";
  scope_.WriteNodeFile("/disk.img", "");
  std::filesystem::resize_file(img, 256ULL << 20);
  // The partscan option asks the kernel to read partitions on the new device, without which no
  // child devices would show up for lsblk.
  utils::ExecResult attach =
      utils::ExecuteUtils().Execute(kLosetup, {"--find", "--show", "--partscan", img});
  if (attach.err) GTEST_SKIP() << "no loop device could be attached: " << attach.err.text();
  const std::string loop = utils::TrimWhitespace(attach.output);
  // Detaches the device when the test function is left by any return, including the early one of a
  // failed ASSERT. Otherwise a failing run would leave the loop device attached to the machine.
  struct Detach {
    std::string dev;
    ~Detach() { utils::ExecuteUtils().Execute(kLosetup, {"-d", dev}); }
  } detach{loop};
  // The node's disk path leads to the loop device.
  std::filesystem::create_directories(scope_.root() + "/dev");
  // Gives the device a name below the scope's root, where the code under test looks for
  // /dev/sdloop.
  std::filesystem::create_symlink(loop, scope_.root() + "/dev/sdloop");
  auto& exec = scope_.exec();
  exec.PassThrough("/usr/sbin/wipefs");
  exec.PassThrough(kRealParted);
  exec.PassThrough("/usr/sbin/partprobe");
  exec.PassThrough(utils::kLsBlk);
  utils::DiskPartitionScheme scheme;
  scheme.DiskLabel = "gpt";
  scheme.Start = 1;
  // The first partition asks for 16 and the second, with -1, takes what is left of the 256 MiB
  // image.
  scheme.Partitions = {utils::PartitionDef{1, "efi", 16, "primary", "vfat", 0, 0, {}},
                       utils::PartitionDef{2, "data", -1, "primary", "xfs", 0, 0, {}}};
  ASSERT_FALSE(utils::InitializeAndPartitionDisk("/dev/sdloop", "DataDisk", "1", scheme));
  utils::NotifyOsPartitionChange({"/dev/sdloop"});
  EXPECT_EQ(Runs("partprobe " + scope_.root() + "/dev/sdloop"), 1);
  const std::string kids =
      utils::ExecuteUtils().Execute(utils::kLsBlk, {"-n", "-r", "-o", "NAME", loop}).output;
  // lsblk prints the device and its children one per line, so three names mean that the kernel
  // itself has accepted both partitions.
  EXPECT_EQ(utils::Split(kids, "\n", true, true).size(), 3u) << "the disk and two partitions:\n"
                                                             << kids;
}

}  // namespace
}  // namespace velantra::hal
