#include <filesystem>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/hal/disk_kinds.h"
#include "util/hal/disk_prep.h"
#include "util/hal/hal_flags.h"
#include "util/hal/hal_testing.h"
#include "util/hal/hardware_common.h"
#include "util/hal/network_config.h"
#include "util/hal/platform_generic.h"
#include "util/hal/platform_physical.h"
#include "util/hal/product_helper.h"
#include "util/utils/clock.h"
#include "util/utils/node_ops.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using utils::testing::FakeExecScope;

int Runs(FakeExecScope& scope, const std::string& part) {
  int n = 0;
  for (const auto& line : scope.exec().CommandLines()) n += line.find(part) != std::string::npos;
  return n;
}

// The physical base with the four answers every chassis supplies.
struct TestPhysical : PlatformPhysical {
  std::string GetChassisSerial() override { return "CS"; }
  std::string GetChassisVendor() override { return "V"; }
  std::optional<FanInfo> GetFanInfo() override { return std::nullopt; }
  std::optional<PsuInfo> GetPsuInfo() override { return std::nullopt; }
};

void AnswerFileWrites(FakeExecScope& scope) {
  for (const char* p : {"/bin/cp", "/usr/bin/mv", "chmod", "chown", "/bin/rm"}) {
    scope.exec().AnswerProgram(p, {});
  }
}

// A caller that asks a VM for an IPMI, BMC, sensor or slot answer gets an
// error naming the operation, and the process goes on.
TEST(VirtualBaseTest, IpmiAndSlotOperationsAreRefusedWithAnError) {
  for (auto make :
       {+[]() -> std::unique_ptr<PlatformInterface> { return std::make_unique<PlatformVirtual>(); },
        +[]() -> std::unique_ptr<PlatformInterface> {
          return std::make_unique<PlatformUnknown>();
        }}) {
    auto p = make();
    ipmiutils::RemoteIpmi remote{"10.0.0.9", "admin", "secret"};
    const std::pair<std::string, utils::Err> cases[] = {
        {"GetDiskSlotFromIpmiInfo", p->GetDiskSlotFromIpmiInfo("0x10").second},
        {"GetPsSlotFromIpmiInfo", p->GetPsSlotFromIpmiInfo("0x10").second},
        {"GetFanSlotFromIpmiInfo", p->GetFanSlotFromIpmiInfo("0x10").second},
        {"GetNodePresenceFromIpmiInfo", p->GetNodePresenceFromIpmiInfo(remote).second},
        {"GetNodePresenceFromLocalIpmiInfo", p->GetNodePresenceFromLocalIpmiInfo().second},
        {"GetSensorNameFromIpmiInfo", p->GetSensorNameFromIpmiInfo("FAN1").second},
        {"SetIpmiNetwork", p->SetIpmiNetwork("10.0.0.2", "255.255.255.0", "10.0.0.1")},
        {"ResetBmc", p->ResetBmc(true, true)},
        {"ValidateBmcPassword", p->ValidateIpmiPassword("password1")},
    };
    for (const auto& [op, err] : cases) {
      EXPECT_EQ(err.text(), op + " is not supported on this platform.");
    }
  }
}

TEST(VirtualBaseTest, NodeIds) {
  using namespace std::chrono;
  const sys_seconds epoch{sys_days{year{2016} / November / 10}};
  EXPECT_EQ(MakeVirtualNodeId(epoch + milliseconds(1500), 5), (int64_t{1} << 24) | 5);
  EXPECT_EQ(MakeVirtualNodeId(epoch + seconds(3), 0xffffffff), (int64_t{3} << 24) | 0xffffff)
      << "only 24 random bits";
  // Seconds past 29 bits are cut so the id stays below 2^53.
  EXPECT_EQ(MakeVirtualNodeId(epoch + seconds((int64_t{1} << 29) + 7), 1), (int64_t{7} << 24) | 1);
  const auto before = duration_cast<seconds>(system_clock::now() - epoch).count();
  const int64_t id = PlatformVirtual().GenerateNodeId();
  const auto after = duration_cast<seconds>(system_clock::now() - epoch).count();
  EXPECT_GE(id, 0);
  EXPECT_LT(id, int64_t{1} << 53);
  EXPECT_GE(id >> 24, before);
  EXPECT_LE(id >> 24, after);
}

TEST(VirtualBaseTest, MemoryProfileBySize) {
  FakeExecScope scope;
  PlatformVirtual p;
  struct Case {
    int64_t gb;
    const MemoryLimitConfig* want;
  } cases[] = {{29, &kSampleMixedMemLimitCfg16G},
               {30, &kSampleMixedMemLimitCfg32G},
               {59, &kSampleMixedMemLimitCfg32G},
               {60, &kSampleMixedMemLimitCfg64G}};
  for (const auto& c : cases) {
    // A little under the next GB still counts as the GB below it.
    scope.WriteNodeFile("/proc/meminfo",
                        "MemTotal:       " + std::to_string((c.gb + 1) * 1048576 - 1) + " kB\n");
    EXPECT_EQ(p.GetMemoryLimitConfig().ToJson().Write(), c.want->ToJson().Write()) << c.gb;
  }
  scope.WriteNodeFile("/proc/meminfo", "MemFree: 1 kB\n");
  LogCapture log;
  EXPECT_EQ(p.GetMemoryLimitConfig().ToJson().Write(), kSampleMixedMemLimitCfg32G.ToJson().Write());
  EXPECT_EQ(log.Count("Using default memory limit configured for 32G."), 1);
}

TEST(VirtualBaseTest, HostnameFromTheUuid) {
  FakeExecScope scope;
  AnswerFileWrites(scope);
  scope.exec().AnswerProgram("/usr/bin/hostnamectl", {});
  scope.WriteNodeFile("/proc/sys/kernel/random/uuid", "1f3a9c0d-77aa-4b2e-9e1f-0123456789ab\n");
  EXPECT_FALSE(PlatformVirtual().SetDefaultHostname());
  EXPECT_EQ(Runs(scope, "hostnamectl set-hostname 1f3a9c0d"), 1);
  EXPECT_EQ(Runs(scope, "/etc/hostname.tmp " + scope.root() + "/etc/hostname"), 1)
      << "copied from the temporary file";
  EXPECT_EQ(Runs(scope, "rm --one-file-system -f " + scope.root() + "/etc/hostname.tmp"), 1);

  scope.exec().ClearRuns();
  scope.WriteNodeFile(utils::kCustomerManagedBaseOsFile, "");
  EXPECT_FALSE(PlatformVirtual().SetDefaultHostname());
  EXPECT_TRUE(scope.exec().CommandLines().empty()) << "the customer manages the host name";
  std::filesystem::remove(scope.root() + "/proc/sys/kernel/random/uuid");
  EXPECT_TRUE(PlatformVirtual().SetDefaultHostname()) << "an unreadable uuid is an error";
}

TEST(VirtualBaseTest, AvahiStopsAndDisablesEvenAfterAFailure) {
  FakeExecScope scope;
  scope.exec().Answer({"/usr/bin/sudo", "-n", "systemctl", "stop", "avahi-daemon"},
                      {"Failed to stop avahi-daemon.service", 5});
  scope.exec().Answer({"/usr/bin/sudo", "-n", "systemctl", "disable", "avahi-daemon"}, {});
  LogCapture log;
  EXPECT_FALSE(PlatformVirtual().ConfigureNetworkPostBoot());
  EXPECT_EQ(Runs(scope, "systemctl disable avahi-daemon"), 1);
  EXPECT_EQ(log.Count("Failed to stop avahi-daemon: "), 1);
}

// A node of the unknown model (no readable board) whose tier file for this
// boot holds `tiers` (the members after BootId).
void UnknownNodeWithTiers(FakeExecScope& scope, const std::string& tiers) {
  ResetProductModelDBForTesting();
  scope.exec().AnswerProgram("/usr/sbin/dmidecode", {"/dev/mem: Permission denied", 1});
  scope.WriteNodeFile(FLAGS_database_dir + "/product_model.json", "{\"productModelId\": 0}");
  scope.WriteNodeFile(kBootIdPath, "b\n");
  scope.WriteNodeFile(GetDiskTierJsonFilePath(), "{\"BootId\": \"b\\n\", " + tiers);
}

// A virtual disk's type follows its cached tier.
TEST(VirtualBaseTest, DiskTypeFromTheTier) {
  FakeExecScope scope;
  gflags::FlagSaver flags;
  UnknownNodeWithTiers(scope,
                       "\"Tier2HctlMap\": {\"PCIeSSD\": [\"1\"], "
                       "\"SATA-SSD\": [\"2\"], \"SATA-HDD\": [\"3\"], \"RESERVED\": [\"4\"], "
                       "\"CLOUD\": [\"5\"], \"ODD\": [\"6\"]}}");
  PlatformVirtual p;
  const std::pair<const char*, const char*> cases[] = {{"1", "NvmeSsdDisk"}, {"2", "NvmeSsdDisk"},
                                                       {"3", "HddDisk"},     {"4", "SystemDisk"},
                                                       {"5", "HddDisk"},     {"6", "SystemDisk"}};
  for (const auto& [hctl, type] : cases) {
    EXPECT_EQ(p.GetDiskType("/dev/sdx", hctl, "model"), type) << hctl;
  }
}

TEST(PhysicalBaseTest, IpmiPasswordRules) {
  gflags::FlagSaver flags;
  TestPhysical p;
  EXPECT_TRUE(p.ValidateIpmiPassword(""));
  EXPECT_TRUE(p.ValidateIpmiPassword("short7!"));
  EXPECT_FALSE(p.ValidateIpmiPassword("eight8!!"));
  FLAGS_skip_strong_ipmi_password_check = true;
  EXPECT_FALSE(p.ValidateIpmiPassword("short"));
  EXPECT_TRUE(p.ValidateIpmiPassword("")) << "never the empty one";
}

TEST(PhysicalBaseTest, ResetIsAlwaysCold) {
  FakeExecScope scope;
  utils::FakeClock clock;
  utils::SetProcessClockForTesting(&clock);
  scope.exec().AnswerProgram("/usr/bin/ipmitool", {});
  EXPECT_FALSE(TestPhysical().ResetBmc(false, false));
  EXPECT_EQ(Runs(scope, "ipmitool bmc reset cold"), 1);
  EXPECT_EQ(Runs(scope, "warm"), 0);
  EXPECT_EQ(clock.sleeps(), 1) << "waits for the controller unless asynchronous";
  utils::SetProcessClockForTesting(nullptr);
}

TEST(PhysicalBaseTest, FixedAnswers) {
  TestPhysical phys;
  EXPECT_EQ(phys.GetDefaultGrubConfigFilePath(),
            std::make_pair(std::string("/home/velantra/software/trevo/conf/grub.ttyS0"), true));
  EXPECT_EQ(PlatformVirtual().GetDefaultGrubConfigFilePath(),
            std::make_pair(std::string("/home/velantra/software/trevo/conf/grub.vbox"), false));
  EXPECT_EQ(phys.GetPartitionPreparePolicy(), std::make_pair(true, std::string()));
  EXPECT_EQ(PlatformVirtual().GetPartitionPreparePolicy(), std::make_pair(false, std::string()));
  for (int s : {0, 1, 7, 1000}) {
    EXPECT_TRUE(phys.IsServiceSupported(static_cast<ServiceName>(s))) << s;
    EXPECT_TRUE(PlatformVirtual().IsServiceSupported(static_cast<ServiceName>(s))) << s;
  }
  EXPECT_EQ(phys.GetSensorNameFromIpmiInfo("FAN1").first, "FAN1");
  EXPECT_EQ(QuoteRune(0), "'\\x00'");
  EXPECT_EQ(QuoteRune(65), "'A'");
}

// The unknown platform is a virtual one but for four physical answers.
TEST(UnknownPlatformTest, PhysicalTierAndNoDiskPreparation) {
  FakeExecScope scope;
  PlatformUnknown p;
  EXPECT_EQ(p.GetDiskTier("/dev/nvme0n1", ""), "PCIeSSD");
  EXPECT_FALSE(p.PrepareDisk("/dev/sdb", "HddDisk"));
  EXPECT_TRUE(scope.exec().CommandLines().empty()) << "the disk is left untouched";
  EXPECT_EQ(p.GetDefaultGrubConfigFilePath().second, true);
  EXPECT_EQ(p.GetDiskLocation("/dev/sdb", "", ""), "A");
  EXPECT_EQ(p.GetNodeSlot(), "1");
  scope.WriteNodeFile(kNetworkConfigFile,
                      "{\"networkConfig\": {\"bondInfo\": [{\"bondName\": \"bond1\", "
                      "\"bondType\": \"secondary\"}, {\"bondName\": \"bond2\", \"bondType\": "
                      "\"primary\"}]}}");
  EXPECT_EQ(p.GetPrimaryIfaceName(), "bond2");
  EXPECT_EQ(PlatformVirtual().GetPrimaryIfaceName(), "bond0");
}

TEST(GenericPhysicalTest, SlotAndSerialFromTheFirmwareTables) {
  FakeExecScope scope;
  auto& exec = scope.exec();
  auto board = [&](const std::string& location) {
    exec.Answer({"/usr/bin/sudo", "-n", "/usr/sbin/dmidecode", "-t", "baseboard"},
                {"Handle 0x0002, DMI type 2, 15 bytes\nBase Board Information\n"
                 "\tManufacturer: Acme\n\tProduct Name: X11DPT-B\n\tSerial Number: "
                 "BOARD-1\n"
                 "\tLocation In Chassis: " +
                 location + "\n"});
  };
  exec.Answer({"/usr/bin/sudo", "-n", "/usr/sbin/dmidecode", "-t", "11"}, {});
  PlatformGenericPhysical p;
  const std::pair<const char*, const char*> slots[] = {
      {"Node 3", "3"}, {"Slot 02", "2"}, {"Node 5", "1"}, {"", "1"}};
  for (const auto& [location, slot] : slots) {
    board(location);
    EXPECT_EQ(p.GetNodeSlot(), slot) << location;
  }
  exec.Answer({"/usr/bin/sudo", "-n", "/usr/sbin/dmidecode", "-t", "chassis"},
              {"Handle 0x0003, DMI type 3, 22 bytes\nChassis Information\n"
               "\tManufacturer: \n\tSerial Number: \n"});
  exec.AnswerProgram("/usr/bin/ipmitool", {" Chassis Serial        : FRU-CS-9\n"
                                           " Product Manufacturer  : FruMaker\n"});
  EXPECT_EQ(p.GetChassisSerial(), "FRU-CS-9");
  EXPECT_EQ(p.GetChassisVendor(), "FruMaker");
  EXPECT_FALSE(p.GetFanInfo());
  EXPECT_FALSE(p.GetPsuInfo());
}

}  // namespace
}  // namespace velantra::hal

namespace velantra::hal {
namespace {

class PhysicalNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProductModelDBForTesting();
    AnswerFileWrites(scope_);
    scope_.WriteNodeFile("/home/velantra/data/kavix/.keep", "");
  }
  void Model(int32_t id) {
    scope_.WriteNodeFile(FLAGS_database_dir + "/product_model.json",
                         "{\"productModelId\": " + std::to_string(id) + "}");
  }
  FakeExecScope scope_;
  gflags::FlagSaver flags_;
};

TEST_F(PhysicalNodeTest, MemorySizeAgainstTheModelMinimum) {
  scope_.WriteNodeFile("/proc/meminfo", "MemTotal:       16777216 kB\n");
  Model(74);
  auto r = TestPhysical().GetMemorySizeInGB();
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.count, 16);
  EXPECT_EQ(r.minimum, GetProductModelDef(74)->MemModelVec.front()->MemSizeInGB);
  EXPECT_GT(r.minimum, 0);
  Model(326);  // generic models name no memory
  EXPECT_EQ(TestPhysical().GetMemorySizeInGB().err.text(),
            "Memory model undefined for the platform " +
                GetProductModelDef(326)->ChassisModelVec.front()->Model);
  scope_.WriteNodeFile(FLAGS_database_dir + "/product_model.json", "[");
  EXPECT_TRUE(TestPhysical().GetMemorySizeInGB().err);
}

TEST_F(PhysicalNodeTest, BondModeMigrationBeforeAnUpgrade) {
  scope_.WriteNodeFile(kNetworkConfigFile,
                       "{\"networkConfig\": {\"bondInfo\": [{\"bondName\": \"bond0\", "
                       "\"bondType\": \"primary\"}]}, \"primaryInterface\": \"bond0\"}");
  scope_.WriteNodeFile("/sys/class/net/bonding_masters", "bond0\n");
  scope_.WriteNodeFile("/etc/sysconfig/network-scripts/ifcfg-bond0",
                       "DEVICE=bond0\nBONDING_OPTS=\"mode=0 miimon=100\"\n");
  scope_.WriteNodeFile("/sys/class/net/bond0/bonding/mode", "802.3ad 4\n");
  TestPhysical().DoPlatformSpecificPreUpgrade("/mnt/newroot");
  EXPECT_FALSE(utils::FileExists(utils::kFreeNodeAlertFile)) << "mode 4 is kept";
  EXPECT_EQ(Runs(scope_, "/mnt/newroot"), 0);

  scope_.WriteNodeFile("/sys/class/net/bond0/bonding/mode", "balance-rr 0\n");
  LogCapture log;
  TestPhysical().DoPlatformSpecificPreUpgrade("/mnt/newroot");
  EXPECT_EQ(log.Count("Changed local node bonding mode from '\\x00' to "
                      "\"Active-backup\" on bond0"),
            1);
  EXPECT_EQ(
      Runs(scope_, "/bin/cp " + scope_.root() + "/etc/sysconfig/network-scripts/ifcfg-bond0 " +
                       scope_.root() + "/mnt/newroot/etc/sysconfig/network-scripts/ifcfg-bond0"),
      1);
  auto [alerts, err] = utils::ReadJsonFile(utils::kFreeNodeAlertFile);
  ASSERT_FALSE(err);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]["id"].asInt(), 11);
  EXPECT_EQ(alerts[0]["description"].asString(),
            "Changed local node bonding mode from '\\x00' to \"Active-backup\" "
            "on bond0");
}

TEST_F(PhysicalNodeTest, ValidateDisksWithoutHdds) {
  // The golden node has HDDs: nothing else is asked.
  testing::GoldenSupermicroNode(scope_, UTILS_TESTDATA);
  Model(327);
  EXPECT_FALSE(TestPhysical().ValidateDisks());
  for (const char* d : {"sdb", "sdd", "sde"}) {
    scope_.WriteNodeFile(std::string("/sys/block/") + d + "/queue/rotational", "0");
  }
  Model(328);  // all flash
  EXPECT_FALSE(TestPhysical().ValidateDisks());
  Model(327);  // dense storage needs HDDs
  EXPECT_EQ(TestPhysical().ValidateDisks().text(), "No HDD data disks found on node\n");
}

}  // namespace
}  // namespace velantra::hal

namespace velantra::hal {
namespace {

TEST(VirtualBaseTest, HddToSsdRatioOfTheVmDisks) {
  FakeExecScope scope;
  gflags::FlagSaver flags;
  UnknownNodeWithTiers(scope,
                       "\"Tier2DevicePathMap\": {\"RESERVED\": [\"/dev/vda\"],"
                       " \"PCIeSSD\": [\"/dev/vdb\", \"/dev/vde\"], "
                       "\"SATA-HDD\": [\"/dev/vdc\"]}}");
  auto disk = [](const char* name, uint64_t gib) {
    return "TYPE=\"disk\" NAME=\"" + std::string(name) +
           "\" PKNAME=\"\" FSTYPE=\"\" MOUNTPOINT=\"\" UUID=\"\" LABEL=\"\" "
           "VENDOR=\"\" MODEL=\"\""
           " SERIAL=\"\" ROTA=\"1\" SIZE=\"" +
           std::to_string(gib << 30) +
           "\" RM=\"0\" HCTL=\"\" DISC-MAX=\"0\" MAJ:MIN=\"8:0\" TRAN=\"\"\n";
  };
  const std::vector<std::string> lsblk = {
      "/usr/bin/sudo",
      "-n",
      "/usr/bin/lsblk",
      "-n",
      "-p",
      "-P",
      "-b",
      "-o",
      "TYPE,NAME,PKNAME,FSTYPE,MOUNTPOINT,UUID,LABEL,VENDOR,MODEL,SERIAL,ROTA,"
      "SIZE,RM,HCTL,DISC-"
      "MAX,MAJ:MIN,TRAN"};
  struct Case {
    uint64_t hdd_gib;
    std::vector<std::string> extra;
    bool fails;
  } cases[] = {
      {4200, {}, true},             // 4200 / 200: exactly 21
      {4000, {}, false},            // 20
      {2000, {"/dev/vde"}, true},   // an extra data disk counts as HDD: 2100 / 100
      {1900, {"/dev/vde"}, false},  // 2000 / 100
  };
  for (const auto& c : cases) {
    scope.exec().Answer(lsblk, {disk("/dev/vda", 50) + disk("/dev/vdb", 100) +
                                disk("/dev/vdc", c.hdd_gib) + disk("/dev/vde", 100)});
    auto [threshold, err] = CheckSsdHddRatioVirtualWithExtraDisks(21, c.extra);
    EXPECT_FLOAT_EQ(threshold, 21);
    EXPECT_EQ(static_cast<bool>(err), c.fails) << c.hdd_gib << " " << err.text();
  }
  scope.exec().Answer(lsblk, {disk("/dev/vda", 50)});
  EXPECT_EQ(CheckSsdHddRatioVirtualWithExtraDisks(21, {}).second.text(),
            "No metadata and/or data disks found\n");
  scope.exec().Answer(lsblk, {"", 1});
  EXPECT_EQ(CheckSsdHddRatioVirtualWithExtraDisks(21, {}).second.text(),
            "Failed to enumerate disks\n");
}

// The chassis definition's sensor tables; a miss answers the id itself.
TEST(PhysicalSensorSlotTest, FromTheChassisTables) {
  utils::testing::FakeExecScope scope;
  ResetProductModelDBForTesting();
  scope.exec().AnswerProgram("/bin/ps", {"1"});
  scope.WriteNodeFile(FLAGS_database_dir + "/product_model.json", "{\"productModelId\": 1}");
  scope.exec().Answer({"/usr/bin/sudo", "-n", "/usr/sbin/dmidecode", "-t", "baseboard"},
                      {"Handle 0x0002, DMI type 2, 15 bytes\nBase Board Information\n"
                       "\tManufacturer: Intel Corporation\n\tProduct Name: S2600TP\n"});
  scope.exec().Answer({"/usr/bin/sudo", "-n", "/usr/sbin/dmidecode", "-t", "11"}, {""});
  LogCapture log;
  EXPECT_EQ(getPsSlotFromIpmiInfoDefault("51").first, "PS2");
  EXPECT_EQ(getDiskSlotFromIpmiInfoDefault("f1").first, "Disk2");
  auto [fan, err] = getFanSlotFromIpmiInfoDefault("0x10");
  EXPECT_EQ(fan, "0x10");
  EXPECT_FALSE(err);
  EXPECT_EQ(log.Count("Unknown sensor Id for Fan slot: 0x10"), 1);
}

}  // namespace
}  // namespace velantra::hal
