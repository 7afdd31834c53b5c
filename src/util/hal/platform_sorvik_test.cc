/*
 * Runs the four sorvik platforms against a faked node: SetUp answers the system programs and
 * writes the node's files, and the tests then count command lines and log lines to see what was
 * done. Fixed answers and host names come first, followed by the cloud first boot, the OVF network
 * choices, the post-boot route and the disk tiers. An answer given later for an exact command
 * takes the place of the general one from SetUp, which is how failures are staged. Command lines
 * pile up over a test, so their expected counts are running totals.
 */
#include "util/hal/platform_sorvik.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "open_util/base/log_capture_testing.h"
#include "util/hal/hal_flags.h"
#include "util/hal/network_config.h"
#include "util/hal/ovf_env_testing.h"
#include "util/hal/disk_kinds.h"
#include "util/hal/hardware_common.h"
#include "util/hal/platform_cloud.h"
#include "util/hal/product_models.h"
#include "util/utils/disk_info.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using utils::testing::FakeExecScope;

// The full argument list, because Answer is given a whole command while AnswerProgram takes only
// the program.
const std::vector<std::string> kVmtoolsd = {"/usr/bin/vmtoolsd", "--cmd",
                                            "info-get guestinfo.ovfenv"};

// Adapters of units 7 and 8 on the given networks (an empty one left out).
std::string Env(const std::string& properties, const std::string& net1,
                const std::string& net2) {
  std::string adapters;
  if (!net1.empty()) adapters += testing::OvfAdapter("02:00:00:00:00:07", "7", net1);
  if (!net2.empty()) adapters += testing::OvfAdapter("02:00:00:00:00:08", "8", net2);
  return testing::OvfEnv(properties, adapters);
}

std::string Prop(const std::string& k, const std::string& v) { return testing::OvfProp(k, v); }

// A complete static set. Any one of the three values would already select the static branch.
const std::string kData = Prop("dataIp", "10.1.0.5") + Prop("dataNetmask", "255.255.255.0") +
                          Prop("dataGateway", "10.1.0.1");
const std::string kSecondary = Prop("secondaryIp", "10.2.0.5") +
                               Prop("secondaryNetmask", "255.255.255.0") +
                               Prop("secondaryGateway", "10.2.0.1");

class SorvikTest : public ::testing::Test {
 protected:
  // Describes an ESX node with two recorded bonds. Tests change only the part they are about.
  void SetUp() override {
    for (const char* p : {"/bin/cp", "/usr/bin/mv", "chmod", "chown", "/bin/rm", "/usr/sbin/ifdown",
                          "/usr/sbin/ifup", "/usr/sbin/ip", "/usr/bin/hostnamectl", "/usr/bin/touch",
                          "systemctl"}) {
      // Success with no output, whatever the arguments are. This keeps the calls off the real
      // machine while their command lines are still recorded.
      scope_.exec().AnswerProgram(p, {});
    }
    // The colons of this serial are dropped in host names: 00:50:56:aa:bb:cc becomes 005056aabbcc.
    scope_.WriteNodeFile(FLAGS_database_dir + "/hardware.json",
                         "{\"chassisModel\": \"VirtualSorvikVE\", "
                         "\"velantraChassisSerial\": \"00:50:56:aa:bb:cc\"}");
    // 115 is the id that the selection check below maps to PlatformSorvikVE, in agreement with the
    // chassis model above.
    scope_.WriteNodeFile(FLAGS_database_dir + "/product_model.json", "{\"productModelId\": 115}");
    // bond1 must be listed as secondary, or the OVF test would have no second interface to
    // configure.
    scope_.WriteNodeFile(kNetworkConfigFile,
                         "{\"networkConfig\": {\"bondInfo\": [{\"bondName\": \"bond0\", "
                         "\"bondType\": \"primary\"}, {\"bondName\": \"bond1\", "
                         "\"bondType\": \"secondary\"}]}, \"primaryInterface\": \"bond0\"}");
    scope_.exec().Answer({"/usr/bin/sudo", "-n", "/usr/sbin/dmidecode", "-t", "baseboard"},
                         {"Handle 0x0002, DMI type 2, 15 bytes\nBase Board Information\n\tManufacturer: Intel Corporation\n"
                          "\tProduct Name: 440BX Desktop Reference Platform\n"});
    scope_.exec().Answer({"/usr/bin/sudo", "-n", "/usr/sbin/dmidecode", "-t", "11"}, {""});
    // Both bonds start without DHCP, so the post-boot test can first see the early return and then
    // switch bond1 to dhcp.
    for (const char* bond : {"bond0", "bond1"}) {
      scope_.WriteNodeFile(std::string("/etc/sysconfig/network-scripts/ifcfg-") + bond,
                           std::string("DEVICE=") + bond + "\nBOOTPROTO=none\n");
    }
  }
  // Counts the command lines that contain the text, not its occurrences, and covers everything run
  // since the test began.
  int Runs(const std::string& part) {
    int n = 0;
    for (const auto& l : scope_.exec().CommandLines()) n += l.find(part) != std::string::npos;
    return n;
  }
  FakeExecScope scope_;
};

TEST_F(SorvikTest, ServicesAndConstants) {
  // lsblk fails from here on, so the answers below have to hold without a disk listing.
  scope_.exec().AnswerProgram("/usr/bin/lsblk", {"", 1});
  PlatformSorvikAWS aws;
  PlatformSorvikAzure azure;
  PlatformSorvikHyperv hyperv;
  PlatformSorvikVE ve;
  const std::vector<PlatformInterface*> all = {&aws, &azure, &hyperv, &ve};
  // Runs past the highest listed id, 104, so that unlisted values on both sides of the set are
  // checked as well.
  for (int v = 0; v <= 200; ++v) {
    const bool want = kSorvikServices.contains(v);
    for (auto* p : all) EXPECT_EQ(p->IsServiceSupported(static_cast<ServiceName>(v)), want) << v;
  }
  // The loop above takes its expectation from the set itself and would accept any change to it.
  // This literal copy pins the contents, so a new service has to be added here too.
  EXPECT_EQ(kSorvikServices, (std::set<int32_t>{6, 7, 13, 14, 15, 16, 17, 18, 20, 22, 26, 34, 42,
                                                44, 104}));
  for (auto* p : all) {
    EXPECT_FALSE(p->SupportDiskHints());
    // Compares only the number of entries, not the limits themselves.
    EXPECT_EQ(p->GetMemoryLimitConfig().MemoryLimitMap.size(),
              kSorvikNoCacheMemLimitCfg.MemoryLimitMap.size());
    EXPECT_FALSE(p->ShouldRunAvahi());
    EXPECT_FALSE(p->ValidateDisks());
  }
  const std::string conf = "/home/velantra/software/trevo/conf/";
  EXPECT_EQ(aws.GetDefaultGrubConfigFilePath().first, conf + "grub.aws");
  EXPECT_EQ(azure.GetDefaultGrubConfigFilePath().first, conf + "grub.azure");
  EXPECT_EQ(hyperv.GetDefaultGrubConfigFilePath().first, conf + "grub.azure");
  EXPECT_EQ(ve.GetDefaultGrubConfigFilePath().first, conf + "grub.esx");
  EXPECT_EQ(aws.GetPrimaryIfaceName(), "eth0");
  EXPECT_EQ(azure.GetPrimaryIfaceName(), "eth0");
  EXPECT_EQ(hyperv.GetPrimaryIfaceName(), "bond0");
  EXPECT_EQ(ve.GetPrimaryIfaceName(), "bond0");
  // Asked before nproc has an answer: Azure reports zeros without counting.
  auto none = azure.GetCpuCoreCount();
  EXPECT_EQ(std::tie(none.count, none.minimum), std::make_tuple(int64_t{0}, int64_t{0}));
  EXPECT_FALSE(none.err);
  scope_.exec().Answer({"nproc"}, {"6\n"});
  EXPECT_EQ(ve.GetCpuCoreCount().count, 6);
  EXPECT_EQ(hyperv.GetCpuCoreCount().minimum, 0);
  // Replaces the answer "6" for the same command. Text that is not a number must surface as an
  // error.
  scope_.exec().Answer({"nproc"}, {"six\n"});
  EXPECT_TRUE(hyperv.GetCpuCoreCount().err);
  // The hint flag on: never-hinted ESX disks read as HDDs.
  gflags::FlagSaver saver;
  // The saver above restores the flag when the test ends, so later tests see its former value.
  FLAGS_enable_disk_tier_ve = true;
  EXPECT_EQ(ve.GetDiskType("/dev/sorvik-unhinted", "2:0:0:0", ""), "HddDisk");
  // Selection by product model id and by chassis name.
  for (auto [id, name] : {std::pair{117, "PlatformSorvikAWS"}, {123, "PlatformSorvikAzure"},
                          {118, "PlatformSorvikHyperv"}, {115, "PlatformSorvikVE"}}) {
    ProductModelIDDef def;
    def.Id = id;
    def.IsVirtual = true;
    // Selection has only the id and the virtual flag to go by, the two fields filled in above.
    auto p = GetPlatformInterfaceFromVirtualProductModel(&def);
    ASSERT_TRUE(p) << id;
    // *p is polymorphic, so typeid gives the selected class and not the interface. The name is
    // searched for, not compared, because compilers decorate it.
    EXPECT_NE(std::string(typeid(*p).name()).find(name), std::string::npos) << id;
  }
}

TEST_F(SorvikTest, HostNames) {
  // Spelled out in full so that the last step can fail this one command while other systemctl
  // calls still succeed.
  const std::vector<std::string> restart = {"/usr/bin/sudo", "-n", "systemctl", "restart",
                                            "avahi-daemon"};
  EXPECT_FALSE(PlatformSorvikAWS().SetDefaultHostname());
  EXPECT_FALSE(PlatformSorvikAzure().SetDefaultHostname());
  EXPECT_FALSE(PlatformSorvikVE().SetDefaultHostname());
  EXPECT_FALSE(PlatformSorvikHyperv().SetDefaultHostname());
  // One restart each for AWS, Azure and ESX. The Hyper-V type sets its name without restarting
  // Avahi.
  EXPECT_EQ(Runs("systemctl restart avahi-daemon"), 3) << "not after the Hyper-V name";
  for (const char* name : {"SorvikVE-005056aabbcc-AWS", "SorvikVE-005056aabbcc-Azure",
                           "SorvikVE-005056aabbcc-ESX", "SorvikHyperv-005056aabbcc-HyperV"}) {
    EXPECT_EQ(Runs(std::string("set-hostname ") + name), 1) << name;
  }
  // The name is set before the restart, so the error checked here comes from the restart alone.
  scope_.exec().Answer(restart, {"failed", 1});
  EXPECT_TRUE(PlatformSorvikVE().SetDefaultHostname()) << "a failed restart is returned";
}

TEST_F(SorvikTest, CloudFirstBootForgetsTheBondsEvenWithoutTheFile) {
  // The file is gone before the AWS boot, and the removal is attempted all the same.
  std::filesystem::remove(scope_.root() + kNetworkConfigFile);
  EXPECT_FALSE(PlatformSorvikAWS().PerformFirstBootOp());
  // Now rm itself fails. The Azure boot must still succeed and leave one log line about it.
  scope_.exec().Answer({"/usr/bin/sudo", "-n", "/bin/rm", "--one-file-system", "-f",
                        scope_.root() + kNetworkConfigFile},
                       {"rm: cannot remove", 1});
  LogCapture log;
  EXPECT_FALSE(PlatformSorvikAzure().PerformFirstBootOp());
  EXPECT_EQ(log.Count("network_config.json removal failed."), 1);
  // One removal from each platform. The path carries the scope's root, so the node's own file is
  // out of reach.
  EXPECT_EQ(Runs("/bin/rm --one-file-system -f " + scope_.root() + kNetworkConfigFile), 2);
}

// Each row pairs an environment with the log lines it must produce. With data properties only and
// networks A and B, the primary becomes static, the secondary has no properties, and the result is
// one static line and one warning, with no DHCP line.
TEST_F(SorvikTest, OvfNetworkPerInterface) {
  struct Case {
    const char* what;
    std::string env;
    bool duplicate;
    // Expected numbers of log lines, in the order in which they are checked below.
    int primaryStatic, primaryDhcp, secondaryStatic, secondaryDhcp, staticWarning;
  };
  for (const Case& c : std::vector<Case>{
           {"one network: the secondary properties unused", Env(kData + kSecondary, "A", "A"),
            false, 1, 0, 0, 0, 0},
           {"the data address taken: DHCP on the secondary", Env(kData, "A", "B"), true, 0, 0, 0,
            1, 0},
           {"static primary, no secondary properties", Env(kData, "A", "B"), false, 1, 0, 0, 0,
            1},
           {"both static", Env(kData + kSecondary, "A", "B"), false, 1, 0, 1, 0, 0},
           {"no properties: DHCP on both", Env(Prop("other", "x"), "A", "B"), false, 0, 1, 0, 1,
            0},
           {"one adapter: the primary only", Env("", "A", ""), false, 0, 1, 0, 0, 0},
       }) {
    scope_.exec().Answer(kVmtoolsd, {c.env});
    // A reply with exit status 1 means another machine holds the address. Silence with status 0
    // means it is free.
    scope_.exec().AnswerProgram(
        "/usr/sbin/arping",
        c.duplicate ? utils::testing::FakeAnswer{"Unicast reply from 10.1.0.5 [02:00:00:00:00:99]", 1}
                    : utils::testing::FakeAnswer{});
    // A new capture for each row, since the counts are per row while the scope is shared.
    LogCapture log;
    EXPECT_FALSE(configureSorvikVENetwork()) << c.what;
    // The MTU is not among the properties, so 1500 comes from the code and not from the
    // environment.
    EXPECT_EQ(log.Count("Configuring IP 10.1.0.5, Netmask 255.255.255.0, Gateway 10.1.0.1, MTU "
                        "1500 for bond0"),
              c.primaryStatic)
        << c.what;
    EXPECT_EQ(log.Count("Configured DHCP successfully for bond0"), c.primaryDhcp) << c.what;
    EXPECT_EQ(log.Count("Configuring IP 10.2.0.5, Netmask 255.255.255.0, Gateway 10.2.0.1, MTU "
                        "1500 for bond1"),
              c.secondaryStatic)
        << c.what;
    EXPECT_EQ(log.Count("Configured DHCP successfully for bond1"), c.secondaryDhcp) << c.what;
    EXPECT_EQ(log.Count("Primary interface is configured to static ip, dhcp is not allowed"),
              c.staticWarning)
        << c.what;
  }
  // An unreadable environment: DHCP on the primary, the read error returned,
  // and the first boot still succeeds.
  scope_.exec().Answer(kVmtoolsd, {"No value found", 1});
  LogCapture log;
  // The error is returned although DHCP was set up on the primary, as the next line checks.
  // PerformFirstBootOp below logs the same error and reports success.
  EXPECT_TRUE(configureSorvikVENetwork());
  EXPECT_EQ(log.Count("Configuring DHCP for bond0"), 1);
  EXPECT_FALSE(PlatformSorvikVE().PerformFirstBootOp());
}

// Moves through the gates of ConfigureNetworkPostBoot one at a time, each step setting up just
// enough to reach the next. One log capture spans the whole test, so its counts are running totals
// too.
TEST_F(SorvikTest, PostBootRouteFromTheLastLease) {
  const std::string lease = std::string(kSorvikBond0LeaseFile);
  LogCapture log;
  EXPECT_FALSE(PlatformSorvikVE().ConfigureNetworkPostBoot());
  EXPECT_EQ(log.Count("DHCP is not configured for secondary network interface."), 1);
  // Avahi is enabled even though the call stopped at the DHCP question, because that step comes
  // first.
  EXPECT_EQ(Runs("systemctl enable avahi-daemon"), 1);
  scope_.WriteNodeFile("/etc/sysconfig/network-scripts/ifcfg-bond1",
                       "DEVICE=bond1\nBOOTPROTO=dhcp\n");
  EXPECT_FALSE(PlatformSorvikVE().ConfigureNetworkPostBoot());
  EXPECT_EQ(Runs("route replace default"), 0) << "no lease file";
  // An empty file is a different case from an absent one: it is read without an error and yields
  // no leases.
  scope_.WriteNodeFile(lease, "");
  EXPECT_FALSE(PlatformSorvikVE().ConfigureNetworkPostBoot());
  EXPECT_EQ(log.Count("Parsed no DHCP leases"), 1);
  scope_.WriteNodeFile(lease,
                       "lease {\n  interface \"bond0\";\n  fixed-address 10.1.0.9;\n"
                       "  option routers 10.1.0.254;\n}\n"
                       "lease {\n  interface \"bond0\";\n  fixed-address 10.1.0.9;\n"
                       "  option routers 10.1.0.1;\n}\n");
  EXPECT_FALSE(PlatformSorvikVE().ConfigureNetworkPostBoot());
  EXPECT_EQ(Runs("ip route replace default via 10.1.0.1 dev bond0"), 1);
  EXPECT_EQ(Runs("via 10.1.0.254"), 0) << "the last lease's gateway";
  // A lease without routers gives an empty gateway, and the call ends before touching the route.
  scope_.WriteNodeFile(lease, "lease {\n  fixed-address 10.1.0.9;\n}\n");
  EXPECT_FALSE(PlatformSorvikVE().ConfigureNetworkPostBoot());
  EXPECT_EQ(log.Count("dataNetworkGateway is empty."), 1);
}

// The AWS type keeps no disk out of the tiers, unlike the plain AWS
// platform; the Azure type reserves what the Azure platform does.
TEST_F(SorvikTest, CloudDiskTiers) {
  scope_.WriteNodeFile(kBootIdPath, "boot-1\n");
  scope_.exec().LoadGolden(HAL_TESTDATA "/lsblk_vm.golden");
  // The disk has no mount point, so a RESERVED answer comes from the platform's own rule and not
  // from a mounted "/".
  scope_.exec().Answer({"/usr/bin/sudo", "-n", "/usr/bin/lsblk", "-npPb", "-o",
                        utils::kLsBlkColumns},
                       {"TYPE=\"disk\" NAME=\"/dev/vda\" MOUNTPOINT=\"\"\n"});
  const std::string cache = scope_.root() + GetDiskTierJsonFilePath();
  struct Case {
    const char* what;
    std::function<std::string()> tier;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {"sorvik AWS", [] { return PlatformSorvikAWS().GetDiskTier("/dev/vda", ""); },
            "PCIeSSD"},
           {"AWS", [] { return PlatformAws().GetDiskTier("/dev/vda", ""); }, "RESERVED"},
           {"sorvik Azure", [] { return PlatformSorvikAzure().GetDiskTier("/dev/vda", ""); },
            "RESERVED"},
       }) {
    // Tiers are cached in this file, so without the removal a row could be answered with the tier
    // the platform before it had stored.
    std::filesystem::remove(cache);
    EXPECT_EQ(c.tier(), c.want) << c.what;
  }
}

}  // namespace
}  // namespace velantra::hal
