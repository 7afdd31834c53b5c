#pragma once

// Deploys a whole cluster from its description: the nodes' custom image
// (its raw file authorised for, uploaded and built when no image of that
// name exists), the node VMs, the wait until they run, the subnet's gateway
// and mask, the cluster-creator program and, for a next-generation cluster,
// the register-target program. A failure from the node VMs on destroys what
// was made unless rollback is switched off, in which case what was left is
// told to the operator.

#include <memory>
#include <string>
#include <vector>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_virtual_machines_op.h"

namespace velantra::kavix::cloud::gcp {

class CreateClusterOp : public GcpConnectorBaseOp {
 public:
  struct Params : BaseParams {
    // Kept alive by the caller until the operation has finished.
    const CloudClusterInfo* cloud_cluster_info = nullptr;
  };

  static constexpr char kNoExternalTarget[] =
      "External target details should be specified to register target.";

  explicit CreateClusterOp(Params params);
  ~CreateClusterOp() override;

  // Why the description cannot be deployed ("" when it can).
  static std::string CheckDescription(const CloudClusterInfo* info);
  // What a failed deployment without rollback leaves in the cloud.
  static std::string LeftBehind(const CloudClusterInfo& info, bool image_made);

  // Steps run, in order, by their method names (for the tests and the log).
  const std::vector<std::string>& steps() const { return steps_; }
  bool rolled_back() const { return rolled_back_; }

 protected:
  void StartImpl() override;

 private:
  void CheckIfImageExists();
  void AuthenticateGCloudCommands();
  void UploadImageFile();
  void CreateImage();
  void CreateInstances();
  void WaitForDesiredVMState();
  void GetSubnetInfo();
  void IssueCreateCluster();
  void IssueRegisterTargetRequest();
  void RollbackClusterCreate();
  // The child's outcome as this operation's, then the end.
  void FailWith(const GcpConnectorBaseOp& child);
  // The node list's addresses in its order; false, with the outcome set,
  // when a VM has none.
  bool NodeAddresses(std::vector<std::string>* out);
  // Runs `step` queued on the runner, muted with this operation.
  void Next(void (CreateClusterOp::*step)());
  void Step(const char* name, const char* log_line, const char* status);
  const GoogleCloudClusterInfo& gcp() const;

  const Params params_;
  std::shared_ptr<ListVirtualMachinesOp::VMList> node_list_;
  std::string subnet_gateway_;
  std::string subnet_mask_;
  std::vector<std::string> steps_;
  bool image_made_ = false;
  bool rolled_back_ = false;
};

}  // namespace velantra::kavix::cloud::gcp
