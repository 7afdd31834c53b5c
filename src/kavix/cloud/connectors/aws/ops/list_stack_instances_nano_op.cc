/*
 * Pages through a stack's resources and gathers the physical ids of its EC2 instances. StartImpl
 * creates the list and sends the first request; PageDone filters each reply, then finishes or
 * stores the page token and queues the next request on the runner. The token and the list are
 * members, so they carry over from page to page.
 */
#include "kavix/cloud/connectors/aws/ops/list_stack_instances_nano_op.h"

#include <glog/logging.h>

#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::aws {

namespace Cf = Aws::CloudFormation;

// The base is initialized first and reads fields of params, so the move into params_ comes only
// after those reads.
ListStackInstancesNanoOp::ListStackInstancesNanoOp(Params params)
    : StackCallOp(params.context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  CHECK(params_.cf_client);
  CHECK(!params_.stack_name.empty());
}

ListStackInstancesNanoOp::~ListStackInstancesNanoOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void ListStackInstancesNanoOp::StartImpl() {
  if (mem_tracer()) mem_tracer()->SetAttr("stack_name", params_.stack_name);
  instance_ids_ = std::make_shared<std::vector<std::string>>();
  ListStackResources();
}

void ListStackInstancesNanoOp::ListStackResources() {
  if (mem_tracer()) mem_tracer()->Print(0, "ListStackResources");
  Cf::Model::ListStackResourcesRequest request;
  request.StackName = params_.stack_name;
  // Empty on the first call, later the token from the last good page. A failed reply leaves it as
  // it was, so a retry asks for the same page again.
  request.NextToken = next_token_;
  auto done = OnRunner(std::function<void(Outcome)>([this](Outcome o) { PageDone(o); }));
  params_.cf_client->ListStackResourcesAsync(
      request, [done](const Cf::CloudFormationClient*, const Cf::Model::ListStackResourcesRequest&,
                      const Outcome& outcome) { done(outcome); });
}

void ListStackInstancesNanoOp::PageDone(const Outcome& outcome) {
  MaybeRefreshOperationId(30, false);
  if (!outcome.IsSuccess()) {
    const auto& error = outcome.GetError();
    RetryOrFinish(error,
                  StringPrintf("Failed to list resources associated with the stack: %s, with "
                               "error: %s",
                               params_.stack_name.c_str(), error.GetMessage().c_str()),
                  [this] { ListStackResources(); });
    return;
  }
  num_retries_ = 0;
  const auto& page = outcome.GetResult();
  VLOG(2) << "Found " << page.StackResourceSummaries.size() << " resources\n";
  for (const auto& r : page.StackResourceSummaries) {
    VLOG(2) << "Found resource type: " << r.ResourceType << ", logical id: " << r.LogicalResourceId
            << ", physical id: " << r.PhysicalResourceId;
    if (r.ResourceType == "AWS::EC2::Instance") instance_ids_->push_back(r.PhysicalResourceId);
  }
  if (page.NextToken.empty()) {
    Finish();
    return;
  }
  next_token_ = page.NextToken;
  std::function<void()> next = [this] { ListStackResources(); };
  // The closure holds a bare this and may still be queued when the op goes away, so it is tied to
  // the muter the destructor uses.
  muter_.Wrap(&next);
  runner_->ExecuteOrAdd(std::move(next));
}

}  // namespace velantra::kavix::cloud::aws
