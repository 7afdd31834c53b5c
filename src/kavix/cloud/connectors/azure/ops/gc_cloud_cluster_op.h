#pragma once

// Deletes every resource group of a cluster at once and waits until Azure
// has finished each deletion. A group already gone counts as deleted; the
// first failure is the outcome, after every group has called back.

#include <functional>
#include <string>

#include "kavix/cloud/connectors/azure/ops/cluster_lifecycle_op_base.h"

namespace velantra::kavix::cloud::azure {

class GCCloudClusterOp : public ClusterLifecycleOpBase {
 public:
  using Params = ResourceGroupsOpParams;
  explicit GCCloudClusterOp(Params params);
  ~GCCloudClusterOp() override;

 protected:
  void StartImpl() override;

 private:
  void GCCloudService(const std::string& name, std::function<void()> done);
  void GCReply(const std::string& name, const std::function<void()>& done, const RpcPtr& rpc);

  std::string resource_groups_;
};

}  // namespace velantra::kavix::cloud::azure
