// VMs on ESX deployed from the OVF template: network settings from the OVF
// environment at first boot, NICs ordered by the template's adapter units.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "util/hal/platform_kvm_ahv.h"
#include "util/utils/lan_info.h"

namespace velantra::hal {

inline constexpr int KVmRoboDataNetworkUnitNumber = 7;
inline constexpr int KVmRoboSecondaryNetworkUnitNumber = 8;
inline constexpr int64_t kEsxStaticMtu = 1500;

std::pair<utils::LanInterfaceInfo, utils::Err> getLanInfoForNetworkUnitNumber(int unit);
// The six network properties ("dataIp" … "secondaryGateway", empty when
// absent; the last occurrence wins); other keys are logged.
std::map<std::string, std::string> CollectOvfNetworkProperties(const utils::ovf::Result& env);
utils::Err configureVmNetworkOnEsx();
// The VM's OVF environment; when it cannot be read, DHCP on `primary` and
// the read error (DHCP's own when that fails too).
std::pair<utils::ovf::Result, utils::Err> OvfEnvOrDhcp(const std::string& primary);
// DHCP on `iface`, the failure logged and returned.
utils::Err EsxDhcp(const std::string& iface);
// The static settings of the OVF template (MTU 1500, bonding mode 1, the
// interface reset); a failure is logged.
void EsxConfigureStatic(const std::string& iface, const std::string& ip, const std::string& mask,
                        const std::string& gateway);
// True when `ip` must not go on `ifName` (also when it cannot be checked).
bool IsDuplicateIp(const std::string& ifName, const std::string& ip);
// Primary and secondary bond slave names; an adapter whose MAC no local
// interface has, or two adapters with one unit, is an error.
std::pair<std::pair<std::string, std::string>, utils::Err> assignBondSlavesUsingOvfEnv(
    const utils::ovf::Result& env);
std::pair<std::string, std::string> assignBondSlavesUsingPrevBondInfo(
    const std::vector<std::string>& nics);

class PlatformVerovodIridEsx : public WithDiskHints<&vRoboEsxDiskHints, false> {
 public:
  std::pair<std::string, bool> GetDefaultGrubConfigFilePath() override;
  std::vector<std::string> GetNicSlotOrder() override;
  utils::Err PerformFirstBootOp() override;
  utils::Err SetDefaultHostname() override;
};

class PlatformDezozozIdizaveEsx : public PlatformVerovodIridEsx {
 public:
  utils::Err ConfigureNetworkPostBoot() override;
  CountAndMinimum GetCpuCoreCount() override;
  CountAndMinimum GetMemorySizeInGB() override;
  utils::Err SetDefaultHostname() override;
  bool ShouldRunAvahi() override { return true; }
  utils::Err ValidateDisks() override { return {}; }
};

}  // namespace velantra::hal
