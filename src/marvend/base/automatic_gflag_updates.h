#pragma once

// Sizing the storage engine's thread pools from the hardware that the
// cluster configuration records for the node. The updaters change a flag
// only while it holds its default, so an operator's setting wins; the
// program must define the flags they set (marvend_eventdriver_threads,
// marvend_high_priority_disk_threads, marvend_low_priority_disk_threads).

#include <cstdint>
#include <memory>

#include "configs/cluster_config.h"

namespace velantra::marvend {

// Whether the node's platform takes automatic flag updates: false for an
// unknown node, no or a special product model, and the appliance and
// variant models 1..124 and 300..311.
bool IsPlatformEligibleForAutomaticGflagUpdates(
    std::shared_ptr<const configs::ClusterConfig> cluster_config, int64_t node_id);

// Event-driver threads of a physical storage node: 1.5 per CPU core plus 8
// per SSD.
void UpdateMarvendEdThreadGFlagsBasedOnConfig(
    std::shared_ptr<const configs::ClusterConfig> cluster_config, int64_t node_id);

// High- and low-priority disk threads of a physical storage node: 40 per 3
// HDDs, for at least one.
void UpdateMarvendDiskThreadGFlagsBasedOnConfig(
    std::shared_ptr<const configs::ClusterConfig> cluster_config, int64_t node_id);

}  // namespace velantra::marvend
