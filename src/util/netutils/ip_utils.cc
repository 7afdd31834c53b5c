#include "util/netutils/ip_utils.h"

#include <vector>

#include <glog/logging.h>

#include "util/utils/exec_utils.h"
#include "util/utils/net_probe.h"
#include "util/utils/node_root.h"

namespace velantra::netutils {
namespace {

Err UpDown(const char* program, const char* what, const std::string& interface, bool force) {
  if (interface.empty()) {
    LOG(ERROR) << "Input interface is empty";
    return Err("Input interface is empty");
  }
  std::vector<std::string> args = {interface};
  if (force) args.push_back("--force");
  utils::ExecResult r = utils::SudoExecute(program, args);
  if (r.err) {
    LOG(ERROR) << "Failed to bring " << what << " interface " << interface << " " << r.err.text();
    return r.err;
  }
  LOG(INFO) << "Successfully bring " << what << " interface " << interface;
  return {};
}

}  // namespace

std::string RestartCheckpointPath(const std::string& interface) {
  return "/home/velantra/data/kavix/" + interface;
}

Err ValidateIfName(const std::string& interface) {
  if (interface.empty() || interface.size() > 15 || interface == "." || interface == ".." ||
      interface.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                  "0123456789_.-") != std::string::npos) {
    return Err("Invalid interface name \"" + interface +
               "\": up to 15 letters, digits, \"_\", \".\" or \"-\" expected");
  }
  return {};
}

Err BringNetworkInterfaceDown(const std::string& interface, bool force) {
  return UpDown("/usr/sbin/ifdown", "down", interface, force);
}

Err BringNetworkInterfaceUp(const std::string& interface, bool force) {
  return UpDown("/usr/sbin/ifup", "up", interface, force);
}

Err ResetInterface(const std::string& interface) {
  LOG(INFO) << "Restarting interface " << interface;
  if (Err e = ValidateIfName(interface)) {
    LOG(ERROR) << e.text();
    return e;
  }
  const std::string checkpoint = RestartCheckpointPath(interface);
  if (Err e = utils::SudoExecute("/usr/bin/touch", {utils::NodePath(checkpoint)}).err) {
    LOG(ERROR) << "Create interface restart checkpoint failed with err: " << e.text();
    return e;
  }
  if (Err e = BringNetworkInterfaceDown(interface, true)) return e;
  if (Err e = BringNetworkInterfaceUp(interface, true)) return e;
  if (Err e = utils::SudoRemove({checkpoint})) {
    LOG(ERROR) << "Failed to remove the interface restart checkpoint: " << interface;
    return e;
  }
  return {};
}

Err ResetUnderlayingBondInterface(const std::string& bond) {
  const auto bridges = utils::InterfaceBridges();
  std::string shown;
  for (const auto& [i, b] : bridges) shown += i + ":" + b + " ";
  LOG(INFO) << "InterfaceNameToBridgeMap " << shown;
  std::vector<std::string> downed;
  for (const auto& [iface, bridge] : bridges) {
    // Only the bond's own VLAN interfaces: "bond0.10", not "bond01".
    if (!iface.starts_with(bond + ".")) continue;
    if (!utils::IsInterfaceBridged(iface, bridge).first) {
      LOG(INFO) << "Skipping " << iface << " " << bridge;
      continue;
    }
    downed.push_back(iface);
    if (Err e = BringNetworkInterfaceDown(iface, true)) return e;
  }
  if (Err e = ResetInterface(bond)) return e;
  for (const auto& iface : downed) {
    if (Err e = BringNetworkInterfaceUp(iface, true)) return e;
  }
  return {};
}

Err FlushInterfaceAddrs(const std::string& interface) {
  for (const char* family : {"-4", "-6"}) {
    utils::ExecResult r =
        utils::SudoExecute("/usr/sbin/ip", {family, "addr", "flush", "dev", interface});
    if (r.err) {
      LOG(ERROR) << "Flush interface addrs failed with err: " << r.err.text();
      return r.err;
    }
  }
  return {};
}

std::pair<bool, Err> UpdateIpToIfCfgFile(const std::string& interface, const IpInfo& ip,
                                         const IfCfgParams& params) {
  std::vector<std::string> keys, values;
  if (!ip.IsIp6) {
    keys = {"DEVICE", "BOOTPROTO", "IPADDR", "PREFIX", "GATEWAY", "PERSISTENT_DHCLIENT"};
    values = {interface, "none", ip.IpAddr, ip.IpPrefix, ip.IpGateway, ""};
  } else {
    const std::string addr =
        !ip.IpAddr.empty() && !ip.IpPrefix.empty() ? ip.IpAddr + "/" + ip.IpPrefix : "";
    keys = {"DEVICE", "BOOTPROTO", "IPV6ADDR", "IPV6_DEFAULTGW", "IPV6_AUTOCONF",
            "PERSISTENT_DHCLIENT"};
    values = {interface, "none", addr, ip.IpGateway, "no", ""};
  }
  auto [changed, err] = UpdateIfCfgEntry(params, keys, values);
  if (err) {
    const std::string text = "Update " + interface + " failed: " + err.text() + "\n";
    LOG(ERROR) << text;
    return {false, Err(text)};
  }
  return {changed, {}};
}

}  // namespace velantra::netutils
