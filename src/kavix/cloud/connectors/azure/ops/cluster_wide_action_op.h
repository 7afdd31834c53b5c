#pragma once

// Starts, deallocates or restarts every VM of a cluster's resource groups:
// lists each group, sends one action per VM, follows each accepted action
// to its end and reports the first failure, after every group is done.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/cluster_lifecycle_op_base.h"

namespace velantra::kavix::cloud::azure {

class ClusterWideActionBaseOp : public ClusterLifecycleOpBase {
 public:
  using Params = ResourceGroupsOpParams;
  ~ClusterWideActionBaseOp() override;

 protected:
  explicit ClusterWideActionBaseOp(Params params);

  void StartImpl() override;
  // printf format of the action's URL: endpoint, subscription, group, VM.
  virtual const char* ActionUrl() const = 0;

 private:
  void ClusterWideAction(const std::string& resource_group_name, std::function<void()> done_cb);
  void VMSpecificAction(const std::string& resource_group_name, std::function<void()> done_cb,
                        int index);
  void ActionReply(const std::string& resource_group_name, const std::string& vm_name,
                   const std::function<void()>& done_cb, const RpcPtr& rpc);

  std::string resource_groups_;
  std::unordered_map<std::string, std::shared_ptr<AzureConnectorInterface::ListEntityResults>>
      vm_list_map_;
};

class StartupCloudClusterOp : public ClusterWideActionBaseOp {
 public:
  explicit StartupCloudClusterOp(Params params) : ClusterWideActionBaseOp(std::move(params)) {}
  ~StartupCloudClusterOp() override;

 protected:
  const char* ActionUrl() const override;
};

class ShutdownCloudClusterOp : public ClusterWideActionBaseOp {
 public:
  explicit ShutdownCloudClusterOp(Params params) : ClusterWideActionBaseOp(std::move(params)) {}
  ~ShutdownCloudClusterOp() override;

 protected:
  const char* ActionUrl() const override;
};

class RestartCloudClusterOp : public ClusterWideActionBaseOp {
 public:
  explicit RestartCloudClusterOp(Params params) : ClusterWideActionBaseOp(std::move(params)) {}
  ~RestartCloudClusterOp() override;

 protected:
  const char* ActionUrl() const override;
};

}  // namespace velantra::kavix::cloud::azure
