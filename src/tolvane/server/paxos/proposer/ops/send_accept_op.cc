/*
 * Sends a round's value to the view's nodes and turns their replies into one yes or no. StartImpl
 * gives each node its own argument and a callback that comes back on the runner; AcceptRpcResultCb
 * either ends the phase at once on a rival's preemption or hands the reply to the base class to
 * count. Both ways meet in FinishAndInvokeDoneCb. The reply counts are plain members without a
 * lock, so the replies have to be handled on the runner.
 */
#include "tolvane/server/paxos/proposer/ops/send_accept_op.h"

#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "tolvane/server/paxos/rpc_result_interceptor.h"

namespace velantra::tolvane::server_paxos::proposer {

Proposer::SendAcceptOp::SendAcceptOp(std::shared_ptr<const Context> context, Proposer* owner,
                                     RoundPtr round, ZeroCopyBuffer::PtrConst value_for_acceptance,
                                     std::function<void(bool)> done_cb)
    : RpcSenderBaseOp(std::move(context), owner, std::move(round)),
      value_for_acceptance_(std::move(value_for_acceptance)),
      done_cb_(std::move(done_cb)) {
  CHECK(value_for_acceptance_) << "Check failed: value_for_acceptance_ ";
}

std::shared_ptr<AcceptArg> Proposer::SendAcceptOp::CreateAcceptArg(int64_t node_id) const {
  auto arg = std::make_shared<AcceptArg>();
  arg->set_sender_node_id(owner_->node_id_);
  arg->set_receiver_node_id(node_id);
  *arg->mutable_proposal_id() = *round_->proposal;
  if (round_->instance_range) *arg->mutable_proposer_instance_range() = *round_->instance_range;
  arg->set_instance_num(round_->instance);
  arg->set_sender_cluster_id(owner_->cluster_id_);
  return arg;
}

void Proposer::SendAcceptOp::StartImpl() {
  CHECK(OnRunner()) << "Check failed: cr_->IsWorkerThread() ";
  if (mem_tracer_) {
    mem_tracer_->Print(
        0, StringPrintf("Sending accept for instance %ld. Value size: %ld", round_->instance,
                        static_cast<int64_t>(value_for_acceptance_->size())));
  }
  VLOG(1) << "Starting accept for round " << RoundToStr(*round_);
  for (const auto& [node_id, stub] : round_->node_stubs) {
    stub::StubInterface::AcceptDoneCb cb = [this](int64_t id, PaxosErrorProto::Type type,
                                                  std::shared_ptr<std::string> detail,
                                                  std::shared_ptr<AcceptResult> result) {
      AcceptRpcResultCb(id, type, std::move(detail), std::move(result));
    };
    cb = WrapNodeCallback(std::move(cb));
    if (!stub) {
      // Each entry of node_stubs was counted as pending, so a node without a stub must answer too.
      // The wrapped callback posts that failure to the runner, where it is counted like a real
      // reply, instead of finishing the op inside this loop.
      cb(node_id, PaxosErrorProto::kUnresolvable, nullptr, nullptr);
      continue;
    }
    if (mem_tracer_)
      mem_tracer_->Print(0, StringPrintf("Sending accept rpc to node: %ld", node_id));
    stub->Accept(node_id, CreateAcceptArg(node_id), value_for_acceptance_, std::move(cb));
  }
  if (round_->spare_stub) {
    auto ignore = SpareCallback<int64_t, PaxosErrorProto::Type, std::shared_ptr<std::string>,
                                std::shared_ptr<AcceptResult>>();
    round_->spare_stub->Accept(round_->spare_node_id, CreateAcceptArg(round_->spare_node_id),
                               value_for_acceptance_, std::move(ignore));
  }
}

void Proposer::SendAcceptOp::AcceptRpcResultCb(int64_t node_id, PaxosErrorProto::Type type,
                                               std::shared_ptr<std::string> /*detail*/,
                                               std::shared_ptr<AcceptResult> result) {
  CHECK(OnRunner()) << "Check failed: cr_->IsWorkerThread() ";
  // Needed ahead of the preemption branch, which does not pass through RecordResponse's own check:
  // a late kPreempted would otherwise finish the op a second time.
  if (finished_) return;
  if (mem_tracer_)
    mem_tracer_->Print(0, StringPrintf("Received accept response from %ld", node_id));
  // A rival candidate's Prepare overtook this election round between its
  // phases: it gives way at once, and the lease its own acceptor gave it
  // ends, so that the rival (which that lease refuses) need not wait it out
  // while this round waits for a silent node.
  if (type == PaxosErrorProto::kPreempted && node_id != owner_->node_id_ &&
      round_->paxos_value->header->value_type() == PaxosValueHeader::kBecomeMaster) {
    LOG(INFO) << "Accept of " << RoundToStr(*round_) << " preempted by node " << node_id
              << "; giving way.";
    // Entered by hand because RecordResponse is skipped; the failure log prints this map.
    status_map_[node_id] = type;
    std::shared_ptr<acceptor::Acceptor> acceptor = owner_->ctx_->acceptor_getter();
    if (acceptor) acceptor->DropOwnCandidateLease(*round_->proposal);
    FinishAndInvokeDoneCb(false);
    return;
  }
  // With three nodes half is 1: two acceptances succeed if one is this node's own. If this node
  // refused and the other two accepted, the last reply brings the pending count to 0 and the phase
  // fails.
  RecordResponse(node_id, type, result);
}

void Proposer::SendAcceptOp::FinishAndInvokeDoneCb(bool success) {
  CHECK(OnRunner()) << "Check failed: cr_->IsWorkerThread() ";
  if (!success) {
    LOG(INFO) << "Paxos round " << RoundToStr(*round_)
              << " failed in the accept phase. Status from nodes: " << StatusMapToStr();
  }
  // Captures copies rather than this, so the callback does not rely on the op's members once it
  // has finished.
  post_finish_cbs_.push_back([cb = done_cb_, success] { cb(success); });
  Finish();
}

}  // namespace velantra::tolvane::server_paxos::proposer
