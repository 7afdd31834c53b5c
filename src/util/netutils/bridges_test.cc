/*
 * Checks the bridge calls twice: against canned ovs-vsctl answers, where the exact commands and
 * their order are compared, and against a real Open vSwitch in private namespaces. The fixture
 * makes br0 exist by a file under /sys/class/net, which the calls look for before running
 * anything. In both parts the interface's ifdown and ifup stay faked, so a restart has just the
 * effects a test gives it.
 */
#include "util/netutils/bridges.h"
#include "util/netutils/netutils_testing.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/utils/file_util.h"
#include "util/utils/net_probe.h"
#include "util/utils/testing/fake_exec.h"
#include "util/utils/testing/netns_testing.h"

namespace velantra::netutils {
namespace {

using utils::testing::FakeAnswer;

const std::string kOvs = "/usr/bin/sudo -n /usr/bin/ovs-vsctl ";
// The full argument list, as an answer for one exact command is looked up by it; answers for a
// whole program go by its path.
const std::vector<std::string> kList = {"/usr/bin/sudo", "-n", "/usr/bin/ovs-vsctl",
                                        "list-ifaces", "br0"};

class BridgeTest : public testing::NodeNetTest {
 protected:
  void SetUp() override {
    NodeNetTest::SetUp();
    // Writing this file also creates the br0 folder above it, and that folder is what the
    // existence check asks for.
    scope_.WriteNodeFile("/sys/class/net/br0/type", "1\n");
  }
  // Keeps the ovs-vsctl commands in the order they ran, without the sudo prefix, and leaves out
  // others such as those of the restart.
  std::vector<std::string> OvsRuns() {
    std::vector<std::string> out;
    for (const auto& l : fake_.CommandLines()) {
      if (l.starts_with(kOvs)) out.push_back(l.substr(kOvs.size()));
    }
    return out;
  }
};

TEST_F(BridgeTest, UnknownBridgeRunsNothing) {
  EXPECT_EQ(GetInterfacesOfBridge("br9").second.text(), "Bridge br9 not found");
  EXPECT_EQ(AddInterfacesToBridge("br9", {"eth5"}).text(), "Bridge br9 not found");
  EXPECT_TRUE(fake_.Runs().empty());
}

// The answer for the whole program fails, and the one for the exact eth6 command takes precedence
// over it. So eth5 and eth7 fail while eth6 succeeds, which shows that the loop goes on after a
// failure. The two error texts are joined with nothing between them, hence "no portFailed".
TEST_F(BridgeTest, PortsAddedEachTriedAndFailuresRunTogether) {
  fake_.AnswerProgram("/usr/bin/ovs-vsctl", {.output = "no port", .exit_status = 1});
  fake_.Answer({"/usr/bin/sudo", "-n", "/usr/bin/ovs-vsctl", "add-port", "br0", "eth6"}, {});
  Err e = AddInterfacesToBridge("br0", {"eth5", "eth6", "eth7"});
  EXPECT_EQ(OvsRuns(), (std::vector<std::string>{"add-port br0 eth5", "add-port br0 eth6",
                                                 "add-port br0 eth7"}));
  EXPECT_EQ(e.text(), "Failed to execute [" + kOvs + "add-port br0 eth5], Error: exit status 1, "
                      "Output: no portFailed to execute [" + kOvs +
                      "add-port br0 eth7], Error: exit status 1, Output: no port");
}

TEST_F(BridgeTest, RestartPutsBackTheDroppedPorts) {
  // The first answer is the list before the restart, the second the one after it. eth5 is missing
  // from the second, so it is the one port added back.
  fake_.AnswerInTurn(kList, {FakeAnswer{.output = "bond0\neth5"}, FakeAnswer{.output = "bond0"}});
  fake_.AnswerProgram("/usr/bin/ovs-vsctl", {});
  ASSERT_FALSE(resetBridgeInterfaceAndMayBeAssignIp("br0", {}, {}, false, true));
  EXPECT_EQ(OvsRuns(), (std::vector<std::string>{"list-ifaces br0", "list-ifaces br0",
                                                 "add-port br0 eth5"}));
  fake_.ClearRuns();
  // Both list calls get this one answer. With equal lists nothing was dropped, and no add-port may
  // follow.
  fake_.AnswerInTurn(kList, {FakeAnswer{.output = "bond0"}});
  ASSERT_FALSE(resetBridgeInterfaceAndMayBeAssignIp("br0", {}, {}, false, true));
  EXPECT_EQ(OvsRuns(), (std::vector<std::string>{"list-ifaces br0", "list-ifaces br0"}));

  // The first listing still succeeds, so the error comes from the restart itself, with a fixed
  // text in place of the command's own.
  fake_.AnswerProgram("/usr/sbin/ifup", {.exit_status = 1});
  EXPECT_EQ(resetBridgeInterfaceAndMayBeAssignIp("br0", {}, {}, false, true).text(),
            "Reset Interface failed with error.\n");
}

TEST_F(BridgeTest, AddressWithoutRestartOnlyChangesTheFile) {
  scope_.WriteNodeFile("/etc/sysconfig/network-scripts/ifcfg-br0", "DEVICE=br0\n");
  // One listing is needed even without a restart, because the ports are read before anything else
  // happens.
  fake_.AnswerInTurn(kList, {FakeAnswer{.output = "bond0"}});
  // Must follow the write above, as the update works on what was parsed from the file.
  auto [params, exists] = ParseIfCfgFile("br0");
  ASSERT_FALSE(resetBridgeInterfaceAndMayBeAssignIp("br0", params, {"10.0.0.5", "24", "10.0.0.1"},
                                                    true, false));
  EXPECT_EQ(utils::ReadFile("/etc/sysconfig/network-scripts/ifcfg-br0").first,
            "DEVICE=br0\nBOOTPROTO=none\nIPADDR=10.0.0.5\nPREFIX=24\nGATEWAY=10.0.0.1\n");
  for (const auto& l : fake_.CommandLines()) {
    EXPECT_EQ(l.find("ifdown"), std::string::npos) << l;
  }
}

// The bridge calls against a real Open vSwitch (userspace datapath: this
// kernel has no switch module), its database and daemons in namespaces of
// the test with their run, database and log folders on private scratch
// mounts.
TEST_F(BridgeTest, RealOpenVSwitchPortsAndRestart) {
  for (const char* tool : {"/usr/bin/ovs-vsctl", "/usr/sbin/ovsdb-server", "/usr/sbin/ovs-vswitchd",
                           "/usr/bin/ovsdb-tool", "/usr/bin/ovs-appctl", "/usr/sbin/ip"}) {
    // A missing tool fails the test instead of skipping it, so a badly set up machine does not go
    // unnoticed.
    if (::access(tool, X_OK) != 0) GTEST_FAIL() << tool << " is missing: run scripts/install-deps";
  }
  const std::string skip = utils::testing::RunInNetnsWithMounts([&] {
    for (const char* dir : {"/run/openvswitch", "/etc/openvswitch", "/var/log/openvswitch"}) {
      // The package's service makes the run folder; it never ran here.
      std::error_code ec;
      // The error code is not looked at: if the folder is missing, the mount below fails and
      // reports it.
      std::filesystem::create_directories(dir, ec);
      ASSERT_EQ(::mount("ovs-test", dir, "tmpfs", 0, "mode=0755"), 0)
          << dir << ": " << std::strerror(errno);
    }
    utils::ExecuteUtils real;
    auto run = [&](const std::string& program, const std::vector<std::string>& args) {
      // The assertion leaves this lambda alone, so a failed step is reported but the steps after
      // it still run.
      utils::ExecResult r = real.Execute(program, args);
      ASSERT_FALSE(r.err) << r.err.text();
    };
    // Stops the detached daemons however the block is left, including by a failed assertion. It is
    // declared before they are started so that a partial start is covered too, and after the
    // executor its destructor uses.
    struct Daemons {
      utils::ExecuteUtils& real;
      ~Daemons() {
        real.Execute("/usr/bin/ovs-appctl", {"-t", "ovs-vswitchd", "exit"});
        real.Execute("/usr/bin/ovs-appctl", {"-t", "ovsdb-server", "exit"});
      }
    } daemons{real};
    run("/usr/bin/ovsdb-tool",
        {"create", "/etc/openvswitch/conf.db", "/usr/share/openvswitch/vswitch.ovsschema"});
    run("/usr/sbin/ovsdb-server",
        {"--remote=punix:/var/run/openvswitch/db.sock", "--pidfile", "--detach", "--log-file"});
    // The switch daemon is not running yet, and without --no-wait the command would wait for it to
    // take up the change.
    run("/usr/bin/ovs-vsctl", {"--no-wait", "init"});
    run("/usr/sbin/ovs-vswitchd", {"--pidfile", "--detach", "--log-file"});
    run("/usr/bin/ovs-vsctl", {"add-br", "br0", "--", "set", "bridge", "br0", "datapath_type=netdev"});
    // Ports need real devices behind them, so each name becomes one end of a veth pair; bond0 is a
    // bond by name only.
    for (const char* link : {"eth1", "eth10", "bond0"}) {
      run("/usr/sbin/ip", {"link", "add", link, "type", "veth", "peer", "name",
                           std::string("p-") + link});
    }
    // From here the code under test reaches the real switch, while other programs keep their faked
    // answers.
    fake_.PassThrough("/usr/bin/ovs-vsctl");

    EXPECT_FALSE(AddInterfacesToBridge("br0", {"eth1", "bond0"}));
    // A port the bridge already has is refused by the switch, the others added.
    const Err again = AddInterfacesToBridge("br0", {"eth1", "eth10"});
    EXPECT_NE(again.text().find("already exists"), std::string::npos) << again.text();
    EXPECT_EQ(GetInterfacesOfBridge("br0").first,
              (std::vector<std::string>{"bond0", "eth1", "eth10"}));
    EXPECT_EQ(utils::IsInterfaceBridged("eth1", "br0"), std::make_pair(true, Err()));
    // "eth" is the beginning of two port names but no port itself, so names have to match whole.
    EXPECT_EQ(utils::IsInterfaceBridged("eth", "br0"), std::make_pair(false, Err()));

    // The restart drops eth10 (as a bridge restart does with ports it does
    // not configure itself); it is put back.
    fake_.AnswerProgram("/usr/sbin/ifdown", {.on_run = [&](const std::vector<std::string>&) {
                          // Runs inside the faked ifdown, which places the loss between the two
                          // port lists. It uses the real executor directly.
                          real.Execute("/usr/bin/ovs-vsctl", {"del-port", "br0", "eth10"});
                        }});
    ASSERT_FALSE(resetBridgeInterfaceAndMayBeAssignIp("br0", {}, {}, false, true));
    // Asks the switch itself rather than GetInterfacesOfBridge, so the result does not rest on the
    // code being tested.
    EXPECT_EQ(real.Execute("/usr/bin/ovs-vsctl", {"list-ifaces", "br0"}).output,
              "bond0\neth1\neth10");
  });
  // A non-empty text is the reason the namespaces could not be used, in which case the block's
  // checks prove nothing.
  if (!skip.empty()) GTEST_SKIP() << skip;
}

}  // namespace
}  // namespace velantra::netutils
