/*
 * Answers a prepare RPC with the proposal and value already accepted for the instance, when there
 * is one, plus the acceptor's state. ServePrepareRequest starts the op, OwnerLockAcquiredCb passes
 * the request's fields to AdmitAndReadInstance, and ReadInstanceStateDoneCb fills the reply and
 * finishes. The proposal goes into the result proto, while the value bytes go out as the RPC's
 * payload.
 */
#include "tolvane/server/paxos/acceptor/ops/serve_prepare_op.h"

#include <glog/logging.h>

#include "open_util/base/string_util.h"

namespace velantra::tolvane::server_paxos::acceptor {

void Acceptor::ServePrepareRequest(net::ProtoRpc* rpc, const PrepareArg* arg,
                                   PrepareResult* result, google::protobuf::Closure* done) {
  StartRpcHandlerOp<ServePrepareOp>(op_context_, this, rpc, arg, result, done);
}

Acceptor::ServePrepareOp::ServePrepareOp(std::shared_ptr<const Context> context, Acceptor* owner,
                                         net::ProtoRpc* rpc, const PrepareArg* arg,
                                         PrepareResult* result, google::protobuf::Closure* done)
    : RpcHandlerBaseOp(std::move(context), owner, rpc, done, true), arg_(arg), result_(result) {
  // The op fills result_ across callbacks without a lock of its own, so it insists on a runner
  // that executes one closure at a time.
  CHECK(runner()->MaxConcurrency().first == 1) << "Can only run in a single threaded closure runner.";
  CHECK(!runner()->MaxConcurrency().second) << "Can only run in a single threaded closure runner";
  pre_start_cbs_.push_back([this] {
    Trace(StringPrintf("Serving prepare op for instance %ld. Sender node: %ld.",
                       arg_->instance_num(), arg_->sender_node_id()));
  });
}

void Acceptor::ServePrepareOp::OwnerLockAcquiredCb() {
  Trace("OwnerLockAcquiredCb");
  AdmitAndReadInstance(arg_->sender_node_id(), arg_->proposal_id(), arg_->instance_num(),
                       arg_->proposer_instance_range(), result_->mutable_acceptor_state(),
                       [this](bool found, InstanceStatePtr s) {
                         ReadInstanceStateDoneCb(found, std::move(s));
                       });
}

void Acceptor::ServePrepareOp::ReadInstanceStateDoneCb(bool found, InstanceStatePtr instance_state) {
  Trace("ReadInstanceStateDoneCb");
  // Finding nothing is a normal outcome, not an error: the accepted proposal stays unset and no
  // payload is attached.
  if (found && instance_state) {
    CHECK(instance_state->serialized_paxos_value);
    *result_->mutable_accepted_value_proposal() = instance_state->header.proposal();
    // Shared with the stored state; the response never changes it.
    protorpc_->mutable_response()->set_result_payload(
        std::const_pointer_cast<ZeroCopyBuffer>(instance_state->serialized_paxos_value));
  }
  // Needed whether or not a value was found, and it must come before Finish(), which completes the
  // reply.
  owner_->FillAcceptorStateProto(result_->mutable_acceptor_state());
  Finish();
}

}  // namespace velantra::tolvane::server_paxos::acceptor
