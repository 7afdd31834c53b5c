/*
 * Checks the move of eth0's static settings to the primary interface, and that DHCP is chosen when
 * any part of them is missing or can't be applied. The fixture describes an eth0 whose route,
 * gateway and MTU can all be read; the tests pass in the address record and take away one thing at
 * a time. Results are read from the returned flag, the commands that ran and the interface's
 * config file.
 */
#include "util/hal/platform_hyperv.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "util/utils/file_util.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using utils::testing::FakeExecScope;

// Addresses and networks are given apart so that a case can leave out either one.
utils::LanInterfaceInfo Eth0(std::vector<std::string> addrs, std::vector<std::string> nets) {
  utils::LanInterfaceInfo i;
  i.Name = "eth0";
  i.IpAddresses = std::move(addrs);
  i.IpNets = std::move(nets);
  return i;
}

class HypervFirstBootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"/bin/cp", "/usr/bin/mv", "chmod", "chown", "/bin/rm"}) {
      scope_.exec().AnswerProgram(p, {});
    }
    scope_.exec().Answer({"/usr/sbin/ip", "route", "show", "dev", "eth0"},
                         {"default via 10.2.0.1 proto static\n10.2.0.0/24 proto kernel\n"});
    // An MTU other than the usual 1500 shows that the value found later in the config came from
    // eth0.
    scope_.WriteNodeFile("/sys/class/net/eth0/mtu", "9000\n");
    // Just bond0 gets a config file, and the case that can't set the MTU uses bond1 for that
    // reason.
    scope_.WriteNodeFile("/etc/sysconfig/network-scripts/ifcfg-bond0",
                         "DEVICE=bond0\nBOOTPROTO=none\nONBOOT=yes\n");
  }
  int Runs(const std::string& part) {
    // Counts command lines that contain `part`; a line adds one however often the text occurs in
    // it.
    int n = 0;
    for (const auto& l : scope_.exec().CommandLines()) n += l.find(part) != std::string::npos;
    return n;
  }
  FakeExecScope scope_;
};

TEST_F(HypervFirstBootTest, StaticSettingsMoveToThePrimaryInterface) {
  scope_.exec().AnswerProgram("/usr/sbin/ip", {});
  // Root writes go through a copy of a temporary file: keep what the copies
  // would have put in place (each write starts from the unchanged file).
  std::string cfg;
  // The last argument is the copy's target and the one before it the temporary source. ReadFile
  // works relative to the fake root, so that prefix is cut off first. The contents are appended
  // because the four settings may be spread over several copies.
  scope_.exec().AnswerProgram("/bin/cp", {.on_run = [&](const std::vector<std::string>& argv) {
    if (argv.back().find("ifcfg-bond0") != std::string::npos) {
      cfg += utils::ReadFile(argv[argv.size() - 2].substr(scope_.root().size())).first;
    }
  }});
  // False means moved, so DHCP is not wanted.
  EXPECT_FALSE(MaybeAssignDhcpFrom(Eth0({"10.2.0.7"}, {"10.2.0.7/24"}), "bond0"));
  for (const char* want : {"MTU=9000", "IPADDR=10.2.0.7", "PREFIX=24", "GATEWAY=10.2.0.1"}) {
    EXPECT_NE(cfg.find(want), std::string::npos) << want << " in\n" << cfg;
  }
  EXPECT_EQ(Runs("ip -4 addr flush dev eth0"), 1);
}

// Whatever cannot be moved leaves the primary interface to DHCP, and eth0
// keeps its address.
TEST_F(HypervFirstBootTest, DhcpWhenNothingCanBeMoved) {
  struct Case {
    const char* why;
    utils::LanInterfaceInfo eth0;
    std::string target;
  } cases[] = {
      {"no address", Eth0({}, {"10.2.0.7/24"}), "bond0"},
      {"no network", Eth0({"10.2.0.7"}, {}), "bond0"},
      {"malformed network", Eth0({"10.2.0.7"}, {"10.2.0.7"}), "bond0"},
      {"MTU cannot be set", Eth0({"10.2.0.7"}, {"10.2.0.7/24"}), "bond1"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(MaybeAssignDhcpFrom(c.eth0, c.target)) << c.why;
  }
  // This route listing has no default line, so there is no gateway to carry over.
  scope_.exec().Answer({"/usr/sbin/ip", "route", "show", "dev", "eth0"}, {"10.2.0.0/24\n"});
  EXPECT_TRUE(MaybeAssignDhcpFrom(Eth0({"10.2.0.7"}, {"10.2.0.7/24"}), "bond0")) << "no gateway";
  // The default route is put back before the MTU file is removed, which leaves the MTU as the one
  // thing missing.
  scope_.exec().Answer({"/usr/sbin/ip", "route", "show", "dev", "eth0"},
                       {"default via 10.2.0.1\n"});
  std::filesystem::remove(scope_.root() + "/sys/class/net/eth0/mtu");
  EXPECT_TRUE(MaybeAssignDhcpFrom(Eth0({"10.2.0.7"}, {"10.2.0.7/24"}), "bond0")) << "no MTU";
  // Covers all the cases above, since the recorded commands add up over the test.
  EXPECT_EQ(Runs("flush"), 0);
  EXPECT_EQ(utils::ReadFile("/etc/sysconfig/network-scripts/ifcfg-bond0").first,
            "DEVICE=bond0\nBOOTPROTO=none\nONBOOT=yes\n");
}

TEST(HypervPlatformsTest, FixedAnswers) {
  EXPECT_EQ(PlatformVerovodIridHyperv().GetDefaultGrubConfigFilePath(),
            std::make_pair(std::string("/home/velantra/software/trevo/conf/grub.azure"), false));
  // The two Hyper-V platforms differ here: the edition one turns Avahi on.
  EXPECT_FALSE(PlatformVerovodIridHyperv().ShouldRunAvahi());
  EXPECT_TRUE(PlatformDezozozIdizaveHyperv().ShouldRunAvahi());
}

}  // namespace
}  // namespace velantra::hal
