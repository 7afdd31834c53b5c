/*
 * Checks the first-boot network setup, the NIC order and the chassis-dependent minimums of the ESX
 * platforms. Each network test scripts what vmtoolsd prints as the OVF environment, calls the code
 * and looks at the returned error, the order or the log. Files live under the fake runner's root,
 * and the fixture puts a network config file there, which a test has to remove if it wants the OVF
 * adapters to be used.
 */
#include "util/hal/platform_esx.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "open_util/base/log_capture_testing.h"
#include "util/hal/hal_flags.h"
#include "util/hal/network_config.h"
#include "util/hal/ovf_env_testing.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using utils::testing::FakeExecScope;

// The command whose scripted output serves as the OVF environment.
const std::vector<std::string> kVmtoolsd = {"/usr/bin/vmtoolsd", "--cmd",
                                            "info-get guestinfo.ovfenv"};

std::string Env(const std::string& properties, const std::string& adapters) {
  return testing::OvfEnv(properties, adapters);
}
std::string Prop(const std::string& k, const std::string& v) { return testing::OvfProp(k, v); }
std::string Adapter(const std::string& mac, const std::string& unit) {
  return testing::OvfAdapter(mac, unit);
}

class EsxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Programs that would change files get an empty answer, so the network code can call them
    // without effect.
    for (const char* p : {"/bin/cp", "/usr/bin/mv", "chmod", "chown", "/bin/rm"}) {
      scope_.exec().AnswerProgram(p, {});
    }
    scope_.WriteNodeFile("/home/velantra/data/kavix/.keep", "");
    // Makes bond0 the primary interface, the name the DHCP messages below are checked for.
    scope_.WriteNodeFile(kNetworkConfigFile, "{\"primaryInterface\": \"bond0\"}");
    scope_.WriteNodeFile("/etc/sysconfig/network-scripts/ifcfg-bond0", "DEVICE=bond0\n");
  }
  int Runs(const std::string& part) {
    int n = 0;
    for (const auto& l : scope_.exec().CommandLines()) n += l.find(part) != std::string::npos;
    return n;
  }
  FakeExecScope scope_;
};

TEST_F(EsxTest, NoPropertiesMeansDhcpOnThePrimaryInterface) {
  // The property is outside the six known ones, so the environment counts as having no settings.
  scope_.exec().Answer(kVmtoolsd, {Env(Prop("unrelated", "x"), "")});
  LogCapture log;
  EXPECT_FALSE(configureVmNetworkOnEsx());
  EXPECT_EQ(log.Count("Configured DHCP successfully for bond0"), 1);
  EXPECT_EQ(log.Count("Found unknown property unrelated with value x"), 1);
}

TEST_F(EsxTest, UnreadableEnvironmentIsReturnedAfterDhcp) {
  scope_.exec().Answer(kVmtoolsd, {"No value found", 1});
  LogCapture log;
  // An error comes back although DHCP was configured, because the read error is passed on.
  EXPECT_TRUE(configureVmNetworkOnEsx());
  EXPECT_EQ(log.Count("Configuring DHCP for bond0"), 1);
  EXPECT_FALSE(PlatformVerovodIridEsx().PerformFirstBootOp()) << "first boot never fails";
  // Here the command succeeds and the parsing fails, which has to end in an error just the same.
  scope_.exec().Answer(kVmtoolsd, {"<Environment><unclosed"});
  EXPECT_TRUE(configureVmNetworkOnEsx()) << "malformed XML";
}

// Adapters that name no local interface, or two adapters on one unit, give
// no slaves: the order is the physical NICs as listed, and the process
// goes on.
TEST_F(EsxTest, NicOrderWithoutUsableSlaves) {
  scope_.exec().LoadGolden(UTILS_TESTDATA "/lshw_virtio.golden");
  // With the file in place GetNicSlotOrder would use the saved bonds and never reach the
  // environments below.
  std::filesystem::remove(scope_.root() + kNetworkConfigFile);
  const std::string env_cases[] = {
      Env("", Adapter("02:00:00:00:00:01", "7") + Adapter("02:00:00:00:00:02", "7")),
      Env("", Adapter("02:00:00:00:00:09", "8")),
  };
  for (const auto& env : env_cases) {
    scope_.exec().Answer(kVmtoolsd, {env});
    EXPECT_EQ(PlatformVerovodIridEsx().GetNicSlotOrder(), std::vector<std::string>{"eth0"});
  }
  auto [slaves, err] = assignBondSlavesUsingOvfEnv(
      utils::ovf::ParseOvfEnv(Env("", Adapter("02:00:00:00:00:01", "7"))).first);
  EXPECT_EQ(err.text(), "Could not find interface info for mac address 02:00:00:00:00:01\n");
  // The command itself fails this time, so there is no environment to take adapters from.
  scope_.exec().Answer(kVmtoolsd, {"", 1});
  EXPECT_EQ(PlatformVerovodIridEsx().GetNicSlotOrder(), std::vector<std::string>{"eth0"});
}

TEST_F(EsxTest, EditionMinimumsByChassis) {
  // The machine has 16 cores and 64 GiB (67108864 / 1048576), more than either chassis asks for,
  // and both passes share these numbers. What differs between them is the minimum.
  scope_.exec().Answer({"nproc"}, {"16\n"});
  scope_.WriteNodeFile("/proc/meminfo", "MemTotal: 67108864 kB\n");
  for (auto [chassis, cpus, gb] : {std::tuple{"DezozozIdizave16", 8, 60},
                                   std::tuple{"DezozozIdizave8", 4, 30}}) {
    // The file is rewritten on each pass, so the second pass would fail if the first chassis model
    // were remembered.
    scope_.WriteNodeFile(FLAGS_database_dir + "/hardware.json",
                         std::string("{\"chassisModel\": \"") + chassis + "\"}");
    EXPECT_EQ(PlatformDezozozIdizaveEsx().GetCpuCoreCount().minimum, cpus) << chassis;
    EXPECT_EQ(PlatformDezozozIdizaveEsx().GetMemorySizeInGB().minimum, gb) << chassis;
  }
  EXPECT_EQ(PlatformVerovodIridEsx().GetDefaultGrubConfigFilePath().first,
            "/home/velantra/software/trevo/conf/grub.esx");
}

}  // namespace
}  // namespace velantra::hal
