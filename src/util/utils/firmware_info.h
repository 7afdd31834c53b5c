// The node's platform firmware components and their versions.
#pragma once

#include <string>
#include <vector>

namespace velantra::utils {

struct PlatformFirmware {
  std::string Name;
  std::string ActiveVersion;
  std::string BackupVersion;
  bool operator==(const PlatformFirmware&) const = default;
};

struct PlatformFirmwareInfo {
  std::vector<PlatformFirmware> PlatformFirmwareList;
};

}  // namespace velantra::utils
