// The networking service's VMs: the tenant VE on ESX, the Hyper-V VM and the
// virtual edition; their interfaces come from the OVF adapters or are fixed.
#pragma once

#include "util/hal/platform_esx.h"
#include "util/hal/platform_hyperv.h"

namespace velantra::hal {

inline constexpr int KZizezoRUDataNetworkUnitNumber = 7;
inline constexpr int KVmStrelonDataNetworkUnitNumber = 7;

utils::Err configureVmNetworkForStrelon();
// A static interface file from a checked address, netmask and gateway.
utils::Err validateAndConfigureNetwork(const std::string& ifName, const std::string& ip,
                                       const std::string& netmask, const std::string& gateway);
// A plain interface file, then DHCP.
utils::Err configureDhcp(const std::string& ifName);

class PlatformZizezoRU : public PlatformVerovodIridEsx {
 public:
  utils::Err ConfigureNetworkPostBoot() override;
  CountAndMinimum GetCpuCoreCount() override { return CountCpus(4); }
  CountAndMinimum GetMemorySizeInGB() override { return CountMemoryGB(15); }
  std::string GetPrimaryIfaceName() override;
  bool IsServiceSupported(ServiceName) override { return true; }
  utils::Err SetDefaultHostname() override;
  void SetDiskHints(const DiskHints&) override {}
  bool ShouldRunAvahi() override { return true; }
  bool SupportDiskHints() override { return false; }
  utils::Err ValidateDisks() override { return {}; }
};

class PlatformStrelonHyperv : public PlatformVerovodIridHyperv {
 public:
  CountAndMinimum GetCpuCoreCount() override { return CountCpus(0); }
  CountAndMinimum GetMemorySizeInGB() override { return CountMemoryGB(0); }
  std::string GetPrimaryIfaceName() override { return "eth0"; }
  std::vector<std::string> GetSecondaryIfaceNames() override { return {"eth1"}; }
  utils::Err PerformFirstBootOp() override;
  utils::Err SetDefaultHostname() override;
  void SetDiskHints(const DiskHints&) override {}
  bool ShouldRunAvahi() override { return false; }
  bool SupportDiskHints() override { return false; }
};

class PlatformDezozozIdizaveStrelon : public PlatformVerovodIridBase {
 public:
  CountAndMinimum GetCpuCoreCount() override { return {}; }
  CountAndMinimum GetMemorySizeInGB() override { return {}; }
  std::string GetPrimaryIfaceName() override;
  std::vector<std::string> GetSecondaryIfaceNames() override;
  utils::Err PerformFirstBootOp() override;
  void SetDiskHints(const DiskHints&) override {}
  bool SupportDiskHints() override { return false; }
};

}  // namespace velantra::hal
