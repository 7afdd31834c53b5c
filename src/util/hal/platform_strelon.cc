#include "util/hal/platform_strelon.h"

#include <glog/logging.h>

#include <map>

#include "util/hal/network_config.h"
#include "util/netutils/bonds.h"
#include "util/utils/net_probe.h"
#include "util/utils/node_ops.h"

namespace velantra::hal {
namespace {

// The interface of an OVF adapter unit, or `fallback` (logged).
std::string UnitInterface(int unit, const std::string& fallback) {
  auto [info, err] = getLanInfoForNetworkUnitNumber(unit);
  if (err) {
    LOG(INFO) << err.text();
    return fallback;
  }
  return info.Name;
}

// Static when all three are given, else DHCP after the missing-parameter line.
void ConfigureOne(const std::string& ifName, const char* what, const std::string& ip,
                  const std::string& mask, const std::string& gateway) {
  if (!ip.empty() && !mask.empty() && !gateway.empty()) {
    if (auto e = validateAndConfigureNetwork(ifName, ip, mask, gateway)) LOG(INFO) << e.text();
    return;
  }
  LOG(INFO) << "Parameter missing" << what << ". IP '" << ip << "' netmask '" << mask
            << "' gateway '" << gateway << "'";
  if (auto e = configureDhcp(ifName)) LOG(ERROR) << e.text();
}

// Plain file then DHCP for one Hyper-V interface, unless eth0's settings
// moved onto it.
utils::Err HypervInterfaceFirstBoot(const std::string& ifName) {
  if (auto e = netutils::CreatePhysicalIfCfg(ifName)) {
    LOG(ERROR) << e.text();
    return e;
  }
  if (!MaybeAssignDhcp(ifName)) return {};
  LOG(INFO) << "Configure DHCP on interface " << ifName;
  if (auto e = netutils::ConfigureDhcp(ifName)) {
    LOG(ERROR) << e.text();
    return e;
  }
  return {};
}

}  // namespace

utils::Err validateAndConfigureNetwork(const std::string& ifName, const std::string& ip,
                                       const std::string& netmask, const std::string& gateway) {
  if (auto [parsed, err] = utils::ValidateIP(gateway, "gateway"); err) return err;
  const utils::SubnetCheck subnet = utils::ValidateSubnet(ip, netmask, "subnet");
  if (subnet.err) return subnet.err;
  if (auto e = netutils::CreatePhysicalIfCfgWithIp(ifName, ip, std::to_string(subnet.prefix_len),
                                                   gateway)) {
    LOG(ERROR) << e.text();
    return e;
  }
  return {};
}

utils::Err configureDhcp(const std::string& ifName) {
  if (auto e = netutils::CreatePhysicalIfCfg(ifName)) {
    LOG(ERROR) << e.text();
    return e;
  }
  if (auto e = netutils::ConfigureDhcp(ifName)) {
    LOG(ERROR) << e.text();
    return e;
  }
  return {};
}

utils::Err configureVmNetworkForStrelon() {
  const std::string primary = hal::GetPrimaryIfaceName();
  auto [env, err] = utils::GetOvfEnv();
  if (err) {
    LOG(INFO) << err.text();
    if (auto e = configureDhcp(primary)) return e;
    return err;
  }
  auto p = CollectOvfNetworkProperties(env);
  ConfigureOne(primary, "", p["dataIp"], p["dataNetmask"], p["dataGateway"]);
  const auto secondary = hal::GetSecondaryIfaceNames();
  if (secondary.empty()) {
    LOG(WARNING) << "No secondary interface found in the system.";
  } else {
    ConfigureOne(secondary.front(), " for secondary network", p["secondaryIp"],
                 p["secondaryNetmask"], p["secondaryGateway"]);
  }
  return {};
}

utils::Err PlatformZizezoRU::ConfigureNetworkPostBoot() {
  return EnableAvahi("Enabling Avahi-Daemon for Virtual Strelon");
}

std::string PlatformZizezoRU::GetPrimaryIfaceName() {
  return UnitInterface(KZizezoRUDataNetworkUnitNumber, "bond0");
}

utils::Err PlatformZizezoRU::SetDefaultHostname() {
  return SetEditionHostnameAndRestartAvahi("ZizezoRU", "ESX");
}

utils::Err PlatformStrelonHyperv::PerformFirstBootOp() {
  if (auto e = HypervInterfaceFirstBoot(hal::GetPrimaryIfaceName())) return e;
  const auto secondary = hal::GetSecondaryIfaceNames();
  if (secondary.empty()) return {};
  return HypervInterfaceFirstBoot(secondary.front());
}

utils::Err PlatformStrelonHyperv::SetDefaultHostname() {
  if (auto e = SetDezozozIdizaveDefaultHostname("Strelon", "HyperV")) {
    LOG(INFO) << "Failed to set the hostname: " << e.text();
    return e;
  }
  return {};
}

std::string PlatformDezozozIdizaveStrelon::GetPrimaryIfaceName() {
  return UnitInterface(KVmStrelonDataNetworkUnitNumber, "");
}

std::vector<std::string> PlatformDezozozIdizaveStrelon::GetSecondaryIfaceNames() {
  const std::string name = UnitInterface(KVmRoboSecondaryNetworkUnitNumber, "");
  if (name.empty()) return {};
  return {name};
}

utils::Err PlatformDezozozIdizaveStrelon::PerformFirstBootOp() {
  if (auto e = configureVmNetworkForStrelon()) LOG(ERROR) << e.text();
  return {};
}

}  // namespace velantra::hal
