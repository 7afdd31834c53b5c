/*
 * Checks the firewall tables, rule parsing, range patterns and JSON conversions against literal
 * values. Many expected numbers are schema defaults carried through the tables, so changing a
 * default port or adding a row means updating the literals here. The tables and flags are read as
 * static initialization left them, so these tests also cover the initialization order that the
 * tables depend on. The last test covers utils::ServiceIdentity.
 */
#include "util/netutils/firewall.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <memory>

#include "open_util/base/zero_copy_buffer.h"
#include "util/utils/service_identity.h"

namespace velantra::netutils {
namespace {

TEST(FirewallXmlEntryTest, KeySanitizeAndDestinationPort) {
  // The braces follow field order, with the family before the chain, while the expected key has
  // the chain first; a key joined in field order would fail.
  EXPECT_EQ((FirewallXmlEntry{"0", "nat", "ipv4", "OUTPUT", "-j X"}.Key()), "0natOUTPUTipv4-j X");

  FirewallXmlEntry e{" 3 ", "\tnat ", " ipv6", "OUTPUT\n", "' -p tcp '"};
  e.Sanitize();
  EXPECT_EQ(e, (FirewallXmlEntry{"3", "nat", "ipv6", "OUTPUT", "-p tcp"}));

  struct Case {
    const char* args;
    uint32_t port;
  };
  // "x" does not parse, so the scan goes on to 80. 99999999999 does not fit in 32 bits, "-1" has a
  // sign that an unsigned parse refuses, and a closing "--dport" has no value after it.
  for (const Case& c : {Case{"-p tcp -m tcp --dport 25677 -j RETURN", 25677},
                        Case{"--dport x --dport 80", 80}, Case{"-p tcp", 0},
                        Case{"--dport 8080:8090 -j ACCEPT", 8080}, Case{"-j X --dport", 0},
                        Case{"--dport  80", 0},  // split at single blanks: an empty token
                        Case{"--dport 99999999999", 0}, Case{"--dport -1", 0}, Case{"", 0}}) {
    EXPECT_EQ((FirewallXmlEntry{"", "", "", "", c.args}.GetDport()), c.port) << c.args;
  }
}

TEST(FirewallTablesTest, IpsetsProfilesAndPorts) {
  // 23 stems, each with an IPv4 and an IPv6 name, make 46.
  EXPECT_EQ(KDefaultIpsetMap.size(), 46u);
  EXPECT_EQ(IpsetNameToType.size(), 46u);  // built at start-up
  EXPECT_EQ(IpsetNameToType.at("cluster_ip6set"), 2);
  EXPECT_EQ(IpsetNameToType.at("irtha-service-interfaces-ipset"), 1);
  EXPECT_EQ(IpsetNameToType.at("external-app-ip6set"), 2);
  // Every ipset a profile names is a default ipset.
  EXPECT_EQ(KDefaultProfileToIpsetMap.size(), 23u);
  for (const auto& [profile, sets] : KDefaultProfileToIpsetMap) {
    for (const auto& s : sets) EXPECT_TRUE(KDefaultIpsetMap.contains(s)) << profile << " " << s;
  }
  EXPECT_TRUE(KDefaultProfileToIpsetMap.at("Other External Data").empty());
  for (const auto& p : KDenyByDefaultProfiles) EXPECT_TRUE(KDefaultProfileToIpsetMap.contains(p));

  // Two names sharing a port would collapse into one entry and lower this count.
  EXPECT_EQ(portMap.size(), 13u);
  EXPECT_EQ(portMap.at(100), "os_util_min");
  EXPECT_EQ(portMap.at(11113), "marvend_insecure_grpc_server");
  EXPECT_EQ(portMap.at(61000), "ephemeral_max");

  EXPECT_EQ(TLSSidecarExcludePorts.size(), 20u);
  EXPECT_EQ(FLAGS_tls_sidecar_exclude_ports,
            "22,2222,53,443,23456,23464,22223,12345,12222,25688,25687,25696,11111,3260,445,"
            "2049,20009,29997,29998,10001:10999");
  EXPECT_EQ(FLAGS_tls_sidecar_include_ports, "23457,25681,6641,6642,6643,6644,25700:25800");
  // Compares the default registered with gflags to the current value, so an empty default caused
  // by wrong initialization order would show up along with the literal check above.
  gflags::CommandLineFlagInfo info;
  ASSERT_TRUE(gflags::GetCommandLineFlagInfo("tls_sidecar_include_ports", &info));
  EXPECT_EQ(info.default_value, FLAGS_tls_sidecar_include_ports);
  EXPECT_EQ(FLAGS_qos_max_priority, 32677u);

  EXPECT_EQ(AdditionalFirewallSettings.SnmpAgentPort, 161);
  EXPECT_EQ(AdditionalFirewallSettings.SnmpTrapPort, 162);
  // Clearing the two SNMP ports on a copy must leave a default object, which proves that no other
  // field was set.
  FirewallSettings rest = AdditionalFirewallSettings;
  rest.SnmpAgentPort = rest.SnmpTrapPort = 0;
  EXPECT_EQ(rest, FirewallSettings{});

  EXPECT_EQ(KIpsetScratchpadAddPrefix, "/home/velantra/data/kavix/tmp/ipset/scratchpad_add_");
  EXPECT_EQ(KDefaultQosAttachments,
            "/home/velantra/software/trevo/conf/default_qos_attachments.json");
}

TEST(FirewallTablesTest, SidecarRulesComeInFamilyPairs) {
  for (const auto* rules : {&KSidecarInboundRules, &KSidecarOutboundRules}) {
    ASSERT_EQ(rules->size(), 12u);
    // Row n of a rule table lands at 2n for IPv4 and 2n + 1 for IPv6, hence the step of two.
    // Below, inbound index 5 is the IPv6 entry of row 2, and index 11 that of row 5, the last.
    for (size_t i = 0; i < rules->size(); i += 2) {
      const auto& v4 = (*rules)[i];
      const auto& v6 = (*rules)[i + 1];
      EXPECT_EQ(v4.Ipv, "ipv4");
      EXPECT_EQ(v6.Ipv, "ipv6");
      EXPECT_EQ(v4.Table, "nat");
      EXPECT_EQ(v4.Priority, v6.Priority);
      EXPECT_EQ(v4.Chain, v6.Chain);
    }
  }
  EXPECT_EQ(KSidecarInboundRules[2].GetDport(), 25677u);
  EXPECT_EQ(KSidecarInboundRules[11].Args, "-p tcp -j REDIRECT --to-ports 25679");
  EXPECT_EQ(KSidecarInboundRules[5].Args, "-m set ! --match-set cluster_ip6set src -j RETURN");
  EXPECT_EQ(KSidecarOutboundRules[7].Args, "-s ::6/128 -o lo -j RETURN");
  EXPECT_EQ(KSidecarOutboundRules[10].Priority, "2");
  EXPECT_EQ(KSidecarOutboundRules[11].Args, "-p tcp -j REDIRECT --to-ports 25678");
  // Rules are told apart by their keys.
  std::vector<std::string> keys;
  for (const auto& r : KSidecarInboundRules) keys.push_back(r.Key());
  for (const auto& r : KSidecarOutboundRules) keys.push_back(r.Key());
  // adjacent_find sees only neighbouring duplicates, so the keys have to be sorted first. Both
  // tables go into one list, which also rules out a clash between inbound and outbound.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

TEST(FirewallTablesTest, AddressRangePatterns) {
  boost::smatch m;
  // The match results hold iterators into the subject, so it must be a named string that outlives
  // them.
  const std::string range = "10.0.0.1-10.0.0.9";
  ASSERT_TRUE(boost::regex_match(range, m, stdAddressRangeRx));
  EXPECT_EQ(m["start"], "10.0.0.1");
  EXPECT_EQ(m["end"], "10.0.0.9");
  const std::string ovs = "fd00::1..fd00::9";
  ASSERT_TRUE(boost::regex_match(ovs, m, ovsAddressRangeRx));
  EXPECT_EQ(m["start"], "fd00::1");
  EXPECT_EQ(m["end"], "fd00::9");
  for (const std::string bad : {"10.0.0.1", "10.0.0.1 -10.0.0.9", "-x", "a.."}) {
    EXPECT_FALSE(boost::regex_match(bad, stdAddressRangeRx) &&
                 boost::regex_match(bad, ovsAddressRangeRx))
        << bad;
  }
  EXPECT_FALSE(boost::regex_match(std::string("a..b"), stdAddressRangeRx));
  EXPECT_STREQ(kStdAddressRangePattern, R"(^(?P<start>\S+)-(?P<end>\S+)$)");
}

// Callers use the request within the same full expression, so the returned pointer is still alive
// while UnmarshalHttp reads the body.
net::HttpRpc::Ptr RequestWithBody(const std::string& body) {
  auto rpc = net::HttpRpc::CreatePtr(/*is_server=*/true, 1);
  auto buf = std::make_shared<ZeroCopyBuffer>();
  buf->Append(body);
  rpc->request()->SetBodyZCBuf(buf);
  return rpc;
}

TEST(AirgapConfigTest, ReadsTheRequestBodyAndRefusesWhatIsNotItsShape) {
  AirgapConfig c;
  EXPECT_TRUE(c.UnmarshalHttp(*RequestWithBody(
                  R"({"airgapStatus":"Enable","exceptionProfiles":["SSH","SNMP"],"x":1})")->request())
                  .ok());
  EXPECT_EQ(c.AirgapStatus, "Enable");
  EXPECT_EQ(c.ExceptionProfiles, (std::vector<std::string>{"SSH", "SNMP"}));
  EXPECT_EQ(c.ToJson().Write(), AirgapConfig{c}.ToJson().Write());
  EXPECT_EQ(AirgapConfig{}.ToJson().Write(), "{}");

  // The last body fails at its second entry, after "a" has been read, so it shows that names
  // collected before an error do not reach the object.
  for (const char* bad : {"", "not json", "[1]", R"({"airgapStatus":3})",
                          R"({"exceptionProfiles":"SSH"})", R"({"exceptionProfiles":["a",2]})"}) {
    // A fresh copy for each body keeps one case from affecting the next.
    AirgapConfig keep = c;
    const Err err = keep.UnmarshalHttp(*RequestWithBody(bad)->request());
    EXPECT_FALSE(err.ok()) << bad;
    EXPECT_EQ(err.text().find('\n'), std::string::npos) << err.text();
    EXPECT_EQ(keep.AirgapStatus, "Enable") << bad;  // a refused body changes nothing
    EXPECT_EQ(keep.ExceptionProfiles.size(), 2u) << bad;
  }
}

TEST(ServiceIdentityTest, PortsLeftOutWhenEmpty) {
  utils::ServiceIdentity s;
  s.GlobalEnabled = true;
  EXPECT_EQ(s.ToJson().Write(), "{\n \"globalEnabled\": true\n}");
  // With ports present the round trip goes through text and into a new object, so equality shows
  // that both fields were written and read back.
  s.DisabledPortsVec = {443, 8443};
  Json::Value v;
  Json::Reader().parse(s.ToJson().Write(), v);
  utils::ServiceIdentity back;
  back.FromJson(v);
  EXPECT_EQ(back, s);
}

}  // namespace
}  // namespace velantra::netutils
