#include "util/utils/disk_locator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "open_util/base/log_capture_testing.h"
#include "util/utils/disk_info.h"
#include "util/utils/testing/fake_exec.h"
#include "util/utils/testing/sysfs_testing.h"
#include "util/utils/text_util.h"

namespace velantra::utils {
namespace {

namespace fs = std::filesystem;
using testing::FakeExecScope;

// A node whose sysfs holds one disk behind each kind of controller.
class DiskLocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Disk("nvme0n1", "pci0000:80/0000:80:03.0/0000:87:00.0/nvme/nvme0/nvme0n1", "0000:87:00.0",
         "nvme");
    Disk("sda", "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sda",
         "0000:00:17.0", "ahci");
    Disk("sdb",
         "pci0000:00/0000:00:01.0/0000:03:00.0/host0/port-0:0/end_device-0:0/target0:0:0/"
         "0:0:0:0/block/sdb",
         "0000:03:00.0", "mpt3sas");
    scope_.WriteNodeFile("/sys/class/sas_device/end_device-0:0/phy_identifier", "5\n");
    Disk("sdc", "pci0000:00/0000:00:02.0/0000:04:00.0/host1/target1:2:0/1:2:0:0/block/sdc",
         "0000:04:00.0", "megaraid_sas");
    Disk("sdd", "pci0000:00/0000:00:05.0/host9/target9:0:0/9:0:0:0/block/sdd", "0000:00:05.0",
         "");
    std::string listing;
    for (const char* name : {"nvme0n1", "sda", "sdb", "sdc", "sdd"}) {
      listing += Line(name);
    }
    listing += "TYPE=\"part\" NAME=\"/dev/sda1\"" + Rest("/dev/sda1");
    scope_.exec().Answer(
        {"/usr/bin/sudo", "-n", kLsBlk, "-n", "-p", "-P", "-b", "-o", kLsBlkColumns}, {listing});
  }

  void Disk(const std::string& name, const std::string& devices, const std::string& pci,
            const std::string& driver) {
    testing::AddSysfsDisk(scope_.root(), name, devices, pci, driver);
  }
  static std::string Rest(const std::string& path) {
    std::string s;
    for (const auto& col : Split(kLsBlkColumns, ",", true, true)) {
      if (col == "TYPE" || col == "NAME") continue;
      std::string v;
      if (col == "SERIAL") v = "SN-" + path.substr(5);
      if (col == "MODEL") v = "M-" + path.substr(5);
      if (col == "VENDOR") v = "V";
      if (col == "SIZE") v = "1000";
      s += " " + col + "=\"" + v + "\"";
    }
    return s + "\n";
  }
  static std::string Line(const std::string& name) {
    return "TYPE=\"disk\" NAME=\"/dev/" + name + "\"" + Rest("/dev/" + name);
  }
  static DiskIdentifier Id(const std::string& name) {
    return {"M-" + name, "/dev/" + name, "SN-" + name, "V"};
  }
  FakeExecScope scope_;
};

TEST_F(DiskLocatorTest, PlaceOfEachKindOfDisk) {
  struct Case {
    const char* device;
    DiskPlace want;
  };
  for (const Case& c : std::vector<Case>{{"/dev/nvme0n1", {"nvme", "0000:87:00.0"}},
                                         {"/dev/sda", {"ahci", "3"}},
                                         {"/dev/sdb", {"mpt3sas", "5"}},
                                         {"/dev/sdc", {"hardware-raid", "HWRAID"}}}) {
    auto [place, err] = GetDiskPlace(c.device);
    EXPECT_FALSE(err) << c.device << ": " << err.text();
    EXPECT_EQ(place, c.want) << c.device;
  }
  EXPECT_EQ(GetDiskPlace("/dev/sdd").second.text(),
            "No driver bound to controller 0000:00:05.0 of /dev/sdd");
  EXPECT_TRUE(GetDiskPlace("/dev/sdz").second) << "no sysfs entry";
  fs::remove(scope_.root() + "/sys/class/sas_device/end_device-0:0/phy_identifier");
  EXPECT_TRUE(GetDiskPlace("/dev/sdb").second) << "a SAS disk without its phy";
}

TEST_F(DiskLocatorTest, SlotMapPerDriver) {
  struct Case {
    const char* driver;
    std::map<std::string, std::string> table;
    std::map<std::string, DiskIdentifier> want;
  };
  for (const Case& c : std::vector<Case>{
           {"ahci", {{"1", "3"}, {"2", "4"}}, {{"1", Id("sda")}}},
           {"mpt3sas", {{"7", "5"}, {"8", "3"}}, {{"7", Id("sdb")}}},
           {"hardware-raid", {{"1", "HWRAID"}}, {{"1", Id("sdc")}}},
           {"nvme", {{"1", "0000:87:00.0"}, {"2", "0000:86:00.0"}}, {{"1", Id("nvme0n1")}}},
           {"megaraid_sas", {{"1", "HWRAID"}}, {}},
           {"ahci", {}, {}},
       }) {
    EXPECT_EQ(ComputeDiskLocationMap(c.driver, c.table).slotMap, c.want) << c.driver;
  }
  scope_.exec().Answer(
      {"/usr/bin/sudo", "-n", kLsBlk, "-n", "-p", "-P", "-b", "-o", kLsBlkColumns}, {"", 1});
  EXPECT_TRUE(ComputeDiskLocationMap("ahci", {{"1", "3"}}).slotMap.empty())
      << "a failed listing is an empty map";
}

TEST_F(DiskLocatorTest, SgpioLed) {
  const std::vector<std::string> on = {"/usr/bin/sudo", "-n", kSgpio, "-d", "sdb", "-s", "locate"};
  const std::vector<std::string> off = {"/usr/bin/sudo", "-n", kSgpio, "-d", "sdb", "-s", "off"};
  scope_.exec().Answer(on, {});
  scope_.exec().Answer(off, {"no such device", 2});
  LogCapture log;
  ControlDiskLocatorLedViaSgpio(Id("sdb"), true);
  ControlDiskLocatorLedViaSgpio(Id("sdb"), false);
  EXPECT_EQ(log.Count("Successfuly turn on disk LED for /dev/sdb"), 1);
  EXPECT_EQ(log.Count("Failed to execute /usr/sbin/sgpio -d sdb -s off, err="), 1);
  EXPECT_EQ(log.Count("turn off disk LED"), 0);
}

// One storage controller as "lspci -D -vmm -k" shows it.
std::string Lspci(const std::string& device, const std::string& driver) {
  return "Slot:\t0000:03:00.0\nClass:\tRAID bus controller\nVendor:\tX\nDevice:\t" + device +
         "\nDriver:\t" + driver + "\nModule:\t" + driver + "\n\n";
}

TEST_F(DiskLocatorTest, LocatorLedThroughTheHbaTool) {
  struct Case {
    const char* what;
    std::string lspci;
    bool on;
    std::string listing;
    int locateExit;
    std::string wantRun;  // the LED command, empty when none may run
    std::string wantLog;
  };
  const std::string sudo = "/usr/bin/sudo -n ";
  for (const Case& c : std::vector<Case>{
           {"Fusion-MPT", Lspci("SAS3408 Fusion-MPT Tri-Mode I/O Controller Chip (IOC)", "mpt3sas"),
            true, "12:4 SN-other\n12:3 SN-sdb\n", 0,
            "/opt/velantra/hba/storage-cli locate 12:3 start",
            "Turned on the locator LED of /dev/sdb at 12:3"},
           {"Smart Array, the tool failing", Lspci("Smart Array Gen9 Controllers", "hpsa"), false,
            "2 SN-sdb\n", 1, "/opt/velantra/hba/array-cli ses locate 2 off",
            "Failed to turn off the locator LED of /dev/sdb"},
           {"PQI, the disk not listed", Lspci("Smart Storage PQI 12G SAS/PCIe 3", "smartpqi"), true,
            "1 SN-other\n", 0, "", "Disk /dev/sdb with serial SN-sdb is not listed by the HBA."},
           {"a location not of the tool's form", Lspci("MegaRAID SAS-3 3108", "megaraid_sas"),
            true, "1;reboot SN-sdb\n", 0, "", "is not listed by the HBA."},
           {"AHCI only", Lspci("C620 Series Chipset Family SATA Controller [AHCI mode]", "ahci"),
            true, "", 0, "", "Disk Locator LED control is not implemented for HBA model: 1"},
       }) {
    FakeExecScope scope;
    scope.exec().Answer({"/usr/bin/lspci", "-D", "-vmm", "-k"}, {c.lspci});
    for (const auto& t : LocatorLedTools()) {
      std::vector<std::string> list = {"/usr/bin/sudo", "-n", t.program};
      list.insert(list.end(), t.listArgs.begin(), t.listArgs.end());
      scope.exec().Answer(list, {c.listing});
      scope.exec().AnswerProgram(t.program, {"", c.locateExit});
    }
    LogCapture log;
    ControlDiskLocatorLed(Id("sdb"), c.on);
    int leds = 0, wanted = 0;
    for (const auto& l : scope.exec().CommandLines()) {
      leds += l.find(" locate ") != std::string::npos || l.find(" identify ") != std::string::npos;
      wanted += !c.wantRun.empty() && l == sudo + c.wantRun;
    }
    EXPECT_EQ(leds, c.wantRun.empty() ? 0 : 1) << c.what;
    EXPECT_EQ(wanted, c.wantRun.empty() ? 0 : 1) << c.what;
    EXPECT_EQ(log.Count(c.wantLog), 1) << c.what;
  }
}

}  // namespace
}  // namespace velantra::utils
