/*
 * Sends CloudFormation a DeleteStack for the stack that bears the cluster's name, then lets a
 * child op poll until that stack is gone. StartImpl checks the input and gets the client,
 * DeleteStack sends the request and goes back to itself when RetryOrFinish grants another try, and
 * WaitForStackDeletionToComplete turns the child's result into this op's result. The child's
 * callbacks capture this, so they are wrapped by muter_, which the destructor uses before any
 * member goes away.
 */
#include "kavix/cloud/connectors/aws/ops/destroy_cluster_op.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/wait_for_stack_state_nano_op.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;
namespace Cf = Aws::CloudFormation;

// The base is built before params_, so it reads the contexts and the reporter before params is
// moved from.
DestroyClusterOp::DestroyClusterOp(Params params)
    : StackCallOp(params.context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  CHECK(params_.cloud_cluster_info);
}

DestroyClusterOp::~DestroyClusterOp() {
  // Muting comes before the wait, so no further callback begins while a running one is waited for.
  // wait_op_ goes last because such a callback may still use it.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  wait_op_.reset();
}

void DestroyClusterOp::StartImpl() {
  if (mem_tracer()) mem_tracer()->Print(0, "StartImpl");
  const CloudClusterInfo& info = *params_.cloud_cluster_info;
  // The client lookup needs a region, and DeleteStack a name.
  if (info.physical_location().empty() || info.name().empty()) {
    error_ = ErrorProto::kInvalidRequest;
    // The name is tested first, so with both fields empty the detail speaks of the name.
    error_detail_ = info.name().empty() ? "Cluster name (the stack name) is not provided"
                                        : "AWS region is not provided";
    LOG(ERROR) << error_detail_;
    Finish();
    return;
  }
  cf_client_ = GetCloudFormationClient(info.physical_location());
  CHECK(cf_client_);
  DeleteStack();
}

void DestroyClusterOp::DeleteStack() {
  const CloudClusterInfo& info = *params_.cloud_cluster_info;
  VLOG(2) << "Deleting the cloud formation stack: " << info.name()
          << " from the region: " << info.physical_location();
  Cf::Model::DeleteStackRequest request;
  request.StackName = info.name();
  using Outcome = Cf::CloudFormationClient::Outcome<Cf::Model::DeleteStackResult>;
  // A retry calls DeleteStack again, so it builds a new request and a new handler.
  auto done = OnRunner(std::function<void(Outcome)>([this](Outcome outcome) {
    MaybeRefreshOperationId(30, false);
    if (outcome.IsSuccess()) {
      WaitForStackDeletionToComplete();
      return;
    }
    // Deleting a stack twice is harmless, so a transient refusal is sent
    // again under the connector's retry rule.
    RetryOrFinish(outcome.GetError(),
                  StringPrintf("Failed to delete stack: %s with error: %s",
                               params_.cloud_cluster_info->name().c_str(),
                               outcome.GetError().GetMessage().c_str()),
                  [this] { DeleteStack(); });
  }));
  // The handler keeps its own copy of done, which would otherwise be gone when this method
  // returns.
  cf_client_->DeleteStackAsync(
      request, [done](const Cf::CloudFormationClient*, const Cf::Model::DeleteStackRequest&,
                      const Outcome& outcome) { done(outcome); });
}

void DestroyClusterOp::WaitForStackDeletionToComplete() {
  if (mem_tracer()) mem_tracer()->Print(0, "WaitForStackDeletionToComplete");
  WaitForStackStateNanoOp::Params p;
  p.context = params_.context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.cf_client = cf_client_;
  p.stack_name = params_.cloud_cluster_info->name();
  p.desired_state = WaitForStackStateNanoOp::kDeleteComplete;
  wait_op_ = std::make_shared<WaitForStackStateNanoOp>(std::move(p));
  // The done callback captures this raw pointer and leaves the ownership with wait_op_.
  WaitForStackStateNanoOp* wait = wait_op_.get();
  std::function<void()> refresh = [this] { MaybeRefreshOperationId(30, false); };
  muter_.Wrap(&refresh);
  wait->AddOpIdRefreshListener(std::move(refresh));
  std::function<void()> done = [this, wait] {
    // The wait is still inside its own Finish: let it go once that is over.
    runner_->Add([finished = std::move(wait_op_)] {});
    if (wait->error() != ErrorProto::kNoError) {
      error_ = wait->error();
      error_detail_ = wait->error_detail();
      Finish();
      return;
    }
    progress_reporter_(StringPrintf("Cloud formation stack: %s is deleted",
                                    params_.cloud_cluster_info->name().c_str()));
    Finish();
  };
  // The muter wraps the inner call and the runner the outer one, so muting still takes effect on a
  // call that the runner has queued.
  muter_.Wrap(&done);
  runner_->Wrap(&done, true, false, true);
  wait->Start(std::move(done), true);
}

}  // namespace velantra::kavix::cloud::aws
