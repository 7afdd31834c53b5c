#include "tolvane/server/paxos/acceptor/ops/serve_accept_op.h"

#include <chrono>

#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "tolvane/server/paxos/acceptor/instance_info_cache.h"
#include "tolvane/server/paxos/base/paxos_utils.h"

namespace velantra::tolvane::server_paxos::acceptor {

void Acceptor::ServeAcceptRequest(net::ProtoRpc* rpc, const AcceptArg* arg, AcceptResult* result,
                                  google::protobuf::Closure* done) {
  StartRpcHandlerOp<ServeAcceptOp>(op_context_, this, rpc, arg, result, done);
}

Acceptor::ServeAcceptOp::ServeAcceptOp(std::shared_ptr<const Context> context, Acceptor* owner,
                                       net::ProtoRpc* rpc, const AcceptArg* arg,
                                       AcceptResult* result, google::protobuf::Closure* done)
    : RpcHandlerBaseOp(std::move(context), owner, rpc, done, true), arg_(arg), result_(result) {
  pre_start_cbs_.push_back([this] {
    const auto& payload = protorpc_->request()->arg_payload();
    Trace(StringPrintf("Serving accept for instance %ld. Payload size: %ld, Sender node_id: %ld",
                       arg_->instance_num(), payload ? payload->size() : 0L,
                       arg_->sender_node_id()));
  });
}

void Acceptor::ServeAcceptOp::OwnerLockAcquiredCb() {
  Trace("OwnerLockAcquiredCb");
  // The value comes from the network: one that does not parse is refused
  // before it can reach the stored state.
  const auto& payload = protorpc_->request()->arg_payload();
  std::string parse_error;
  if (!payload) {
    FailBadRequest("Accept without a value payload");
    return;
  }
  if (!PaxosUtils::TryParsePaxosValue(payload, &parse_error)) {
    FailBadRequest("Accept payload is not a Paxos value: " + parse_error);
    return;
  }
  AdmitAndReadInstance(arg_->sender_node_id(), arg_->proposal_id(), arg_->instance_num(),
                       arg_->proposer_instance_range(), result_->mutable_acceptor_state(),
                       [this](bool found, InstanceStatePtr s) {
                         ReadInstanceStateDoneCb(found, std::move(s));
                       },
                       [this] {
                         owner_->NoteRefusedAccept(arg_->sender_node_id(),
                                                   protorpc_->mutable_response()->AppError());
                       });
}

void Acceptor::ServeAcceptOp::ReadInstanceStateDoneCb(bool found, InstanceStatePtr instance_state) {
  Trace("ReadInstanceStateDoneCb");
  const ZeroCopyBuffer::PtrConst payload = protorpc_->request()->arg_payload();
  CHECK(payload);
  if (found && instance_state) {
    CHECK(!instance_state->header.is_chosen());
    CHECK_EQ(arg_->instance_num(), instance_state->header.instance());
    if (payload->Sha1Checksum() != instance_state->serialized_paxos_value->Sha1Checksum()) {
      const int cmp =
          PaxosUtils::ProposalCmp(instance_state->header.proposal(), arg_->proposal_id());
      CHECK_LE(cmp, 0);
      if (cmp == 0) {
        // One proposal never carries two values.
        FailBadRequest(StringPrintf("A different value for instance %ld under the proposal %s "
                                    "it was accepted with",
                                    arg_->instance_num(),
                                    PaxosUtils::ProposalToStr(arg_->proposal_id()).c_str()));
        return;
      }
      // A higher proposal may carry another value: the proposer learned
      // in its Prepare that no value was chosen yet.
      LOG(WARNING) << "Overriding a previously accepted value at instance: "
                   << arg_->instance_num() << " under the higher proposal "
                   << PaxosUtils::ProposalToStr(arg_->proposal_id()) << " (was "
                   << PaxosUtils::ProposalToStr(instance_state->header.proposal())
                   << "); our node id is " << owner_->node_id_ << " sender node id is "
                   << arg_->sender_node_id();
    }
  }
  owner_->FillAcceptorStateProto(result_->mutable_acceptor_state());
  if (owner_->lease_state_ && owner_->lease_state_->lessee_node_id == owner_->node_id_ &&
      arg_->sender_node_id() != owner_->node_id_) {
    // Only a master (or a lease of its own still running) would be
    // overtaken. A lease left by this node's own election round that lost
    // has run out here, and refusing the winner would leave it without
    // this vote.
    const bool own_lease_runs =
        owner_->lease_state_->expiry_time >= std::chrono::steady_clock::now();
    if (own_lease_runs || owner_->mastership_acquired()) {
      PaxosUtils::FailStop(owner_->node_id_,
                           "Check failed: arg_->sender_node_id() == owner_->node_id_ This node "
                           "lost mastership as lease expired.");
      FailBadRequest("This node lost mastership and is stopping.");
      return;
    }
    LOG(INFO) << "The lease of node " << owner_->node_id_
              << "'s own round ran out and it is not master; node " << arg_->sender_node_id()
              << " takes the lease.";
  }
  // An Accept of this node's own round that already gave way (its reply
  // may come after the rival's) is taken without a lease.
  if (arg_->sender_node_id() != owner_->node_id_ || owner_->mastership_acquired() ||
      PaxosUtils::ProposalCmp(arg_->proposal_id(), owner_->gave_way_proposal_) > 0) {
    owner_->GiveLease(arg_->sender_node_id(), arg_->proposal_id());
  }
  std::function<void()> done = OnRunner(std::function<void()>([this] { Finish(); }));
  Trace("Submitting the accepted value to dshm.");
  owner_->AcceptValue(arg_->proposal_id(), arg_->instance_num(), payload, std::move(done));
}

}  // namespace velantra::tolvane::server_paxos::acceptor
