#pragma once

// The Azure cluster manager: obtains the logged-in connector context,
// forwards token renewal and credential validation to the Azure
// connector, and turns each cluster request into one cluster operation on
// its serial runner.

#include <gflags/gflags_declare.h>

#include "kavix/cloud/cluster_manager_base.h"

DECLARE_int32(kavix_cloud_azure_cluster_manager_eventdriver_threads);

namespace velantra::kavix::cloud::azure {

class AzureClusterManager : public ClusterManagerBase {
 public:
  explicit AzureClusterManager(Params params);

  void RefreshAccessToken(DoneCallback done) override;
  void ValidateCloudTargetConfig(DoneCallback done) override;
  VELANTRA_CLUSTER_REQUEST_OVERRIDES

 private:
  // Starts `op`; `done` gets its final error unless the manager is gone.
  template <typename Op>
  void StartClusterOp(std::shared_ptr<Op> op, DoneCallback done);
  // An operation's Params over the cluster's resource groups.
  template <typename P>
  P GroupParams(const CloudClusterInfo* info, ProgressReporter progress_reporter);
  void CheckRequest(const DoneCallback& done, const ProgressReporter& progress_reporter);
};

}  // namespace velantra::kavix::cloud::azure
