// Read-only queries of the node's interfaces: bond state in sysfs and
// procfs, MTU, the gateway of an interface's routes, VLAN names.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/utils/err.h"

namespace velantra::netutils {

using utils::Err;

std::pair<std::string, Err> GetLocalNodeBondingActiveSlave(const std::string& bond);
// The number the kernel writes after the attribute's name ("802.3ad 4" is 4).
std::pair<int, Err> GetLocalNodeBondingMode(const std::string& interface);
std::pair<int, Err> GetLocalNodeBondingXmitHashPolicy(const std::string& interface);
std::pair<int, Err> GetLocalNodeLacpRate(const std::string& interface);
std::pair<int, Err> GetLocalNodeMtu(const std::string& interface);
// The "via" address of "ip route show dev <interface>".
std::pair<std::string, Err> GetLocalNodeGateway(const std::string& interface);
// "bond0.10" → ("bond0", 10); "eth1" → ("eth1", 0); "10" → ("", 10).
std::pair<std::string, int32_t> GetIfaceNameAndVlanId(const std::string& interface);
// Whether the kernel lists `interface` among its bonds (whole names).
bool IsBondInterface(const std::string& interface);
bool IsVlanInterface(const std::string& interface);
int64_t ConvertMacToInt64(const std::string& mac);
// The VLAN interface files ("ifcfg-bond0.100") of `parent`, or of all
// interfaces when it is empty; bridges left out.
std::pair<std::vector<std::string>, Err> GetVlanConfigFiles(const std::string& parent);

}  // namespace velantra::netutils
