// Nodes without a chassis of their own: generic servers identified by role,
// and the fallback for chassis model names no implementation serves.
#pragma once

#include "util/hal/platform_physical.h"
#include "util/hal/platform_virtual.h"

namespace velantra::hal {

class PlatformGenericPhysical : public PlatformPhysical {
 public:
  void ControlDiskLocatorLed(const std::string& uiSlot, bool on) override;
  std::string GetChassisSerial() override;
  std::string GetChassisVendor() override;
  std::optional<FanInfo> GetFanInfo() override;
  std::string GetNodeSlot() override;
  std::optional<PsuInfo> GetPsuInfo() override;
};

// Answers as a virtual node but for the disk tier, disk preparation, the
// boot-loader file and the primary interface, which are the physical ones.
class PlatformUnknown : public PlatformVirtual {
 public:
  std::pair<std::string, bool> GetDefaultGrubConfigFilePath() override;
  std::string GetDiskTier(const std::string& devPath, const std::string& hctl) override;
  std::string GetPrimaryIfaceName() override;
  utils::Err PrepareDisk(const std::string&, const std::string&) override { return {}; }
};

}  // namespace velantra::hal
