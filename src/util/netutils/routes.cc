/*
 * Sets the default route through the ip tool, optionally records it in the system network file,
 * and derives routing table numbers from interface names. SetDefaultRoute replaces the route,
 * flushes the cache and then updates the file, stopping at the first error: a failed command
 * leaves the file untouched, while a failed file write leaves the new route active. The address
 * family of the gateway decides both the ip options and the keys used in the file.
 */
#include "util/netutils/routes.h"

#include <vector>

#include <glog/logging.h>

#include "util/netutils/bonds.h"
#include "util/utils/exec_utils.h"
#include "util/utils/misc/reachability.h"
#include "util/utils/net_probe.h"
#include "util/utils/text_util.h"

namespace velantra::netutils {

// An empty field is left out of the object instead of being written as an empty string.
utils::OrderedJson GatewayInfo::ToJson() const {
  auto o = utils::OrderedJson::Object();
  if (!Gateway.empty()) o.Add("gateway", Json::Value(Gateway));
  if (!GatewayDev.empty()) o.Add("gatewayDev", Json::Value(GatewayDev));
  return o;
}

void GatewayInfo::FromJson(const Json::Value& v) {
  Gateway = utils::JsonMember(v, "gateway").asString();
  GatewayDev = utils::JsonMember(v, "gatewayDev").asString();
}

Err SetDefaultRoute(const std::string& dev, const std::string& gateway, bool persist) {
  auto fail = [](const std::string& text) {
    LOG(ERROR) << text;
    return Err(text);
  };
  if (dev.empty()) return fail("Dev name is empty\n");
  if (gateway.empty()) return fail("Gateway is empty\n");
  const bool ip6 = utils::IsIPv6(gateway);
  std::string device = dev;
  // The route has to go on the bridge when the interface belongs to one. A failed lookup is only
  // logged, and the given name is used.
  utils::BridgeMapping m = utils::MapInterfaceNameToBridge(dev);
  if (m.err) {
    LOG(WARNING) << "Mapping " << dev << " to bridge failed with " << m.err.text();
  } else if (m.bridged) {
    LOG(INFO) << "Mapped " << dev << " to " << m.bridge;
    device = m.bridge;
  }
  LOG(INFO) << "Setting default route via " << gateway << " dev " << device;
  // "replace" works whether or not a default route exists, so the call can be repeated.
  std::vector<std::string> args = {"route", "replace", "default", "via", gateway, "dev", device};
  // The family option belongs to ip itself and must stand before "route".
  if (ip6) args.insert(args.begin(), "-6");
  if (Err e = utils::SudoExecute("/usr/sbin/ip", args).err) return e;
  if (Err e = FlushRouteCache(ip6)) return e;
  // The mapped device is recorded, so the file names the same device as the active route.
  return persist ? UpdateGatewayInfo(ip6, {gateway, device}) : Err();
}

// Rewrites the first line of each key in place, appends keys that were not found, device before
// gateway, and copies the other lines trimmed.
Err UpdateGatewayInfo(bool is_ip6, const GatewayInfo& info) {
  if (info.Gateway.empty() && info.GatewayDev.empty()) {
    LOG(INFO) << "No gateway info specified";
    return {};
  }
  LOG(INFO) << "Gateway Info: " << info.ToJson().Write();
  const std::string gw_key = is_ip6 ? "IPV6_DEFAULTGW" : "GATEWAY";
  const std::string dev_key = is_ip6 ? "IPV6_DEFAULTDEV" : "GATEWAYDEV";
  // A key is pending until its first match, so later duplicates stay as they are. The changed
  // flags start true so that a missing key counts as a change.
  bool gw_pending = !info.Gateway.empty(), dev_pending = !info.GatewayDev.empty();
  bool gw_changed = true, dev_changed = true;
  std::string out;
  for (const auto& raw : utils::ReadLines(KSysconfigNetworkFile)) {
    std::string line = utils::TrimWhitespace(raw);
    auto parts = utils::Split(line, "=", false, false);
    if (parts.size() == 2) {
      if (dev_pending && parts[0] == dev_key) {
        dev_changed = parts[1] != info.GatewayDev;
        line = dev_key + "=" + info.GatewayDev;
        dev_pending = false;
      } else if (gw_pending && parts[0] == gw_key) {
        gw_changed = parts[1] != info.Gateway;
        line = gw_key + "=" + info.Gateway;
        gw_pending = false;
      }
    }
    out += line + "\n";
  }
  // With both lines already right the file is not written at all.
  if (!dev_changed && !gw_changed) {
    VLOG(2) << "No change in gateway & gatewayDev";
    return {};
  }
  if (dev_pending) out += dev_key + "=" + info.GatewayDev + "\n";
  if (gw_pending) out += gw_key + "=" + info.Gateway + "\n";
  // Both values are checked before the write, so a refused one leaves the old file in place.
  for (const auto& [key, value] : {std::pair{gw_key, info.Gateway}, {dev_key, info.GatewayDev}}) {
    if (Err e = CheckIfCfgValue(key, value)) {
      LOG(ERROR) << e.text();
      return e;
    }
  }
  if (Err e = utils::WriteToFileWithRootPermission(KSysconfigNetworkFile, out)) {
    LOG(ERROR) << "Failed to write data into file " << KSysconfigNetworkFile
               << " with error: " << e.text();
    return e;
  }
  LOG(INFO) << "Update file \"/etc/sysconfig/network\" with gateway " << info.Gateway
            << " gatewayDev " << info.GatewayDev << " successfully.";
  return {};
}

std::pair<int32_t, Err> CalculateRouteTableId(const std::string& interface, int32_t base) {
  const Err bad("Invalid name " + interface + " Cannot convert to route table id.\n");
  if (utils::Split(interface, ".", false, false).size() > 1) {
    return {0, Err("Invalid interface name " + interface + " Interface can not be VLAN interface.\n")};
  }
  int64_t sum = 0;
  if (interface.find("bond") != std::string::npos) {
    // A name with "bond" further in keeps its full text and fails the number parse. For bond3 with
    // base 100 the result is (3 + 1) × 8192 + 100 = 32868.
    const std::string rest = interface.starts_with("bond") ? interface.substr(4) : interface;
    auto [n, err] = utils::ParseToInt64(rest);
    if (err) return {0, bad};
    sum = (n + 1) * 8192 + base;
  } else if (interface.find("lo") != std::string::npos) {
    sum = int64_t{base} + 0x40000;
  } else {
    auto [n, err] = utils::ParseToInt64(interface);
    if (err) return {0, bad};
    sum = n * 8192 + base;
  }
  // Going through unsigned types keeps the low 32 bits: bond262143 gives 2^31 + base, which comes
  // back as a negative number.
  return {static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sum))), {}};
}

Err FlushRouteCache(bool is_ip6) {
  utils::ExecResult r =
      utils::SudoExecute("/usr/sbin/ip", {is_ip6 ? "-6" : "-4", "route", "flush", "cache"});
  if (r.err) {
    LOG(ERROR) << utils::misc::FuncName() << " : Failed to flush routes " << is_ip6 << " . Error "
               << r.err.text();
    return r.err;
  }
  return {};
}

}  // namespace velantra::netutils
