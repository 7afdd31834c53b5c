#include "util/hal/platform_interface.h"

#include <cxxabi.h>

#include <cstdlib>
#include <set>
#include <typeinfo>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/hal/disk_kinds.h"
#include "util/hal/hal_flags.h"
#include "util/hal/hal_testing.h"
#include "util/hal/hardware_common.h"
#include "util/hal/product_helper.h"

namespace velantra::hal {
namespace {

std::string ImplName(const PlatformInterface& p) {
  int status = 0;
  char* d = abi::__cxa_demangle(typeid(p).name(), nullptr, nullptr, &status);
  std::string name = d ? d : typeid(p).name();
  std::free(d);
  const std::string prefix = "velantra::hal::";
  return name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name;
}

TEST(PlatformTest, DefaultIpmiLanChannel) {
  utils::testing::FakeExecScope scope;
  testing::GoldenSupermicroNode(scope, UTILS_TESTDATA);  // a Supermicro baseboard
  gflags::FlagSaver flags;
  ResetProductModelDBForTesting();
  struct Case {
    const char* flag;
    int32_t id;
    const char* channel;
  } cases[] = {{"7", 2, "7"}, {"", 2, "3"}, {"", 35, "3"}, {"", 59, "2"},
               {"", 66, "2"}, {"", 42, "1"}, {"", 329, "1"}, {"", 0, "1"}};
  for (const auto& c : cases) {
    FLAGS_default_ipmi_lan_channel = c.flag;
    scope.WriteNodeFile(FLAGS_database_dir + "/product_model.json",
                        "{\"productModelId\": " + std::to_string(c.id) + "}");
    EXPECT_EQ(GetDefaultIpmiLanChannel(), c.channel) << c.id;
  }
  scope.exec().Answer({"/usr/bin/sudo", "-n", "/usr/sbin/dmidecode", "-t", "baseboard"},
                      {"Handle 0x0002, DMI type 2, 15 bytes\nBase Board Information\n"
                       "\tManufacturer: Intel Corporation\n\tProduct Name: S2600WF0\n"});
  scope.WriteNodeFile(FLAGS_database_dir + "/product_model.json", "{\"productModelId\": 329}");
  EXPECT_EQ(GetDefaultIpmiLanChannel(), "3") << "a generic node on an Intel board";
  EXPECT_TRUE(IsGenericPhysicalPlatform());
  EXPECT_FALSE(IsVirtualPlatform());
  EXPECT_EQ(GetCurrentProductModelID(), 329);
}

// Every chassis model name selects its implementation; those not built yet
// answer as the unknown platform and are listed here as pending.
TEST(PlatformTest, SelectionTable) {
  const std::set<std::string> built = {"PlatformGenericPhysical", "PlatformUnknown",
                                       "PlatformVirtualCluster", "PlatformVerovodIridVirtualBox",
                                       "PlatformVerovodIridKvm", "PlatformDezozozIdizaveKvm",
                                       "PlatformVerovodIridAhv", "PlatformDezozozIdizaveAhv",
                                       "PlatformAws", "PlatformAzure", "PlatformGcp",
                                       "PlatformGcpNextGen", "PlatformVerovodIridHyperv",
                                       "PlatformDezozozIdizaveHyperv", "PlatformVerovodIridEsx",
                                       "PlatformDezozozIdizaveEsx", "PlatformTarquelOnPremEsx",
                                       "PlatformTarquelOnPremKvm", "PlatformZizezoRU",
                                       "PlatformStrelonHyperv", "PlatformDezozozIdizaveStrelon",
                                       "PlatformSorvikAWS", "PlatformSorvikAzure",
                                       "PlatformSorvikHyperv", "PlatformSorvikVE"};
  const auto& rows = ChassisPlatformTable();
  EXPECT_EQ(rows.size(), 66u);
  std::set<std::string> names;
  for (const auto& row : rows) {
    names.insert(row.name);
    EXPECT_EQ(row.pending, !built.contains(row.impl)) << row.name;
    LogCapture log;
    auto p = getPlatformInterface(row.name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ImplName(*p), row.pending ? "PlatformUnknown" : row.impl) << row.name;
    EXPECT_EQ(log.Count("Unknown Platform:"), 0) << row.name;
  }
  EXPECT_EQ(names.size(), rows.size()) << "a name listed twice";
  auto impl_of = [&](const std::string& name) {
    for (const auto& r : rows) {
      if (r.name == name) return std::string(r.impl);
    }
    return std::string();
  };
  EXPECT_EQ(impl_of("MicroCloudType1"), impl_of("MicroCloudType2"));
  EXPECT_EQ(impl_of("DezozozIdizave8"), impl_of("DezozozIdizave16"));
  EXPECT_EQ(impl_of("RX2540M5RA"), "PlatformFujitsuRx2540");

  for (const std::string name : {"microsoftcloud", "", "NoSuchChassis"}) {
    LogCapture log;
    EXPECT_EQ(ImplName(*getPlatformInterface(name)), "PlatformUnknown");
    EXPECT_EQ(log.Count("Unknown Platform: " + name), 1) << "[" << name << "]";
  }
  LogCapture log;
  getPlatformInterface("VirtualSorvikHyperv");
  EXPECT_EQ(log.Count("NewPlaformSorvikHyperv"), 1);
  // Fresh instances each time.
  EXPECT_NE(getPlatformInterface("VirtualCluster"), getPlatformInterface("VirtualCluster"));
}

TEST(PlatformTest, SelectionByVirtualProductModel) {
  EXPECT_EQ(GetPlatformInterfaceFromVirtualProductModel(nullptr), nullptr);
  auto id = [](int32_t n, bool virt) {
    ProductModelIDDef d;
    d.Id = n;
    d.IsVirtual = virt;
    return d;
  };
  for (int32_t n : {100, 102, 103, 104, 106, 111, 114, 122, 124, 58}) {
    auto d = id(n, true);
    EXPECT_EQ(GetPlatformInterfaceFromVirtualProductModel(&d), nullptr) << n;
  }
  auto physical = id(101, false);
  EXPECT_EQ(GetPlatformInterfaceFromVirtualProductModel(&physical), nullptr);
  for (int32_t n : {101, 105, 107, 108, 109, 110, 112, 113, 115, 116, 117, 119, 120, 121, 123}) {
    auto d = id(n, true);
    LogCapture log;
    EXPECT_NE(GetPlatformInterfaceFromVirtualProductModel(&d), nullptr) << n;
    EXPECT_EQ(log.Count("Unknown Platform:"), 0) << n;
  }
  auto sorvik = id(118, true);
  LogCapture log;
  EXPECT_NE(GetPlatformInterfaceFromVirtualProductModel(&sorvik), nullptr);
  EXPECT_EQ(log.Count("NewPlaformSorvikHyperv"), 1);
}

TEST(PlatformTest, ForwardingThroughTheChassisModel) {
  utils::testing::FakeExecScope scope;
  testing::FakePlatformScope fake("TestChassis");
  EXPECT_EQ(getNodeSlot("TestChassis"), "3");
  EXPECT_EQ(getChassisSerial("TestChassis"), "CS-1");
  EXPECT_EQ(getVelantraChassisSerial("TestChassis"), "VCS-1");
  EXPECT_EQ(getVelantraNodeSerial("TestChassis"), "VNS-1");
  EXPECT_EQ(getDiskType("TestChassis", "/dev/sdb", "0:0:1:0", "M"), "SataSsdDisk");
  EXPECT_EQ(getDiskLocation("TestChassis", "/dev/sdb", "S", "HddDisk"), "slot-/dev/sdb");

  // The tier cache answers before the platform when it knows the disk.
  scope.WriteNodeFile(kBootIdPath, "boot-1\n");
  scope.WriteNodeFile(GetDiskTierJsonFilePath(),
                      "{\"BootId\": \"boot-1\\n\", \"Tier2SerialMap\": null,"
                      " \"Tier2HctlMap\": {\"SATA-HDD\": [\"0:0:1:0\"]},"
                      " \"Tier2DevicePathMap\": {\"PCIeSSD\": [\"/dev/vdb\"]}}");
  fake.asked().clear();
  EXPECT_EQ(getDiskTier("TestChassis", "/dev/sdb", "0:0:1:0", ""), "SATA-HDD");
  EXPECT_EQ(getDiskTier("TestChassis", "/dev/vdb", "", ""), "PCIeSSD");
  EXPECT_TRUE(fake.asked().empty());
  EXPECT_EQ(getDiskTier("TestChassis", "/dev/sdc", "0:0:2:0", ""), "SATA-SSD");
  EXPECT_EQ(fake.asked(), std::vector<std::string>{"GetDiskTier /dev/sdc 0:0:2:0"})
      << "the serial is not passed on";
  EXPECT_TRUE(IsVelantraBaseboardName("S5T-MB (LBG-4)"));
  EXPECT_FALSE(IsVelantraBaseboardName("S5T-MB (LBG-2)"));
  EXPECT_FALSE(IsVelantraBaseboardName("s2600tp"));
}

TEST(PlatformTest, VirtualSerialsAndDefaultHostname) {
  utils::testing::FakeExecScope scope;
  EXPECT_EQ(getChassisSerialVirtual(), "None") << "no interfaces at all";
  scope.WriteNodeFile("/sys/class/net/lo/ifindex", "1\n");
  scope.WriteNodeFile("/sys/class/net/lo/address", "00:00:00:00:00:00\n");
  EXPECT_EQ(getChassisSerialVirtual(), "None") << "the loopback has no hardware address";
  scope.WriteNodeFile("/sys/class/net/eth1/ifindex", "3\n");
  scope.WriteNodeFile("/sys/class/net/eth1/address", "00:50:56:11:22:33\n");
  scope.WriteNodeFile("/sys/class/net/eth0/ifindex", "2\n");
  scope.WriteNodeFile("/sys/class/net/eth0/address", "00:50:56:aa:bb:cc\n");
  EXPECT_EQ(getChassisSerialVirtual(), "00:50:56:aa:bb:cc") << "by index, not by name";

  gflags::FlagSaver flags;
  scope.WriteNodeFile(GetHardwareJsonFilePath(), "{\"velantraChassisSerial\": \"00:50:56:aa:bb:cc\"}");
  auto& exec = scope.exec();
  exec.AnswerProgram("/bin/cp", {});
  exec.AnswerProgram("/usr/bin/mv", {});
  exec.AnswerProgram("chmod", {});
  exec.AnswerProgram("chown", {});
  exec.AnswerProgram("/bin/rm", {});
  exec.Answer({"/usr/bin/sudo", "-n", "/usr/bin/hostnamectl", "set-hostname", "ve-005056aabbcc-esx"},
              {});
  EXPECT_FALSE(SetDezozozIdizaveDefaultHostname("ve", "esx"));
  int hostnamectl = 0;
  for (const auto& line : exec.CommandLines()) {
    hostnamectl += line.find("hostnamectl set-hostname ve-005056aabbcc-esx") != std::string::npos;
  }
  EXPECT_EQ(hostnamectl, 1);
}

}  // namespace
}  // namespace velantra::hal
