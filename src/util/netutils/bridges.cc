/*
 * Lists and adds the ports of an Open vSwitch bridge by running ovs-vsctl through sudo, and
 * restarts a bridge without losing ports. Both port calls first require the bridge to be among the
 * node's network interfaces, so an unknown one runs no command. The restart compares the port
 * lists taken before and after it and adds back what is gone.
 */
#include "util/netutils/bridges.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/utils/exec_utils.h"
#include "util/utils/file_util.h"
#include "util/utils/text_util.h"

DEFINE_bool(test_dev_firewall_enabled, true, "flag to enable firewall rule for bridge interface");

namespace velantra::netutils {
namespace {

constexpr char kOvsVsctl[] = "/usr/bin/ovs-vsctl";

// The bridge among the node's network interfaces.
Err BridgeExists(const std::string& bridge) {
  // The name check comes first, so a refused name is not joined into the path.
  if (!ValidateIfName(bridge) && utils::FileExists("/sys/class/net/" + bridge)) return {};
  const std::string text = "Bridge " + bridge + " not found";
  LOG(ERROR) << text;
  return Err(text);
}

}  // namespace

std::pair<std::vector<std::string>, Err> GetInterfacesOfBridge(const std::string& bridge) {
  if (Err e = BridgeExists(bridge)) return {{}, e};
  utils::ExecResult r = utils::SudoExecute(kOvsVsctl, {"list-ifaces", bridge});
  if (r.err) {
    LOG(ERROR) << r.err.text();
    return {{}, r.err};
  }
  auto ports = utils::Split(r.output, "\n", false, false);
  VLOG(2) << "Interface list = " << r.output;
  return {ports, {}};
}

Err AddInterfacesToBridge(const std::string& bridge, const std::vector<std::string>& interfaces) {
  if (Err e = BridgeExists(bridge)) return e;
  std::string shown;
  for (const auto& i : interfaces) shown += (shown.empty() ? "" : " ") + i;
  LOG(INFO) << "Bridge = " << bridge << ", interface list = [" << shown << "]";
  std::string failures;
  for (const auto& iface : interfaces) {
    utils::ExecResult r = utils::SudoExecute(kOvsVsctl, {"add-port", bridge, iface});
    if (r.err) {
      LOG(ERROR) << r.err.text();
      failures += r.err.text();
    }
  }
  return failures.empty() ? Err() : Err(failures);
}

Err resetBridgeInterfaceAndMayBeAssignIp(const std::string& bridge, const IfCfgParams& params,
                                         const IpInfo& ip, bool assign_ip, bool restart) {
  // Has to come before the restart, as the dropped ports can be told from this list alone. A
  // failure here returns before the file is changed.
  auto [before, err] = GetInterfacesOfBridge(bridge);
  if (err) {
    LOG(ERROR) << err.text();
    return err;
  }
  if (assign_ip) {
    // Written ahead of the restart so that the interface comes up with the new address.
    if (auto [changed, e] = UpdateIpToIfCfgFile(bridge, ip, params); e) {
      LOG(ERROR) << e.text();
      return e;
    }
  }
  if (!restart) return {};
  if (ResetInterface(bridge)) return Err("Reset Interface failed with error.\n");
  auto [after, e2] = GetInterfacesOfBridge(bridge);
  if (e2) {
    LOG(ERROR) << e2.text();
    return e2;
  }
  // Ports in the first list but not the second: {bond0, eth5} before and {bond0} after gives
  // {eth5}.
  const auto dropped = utils::GetStringSliceDifference(before, after);
  if (dropped.empty()) return {};
  if (Err e = AddInterfacesToBridge(bridge, dropped)) {
    LOG(ERROR) << "Adding interfaces back to the bridge failed, err = " << e.text();
  }
  return {};
}

}  // namespace velantra::netutils
