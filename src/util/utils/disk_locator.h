// Where each disk sits behind the node's controllers, read from sysfs: the
// slot maps of disk_location.json are built from it, and the locator LED of
// a disk is switched by it.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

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

// The HBA tools of the locator LED, by the default HBA's model: the
// storage-controller tool for the MegaRAID and Fusion-MPT models (3 to 6),
// the Smart Array tool with enclosure services (8), the PQI tool (9, 10).
// Each lists its disks as "LOCATION SERIAL" lines and switches the LED of a
// location it listed.
struct LocatorLedTool {
  std::vector<int> models;
  const char* program;
  std::vector<std::string> listArgs;
  std::vector<std::string> onArgs, offArgs;  // "{}" takes the location
};
const std::vector<LocatorLedTool>& LocatorLedTools();

// Finds the disk by its serial in the tool's listing and switches its LED;
// nothing is returned, the outcome is logged.
void ControlDiskLocatorLed(const DiskIdentifier& disk, bool on);

// "sgpio -d NAME -s locate|off" as root; the outcome is logged.
void ControlDiskLocatorLedViaSgpio(const DiskIdentifier& disk, bool on);

}  // namespace velantra::utils
