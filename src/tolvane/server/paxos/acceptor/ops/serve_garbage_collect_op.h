// Queues deletion of instances below the latest checkpoint and view record.
#pragma once

#include "tolvane/server/paxos/acceptor/ops/rpc_handler_base_op.h"

namespace velantra::tolvane::server_paxos::acceptor {

class Acceptor::ServeGarbageCollectOp : public Acceptor::RpcHandlerBaseOp {
 public:
  ServeGarbageCollectOp(std::shared_ptr<const Context> context, Acceptor* owner,
                        net::ProtoRpc* rpc, const GarbageCollectArg* arg,
                        GarbageCollectResult* result, google::protobuf::Closure* done);

 protected:
  void OwnerLockAcquiredCb() override;

 private:
  const GarbageCollectArg* const arg_;
};

}  // namespace velantra::tolvane::server_paxos::acceptor
