/*
 * Gives a Hyper-V VM its network at first boot. HypervFirstBoot first tries to carry eth0's static
 * settings over to the primary interface, and a result of true from that attempt sends it on to
 * DHCP. The move collects what it needs from eth0 before it changes anything, and clears eth0
 * last.
 */
#include "util/hal/platform_hyperv.h"

#include <glog/logging.h>

#include "util/hal/network_config.h"
#include "util/hal/platform_kvm_ahv.h"
#include "util/hal/platform_physical.h"
#include "util/netutils/bonds.h"
#include "util/netutils/interface.h"
#include "util/netutils/ip_utils.h"
#include "util/utils/net_probe.h"
#include "util/utils/node_ops.h"

namespace velantra::hal {
namespace {

constexpr char kEth0[] = "eth0";

}  // namespace

bool MaybeAssignDhcpFrom(const utils::LanInterfaceInfo& eth0, const std::string& ifName) {
  if (eth0.IpAddresses.empty() || eth0.IpNets.empty()) return true;
  const std::string& address = eth0.IpAddresses.front();
  const utils::SubnetParts net = utils::SplitSubnetCIDR(eth0.IpNets.front());
  if (net.err) {
    LOG(ERROR) << net.err.text();
    return true;
  }
  // Gateway and MTU are read before `ifName` is touched, so a missing one leads to DHCP on an
  // unchanged interface.
  auto [gateway, gerr] = netutils::GetLocalNodeGateway(kEth0);
  if (gerr) {
    LOG(ERROR) << gerr.text();
    return true;
  }
  auto [mtu, merr] = netutils::GetLocalNodeMtu(kEth0);
  if (merr) {
    LOG(ERROR) << merr.text();
    return true;
  }
  if (auto e = netutils::ConfigureMtu(ifName, std::to_string(mtu), false)) {
    LOG(ERROR) << "MTU update failed for IfName:" << ifName << " failed with error:" << e.text();
    return true;
  }
  LOG(INFO) << "Found static IPv4 info " << address << " " << net.prefix_len << " " << gateway
            << ". Assigning it to primary interface " << ifName;
  netutils::IpInfo ip{address, net.prefix_len, gateway, false, false};
  if (auto [changed, aerr] = netutils::AssignIpToInterface(ifName, ip, false); aerr) {
    LOG(ERROR) << "Assign IP to the IfName:" << ifName << " failed with error:" << aerr.text();
    return true;
  }
  // Has to stay last: every failure above returns with eth0 still holding its address.
  netutils::FlushInterfaceAddrs(kEth0);
  return false;
}

bool MaybeAssignDhcp(const std::string& ifName) {
  return MaybeAssignDhcpFrom(utils::GetLanInfo(kEth0), ifName);
}

utils::Err HypervFirstBoot() {
  const std::string primary = hal::GetPrimaryIfaceName();
  // False means the static settings are already in place, so DHCP must not be started.
  if (!MaybeAssignDhcp(primary)) return {};
  LOG(INFO) << "Configure DHCP on interface " << primary;
  if (auto e = netutils::ConfigureDhcp(primary)) {
    LOG(ERROR) << e.text();
    return e;
  }
  return {};
}

std::pair<std::string, bool> PlatformHypervCommon::GetDefaultGrubConfigFilePath() {
  // Shares its boot-loader file with the Azure platform.
  return {std::string(kGrubConfDir) + "/grub.azure", false};
}

utils::Err PlatformVerovodIridHyperv::SetDefaultHostname() {
  return utils::SetHostname("virtual-robo-hyperv");
}
utils::Err PlatformDezozozIdizaveHyperv::SetDefaultHostname() {
  return SetEditionHostnameAndRestartAvahi("VE", "HyperV");
}

}  // namespace velantra::hal
