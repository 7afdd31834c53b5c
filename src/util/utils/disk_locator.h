// Where each disk sits behind the node's controllers, read from sysfs: the
// slot maps of disk_location.json are built from it, and the locator LED of
// a disk is switched by it.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "util/utils/disk_location.h"
#include "util/utils/err.h"

namespace velantra::utils {

inline constexpr char kHardwareRaidDriver[] = "hardware-raid";
inline constexpr char kHardwareRaidLocation[] = "HWRAID";
inline constexpr char kSgpio[] = "/usr/sbin/sgpio";

// The controller driver a disk hangs on and its physical location there:
// the PCI address for "nvme", the ATA port number ("ataN") for "ahci", the
// SAS phy for a SAS HBA, and "HWRAID" under driver "hardware-raid" for a
// RAID controller's logical drive.
struct DiskPlace {
  std::string driver;
  std::string location;
  bool operator==(const DiskPlace&) const = default;
};
// `device` is a node path ("/dev/sdb"); an error when sysfs does not lead
// from the block device to a PCI controller with a driver.
std::pair<DiskPlace, Err> GetDiskPlace(const std::string& device);

// For each UI slot of the table, the disk at that location behind a
// controller of `driver`; slots without a disk are left out.
DiskLocationMap ComputeDiskLocationMap(const std::string& driver,
                                       const std::map<std::string, std::string>& uiSlotToPhy);

// A generic server's record: every attached disk under its disk type word,
// its device address (HCTL, or the NVMe PCI address) as its UI slot.
AllDiskLocationMap GetAddressBasedDiskLocationMap();

// "sgpio -d NAME -s locate|off" as root; the outcome is logged.
void ControlDiskLocatorLedViaSgpio(const DiskIdentifier& disk, bool on);

}  // namespace velantra::utils
