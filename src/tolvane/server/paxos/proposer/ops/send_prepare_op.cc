#include "tolvane/server/paxos/proposer/ops/send_prepare_op.h"

#include <glog/logging.h>

#include <algorithm>

#include "open_util/base/string_util.h"
#include "tolvane/server/paxos/base/paxos_error.h"
#include "tolvane/server/paxos/base/paxos_utils.h"
#include "tolvane/server/paxos/rpc_result_interceptor.h"

namespace velantra::tolvane::server_paxos::proposer {

Proposer::SendPrepareOp::SendPrepareOp(std::shared_ptr<const Context> context, Proposer* owner,
                                       RoundPtr round, DoneCallback done_cb)
    : RpcSenderBaseOp(std::move(context), owner, std::move(round)), done_cb_(std::move(done_cb)) {
  CHECK(runner_->MaxConcurrency().first == 1)
      << "Can only run in a single threaded closure runner.";
  CHECK(!runner_->MaxConcurrency().second) << "Can only run in a single threaded closure runner";
}

void Proposer::SendPrepareOp::StartImpl() {
  if (mem_tracer_) {
    mem_tracer_->Print(0, StringPrintf("Sending prepare for instance %ld", round_->instance));
  }
  if (!round_->run_full_round) {
    FinishAndInvokeDoneCb(true);
    return;
  }
  VLOG(1) << "Running a full round of paxos for round: " << RoundToStr(*round_);
  for (const auto& [node_id, stub] : round_->node_stubs) SendTo(node_id, stub);
}

void Proposer::SendPrepareOp::SendTo(int64_t node_id,
                                     const std::shared_ptr<stub::StubInterface>& stub) {
  stub::StubInterface::PrepareDoneCb cb =
      [this](int64_t id, PaxosErrorProto::Type type, std::shared_ptr<std::string> detail,
             std::shared_ptr<PrepareResult> result, ZeroCopyBuffer::PtrConst value) {
        PrepareRpcResultCb(id, type, std::move(detail), std::move(result), std::move(value));
      };
  cb = WrapNodeCallback(std::move(cb));
  if (!stub) {
    cb(node_id, PaxosErrorProto::kUnresolvable, nullptr, nullptr, nullptr);
    return;
  }
  auto arg = std::make_shared<PrepareArg>();
  arg->set_sender_node_id(owner_->node_id_);
  arg->set_receiver_node_id(node_id);
  *arg->mutable_proposal_id() = *round_->proposal;
  arg->set_instance_num(round_->instance);
  if (round_->instance_range) *arg->mutable_proposer_instance_range() = *round_->instance_range;
  arg->set_sender_cluster_id(owner_->cluster_id_);
  if (mem_tracer_) {
    mem_tracer_->Print(0, StringPrintf("Sending prepare rpc to node % ld endpt : %s", node_id,
                                       stub->remote_endpoint().c_str()));
  }
  stub->Prepare(node_id, std::move(arg), std::move(cb));
}

bool Proposer::SendPrepareOp::MaybeResendAfterLease(int64_t node_id, const PrepareResult* result) {
  // Only a lease that runs out within one lease length is waited for (a
  // failed round would back off and start again about as late), and up to
  // its end once per node and round: a lease renewed meanwhile refuses
  // again.
  if (!result || !result->acceptor_state().has_lease_remaining_msecs()) return false;
  // Only for a candidate: a proposer that had a majority accept its values
  // was master, and once another node holds the lease it is not ahead any
  // more (a later answer may say the instance was chosen elsewhere).
  if (owner_->last_majority_acceptance_time_ms_ >= 0) return false;
  const int64_t remaining_ms = std::max<int64_t>(0, result->acceptor_state().lease_remaining_msecs());
  const int64_t lease_ms = FLAGS_tolvane_process_restart_time_ms + FLAGS_tolvane_network_rtt_ms;
  int& resends = resent_after_lease_[node_id];
  if (remaining_ms > lease_ms || resends >= kMaxResendsAfterLease) return false;
  auto it = round_->node_stubs.find(node_id);
  if (it == round_->node_stubs.end()) return false;
  // A lease the refusing node's own candidate holds ends early when that
  // candidate gives way to this one: asked again at growing spacing, the
  // last time once the lease ran out. A millisecond past the end: the
  // acceptor's lease check is inclusive.
  const int64_t early_ms = static_cast<int64_t>(kFirstResendOnceCaughtUpMs) << resends;
  const bool last = !result->acceptor_state().leased_to_own_candidate() || early_ms > remaining_ms ||
                    resends + 1 >= kMaxResendsAfterLease;
  const int64_t delay_ms = last ? remaining_ms + 1 : early_ms;
  resends = last ? kMaxResendsAfterLease : resends + 1;
  std::shared_ptr<stub::StubInterface> stub = it->second;
  std::function<void()> again = [this, node_id, stub] {
    if (!finished_) SendTo(node_id, stub);
  };
  muter()->Wrap(&again);
  runner_->Add(std::move(again), static_cast<int>(delay_ms));
  VLOG(1) << "Prepare refused by node " << node_id << " for a lease running out in "
          << remaining_ms << " ms; sending it again in " << delay_ms << " ms.";
  return true;
}

bool Proposer::SendPrepareOp::MaybeResendOnceCaughtUp(int64_t node_id) {
  // The node catches up from this one (it scheduled that on refusing) and
  // cannot promise until it has: asked again at growing spacing, a bounded
  // number of times, instead of the round waiting for a silent node's
  // deadline. A Prepare sent again under the same proposal only repeats a
  // promise.
  if (node_id == owner_->node_id_) return false;
  int& resends = resent_once_caught_up_[node_id];
  if (resends >= kMaxResendsOnceCaughtUp) return false;
  auto it = round_->node_stubs.find(node_id);
  if (it == round_->node_stubs.end()) return false;
  const int delay_ms = kFirstResendOnceCaughtUpMs << resends;
  ++resends;
  std::shared_ptr<stub::StubInterface> stub = it->second;
  std::function<void()> again = [this, node_id, stub] {
    if (!finished_) SendTo(node_id, stub);
  };
  muter()->Wrap(&again);
  runner_->Add(std::move(again), delay_ms);
  VLOG(1) << "Prepare refused by node " << node_id << ", which is behind and catching up; "
          << "sending it again in " << delay_ms << " ms.";
  return true;
}

void Proposer::SendPrepareOp::PrepareRpcResultCb(int64_t node_id, PaxosErrorProto::Type type,
                                                 std::shared_ptr<std::string> /*detail*/,
                                                 std::shared_ptr<PrepareResult> result,
                                                 ZeroCopyBuffer::PtrConst value) {
  if (finished_) return;
  if (mem_tracer_) {
    mem_tracer_->Print(0, StringPrintf("Received prepare response from node %ld with error %s",
                                       node_id, PaxosError::ToString(type)));
  }
  if (type == PaxosErrorProto::kNoError && value) {
    LOG(INFO) << "Acceptor " << node_id << " provided a value during prepare.";
    CHECK(result && result->has_accepted_value_proposal())
        << "Check failed: result->has_accepted_value_proposal() ";
    CHECK_GE(PaxosUtils::ProposalCmp(*round_->proposal, result->accepted_value_proposal()), 0)
        << "PaxosUtils::ProposalCmp(*round_->proposal, result->accepted_value_proposal()) >= 0";
    if (!highest_accepted_value_.first ||
        PaxosUtils::ProposalCmp(result->accepted_value_proposal(), *highest_accepted_value_.first) >
            0) {
      highest_accepted_value_.first =
          std::make_shared<const ProposalId>(result->accepted_value_proposal());
      highest_accepted_value_.second = value;
    }
  }
  if (type == PaxosErrorProto::kLeasedToAnotherNode && MaybeResendAfterLease(node_id, result.get())) {
    return;
  }
  if (type == PaxosErrorProto::kPreviousInstanceUnchosen && MaybeResendOnceCaughtUp(node_id)) {
    return;
  }
  // A node ahead of this one chose the round's instance already: nothing
  // but that value can be chosen there, and the local acceptor catches it
  // up. The round ends at once rather than after a silent node's deadline.
  if (type == PaxosErrorProto::kInstanceAlreadyChosen && node_id != owner_->node_id_ &&
      owner_->last_majority_acceptance_time_ms_ < 0) {
    LOG(INFO) << "Prepare of " << RoundToStr(*round_) << ": node " << node_id
              << " chose the instance already; catching up and giving the round up.";
    status_map_[node_id] = type;
    CatchUpFrom(node_id, result.get());
    FinishAndInvokeDoneCb(false);
    return;
  }
  // A candidate preempted by a higher proposal gives way at once: waiting
  // for the rest (an unreachable node's deadline) and then running above
  // that proposal would duel with its round. Decided before the reply is
  // counted: an op that finishes there may be gone when that returns.
  if (type == PaxosErrorProto::kPreempted &&
      round_->paxos_value->header->value_type() == PaxosValueHeader::kBecomeMaster) {
    LOG(INFO) << "Prepare of " << RoundToStr(*round_) << " preempted by node " << node_id
              << "; giving way.";
    status_map_[node_id] = type;
    FinishAndInvokeDoneCb(false);
    return;
  }
  RecordResponse(node_id, type, result);
}

void Proposer::SendPrepareOp::FinishAndInvokeDoneCb(bool success) {
  CHECK(OnRunner()) << "Check failed: cr_->IsWorkerThread() ";
  if (success) {
    ZeroCopyBuffer::PtrConst value = highest_accepted_value_.second
                                         ? highest_accepted_value_.second
                                         : PaxosUtils::SerializePaxosValue(round_->paxos_value);
    post_finish_cbs_.push_back([cb = done_cb_, value] { cb(true, value); });
  } else {
    LOG(INFO) << "Paxos round " << RoundToStr(*round_) << " failed in "
              << "the prepare phase. Status from nodes: " << StatusMapToStr();
    post_finish_cbs_.push_back([cb = done_cb_] { cb(false, nullptr); });
  }
  Finish();
}

}  // namespace velantra::tolvane::server_paxos::proposer
