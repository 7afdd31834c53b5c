// Public-cloud VMs: the operating-system disk (and Azure's temporary disk)
// kept out of the data tiers, "eth0", the cloud's boot-loader file.
#pragma once

#include <string>
#include <vector>

#include "util/hal/platform_virtual.h"

namespace velantra::hal {

inline constexpr int kGcpMaxHddCount = 6;

// "/" and, when Azure's temporary-storage disk is present (or the listing
// failed three times), "/mnt/resource".
std::vector<std::string> AzureReserveMountPoints();

class PlatformAws : public PlatformVirtual {
 public:
  std::pair<std::string, bool> GetDefaultGrubConfigFilePath() override;
  std::string GetDiskTier(const std::string& devPath, const std::string& hctl) override;
  MemoryLimitConfig GetMemoryLimitConfig() override { return kSampleMixedMemLimitCfg64G; }
  std::string GetPrimaryIfaceName() override { return "eth0"; }
};

class PlatformAzure : public PlatformVirtual {
 public:
  CountAndMinimum GetCpuCoreCount() override { return {}; }
  std::pair<std::string, bool> GetDefaultGrubConfigFilePath() override;
  std::string GetDiskTier(const std::string& devPath, const std::string& hctl) override;
  CountAndMinimum GetMemorySizeInGB() override { return {}; }
  std::string GetPrimaryIfaceName() override { return "eth0"; }
  utils::Err SetDefaultHostname() override;
};

class PlatformGcp : public PlatformVirtual {
 public:
  std::pair<std::string, bool> GetDefaultGrubConfigFilePath() override;
  std::string GetDiskTier(const std::string& devPath, const std::string& hctl) override;
  MemoryLimitConfig GetMemoryLimitConfig() override { return kSampleMixedMemLimitCfg64G; }
  std::string GetPrimaryIfaceName() override { return "eth0"; }
  utils::Err ValidateDisks() override;
};

class PlatformGcpNextGen : public PlatformGcp {};

}  // namespace velantra::hal
