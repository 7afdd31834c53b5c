/*
 * Gives the sorvik VMs their boot file, host name and network. On ESX the first boot reads the OVF
 * environment and sets up the primary interface, then the secondary, whose choices depend on how
 * the primary went; after boot the default route is restated from the last DHCP lease. The cloud
 * types run the ordinary virtual first boot and then delete the recorded bonds. Objects keep no
 * state between these steps: what one leaves for the next lies in the system's network files.
 * Network failures in the boot hooks here are mostly logged, so that booting goes on.
 */
#include "util/hal/platform_sorvik.h"

#include <glog/logging.h>

#include "util/hal/network_config.h"
#include "util/hal/platform_cloud.h"
#include "util/hal/platform_hyperv.h"
#include "util/hal/platform_kvm_ahv.h"
#include "util/hal/platform_physical.h"
#include "util/hal/platform_robo.h"
#include "util/netutils/bonds.h"
#include "util/netutils/routes.h"
#include "util/utils/exec_utils.h"
#include "util/utils/net_probe.h"

namespace velantra::hal {
namespace {

std::pair<std::string, bool> Grub(const char* file) {
  return {std::string(kGrubConfDir) + "/" + file, false};
}

// One value out of three is enough to choose static addressing, even if the other two are empty.
// operator[] adds an absent key as an empty string, which is why the map can't be const.
bool AnySet(std::map<std::string, std::string>& p, const char* prefix) {
  const std::string s(prefix);
  return !p[s + "Gateway"].empty() || !p[s + "Ip"].empty() || !p[s + "Netmask"].empty();
}

// The error goes back unlogged, and the success line appears only after DHCP was set up. The tests
// count that line.
utils::Err DhcpAndSay(const std::string& iface) {
  if (auto e = EsxDhcp(iface)) return e;
  LOG(INFO) << "Configured DHCP successfully for " << iface;
  return {};
}

}  // namespace

// Returns an error when the environment can't be read or a DHCP setup fails. A primary DHCP
// failure returns before the secondary is looked at.
utils::Err configureSorvikVENetwork() {
  const std::string primary = hal::GetPrimaryIfaceName();
  auto [env, err] = OvfEnvOrDhcp(primary);
  if (err) return err;
  // Refers into env, which lives until the function returns.
  const auto& adapters = env.EthAdapterSection.Adapters;
  // Without two adapters there is no second network to configure.
  const bool dualHomed = adapters.size() >= 2 && adapters[0].Network != adapters[1].Network;
  if (adapters.size() < 2) {
    LOG(WARNING) << "The OVF environment lists " << adapters.size()
                 << " network adapters; configuring the primary interface only.";
  }
  auto p = CollectOvfNetworkProperties(env);
  bool primaryStatic = false;
  if (AnySet(p, "data")) {
    // If the address is already in use, the primary gets neither the static address nor DHCP here.
    // primaryStatic then stays false, which leaves DHCP open to the secondary.
    if (!IsDuplicateIp(primary, p["dataIp"])) {
      EsxConfigureStatic(primary, p["dataIp"], p["dataNetmask"], p["dataGateway"]);
      if (auto e = netutils::SetDefaultRoute(primary, p["dataGateway"], true)) {
        LOG(ERROR) << e.text();
      }
      primaryStatic = true;
    }
  } else if (auto e = DhcpAndSay(primary)) {
    return e;
  }
  // With both adapters on one network the function ends here, and any secondary properties go
  // unused.
  if (!dualHomed) return {};
  const auto secondary = hal::GetSecondaryIfaceNames();
  if (secondary.empty()) {
    LOG(WARNING) << "No secondary interfaces found in the system.";
  } else if (AnySet(p, "secondary")) {
    EsxConfigureStatic(secondary.front(), p["secondaryIp"], p["secondaryNetmask"],
                       p["secondaryGateway"]);
  } else if (primaryStatic) {
    // Only a warning: the secondary is left as it was and the function still returns success.
    LOG(WARNING) << "Primary interface is configured to static ip, dhcp is not allowed for "
                    "secondary nic.";
  } else if (auto e = DhcpAndSay(secondary.front())) {
    return e;
  }
  return {};
}

// The call is qualified with PlatformVirtual:: to bypass virtual dispatch. `base` is an AWS or
// Azure object whose own PerformFirstBootOp calls this function, so a plain virtual call would
// recurse without end.
utils::Err SorvikCloudFirstBoot(PlatformVirtual& base) {
  (void)base.PlatformVirtual::PerformFirstBootOp();
  // Must come after the base's first boot, so that bonds recorded during it are forgotten too. A
  // failed removal is logged and the boot continues.
  if (auto e = utils::SudoRemove({kNetworkConfigFile})) {
    LOG(INFO) << "network_config.json removal failed. " << e.text();
  }
  return {};
}

std::pair<std::string, bool> PlatformSorvikAWS::GetDefaultGrubConfigFilePath() {
  return Grub("grub.aws");
}
utils::Err PlatformSorvikAWS::PerformFirstBootOp() { return SorvikCloudFirstBoot(*this); }
utils::Err PlatformSorvikAWS::SetDefaultHostname() {
  return SetEditionHostnameAndRestartAvahi("SorvikVE", "AWS");
}

std::pair<std::string, bool> PlatformSorvikAzure::GetDefaultGrubConfigFilePath() {
  return Grub("grub.azure");
}
std::string PlatformSorvikAzure::GetDiskTier(const std::string& devPath,
                                             const std::string& hctl) {
  // This class doesn't derive from PlatformAzure, so a temporary one is asked. Both therefore give
  // a disk the same tier.
  return PlatformAzure().GetDiskTier(devPath, hctl);
}
utils::Err PlatformSorvikAzure::PerformFirstBootOp() { return SorvikCloudFirstBoot(*this); }
utils::Err PlatformSorvikAzure::SetDefaultHostname() {
  return SetEditionHostnameAndRestartAvahi("SorvikVE", "Azure");
}

// A minimum of 0 accepts any count, but a failing or unreadable nproc is still an error.
PlatformInterface::CountAndMinimum PlatformSorvikHyperv::GetCpuCoreCount() { return CountCpus(0); }
std::pair<std::string, bool> PlatformSorvikHyperv::GetDefaultGrubConfigFilePath() {
  // Hyper-V boots with Azure's grub file, so an edit to that file reaches both.
  return Grub("grub.azure");
}
PlatformInterface::CountAndMinimum PlatformSorvikHyperv::GetMemorySizeInGB() {
  return CountMemoryGB(0);
}
std::vector<std::string> PlatformSorvikHyperv::GetNicSlotOrder() {
  return NicOrderStartingWith("eth0");
}
utils::Err PlatformSorvikHyperv::PerformFirstBootOp() { return HypervFirstBoot(); }
utils::Err PlatformSorvikHyperv::SetDefaultHostname() {
  if (auto e = SetDezozozIdizaveDefaultHostname("SorvikHyperv", "HyperV")) {
    LOG(INFO) << "Failed to set the hostname: " << e.text();
    return e;
  }
  return {};
}

// Every path returns success. The steps are gates: DHCP on bond1, a readable lease file, at least
// one lease and a router in it. The first that isn't met ends the work and leaves the default
// route alone.
utils::Err PlatformSorvikVE::ConfigureNetworkPostBoot() {
  (void)EnableAvahi("Enabling Avahi-Daemon for Virtual Strelon");
  // The question is about bond1, while the lease and the route below belong to bond0.
  if (!netutils::IsDhcpConfigured("bond1")) {
    LOG(INFO) << "DHCP is not configured for secondary network interface.";
    return {};
  }
  auto [leases, err] = utils::GetDhcpLeases(kSorvikBond0LeaseFile);
  if (err) {
    LOG(WARNING) << err.text();
    return {};
  }
  if (leases.empty()) {
    LOG(WARNING) << "Parsed no DHCP leases";
    return {};
  }
  // dhclient appends renewals to its lease file, so the last entry is the newest. Of its routers
  // the first is used.
  const auto& routers = leases.back().Routers;
  const std::string gateway = routers.empty() ? "" : routers.front();
  if (gateway.empty()) {
    LOG(INFO) << "dataNetworkGateway is empty.";
    return {};
  }
  LOG(INFO) << "dataNetworkGateway: " << gateway;
  if (auto e = netutils::SetDefaultRoute("bond0", gateway, true)) {
    LOG(INFO) << "Update gateway failed.";
    LOG(ERROR) << e.text();
  }
  return {};
}
PlatformInterface::CountAndMinimum PlatformSorvikVE::GetCpuCoreCount() { return CountCpus(0); }
PlatformInterface::CountAndMinimum PlatformSorvikVE::GetMemorySizeInGB() {
  return CountMemoryGB(0);
}
utils::Err PlatformSorvikVE::PerformFirstBootOp() {
  if (auto e = configureSorvikVENetwork()) LOG(ERROR) << e.text();
  return {};
}
utils::Err PlatformSorvikVE::SetDefaultHostname() {
  return SetEditionHostnameAndRestartAvahi("SorvikVE", "ESX");
}

}  // namespace velantra::hal
