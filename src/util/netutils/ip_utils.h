// Live interface state and address entries: down, up, restart under a
// checkpoint, address flushes and the address lines of interface files.
#pragma once

#include <string>
#include <utility>

#include "util/netutils/bonds.h"

namespace velantra::netutils {

// The address to put on an interface.
struct IpInfo {
  std::string IpAddr;
  std::string IpPrefix;  // decimal
  std::string IpGateway;
  bool IsIp6 = false;
  bool IsDhcp = false;
};

// The restart checkpoint of `interface` (a node path): present while a
// restart is going, left behind by one that failed half way.
std::string RestartCheckpointPath(const std::string& interface);

// An interface name fit for a path or a tool's argument list:
// [A-Za-z0-9_.-], at most 15 characters, not "." or "..".
Err ValidateIfName(const std::string& interface);

Err BringNetworkInterfaceDown(const std::string& interface, bool force);
Err BringNetworkInterfaceUp(const std::string& interface, bool force);
// Down and up with force under the restart checkpoint.
Err ResetInterface(const std::string& interface);
// Restarts the bond and, around it, its VLAN interfaces ("<bond>.<id>")
// that sit on their bridges.
Err ResetUnderlayingBondInterface(const std::string& bond);
Err FlushInterfaceAddrs(const std::string& interface);
// Writes the address (static) into the interface's file; whether it changed.
std::pair<bool, Err> UpdateIpToIfCfgFile(const std::string& interface, const IpInfo& ip,
                                         const IfCfgParams& params);

// Writes a static address into the interface's file (into its bridge's
// file when it is bridged) and restarts it when asked and needed: the file
// changed or a restart checkpoint was left behind. Whether it restarted.
std::pair<bool, Err> AssignIpToInterface(const std::string& interface, IpInfo ip, bool restart);
Err assignIpToBridgeInterface(const std::string& interface, const std::string& bridge,
                              const IpInfo& ip, bool restart);
// MTU into the interface's file (and its bridge's), restart, and IPv6 off
// on a bridged interface.
Err ConfigureMtu(const std::string& interface, const std::string& mtu, bool restart);
Err toggleIPv6OnInterface(const std::string& interface, bool disable);
// Keeps `new_setting` ("key=value") in /etc/sysctl.conf: a line of the key
// is replaced, or the setting appended; the file is edited in memory and
// replaced whole (no shell).
void makeIpv6RulePermanent(const std::string& new_setting, const std::string& opposite_setting);

}  // namespace velantra::netutils
