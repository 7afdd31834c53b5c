// The partitioner's argument lists and retries over the fake executor, then
// the real parted on an image file in the scratch root.
#include "util/utils/partition.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/utils/clock.h"
#include "util/utils/disk_info.h"
#include "util/utils/exec_utils.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::utils {
namespace {

using testing::FakeExecScope;
using testing::FakeExecutor;

// The path for direct runs of the installed parted in the image test.
constexpr char kLocalParted[] = "/usr/sbin/parted";

// Builds one lsblk line in key="value" form. Only the name, parent and mount point vary; an empty
// parent makes the entry a disk, otherwise it is a partition.
std::string LsBlkLine(const std::string& name, const std::string& pkname,
                      const std::string& mountpoint) {
  return "TYPE=\"" + std::string(pkname.empty() ? "disk" : "part") + "\" NAME=\"" + name +
         "\" PKNAME=\"" + pkname + "\" FSTYPE=\"\" MOUNTPOINT=\"" + mountpoint +
         "\" UUID=\"\" LABEL=\"\" VENDOR=\"\" MODEL=\"\" SERIAL=\"\" ROTA=\"0\" SIZE=\"1\" "
         "RM=\"0\" HCTL=\"\" DISC-MAX=\"0\" MAJ:MIN=\"8:16\" TRAN=\"\"\n";
}

// Partition 2 carries "raid" itself and is also in RaidParts, partition 3 is only in RaidParts,
// and the last one takes the rest of the disk. Together they cover both sources of a flag and the
// duplicate.
DiskPartitionScheme GptScheme() {
  DiskPartitionScheme s;
  s.Start = 1;
  s.DiskLabel = "gpt";
  s.Slots = {"1", "2"};
  s.MinCapacity = 64ULL << 20;
  s.Flags = {"pmbr_boot"};
  s.BootParts = {1};
  s.RaidParts = {2, 3};
  s.Partitions = {{1, "efi", 16, "", "vfat", 0, 0, {}},
                  {2, "boot", 16, "", "ext4", 0, 0, {"raid"}},
                  {3, "data", -1, "", "ext4", 0, 0, {}}};
  return s;
}

// Has no disk flags and no names; its partitions carry a type, which mkpart needs on an msdos
// label.
DiskPartitionScheme MsdosScheme() {
  DiskPartitionScheme s;
  s.Start = 2;
  s.DiskLabel = "msdos";
  s.BootParts = {1};
  s.Partitions = {{1, "", 20, "primary", "ext4", 0, 0, {}},
                  {2, "", -1, "primary", "ext4", 0, 0, {"lvm"}}};
  return s;
}

// Starts each test with an unmounted /dev/sdb and with wipefs and parted succeeding. Tests then
// override single commands, whose exact answers take precedence over the program-wide ones.
class PartitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tools are given the path under the scratch root, so expected command lines use `dev_` while
    // the functions are called with "/dev/sdb".
    dev_ = scope_.root() + "/dev/sdb";
    AnswerLsBlk(LsBlkLine("/dev/sdb", "", ""));
    fake_.AnswerProgram("/usr/sbin/wipefs", {});
    fake_.AnswerProgram(kParted, {});
  }
  void AnswerLsBlk(const std::string& output, int status = 0) {
    // The answer is tied to the full command line, so a change in the lsblk options or the path
    // mapping would leave it unmatched.
    fake_.Answer({"/usr/bin/sudo", "-n", kLsBlk, "-n", "-p", "-P", "-b", "-o", kLsBlkColumns, dev_},
                 {.output = output, .exit_status = status});
  }
  std::string Parted(const std::string& rest) { return "/usr/bin/sudo -n /usr/sbin/parted " + rest; }

  FakeExecScope scope_;
  FakeExecutor& fake_ = scope_.exec();
  std::string dev_;
};

TEST_F(PartitionTest, GptArgumentLists) {
  ASSERT_FALSE(InitializeAndPartitionDisk("/dev/sdb", "DataDisk", "2", GptScheme()));
  const std::string d = dev_;
  // The full sequence in order: the use check, the wipe, the label, the disk flag, the partitions
  // and then their flags. Starting at 1 with two sizes of 16, the bounds run 1-17, 17-33 and 33 to
  // the end.
  EXPECT_EQ(fake_.CommandLines(),
            (std::vector<std::string>{
                "/usr/bin/sudo -n /usr/bin/lsblk -n -p -P -b -o " + std::string(kLsBlkColumns) +
                    " " + d,
                "/usr/bin/sudo -n /usr/sbin/wipefs --all " + d,
                Parted("-s " + d + " mklabel gpt"),
                Parted("-s " + d + " disk_set pmbr_boot on"),
                Parted("-s -a optimal " + d + " mkpart efi 1MiB 17MiB"),
                Parted("-s -a optimal " + d + " mkpart boot 17MiB 33MiB"),
                Parted("-s -a optimal " + d + " mkpart data 33MiB 100%"),
                Parted("-s " + d + " set 1 boot on"),
                Parted("-s " + d + " set 2 raid on"),  // held already: not twice
                Parted("-s " + d + " set 3 raid on"),
            }));
}

TEST_F(PartitionTest, MsdosAndSystemDiskArgumentLists) {
  DiskPartitionScheme s = MsdosScheme();
  std::vector<std::vector<std::string>> lists = BuildPartedArgLists("/dev/sdb", "DataDisk", s);
  // Five lists: one mklabel, two mkpart, "boot" from BootParts and "lvm" from the partition's own
  // flags.
  ASSERT_EQ(lists.size(), 5u);
  EXPECT_EQ(lists[1], (std::vector<std::string>{"-s", "-a", "optimal", "/dev/sdb", "mkpart",
                                                "primary", "2MiB", "22MiB"}));
  EXPECT_EQ(lists[2], (std::vector<std::string>{"-s", "-a", "optimal", "/dev/sdb", "mkpart",
                                                "primary", "22MiB", "100%"}));
  EXPECT_EQ(lists[3], (std::vector<std::string>{"-s", "/dev/sdb", "set", "1", "boot", "on"}));
  EXPECT_EQ(lists[4], (std::vector<std::string>{"-s", "/dev/sdb", "set", "2", "lvm", "on"}));
  // The computed bounds are written back into the scheme: 2 + 20 = 22.
  EXPECT_EQ(s.Partitions[1].Start, 22);

  // A system disk copies its partner's bounds as they are.
  DiskPartitionScheme partner = MsdosScheme();
  partner.Partitions[0].Start = 1;
  partner.Partitions[0].End = 513;
  partner.Partitions[1].Start = 513;
  // The size of 1000 deliberately differs from 2000 - 513 = 1487, so the check below shows that
  // the given bounds are used and not the size.
  partner.Partitions[1].Size = 1000;
  partner.Partitions[1].End = 2000;
  lists = BuildPartedArgLists("/dev/sdb", kSystemDiskType, partner);
  EXPECT_EQ(lists[1][6] + " " + lists[1][7], "1MiB 513MiB");
  EXPECT_EQ(lists[2][6] + " " + lists[2][7], "513MiB 2000MiB");
}

// The fake clock lets the pauses, up to 119 seconds each, pass without real waiting.
TEST_F(PartitionTest, FiveAttemptsWithRandomPauses) {
  FakeClock clock;
  SetProcessClockForTesting(&clock);
  // Only the disk flag command fails, so each attempt gets through the wipe and the label before
  // it stops.
  fake_.Answer(FakeExecutor::SplitWords(Parted("-s " + dev_ + " disk_set pmbr_boot on")),
               {.output = "Error: invalid flag", .exit_status = 1});
  LogCapture log;
  EXPECT_EQ(InitializeAndPartitionDisk("/dev/sdb", "DataDisk", "2", GptScheme()).text(),
            "Failed to partition disk /dev/sdb");
  int wipes = 0, mklabels = 0;
  for (const auto& l : fake_.CommandLines()) {
    wipes += l.find("wipefs") != std::string::npos;
    mklabels += l.find("mklabel") != std::string::npos;
  }
  EXPECT_EQ(wipes, 5);
  EXPECT_EQ(mklabels, 5);
  // One lsblk, then five attempts of wipefs, mklabel and the failing disk_set: 1 + 5 * 3 = 16. The
  // use check is not repeated.
  EXPECT_EQ(fake_.CommandLines().size(), 1u + 5 * 3) << "each attempt ends at the failing list";
  EXPECT_EQ(clock.sleeps(), 4) << "a pause between attempts, none after the last";
  EXPECT_LE(clock.Elapsed(), Seconds(4 * 119));
  EXPECT_EQ(log.Count("Failed to execute /usr/sbin/parted -s " + dev_ +
                      " disk_set pmbr_boot on, Error=Failed to execute"),
            5);

  // A later attempt that goes through ends the call.
  fake_.ClearRuns();
  // The label command fails twice and then works, so the third attempt completes after two pauses.
  fake_.AnswerInTurn(FakeExecutor::SplitWords(Parted("-s " + dev_ + " mklabel gpt")),
                     {{.exit_status = 1}, {.exit_status = 1}, {}});
  DiskPartitionScheme plain = GptScheme();
  // The disk_set command is still set to fail; without disk flags it is not issued.
  plain.Flags.clear();
  const int before = clock.sleeps();
  EXPECT_FALSE(InitializeAndPartitionDisk("/dev/sdb", "DataDisk", "2", plain));
  EXPECT_EQ(clock.sleeps() - before, 2);
  // The clock is local to this test, so the process clock is put back before it goes out of scope.
  SetProcessClockForTesting(nullptr);
}

// Covers the refusals: the root file system even with `rebuild`, an ordinary mount, active swap on
// the bare disk, a failing lsblk and output that cannot be parsed. The last two show that an
// unknown state is treated as in use.
TEST_F(PartitionTest, DisksInUseAreRefused) {
  struct Case {
    std::string lsblk;
    int status;
    bool rebuild;
    std::string want;
  } cases[] = {
      {LsBlkLine("/dev/sdb", "", "") + LsBlkLine("/dev/sdb1", "/dev/sdb", "/"), 0, true,
       "Refusing to partition /dev/sdb: /dev/sdb1 holds the root file system"},
      {LsBlkLine("/dev/sdb", "", "") + LsBlkLine("/dev/sdb1", "/dev/sdb", "/home"), 0, false,
       "Refusing to partition /dev/sdb: /dev/sdb1 is mounted on /home"},
      {LsBlkLine("/dev/sdb", "", "[SWAP]"), 0, false,
       "Refusing to partition /dev/sdb: /dev/sdb is mounted on [SWAP]"},
      {"lsblk: not a block device", 32, false,
       "Refusing to partition /dev/sdb: cannot tell whether it is in use: Failed to execute"},
      {"garbage", 0, false,
       "Refusing to partition /dev/sdb: cannot tell whether it is in use: Unexpected lsblk"},
  };
  for (const auto& c : cases) {
    // Earlier cases leave their commands in the record, so it is cleared for the count below.
    fake_.ClearRuns();
    AnswerLsBlk(c.lsblk, c.status);
    Err e = InitializeAndPartitionDisk("/dev/sdb", "DataDisk", "2", GptScheme(), c.rebuild);
    EXPECT_TRUE(e.text().starts_with(c.want)) << e.text();
    EXPECT_EQ(fake_.Runs().size(), 1u) << "nothing but the listing ran: " << c.want;
  }
  // A rebuild may take a disk whose partitions are still mounted elsewhere in the tree.
  AnswerLsBlk(LsBlkLine("/dev/sdb", "", "") + LsBlkLine("/dev/sdb1", "/dev/sdb", "/home"));
  // The same "/home" mount is refused above without the flag; here the call goes on to wipe and
  // partition.
  EXPECT_FALSE(InitializeAndPartitionDisk("/dev/sdb", "DataDisk", "2", GptScheme(), true));
}

TEST_F(PartitionTest, SchemeRecordsAsJson) {
  DiskPartitionScheme s = MsdosScheme();
  // Absent disk flags, slots, RAID partitions and capacities leave no key, while zero bounds and
  // empty names are written. The first partition has no "partitionFlags" key, the second does.
  EXPECT_EQ(s.ToJson().Write(),
            "{\n \"diskPartitionStart\": 2,\n \"diskPartitionLabel\": \"msdos\",\n"
            " \"diskBootPartitions\": [\n  1\n ],\n \"diskPartitions\": [\n  {\n"
            "   \"partitionNumber\": 1,\n   \"partitionLabel\": \"\",\n   \"partitionSize\": 20,\n"
            "   \"partitionType\": \"primary\",\n   \"partitionFsType\": \"ext4\",\n"
            "   \"partitionStart\": 0,\n   \"partitionEnd\": 0\n  },\n  {\n"
            "   \"partitionNumber\": 2,\n   \"partitionLabel\": \"\",\n   \"partitionSize\": -1,\n"
            "   \"partitionType\": \"primary\",\n   \"partitionFsType\": \"ext4\",\n"
            "   \"partitionStart\": 0,\n   \"partitionEnd\": 0,\n"
            "   \"partitionFlags\": [\n    \"lvm\"\n   ]\n  }\n ]\n}");
  // Whether the user exists depends on the machine running the test, so the expected number of
  // chown runs follows from this lookup.
  const bool node_user = ::getpwnam("velantra") != nullptr;
  if (node_user) fake_.AnswerProgram("chown", {});
  std::filesystem::create_directories(scope_.root() + "/home/velantra/data/kavix");
  // Written with a permissive umask, the file still gets 0644.
  const mode_t old = ::umask(0);
  // With the umask at 0 nothing is masked off, so the 0644 seen below must come from the writer.
  // The old value is put back before the assertion, which could leave the test early.
  Err e = WriteDataToJsonFile("/home/velantra/data/kavix/scheme.json", GptScheme());
  ::umask(old);
  ASSERT_FALSE(e) << e.text();
  struct stat st;
  ASSERT_EQ(::stat((scope_.root() + "/home/velantra/data/kavix/scheme.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(fake_.Runs().size(), node_user ? 1u : 0u) << "a chown only to a user that exists";
  DiskPartitionScheme back;
  ASSERT_FALSE(ReadDataFromJsonFile("/home/velantra/data/kavix/scheme.json", back));
  // The comparison covers each field, so it also shows that keys left out on writing come back as
  // their defaults.
  EXPECT_EQ(back, GptScheme());
  // Values of the wrong kind read as empty, not as a stop in the reader.
  scope_.WriteNodeFile("/bad.json",
                       R"({"DISKPARTITIONSTART": "x", "diskPartitions": [{"partitionSize": [1]}],
                           "diskBootPartitions": {"a": 1}, "diskPartitionSlots": "1"})");
  DiskPartitionScheme bad;
  // Only the absence of an exception is checked here; the returned error is not looked at.
  EXPECT_NO_THROW(ReadDataFromJsonFile("/bad.json", bad));
  EXPECT_EQ(bad.Start, 0);
  // The partition with the unusable size is still in the list, with its size left at 0.
  ASSERT_EQ(bad.Partitions.size(), 1u);
  EXPECT_EQ(bad.Partitions[0].Size, 0);
}

TEST_F(PartitionTest, PartitionPathsAndFileSystems) {
  // Plain files stand in for device nodes, since the listing goes by name alone. "sdb0", "sdbx"
  // and the disk itself must be passed over.
  for (const char* p : {"/dev/sdb1", "/dev/sdb10", "/dev/sdb2", "/dev/sdb0", "/dev/sdbx",
                        "/dev/sdb", "/dev/nvme0n1", "/dev/nvme0n1p2", "/dev/nvme0n1p1"}) {
    scope_.WriteNodeFile(p, "");
  }
  // The order is by number, so sdb10 comes after sdb2.
  EXPECT_EQ(GetDevicePartitions("/dev/sdb").first,
            (std::vector<std::string>{"/dev/sdb1", "/dev/sdb2", "/dev/sdb10"}));
  EXPECT_EQ(GetDevicePartitions("/dev/nvme0n1").first,
            (std::vector<std::string>{"/dev/nvme0n1p1", "/dev/nvme0n1p2"}));
  // The disk "/dev/nvme0n1" ends in a digit yet has no partition number, and a number too long for
  // 18 digits leaves the path whole.
  struct Case {
    const char* path;
    const char* disk;
    int64_t n;
  } cases[] = {{"/dev/sdb2", "/dev/sdb", 2},          {"/dev/nvme0n1p3", "/dev/nvme0n1", 3},
               {"/dev/sdb", "/dev/sdb", 0},           {"/dev/nvme0n1", "/dev/nvme0n1", 0},
               {"/dev/sdb99999999999999999999", "/dev/sdb99999999999999999999", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(SplitDevPath(c.path), (std::pair<std::string, int64_t>{c.disk, c.n})) << c.path;
  }

  fake_.AnswerProgram("/usr/sbin/mkfs.ext4", {});
  fake_.AnswerProgram("/usr/sbin/mkfs.vfat", {});
  // Drops earlier runs so that the comparison below sees only the mkfs commands.
  fake_.ClearRuns();
  EXPECT_FALSE(PreparePartition("/dev/sdb3", "2", "DataDisk", {3, "vlt-homedata", -1, "", "ext4"}));
  EXPECT_FALSE(PreparePartition("/dev/sdb1", "2", "DataDisk", {1, "EFI", 16, "", "vfat"}));
  // The unknown type is refused before any command is built, so the list below holds just the two
  // earlier runs.
  EXPECT_EQ(PreparePartition("/dev/sdb1", "2", "DataDisk", {1, "x", 16, "", "zfs"}).text(),
            "Unsupported file system zfs for partition /dev/sdb1");
  // The label option differs by tool: "-L" for ext4 and "-n" for vfat. In both the device comes
  // last.
  EXPECT_EQ(fake_.CommandLines(),
            (std::vector<std::string>{
                "/usr/bin/sudo -n /usr/sbin/mkfs.ext4 -F -L vlt-homedata " + scope_.root() +
                    "/dev/sdb3",
                "/usr/bin/sudo -n /usr/sbin/mkfs.vfat -F 32 -n EFI " + scope_.root() +
                    "/dev/sdb1"}));

  fake_.AnswerProgram("/usr/sbin/partprobe", {.output = "Error: busy", .exit_status = 1});
  LogCapture log;
  NotifyOsPartitionChange({"/dev/sdb", "/dev/sdc"});
  EXPECT_EQ(log.Count("Failed to execute [/usr/bin/sudo -n /usr/sbin/partprobe " +
                      scope_.root() + "/dev/sdb " + scope_.root() + "/dev/sdc]"),
            2) << "once from the run, once at ERROR";
}

TEST_F(PartitionTest, LayoutReadFromPartedAndLsblk) {
  // Partition 2 is listed before partition 1, and "1.00MiB" carries decimals, so the sort and the
  // rounding are both put to use.
  fake_.Answer(FakeExecutor::SplitWords(Parted("-s -m " + dev_ + " unit MiB print")),
               {.output = "BYT;\n" + dev_ + ":953870MiB:scsi:512:4096:msdos:ATA ST1000:;\n"
                          "2:513MiB:953869MiB:953356MiB:ext4::raid;\n"
                          "1:1.00MiB:513MiB:512MiB:ext2::boot;\n"});
  std::string lsblk = LsBlkLine("/dev/sdb", "", "") + LsBlkLine("/dev/sdb1", "/dev/sdb", "") +
                      LsBlkLine("/dev/sdb2", "/dev/sdb", "");
  // Searching from "/dev/sdb1" finds that partition's own FSTYPE, as NAME comes earlier on the
  // line. The nine characters replaced are FSTYPE="" with its quotes.
  const size_t second = lsblk.find("FSTYPE=\"\"", lsblk.find("/dev/sdb1"));
  lsblk.replace(second, 9, "FSTYPE=\"vfat\"");
  AnswerLsBlk(lsblk);
  auto [s, err] = GetPartitionSchemeFromDisk("/dev/sdb");
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(s.DiskLabel, "msdos");
  EXPECT_EQ(s.Start, 1);
  EXPECT_EQ(s.BootParts, std::vector<int64_t>{1});
  EXPECT_EQ(s.RaidParts, std::vector<int64_t>{2});
  ASSERT_EQ(s.Partitions.size(), 2u);
  // lsblk's "vfat" replaces the "ext2" of the parted report; the type "primary" comes from the
  // number 1.
  EXPECT_EQ(s.Partitions[0], (PartitionDef{1, "", 512, "primary", "vfat", 1, 513, {"boot"}}))
      << "in number order, the file system as lsblk sees it";
  // The end at 953869 is 1 MiB short of the disk's 953870, so the size becomes -1. lsblk lists
  // this partition without a file system, which clears parted's "ext4".
  EXPECT_EQ(s.Partitions[1], (PartitionDef{2, "", -1, "primary", "", 513, 953869, {"raid"}}))
      << "runs to the end of the disk";
}

TEST(PartedReportTest, MalformedReportsAreErrors) {
  // The first four break the header or the disk line. The rest have a valid disk line and a bad
  // partition line: too few fields, a number that is not one, an exponent, a lone "." and two
  // dots.
  for (const char* bad : {"", "BYT;", "BYT;\n/dev/sdb;", "garbage\n/dev/sdb:1MiB:x:1:1:gpt:m:;",
                          "BYT;\n/dev/sdb:64MiB:file:512:512:gpt::;\n1:1MiB:17MiB;",
                          "BYT;\n/dev/sdb:64MiB:file:512:512:gpt::;\nx:1MiB:17MiB:16MiB:::;",
                          "BYT;\n/dev/sdb:64MiB:file:512:512:gpt::;\n1:1e400MiB:2MiB:1MiB:::;",
                          "BYT;\n/dev/sdb:64MiB:file:512:512:gpt::;\n1:.MiB:2MiB:1MiB:::;",
                          "BYT;\n/dev/sdb:64MiB:file:512:512:gpt::;\n1:1..2MiB:2MiB:1MiB:::;"}) {
    EXPECT_TRUE(ParsePartedMachineReport(bad).second) << bad;
  }
}

// The real parted on a sparse image standing at the device's place in the
// scratch root, run as root as on a node.
TEST(PartedImageTest, SchemesAppliedAndReadBack) {
  // The test needs the real tool and skips where it is not installed.
  if (!std::filesystem::exists(kLocalParted)) GTEST_SKIP() << "parted is not installed";
  // The partitioner runs its tools with "sudo -n", which fails where a password is needed, so the
  // test skips there.
  if (ExecuteUtils().Execute(kSudo, {"-n", "true"}).err) GTEST_SKIP() << "no password-less sudo";
  for (DiskPartitionScheme scheme : {GptScheme(), MsdosScheme()}) {
    FakeExecScope scope;
    FakeExecutor& fake = scope.exec();
    const std::string img = scope.root() + "/dev/sdb";
    std::filesystem::create_directories(scope.root() + "/dev");
    { std::ofstream(img).close(); }
    // Resizing gives a 64 MiB file without writing data, large enough for both schemes.
    std::filesystem::resize_file(img, 64ULL << 20);
    // lsblk does not list a regular file, so its answer stays faked while wipefs and parted really
    // run on the image.
    fake.Answer({"/usr/bin/sudo", "-n", kLsBlk, "-n", "-p", "-P", "-b", "-o", kLsBlkColumns, img},
                {.output = LsBlkLine("/dev/sdb", "", "")});
    fake.PassThrough("/usr/sbin/wipefs");
    fake.PassThrough(kParted);
    ASSERT_FALSE(InitializeAndPartitionDisk("/dev/sdb", "DataDisk", "1", scheme));

    // Reads the label in parted's ordinary output, so this check does not depend on the parser
    // under test.
    ExecResult print = ExecuteUtils().Execute(kLocalParted, {"-s", img, "unit", "MiB", "print"});
    ASSERT_FALSE(print.err) << print.err.text();
    EXPECT_NE(print.output.find("Partition Table: " + scheme.DiskLabel), std::string::npos)
        << print.output;

    auto [read, err] = GetPartitionSchemeFromDisk("/dev/sdb");
    ASSERT_FALSE(err) << err.text();
    DiskPartitionScheme applied = scheme;
    // Called only to fill in Start and End, which the original scheme leaves at 0; the returned
    // lists are not used.
    BuildPartedArgLists("/dev/sdb", "DataDisk", applied);
    EXPECT_EQ(read.DiskLabel, scheme.DiskLabel);
    EXPECT_EQ(read.Start, scheme.Start);
    EXPECT_EQ(read.BootParts, scheme.BootParts);
    ASSERT_EQ(read.Partitions.size(), scheme.Partitions.size()) << print.output;
    for (size_t i = 0; i < read.Partitions.size(); ++i) {
      const PartitionDef& got = read.Partitions[i];
      const PartitionDef& want = applied.Partitions[i];
      EXPECT_EQ(got.Number, want.Number);
      EXPECT_EQ(got.Start, want.Start) << print.output;
      // The open-ended partition must read back as -1, although parted reports a real size for it.
      EXPECT_EQ(got.Size, want.Size) << print.output;
      // An open-ended partition has End -1 in the expected scheme and a real position on the disk,
      // so the two are not compared.
      if (want.Size != -1) EXPECT_EQ(got.End, want.End) << print.output;
      // An msdos table stores no partition names, so there is nothing to compare for it.
      if (scheme.DiskLabel == "gpt") EXPECT_EQ(got.Label, want.Label);
    }
    // Partition 2 got the flag from its own list and partition 3 from RaidParts; on the disk they
    // look the same.
    EXPECT_EQ(read.RaidParts, (scheme.DiskLabel == "gpt" ? std::vector<int64_t>{2, 3}
                                                         : std::vector<int64_t>{}));
    // Applied again over the first layout: the wipe clears it and the same comes out.
    ASSERT_FALSE(InitializeAndPartitionDisk("/dev/sdb", "DataDisk", "1", scheme));
    // Compares the whole scheme, so bounds, names, flags and file system types must match the
    // first reading.
    EXPECT_EQ(GetPartitionSchemeFromDisk("/dev/sdb").first, read);
  }
}

}  // namespace
}  // namespace velantra::utils
