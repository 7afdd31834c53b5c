// Base of the acceptor's RPC handlers: holds the owner lock from the grant
// until the operation finishes, then answers the RPC.
#pragma once

#include <google/protobuf/service.h>

#include <memory>
#include <string>

#include "open_util/misc/base_op.h"
#include "open_util/net/protorpc.h"
#include "tolvane/server/paxos/acceptor/acceptor.h"

namespace velantra::tolvane::server_paxos::acceptor {

class Acceptor::RpcHandlerBaseOp : public misc::BaseOp {
 public:
  ~RpcHandlerBaseOp() override;

 protected:
  RpcHandlerBaseOp(std::shared_ptr<const Context> context, Acceptor* owner, net::ProtoRpc* rpc,
                   google::protobuf::Closure* done, bool exclusive);

  void StartImpl() override;
  virtual void OwnerLockAcquiredCb() = 0;
  bool CheckConstraintsForPrepareAndAccept(int64_t sender_node_id, const ProposalId& proposal_id,
                                           int64_t instance_num,
                                           const InstanceRange& proposer_instance_range,
                                           AcceptorState* acceptor_state);

  // The four admission checks, then the promise raised and the instance
  // read; on refusal refused runs (if set), the op finishes and cb never
  // runs.
  void AdmitAndReadInstance(int64_t sender_node_id, const ProposalId& proposal_id,
                            int64_t instance_num, const InstanceRange& proposer_instance_range,
                            AcceptorState* acceptor_state,
                            std::function<void(bool, InstanceStatePtr)> cb,
                            const std::function<void()>& refused = nullptr);

  void Trace(const std::string& text) {
    if (mem_tracer()) mem_tracer()->Print(0, text);
  }
  // Muted with this op and delivered on its runner.
  template <typename... Args>
  std::function<void(Args...)> OnRunner(std::function<void(Args...)> cb) {
    muter()->Wrap(&cb);
    runner()->Wrap(&cb, false, true, false);
    return cb;
  }
  // Refuses a request that cannot be served as sent.
  void FailBadRequest(const std::string& reason);

  Acceptor* const owner_;
  net::ProtoRpc* const protorpc_;
  google::protobuf::Closure* const done_;
  const bool exclusive_;
  // Whether done_ has run; an op destroyed before that answers with an
  // error, so the server's request does not wait (and leak) for good.
  bool answered_ = false;
};

// Starts a handler op of the acceptor's operation context.
template <typename Op, typename Arg, typename Result>
void StartRpcHandlerOp(const std::shared_ptr<const misc::BaseOp::Context>& ctx, Acceptor* owner,
                       net::ProtoRpc* rpc, const Arg* arg, Result* result,
                       google::protobuf::Closure* done) {
  auto op = std::make_shared<Op>(ctx, owner, rpc, arg, result, done);
  op->Start(nullptr, true, nullptr);
}

}  // namespace velantra::tolvane::server_paxos::acceptor
