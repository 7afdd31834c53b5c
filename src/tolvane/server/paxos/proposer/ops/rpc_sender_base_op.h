// Base of the prepare, accept and mark-chosen phases: one status per view
// node, the reply counts and the majority rule (a majority that includes
// this node's own acceptor).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "tolvane/server/paxos/acceptor/acceptor.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/paxos/proposer/proposer.h"
#include "tolvane/server/paxos/rpc_result_interceptor.h"

namespace velantra::tolvane::server_paxos::proposer {

class Proposer::RpcSenderBaseOp : public misc::BaseOp {
 public:
  RpcSenderBaseOp(std::shared_ptr<const Context> context, Proposer* owner, RoundPtr round);

  virtual void FinishAndInvokeDoneCb(bool success) = 0;
  virtual std::string StatusMapToStr() const;

  template <typename Result>
  void RecordResponse(int64_t node_id, PaxosErrorProto::Type type, std::shared_ptr<Result> result);
  // A kInstanceAlreadyChosen reply: the local acceptor catches up from that
  // node.
  template <typename Result>
  void CatchUpFrom(int64_t node_id, const Result* result);

 protected:
  // The interceptor of the replica (may be null in a replica without one).
  std::shared_ptr<RpcResultInterceptor> interceptor() const;
  bool OnRunner() const;

  // A view node's completion: guarded by this op, posted to the runner,
  // seen first by the interceptor.
  template <typename... Args>
  std::function<void(Args...)> WrapNodeCallback(std::function<void(Args...)> cb) {
    cb = OnOpRunner(this, std::move(cb));
    std::shared_ptr<RpcResultInterceptor> icp = interceptor();
    return icp ? icp->Wrap(std::move(cb)) : cb;
  }
  // The spare's completion: only the interceptor sees the reply.
  template <typename... Args>
  std::function<void(Args...)> SpareCallback() {
    std::function<void(Args...)> ignore = [](Args...) {};
    std::shared_ptr<RpcResultInterceptor> icp = interceptor();
    return icp ? icp->Wrap(std::move(ignore)) : ignore;
  }

  Proposer* const owner_;
  const RoundPtr round_;
  std::unordered_map<int64_t, PaxosErrorProto::Type> status_map_;
  int64_t num_pending_responses_;
  int64_t num_successful_responses_ = 0;
  int64_t num_failed_responses_ = 0;
};

template <typename Result>
void Proposer::RpcSenderBaseOp::CatchUpFrom(int64_t node_id, const Result* result) {
  // The local acceptor is behind the replying node. For a proposer that had
  // a majority accept its values another master chose past it (a reply of
  // a Prepare sent again, or late): a failed reply, no catch-up, its lease
  // ends it.
  if (owner_->last_majority_acceptance_time_ms_ >= 0) {
    LOG(WARNING) << "Node " << node_id << " chose past instance " << round_->instance
                 << " of this proposer, which had been master.";
    return;
  }
  auto range = std::make_shared<InstanceRange>(result ? result->acceptor_state().instance_range()
                                                      : InstanceRange());
  std::shared_ptr<acceptor::Acceptor> acceptor = owner_->ctx_->acceptor_getter();
  if (acceptor) acceptor->ScheduleCatchup(node_id, range, range->max_chosen_instance());
}

template <typename Result>
void Proposer::RpcSenderBaseOp::RecordResponse(int64_t node_id, PaxosErrorProto::Type type,
                                               std::shared_ptr<Result> result) {
  // A reply already queued when the outcome was reached.
  if (finished_) return;
  CHECK_GT(num_pending_responses_, 0) << "num_pending_responses_ > 0";
  --num_pending_responses_;
  status_map_[node_id] = type;
  if (type == PaxosErrorProto::kNoError) {
    ++num_successful_responses_;
  } else {
    if (type == PaxosErrorProto::kInstanceAlreadyChosen) CatchUpFrom(node_id, result.get());
    ++num_failed_responses_;
  }
  const int64_t half = static_cast<int64_t>(round_->node_stubs.size()) / 2;
  if (num_successful_responses_ > half) {
    auto it = status_map_.find(owner_->node_id_);
    if (it != status_map_.end() && it->second == PaxosErrorProto::kNoError) {
      FinishAndInvokeDoneCb(true);
      return;
    }
  }
  if (FLAGS_tolvane_paxos_proposer_wait_for_all_replies_during_failure) {
    if (num_pending_responses_ == 0) FinishAndInvokeDoneCb(false);
    return;
  }
  if (num_failed_responses_ > half || num_pending_responses_ == 0) FinishAndInvokeDoneCb(false);
}

}  // namespace velantra::tolvane::server_paxos::proposer
