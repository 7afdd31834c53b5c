/*
 * Sizes marvend's thread flags from a node's hardware as the cluster configuration describes it,
 * and tells which product models are eligible for such updates. Each update function works alone:
 * it looks up the node's data, returns without touching a flag when something does not fit, and
 * otherwise sets its flags through SetCommandlineFlag. Neither calls the platform check, so a
 * caller that wants it has to make that call itself.
 */
#include "marvend/base/automatic_gflag_updates.h"

#include <algorithm>

#include <glog/logging.h>

#include "marvend/base/marvend_util.h"

namespace velantra::marvend {
namespace {

using configs::ClusterConfig;

// Thread sizing applies to physical storage nodes only.
bool IsPhysicalStorageNode(const ClusterConfig& config, int64_t node_id) {
  return !config.IsVirtualNode(node_id) &&
         config.GetNodeType(node_id) == ClusterConfig::NodeType::kStorageNode;
}

// The type is looked up in the configuration by disk id, so the disks must belong to this same
// configuration.
int CountDisksOfType(const ClusterConfig& config,
                     const std::vector<const ClusterConfig::Disk*>& disks,
                     ClusterConfig::DiskType type) {
  return std::count_if(disks.begin(), disks.end(), [&](const ClusterConfig::Disk* disk) {
    return config.GetDiskType(disk->id()) == type;
  });
}

}  // namespace

bool IsPlatformEligibleForAutomaticGflagUpdates(
    std::shared_ptr<const configs::ClusterConfig> cluster_config, int64_t node_id) {
  // A null configuration ends the process, while a node that is not in it is only logged and
  // counts as not eligible.
  CHECK(cluster_config);
  auto iter = cluster_config->node_id_map().find(node_id);
  if (iter == cluster_config->node_id_map().end()) {
    LOG(ERROR) << "Node id = " << node_id << " not found in cluster_config. Skipping "
               << "IsPlatformEligibleForAutomaticGflagUpdates";
    return false;
  }
  const int model = iter->second->product_model();
  if (model == 0 || model == 999 || model == 1000) {
    LOG(ERROR) << "Unexpected product model: " << model;
    return false;
  }
  // Both ranges include their ends: 124 and 311 are not eligible, 125 and 312 are. A model number
  // outside them is eligible by default, so a new model that should not be must be added here.
  return !((model >= 1 && model <= 124) || (model >= 300 && model <= 311));
}

void UpdateMarvendEdThreadGFlagsBasedOnConfig(
    std::shared_ptr<const configs::ClusterConfig> cluster_config, int64_t node_id) {
  CHECK(cluster_config);
  if (!IsPhysicalStorageNode(*cluster_config, node_id)) return;
  auto iter = cluster_config->node_id_map().find(node_id);
  if (iter == cluster_config->node_id_map().end()) {
    LOG(ERROR) << "Node id = " << node_id << " not found in cluster_config. Skipping "
               << "UpdateMarvendEdThreadGFlagsBasedOnConfig";
    return;
  }
  const int32_t millicores = iter->second->total_cpu_millicores();
  // Anything below one full core, 1000 millicores, is refused and the flag keeps its value.
  if (millicores <= 999) {
    LOG(ERROR) << "Number of CPU Millicores available is not as expected on node id = "
               << node_id << ". Total CPU Millicores : " << millicores
               << ", expected minimum cpu millicores = 1000. Skipping "
               << "UpdateMarvendEdThreadGFlagsBasedOnConfig";
    return;
  }
  auto disks = cluster_config->node_id_2_disks_map().find(node_id);
  if (disks == cluster_config->node_id_2_disks_map().end()) {
    LOG(ERROR) << "No disks found on node id = " << node_id << ". Skipping "
               << "UpdateMarvendEdThreadGFlagsBasedOnConfig";
    return;
  }
  const int num_ssds =
      CountDisksOfType(*cluster_config, disks->second, ClusterConfig::DiskType::kSSD);
  if (num_ssds == 0) {
    LOG(ERROR) << "Number of SSDs is not as expected on node id = " << node_id
               << ". Number of SSDs : " << num_ssds
               << ", expected minimum count of SSDs = 1. Skipping "
               << "UpdateMarvendEdThreadGFlagsBasedOnConfig";
    return;
  }
  // One and a half threads per core plus eight per SSD. The fraction is cut before the SSD share
  // is added: 16500 millicores and 2 SSDs give 24.75, cut to 24, plus 16, so 40.
  const int32_t threads = static_cast<int32_t>(millicores * 1.5 / 1000.0) + 8 * num_ssds;
  SetCommandlineFlag("marvend_eventdriver_threads", threads);
}

void UpdateMarvendDiskThreadGFlagsBasedOnConfig(
    std::shared_ptr<const configs::ClusterConfig> cluster_config, int64_t node_id) {
  CHECK(cluster_config);
  if (!IsPhysicalStorageNode(*cluster_config, node_id)) return;
  auto disks = cluster_config->node_id_2_disks_map().find(node_id);
  if (disks == cluster_config->node_id_2_disks_map().end()) {
    LOG(ERROR) << "No disks found on node id = " << node_id << ". Skipping "
               << "UpdateMarvendDiskThreadGFlagsBasedOnConfig";
    return;
  }
  const int num_hdds =
      CountDisksOfType(*cluster_config, disks->second, ClusterConfig::DiskType::kHDD);
  // A node without HDDs is sized as if it had one, giving 13 threads, so unlike the SSD count
  // above a zero is no error. The fraction is cut after multiplying: 5 HDDs give 66, where cutting
  // 13.33 first would give 65.
  const int32_t threads = static_cast<int32_t>(std::max(num_hdds, 1) * (40.0 / 3.0));
  SetCommandlineFlag("marvend_high_priority_disk_threads", threads);
  SetCommandlineFlag("marvend_low_priority_disk_threads", threads);
}

}  // namespace velantra::marvend
