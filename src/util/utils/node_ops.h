// Node-wide operations of the hardware layer: the host name, the
// virtualization check, the memory size, the free-node alert file and
// procfs/sysfs settings.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "util/utils/err.h"

namespace velantra::utils {

inline constexpr char kCustomerManagedBaseOsFile[] =
    "/home/velantra/data/kavix/customer_managed_baseos";
inline constexpr char kFreeNodeAlertFile[] = "/home/velantra/data/kavix/free_node_alert.json";

// Through /etc/hostname.tmp (removed on every way out) and hostnamectl;
// nothing when the customer manages the base OS.
Err SetHostname(const std::string& name);
// False when "virt-host-validate qemu" fails and reports a FAIL.
bool IsVirtEnabled();
std::pair<int64_t, Err> GetTotalMemoryInKB();
std::pair<int64_t, Err> GetTotalMemoryInGB();
// Adds the entry, or replaces the one with the same id.
Err AddFreeNodeAlertInfo(int32_t id, const std::string& description, bool action);
// Writes `value` into the procfs or sysfs file itself (no shell).
Err UpdateProcFsKeyValue(const std::string& path, const std::string& value);

}  // namespace velantra::utils
