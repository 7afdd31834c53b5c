#pragma once

// The AWS cluster manager: obtains its connector context; the cluster
// operations come with their own build.

#include <gflags/gflags_declare.h>

#include "kavix/cloud/cluster_manager_base.h"

DECLARE_int32(kavix_cloud_aws_cluster_manager_eventdriver_threads);

namespace velantra::kavix::cloud::aws {

class AwsClusterManager : public ClusterManagerBase {
 public:
  explicit AwsClusterManager(Params params);
  // Nothing to renew: answers success.
  void RefreshAccessToken(DoneCallback done) override;
};

}  // namespace velantra::kavix::cloud::aws
