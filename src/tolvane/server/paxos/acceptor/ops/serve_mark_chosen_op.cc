#include "tolvane/server/paxos/acceptor/ops/serve_mark_chosen_op.h"

#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "tolvane/server/paxos/acceptor/instance_info_cache.h"
#include "tolvane/server/paxos/base/paxos_utils.h"

namespace velantra::tolvane::server_paxos::acceptor {

void Acceptor::ServeMarkChosenRequest(net::ProtoRpc* rpc, const MarkChosenArg* arg,
                                      MarkChosenResult* result, google::protobuf::Closure* done) {
  StartRpcHandlerOp<ServeMarkChosenOp>(op_context_, this, rpc, arg, result, done);
}

Acceptor::ServeMarkChosenOp::ServeMarkChosenOp(std::shared_ptr<const Context> context,
                                               Acceptor* owner, net::ProtoRpc* rpc,
                                               const MarkChosenArg* arg, MarkChosenResult* result,
                                               google::protobuf::Closure* done)
    : RpcHandlerBaseOp(std::move(context), owner, rpc, done, true), arg_(arg), result_(result) {
  pre_start_cbs_.push_back([this] {
    Trace(StringPrintf("Serving mark chosen request for instance %ld. Sender node: %ld",
                       arg_->instance_num(), arg_->sender_node_id()));
  });
}

void Acceptor::ServeMarkChosenOp::MaybeScheduleCatchup() {
  std::shared_ptr<InstanceInfoCache> cache = owner_->cache();
  const int64_t own_max = cache ? cache->MaxChosenInstance() : -1;
  const int64_t proposer_max = arg_->proposer_instance_range().max_chosen_instance();
  if (own_max >= proposer_max) return;
  auto range = std::make_shared<InstanceRange>(arg_->proposer_instance_range());
  range->set_max_chosen_instance(proposer_max + 1);
  owner_->ScheduleCatchup(arg_->sender_node_id(), std::move(range), proposer_max);
}

void Acceptor::ServeMarkChosenOp::OwnerLockAcquiredCb() {
  Trace("OwnerLockAcquiredCb");
  MaybeScheduleCatchup();
  AcceptorState* state = result_->mutable_acceptor_state();
  if (!owner_->CheckReplicaIdentityAndSetAppError(state, protorpc_) ||
      !owner_->CheckIfPreemptedAndSetAppError(arg_->proposal_id(), state, protorpc_) ||
      !owner_->CheckViewMembershipAndSetAppError(arg_->sender_node_id(), state, protorpc_) ||
      !owner_->CheckLeaseAndSetAppError(arg_->sender_node_id(), state, protorpc_)) {
    Finish();
    return;
  }
  owner_->FillAcceptorStateProto(state);
  owner_->MaybeUpdatePromisedProposalAndReadInstance(
      arg_->proposal_id(), arg_->instance_num(),
      OnRunner(std::function<void(bool, InstanceStatePtr)>(
          [this](bool found, InstanceStatePtr s) { ReadInstanceStateDoneCb(found, std::move(s)); })));
}

void Acceptor::ServeMarkChosenOp::ReadInstanceStateDoneCb(bool /*found*/,
                                                          InstanceStatePtr instance_state) {
  Trace("ReadInstanceStateDoneCb");
  auto* response = protorpc_->mutable_response();
  if (!instance_state || !instance_state->serialized_paxos_value) {
    response->SetAppError(PaxosErrorProto::kNoAcceptedValue);
    response->set_result_with_app_error(true);
    owner_->FillAcceptorStateProto(result_->mutable_acceptor_state());
    response->SetErrorDetail(
        StringPrintf("No value previously accepted for instance %ld", arg_->instance_num()));
    Finish();
    return;
  }
  // The value here may carry a higher proposal than this MarkChosen: a catch-up
  // stores chosen records with their own proposals and leaves the promise
  // alone, so a late MarkChosen from an older master passes the promise check.
  // Every value accepted above a chosen proposal is the chosen value, so a
  // matching digest is still the chosen value; the record keeps the higher
  // proposal.
  const bool accepted_higher =
      PaxosUtils::ProposalCmp(instance_state->header.proposal(), arg_->proposal_id()) > 0;
  if (instance_state->serialized_paxos_value->Sha1Checksum() != arg_->value_sha1_checksum()) {
    const std::string detail =
        StringPrintf("Accepted a different value for instance %ld with proposal %s",
                     arg_->instance_num(),
                     PaxosUtils::ProposalToStr(instance_state->header.proposal()).c_str());
    // Equal proposals with two digests is the proposer's fault: answer it,
    // do not stop this node.
    LOG_IF(ERROR, PaxosUtils::ProposalCmp(instance_state->header.proposal(),
                                          arg_->proposal_id()) == 0)
        << "MarkChosen digest differs from the value accepted under the same proposal: "
        << detail;
    response->SetAppError(PaxosErrorProto::kAcceptedValueMismatch);
    response->set_result_with_app_error(true);
    owner_->FillAcceptorStateProto(result_->mutable_acceptor_state());
    response->SetErrorDetail(detail);
    Finish();
    return;
  }
  // Holds whatever instance a peer names: under the owner lock, taken from
  // the state above to here, the store holds no record past the one
  // unchosen instance after max (Accept and catch-up admit only that one),
  // and a later instance finds no value and was answered above.
  CHECK_LE(arg_->instance_num(),
           result_->acceptor_state().instance_range().max_chosen_instance() + 1);
  if (instance_state->header.is_chosen()) {
    Finish();
    return;
  }
  Trace("Pushing the chosen value to acceptor's dshm.");
  owner_->UpdateInstanceWithChosenValue(
      accepted_higher ? instance_state->header.proposal() : arg_->proposal_id(),
      arg_->instance_num(), instance_state->serialized_paxos_value,
      OnRunner(std::function<void()>([this] { Finish(); })));
}

}  // namespace velantra::tolvane::server_paxos::acceptor
