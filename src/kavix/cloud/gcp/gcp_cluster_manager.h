#pragma once

// The GCP cluster manager: obtains its connector context; the cluster
// operations come with their own build.

#include <gflags/gflags_declare.h>

#include "kavix/cloud/cluster_manager_base.h"

DECLARE_int32(kavix_cloud_gcp_cluster_manager_eventdriver_threads);

namespace velantra::kavix::cloud::gcp {

class GcpClusterManager : public ClusterManagerBase {
 public:
  explicit GcpClusterManager(Params params);
  // Nothing to renew or validate here: both answer success.
  void RefreshAccessToken(DoneCallback done) override;
  void ValidateCloudTargetConfig(DoneCallback done) override;
};

}  // namespace velantra::kavix::cloud::gcp
