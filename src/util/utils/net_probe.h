// Address checks and network probes of the node-side wrappers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/utils/err.h"
#include "util/utils/ip_util.h"

namespace velantra::utils {

inline constexpr char kOvsDisabledMarker[] = "/home/velantra/data/kavix/OvsDisabled";

// An address with its host bits cleared and a prefix length.
struct IpNetwork {
  ParsedIp address{};
  int prefix_len = 0;  // for IPv4 within 0..32
  bool Contains(const ParsedIp& ip) const;
  std::string ToString() const;  // "10.0.0.0/24"
};

// Parses "address/prefix" text; the error text as the address facility
// words it ("invalid CIDR address: ...").
std::pair<IpNetwork, Err> ParseCidr(const std::string& text);

// The text (or its part before "/") is an address without an IPv4 form.
bool IsIPv6(const std::string& text);
bool IsIPv4(const std::string& text);
// The address when it is a global unicast one; otherwise the error
// "<description> IP address is invalid: <address>\n".
std::pair<ParsedIp, Err> ValidateIP(const std::string& address, const std::string& description);
// The prefix length of a dotted IPv4 mask.
std::pair<int32_t, Err> ValidateIpv4MaskAndComputeCidr(const std::string& mask,
                                                        const std::string& description);

struct SubnetCheck {
  IpNetwork network;
  int32_t prefix_len = 0;
  std::string mask;  // dotted, IPv4 only
  Err err;
};
SubnetCheck ValidateSubnet(const std::string& address, const std::string& mask,
                           const std::string& description);
// "255.255.255.0" for 24; empty outside 1..32.
std::string GetNetmaskIp4String(int prefix_len);
struct SubnetParts {
  std::string address;
  std::string prefix_len;
  Err err;
};
SubnetParts SplitSubnetCIDR(const std::string& network);

// The process-wide interface → bridge map (empty unless set).
std::map<std::string, std::string> InterfaceBridges();
void SetInterfaceBridgeForTesting(const std::string& interface, const std::string& bridge);
void ClearInterfaceBridgesForTesting();

struct BridgeMapping {
  std::string bridge;
  bool bridged = false;
  Err err;
};
// "bond0" → "br0", "bond0.10" → "br0.10" (see the bridge mapping rules).
BridgeMapping MapInterfaceNameToBridge(const std::string& interface);

// Whether `interface` is a port of the Open vSwitch bridge `bridge` (whole
// port names compared).
std::pair<bool, Err> IsInterfaceBridged(const std::string& interface, const std::string& bridge);

struct DuplicateCheck {
  // True when the address must not be used: another host answered, or the
  // check could not be made (then `err` says why, and `mac` is empty).
  bool duplicate = false;
  std::string mac;
  Err err;
};
DuplicateCheck CheckDuplicateIp(const std::string& address, const std::string& interface,
                                int timeout_secs);

struct NdiscProbe {
  bool reachable = false;
  std::string mac;
};
NdiscProbe IsIpReachableByNdisc(const std::string& address, const std::string& interface,
                                int timeout_secs);

struct DhcpLease {
  std::vector<std::string> DnsServers;
  std::vector<std::string> DomainNames;
  std::vector<std::string> Routers;
  std::vector<std::string> SubnetMask;
  std::string Address;
};
// One record per "lease { ... }" block of a dhclient lease file (a node
// path), in file order.
std::pair<std::vector<DhcpLease>, Err> GetDhcpLeases(const std::string& lease_file);

// Two pings; "IP address <address> is not reachable via ping" otherwise.
Err Ping(const std::string& address);

}  // namespace velantra::utils
