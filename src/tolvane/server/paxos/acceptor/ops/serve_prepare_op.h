// First Paxos phase: promise the proposal and report what was accepted.
#pragma once

#include "tolvane/server/paxos/acceptor/ops/rpc_handler_base_op.h"

namespace velantra::tolvane::server_paxos::acceptor {

// Serves one prepare RPC. The op does not own arg_ or result_, so both must stay valid until it
// has finished.
class Acceptor::ServePrepareOp : public Acceptor::RpcHandlerBaseOp {
 public:
  ServePrepareOp(std::shared_ptr<const Context> context, Acceptor* owner, net::ProtoRpc* rpc,
                 const PrepareArg* arg, PrepareResult* result, google::protobuf::Closure* done);

 protected:
  void OwnerLockAcquiredCb() override;

 private:
  // A false found and a null instance_state are treated alike: the reply then reports no accepted
  // value.
  void ReadInstanceStateDoneCb(bool found, InstanceStatePtr instance_state);

  const PrepareArg* const arg_;
  PrepareResult* const result_;
};

}  // namespace velantra::tolvane::server_paxos::acceptor
