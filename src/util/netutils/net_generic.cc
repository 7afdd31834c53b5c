/*
 * Applies a complete network setup to an interface: it checks the input, writes MTU and bonding
 * options, then sets either DHCP or a static address. ValidateAndConfigureNetwork asks the MTU and
 * bonding steps not to restart, so one restart at the end can cover the edits. The bond functions
 * can also be called directly with a restart of their own. CheckForDuplicateIp is a separate probe
 * that the setup does not run itself, and CleanupInterfaceConfigFiles clears away ifcfg files
 * whose interface is gone.
 */
#include "util/netutils/net_generic.h"

#include <set>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/netutils/interface.h"
#include "util/netutils/ip_utils.h"
#include "util/utils/exec_utils.h"
#include "util/utils/file_util.h"
#include "util/utils/net_probe.h"
#include "util/utils/node_root.h"

// Defined beside the DNS resolver, which every program with this reads too.
DECLARE_bool(ipv6_enabled);
DEFINE_int32(duplicate_ip_checking_timeout_secs, 8,
             "Duplicate IPv4 address checking timeout seconds.");
DEFINE_int32(ip6_reachability_checking_timeout_secs, 5,
             "IPv6 address reachability checking timeout seconds.");

namespace velantra::netutils {
namespace {

Err Fail(const std::string& text) {
  LOG(ERROR) << text;
  return Err(text);
}

// The quotes make an empty parameter visible in a message, as ''.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

// An MTU or bonding mode of 0 leaves that setting alone. Steps run in order and the first error
// returns, with files written by earlier steps keeping their new entries.
Err ValidateAndConfigureNetwork(const std::string& interface, const std::string& ip,
                                const std::string& netmask, const std::string& gateway,
                                int64_t mtu, int64_t bonding_mode, bool restart, bool dhcp) {
  int32_t prefix = 0;
  // With DHCP the address, netmask and gateway are not looked at, and the prefix stays 0 unused.
  // For a static address the gateway is optional but must be valid when given.
  if (!dhcp) {
    if (ip.empty() || interface.empty() || netmask.empty()) {
      return Fail("Parameter missing. Device " + Quoted(interface) + " IP " + Quoted(ip) +
                  " netmask " + Quoted(netmask) + " gateway " + Quoted(gateway) + "\n");
    }
    if (!gateway.empty()) {
      if (auto [g, e] = utils::ValidateIP(gateway, "gateway"); e) return e;
    }
    utils::SubnetCheck s = utils::ValidateSubnet(ip, netmask, "subnet");
    if (s.err) return s.err;
    prefix = s.prefix_len;
  } else if (!ip.empty()) {
    LOG(WARNING) << "Both DHCP and static IP address was specified. Ignoring IP address.";
  }
  if (mtu != 0) {
    // The false holds back the restart; the MTU still goes into the file of the interface's
    // bridge, if it has one.
    if (Err e = ConfigureMtu(interface, std::to_string(mtu), false)) {
      LOG(ERROR) << "Failed to configure interface " << interface << "  mtu  " << mtu;
      return e;
    }
  }
  // Bonding options belong to the bond, not to a VLAN on it: "bond0.10" gives "bond0". Without a
  // dot, find returns npos and the whole name is kept.
  const std::string base = interface.substr(0, interface.find('.'));
  if (bonding_mode != 0) {
    if (Err e = ConfigureNetwork({base, static_cast<int>(bonding_mode)}, false)) {
      LOG(ERROR) << e.text();
      return e;
    }
  }
  // Resets the named interface alone, without the handling of bridged VLANs that
  // AssignIpToInterface applies to a bond.
  auto reset = [&]() -> Err {
    if (Err e = ResetInterface(interface)) {
      return Err("Reset Interface " + interface + " failed with error " + e.text() + "\n");
    }
    return {};
  };
  if (dhcp) {
    if (Err e = ConfigureDhcp(interface)) {
      LOG(ERROR) << e.text();
      return e;
    }
    // DHCP ends here, so the static address below is not written. The restart does not depend on
    // whether an entry changed.
    return restart ? reset() : Err();
  }
  IpInfo info{ip, std::to_string(prefix), gateway, utils::IsIPv6(ip), false};
  LOG(INFO) << "Assigning ip " << ip << " to interface " << interface;
  auto [restarted, err] = AssignIpToInterface(interface, info, restart);
  if (err) {
    LOG(ERROR) << "Failed to configure interface " << interface << " to IP " << ip << " , CIDR "
               << prefix << " , MTU " << mtu << " with error:  " << err.text();
    return err;
  }
  // AssignIpToInterface may skip a requested restart when the address entries were already right.
  // A VLAN interface is then reset here, which also covers an MTU written above; testing
  // `restarted` avoids a second reset.
  if (restart && !restarted && IsVlanInterface(interface)) return reset();
  return {};
}

Err ConfigureNetwork(const BondInfo& bond, bool restart) {
  if (Err e = AssignParamsToBond(bond, restart)) {
    return Fail("Failed to configure interface " + bond.BondName + " to bonding mode " +
                std::to_string(bond.BondingMode) + " , with error: " + e.text() + "\n");
  }
  LOG(INFO) << "Configured interface " << bond.BondName << " to bonding mode "
            << bond.BondingMode;
  return {};
}

Err AssignParamsToBond(const BondInfo& bond, bool restart) {
  LOG(INFO) << "Setting IP and bond mode config for: " << bond.BondName;
  const std::string opts =
      GenerateBondingOpts(bond.BondName, std::to_string(bond.BondingMode), "", "");
  // An empty string means the mode is not supported. Testing it before the file is parsed ensures
  // that no entry is written for such a mode.
  if (opts.empty()) return Fail("Bonding opts " + opts + " is not supported.");
  auto [params, exists] = ParseIfCfgFile(bond.BondName);
  if (!exists) {
    LOG(ERROR) << bond.BondName << " is not configured in system.";
    return Err(bond.BondName + " ifCfg missing.\n");
  }
  // Read before ResetInterface, which creates and removes this same file.
  const bool checkpoint = utils::FileExists(RestartCheckpointPath(bond.BondName));
  if (checkpoint) LOG(INFO) << "Restart chekpoint exists, restarting interface: " << bond.BondName;
  auto [changed, err] =
      UpdateIfCfgEntry(params, {"DEVICE", "BOOTPROTO", "BONDING_OPTS"}, {bond.BondName, "none", opts});
  if (err) return Fail("Update " + bond.BondName + " failed: " + err.text() + "\n");
  // Asking again for options the file already holds does not interrupt the bond, unless a
  // checkpoint shows that an earlier restart was left unfinished.
  if (restart && (changed || checkpoint)) {
    if (Err e = ResetInterface(bond.BondName)) {
      return Fail("Reset Interface failed with error: " + e.text() + "\n");
    }
  }
  return {};
}

// Three outcomes: an error with a MAC means another host holds the address, an error with an empty
// MAC means a missing parameter or a failed IPv4 check, and no error means no duplicate was
// reported.
std::pair<Err, std::string> CheckForDuplicateIp(const std::string& interface,
                                                const std::string& ip) {
  if (ip.empty() || interface.empty()) {
    return {Fail("Parameter missing. Device " + Quoted(interface) + " IP " + Quoted(ip) + "\n"),
            ""};
  }
  // A bridged interface has its address on the bridge, so the probe goes out there. If the lookup
  // fails, the interface itself is probed.
  std::string device = interface;
  utils::BridgeMapping m = utils::MapInterfaceNameToBridge(interface);
  if (m.err) {
    LOG(WARNING) << "Mapping " << interface << " to bridge failed with " << m.err.text();
  } else if (m.bridged) {
    device = m.bridge;
  }
  bool taken = false;
  std::string mac;
  if (utils::IsIPv6(ip)) {
    utils::NdiscProbe p =
        utils::IsIpReachableByNdisc(ip, device, FLAGS_ip6_reachability_checking_timeout_secs);
    taken = p.reachable;
    mac = p.mac;
  } else {
    utils::DuplicateCheck d =
        utils::CheckDuplicateIp(ip, device, FLAGS_duplicate_ip_checking_timeout_secs);
    taken = d.duplicate;
    mac = d.mac;
    // A check that could not be made refuses the address, saying why.
    if (taken && mac.empty()) return {Fail(d.err.text()), ""};
  }
  if (taken && !mac.empty()) {
    return {Fail("Duplicate IP " + ip + " detected for " + interface + " with MAC address " + mac),
            mac};
  }
  return {{}, ""};
}

// `keep` holds interface names such as "eth1", not file names.
Err CleanupInterfaceConfigFiles(bool keep_backup, const std::vector<std::string>& keep) {
  const std::set<std::string> kept(keep.begin(), keep.end());
  auto [present_list, err] = utils::GetFilesList("/sys/class/net", {}, {});
  // Stopping here matters: with an empty list of present interfaces, every file not in `keep`
  // would look stale and be removed or renamed.
  if (err) return err;
  const std::set<std::string> present(present_list.begin(), present_list.end());
  auto [files, list_err] = utils::GetFilesList(utils::KNetworkScriptsDir, {"ifcfg-"}, {".orig"});
  if (list_err) return list_err;
  const std::string dir = utils::KNetworkScriptsDir;
  for (const auto& file : files) {
    // Drops the six characters of "ifcfg-", so "ifcfg-eth1" is looked up as "eth1".
    const std::string iface = file.starts_with("ifcfg-") ? file.substr(6) : file;
    if (present.contains(iface) || kept.contains(iface)) continue;
    if (!keep_backup) {
      utils::SudoRemove({dir + "/" + file});
    } else {
      LOG(INFO) << "Moving " << file << " to " << file << ".orig";
      // With -f an older .orig of the same file is overwritten, so one backup is kept. The paths
      // go to a command and therefore need NodePath, which SudoRemove above is not given.
      utils::SudoExecute("mv", {"-f", utils::NodePath(dir + "/" + file),
                                utils::NodePath(dir + "/" + file + ".orig")});
    }
  }
  return {};
}

}  // namespace velantra::netutils
