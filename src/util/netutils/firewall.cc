/*
 * Builds, during static initialization, the tables that describe the node's firewall (ipsets,
 * profiles, port lists, sidecar NAT rules, range patterns) and defines the flags that tune it.
 * Port numbers flow from the schema defaults into text, then into the sidecar lists and rule
 * arguments, and the joined lists become flag defaults. Dynamically initialized objects here are
 * set up from top to bottom, so a table must stay below whatever it reads. Setting up
 * AdditionalFirewallSettings also fills IpsetNameToType. At run time, FirewallXmlEntry normalizes
 * a rule and extracts its port, and AirgapConfig converts to and from JSON.
 */
#include "util/netutils/firewall.h"

#include <charconv>
#include <sstream>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "configs/node_config.pb.h"
#include "util/utils/exec_utils.h"

namespace velantra::netutils {
namespace {

// Ports come from a node configuration record that holds no values: each is
// its field's schema default.
const configs::NodeConfigProto& Ports() { return configs::NodeConfigProto::default_instance(); }

std::string Port(int32_t p) { return std::to_string(p); }

// Produces the text form that the sidecar port flags take: {"22", "53", "10001:10999"} gives
// "22,53,10001:10999", and an empty list gives an empty string.
std::string JoinPorts(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ',';
    out += s;
  }
  return out;
}

// Expands each stem into an IPv4 and an IPv6 name, so 23 stems give 46 sets. The separator follows
// the stem's own spelling: "snmp" gives "snmp_ipset", while "external-app" gives
// "external-app-ipset". InitIpsetType tells the families apart by these endings, so the two must
// stay in step.
std::unordered_set<std::string> MakeDefaultIpsets() {
  static constexpr const char* kStems[] = {
      "cluster", "insecured", "calvix", "calvix_k8s_system", "calvix_system_services", "http",
      "ssh", "snmp", "dhcp", "avahi", "nfs", "smb", "s3", "data_protection", "replication",
      "archival", "irtha-service-interfaces", "external-app", "routing_ospf", "routing_bgp",
      "routing_rip", "proxyvm", "reporting_db"};
  std::unordered_set<std::string> out;
  for (const std::string stem : kStems) {
    const bool hyphen = stem.find('-') != std::string::npos;
    out.insert(stem + (hyphen ? "-ipset" : "_ipset"));
    out.insert(stem + (hyphen ? "-ip6set" : "_ip6set"));
  }
  return out;
}

// Each rule once for IPv4 and once for IPv6, the IPv4 row first.
std::vector<FirewallXmlEntry> BothFamilies(
    const std::vector<std::tuple<const char*, const char*, std::string, std::string>>& rows) {
  std::vector<FirewallXmlEntry> out;
  for (const auto& [priority, chain, v4, v6] : rows) {
    // The braces fill FirewallXmlEntry in field order, where the family comes before the chain.
    // Both are strings, so swapping them would still compile.
    out.push_back({priority, "nat", "ipv4", chain, v4});
    out.push_back({priority, "nat", "ipv6", chain, v6});
  }
  return out;
}

boost::regex CompileNamed(const std::string& pattern) {
  // boost spells a named group "(?<name>", the written form is "(?P<name>".
  std::string text = pattern;
  // Erasing the character two places in turns "(?P<start>" into "(?<start>". The search resumes at
  // the same offset, where the shortened text no longer matches, so the loop moves on to the next
  // group and ends.
  for (size_t at = 0; (at = text.find("(?P<", at)) != std::string::npos;) text.erase(at + 2, 1);
  return boost::regex(text);
}

}  // namespace

const std::string KIpsetScratchpadAddPrefix = "/home/velantra/data/kavix/tmp/ipset/scratchpad_add_";
const std::string KIpsetScratchpadRmPrefix = "/home/velantra/data/kavix/tmp/ipset/scratchpad_rm_";

// Entries are single ports or "first:last" ranges, kept as text. They are computed once from the
// schema defaults; setting tls_sidecar_exclude_ports changes the flag and not this vector.
const std::vector<std::string> TLSSidecarExcludePorts = {
    "22", "2222", "53", "443",
    Port(Ports().kavix_port()), Port(Ports().kavix_secure_port()),
    Port(Ports().tolvane_grpc_port()), Port(Ports().vendrel_port()),
    Port(Ports().newvendrel_port()), Port(Ports().calvix_etcd_peer_port()),
    Port(Ports().calvix_etcd_client_port()),
    Port(Ports().calvix_kubernetes_apiserver_https_port()), Port(Ports().marvend_port()),
    Port(Ports().iscsi_port()), Port(Ports().smbrpc_port()), Port(Ports().nfs_sunrpc_port()),
    Port(Ports().nfs_proxy_port()), Port(Ports().socks_grpc_proxy_port()),
    Port(Ports().socks_grpc_agent_port()), "10001:10999"};

// The two Elasticsearch bounds become one range entry, such as "25700:25800", so the list has
// seven entries.
const std::vector<std::string> TLSSidecarIncludePorts = {
    Port(Ports().kavix_proxy_port()), Port(Ports().calvix_port()), Port(Ports().ovn_nb_port()),
    Port(Ports().ovn_sb_port()), Port(Ports().ovn_nb_raft_port()),
    Port(Ports().ovn_sb_raft_port()),
    Port(Ports().elasticsearch_min_port()) + ":" + Port(Ports().elasticsearch_max_port())};

// Keys match exactly, down to the full stop in "SPIRE traffic.". Several profiles share the
// cluster sets, so renaming those sets touches more than one row. "Other External Data" has an
// empty list, which differs from having no entry.
const std::unordered_map<std::string, std::vector<std::string>> KDefaultProfileToIpsetMap = {
    {"Management", {"http_ipset", "http_ip6set"}},
    {"SSH", {"ssh_ipset", "ssh_ip6set"}},
    {"SNMP", {"snmp_ipset", "snmp_ip6set"}},
    {"DHCP", {"dhcp_ipset", "dhcp_ip6set"}},
    {"Avahi", {"avahi_ipset", "avahi_ip6set"}},
    {"NFS", {"nfs_ipset", "nfs_ip6set"}},
    {"SMB", {"smb_ipset", "smb_ip6set"}},
    {"S3", {"s3_ipset", "s3_ip6set"}},
    {"Data Protection", {"data_protection_ipset", "data_protection_ip6set"}},
    {"Replication", {"replication_ipset", "replication_ip6set"}},
    {"Archival", {"archival_ipset", "archival_ip6set"}},
    {"Other External Data", {}},
    {"Internal Data", {"cluster_ipset", "cluster_ip6set"}},
    {"Internal Data Insecured ports", {"insecured_ipset", "insecured_ip6set"}},
    {"Internal Communication", {"cluster_ipset", "cluster_ip6set"}},
    {"Calvix Internal", {"calvix_ipset", "calvix_ip6set"}},
    {"OSPF Routing Protocol", {"routing_ospf_ipset", "routing_ospf_ip6set"}},
    {"BGP Routing Protocol", {"routing_bgp_ipset", "routing_bgp_ip6set"}},
    {"RIP Routing Protocol", {"routing_rip_ipset", "routing_rip_ip6set"}},
    {"Teleport Support-Channel", {"cluster_ipset", "cluster_ip6set"}},
    {"ProxyVM", {"proxyvm_ipset", "proxyvm_ip6set"}},
    {"SPIRE traffic.", {"cluster_ipset", "cluster_ip6set"}},
    {"Reporting database", {"reporting_db_ipset", "reporting_db_ip6set"}},
};

// These names must be spelled exactly like their keys in KDefaultProfileToIpsetMap, or the two
// tables stop describing the same profiles.
const std::unordered_set<std::string> KDenyByDefaultProfiles = {"Reporting database",
                                                                "Internal Data Insecured ports"};

// Ranges appear only by their end points, so a port between ephemeral_min and ephemeral_max is not
// found. Port numbers must be distinct: the map keeps one name per port and would silently drop a
// second.
const std::unordered_map<uint32_t, std::string> portMap = {
    {Ports().os_util_min_port(), "os_util_min"},
    {Ports().os_util_max_port(), "os_util_max"},
    {Ports().marvend_proxy_port(), "marvend_proxy"},
    {Ports().zelmar_port(), "zelmar"},
    {Ports().kavix_proxy_port(), "kavix_proxy"},
    {Ports().re_ip_port(), "re_ip"},
    {Ports().drosk_agent_port(), "drosk_agent"},
    {Ports().report_server_port(), "report_server"},
    {Ports().testing_min_port(), "testing_min"},
    {Ports().testing_max_port(), "testing_max"},
    {Ports().ephemeral_min_port(), "ephemeral_min"},
    {Ports().ephemeral_max_port(), "ephemeral_max"},
    {Ports().marvend_insecure_grpc_server_port(), "marvend_insecure_grpc_server"},
};

// These are sets despite their names, and lookups are case-sensitive: "tcp" is present, "TCP" is
// not.
const std::unordered_set<std::string> kProtocolMap = {"tcp", "udp"};
const std::unordered_set<std::string> KDirectionMap = {"INPUT", "OUTPUT", "FORWARD", "ALL",
                                                       "NAT_INPUT"};
const std::unordered_set<std::string> KDefaultIpsetMap = MakeDefaultIpsets();

// TCP arriving at PREROUTING enters SIDECAR-INBOUND, where a RETURN leaves the chain before the
// jump at priority 4. Traffic to the Envoy admin port, from outside the cluster set or from the
// calvix set therefore skips that jump, and the rest reaches SIDECAR-IN-REDIRECT-FILTER. The
// REDIRECT itself sits in SIDECAR-IN-REDIRECT. Priorities order rules within one chain, which is
// why 3 can occur in two chains.
const std::vector<FirewallXmlEntry> KSidecarInboundRules = BothFamilies({
    {"0", "PREROUTING", "-p tcp -j SIDECAR-INBOUND", "-p tcp -j SIDECAR-INBOUND"},
    {"1", "SIDECAR-INBOUND",
     "-p tcp -m tcp --dport " + Port(Ports().kavix_envoy_admin_port()) + " -j RETURN",
     "-p tcp -m tcp --dport " + Port(Ports().kavix_envoy_admin_port()) + " -j RETURN"},
    {"2", "SIDECAR-INBOUND", "-m set ! --match-set cluster_ipset src -j RETURN",
     "-m set ! --match-set cluster_ip6set src -j RETURN"},
    {"3", "SIDECAR-INBOUND", "-m set --match-set calvix_ipset src -j RETURN",
     "-m set --match-set calvix_ip6set src -j RETURN"},
    {"4", "SIDECAR-INBOUND", "-p tcp -j SIDECAR-IN-REDIRECT-FILTER",
     "-p tcp -j SIDECAR-IN-REDIRECT-FILTER"},
    {"3", "SIDECAR-IN-REDIRECT",
     "-p tcp -j REDIRECT --to-ports " + Port(Ports().kavix_service_identity_inbound_handler()),
     "-p tcp -j REDIRECT --to-ports " + Port(Ports().kavix_service_identity_inbound_handler())},
});

const std::vector<FirewallXmlEntry> KSidecarOutboundRules = BothFamilies({
    {"0", "OUTPUT", "-p tcp -j SIDECAR-OUTPUT", "-p tcp -j SIDECAR-OUTPUT"},
    {"1", "SIDECAR-OUTPUT", "-m set ! --match-set cluster_ipset dst -j RETURN",
     "-m set ! --match-set cluster_ip6set dst -j RETURN"},
    {"2", "SIDECAR-OUTPUT", "-m set --match-set calvix_ipset dst -j RETURN",
     "-m set --match-set calvix_ip6set dst -j RETURN"},
    {"10", "SIDECAR-OUTPUT", "-s 127.0.0.6/32 -o lo -j RETURN", "-s ::6/128 -o lo -j RETURN"},
    {"20", "SIDECAR-OUTPUT", "-j SIDECAR-OUT-REDIRECT-FILTER", "-j SIDECAR-OUT-REDIRECT-FILTER"},
    {"2", "SIDECAR-OUT-REDIRECT",
     "-p tcp -j REDIRECT --to-ports " + Port(Ports().kavix_service_identity_outbound_handler()),
     "-p tcp -j REDIRECT --to-ports " + Port(Ports().kavix_service_identity_outbound_handler())},
});

// The first group is greedy, so the split falls at the last separator: "a-b-c" gives start "a-b"
// and end "c". Both sides need at least one character, and neither may contain whitespace.
const char kStdAddressRangePattern[] = R"(^(?P<start>\S+)-(?P<end>\S+)$)";
const char kOvsAddressRangePattern[] = R"(^(?P<start>\S+)\.\.(?P<end>\S+)$)";
const boost::regex stdAddressRangeRx = CompileNamed(kStdAddressRangePattern);
const boost::regex ovsAddressRangeRx = CompileNamed(kOvsAddressRangePattern);

// The trailing slash is needed because the file names below are appended without one.
const std::string KDefaultConfPath = "/home/velantra/software/trevo/conf/";
const std::string KDefaultQosProfiles = KDefaultConfPath + "default_qos_profiles.json";
const std::string KDefaultQosAttachments = KDefaultConfPath + "default_qos_attachments.json";

std::unordered_map<std::string, std::vector<std::string>> DefaultIpsetMap;
std::unordered_map<std::string, std::vector<std::string>> CustomizedIpsetMap;
std::unordered_map<std::string, int> IpsetNameToType;

// Rebuilds the map from scratch, so repeated calls give the same result. It takes no lock, so a
// call after start-up must not overlap with readers. "ssh_ip6set" does not end in "ipset", so only
// one of the two suffix tests can match a name.
void InitIpsetType() {
  IpsetNameToType.clear();
  for (const auto& name : KDefaultIpsetMap) {
    int type = 0;
    if (name.ends_with("ip6set")) {
      type = 2;
    } else if (name.ends_with("ipset")) {
      type = 1;
    }
    IpsetNameToType[name] = type;
  }
}

namespace {
// InitIpsetType is called for its side effect, which ties the filling of IpsetNameToType to the
// constant below. 161 and 162 are the standard SNMP agent and trap ports; the other fields keep
// their defaults.
FirewallSettings MakeAdditionalFirewallSettings() {
  InitIpsetType();
  FirewallSettings s;
  s.SnmpAgentPort = 161;
  s.SnmpTrapPort = 162;
  return s;
}
}  // namespace

// Must stay below KDefaultIpsetMap and IpsetNameToType, or its initializer would use containers
// that are not yet constructed. Other source files get no such ordering, so their static
// initializers must not rely on these tables.
const FirewallSettings AdditionalFirewallSettings = MakeAdditionalFirewallSettings();
std::unordered_map<std::string, std::vector<std::string>> TenantVlanToSubnetsMap;
std::vector<std::string> ExceptionProfiles;

std::string FirewallXmlEntry::Key() const { return Priority + Table + Chain + Ipv + Args; }

void FirewallXmlEntry::Sanitize() {
  Priority = utils::TrimWhitespace(Priority);
  Table = utils::TrimWhitespace(Table);
  Chain = utils::TrimWhitespace(Chain);
  Ipv = utils::TrimWhitespace(Ipv);
  // Quotes are removed first, wherever they stand, because they can shield blanks from the trim:
  // "' -p tcp '" becomes " -p tcp " and then "-p tcp".
  std::erase(Args, '\'');
  Args = utils::TrimWhitespace(Args);
}

// Looks at the token after an exact "--dport"; "--dports" is not recognised. A value that does not
// parse is logged and the scan goes on, so "--dport x --dport 80" gives 80.
uint32_t FirewallXmlEntry::GetDport() const {
  std::vector<std::string> tokens;
  for (size_t start = 0;;) {
    const size_t blank = Args.find(' ', start);
    // For the last token blank is npos, and substr cuts the resulting huge length at the end of
    // the string.
    tokens.push_back(Args.substr(start, blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  // Stopping one short keeps tokens[i + 1] valid when "--dport" is the last token.
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i] != "--dport") continue;
    // A range is cut to its lower bound, "8080:8090" to "8080"; without a colon the whole token is
    // kept.
    const std::string first = tokens[i + 1].substr(0, tokens[i + 1].find(':'));
    uint32_t port = 0;
    const auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), port);
    // from_chars stops at the first non-digit, so the end check is what refuses "80x"; values too
    // large for 32 bits are caught through ec.
    if (ec == std::errc() && end == first.data() + first.size() && !first.empty()) return port;
    LOG(ERROR) << "Failed to parse destination port '" << first << "' in firewall rule: " << Args;
  }
  return 0;
}

// With both fields empty the result is "{}". A cleared exception list and one that was never set
// look the same in the output.
utils::OrderedJson AirgapConfig::ToJson() const {
  utils::OrderedJson out = utils::OrderedJson::Object();
  if (!AirgapStatus.empty()) out.Add("airgapStatus", Json::Value(AirgapStatus));
  if (!ExceptionProfiles.empty()) {
    utils::OrderedJson list = utils::OrderedJson::Array();
    for (const auto& p : ExceptionProfiles) list.Append(Json::Value(p));
    out.Add("exceptionProfiles", std::move(list));
  }
  return out;
}

// Checks the whole body before touching the object, so a refused request leaves both fields as
// they were. A null value passes the type checks and leaves its field unchanged, whereas an empty
// array clears ExceptionProfiles. A request without a body is parsed as empty text, which the
// reader rejects.
Err AirgapConfig::UnmarshalHttp(const net::HttpRpc::Request& request) {
  const std::string body = request.body_zcbuf() ? request.body_zcbuf()->ToString() : "";
  Json::CharReaderBuilder builder;
  Json::Value v;
  std::string errs;
  std::istringstream in(body);
  if (!Json::parseFromStream(builder, in, &v, &errs)) {
    // One line: the reader's text spans several.
    std::string line;
    // Each run of blanks collapses to one space, so a newline followed by two spaces adds a single
    // space to the message.
    for (const char ch : utils::TrimWhitespace(errs)) {
      const bool blank = ch == '\n' || ch == '\t' || ch == ' ';
      if (!blank) {
        line += ch;
      } else if (!line.empty() && line.back() != ' ') {
        line += ' ';
      }
    }
    return Err("Failed to parse air-gap request body: " + line);
  }
  if (!v.isObject()) return Err("Air-gap request body is not a JSON object");
  const Json::Value& status = utils::JsonMember(v, "airgapStatus");
  if (!status.isNull() && !status.isString()) {
    return Err("Air-gap request: airgapStatus is not a string");
  }
  const Json::Value& profiles = utils::JsonMember(v, "exceptionProfiles");
  if (!profiles.isNull() && !profiles.isArray()) {
    return Err("Air-gap request: exceptionProfiles is not a list");
  }
  // Names are gathered aside so that a bad entry late in the array, as in ["a", 2], cannot leave
  // the member half filled. Iterating over a null value visits nothing.
  std::vector<std::string> names;
  for (const Json::Value& p : profiles) {
    if (!p.isString()) return Err("Air-gap request: exceptionProfiles holds a non-string entry");
    names.push_back(p.asString());
  }
  if (status.isString()) AirgapStatus = status.asString();
  if (profiles.isArray()) ExceptionProfiles = std::move(names);
  return {};
}

}  // namespace velantra::netutils

// Flags: the sidecar port lists above are their defaults, so they come after.
DEFINE_string(tenant_vlan_profile, "tenant_customized",
              "firewall profile which stores tenant vlan customized open ports.");
DEFINE_bool(tenant_vlan_dst_subnet_secure, false, "enable tenant vlan destination subnet secure.");
DEFINE_bool(tenant_vlan_whitelist_secure, true, "enable tenant vlan whitelist secure.");
DEFINE_string(tenant_vlan_whitelist_skip_interfaces, "",
              "tenant vlan whitelist skip interfaces seprated by comma. This is valid only when "
              "tenant_vlan_whitelist_secure is set to false");
DEFINE_bool(enable_traffic_redirect, false,
            "If true, Kavix enables the customized firewall traffic redirect.");
DEFINE_bool(enable_traffic_logging, false,
            "If true, Kavix enables the customized firewall traffic logging.");
DEFINE_bool(enable_icmp_rate_limiting, true, "If true, ICMP packets are rate limited at Ingress.");
// The defaults are in proportion: sixteen sources at the full per-source rate reach the global one
// (16 x 32 = 512), and the same holds for the bursts (16 x 16 = 256).
DEFINE_int64(icmp_per_source_pps, 32, "Per source ICMP Packets per second.");
DEFINE_int64(icmp_per_source_burst, 16, "Per source ICMP Packets burst.");
DEFINE_int64(icmp_global_pps, 512, "Global ICMP Packets per second.");
DEFINE_int64(icmp_global_burst, 256, "Global ICMP Packets burst.");
DEFINE_bool(enable_tls_sidecar_redirect, false,
            "If true, traffic will be redirected to TLS sidecar.");
DEFINE_bool(tls_sidecar_default_include_all_ports, false,
            "If true, traffic will be by default include all the port in redirect except "
            "excluded ports.");
namespace {
// Joined once the port vectors above exist; placed before them, JoinPorts would read unconstructed
// vectors.
const std::string kExcludePortsDefault =
    velantra::netutils::JoinPorts(velantra::netutils::TLSSidecarExcludePorts);
const std::string kIncludePortsDefault =
    velantra::netutils::JoinPorts(velantra::netutils::TLSSidecarIncludePorts);
}  // namespace
DEFINE_string(tls_sidecar_exclude_ports, kExcludePortsDefault.c_str(),
              "Comma separated list of ports which are excluded from TLS sidecar inbound handler.");
DEFINE_string(tls_sidecar_include_ports, kIncludePortsDefault.c_str(),
              "Comma separated list of ports which are included in TLS sidecar inbound handler.");
DEFINE_bool(enable_velantra_qos, true,
            "If true, Kavix enables the QoS functionality in velantra system.");
DEFINE_bool(enable_egress_ipv4_dscp_marking, true,
            "If true, Kavix enables the egress ipv4 dscp marking.");
DEFINE_bool(enable_egress_ipv6_dscp_marking, true,
            "If true, Kavix enables the egress ipv6 dscp marking.");
DEFINE_uint32(qos_max_priority, 32677, "This value is defined to adjust the max qos priority.");
