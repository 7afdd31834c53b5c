// SMBIOS, disk and HBA wrappers over golden tool outputs.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/utils/disk_info.h"
#include "util/utils/partition.h"
#include "util/utils/smbios_info.h"
#include "util/utils/text_util.h"
#include "util/utils/testing/fake_exec.h"

DECLARE_bool(disk_whitelist);

namespace velantra::utils {
namespace {

using testing::FakeExecScope;
using testing::FakeExecutor;

std::string Golden(const std::string& name) { return std::string(UTILS_TESTDATA) + "/" + name; }

class SmbiosTest : public ::testing::Test {
 protected:
  FakeExecScope scope_;
  FakeExecutor& fake_ = scope_.exec();
};

TEST_F(SmbiosTest, RecordsOfATwoSocketBoard) {
  fake_.LoadGolden(Golden("dmidecode_supermicro.golden"));
  auto [board, err] = GetBaseboardInfo();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(board.Manufacturer, "Supermicro");
  EXPECT_EQ(board.ProductName, "X11DPT-B");
  EXPECT_EQ(board.Version, "1.01");
  EXPECT_EQ(board.SerialNumber, "ZM19BS012345");
  EXPECT_EQ(board.LocationInChassis, "Node 2");  // dots trimmed
  EXPECT_EQ(fake_.CommandLines(),
            (std::vector<std::string>{"/usr/bin/sudo -n /usr/sbin/dmidecode -t baseboard",
                                      "/usr/bin/sudo -n /usr/sbin/dmidecode -t 11"}));

  auto [sys, serr] = GetSystemInfo();
  ASSERT_FALSE(serr);
  EXPECT_EQ(sys.ProductName, "SYS-2029BT-HNR");
  EXPECT_EQ(sys.Uuid, "00000000-0000-0000-0000-ac1f6b123456");
  auto [chassis, cerr] = GetChassisInfo();
  ASSERT_FALSE(cerr);
  EXPECT_EQ(chassis.Type, "Multi-system");
  EXPECT_EQ(chassis.SerialNumber, "C217BAH30A12345");
  auto [bios, berr] = GetBiosInfo();
  ASSERT_FALSE(berr);
  EXPECT_EQ(bios.Vendor, "American Megatrends Inc");
  EXPECT_EQ(bios.ReleaseDate, "11/20/2020");
  EXPECT_EQ(bios.BiosRevision, "5.14");
  EXPECT_EQ(bios.FirmwareRevision, "1.73");

  auto [cpus, perr] = GetProcessorInfo();
  ASSERT_FALSE(perr);
  ASSERT_EQ(cpus.NumOfCpu, 2u);
  EXPECT_EQ(cpus.CpuList[1].Socket, "CPU2");
  EXPECT_EQ(cpus.CpuList[0].Version, "Intel(R) Xeon(R) Silver 4114 CPU @ 2.20GHz");
  EXPECT_EQ(cpus.CpuList[0].Speed, "2200 MHz");
  EXPECT_EQ(cpus.CpuList[0].MaxSpeed, "4000 MHz");
  EXPECT_EQ(cpus.CpuList[0].Status, "Populated, Enabled");
  EXPECT_EQ(cpus.CpuList[0].CoreCount, "10");
  EXPECT_EQ(cpus.CpuList[0].ThreadCount, "20");

  auto [mem, merr] = GetMemInfo();
  ASSERT_FALSE(merr);
  ASSERT_EQ(mem.NumOfDimm, 2u) << "the empty slot is left out";
  EXPECT_EQ(mem.DimmList[1].Locator, "P2-DIMMA1");
  EXPECT_EQ(mem.DimmList[0].Size, "32 GB");
  EXPECT_EQ(mem.DimmList[0].Type, "DDR4");
  EXPECT_EQ(mem.DimmList[0].TypeDetail, "Synchronous Registered (Buffered)");
  EXPECT_EQ(mem.DimmList[0].Speed, "2666 MT/s");
  EXPECT_EQ(mem.DimmList[0].Serial, "40C3A1B2");

  ::testing::internal::CaptureStdout();
  Print(board, false);
  Print(board, true);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Baseboard Info:\nManufacturer: Supermicro\nProductName: X11DPT-B\nVersion: 1.01\n"
            "SerialNumber: ZM19BS012345\nLocationInChassis: Node 2\n");
}

TEST_F(SmbiosTest, DellSystemIdsNameTheServer) {
  fake_.LoadGolden(Golden("dmidecode_dell.golden"));
  struct Case {
    const char* bytes;
    const char* product;
  } cases[] = {
      {"D0 10 00 D0 02 00 FE 00 16 07 00 00 00 00 00 00", "PowerEdge R640"},
      {"D0 10 00 D0 02 00 FE 00 37 07 00 00 00 00 00 00", "PowerEdge R740xd"},
      {"D0 10 00 D0 02 00 FE 00 57 07 00 00 00 00 00 00", "PowerEdge C6420"},
      {"D0 10 00 D0 02 00 FE 00 99 08 00 00 00 00 00 00", "0H28RR"},  // other ids: unchanged
      {"D0 10 00 D0 02 00 FE 00", "0H28RR"},                          // cut short
      {"D0 10 00 D0 02 00 9C 00 00 00", "0H28RR"},                    // a one-byte id
  };
  for (const auto& c : cases) {
    fake_.Answer({"/usr/bin/sudo", "-n", kDmidecode, "-t", "208"},
                 {.output = "# dmidecode 3.4\nGetting SMBIOS data from sysfs.\nSMBIOS 3.0 present.\n\n"
                            "Handle 0xD000, DMI type 208, 16 bytes\nOEM-specific Type\n"
                            "\tHeader and Data:\n\t\t" +
                            std::string(c.bytes) + "\n"});
    auto [board, err] = GetBaseboardInfo();
    ASSERT_FALSE(err);
    EXPECT_EQ(board.Manufacturer, "Dell") << c.bytes;
    EXPECT_EQ(board.ProductName, c.product) << c.bytes;
    EXPECT_EQ(board.SerialNumber, "5VX1234.CNFCP0098C01AB");
  }
  DmiRecord one_byte;
  one_byte.type = 208;
  one_byte.data = {0xD0, 0x10, 0x00, 0xD0, 0x02, 0x00, 0x9C};
  EXPECT_EQ(DellSystemId(one_byte), "009C");
}

TEST_F(SmbiosTest, NoTableOrAFailingToolIsAnError) {
  LogCapture log;
  // A VM without tables, and a node where dmidecode cannot read them.
  fake_.Answer({"/usr/bin/sudo", "-n", kDmidecode, "-t", "baseboard"},
               {.output = "# dmidecode 3.4\n# No SMBIOS nor DMI entry point found, sorry.\n"});
  fake_.Answer({"/usr/bin/sudo", "-n", kDmidecode, "-t", "memory"},
               {.output = "/dev/mem: Permission denied", .exit_status = 1});
  fake_.Answer({"/usr/bin/sudo", "-n", kDmidecode, "-t", "processor"},
               {.output = "Handle , DMI type x\n\tCore Count: 4\nHandle 0x0004\n"});
  std::pair<BaseboardInfo, Err> board;
  EXPECT_NO_THROW(board = GetBaseboardInfo());
  EXPECT_EQ(board.second.text(),
            "No SMBIOS record of type 2 in the output of /usr/sbin/dmidecode -t baseboard");
  std::pair<MemInfo, Err> mem;
  EXPECT_NO_THROW(mem = GetMemInfo());
  EXPECT_TRUE(mem.second.text().starts_with(
      "Failed to execute [/usr/bin/sudo -n /usr/sbin/dmidecode -t memory], Error: exit status 1"))
      << mem.second.text();
  EXPECT_EQ(mem.first.NumOfDimm, 0u);
  std::pair<ProcessorInfo, Err> cpus;
  EXPECT_NO_THROW(cpus = GetProcessorInfo());
  EXPECT_TRUE(cpus.second) << "handle lines without a type start no record";
}

class DiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.LoadGolden(Golden("disks.golden"));
    for (const char* d : {"sda", "sdb", "sdc", "sdd", "sde", "nvme0n1"}) {
      scope_.WriteNodeFile(std::string("/dev/") + d, "");
    }
    for (const auto& [d, rota] : std::vector<std::pair<std::string, std::string>>{
             {"sda", "0"}, {"sdb", "1"}, {"sdc", "0\n"}, {"sdd", "1"}, {"sde", "1"},
             {"nvme0n1", "0"}}) {
      scope_.WriteNodeFile("/sys/block/" + d + "/queue/rotational", rota);
    }
    for (const auto& [d, hctl] : std::vector<std::pair<std::string, std::string>>{
             {"sda", "0:0:0:0"}, {"sdb", "0:0:1:0"}, {"sdc", "0:0:2:0"}, {"sdd", "7:0:0:0"},
             {"sde", "8:0:0:0"}}) {
      std::filesystem::create_symlink("../../../" + hctl, Node("/sys/block/" + d + "/device"));
    }
    scope_.WriteNodeFile("/sys/block/nvme0n1/device/serial", "PHLN9123004Y1P6AGN  \n");
    scope_.WriteNodeFile("/sys/block/nvme0n1/device/model", "INTEL SSDPE2KE016T8\n");
    scope_.WriteNodeFile("/sys/block/nvme0n1/device/firmware_rev", "VDV10131\n");
    std::filesystem::create_symlink("../../../0000:5e:00.0",
                                    Node("/sys/block/nvme0n1/device/device"));
  }
  std::string Node(const std::string& p) { return scope_.root() + p; }
  static std::vector<std::string> Paths(const AttachedDiskInfo& g) {
    std::vector<std::string> out;
    for (const auto& d : g.DiskList) out.push_back(d.Path);
    return out;
  }
  static std::vector<std::string> Names(const std::vector<LsBlkDeviceAttrs>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.GetValue("NAME"));
    return out;
  }

  FakeExecScope scope_;
  FakeExecutor& fake_ = scope_.exec();
};

TEST_F(DiskTest, AttachedDisksByGroup) {
  const AllAttachedDiskInfo all = GetAllAttachedDiskInfo();
  EXPECT_EQ(fake_.Runs().size(), 6u) << "one listing, then one inquiry per disk";
  EXPECT_EQ(Paths(all.SystemDiskInfo), std::vector<std::string>{"/dev/sda"});
  EXPECT_EQ(Paths(all.NvmeSsdInfo), std::vector<std::string>{"/dev/nvme0n1"});
  EXPECT_EQ(Paths(all.SataSsdInfo), std::vector<std::string>{"/dev/sdc"});
  EXPECT_EQ(Paths(all.HddInfo), (std::vector<std::string>{"/dev/sdb", "/dev/sde"}))
      << "the iSCSI disk is external and not in the whitelist";
  EXPECT_EQ(all.HddInfo.NumOfDisk, 2u);

  const DiskInfo& sda = all.SystemDiskInfo.DiskList[0];
  EXPECT_EQ(sda.Vendor, "ATA");
  EXPECT_EQ(sda.Model, "INTEL SSDSC2KB48");
  EXPECT_EQ(sda.Revision, "0110");
  EXPECT_EQ(sda.Type, "disk");
  EXPECT_EQ(sda.Capacity, 480103981056u);
  EXPECT_TRUE(sda.IsSsd && sda.IsSataSsd && sda.IsSystemDisk && !sda.IsNvmeSsd && !sda.IsUSB);
  EXPECT_EQ(sda.Address, "0:0:0:0");
  EXPECT_EQ(all.SataSsdInfo.DiskList[0].Serial, "S455NY0M123456") << "from lsblk: no VPD serial";
  const DiskInfo& nvme = all.NvmeSsdInfo.DiskList[0];
  EXPECT_EQ(nvme.Serial, "PHLN9123004Y1P6AGN");
  EXPECT_EQ(nvme.Model, "INTEL SSDPE2KE016T8");
  EXPECT_EQ(nvme.Revision, "VDV10131");
  EXPECT_EQ(nvme.Address, "0000:5e:00.0");
  EXPECT_TRUE(nvme.IsSsd && nvme.IsNvmeSsd && !nvme.IsSataSsd && !nvme.IsSystemDisk);
  EXPECT_TRUE(all.HddInfo.DiskList[1].IsUSB);
  EXPECT_EQ(all.HddInfo.DiskList[0].Serial, "ZC1ABCDE0000C7331234");

  EXPECT_EQ(FindAllAttachedHddDisks(), (std::vector<std::string>{"/dev/sdb", "/dev/sde"}));
  auto [ratio, err] = GetSsdHddRatio();
  ASSERT_FALSE(err);
  EXPECT_FLOAT_EQ(ratio, (1600321314816.0 + 1920383410176.0) / (4000787030016.0 + 8004304896.0));

  // The whitelist brings the iSCSI disk back, unless the feature is off.
  scope_.WriteNodeFile(kDiskWhitelistFile,
                       R"({"6001405a1b2c3d4e": {"vendor": "LIO-ORG", "model": "vdisk0",
                           "serial": "6001405a1b2c3d4e", "cause": "boot disk"}})");
  EXPECT_EQ(Paths(GetAllAttachedDiskInfo().SystemDiskInfo),
            (std::vector<std::string>{"/dev/sda", "/dev/sdd"}));
  FLAGS_disk_whitelist = false;
  EXPECT_EQ(Paths(GetAllAttachedDiskInfo().SystemDiskInfo), std::vector<std::string>{"/dev/sda"});
  FLAGS_disk_whitelist = true;
}

TEST_F(DiskTest, DiskConfigurationLimits) {
  struct Case {
    uint64_t count, size;
    const char* want;
  } cases[] = {
      {0, 0, ""},
      {2, 5000000000000, ""},
      {1, 0, "Maximum number of Hdd disks allowed: 1. Totalnumber of Hdd disks present: 2"},
      {0, 1ULL << 40,
       "Found disk with Size 3726.023277 GB. Maximum capicatyallowed: 1024.000000 GB"},
      {1, 1ULL << 40,  // the size test comes first
       "Found disk with Size 3726.023277 GB. Maximum capicatyallowed: 1024.000000 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckDiskConf(c.count, c.size).text(), c.want);
}

TEST_F(DiskTest, FilteredListings) {
  auto [any, err] = GetFilteredLsBlkEntries(NewLsBlkFilterParams(false, {"vlt-homedata"},
                                                                 std::nullopt, KGiBUnit));
  ASSERT_FALSE(err);
  // sda1 is under 1 GiB; sdc holds the skipped label; sdd is external; sde removable.
  EXPECT_EQ(Names(any), (std::vector<std::string>{"/dev/sda", "/dev/sda2", "/dev/sdb",
                                                  "/dev/nvme0n1"}));
  auto [disks, derr] = GetFilteredLsBlkEntries(NewLsBlkFilterParams(false, {}, "disk", KGiBUnit));
  EXPECT_EQ(Names(disks), (std::vector<std::string>{"/dev/sda", "/dev/sdb", "/dev/sdc",
                                                    "/dev/nvme0n1"}));
  auto [usb, uerr] = GetFilteredLsBlkEntries(NewLsBlkFilterParams(true, {}, std::nullopt, 0));
  EXPECT_EQ(Names(usb), std::vector<std::string>{"/dev/sde"});
  EXPECT_TRUE(PartitionExistOnDiskWithGivenLabel("vlt-homedata", "/dev/sdc"));
  EXPECT_FALSE(PartitionExistOnDiskWithGivenLabel("vlt-homedata", "/dev/sda"));
}

TEST_F(DiskTest, SerialsFromLsblkAndUdev) {
  fake_.Answer({"/usr/bin/udevadm", "info", "--query=property", "--name=" + Node("/dev/sdb")},
               {.output = "DEVNAME=/dev/sdb\nID_SCSI_SERIAL=ZC1ABCDE0000C7331234\nID_BUS=scsi\n"});
  fake_.Answer({"/usr/bin/udevadm", "info", "--query=property", "--name=" + Node("/dev/sda")},
               {.output = "DEVNAME=/dev/sda\nID_SCSI_SERIAL=PHYF812345AB480BGN\n"});
  auto [sdb, entry] = GetAllSerialsForDisk("/dev/sdb");
  EXPECT_EQ(sdb, (std::vector<std::string>{"ZC1ABCDE", "ZC1ABCDE0000C7331234"}));
  EXPECT_EQ(entry.GetValue("HCTL"), "0:0:1:0");
  EXPECT_EQ(GetAllSerialsForDisk("/dev/sda").first,
            std::vector<std::string>{"PHYF812345AB480BGN"});
  EXPECT_EQ(GetDiskPropertyFromUdevadm("/dev/sda", "ID_WWN").second.text(),
            "Unable to find propery ID_WWN using udevadm info command for disk /dev/sda.");
  fake_.Answer({"/usr/bin/sudo", "-n", kLsBlk, "-n", "-p", "-P", "-b", "-o", kLsBlkColumns,
                Node("/dev/sdq")},
               {});
  auto [none, empty] = GetAllSerialsForDisk("/dev/sdq");
  EXPECT_TRUE(none.empty() && empty.empty());
}

TEST_F(DiskTest, BasicInfoRefusals) {
  scope_.WriteNodeFile("/dev/xvda", "");
  scope_.WriteNodeFile("/dev/sdf", "");
  fake_.Answer(FakeExecutor::SplitWords("/usr/bin/sudo -n /usr/bin/timeout --kill-after=5 30 "
                                        "/usr/bin/sg_inq " + Node("/dev/sdf")),
               {.output = "sg_inq: error opening file", .exit_status = 15});
  struct Case {
    const char* device;
    std::string want;
  } cases[] = {
      {"/dev/sdz", "Disk /dev/sdz does not exist."},
      {"/dev/xvda", "Disk /dev/xvda is not a SCSI disk."},
      {"/dev/sdf", "Failed to execute /usr/bin/sg_inq " + Node("/dev/sdf") +
                       ", err=Failed to execute [/usr/bin/sudo -n /usr/bin/timeout --kill-after=5 "
                       "30 /usr/bin/sg_inq " + Node("/dev/sdf") +
                       "], Error: exit status 15, Output: sg_inq: error opening file."},
      {"/dev/sdd", "Found external disk /dev/sdd."},
  };
  for (const auto& c : cases) EXPECT_EQ(GetBasicDiskInfo(c.device).second.text(), c.want);
}

TEST_F(DiskTest, SysfsAndToolOutputErrors) {
  scope_.WriteNodeFile("/sys/block/sdb/queue/rotational", "2\n");
  auto [ssd, err] = IsSsdByRotational("/dev/sdb");
  EXPECT_EQ(err.text(), "Invalid output 2 found while checking if the device /dev/sdb is an SSD");
  LogCapture log;
  EXPECT_EQ(IsHddByRotational("/dev/sdy"), (std::pair<bool, Err>{false, {}}));
  EXPECT_TRUE(log.Logged(google::GLOG_ERROR, "File /sys/block/sdy/queue/rotational does not exist"));
  EXPECT_EQ(IsHddByRotational("/dev/sda").first, false);
  EXPECT_EQ(IsHddByRotational("/dev/sde").first, true);
  // A disk that cannot be classified is left out, not a stop.
  const AllAttachedDiskInfo all = GetAllAttachedDiskInfo();
  EXPECT_EQ(Paths(all.HddInfo), std::vector<std::string>{"/dev/sde"});
  EXPECT_EQ(log.Count("Error when find disk info for /dev/sdb, err=Invalid output 2"), 1);

  auto parse = [](const std::string& text) { return ParseLsBlkPairs(text).second.text(); };
  const std::string full =
      R"(TYPE="disk" NAME="/dev/sda" PKNAME="" FSTYPE="" MOUNTPOINT="" UUID="" LABEL="a\x22b" )"
      R"(VENDOR="" MODEL="" SERIAL="" ROTA="0" SIZE="1" RM="0" HCTL="" DISC-MAX="0" MAJ:MIN="8:0" )"
      R"(TRAN="")";
  auto [entries, perr] = ParseLsBlkPairs(full + "\n");
  ASSERT_FALSE(perr);
  EXPECT_EQ(entries[0].GetValue("LABEL"), "a\"b");
  EXPECT_THROW(entries[0].GetValue("WWN"), FatalStop) << "a column we never ask for";
  EXPECT_EQ(parse("NAME=\"/dev/sda\""),
            "Column TYPE missing in lsblk output line: NAME=\"/dev/sda\"");
  EXPECT_EQ(parse("lsblk: /dev/sdz: not a block device"),
            "Unexpected lsblk output line: lsblk: /dev/sdz: not a block device");
  EXPECT_EQ(parse("TYPE=\"disk"), "Unexpected lsblk output line: TYPE=\"disk");

  EXPECT_EQ(ParseSgReadcap("Read Capacity results:\n   Last LBA=937703087 (0x37e436af), Number of "
                           "logical blocks=937703088\n   Logical block length=512 bytes\n")
                .first,
            480103981056u);
  EXPECT_TRUE(ParseSgReadcap("Logical block length=512 bytes").second);
  EXPECT_TRUE(ParseSgReadcap("Number of logical blocks=99999999999999999\nLogical block "
                             "length=4096 bytes").second)
      << "a product beyond 64 bits";
  fake_.Answer({"/usr/bin/sudo", "-n", "/usr/bin/sg_readcap", Node("/dev/sda")},
               {.output = "Number of logical blocks=937703088\nLogical block length=512 bytes"});
  fake_.Answer({"/usr/bin/sudo", "-n", "/usr/bin/sg_readcap", Node("/dev/sdb")},
               {.output = "Number of logical blocks=1562500000\nLogical block length=512 bytes"});
  fake_.Answer({"/usr/bin/sudo", "-n", "/usr/bin/sg_readcap", Node("/dev/sdc")},
               {.output = "sg_readcap: not supported", .exit_status = 1});
  EXPECT_TRUE(IsSystemDiskBySize("/dev/sda"));
  EXPECT_FALSE(IsSystemDiskBySize("/dev/sdb")) << "exactly 800000000000 bytes";
  EXPECT_FALSE(IsSystemDiskBySize("/dev/sdc"));
  EXPECT_EQ(log.Count("Failed to get disk size of : /dev/sdc Failed to execute"), 1);
}

TEST_F(DiskTest, BootPartitionHealth) {
  EXPECT_EQ(CheckBootDiskHealth().text(), "Directory /boot not found");
  std::filesystem::create_directories(Node("/boot"));
  const std::string mount = "/usr/bin/sudo -n /usr/bin/mount " + Node("/boot");
  fake_.AnswerInTurn(FakeExecutor::SplitWords(mount), {{.exit_status = 32}, {}});
  scope_.WriteNodeFile("/proc/self/mountinfo",
                       "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n");
  EXPECT_EQ(CheckBootDiskHealth().text(), "Directory /boot not mounted, try to mount failed");
  EXPECT_EQ(CheckBootDiskHealth().text(), "Directory /boot not mounted");
  scope_.WriteNodeFile("/proc/self/mountinfo",
                       "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                       "30 22 8:1 / /boot rw - vfat /dev/sda1 rw\n");
  fake_.ClearRuns();
  EXPECT_FALSE(CheckBootDiskHealth());
  EXPECT_TRUE(fake_.Runs().empty());
}

TEST(HbaTest, DefaultControllerTable) {
  struct Case {
    const char* golden;
    int model;
    const char* driver;
  } cases[] = {
      {"lspci.golden", 5, "mpt3sas"},
      {"lspci_nvme_only.golden", 7, "nvme"},
      {"lspci_hpe.golden", 10, "smartpqi"},
  };
  for (const auto& c : cases) {
    FakeExecScope scope;
    scope.exec().LoadGolden(Golden(c.golden));
    EXPECT_EQ(GetDefaultHbaModel(), c.model) << c.golden;
    EXPECT_EQ(GetDefaultHbaDriver(), c.driver) << c.golden;
  }
  FakeExecScope scope;
  scope.exec().Answer({kLspci, "-D", "-vmm", "-k"}, {.exit_status = 1});
  LogCapture log;
  EXPECT_EQ(GetDefaultHbaModel(), 0);
  EXPECT_EQ(GetDefaultHbaDriver(), "UnknownHbaModel");
  EXPECT_TRUE(log.Logged(google::GLOG_INFO, "No HBA on the motherboard."));
  const auto ahci_only = ParseLspciStorage(
      "Slot:\t0000:00:17.0\nClass:\tSATA controller\nDevice:\tSATA Controller [AHCI mode]\n"
      "Driver:\tahci\n\nSlot:\t0000:00:14.0\nClass:\tUSB controller\nDriver:\txhci_hcd\n");
  ASSERT_EQ(ahci_only.size(), 1u);
  EXPECT_EQ(ahci_only[0].Model, 1);

  EXPECT_EQ(ConvertHbaModelNameFromID(5), "Fusion-MPT Tri-Mode");
  EXPECT_EQ(ConvertHbaModelNameFromID(12), "HBA Not Found");
  EXPECT_EQ(ConvertHbaModelNameFromID(13), "UnknownHbaModel");
  EXPECT_EQ(log.Count("Unknown HBA model ID: 13"), 1);
}

}  // namespace
}  // namespace velantra::utils
