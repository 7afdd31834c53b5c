/*
 * Sets up networking at first boot for VMs on ESX and decides their NIC order, using the
 * properties and adapters of the OVF environment. configureVmNetworkOnEsx takes DHCP when the
 * environment is unreadable or carries no settings, and otherwise puts static addresses on the
 * primary and the first secondary interface. GetNicSlotOrder takes the bond slaves from the saved
 * network config when that file exists and from the OVF adapters when it doesn't, then lists the
 * other NICs after them. The edition platform builds on this with its own hostname and with CPU
 * and memory minimums that depend on the chassis model.
 */
#include "util/hal/platform_esx.h"

#include <glog/logging.h>

#include <map>

#include "util/hal/chassis_models.h"
#include "util/hal/hardware_common.h"
#include "util/hal/network_config.h"
#include "util/hal/platform_physical.h"
#include "util/netutils/bonds.h"
#include "util/netutils/ip_utils.h"
#include "util/netutils/net_generic.h"
#include "util/netutils/routes.h"
#include "util/utils/ip_util.h"
#include "util/utils/nic_info.h"
#include "util/utils/node_ops.h"

namespace velantra::hal {
namespace {

// Turns the optional result of the MAC lookup into a pair with an error. The message ends in a
// newline, and a test compares it in full.
std::pair<utils::LanInterfaceInfo, utils::Err> LanInfoForMac(const std::string& mac) {
  if (auto info = utils::GetLanInfoForMacAddress(mac)) return {*info, {}};
  return {{}, utils::Err("Could not find interface info for mac address " + mac + "\n")};
}

bool IsDezozozIdizave16() {
  return FindHardwareModel() == ConvertChassisModelNameToEnum("DezozozIdizave16");
}

}  // namespace

utils::Err EsxDhcp(const std::string& iface) {
  LOG(INFO) << "Configuring DHCP for " << iface;
  if (auto e = netutils::ConfigureDhcp(iface)) {
    LOG(ERROR) << e.text();
    return e;
  }
  return {};
}

// Returns nothing, so after a logged failure the caller simply goes on with its next step.
void EsxConfigureStatic(const std::string& iface, const std::string& ip, const std::string& mask,
                        const std::string& gateway) {
  LOG(INFO) << "Configuring IP " << ip << ", Netmask " << mask << ", Gateway " << gateway
            << ", MTU " << kEsxStaticMtu << " for " << iface;
  if (auto e = netutils::ValidateAndConfigureNetwork(iface, ip, mask, gateway, kEsxStaticMtu, 1,
                                                      true, false)) {
    LOG(ERROR) << e.text();
  }
}

std::pair<utils::LanInterfaceInfo, utils::Err> getLanInfoForNetworkUnitNumber(int unit) {
  auto [env, err] = utils::GetOvfEnv();
  if (err) {
    LOG(ERROR) << "Cannot read OVF environment: " << err.text();
    return {{}, err};
  }
  for (const auto& a : env.EthAdapterSection.Adapters) {
    // Units are compared as text, so 7 matches "7" but not "07". The first match wins here, while
    // assignBondSlavesUsingOvfEnv treats a second adapter on a unit as an error.
    if (a.Unit == std::to_string(unit)) return LanInfoForMac(a.MacAddr);
  }
  return {{}, utils::Err("Could not find OVF adapter entry for interface unit number " +
                         std::to_string(unit) + "\n")};
}

std::map<std::string, std::string> CollectOvfNetworkProperties(const utils::ovf::Result& env) {
  // Seeding the six keys makes this map the list of known properties as well as the result.
  // Unknown keys are looked up with find and so never added, which keeps them from counting as
  // settings in configureVmNetworkOnEsx.
  std::map<std::string, std::string> props = {
      {"dataIp", ""},      {"dataNetmask", ""},      {"dataGateway", ""},
      {"secondaryIp", ""}, {"secondaryNetmask", ""}, {"secondaryGateway", ""}};
  for (const auto& p : env.PropertySection.Properties) {
    if (auto it = props.find(p.Key); it != props.end()) {
      it->second = p.Value;  // the last occurrence wins
    } else {
      LOG(WARNING) << "Found unknown property " << p.Key << " with value " << p.Value;
    }
  }
  return props;
}

bool IsDuplicateIp(const std::string& ifName, const std::string& ip) {
  if (auto e = netutils::ResetInterface(ifName)) {
    LOG(INFO) << "Reset Interface " << ifName << " failed with error " << e.text();
    return false;
  }
  // The probe answers through its error: when one is set, the address is kept off the interface.
  if (auto [e, mac] = netutils::CheckForDuplicateIp(ifName, ip); e) {
    LOG(ERROR) << e.text();
    return true;
  }
  return false;
}

std::pair<utils::ovf::Result, utils::Err> OvfEnvOrDhcp(const std::string& primary) {
  auto [env, err] = utils::GetOvfEnv();
  if (err) {
    LOG(INFO) << err.text();
    if (auto e = EsxDhcp(primary)) return {{}, e};
  }
  // The read error is passed on even when DHCP worked. It tells configureVmNetworkOnEsx that `env`
  // holds nothing to apply and that it should stop there.
  return {env, err};
}

utils::Err configureVmNetworkOnEsx() {
  const std::string primary = hal::GetPrimaryIfaceName();
  auto [env, err] = OvfEnvOrDhcp(primary);
  if (err) return err;
  auto props = CollectOvfNetworkProperties(env);
  bool any = false;
  // One non-empty value among the six is enough to choose the static path. A property present with
  // an empty value counts the same as an absent one, so an environment holding just dataIp=""
  // still leads to DHCP.
  for (const auto& [k, v] : props) any = any || !v.empty();
  if (!any) {
    if (auto e = EsxDhcp(primary)) return e;
    LOG(INFO) << "Configured DHCP successfully for " << primary;
    return {};
  }
  // A duplicate address skips the default route too, as that route belongs to the same interface
  // and gateway. The secondary interface below is configured either way.
  if (!IsDuplicateIp(primary, props["dataIp"])) {
    EsxConfigureStatic(primary, props["dataIp"], props["dataNetmask"], props["dataGateway"]);
    if (auto e = netutils::SetDefaultRoute(primary, props["dataGateway"], true)) {
      LOG(ERROR) << e.text();
    }
  }
  // The first secondary interface takes the secondary settings; further ones are left as they are.
  const auto secondary = hal::GetSecondaryIfaceNames();
  if (secondary.empty()) {
    LOG(WARNING) << "No secondary interfaces found in the system.";
  } else {
    EsxConfigureStatic(secondary.front(), props["secondaryIp"], props["secondaryNetmask"],
                    props["secondaryGateway"]);
  }
  return {};
}

std::pair<std::pair<std::string, std::string>, utils::Err> assignBondSlavesUsingOvfEnv(
    const utils::ovf::Result& env) {
  std::string primary, secondary;
  for (const auto& a : env.EthAdapterSection.Adapters) {
    // `slot` points at the name this adapter is to fill: unit 7 the primary, unit 8 the secondary.
    // Other units give null and are skipped before their MAC is looked up, so an unknown MAC on
    // them is no error.
    std::string* slot = a.Unit == std::to_string(KVmRoboDataNetworkUnitNumber)        ? &primary
                        : a.Unit == std::to_string(KVmRoboSecondaryNetworkUnitNumber) ? &secondary
                                                                                       : nullptr;
    if (!slot) continue;
    // A filled slot means an earlier adapter had the same unit. Neither can be preferred, so the
    // whole assignment fails instead of letting the later one win.
    if (!slot->empty()) {
      return {{}, utils::Err("Device name should be empty. There are multiple adapters with the "
                             "same unit number: " + a.Unit)};
    }
    auto [info, err] = LanInfoForMac(a.MacAddr);
    if (err) return {{}, err};
    *slot = info.Name;
  }
  // A unit that no adapter uses leaves its name empty without an error, and callers have to expect
  // that.
  return {{primary, secondary}, {}};
}

std::pair<std::string, std::string> assignBondSlavesUsingPrevBondInfo(
    const std::vector<std::string>& nics) {
  auto [info, err] = GetNetworkConfig();
  if (err) {
    LOG(ERROR) << "Get network config failed with error: " << err.text();
    return {};
  }
  // Turns the saved config round, from bonds with their slaves to a bond name for each slave MAC.
  // The present NICs are then matched by MAC, and the saved interface names play no part.
  std::map<std::string, std::string> bond_of_mac;
  for (const auto& b : info.BondConfig.BondInfo) {
    // A bond saved without slave data adds nothing to the map.
    if (!b.BondSlave) continue;
    for (const auto& [name, slave] : *b.BondSlave) bond_of_mac[slave.BondSlaveMac] = b.BondName;
  }
  std::map<std::string, std::vector<std::string>> slaves;
  for (const auto& nic : nics) {
    if (auto it = bond_of_mac.find(utils::GetMacAddress(nic)); it != bond_of_mac.end()) {
      slaves[it->second].push_back(nic);
    }
  }
  // Slaves of bond0 come before those of bond1, each group in the order of `nics`, and the first
  // two become primary and secondary. With eth0 in bond1 and eth1 in bond0 the result is eth1,
  // eth0; with eth0 and eth1 both in bond0, a slave of bond1 is not returned.
  std::vector<std::string> ordered = slaves["bond0"];
  ordered.insert(ordered.end(), slaves["bond1"].begin(), slaves["bond1"].end());
  return {ordered.size() > 0 ? ordered[0] : "", ordered.size() > 1 ? ordered[1] : ""};
}

std::vector<std::string> PlatformVerovodIridEsx::GetNicSlotOrder() {
  std::vector<std::string> nics;
  for (const auto& n : utils::GetPhysicalNicInfo().NicList) nics.push_back(n.Name);
  std::pair<std::string, std::string> slaves;
  // The existence of the file decides the source, not what it yields: if it exists but names no
  // slaves, the OVF environment is still not read.
  if (utils::RegularFileExists(kNetworkConfigFile)) {
    slaves = assignBondSlavesUsingPrevBondInfo(nics);
    LOG(INFO) << "Get bond slaves from previous bond info. PrimaryBondSlave: " << slaves.first
              << " SecondaryBondSlave: " << slaves.second;
  } else {
    LOG(INFO) << "Could not find network_config JSON file.";
    auto [env, err] = utils::GetOvfEnv();
    if (err) {
      LOG(ERROR) << "Cannot read OVF environment: " << err.text();
    } else if (auto [s, serr] = assignBondSlavesUsingOvfEnv(env); serr) {
      // An environment that contradicts itself names no slaves.
      LOG(ERROR) << serr.text();
    } else {
      slaves = s;
      LOG(INFO) << "Get bond slaves from OVF. PrimaryBondSlave: " << slaves.first
                << " SecondaryBondSlave: " << slaves.second;
    }
  }
  // The slaves go first and the remaining NICs follow in their listed order. For eth0, eth1, eth2
  // with slaves eth2 and eth0 the result is eth2, eth0, eth1. Empty slave names are left out, so
  // without slaves the order is just the listed one.
  std::vector<std::string> order;
  for (const auto& s : {slaves.first, slaves.second}) {
    if (!s.empty()) order.push_back(s);
  }
  for (const auto& n : nics) {
    if (n != slaves.first && n != slaves.second) order.push_back(n);
  }
  std::string list;
  for (const auto& n : order) list += (list.empty() ? "" : " ") + n;
  LOG(INFO) << "Bond slaves in order: [" << list << "]";
  return order;
}

std::pair<std::string, bool> PlatformVerovodIridEsx::GetDefaultGrubConfigFilePath() {
  return {std::string(kGrubConfDir) + "/grub.esx", false};
}

utils::Err PlatformVerovodIridEsx::PerformFirstBootOp() {
  // The error is logged and success returned, so a network that can't be configured doesn't hold
  // up first boot.
  if (auto e = configureVmNetworkOnEsx()) LOG(ERROR) << e.text();
  return {};
}

utils::Err PlatformVerovodIridEsx::SetDefaultHostname() {
  return utils::SetHostname("virtual-robo-esx");
}

utils::Err PlatformDezozozIdizaveEsx::ConfigureNetworkPostBoot() {
  return EnableAvahi("Enabling Avahi-Daemon for Dezozoz Idizave");
}

// The minimum is set after a successful count, since it depends on the chassis: 8 cores for the
// model IsDezozozIdizave16 recognises, 4 for others. On an error it is not touched.
PlatformInterface::CountAndMinimum PlatformDezozozIdizaveEsx::GetCpuCoreCount() {
  auto r = CountCpus(0);
  if (!r.err) r.minimum = IsDezozozIdizave16() ? 8 : 4;
  return r;
}

// Works like GetCpuCoreCount, with minimums of 60 and 30 GB.
PlatformInterface::CountAndMinimum PlatformDezozozIdizaveEsx::GetMemorySizeInGB() {
  auto r = CountMemoryGB(0);
  if (!r.err) r.minimum = IsDezozozIdizave16() ? 60 : 30;
  return r;
}

utils::Err PlatformDezozozIdizaveEsx::SetDefaultHostname() {
  return SetEditionHostnameAndRestartAvahi("VE", "ESX");
}

}  // namespace velantra::hal
