// The entry point that puts a node interface into the requested shape, the
// duplicate-address check before an address is used, and the first-boot
// clean-up of stale interface files.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/netutils/bonds.h"

namespace velantra::netutils {

// Validates and applies MTU, bonding mode and DHCP or a static address;
// `mtu` and `bonding_mode` 0 leave them as they are.
Err ValidateAndConfigureNetwork(const std::string& interface, const std::string& ip,
                                const std::string& netmask, const std::string& gateway,
                                int64_t mtu, int64_t bonding_mode, bool restart, bool dhcp);
Err ConfigureNetwork(const BondInfo& bond, bool restart);
Err AssignParamsToBond(const BondInfo& bond, bool restart);
// An error when another host holds the address (with its MAC), or when an
// IPv4 address could not be checked (the address is refused either way).
std::pair<Err, std::string> CheckForDuplicateIp(const std::string& interface,
                                                const std::string& ip);
// Removes (or, with `keep_backup`, moves to ".orig") the files of
// interfaces the node no longer has, except those named.
Err CleanupInterfaceConfigFiles(bool keep_backup, const std::vector<std::string>& keep);

}  // namespace velantra::netutils
