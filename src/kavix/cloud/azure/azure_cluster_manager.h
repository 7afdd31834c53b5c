#pragma once

// The Azure cluster manager: so far it obtains the logged-in connector
// context and renews its token; the cluster operations come with their
// own build.

#include <gflags/gflags_declare.h>

#include "kavix/cloud/cluster_manager_base.h"

DECLARE_int32(kavix_cloud_azure_cluster_manager_eventdriver_threads);

namespace velantra::kavix::cloud::azure {

class AzureClusterManager : public ClusterManagerBase {
 public:
  explicit AzureClusterManager(Params params);
  void RefreshAccessToken(DoneCallback done) override;
};

}  // namespace velantra::kavix::cloud::azure
