// The sorvik VMs: a reduced service set on AWS, Azure, Hyper-V and ESX. The
// cloud ones keep the cloud's interface, Hyper-V may ask DHCP, ESX reads its
// addresses from the OVF environment.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "util/hal/memory_limit.h"
#include "util/hal/platform_esx.h"
#include "util/hal/platform_virtual.h"

namespace velantra::hal {

// ClusterConfigProto.Bulletin.ServiceName values that run on these VMs.
inline const std::set<int32_t> kSorvikServices = {6,  7,  13, 14, 15, 16, 17, 18,
                                                   20, 22, 26, 34, 42, 44, 104};
inline constexpr char kSorvikBond0LeaseFile[] = "/var/lib/dhclient/dhclient--bond0.lease";

// The ESX node's first-boot network from the OVF environment: a secondary
// interface only on a dual-homed node (two adapters on different networks),
// static or DHCP per interface, never DHCP beside a static primary.
utils::Err configureSorvikVENetwork();

template <typename Base>
class PlatformSorvikCommon : public Base {
 public:
  MemoryLimitConfig GetMemoryLimitConfig() override { return kSorvikNoCacheMemLimitCfg; }
  bool IsServiceSupported(ServiceName service) override {
    return kSorvikServices.contains(static_cast<int32_t>(service));
  }
  void SetDiskHints(const DiskHints&) override {}
  bool SupportDiskHints() override { return false; }
};

// The cloud ones: the base's first boot, then the recorded bonds forgotten.
utils::Err SorvikCloudFirstBoot(PlatformVirtual& base);

class PlatformSorvikAWS : public PlatformSorvikCommon<PlatformVirtual> {
 public:
  std::pair<std::string, bool> GetDefaultGrubConfigFilePath() override;
  std::string GetPrimaryIfaceName() override { return "eth0"; }
  utils::Err PerformFirstBootOp() override;
  utils::Err SetDefaultHostname() override;
};

class PlatformSorvikAzure : public PlatformSorvikCommon<PlatformVirtual> {
 public:
  CountAndMinimum GetCpuCoreCount() override { return {}; }
  std::pair<std::string, bool> GetDefaultGrubConfigFilePath() override;
  std::string GetDiskTier(const std::string& devPath, const std::string& hctl) override;
  CountAndMinimum GetMemorySizeInGB() override { return {}; }
  std::string GetPrimaryIfaceName() override { return "eth0"; }
  utils::Err PerformFirstBootOp() override;
  utils::Err SetDefaultHostname() override;
};

class PlatformSorvikHyperv : public PlatformSorvikCommon<PlatformVerovodIridEsx> {
 public:
  CountAndMinimum GetCpuCoreCount() override;
  std::pair<std::string, bool> GetDefaultGrubConfigFilePath() override;
  CountAndMinimum GetMemorySizeInGB() override;
  std::vector<std::string> GetNicSlotOrder() override;
  std::string GetPrimaryIfaceName() override { return "bond0"; }
  utils::Err PerformFirstBootOp() override;
  utils::Err SetDefaultHostname() override;
  bool ShouldRunAvahi() override { return false; }
  utils::Err ValidateDisks() override { return {}; }
};

class PlatformSorvikVE : public PlatformSorvikCommon<PlatformVerovodIridEsx> {
 public:
  utils::Err ConfigureNetworkPostBoot() override;
  CountAndMinimum GetCpuCoreCount() override;
  CountAndMinimum GetMemorySizeInGB() override;
  std::string GetPrimaryIfaceName() override { return "bond0"; }
  utils::Err PerformFirstBootOp() override;
  utils::Err SetDefaultHostname() override;
  bool ShouldRunAvahi() override { return false; }
  utils::Err ValidateDisks() override { return {}; }
};

}  // namespace velantra::hal
