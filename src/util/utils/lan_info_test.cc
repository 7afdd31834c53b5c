// The link-local interface reader against interfaces made in a network
// namespace of the test, and the OVF environment reader on documents.
#include "util/utils/lan_info.h"

#include <unistd.h>

#include <algorithm>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "util/utils/clock.h"
#include "util/utils/exec_utils.h"
#include "util/utils/net_probe.h"
#include "util/utils/testing/fake_exec.h"
#include "util/utils/testing/netns_testing.h"

DECLARE_int32(link_up_wait_attempts);
DECLARE_int32(link_up_wait_time_secs);

namespace velantra::utils {
namespace {

// ASSERT_FALSE returns from this function alone, so a failed command fails the test while the
// later steps of Veth still run.
void Ip(const std::vector<std::string>& args) {
  ExecuteUtils real;
  ExecResult r = real.Execute("/usr/sbin/ip", args);
  ASSERT_FALSE(r.err) << r.err.text();
}

// A veth pair whose first end keeps only the addresses given (no automatic
// link-local one), down unless `up`.
void Veth(const std::string& name, const std::string& peer, const std::string& mac,
          const std::vector<std::string>& addresses, bool up = false) {
  Ip({"link", "add", name, "type", "veth", "peer", "name", peer});
  // Switched off before the link can come up, since the kernel may then add an fe80:: address of
  // its own and upset the exact address lists checked below.
  Ip({"link", "set", name, "addrgenmode", "none"});
  Ip({"link", "set", peer, "addrgenmode", "none"});
  Ip({"link", "set", name, "address", mac});
  for (const auto& a : addresses) {
    // A colon marks an IPv6 address. With nodad it is usable at once instead of staying tentative
    // while the kernel looks for duplicates.
    if (a.find(':') != std::string::npos) {
      Ip({"-6", "addr", "add", a, "dev", name, "nodad"});
    } else {
      Ip({"addr", "add", a, "dev", name});
    }
  }
  if (up) Ip({"link", "set", name, "up"});
}

TEST(LanInfoTest, LinkLocalInterfacesOfTheNamespace) {
  // A missing tool fails the test instead of skipping it, so a badly set up machine does not go
  // unnoticed.
  if (::access("/usr/sbin/ip", X_OK) != 0) GTEST_FAIL() << "ip is missing: run scripts/install-deps";
  const std::string skip = testing::RunInNetns([] {
    FakeClock clock;
    SetProcessClockForTesting(&clock);
    // Nothing link-local yet: the wait is bounded and ends the operation.
    gflags::FlagSaver saver;
    FLAGS_link_up_wait_attempts = 3;
    FLAGS_link_up_wait_time_secs = 2;
    EXPECT_TRUE(ReadLinkLocalInterfaces().empty());
    EXPECT_THROW(GetLanInfo("eth0"), FatalStop);
    // Three attempts with one sleep of 2 seconds each make the 6 seconds, and only then comes the
    // throw.
    EXPECT_EQ(clock.sleeps(), 3);
    EXPECT_EQ(clock.Elapsed(), Seconds(6));

    // One link-local address and one ordinary one: both must appear in the lists, but only the
    // first in LinkLocalIpv4.
    Veth("eth0", "peer0", "02:00:00:00:00:0a", {"169.254.10.1/16", "10.1.0.5/24"}, /*up=*/true);
    Veth("eth1", "peer1", "02:00:00:00:00:0b", {"fe80::b/64", "fd00::b/64"});
    Veth("eth2", "peer2", "02:00:00:00:00:0c", {"10.2.0.5/24"});  // no link-local address
    // This one does hold a link-local address, so its name alone must keep it out.
    Veth("ovs-system", "peer3", "02:00:00:00:00:0d", {"fe80::d/64"});
    // A plain veth will do here, because the reader goes by the "bond" prefix of the name before
    // it asks for a bridge.
    Veth("bond0", "peer4", "02:00:00:00:00:0e", {"fe80::e/64"});
    SetInterfaceBridgeForTesting("bond0", "br0");

    std::vector<std::string> names;
    for (const auto& i : ReadLinkLocalInterfaces()) names.push_back(i.Name);
    // The order is that of creation. eth2 drops out for want of a link-local address, ovs-system
    // by its name, and bond0 appears as its bridge.
    EXPECT_EQ(names, (std::vector<std::string>{"eth0", "eth1", "br0"}));

    const LanInterfaceInfo eth0 = GetLanInfo("eth0");
    EXPECT_EQ(eth0.MacAddress, "02:00:00:00:00:0a");
    EXPECT_EQ(eth0.LinkLocalIpv4, "169.254.10.1");
    EXPECT_EQ(eth0.IpAddresses, (std::vector<std::string>{"169.254.10.1", "10.1.0.5"}));
    EXPECT_EQ(eth0.IpNets, (std::vector<std::string>{"169.254.10.1/16", "10.1.0.5/24"}));
    EXPECT_EQ(eth0.Flags, "up|broadcast|multicast");  // no carrier: not running
    EXPECT_EQ(eth0.Mtu, 1500);
    EXPECT_GT(eth0.Index, 0);

    const LanInterfaceInfo eth1 = GetLanInfo("eth1");
    EXPECT_EQ(eth1.LinkLocalIpv6, "fe80::b");
    std::vector<std::string> nets6 = eth1.Ip6Nets;  // in the kernel's order
    // Sorted so that the comparison does not depend on the order in which the kernel lists the two
    // addresses.
    std::sort(nets6.begin(), nets6.end());
    EXPECT_EQ(nets6, (std::vector<std::string>{"fd00::b/64", "fe80::b/64"}));
    EXPECT_TRUE(eth1.IpAddresses.empty());
    EXPECT_EQ(eth1.Flags, "broadcast|multicast");

    EXPECT_EQ(GetLanInfo("eth2").Name, "eth0");  // not link-local: the first record
    // The record goes by the bridge's name but carries the MAC address that was given to bond0.
    EXPECT_EQ(GetLanInfo("br0").MacAddress, "02:00:00:00:00:0e");
    EXPECT_EQ(clock.sleeps(), 3);  // records were there: no more waiting

    ASSERT_TRUE(GetLanInfoForMacAddress("02:00:00:00:00:0b").has_value());
    EXPECT_EQ(GetLanInfoForMacAddress("02:00:00:00:00:0b")->Name, "eth1");
    EXPECT_FALSE(GetLanInfoForMacAddress("02:00:00:00:00:0B").has_value());  // exact text
    EXPECT_FALSE(GetLanInfoForMacAddress("02:00:00:00:00:0d").has_value());  // switch-internal
    EXPECT_FALSE(GetLanInfoForMacAddress("02:00:00:00:00:0c").has_value());  // no link-local
    // The mapping is set outside this test's own objects, so it is cleared to keep bond0 from
    // being renamed in later tests.
    ClearInterfaceBridgesForTesting();
    // The clock is local to this lambda, so the process has to let go of it before it is
    // destroyed.
    SetProcessClockForTesting(nullptr);
  });
  // A non-empty text is shown as the reason for skipping; an empty one means that the checks above
  // stand.
  if (!skip.empty()) GTEST_SKIP() << skip;
}

TEST(LanInfoTest, InternalSwitchInterfaces) {
  for (const char* name : {"ovs-system", "ovs-br0", "vxlan_sys_4789", "genev_sys_6081"}) {
    EXPECT_TRUE(IsInternalSwitchInterface(name)) << name;
  }
  // Near misses: "ovs" lacks the dash, and "vxlan0" lacks the "_sys_" part.
  for (const char* name : {"eth0", "br0", "bond0", "vxlan0", "ovs"}) {
    EXPECT_FALSE(IsInternalSwitchInterface(name)) << name;
  }
}

// Prefixes are mixed on purpose of coverage: the first Property has prefixed attributes and the
// second plain ones, while the adapter section is prefixed throughout. A reader that compared full
// names would miss some of them.
constexpr char kOvfEnv[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Environment xmlns="http://schemas.dmtf.org/ovf/environment/1"
     xmlns:oe="http://schemas.dmtf.org/ovf/environment/1"
     xmlns:ve="http://www.vmware.com/schema/ovfenv"
     oe:id="" ve:vCenterId="vm-12">
   <PlatformSection>
      <Kind>Hypervisor</Kind>
      <Version>8.0.2</Version>
      <Vendor>Example</Vendor>
      <Locale>en</Locale>
   </PlatformSection>
   <PropertySection>
         <Property oe:key="ip0" oe:value="10.0.0.5"/>
         <Property key="netmask0" value="255.255.255.0"/>
   </PropertySection>
   <ve:EthernetAdapterSection>
      <ve:Adapter ve:mac="00:50:56:aa:bb:cc" ve:network="VM Network" ve:unitNumber="7"/>
   </ve:EthernetAdapterSection>
</Environment>)";

TEST(OvfEnvTest, ReadsTheDocumentWithOrWithoutPrefixes) {
  testing::FakeExecScope scope;
  // The answer is tied to this command line, so a change to the command in GetOvfEnv has to be
  // made here too.
  scope.exec().Answer({"/usr/bin/vmtoolsd", "--cmd", "info-get guestinfo.ovfenv"},
                      {.output = kOvfEnv});
  auto [env, err] = GetOvfEnv();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(env.PlatformSection.Kind, "Hypervisor");
  EXPECT_EQ(env.PlatformSection.Version, "8.0.2");
  EXPECT_EQ(env.PlatformSection.Locale, "en");
  // Both spellings of the attributes must be read, and the entries must keep their document order.
  ASSERT_EQ(env.PropertySection.Properties.size(), 2u);
  EXPECT_EQ(env.PropertySection.Properties[0].Key, "ip0");
  EXPECT_EQ(env.PropertySection.Properties[0].Value, "10.0.0.5");
  EXPECT_EQ(env.PropertySection.Properties[1].Value, "255.255.255.0");
  ASSERT_EQ(env.EthAdapterSection.Adapters.size(), 1u);
  EXPECT_EQ(env.EthAdapterSection.Adapters[0].MacAddr, "00:50:56:aa:bb:cc");
  EXPECT_EQ(env.EthAdapterSection.Adapters[0].Network, "VM Network");
  EXPECT_EQ(env.EthAdapterSection.Adapters[0].Unit, "7");
}

TEST(OvfEnvTest, FailuresAreReturned) {
  testing::FakeExecScope scope;
  // The answers are used up one per call, in this order: a failed run, XML that is never closed, a
  // wrong root element and an external entity.
  scope.exec().AnswerInTurn({"/usr/bin/vmtoolsd", "--cmd", "info-get guestinfo.ovfenv"},
                            {{.output = "No value found", .exit_status = 1},
                             {.output = "<Environment><unclosed>"},
                             {.output = "<Other/>"},
                             // An entity from outside is not fetched.
                             {.output = "<!DOCTYPE e [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                        "<Environment><PlatformSection><Kind>&x;</Kind>"
                                        "</PlatformSection></Environment>"}});
  EXPECT_TRUE(GetOvfEnv().second);
  EXPECT_TRUE(GetOvfEnv().second);
  // This document is well-formed, so it is refused for its root's name and not by the XML parser.
  EXPECT_TRUE(GetOvfEnv().second);
  auto [env, err] = GetOvfEnv();
  // Only the text is checked, whether or not the parse succeeds: the password file would show
  // itself by "root:".
  EXPECT_EQ(env.PlatformSection.Kind.find("root:"), std::string::npos);
}

}  // namespace
}  // namespace velantra::utils
