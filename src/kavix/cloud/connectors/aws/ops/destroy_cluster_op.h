#pragma once

// Deletes a cluster's CloudFormation stack (named as the cluster, in the
// cluster's region) and waits until the stack is gone. A stack already gone
// is no error.

#include <memory>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/aws/ops/stack_call_op.h"
#include "kavix/cloud/connectors/aws/ops/wait_for_stack_state_nano_op.h"

namespace velantra::kavix::cloud::aws {

class DestroyClusterOp : public StackCallOp {
 public:
  struct Params : BaseParams {
    // Read only; kept alive by the caller until the op has finished.
    const CloudClusterInfo* cloud_cluster_info = nullptr;
  };

  explicit DestroyClusterOp(Params params);
  ~DestroyClusterOp() override;

 protected:
  void StartImpl() override;

 private:
  void DeleteStack();
  void WaitForStackDeletionToComplete();

  Params params_;
  std::shared_ptr<Aws::CloudFormation::CloudFormationClient> cf_client_;
  // Held here, not by its own done callback: that would keep it polling
  // (and reporting) after this op is gone.
  std::shared_ptr<WaitForStackStateNanoOp> wait_op_;
};

}  // namespace velantra::kavix::cloud::aws
