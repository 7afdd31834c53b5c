// Phase 2 of a round: the value accepted by a majority that includes this
// node; the spare gets the value too and counts for nothing.
#pragma once

#include <memory>

#include "tolvane/server/paxos/proposer/ops/rpc_sender_base_op.h"

namespace velantra::tolvane::server_paxos::proposer {

class Proposer::SendAcceptOp : public Proposer::RpcSenderBaseOp {
 public:
  SendAcceptOp(std::shared_ptr<const Context> context, Proposer* owner, RoundPtr round,
               ZeroCopyBuffer::PtrConst value_for_acceptance, std::function<void(bool)> done_cb);

  void FinishAndInvokeDoneCb(bool success) override;

 protected:
  void StartImpl() override;

 private:
  std::shared_ptr<AcceptArg> CreateAcceptArg(int64_t node_id) const;
  void AcceptRpcResultCb(int64_t node_id, PaxosErrorProto::Type type,
                         std::shared_ptr<std::string> detail, std::shared_ptr<AcceptResult> result);

  const ZeroCopyBuffer::PtrConst value_for_acceptance_;
  std::function<void(bool)> done_cb_;
};

}  // namespace velantra::tolvane::server_paxos::proposer
