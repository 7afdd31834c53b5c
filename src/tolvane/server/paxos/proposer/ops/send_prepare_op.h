// Phase 1 of a round: promises from a majority, and the value accepted
// under the highest proposal if some acceptor holds one.
#pragma once

#include <map>
#include <memory>
#include <utility>

#include "tolvane/server/paxos/proposer/ops/rpc_sender_base_op.h"

namespace velantra::tolvane::server_paxos::proposer {

class Proposer::SendPrepareOp : public Proposer::RpcSenderBaseOp {
 public:
  using DoneCallback = std::function<void(bool, ZeroCopyBuffer::PtrConst)>;
  SendPrepareOp(std::shared_ptr<const Context> context, Proposer* owner, RoundPtr round,
                DoneCallback done_cb);

  void FinishAndInvokeDoneCb(bool success) override;

 protected:
  void StartImpl() override;

 private:
  void SendTo(int64_t node_id, const std::shared_ptr<stub::StubInterface>& stub);
  // Sends the Prepare to node_id again once the lease that refused it ran
  // out; false when that is not worth waiting for.
  bool MaybeResendAfterLease(int64_t node_id, const PrepareResult* result);
  // Sends the Prepare to node_id again a little later, the node being
  // behind this one; false once that was done often enough.
  bool MaybeResendOnceCaughtUp(int64_t node_id);
  void PrepareRpcResultCb(int64_t node_id, PaxosErrorProto::Type type,
                          std::shared_ptr<std::string> detail,
                          std::shared_ptr<PrepareResult> result, ZeroCopyBuffer::PtrConst value);

  // 20, 40, ... 640 ms: a catch-up of a few instances fits well within.
  static constexpr int kFirstResendOnceCaughtUpMs = 20;
  static constexpr int kMaxResendsOnceCaughtUp = 6;
  // After a lease refusal: early ones only for a rival candidate's lease.
  static constexpr int kMaxResendsAfterLease = 8;

  DoneCallback done_cb_;
  std::map<int64_t, int> resent_after_lease_;
  std::map<int64_t, int> resent_once_caught_up_;
  std::pair<std::shared_ptr<const ProposalId>, ZeroCopyBuffer::PtrConst> highest_accepted_value_;
};

}  // namespace velantra::tolvane::server_paxos::proposer
