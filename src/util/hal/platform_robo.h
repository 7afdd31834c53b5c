// The small-site VMs and virtual editions on a customer's hypervisor: a
// system disk holding "/", bonds recorded in network_config.json, DHCP on
// first boot, and CPU and memory minimums that grow with the cluster's
// data capacity.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "configs/cluster_config.pb.h"
#include "util/hal/platform_virtual.h"

namespace velantra::hal {

inline constexpr int64_t kLargeDataTierBytes = int64_t{8} << 40;  // 8 TiB

// The disks that are not leaving the cluster (an absent removal status
// counts as staying).
std::vector<configs::ClusterConfigProto::Disk> FilterMarkedForRemovalDisks(
    const std::vector<configs::ClusterConfigProto::Disk>& disks);
// The summed capacity of the staying disks whose tier names an HDD tier.
std::pair<int64_t, utils::Err> GetActiveDataDisksTierSize();
// `first`, then the node's other physical NICs in their order.
std::vector<std::string> NicOrderStartingWith(const std::string& first);
// "nproc" and the memory size, each with the minimum for the cluster size.
PlatformInterface::CountAndMinimum CountCpus(int64_t minimum);
PlatformInterface::CountAndMinimum CountMemoryGB(int64_t minimum);
// The ROBO minimums: more above 8 TiB of data capacity (a failed read
// counts as none).
bool HasLargeDataTier();

class PlatformVerovodIridBase : public PlatformVirtual {
 public:
  CountAndMinimum GetCpuCoreCount() override;
  std::string GetDiskTier(const std::string& devPath, const std::string& hctl) override;
  CountAndMinimum GetMemorySizeInGB() override;
  std::vector<std::string> GetNicSlotOrder() override { return {}; }
  std::string GetPrimaryIfaceName() override;
  std::vector<std::string> GetSecondaryIfaceNames() override;
  utils::Err PerformFirstBootOp() override;
  utils::Err SetDefaultHostname() override;
};

class PlatformVerovodIridVirtualBox : public PlatformVerovodIridBase {
 public:
  CountAndMinimum GetCpuCoreCount() override { return {}; }
  MemoryLimitConfig GetMemoryLimitConfig() override { return kSampleMixedMemLimitCfg6G; }
  CountAndMinimum GetMemorySizeInGB() override { return {}; }
  std::vector<std::string> GetNicSlotOrder() override { return NicOrderStartingWith("enp0s3"); }
  utils::Err SetDefaultHostname() override;
};

}  // namespace velantra::hal
