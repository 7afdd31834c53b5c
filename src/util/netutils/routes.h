// The node's default route, kept across reboots in the system network
// file, and the policy-routing table numbers of interfaces.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "util/utils/err.h"
#include "util/utils/file_util.h"

namespace velantra::netutils {

using utils::Err;

inline constexpr char KSysconfigNetworkFile[] = "/etc/sysconfig/network";

// Published for the cluster's routing-rule code.
inline const Err ErrRoutingRuleExist("routing rule already exists");
inline const Err ErrRoutingRuleNotExist("routing rule does not exist");

struct GatewayInfo {
  std::string Gateway;
  std::string GatewayDev;
  utils::OrderedJson ToJson() const;
  void FromJson(const Json::Value& v);
};

Err SetDefaultRoute(const std::string& dev, const std::string& gateway, bool persist);
Err UpdateGatewayInfo(bool is_ip6, const GatewayInfo& info);
// bondN → (N + 1) × 8192 + base, a loopback name → base + 0x40000, a
// number N → N × 8192 + base; VLAN names are refused.
std::pair<int32_t, Err> CalculateRouteTableId(const std::string& interface, int32_t base);
Err FlushRouteCache(bool is_ip6);

}  // namespace velantra::netutils
