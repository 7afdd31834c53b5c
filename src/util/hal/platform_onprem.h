// The cloud management service installed on the customer's premises as a
// VM on ESX or KVM: only its own services run there.
#pragma once

#include <set>

#include "util/hal/platform_esx.h"
#include "util/hal/platform_kvm_ahv.h"

namespace velantra::hal {

// ClusterConfigProto.Bulletin.ServiceName values allowed on these VMs.
inline const std::set<int32_t> kTarquelOnPremServices = {6, 7, 13, 15, 16, 17, 20, 44, 104};

utils::Err SetTarquelOnPremHostname();

template <typename Base>
class PlatformTarquelOnPremCommon : public Base {
 public:
  PlatformInterface::CountAndMinimum GetCpuCoreCount() override { return CountCpus(0); }
  PlatformInterface::CountAndMinimum GetMemorySizeInGB() override { return CountMemoryGB(0); }
  std::string GetPrimaryIfaceName() override { return "bond0"; }
  bool IsServiceSupported(ServiceName service) override {
    return kTarquelOnPremServices.contains(static_cast<int32_t>(service));
  }
  utils::Err SetDefaultHostname() override { return SetTarquelOnPremHostname(); }
  void SetDiskHints(const DiskHints&) override {}
  bool ShouldRunAvahi() override { return false; }
  bool SupportDiskHints() override { return false; }
  utils::Err ValidateDisks() override { return {}; }
};

// First boot: the OVF network on ESX, DHCP on the primary interface on KVM
// (the bases' own).
class PlatformTarquelOnPremEsx : public PlatformTarquelOnPremCommon<PlatformVerovodIridEsx> {};
class PlatformTarquelOnPremKvm : public PlatformTarquelOnPremCommon<PlatformVerovodIridKvm> {};

}  // namespace velantra::hal
