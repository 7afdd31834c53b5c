#pragma once

// Grows a cluster by `num_vms` node VMs of its description: lists the
// cluster's node VMs in its zone, numbers the new ones above the highest
// node number found, creates them in parallel and waits, within the VM
// state deadline, until every node VM of the cluster runs.

#include <cstdint>
#include <string>
#include <vector>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

namespace velantra::kavix::cloud::gcp {

class AddNodesOp : public GcpConnectorBaseOp {
 public:
  struct Params : BaseParams {
    // Kept alive by the caller until the operation has finished.
    const CloudClusterInfo* cloud_cluster_info = nullptr;
  };

  explicit AddNodesOp(Params params);
  ~AddNodesOp() override;

  // The highest node number among `names` of nodes `<prefix><digits>`
  // (other names count as 0; so does an empty list); -1 when a number
  // does not fit in 32 bits.
  static int64_t HighestNodeNumber(const std::string& prefix, const std::vector<std::string>& names);

 protected:
  void StartImpl() override;

 private:
  void GetCurrentInstances();
  void CreateInstances(int32_t highest_instance_num);
  void WaitForDesiredVMState();
  const std::string& zone() const;

  const Params params_;
};

}  // namespace velantra::kavix::cloud::gcp
