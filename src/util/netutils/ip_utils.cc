/*
 * Writes addresses and MTU into ifcfg files and then restarts interfaces with ifdown and ifup
 * under sudo. AssignIpToInterface and ConfigureMtu edit the file first and leave the restart to
 * RestartFor, which resets a VLAN interface alone but takes a bond down together with its bridged
 * VLANs. A checkpoint file carries state between calls: ResetInterface creates it before ifdown
 * and removes it after ifup, and a leftover one makes AssignIpToInterface restart even when no
 * entry changed. IPv6 is switched separately, first in the running kernel and then in
 * /etc/sysctl.conf.
 */
#include "util/netutils/ip_utils.h"

#include <algorithm>
#include <vector>

#include <glog/logging.h>

#include "util/netutils/bridges.h"
#include "util/netutils/interface.h"
#include "util/utils/exec_utils.h"
#include "util/utils/file_util.h"
#include "util/utils/text_util.h"
#include "util/utils/net_probe.h"
#include "util/utils/node_root.h"

namespace velantra::netutils {
namespace {

// Shared by the two public wrappers; `what` serves only the log text. An empty name is refused
// before any command is run.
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

// The path is as the node sees it. A command such as touch needs it passed through
// utils::NodePath, while FileExists and SudoRemove are given it as it is.
std::string RestartCheckpointPath(const std::string& interface) {
  return "/home/velantra/data/kavix/" + interface;
}

Err ValidateIfName(const std::string& interface) {
  // Linux holds an interface name in 16 bytes including the final NUL, hence 15. The character set
  // has no "/", which keeps a name within one path component. Empty, "." and ".." would pass the
  // character test and need their own.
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
  // The name becomes part of a path given to a root command, so it is checked before the path is
  // built.
  if (Err e = ValidateIfName(interface)) {
    LOG(ERROR) << e.text();
    return e;
  }
  const std::string checkpoint = RestartCheckpointPath(interface);
  // The checkpoint has to exist before the interface goes down. If ifdown or ifup then fails, the
  // early returns below leave it in place, and a later call can tell that the restart was not
  // completed.
  if (Err e = utils::SudoExecute("/usr/bin/touch", {utils::NodePath(checkpoint)}).err) {
    LOG(ERROR) << "Create interface restart checkpoint failed with err: " << e.text();
    return e;
  }
  if (Err e = BringNetworkInterfaceDown(interface, true)) return e;
  if (Err e = BringNetworkInterfaceUp(interface, true)) return e;
  // Reached only after both steps succeeded. If the removal fails, the caller gets an error
  // although the interface is up, and the file that stays behind causes another restart later.
  if (Err e = utils::SudoRemove({checkpoint})) {
    LOG(ERROR) << "Failed to remove the interface restart checkpoint: " << interface;
    return e;
  }
  return {};
}

// VLAN interfaces on bridges go down before the bond and come up after it, since they depend on
// it.
Err ResetUnderlayingBondInterface(const std::string& bond) {
  const auto bridges = utils::InterfaceBridges();
  std::string shown;
  for (const auto& [i, b] : bridges) shown += i + ":" + b + " ";
  LOG(INFO) << "InterfaceNameToBridgeMap " << shown;
  std::vector<std::string> downed;
  for (const auto& [iface, bridge] : bridges) {
    // Only the bond's own VLAN interfaces: "bond0.10", not "bond01".
    if (!iface.starts_with(bond + ".")) continue;
    // The map alone is not enough: the bridge itself is asked whether it holds the interface. One
    // that it does not hold is left alone and is not brought up afterwards either.
    if (!utils::IsInterfaceBridged(iface, bridge).first) {
      LOG(INFO) << "Skipping " << iface << " " << bridge;
      continue;
    }
    downed.push_back(iface);
    if (Err e = BringNetworkInterfaceDown(iface, true)) return e;
  }
  if (Err e = ResetInterface(bond)) return e;
  // Only the interfaces this call took down are raised, in the same order.
  for (const auto& iface : downed) {
    if (Err e = BringNetworkInterfaceUp(iface, true)) return e;
  }
  return {};
}

Err FlushInterfaceAddrs(const std::string& interface) {
  // The families are flushed one after the other, so a failure for IPv4 returns with the IPv6
  // addresses untouched.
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

// Keys and values pair up by position, so both lists must keep the same length and order. An empty
// value drops the key's line or leaves it unwritten, which is how PERSISTENT_DHCLIENT disappears.
// Only the keys of the address's own family are named, so entries of the other family stay.
std::pair<bool, Err> UpdateIpToIfCfgFile(const std::string& interface, const IpInfo& ip,
                                         const IfCfgParams& params) {
  std::vector<std::string> keys, values;
  if (!ip.IsIp6) {
    keys = {"DEVICE", "BOOTPROTO", "IPADDR", "PREFIX", "GATEWAY", "PERSISTENT_DHCLIENT"};
    values = {interface, "none", ip.IpAddr, ip.IpPrefix, ip.IpGateway, ""};
  } else {
    // IPv6 carries the prefix inside the address entry: "fd00::5" and "64" become "fd00::5/64". If
    // either is missing the value is empty, and an existing IPV6ADDR line is removed.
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

namespace {

std::string Shown(const IpInfo& ip) {
  return "{IpAddr:" + ip.IpAddr + " IpPrefix:" + ip.IpPrefix + " IpGateway:" + ip.IpGateway +
         " IsIp6:" + (ip.IsIp6 ? "true" : "false") + " IsDhcp:" + (ip.IsDhcp ? "true" : "false") +
         "}";
}

Err Fail(const std::string& text) {
  LOG(ERROR) << text;
  return Err(text);
}

// A name without a VLAN id takes the bond route even if it is no bond. For "eth1" with no
// "eth1.<id>" in the bridge map, that comes down to a plain ResetInterface.
Err RestartFor(const std::string& interface) {
  Err e;
  if (!IsVlanInterface(interface)) {
    LOG(INFO) << "Resetting underlaying Bond interface for Interface " << interface;
    e = ResetUnderlayingBondInterface(interface);
  } else {
    LOG(INFO) << "Resetting interface " << interface;
    e = ResetInterface(interface);
  }
  if (e) return Fail("Reset interface on " + interface + " failed with error= " + e.text() + "\n");
  return {};
}

}  // namespace

// `ip` is taken by value because its address fields are blanked below when the interface is
// bridged. The bool reports a restart, not a changed file: with `restart` false it is false even
// if entries were rewritten.
std::pair<bool, Err> AssignIpToInterface(const std::string& interface, IpInfo ip, bool restart) {
  LOG(INFO) << "Setting config for: " << interface << " with IP info: " << Shown(ip);
  auto [params, exists] = ParseIfCfgFile(interface);
  if (!exists) return {false, Fail("IfCfg file for " + interface + " does not exist.\n")};
  utils::BridgeMapping m = utils::MapInterfaceNameToBridge(interface);
  LOG(INFO) << "bridgeName " << m.bridge << " corresponds to interface " << interface << ".";
  LOG(INFO) << "Network Bridged : " << (m.bridged ? "true" : "false");
  bool bond_restart = false;
  // When the bridge lookup fails, the interface counts as unbridged and the address goes into its
  // own file, with a warning.
  if (m.bridged && !m.err) {
    LOG(INFO) << "Assigning ip " << Shown(ip) << " to interface " << interface << " bridge "
              << m.bridge;
    if (Err e = assignIpToBridgeInterface(interface, m.bridge, ip, restart)) {
      LOG(ERROR) << e.text();
      return {false, e};
    }
    // The address now belongs to the bridge, so the blank fields make the update below drop it
    // from the member's file. IsIp6 is kept because it selects which family's keys are cleared.
    ip.IpAddr.clear();
    ip.IpPrefix.clear();
    ip.IpGateway.clear();
    // The bridge call does not report whether its file changed, so a requested restart goes ahead
    // without looking at `changed`.
    bond_restart = restart;
  } else if (m.err) {
    LOG(WARNING) << "Could not determine bridge info for " << interface;
  }
  LOG(INFO) << "IfCfg file is valid: " << params.IfCfgPath;
  auto [changed, err] = UpdateIpToIfCfgFile(interface, ip, params);
  if (err) {
    LOG(ERROR) << err.text();
    return {false, err};
  }
  const bool checkpoint = utils::FileExists(RestartCheckpointPath(interface));
  if (checkpoint) LOG(INFO) << "Restart chekpoint exists, restarting interface: " << interface;
  // For an unbridged interface with `restart` set, unchanged entries and no checkpoint mean no
  // restart; either a change or a checkpoint is enough. With `restart` false nothing restarts, as
  // bond_restart is then false too.
  if (bond_restart || (restart && (changed || checkpoint))) {
    if (Err e = RestartFor(interface)) return {false, e};
    return {true, {}};
  }
  LOG(INFO) << "Disable the interface reset is set or no IP info updated, IP info: " << Shown(ip);
  return {false, {}};
}

Err assignIpToBridgeInterface(const std::string&, const std::string& bridge, const IpInfo& ip,
                              bool restart) {
  auto [params, exists] = ParseIfCfgFile(bridge);
  if (!exists) return Fail("IfCfg file for " + bridge + " does not exist.\n");
  LOG(INFO) << "IfCfg file is valid: " << params.IfCfgPath;
  // An error from this call is only logged, so the caller goes on to update the member's file.
  if (Err e = resetBridgeInterfaceAndMayBeAssignIp(bridge, params, ip, true, restart)) {
    LOG(INFO) << "Assigning ip address/reset of the bridge failed. Error = " << e.text();
  }
  return {};
}

Err ConfigureMtu(const std::string& interface, const std::string& mtu, bool restart) {
  LOG(INFO) << "Setting MTU for " << interface << "  mtu: " << mtu;
  // Whether the entry changed is dropped here, so ConfigureMtu restarts whenever asked, even if
  // the MTU was already set.
  auto set_mtu = [&](const std::string& name) -> Err {
    auto [params, exists] = ParseIfCfgFile(name);
    if (!exists) return Fail("IfCfg file for " + name + " is missing");
    if (auto [changed, e] = UpdateIfCfgEntry(params, {"MTU"}, {mtu}); e) {
      return Fail("MTU " + mtu + " setting on " + name + " in ifcfg file failed with error= " +
                  e.text() + "\n");
    }
    return {};
  };
  if (Err e = set_mtu(interface)) return e;
  utils::BridgeMapping m = utils::MapInterfaceNameToBridge(interface);
  if (m.err) LOG(WARNING) << "Error in mapping interface to bridge. Error = " << m.err.text();
  const bool bridged = m.bridged && !m.err;
  if (bridged) {
    if (Err e = set_mtu(m.bridge)) return e;
  }
  // Without a restart only the files are written; the IPv6 step below is skipped as well.
  if (!restart) return {};
  if (Err e = RestartFor(interface)) return e;
  if (bridged) {
    // The MTU is in place by now, so a failure here is a warning and does not fail the call.
    if (Err e = toggleIPv6OnInterface(interface, true)) LOG(WARNING) << e.text();
  }
  return {};
}

Err toggleIPv6OnInterface(const std::string& interface, bool disable) {
  if (Err e = ValidateIfName(interface)) return Fail(e.text());
  std::string name = interface;
  // sysctl separates key parts with dots, so a dot inside an interface name is written as a slash:
  // "bond0.10" gives net.ipv6.conf.bond0/10.disable_ipv6.
  if (size_t dot = interface.find('.'); dot != std::string::npos) {
    const size_t second = interface.find('.', dot + 1);
    name = interface.substr(0, dot) + "/" +
           interface.substr(dot + 1, second == std::string::npos ? std::string::npos
                                                                 : second - dot - 1);
  }
  const std::string key = "net.ipv6.conf." + name + ".disable_ipv6";
  const std::string on = key + "=1", off = key + "=0";
  const std::string& setting = disable ? on : off;
  // The running kernel is set first. If it refuses the key, nothing is written to
  // /etc/sysctl.conf.
  if (utils::SudoExecute("/usr/sbin/sysctl", {"-w", setting}).err) {
    return Fail("Unable to toggle ipv6 on interface. ifName = " + name +
                ",disable = " + (disable ? "true" : "false"));
  }
  makeIpv6RulePermanent(setting, disable ? off : on);
  return {};
}

void makeIpv6RulePermanent(const std::string& new_setting, const std::string& opposite_setting) {
  (void)opposite_setting;  // every line of the key is replaced, whichever value it held
  const std::string key = new_setting.substr(0, new_setting.find('='));
  const std::string path = "/etc/sysctl.conf";
  auto [text, err] = utils::ReadFile(path);
  // A missing file is treated as empty and gets created. One that exists but cannot be read must
  // stop here, because the file is replaced whole and its other settings would be lost.
  if (err && utils::FileExists(path)) {
    LOG(ERROR) << "Failed to add ipv6 disable rule " << new_setting << ", Err: " << err.text();
    return;
  }
  std::vector<std::string> lines = utils::Split(text, "\n", false, false);
  bool found = false;
  for (auto& line : lines) {
    const size_t eq = line.find('=');
    // The whole trimmed key is compared, so "key = 0" matches with its blanks, while a commented
    // line does not, its "#" being part of what is compared.
    if (eq == std::string::npos || utils::TrimWhitespace(line.substr(0, eq)) != key) continue;
    found = true;
    line = new_setting;
  }
  std::string out;
  if (found) {
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    // An identical result means the setting was already there, so the root write is skipped.
    if (out == text) {
      LOG(INFO) << "same cmd return";
      return;
    }
  } else {
    // The newline in front keeps the setting off the last line when the file does not end with
    // one; otherwise it leaves a blank line.
    out = text + "\n" + new_setting + "\n";
  }
  if (Err e = utils::WriteToFileWithRootPermission(path, out)) {
    LOG(ERROR) << "Failed to replace in sysctlconf Err: " << e.text();
  }
}

}  // namespace velantra::netutils
