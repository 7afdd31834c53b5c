// The node's own interfaces that hold a link-local address, as the
// platforms look for their LAN, and the OVF environment of a VM.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/utils/err.h"

namespace velantra::utils {

struct LanInterfaceInfo {
  int Index = 0;
  std::string Name;
  std::string LinkLocalIpv6;
  std::string MacAddress;  // lower-case, colon-separated; empty without one
  std::string LinkLocalIpv4;
  std::vector<std::string> IpAddresses;   // IPv4
  std::vector<std::string> IpNets;        // IPv4 "address/prefix"
  std::vector<std::string> Ip6Addresses;
  std::vector<std::string> Ip6Nets;
  std::string Flags;  // "up|broadcast|multicast|running", as set
  int Mtu = 0;
};

// Open vSwitch's own devices ("ovs-system" and the tunnel devices it makes):
// never a node's LAN.
bool IsInternalSwitchInterface(const std::string& name);

// The interfaces of this network namespace that hold an IPv6 fe80::/10 or
// IPv4 169.254.0.0/16 address, internal switch interfaces left out, in
// kernel order. A bridged bond is named by its bridge.
std::vector<LanInterfaceInfo> ReadLinkLocalInterfaces();

// The record named `interface`, or the first one when none has the name.
// Waits up to `link_up_wait_attempts` × `link_up_wait_time_secs` for any
// record; none at all is a fatal stop.
LanInterfaceInfo GetLanInfo(const std::string& interface);

// The link-local interface whose MAC address is exactly `mac`.
std::optional<LanInterfaceInfo> GetLanInfoForMacAddress(const std::string& mac);

}  // namespace velantra::utils

// The OVF environment record, in a namespace of its own (another `Result`
// is the SSH client's).
namespace velantra::utils::ovf {

struct Property {
  std::string Key;
  std::string Value;
};
struct Adapter {
  std::string MacAddr;
  std::string Network;
  std::string Unit;
};
struct PlatformSection {
  std::string Kind;
  std::string Version;
  std::string Vendor;
  std::string Locale;
};
struct PropertySection {
  std::vector<Property> Properties;
};
struct EthAdapterSection {
  std::vector<Adapter> Adapters;
};
// Element "Environment".
struct Result {
  ovf::PlatformSection PlatformSection;
  ovf::PropertySection PropertySection;
  ovf::EthAdapterSection EthAdapterSection;  // element "EthernetAdapterSection"
};

// Parses the environment document (names matched without their namespace
// prefixes).
std::pair<Result, Err> ParseOvfEnv(const std::string& xml);

}  // namespace velantra::utils::ovf

namespace velantra::utils {
// Asks the VM tools for "guestinfo.ovfenv" and parses the answer.
std::pair<ovf::Result, Err> GetOvfEnv();
}  // namespace velantra::utils
