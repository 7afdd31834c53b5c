/*
 * Tells the view's nodes that the round's value is chosen and reports whether a majority, this
 * node among them, confirmed it. The messages carry the value's checksum, not the value. Replies
 * come back on the runner through MarkChosenRpcResultCb, which first informs the proposer of its
 * own acceptor's answer and then lets the base class count; the base class ends the phase through
 * FinishAndInvokeDoneCb.
 */
#include "tolvane/server/paxos/proposer/ops/send_mark_chosen_op.h"

#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "tolvane/server/paxos/rpc_result_interceptor.h"

namespace velantra::tolvane::server_paxos::proposer {

Proposer::SendMarkChosenOp::SendMarkChosenOp(std::shared_ptr<const Context> context,
                                             Proposer* owner, RoundPtr round,
                                             std::shared_ptr<const std::string> value_checksum,
                                             std::function<void(bool)> done_cb)
    : RpcSenderBaseOp(std::move(context), owner, std::move(round)),
      value_checksum_(std::move(value_checksum)),
      done_cb_(std::move(done_cb)) {
  // Dereferenced for each message in CreateMarkChosenArg, so a null is stopped here.
  CHECK(value_checksum_) << "Check failed: value_checksum_ ";
}

std::shared_ptr<MarkChosenArg> Proposer::SendMarkChosenOp::CreateMarkChosenArg(
    int64_t node_id) const {
  auto arg = std::make_shared<MarkChosenArg>();
  arg->set_sender_node_id(owner_->node_id_);
  arg->set_receiver_node_id(node_id);
  *arg->mutable_proposal_id() = *round_->proposal;
  arg->set_instance_num(round_->instance);
  if (round_->instance_range) *arg->mutable_proposer_instance_range() = *round_->instance_range;
  arg->set_value_sha1_checksum(*value_checksum_);
  arg->set_sender_cluster_id(owner_->cluster_id_);
  return arg;
}

void Proposer::SendMarkChosenOp::StartImpl() {
  if (mem_tracer_) {
    mem_tracer_->Print(0, StringPrintf("Sending MarkChosen for instance %ld", round_->instance));
  }
  for (const auto& [node_id, stub] : round_->node_stubs) {
    stub::StubInterface::MarkChosenDoneCb cb = [this](int64_t id, PaxosErrorProto::Type type,
                                                      std::shared_ptr<std::string> detail,
                                                      std::shared_ptr<MarkChosenResult> result) {
      MarkChosenRpcResultCb(id, type, std::move(detail), std::move(result));
    };
    cb = WrapNodeCallback(std::move(cb));
    if (!stub) {
      // Counts as a failed reply: with three nodes and one lacking a stub, both others must
      // succeed.
      cb(node_id, PaxosErrorProto::kUnresolvable, nullptr, nullptr);
      continue;
    }
    stub->MarkChosen(node_id, CreateMarkChosenArg(node_id), std::move(cb));
  }
  if (round_->spare_stub) {
    // The spare is not part of num_pending_responses_, so its reply must not reach RecordResponse,
    // where it would use up another node's place in the count.
    auto ignore = SpareCallback<int64_t, PaxosErrorProto::Type, std::shared_ptr<std::string>,
                                std::shared_ptr<MarkChosenResult>>();
    round_->spare_stub->MarkChosen(round_->spare_node_id,
                                   CreateMarkChosenArg(round_->spare_node_id), std::move(ignore));
  }
}

void Proposer::SendMarkChosenOp::MarkChosenRpcResultCb(int64_t node_id, PaxosErrorProto::Type type,
                                                       std::shared_ptr<std::string> /*detail*/,
                                                       std::shared_ptr<MarkChosenResult> result) {
  CHECK(OnRunner()) << "Check failed: cr_->IsWorkerThread() ";
  if (finished_) return;
  if (mem_tracer_) {
    mem_tracer_->Print(0, StringPrintf("Received mark chosen response from %ld", node_id));
  }
  // Any status is passed on, failures too. This must come before RecordResponse, which may finish
  // the op, after which its members may be gone. A successful phase has had this call, as the
  // majority rule needs the local kNoError.
  if (node_id == owner_->node_id_) owner_->LocalMarkChosenReplied(round_->instance, type);
  RecordResponse(node_id, type, result);
}

void Proposer::SendMarkChosenOp::FinishAndInvokeDoneCb(bool success) {
  // A failure does not mean that no node marked the value: one success and two failures out of
  // three end here as well.
  if (!success) {
    LOG(INFO) << "Paxos round " << RoundToStr(*round_) << " failed in "
              << "the mark chosen phase. Status from nodes: " << StatusMapToStr();
  }
  post_finish_cbs_.push_back([cb = done_cb_, success] { cb(success); });
  Finish();
}

}  // namespace velantra::tolvane::server_paxos::proposer
