// The process's view of the host's network interfaces (getifaddrs). Each
// load builds a new, immutable snapshot; callers keep theirs as long as they
// hold the pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "open_util/net/ip4_address.h"
#include "open_util/net/ip6_address.h"

struct ifaddrs;

namespace velantra::net {

class NetInterfaceInfo {
 public:
  struct Interface {
    uint32_t index = 0;
    uint16_t flags = 0;
    Ip4Address ip4_address;
    Ip4Address ip4_netmask;
    Ip4Address ip4_broadcast_address;
    // Not link-local; with their prefix lengths, in report order.
    std::vector<std::pair<Ip6Address, int>> ip6_addresses;
    std::string mac_address;  // empty for loopback

    // The IPv4 address, 0.0.0.0 when it is a loopback address.
    Ip4Address GetGlobalIpv4Address() const;
    // The last global IPv6 address ("::" when none).
    Ip6Address GetGlobalIpv6Address() const;
    std::vector<Ip6Address> GetAllGlobalIpv6Addresses() const;
  };

  using InterfaceMap = std::unordered_map<std::string, std::shared_ptr<const Interface>>;

  // A new load unless 'use_cache' and a snapshot exists.
  static std::shared_ptr<const InterfaceMap> GetInterfaceMap(bool use_cache = false);

  // Live (up) IPv4 addresses; loopback, labels (eth0:1) and virbr/docker
  // interfaces are left out unless asked for (the last two always). With a
  // subnet, only addresses in it. Empty when the subnet has no netmask.
  static std::vector<Ip4Address> GetLiveIp4Addresses(
      const std::string& subnet_ip4_addr = "",
      const std::string& subnet_ip4_netmask = "", bool include_loopback = false,
      bool include_labels = false);

  // Live IPv6 addresses (never link-local). With a subnet, only addresses
  // within 'subnet_bits' (1..128) of it; empty when the bits are below 1.
  static std::vector<Ip6Address> GetLiveIp6Addresses(
      const std::string& subnet_ip6_addr = "", int subnet_bits = 0,
      bool include_loopback = false);

  // True when 'addr' is a loopback address or a global address of one of the
  // node's interfaces (labels not considered).
  static bool IsAddressOnSameNode(Ip6Address addr);

  // Builds a map from an interface list; exposed for tests.
  static std::shared_ptr<InterfaceMap> BuildInterfaceMap(const ifaddrs* list);
};

}  // namespace velantra::net
