// Last phase of a round: the view marks the accepted value chosen, named by
// its SHA-1; the spare is told too and counts for nothing.
#pragma once

#include <memory>

#include "tolvane/server/paxos/proposer/ops/rpc_sender_base_op.h"

namespace velantra::tolvane::server_paxos::proposer {

class Proposer::SendMarkChosenOp : public Proposer::RpcSenderBaseOp {
 public:
  SendMarkChosenOp(std::shared_ptr<const Context> context, Proposer* owner, RoundPtr round,
                   std::shared_ptr<const std::string> value_checksum,
                   std::function<void(bool)> done_cb);

  void FinishAndInvokeDoneCb(bool success) override;

 protected:
  void StartImpl() override;

 private:
  std::shared_ptr<MarkChosenArg> CreateMarkChosenArg(int64_t node_id) const;
  void MarkChosenRpcResultCb(int64_t node_id, PaxosErrorProto::Type type,
                             std::shared_ptr<std::string> detail,
                             std::shared_ptr<MarkChosenResult> result);

  const std::shared_ptr<const std::string> value_checksum_;
  std::function<void(bool)> done_cb_;
};

}  // namespace velantra::tolvane::server_paxos::proposer
