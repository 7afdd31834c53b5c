// Open vSwitch bridges over the node's bonds: their ports, and a restart
// that puts back the ports it dropped.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "util/netutils/ip_utils.h"

namespace velantra::netutils {

std::pair<std::vector<std::string>, Err> GetInterfacesOfBridge(const std::string& bridge);
// Every port is tried; the errors of failing ones are returned run together.
Err AddInterfacesToBridge(const std::string& bridge, const std::vector<std::string>& interfaces);
// Optionally writes the address into the bridge's file and restarts it,
// adding back the ports the restart dropped (best effort).
Err resetBridgeInterfaceAndMayBeAssignIp(const std::string& bridge, const IfCfgParams& params,
                                         const IpInfo& ip, bool assign_ip, bool restart);

}  // namespace velantra::netutils
