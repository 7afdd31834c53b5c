#pragma once

// Before a cluster is created: the security group and the subnet of its
// description exist in its region and can be read with its credentials.

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

namespace velantra::kavix::cloud::aws {

class ValidateClusterFirewallOp : public AwsConnectorBaseOp {
 public:
  struct Params {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    std::function<void(std::string)> progress_reporter;
    // Not owned; outlives the operation.
    const CloudClusterInfo* cloud_cluster_info = nullptr;
  };

  explicit ValidateClusterFirewallOp(Params params);
  ~ValidateClusterFirewallOp() override;

 protected:
  void StartImpl() override;

 private:
  void FetchSubnetInfo();
  const AWSCloudClusterInfo& Aws() const;

  Params params_;
};

}  // namespace velantra::kavix::cloud::aws
