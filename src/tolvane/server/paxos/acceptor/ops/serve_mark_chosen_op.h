// Marks this acceptor's copy of a value chosen when its SHA-1 matches.
#pragma once

#include "tolvane/server/paxos/acceptor/ops/rpc_handler_base_op.h"

namespace velantra::tolvane::server_paxos::acceptor {

class Acceptor::ServeMarkChosenOp : public Acceptor::RpcHandlerBaseOp {
 public:
  ServeMarkChosenOp(std::shared_ptr<const Context> context, Acceptor* owner, net::ProtoRpc* rpc,
                    const MarkChosenArg* arg, MarkChosenResult* result,
                    google::protobuf::Closure* done);

 protected:
  void OwnerLockAcquiredCb() override;

 private:
  // Runs before the admission checks, so a sender that is ahead triggers a catch-up even if it is
  // then refused. Without a cache the own maximum counts as -1.
  void MaybeScheduleCatchup();
  // Ignores found: a null state or value already means nothing was accepted.
  void ReadInstanceStateDoneCb(bool found, InstanceStatePtr instance_state);

  const MarkChosenArg* const arg_;
  MarkChosenResult* const result_;
};

}  // namespace velantra::tolvane::server_paxos::acceptor
