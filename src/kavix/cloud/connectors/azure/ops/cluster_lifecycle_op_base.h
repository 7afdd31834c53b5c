#pragma once

// What the operations over a whole cluster's resource groups share: their
// input, the requests they send themselves (resent on a throttled or
// failed transfer by the connector's rule, each request on its own count)
// a failure record the first failure keeps, and the start of their steps.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

namespace velantra::kavix::cloud::azure {

// Input of the operations over a cluster's resource groups.
struct ResourceGroupsOpParams {
  AzureConnectorBaseOp::BaseParams base_params;
  // Resource-group names separated by commas.
  std::string resource_groups;
};

class ClusterLifecycleOpBase : public NetworkOpBase {
 protected:
  // `resource_group`: the base's resource-group text; the operations over
  // several groups leave it empty.
  explicit ClusterLifecycleOpBase(AzureConnectorBaseOp::BaseParams params);

  // `params` without a resource-group text, for the operations over several
  // groups.
  static AzureConnectorBaseOp::BaseParams WithoutGroup(AzureConnectorBaseOp::BaseParams params) {
    params.resource_group.clear();
    return params;
  }
  // Seconds between the checks of an accepted request's end.
  static constexpr int32_t kStatusPollSecs = 60;

  // The names between commas, untrimmed; empty names stay.
  static std::vector<std::string> SplitGroups(const std::string& groups);
  // When a name of `names` is empty: fails the operation (kInvalidInput,
  // naming `groups`) before any request and answers true.
  bool RefuseEmptyGroupName(const std::vector<std::string>& names, const std::string& groups);

  // Sends once, and again after the retry delay while the answer is
  // retryable (429, 5xx the mapping retries, time-out, transport failure),
  // at most --kavix_azure_ops_max_retries more times. With
  // `stop_after_failure` a recorded failure ends the resending.
  void SendResending(OutgoingRequest outgoing, ReplyHandler reply, bool stop_after_failure,
                     int attempt = 0);

  // Keeps the first failure; kNoError records nothing.
  void RecordFailure(int32_t type, std::string detail);
  bool failed() const { return error_ != 0; }

  // Starts `op` as a step of this operation; `done` gets it back on the
  // runner (at once when already there), and not at all once this
  // operation is gone.
  template <typename Op>
  void StartStep(std::shared_ptr<Op> op, std::function<void(const Op&)> done) {
    Op* raw = op.get();
    std::function<void()> finished = [op = std::move(op), done = std::move(done)] { done(*op); };
    runner_->Wrap(&finished, true, false, true);
    muter_.Wrap(&finished);
    raw->Start(std::move(finished), true, nullptr);
  }
  // The base parameters of a step: this operation's contexts and progress.
  template <typename P>
  void FillStepParams(P* params) const {
    params->op_context = context_;
    params->connector_context = azure_context_;
    params->progress_reporter = progress_reporter_;
  }
};

}  // namespace velantra::kavix::cloud::azure
