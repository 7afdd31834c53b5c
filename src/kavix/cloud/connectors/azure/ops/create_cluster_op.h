#pragma once

// The create_cluster command: creates the cluster's VMs, then forms the
// cluster from their addresses. The first failure ends it; what was made
// stays, and is listed for the operator.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/azure/ops/create_velantra_cluster_op.h"
#include "kavix/cloud/connectors/azure/ops/create_velantra_vms_op.h"

DECLARE_bool(kavix_cloud_azure_should_create_velantra_cluster);

namespace velantra::kavix::cloud::azure {

class CreateClusterOp : public NetworkOpBase {
 public:
  struct Params {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    const CloudClusterInfo* cloud_cluster_info = nullptr;
    std::function<void(std::string)> progress_reporter;
  };

  explicit CreateClusterOp(Params params);
  ~CreateClusterOp() override;

  // The formation's parameters from the description and the results.
  static CreateVelantraClusterOp::Params FormationParams(
      const CloudClusterInfo& info,
      const std::vector<std::shared_ptr<CreateDeploymentOp::Result>>& results);

  // The "resources that may remain" line of the create in progress in this
  // process, once its plan is known; "" otherwise. What a run that is
  // interrupted, or ends before the create does, tells the operator.
  static std::string PendingLeftoverLine();

 protected:
  void StartImpl() override;

 private:
  void TryCreateVelantraCluster();
  void ReportLeftovers();
  std::string LeftoverLine() const;

  const CloudClusterInfo* const cloud_cluster_info_;
  std::vector<std::shared_ptr<CreateDeploymentOp::Result>> deployment_results_;
  std::vector<std::string> planned_groups_;
  std::vector<std::string> planned_accounts_;
};

}  // namespace velantra::kavix::cloud::azure
