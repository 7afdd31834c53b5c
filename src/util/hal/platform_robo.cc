/*
 * Counts the CPUs and memory of a small-site VM and pairs each count with a minimum that depends
 * on the cluster's data capacity. The capacity comes from the cluster config: disks leaving the
 * cluster are dropped, the HDD tiers of the rest are summed, and the sum is compared with
 * kLargeDataTierBytes. The count is taken first, and the config is read only if that worked.
 * Nothing is cached, so the CPU and memory questions each read the config again. The remaining
 * methods settle interface names, the first DHCP request and the host name.
 */
#include "util/hal/platform_robo.h"

#include <charconv>

#include <glog/logging.h>

#include "util/hal/cluster_config_dump.h"
#include "util/hal/disk_kinds.h"
#include "util/hal/network_config.h"
#include "util/netutils/bonds.h"
#include "util/utils/exec_utils.h"
#include "util/utils/nic_info.h"
#include "util/utils/node_ops.h"

namespace velantra::hal {

// Keeps the input order and copies the disks, so the result outlives the argument. A status other
// than kDontRemove drops the disk, including one whose removal is still under way.
std::vector<configs::ClusterConfigProto::Disk> FilterMarkedForRemovalDisks(
    const std::vector<configs::ClusterConfigProto::Disk>& disks) {
  std::vector<configs::ClusterConfigProto::Disk> kept;
  for (const auto& d : disks) {
    if (!d.has_removal_state() ||
        d.removal_state().status() == configs::ClusterConfigProto::RemovalState::kDontRemove) {
      kept.push_back(d);
    }
  }
  return kept;
}

// On a failed read the size is 0 and the error is set, so a caller must look at the error to tell
// that from a cluster without HDDs.
std::pair<int64_t, utils::Err> GetActiveDataDisksTierSize() {
  auto [config, err] = GetClusterConfig();
  if (err) return {0, utils::Err("Failed to read cluster config with error " + err.text() + "\n")};
  const std::vector<configs::ClusterConfigProto::Disk> all(config.disk_vec().begin(),
                                                           config.disk_vec().end());
  int64_t total = 0;
  for (const auto& d : FilterMarkedForRemovalDisks(all)) {
    // A case-sensitive substring test: "SATA-HDD" counts and "PCIeSSD" does not.
    if (d.tier().find("HDD") != std::string::npos) total += d.max_capacity_bytes();
  }
  return {total, {}};
}

bool HasLargeDataTier() {
  auto [bytes, err] = GetActiveDataDisksTierSize();
  if (err) LOG(INFO) << err.text();
  // Strictly greater, so exactly 8 TiB still gets the lower minimums. After a failed read bytes is
  // 0 and the answer is false.
  return bytes > kLargeDataTierBytes;
}

std::vector<std::string> NicOrderStartingWith(const std::string& first) {
  std::vector<std::string> order = {first};
  for (const auto& nic : utils::GetPhysicalNicInfo().NicList) {
    // `first` is already at the head, whether or not the node has such a NIC, so it is skipped
    // here to avoid listing it twice.
    if (nic.Name != first) order.push_back(nic.Name);
  }
  return order;
}

PlatformInterface::CountAndMinimum CountCpus(int64_t minimum) {
  utils::ExecResult r = utils::Execute("nproc", {});
  if (r.err) return {0, 0, r.err};
  LOG(INFO) << "cpu count. " << r.output;
  const std::string text = utils::TrimWhitespace(r.output);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first non-digit without an error, so "12x" would read as 12. Requiring
  // the end to be reached refuses it. The trim above is needed because nproc ends its line with a
  // newline.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return {0, 0, utils::Err("nproc printed \"" + text + "\", not a number")};
  }
  return {n, minimum, {}};
}

PlatformInterface::CountAndMinimum CountMemoryGB(int64_t minimum) {
  auto [gb, err] = utils::GetTotalMemoryInGB();
  if (err) return {0, 0, err};
  LOG(INFO) << "Current Memory Size is :" << gb << " GB.";
  return {gb, minimum, {}};
}

PlatformInterface::CountAndMinimum PlatformVerovodIridBase::GetCpuCoreCount() {
  auto r = CountCpus(0);
  // The 0 passed above is only a placeholder. It is replaced after a successful count, so a failed
  // nproc returns its error without a config read.
  if (!r.err) r.minimum = HasLargeDataTier() ? 8 : 4;
  return r;
}

PlatformInterface::CountAndMinimum PlatformVerovodIridBase::GetMemorySizeInGB() {
  auto r = CountMemoryGB(0);
  if (!r.err) r.minimum = HasLargeDataTier() ? 60 : 30;
  return r;
}

std::string PlatformVerovodIridBase::GetDiskTier(const std::string& devPath,
                                                 const std::string& hctl) {
  return getDiskTierVirtual(devPath, hctl, {"/"});
}

// The lowercase g matters: it names the free function, while GetPrimaryIfaceName would be this
// method calling itself without end.
std::string PlatformVerovodIridBase::GetPrimaryIfaceName() { return getPrimaryIfaceName(); }

std::vector<std::string> PlatformVerovodIridBase::GetSecondaryIfaceNames() {
  return GetSecondaryBondName();
}

utils::Err PlatformVerovodIridBase::PerformFirstBootOp() {
  // The failure is logged and not returned, so a node without a DHCP server still completes its
  // first boot.
  if (auto e = netutils::ConfigureDhcp(hal::GetPrimaryIfaceName())) LOG(ERROR) << e.text();
  return {};
}

utils::Err PlatformVerovodIridBase::SetDefaultHostname() {
  return utils::SetHostname("virtual-edition");
}

utils::Err PlatformVerovodIridVirtualBox::SetDefaultHostname() {
  return utils::SetHostname("virtual-robo-vb");
}

}  // namespace velantra::hal
