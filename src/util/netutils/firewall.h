// The node firewall's vocabulary: named address sets and the profiles that
// use them, well-known port names, the TLS sidecar's port lists and NAT
// rules, and the firewall and QoS settings.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/regex.hpp>
#include <gflags/gflags_declare.h>

#include "configs/cluster_config.pb.h"
#include "open_util/net/http_rpc.h"
#include "util/utils/err.h"
#include "util/utils/file_util.h"
#include "util/utils/service_identity.h"

DECLARE_string(tenant_vlan_profile);
DECLARE_bool(tenant_vlan_dst_subnet_secure);
DECLARE_bool(tenant_vlan_whitelist_secure);
DECLARE_string(tenant_vlan_whitelist_skip_interfaces);
DECLARE_bool(enable_traffic_redirect);
DECLARE_bool(enable_traffic_logging);
DECLARE_bool(enable_icmp_rate_limiting);
DECLARE_int64(icmp_per_source_pps);
DECLARE_int64(icmp_per_source_burst);
DECLARE_int64(icmp_global_pps);
DECLARE_int64(icmp_global_burst);
DECLARE_bool(enable_tls_sidecar_redirect);
DECLARE_bool(tls_sidecar_default_include_all_ports);
DECLARE_string(tls_sidecar_exclude_ports);
DECLARE_string(tls_sidecar_include_ports);
DECLARE_bool(enable_velantra_qos);
DECLARE_bool(enable_egress_ipv4_dscp_marking);
DECLARE_bool(enable_egress_ipv6_dscp_marking);
DECLARE_uint32(qos_max_priority);

namespace velantra::netutils {

using utils::Err;

// One firewalld direct rule: the first four fields are the rule element's
// attributes, `Args` its text.
struct FirewallXmlEntry {
  std::string Priority;
  std::string Table;
  std::string Ipv;
  std::string Chain;
  std::string Args;

  // Priority, table, chain, ipv and args run together (not field order).
  std::string Key() const;
  void Sanitize();
  // The first parsable "--dport N[:M]" gives N; 0 when none.
  uint32_t GetDport() const;
  bool operator==(const FirewallXmlEntry&) const = default;
};

struct AirgapConfig {
  std::string AirgapStatus;
  std::vector<std::string> ExceptionProfiles;

  // Both keys left out when empty.
  utils::OrderedJson ToJson() const;
  // The request body as JSON ("airgapStatus", "exceptionProfiles").
  Err UnmarshalHttp(const net::HttpRpc::Request& request);
};

using FlannelBackend = configs::ClusterConfigProto::CalvixConfig::FlannelConfig::Backend;

struct FirewallSettings {
  bool CalvixAllowAppAccess = false;
  bool CalvixAllowPodExternalTraffic = false;
  bool CalvixAllowAppsUnrestrictedViewAccess = false;
  bool CalvixIrthaEnabled = false;
  FlannelBackend CalvixFlannelBackend = static_cast<FlannelBackend>(0);
  bool ReplicationPortsOpen = false;
  bool NodeSshAccessOpen = false;
  bool NodeTshAccessOpen = false;
  int32_t SnmpAgentPort = 0;
  int32_t SnmpTrapPort = 0;
  utils::ServiceIdentity ServiceIdentity;
  bool operator==(const FirewallSettings&) const = default;
};

extern const std::string KIpsetScratchpadAddPrefix;
extern const std::string KIpsetScratchpadRmPrefix;
extern const std::vector<std::string> TLSSidecarExcludePorts;
extern const std::vector<std::string> TLSSidecarIncludePorts;
extern const std::unordered_map<std::string, std::vector<std::string>> KDefaultProfileToIpsetMap;
extern const std::unordered_set<std::string> KDenyByDefaultProfiles;
extern const std::unordered_map<uint32_t, std::string> portMap;
extern const std::unordered_set<std::string> kProtocolMap;
extern const std::unordered_set<std::string> KDirectionMap;
extern const std::unordered_set<std::string> KDefaultIpsetMap;
extern const std::vector<FirewallXmlEntry> KSidecarInboundRules;
extern const std::vector<FirewallXmlEntry> KSidecarOutboundRules;
// The patterns as written ("(?P<start>...)"), and compiled with the named
// groups start and end.
extern const char kStdAddressRangePattern[];
extern const char kOvsAddressRangePattern[];
extern const boost::regex stdAddressRangeRx;
extern const boost::regex ovsAddressRangeRx;
extern const std::string KDefaultConfPath;
extern const std::string KDefaultQosProfiles;
extern const std::string KDefaultQosAttachments;
extern const FirewallSettings AdditionalFirewallSettings;

// Holders nothing in this system fills; kept for the code that reads them.
extern std::unordered_map<std::string, std::vector<std::string>> DefaultIpsetMap;
extern std::unordered_map<std::string, std::vector<std::string>> CustomizedIpsetMap;
extern std::unordered_map<std::string, std::vector<std::string>> TenantVlanToSubnetsMap;
extern std::vector<std::string> ExceptionProfiles;

// Ipset name → 2 (IPv6 set), 1 (IPv4 set), 0 (other); built by InitIpsetType.
extern std::unordered_map<std::string, int> IpsetNameToType;
void InitIpsetType();

}  // namespace velantra::netutils
