/*
 * Runs the disk type, tier and slot lookups against scripted command answers and node files kept
 * under the scope's root, so no real disk is touched. The tier tests follow one path: a listing is
 * classified by size, written to disk_tiers.json, then answered from that file until the boot id
 * changes. The slot tests do the same for disk_location.json, where a miss leads to a rebuild.
 * Counts of lsblk runs and of log lines show which path gave an answer, and both grow over a whole
 * test, so the order of the calls matters.
 */
#include "util/hal/disk_kinds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "open_util/base/log_capture_testing.h"
#include "util/hal/hardware_common.h"
#include "util/utils/file_util.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using utils::testing::FakeExecScope;

// The two adjacent literals join into one column list, so DISC-MAX is a single column name.
const std::vector<std::string> kLsBlk = {
    "/usr/bin/sudo", "-n", "/usr/bin/lsblk", "-n", "-p", "-P", "-b", "-o",
    "TYPE,NAME,PKNAME,FSTYPE,MOUNTPOINT,UUID,LABEL,VENDOR,MODEL,SERIAL,ROTA,SIZE,RM,HCTL,DISC-"
    "MAX,MAJ:MIN,TRAN"};

// Adds one for each recorded command line that mentions lsblk. The count runs from the start of
// the scope, so a number that stays the same between two lookups proves that the second came from
// the cache file.
int LsBlkRuns(FakeExecScope& scope) {
  int n = 0;
  for (const auto& line : scope.exec().CommandLines()) n += line.find("lsblk") != std::string::npos;
  return n;
}

// Builds one line of lsblk pairs output, ended by a newline so that lines can simply be joined
// into a listing. Model and serial stay empty and ROTA is fixed at 1, so two entries can differ
// only in type, name, parent, mount point, size and HCTL.
std::string Line(const std::string& type, const std::string& name, const std::string& pk,
                 const std::string& mount, uint64_t size, const std::string& hctl = "") {
  return "TYPE=\"" + type + "\" NAME=\"" + name + "\" PKNAME=\"" + pk +
         "\" FSTYPE=\"\" MOUNTPOINT=\"" + mount +
         "\" UUID=\"\" LABEL=\"\" VENDOR=\"\" MODEL=\"\" SERIAL=\"\" ROTA=\"1\" SIZE=\"" +
         std::to_string(size) + "\" RM=\"0\" HCTL=\"" + hctl +
         "\" DISC-MAX=\"0\" MAJ:MIN=\"8:0\" TRAN=\"\"\n";
}

class DiskKindsTest : public ::testing::Test {
 protected:
  // The tier table carries the boot id and cannot be built without one, so a readable id has to
  // exist before any lookup. The .keep file brings its directory into being, which gives the tier
  // file a place to be written.
  void SetUp() override {
    scope_.WriteNodeFile(kBootIdPath, "boot-1\n");
    scope_.WriteNodeFile("/home/velantra/data/kavix/.keep", "");  // the node data directory
  }
  FakeExecScope scope_;
};

// Follows one table through its life: built by the first request, read by the next ones, made
// stale by a new boot id, then built again with other reserve points.
TEST_F(DiskKindsTest, VirtualTiersBySizeWithTheRootDiskReserved) {
  scope_.exec().LoadGolden(HAL_TESTDATA "/lsblk_vm.golden");
  scope_.exec().AnswerProgram("chown", {});
  EXPECT_EQ(getDiskTierVirtual("/dev/vda", "", {"/"}), "RESERVED");
  // The first request lists the disks and saves the tiers of them all. The three requests that
  // follow must not raise this count.
  EXPECT_EQ(LsBlkRuns(scope_), 1);
  EXPECT_EQ(getDiskTierVirtual("/dev/vdb", "", {"/"}), "PCIeSSD");
  EXPECT_EQ(getDiskTierVirtual("/dev/vdc", "", {"/"}), "PCIeSSD");
  EXPECT_EQ(getDiskTierVirtual("/dev/vdd", "", {"/"}), "SATA-HDD");
  EXPECT_EQ(LsBlkRuns(scope_), 1) << "the file answers for this boot";
  auto [text, err] = utils::ReadFile(GetDiskTierJsonFilePath());
  ASSERT_FALSE(err);
  // The serial table was never filled and is written as null, while the HCTL table was filled with
  // nothing and is written as an empty object. These disks are filed by device path. The boot id
  // keeps its line end, and the tiers come out in the key order of std::map.
  EXPECT_EQ(text,
            "{\n \"BootId\": \"boot-1\\n\",\n \"Tier2SerialMap\": null,\n \"Tier2HctlMap\": {},\n"
            " \"Tier2DevicePathMap\": {\n  \"PCIeSSD\": [\n   \"/dev/vdb\",\n   \"/dev/vdc\"\n  ],\n"
            "  \"RESERVED\": [\n   \"/dev/vda\"\n  ],\n  \"SATA-HDD\": [\n   \"/dev/vdd\"\n  ]\n }\n}");

  // After a reboot the stale file is moved aside and rebuilt on the next request.
  scope_.WriteNodeFile(kBootIdPath, "boot-2\n");
  LogCapture log;
  // The file still says boot-1 while the node now says boot-2. The cached lookup does not rebuild
  // anything: it renames the file and answers INVALID.
  EXPECT_EQ(getCachedDiskTier("/dev/vdb", "", ""), "INVALID");
  EXPECT_EQ(log.Count("does not match boot Id"), 1);
  EXPECT_TRUE(utils::FileExists(GetDiskTierJsonFilePath() + ".old"));
  EXPECT_FALSE(utils::FileExists(GetDiskTierJsonFilePath()));
  // Without a reserve point vda takes part in the size comparison and is the smallest by itself,
  // so it becomes the PCIeSSD disk. vdb and vdc, which were the smallest while vda was set aside,
  // now fall to SATA-HDD.
  EXPECT_EQ(getDiskTierVirtual("/dev/vdb", "", {}), "SATA-HDD") << "no reserve: vda is smallest";
  EXPECT_EQ(getDiskTierVirtual("/dev/vda", "", {}), "PCIeSSD");
  EXPECT_EQ(getDiskTierVirtual("/dev/vdc", "", {}), "SATA-HDD");
  // The three lookups after the reboot cost one more listing, from 1 to 2, because the first of
  // them wrote a fresh file.
  EXPECT_EQ(LsBlkRuns(scope_), 2);
}

// The smallest size among the disks not skipped wins, and ties are returned together unless no
// larger disk is left. In that case just the first is returned, so three disks of 100 give /dev/a
// alone.
TEST_F(DiskKindsTest, SmallestDisks) {
  auto entries = [](std::vector<std::pair<std::string, uint64_t>> disks) {
    std::string out;
    for (const auto& [n, s] : disks) out += Line("disk", n, "", "", s);
    return utils::ParseLsBlkPairs(out).first;
  };
  // With sizes 500, 100 and 100 both disks of 100 are returned. In the third case /dev/r is
  // skipped first, which leaves two equal disks, so the rule for equal sizes applies and /dev/b is
  // left out. Skipping the sole disk gives an empty list and no error.
  struct Case {
    std::vector<std::pair<std::string, uint64_t>> disks;
    std::vector<std::string> skip, want;
  } cases[] = {
      {{{"/dev/a", 500}, {"/dev/b", 100}, {"/dev/c", 100}}, {}, {"/dev/b", "/dev/c"}},
      {{{"/dev/a", 100}, {"/dev/b", 100}, {"/dev/c", 100}}, {}, {"/dev/a"}},
      {{{"/dev/r", 50}, {"/dev/a", 100}, {"/dev/b", 100}}, {"/dev/r"}, {"/dev/a"}},
      {{{"/dev/r", 50}}, {"/dev/r"}, {}},
  };
  for (const auto& c : cases) {
    auto [got, err] = getDevNamesOfSmallestSizeDisks(entries(c.disks), c.skip);
    EXPECT_FALSE(err);
    EXPECT_EQ(got, c.want) << c.disks.size() << " disks";
  }
  // Line takes its size as a number, so an entry with the size 12k has to be spelled out. Parsing
  // keeps the text as it is, and the size comparison is where it is refused, with the bad value in
  // the message.
  auto bad = utils::ParseLsBlkPairs(
      "TYPE=\"disk\" NAME=\"/dev/x\" PKNAME=\"\" FSTYPE=\"\" MOUNTPOINT=\"\" UUID=\"\" "
      "LABEL=\"\" VENDOR=\"\" MODEL=\"\" SERIAL=\"\" ROTA=\"1\" SIZE=\"12k\" RM=\"0\" HCTL=\"\" "
      "DISC-MAX=\"0\" MAJ:MIN=\"8:0\" TRAN=\"\"\n").first;
  EXPECT_NE(getDevNamesOfSmallestSizeDisks(bad, {}).second.text().find("12k"), std::string::npos);
}

// What a failing node shows is an answer of "INVALID", never the end of the process,
// and no file is written from it.
TEST_F(DiskKindsTest, FailuresAnswerInvalid) {
  scope_.exec().AnswerProgram("chown", {});
  // The listing itself fails here with exit code 1, before there is anything to classify.
  scope_.exec().Answer(kLsBlk, {"lsblk: cannot open /sys/dev/block", 1});
  LogCapture log;
  EXPECT_EQ(getDiskTierVirtual("/dev/vdb", "", {"/"}), "INVALID");
  // Two disks of 2 GiB and 4 GiB, neither of them mounted. The reserve points / and /boot
  // therefore match no disk, and the request ends without a table instead of handing a possible
  // system disk to a data tier.
  scope_.exec().Answer(kLsBlk, {Line("disk", "/dev/sda", "", "", 1ULL << 31, "0:0:0:0") +
                                Line("disk", "/dev/sdb", "", "", 1ULL << 32, "0:0:1:0")});
  EXPECT_EQ(getDiskTierVirtual("/dev/sdb", "0:0:1:0", {"/", "/boot"}), "INVALID");
  EXPECT_EQ(log.Count("Not all reserved disks found"), 1);
  EXPECT_FALSE(utils::FileExists(GetDiskTierJsonFilePath()));
  // With no reserve points the same listing gets past the earlier check, so the empty boot id is
  // what stops the table from being written.
  scope_.WriteNodeFile(kBootIdPath, "");
  EXPECT_EQ(getDiskTierVirtual("/dev/sdb", "0:0:1:0", {}), "INVALID") << "no boot id";
  EXPECT_FALSE(utils::FileExists(GetDiskTierJsonFilePath()));

  // Each text breaks the reader at a different depth: an array at the top, a number as boot id, a
  // number inside a tier's list, and text that is not JSON.
  for (const char* text : {"[1]", "{\"BootId\": 7}", "{\"Tier2HctlMap\": {\"PCIeSSD\": [1]}}",
                           "not json"}) {
    scope_.WriteNodeFile(GetDiskTierJsonFilePath(), text);
    EXPECT_EQ(getCachedDiskTier("/dev/sdb", "0:0:1:0", ""), "INVALID") << text;
  }
  // The serial table answers whatever the boot.
  scope_.WriteNodeFile(GetDiskTierJsonFilePath(),
                       "{\"BootId\": \"old\", \"Tier2SerialMap\": {\"SATA-SSD\": [\"S1\"]}}");
  // The serial S1 is found although the file's boot id is not the node's. S2 is in no table and
  // gets INVALID, and the file is still in place after both lookups.
  EXPECT_EQ(getCachedDiskTier("/dev/sdb", "0:0:1:0", "S1"), "SATA-SSD");
  EXPECT_EQ(getCachedDiskTier("/dev/sdb", "0:0:1:0", "S2"), "INVALID");
  EXPECT_TRUE(utils::FileExists(GetDiskTierJsonFilePath()));
}

// Type and tier are decided separately, so each disk is asked for both. Size and model can change
// the type, while the tier follows the device name and the rotation flag.
TEST_F(DiskKindsTest, PhysicalTypeAndTier) {
  auto& exec = scope_.exec();
  // Scripts the sg_readcap report for one device: 480103981056 bytes become 937703088 blocks of
  // 512. The last LBA is 1 for each disk, so it cannot be what tells the sizes apart.
  auto capacity = [&](const std::string& dev, uint64_t bytes) {
    exec.Answer({"/usr/bin/sudo", "-n", "/usr/bin/sg_readcap", scope_.root() + dev},
                {"Read Capacity results:\n   Last LBA=1\n   Number of logical blocks=" +
                 std::to_string(bytes / 512) + "\n   Logical block length=512 bytes\n"});
  };
  // The first two rows show the model deciding for BootDisk, even on an NVMe name. Solid state
  // disks of about 480 GB are system disks, whether sd or nvme, and larger ones are data disks. A
  // rotation value of 2 fits neither kind, so the type is unknown, yet the tier still falls
  // through to SATA-HDD.
  struct Case {
    std::string dev, model, rota;
    uint64_t bytes;
    std::string type, tier;
  } cases[] = {
      {"/dev/nvme0n1", "SATADOM-SL 3ME3", "0", 480000000000, "BootDisk", "PCIeSSD"},
      {"/dev/sda", "8GB_EM_USB_Drive", "1", 8000000000, "BootDisk", "SATA-HDD"},
      {"/dev/sdb", "SSDSC2KB480G8", "0", 480103981056, "SystemDisk", "SATA-SSD"},
      {"/dev/nvme1n1", "PM1725", "0", 480103981056, "SystemDisk", "PCIeSSD"},
      {"/dev/nvme2n1", "PM1725", "0", 1600000000000, "NvmeSsdDisk", "PCIeSSD"},
      {"/dev/sdc", "MZ7LH1T9", "0", 1920383410176, "SataSsdDisk", "SATA-SSD"},
      {"/dev/sdd", "ST4000NM0025", "1", 4000787030016, "HddDisk", "SATA-HDD"},
      {"/dev/sde", "odd", "2", 4000787030016, "UnknownDiskType", "SATA-HDD"},
  };
  for (const auto& c : cases) {
    capacity(c.dev, c.bytes);
    // Dropping the four characters of /dev leaves the slash in place, so /dev/sda leads to
    // /sys/block/sda/queue/rotational.
    scope_.WriteNodeFile("/sys/block" + c.dev.substr(4) + "/queue/rotational", c.rota + "\n");
    EXPECT_EQ(getDiskTypeDefault(c.dev, "", c.model), c.type) << c.dev;
    EXPECT_EQ(getDiskTierDefault(c.dev, ""), c.tier) << c.dev;
  }
}

}  // namespace
}  // namespace velantra::hal

#include <gflags/gflags.h>

#include "util/hal/hal_flags.h"
#include "util/hal/hal_testing.h"
#include "util/hal/product_helper.h"
#include "util/utils/disk_location.h"
#include "util/utils/testing/sysfs_testing.h"

namespace velantra::hal {
namespace {

// A generic storage node: its slot map is the disks' device addresses.
class DiskLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The model state is reset before the model file is written, so that this test works with 326
    // and not with a model loaded by an earlier test.
    ResetProductModelDBForTesting();
    testing::GoldenSupermicroNode(scope_, UTILS_TESTDATA);
    scope_.WriteNodeFile(FLAGS_database_dir + "/product_model.json", "{\"productModelId\": 326}");
    for (const char* p : {"/bin/cp", "/usr/bin/mv", "chmod", "/bin/rm"}) {
      scope_.exec().AnswerProgram(p, {});
    }
    // sdb's SCSI address, from its sysfs device link.
    std::filesystem::create_directories(scope_.root() + "/sys/devices/target1:0:0/1:0:0:0");
    // The link target is relative to /sys/block/sdb, so two steps up reach /sys. Its last part,
    // 1:0:0:0, is the address the tests expect as the slot of sdb.
    std::filesystem::create_symlink("../../devices/target1:0:0/1:0:0:0",
                                    scope_.root() + "/sys/block/sdb/device");
  }
  // Counts rebuilds by the log line written on saving. The capture lives as long as the fixture,
  // so the expected numbers below are running totals.
  int Rebuilds() { return log_.Count("Saving the Disk Location Map into"); }
  FakeExecScope scope_;
  // Puts the flags back when the fixture is destroyed, so values set for one test do not reach the
  // next.
  gflags::FlagSaver flags_;
  LogCapture log_;
};

TEST_F(DiskLocationTest, AMissRebuildsTheFileOnce) {
  // A file from another layout: the disk is not where it says.
  scope_.WriteNodeFile(utils::kDiskLocationFile,
                       "{\"locationMap\": {\"HddDisk\": {\"slotMap\": {\"9\": {\"Path\": "
                       "\"/dev/sdq\"}}}}}");
  // The file knows only /dev/sdq at slot 9, so the lookup of sdb misses, rebuilds the file from
  // the node and asks again.
  const std::string slot = getDiskLocationDefault("/dev/sdb", "", "HddDisk");
  EXPECT_EQ(slot, "1:0:0:0");
  EXPECT_EQ(Rebuilds(), 1);
  auto [map, err] = utils::GetDiskLocationMapFromJsonFile(utils::kDiskLocationFile);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(map.LookupUiSlot("/dev/sdb", "", "").first, slot) << "the rebuilt file holds it";
  // A is the answer for a disk the map does not hold, so this shows that the rebuild replaced the
  // old content and did not merge with it.
  EXPECT_EQ(map.LookupUiSlot("/dev/sdq", "", "").first, "A") << "the stale entry is gone";
  EXPECT_EQ(map.locationMap.size(), 4u);
  // Known now: no rebuild. Unknown even after a rebuild: "A", one rebuild.
  EXPECT_EQ(getDiskLocationDefault("/dev/sdb", "", "HddDisk"), slot);
  EXPECT_EQ(Rebuilds(), 1);
  // A disk that does not exist costs one rebuild for the request and then settles for A, so the
  // total goes from 1 to 2 and no further.
  EXPECT_EQ(getDiskLocationDefault("/dev/sdz", "SN9", "HddDisk"), "A");
  EXPECT_EQ(Rebuilds(), 2);
  EXPECT_EQ(log_.Count("Disk location for /dev/sdz SN9 HddDisk was not found."), 1);
  // A missing file is rebuilt as well.
  std::filesystem::remove(scope_.root() + utils::kDiskLocationFile);
  EXPECT_EQ(getDiskLocationDefault("/dev/sdb", "", "HddDisk"), slot);
  EXPECT_EQ(Rebuilds(), 3);
}

TEST_F(DiskLocationTest, LocatorLedOfTheDiskInASlot) {
  const std::vector<std::string> list = {"/usr/bin/sudo", "-n", "/opt/velantra/hba/storage-cli",
                                         "list-disks"};
  // The listing pairs the address 12:3 with the serial SN-B. That serial is the link between a
  // slot in the location file and the address the locate command needs.
  scope_.exec().Answer(list, {"12:3 SN-B\n"});
  scope_.exec().AnswerProgram("/opt/velantra/hba/storage-cli", {});
  // There is no location file yet, so the slot cannot be resolved and the request ends in a log
  // line.
  controlDiskLocatorLedDefault("3", true);
  EXPECT_EQ(log_.Count("Failed to read disk location map from file: " +
                       std::string(utils::kDiskLocationFile)),
            1);
  scope_.WriteNodeFile(utils::kDiskLocationFile,
                       "{\"locationMap\": {\"HddDisk\": {\"slotMap\": {\"3\": {\"Path\": "
                       "\"/dev/sdb\", \"Serial\": \"SN-B\"}}}}}");
  controlDiskLocatorLedDefault("3", true);
  // Slot 4 is not in the file, so there is no disk to act on and the miss is logged.
  controlDiskLocatorLedDefault("4", false);
  EXPECT_EQ(log_.Count("Can't find disk path and serial for disk at slot 4"), 1);
  // The LED of slot 3 was requested twice, but the first request had no location file to read, so
  // one start command is expected.
  int runs = 0;
  for (const auto& l : scope_.exec().CommandLines()) {
    runs += l == "/usr/bin/sudo -n /opt/velantra/hba/storage-cli locate 12:3 start";
  }
  EXPECT_EQ(runs, 1);
}

// An appliance chassis: each slot table matched against where the disks
// sit, data disks split by rotation.
TEST(DiskLocationChassisTest, SlotTablesOfTheChassis) {
  FakeExecScope scope;
  ResetProductModelDBForTesting();
  for (const char* p : {"/bin/cp", "/usr/bin/mv", "chmod", "chown", "/bin/rm", "/bin/ps"}) {
    scope.exec().AnswerProgram(p, {});
  }
  scope.WriteNodeFile(FLAGS_database_dir + "/product_model.json", "{\"productModelId\": 5}");
  // The board's maker and product name, with the model id 5 above, describe the chassis whose slot
  // tables are used.
  scope.exec().Answer({"/usr/bin/sudo", "-n", "/usr/sbin/dmidecode", "-t", "baseboard"},
                      {"Handle 0x0002, DMI type 2, 15 bytes\nBase Board Information\n"
                       "\tManufacturer: Intel Corporation\n\tProduct Name: S2600WTTR\n"});
  scope.exec().Answer({"/usr/bin/sudo", "-n", "/usr/sbin/dmidecode", "-t", "11"}, {""});
  // The controller sits at 0000:03:00.0, the same address that appears in the sysfs paths of sdb
  // and sdc below. The two must agree for those disks to be matched to it.
  scope.exec().Answer({"/usr/bin/lspci", "-D", "-vmm", "-k"},
                      {"Slot:\t0000:03:00.0\nClass:\tSerial Attached SCSI controller\n"
                       "Vendor:\tX\nDevice:\tSAS3408 Fusion-MPT Tri-Mode I/O Controller Chip "
                       "(IOC)\nDriver:\tmpt3sas\nModule:\tmpt3sas\n\n"});
  const std::string root = scope.root();
  const std::string sas = "pci0000:00/0000:00:01.0/0000:03:00.0/host0/";
  // sda hangs on the ahci controller by its port ata8, apart from the SAS disks, and is expected
  // as the system disk.
  utils::testing::AddSysfsDisk(root, "sda",
                               "pci0000:00/0000:00:17.0/ata8/host7/target7:0:0/7:0:0:0/block/sda",
                               "0000:00:17.0", "ahci");
  utils::testing::AddSysfsDisk(root, "sdb",
                               sas + "port-0:0/end_device-0:0/target0:0:0/0:0:0:0/block/sdb",
                               "0000:03:00.0", "mpt3sas");
  utils::testing::AddSysfsDisk(root, "sdc",
                               sas + "port-0:1/end_device-0:1/target0:0:1/0:0:1:0/block/sdc",
                               "0000:03:00.0", "mpt3sas");
  utils::testing::AddSysfsDisk(root, "nvme0n1",
                               "pci0000:80/0000:80:02.0/0000:81:00.0/nvme/nvme0/nvme0n1",
                               "0000:81:00.0", "nvme");
  // sdb and sdc share a controller and a host, so their phy numbers are what sets their places
  // apart.
  scope.WriteNodeFile("/sys/class/sas_device/end_device-0:0/phy_identifier", "5\n");
  scope.WriteNodeFile("/sys/class/sas_device/end_device-0:1/phy_identifier", "2\n");
  // The listing below reports ROTA as 1 for each disk, yet sdc has to come out as a solid state
  // disk. The split therefore rests on these sysfs values.
  scope.WriteNodeFile("/sys/block/sdb/queue/rotational", "1\n");
  scope.WriteNodeFile("/sys/block/sdc/queue/rotational", "0\n");
  std::string listing;
  for (const char* d : {"sda", "sdb", "sdc", "nvme0n1"}) {
    listing += Line("disk", std::string("/dev/") + d, "", "", 1000);
  }
  scope.exec().Answer(kLsBlk, {listing});
  scope.WriteNodeFile("/home/velantra/data/kavix/.keep", "");
  ASSERT_FALSE(CreateAndSaveDiskLocationJson());
  auto [map, err] = utils::GetDiskLocationMapFromJsonFile(utils::kDiskLocationFile);
  ASSERT_FALSE(err) << err.text();
  // Reduces one type's slot map to slot and path for a plain comparison. Indexing the map by a
  // type it lacks adds an empty group, so a missing type shows up as a mismatch and not as an
  // exception.
  auto slots = [&](const char* type) {
    std::map<std::string, std::string> out;
    for (const auto& [slot, d] : map.locationMap[type].slotMap) out[slot] = d.Path;
    return out;
  };
  using M = std::map<std::string, std::string>;
  EXPECT_EQ(slots("SystemDisk"), (M{{"1", "/dev/sda"}}));
  // Slots are numbered within a disk type, so slot 1 is used three times here. sdb on phy 5 lands
  // in slot 2, while sdc on phy 2 lands in slot 1 of its own type.
  EXPECT_EQ(slots("HddDisk"), (M{{"2", "/dev/sdb"}}));       // phy 5
  EXPECT_EQ(slots("SataSsdDisk"), (M{{"1", "/dev/sdc"}}));   // phy 2
  EXPECT_EQ(slots("NvmeSsdDisk"), (M{{"1", "/dev/nvme0n1"}}));
  EXPECT_EQ(getDiskLocationDefault("/dev/sdb", "", "HddDisk"), "2");
}

}  // namespace
}  // namespace velantra::hal
