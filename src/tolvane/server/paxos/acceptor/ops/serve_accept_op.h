// Second Paxos phase: store the value under the promised proposal and
// grant the sender the lease.
#pragma once

#include "tolvane/server/paxos/acceptor/ops/rpc_handler_base_op.h"

namespace velantra::tolvane::server_paxos::acceptor {

class Acceptor::ServeAcceptOp : public Acceptor::RpcHandlerBaseOp {
 public:
  ServeAcceptOp(std::shared_ptr<const Context> context, Acceptor* owner, net::ProtoRpc* rpc,
                const AcceptArg* arg, AcceptResult* result, google::protobuf::Closure* done);

 protected:
  void OwnerLockAcquiredCb() override;

 private:
  void ReadInstanceStateDoneCb(bool found, InstanceStatePtr instance_state);

  const AcceptArg* const arg_;
  AcceptResult* const result_;
};

}  // namespace velantra::tolvane::server_paxos::acceptor
