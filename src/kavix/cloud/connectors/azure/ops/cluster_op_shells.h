#pragma once

// The cluster operations the Azure cluster manager starts, with the
// inputs they take. Their steps come with their own build; until then each
// finishes at once, saying it is not built.

#include <memory>
#include <string>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

namespace velantra::kavix::cloud::azure {

// Finishes with kInvalidRequest "<name>: not built".
class ClusterOpShell : public NetworkOpBase {
 protected:
  ClusterOpShell(const char* name, std::shared_ptr<const misc::BaseOp::Context> op_context,
                 std::shared_ptr<ConnectorContext> connector_context,
                 std::function<void(std::string)> progress_reporter)
      : NetworkOpBase(std::move(op_context), std::move(connector_context),
                      std::move(progress_reporter), ""),
        name_(name) {}
  ~ClusterOpShell() override;
  void StartImpl() override;

 private:
  const char* const name_;
};

// Input of the operations over a cluster's resource groups.
struct ResourceGroupsOpParams {
  AzureConnectorBaseOp::BaseParams base_params;
  std::string resource_groups;
};

class GCCloudClusterOp : public ClusterOpShell {
 public:
  using Params = ResourceGroupsOpParams;
  explicit GCCloudClusterOp(Params params)
      : ClusterOpShell("GCCloudClusterOp", std::move(params.base_params.op_context),
                       std::move(params.base_params.connector_context),
                       std::move(params.base_params.progress_reporter)) {}
};

class ClusterWideActionBaseOp : public ClusterOpShell {
 public:
  using Params = ResourceGroupsOpParams;

 protected:
  ClusterWideActionBaseOp(const char* name, Params params)
      : ClusterOpShell(name, std::move(params.base_params.op_context),
                       std::move(params.base_params.connector_context),
                       std::move(params.base_params.progress_reporter)) {}
};

class ShutdownCloudClusterOp : public ClusterWideActionBaseOp {
 public:
  explicit ShutdownCloudClusterOp(Params params)
      : ClusterWideActionBaseOp("ShutdownCloudClusterOp", std::move(params)) {}
};

class StartupCloudClusterOp : public ClusterWideActionBaseOp {
 public:
  explicit StartupCloudClusterOp(Params params)
      : ClusterWideActionBaseOp("StartupCloudClusterOp", std::move(params)) {}
};

class RestartCloudClusterOp : public ClusterWideActionBaseOp {
 public:
  explicit RestartCloudClusterOp(Params params)
      : ClusterWideActionBaseOp("RestartCloudClusterOp", std::move(params)) {}
};

class DeleteVelantraVMsOp : public ClusterOpShell {
 public:
  struct Params {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    std::shared_ptr<const CloudClusterInfo> cloud_cluster_info;
    std::function<void(std::string)> progress_reporter;
  };
  explicit DeleteVelantraVMsOp(Params params)
      : ClusterOpShell("DeleteVelantraVMsOp", std::move(params.op_context),
                       std::move(params.connector_context), std::move(params.progress_reporter)) {}
};

}  // namespace velantra::kavix::cloud::azure
