#include "util/hal/disk_apis.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/hal/hal_flags.h"
#include "util/hal/hal_testing.h"
#include "util/hal/product_functions.h"
#include "util/hal/product_helper.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using testing::FakePlatformScope;
using utils::testing::FakeAnswer;
using utils::testing::FakeExecScope;

constexpr char kDir[] = "/home/velantra/data/kavix";

std::string Golden(const std::string& name) { return std::string(UTILS_TESTDATA) + "/" + name; }

std::string DmidecodeRuns(utils::testing::FakeExecutor& exec) {
  int n = 0;
  for (const auto& line : exec.CommandLines()) n += line.find("dmidecode") != std::string::npos;
  return std::to_string(n);
}

class ChassisQueryTest : public ::testing::Test {
 protected:
  ChassisQueryTest() {
    ResetProductModelDBForTesting();
    scope_.exec().AnswerProgram("/bin/ps", {"1"});
    scope_.exec().AnswerProgram("chown", {});
  }
  ~ChassisQueryTest() override { ResetProductModelDBForTesting(); }
  void IdFile(int32_t id) {
    scope_.WriteNodeFile(std::string(kDir) + "/product_model.json",
                         "{\"productModelId\": " + std::to_string(id) + "}");
  }
  // A database file whose one row (id 42) has a chassis of our own.
  void OwnChassis(const ChassisModelInfoDef& chassis) {
    auto row = std::make_shared<ProductModelDef>(*GetProductModelDef(42));
    row->ChassisModelVec = {std::make_shared<ChassisModelInfoDef>(chassis)};
    ProductModelDB db;
    db.ProductModelVec.push_back(row);
    scope_.WriteNodeFile(std::string(kDir) + "/product_model_db.json", db.ToJson().Write());
    ResetProductModelDBForTesting();
    IdFile(42);
  }
  FakeExecScope scope_;
  gflags::FlagSaver flags_;
};

TEST_F(ChassisQueryTest, UsagesDriversAndSlotCounts) {
  LogCapture log;
  EXPECT_TRUE(GetDiskUiSlotToPhyMap("ahci", "systemdisk").empty());
  EXPECT_EQ(log.Count("Incorrect disk usage for DiskUISlotToPhy mapping: systemdisk"), 1);
  EXPECT_TRUE(scope_.exec().Runs().empty()) << "no id file is read for a wrong usage";

  struct Slots {
    const char* chassis;
    uint32_t slots;
    int errors;
  } slots[] = {{"UnknownChassisModel", 1, 0}, {"NoSuchChassis", 1, 1}, {"PowerEdgeC6400", 4, 0},
               {"MicroCloudType1", 12, 0}};
  for (const auto& s : slots) {
    LogCapture l;
    EXPECT_EQ(GetMaxNodeSlotsForChassis(s.chassis), s.slots) << s.chassis;
    EXPECT_EQ(l.Count("Failed to find max node slots for chassis: " + std::string(s.chassis)),
              s.errors);
  }

  // Without an id file every chassis question is a fatal stop.
  EXPECT_THROW(GetChassisModel(), utils::FatalStop);
}

TEST_F(ChassisQueryTest, NicOrderSlotMapsAndDiskForwarding) {
  ChassisModelInfoDef chassis = kChassisDellPowerEdgeR640;
  chassis.Model = "TestChassis";
  chassis.NicSlotToUiSlotMap = {{"0000:18:00.0", {"A", "1"}}, {"0000:18:00.1", {"B", "0"}},
                                {"0000:3b:00.0", {"C", "3"}}, {"0000:3b:00.1", {"D", "2"}}};
  chassis.DataDiskUiSlotToPhyMap = {{"megaraid_sas", {{"1", "0:2:0:0"}, {"2", "0:2:1:0"}}}};
  chassis.SystemDiskUiSlotToPhyMap = {{"ahci", {{"S1", "1:0:0:0"}}}};
  OwnChassis(chassis);
  auto& exec = scope_.exec();
  exec.LoadGolden(Golden("dmidecode_dell.golden"));
  FakePlatformScope platform("TestChassis");

  EXPECT_EQ(GetPhysicalNicSlotOrder(),
            (std::vector<std::string>{"0000:18:00.1", "0000:18:00.0", "0000:3b:00.1",
                                      "0000:3b:00.0"}));
  // Each chassis question reads the baseboard afresh: three dmidecode runs on a Dell board.
  EXPECT_EQ(DmidecodeRuns(exec), "3");
  EXPECT_EQ(GetDiskUiSlotToPhyMap("megaraid_sas", kDiskUsageData).at("2"), "0:2:1:0");
  EXPECT_EQ(GetDiskUiSlotToPhyMap("ahci", kDiskUsageSystem).at("S1"), "1:0:0:0");
  LogCapture log;
  EXPECT_TRUE(GetDiskUiSlotToPhyMap("mpt3sas", kDiskUsageData).empty());
  EXPECT_EQ(log.Count("Can't get DiskUISlotToPhy mapping for mpt3sas"), 1);
  EXPECT_EQ(DmidecodeRuns(exec), "12");

  exec.ClearRuns();
  EXPECT_EQ(GetDiskTier("/dev/sdb", "0:0:1:0", "SER"), "SATA-SSD");
  EXPECT_EQ(GetDiskType("/dev/sdb", "0:0:1:0", "MOD"), "SataSsdDisk");
  EXPECT_EQ(GetDiskLocation("/dev/sdb", "SER", "HddDisk"), "slot-/dev/sdb");
  EXPECT_EQ(UpgradePlatformFirmware("fw.bin").text(), "no firmware fw.bin");
  EXPECT_EQ(DmidecodeRuns(exec), "12");
  // A disk whose facts cannot be read still gets a location.
  EXPECT_EQ(GetDiskLocationFromPath("/dev/sdz"), "slot-/dev/sdz");
  EXPECT_EQ(log.Count("Disk /dev/sdz does not exist."), 1);
  EXPECT_EQ(platform.asked(),
            (std::vector<std::string>{"GetDiskTier /dev/sdb 0:0:1:0", "GetDiskType /dev/sdb 0:0:1:0 [MOD]",
                                      "GetDiskLocation /dev/sdb [SER] HddDisk",
                                      "UpgradePlatformFirmware fw.bin", "GetDiskType /dev/sdz  []",
                                      "GetDiskLocation /dev/sdz [] SataSsdDisk"}));
}

TEST_F(ChassisQueryTest, ChassisOfTheBaseboard) {
  // Dell boards are named by the system id of their type 208 record.
  struct Case {
    const char* id_bytes;  // bytes 8 and 9 of the type 208 record
    int32_t row;
    const char* chassis;
  } cases[] = {{"16 07", 42, "PowerEdgeR640"}, {"37 07", 28, "PowerEdgeR740Xd"},
               {"57 07", 40, "PowerEdgeC6400"}};
  auto& exec = scope_.exec();
  exec.LoadGolden(Golden("dmidecode_dell.golden"));
  for (const auto& c : cases) {
    testing::AnswerDellSystemId(exec, c.id_bytes);
    IdFile(c.row);
    EXPECT_EQ(GetChassisModel(), c.chassis);
  }
  // A row whose baseboard the node does not have: the row's first chassis.
  IdFile(87);
  EXPECT_EQ(GetChassisModel(), "UCSC240M5");
  // The unknown model's chassis, also when dmidecode finds no table.
  exec.Answer({"/usr/bin/sudo", "-n", "/usr/sbin/dmidecode", "-t", "baseboard"},
              {"# No SMBIOS nor DMI entry point found, sorry.\n"});
  IdFile(0);
  EXPECT_EQ(GetChassisModel(), "UnknownChassisModel");
  IdFile(42);
  try {
    GetChassisModel();
    ADD_FAILURE() << "a known model needs its baseboard";
  } catch (const utils::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "Failed to find baseboard for PowerEdgeR640");
  }
  // Generic models take their first chassis without asking for the board.
  exec.ClearRuns();
  IdFile(329);
  EXPECT_EQ(GetChassisModel(), "GenericChassisModel");
  EXPECT_EQ(DmidecodeRuns(exec), "0");
}

TEST_F(ChassisQueryTest, DiskHints) {
  const DiskHintMap hints = {{"/dev/sda", {"SystemDisk", "RESERVED"}}};
  const DiskHintMap empty;
  struct Case {
    const DiskHintMap* map;
    const char* path;
    std::vector<std::string> want;
    const char* line;
  } cases[] = {
      {&hints, "/dev/sda", {"SystemDisk", "RESERVED"}, ""},
      {&hints, "/dev/sdb", {"HddDisk", "SATA-HDD"}, "No disk-hint found for devpath /dev/sdb"},
      {&empty, "/dev/sda", {"HddDisk", "SATA-HDD"}, "Disk-hints empty/not set!!"},
      {nullptr, "/dev/sda", {"HddDisk", "SATA-HDD"}, "Disk-hints empty/not set!!"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(getDiskHintForDevPathNoLock(c.map, c.path), c.want) << c.path;
    if (*c.line) EXPECT_EQ(log.Count(c.line), 1) << c.line;
  }
}

TEST_F(ChassisQueryTest, IscsiFoldersBothCleaned) {
  auto& exec = scope_.exec();
  const std::string root = scope_.root();
  const std::string targets = "/bin/rm -r -f " + root + "/var/lib/iscsi/send_targets/*";
  const std::string nodes = "/bin/rm -r -f " + root + "/var/lib/iscsi/nodes/*";
  exec.Answer({"/usr/bin/sudo", "-n", "/bin/bash", "-c", targets}, {"busy", 1});
  exec.Answer({"/usr/bin/sudo", "-n", "/bin/bash", "-c", nodes}, {""});
  LogCapture log;
  utils::Err err = cleanupIscsiFolders();
  EXPECT_TRUE(err.text().find("exit status 1") != std::string::npos) << err.text();
  EXPECT_EQ(exec.CommandLines(),
            (std::vector<std::string>{"/usr/bin/sudo -n /bin/bash -c " + targets,
                                      "/usr/bin/sudo -n /bin/bash -c " + nodes}));
  EXPECT_EQ(log.Count("Failed to clean up send_targets folder: busy"), 1);
  EXPECT_EQ(log.Count("Successfully cleaned up nodes folder"), 1);
}

}  // namespace
}  // namespace velantra::hal
