// A scratch sysfs of block devices behind their controllers, for tests of
// where disks sit.
#pragma once

#include <filesystem>
#include <string>

namespace velantra::utils::testing {

// /sys/devices/DEVICES (the block device's own directory), the
// /sys/block/NAME link to it, and the PCI controller's driver link (none
// when `driver` is empty), all under `root`.
inline void AddSysfsDisk(const std::string& root, const std::string& name,
                         const std::string& devices, const std::string& pci,
                         const std::string& driver) {
  namespace fs = std::filesystem;
  fs::create_directories(root + "/sys/devices/" + devices);
  fs::create_directories(root + "/sys/block");
  fs::create_symlink("../devices/" + devices, root + "/sys/block/" + name);
  fs::create_directories(root + "/sys/bus/pci/devices/" + pci);
  if (!driver.empty() && !fs::is_symlink(root + "/sys/bus/pci/devices/" + pci + "/driver")) {
    fs::create_symlink("../../../../bus/pci/drivers/" + driver,
                       root + "/sys/bus/pci/devices/" + pci + "/driver");
  }
}

}  // namespace velantra::utils::testing
