#pragma once

// Deletes every resource group of a cluster at once and waits until Azure
// has finished each deletion. Only groups that carry the tag this system
// puts on the groups it creates are deleted (unless a setting allows any);
// a group that does not exist is a failure. The first failure is the
// outcome, after every group has called back.

#include <functional>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/azure/ops/cluster_lifecycle_op_base.h"

DECLARE_bool(kavix_cloud_azure_destroy_untagged_resource_groups);

namespace velantra::kavix::cloud::azure {

class GCCloudClusterOp : public ClusterLifecycleOpBase {
 public:
  using Params = ResourceGroupsOpParams;
  explicit GCCloudClusterOp(Params params);
  ~GCCloudClusterOp() override;

 protected:
  void StartImpl() override;

 private:
  // Reads the group and deletes it when it carries the tag.
  void CheckTagAndGC(const std::string& name, std::function<void()> done);
  void GCCloudService(const std::string& name, std::function<void()> done);
  void GCReply(const std::string& name, const std::function<void()>& done, const RpcPtr& rpc);

  std::string resource_groups_;
};

}  // namespace velantra::kavix::cloud::azure
