#include "tolvane/server/paxos/proposer/ops/send_prepare_op.h"

#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "tolvane/server/paxos/base/paxos_error.h"
#include "tolvane/server/paxos/base/paxos_utils.h"
#include "tolvane/server/paxos/rpc_result_interceptor.h"

namespace velantra::tolvane::server_paxos::proposer {

Proposer::SendPrepareOp::SendPrepareOp(std::shared_ptr<const Context> context, Proposer* owner,
                                       RoundPtr round, DoneCallback done_cb)
    : RpcSenderBaseOp(std::move(context), owner, std::move(round)), done_cb_(std::move(done_cb)) {
  CHECK(runner_->MaxConcurrency().first == 1)
      << "Can only run in a single threaded closure runner.";
  CHECK(!runner_->MaxConcurrency().second) << "Can only run in a single threaded closure runner";
}

void Proposer::SendPrepareOp::StartImpl() {
  if (mem_tracer_) {
    mem_tracer_->Print(0, StringPrintf("Sending prepare for instance %ld", round_->instance));
  }
  if (!round_->run_full_round) {
    FinishAndInvokeDoneCb(true);
    return;
  }
  VLOG(1) << "Running a full round of paxos for round: " << RoundToStr(*round_);
  for (const auto& [node_id, stub] : round_->node_stubs) {
    stub::StubInterface::PrepareDoneCb cb =
        [this](int64_t id, PaxosErrorProto::Type type, std::shared_ptr<std::string> detail,
               std::shared_ptr<PrepareResult> result, ZeroCopyBuffer::PtrConst value) {
          PrepareRpcResultCb(id, type, std::move(detail), std::move(result), std::move(value));
        };
    cb = WrapNodeCallback(std::move(cb));
    if (!stub) {
      cb(node_id, PaxosErrorProto::kUnresolvable, nullptr, nullptr, nullptr);
      continue;
    }
    auto arg = std::make_shared<PrepareArg>();
    arg->set_sender_node_id(owner_->node_id_);
    arg->set_receiver_node_id(node_id);
    *arg->mutable_proposal_id() = *round_->proposal;
    arg->set_instance_num(round_->instance);
    if (round_->instance_range) *arg->mutable_proposer_instance_range() = *round_->instance_range;
    arg->set_sender_cluster_id(owner_->cluster_id_);
    if (mem_tracer_) {
      mem_tracer_->Print(0, StringPrintf("Sending prepare rpc to node % ld endpt : %s", node_id,
                                         stub->remote_endpoint().c_str()));
    }
    stub->Prepare(node_id, std::move(arg), std::move(cb));
  }
}

void Proposer::SendPrepareOp::PrepareRpcResultCb(int64_t node_id, PaxosErrorProto::Type type,
                                                 std::shared_ptr<std::string> /*detail*/,
                                                 std::shared_ptr<PrepareResult> result,
                                                 ZeroCopyBuffer::PtrConst value) {
  if (finished_) return;
  if (mem_tracer_) {
    mem_tracer_->Print(0, StringPrintf("Received prepare response from node %ld with error %s",
                                       node_id, PaxosError::ToString(type)));
  }
  if (type == PaxosErrorProto::kNoError && value) {
    LOG(INFO) << "Acceptor " << node_id << " provided a value during prepare.";
    CHECK(result && result->has_accepted_value_proposal())
        << "Check failed: result->has_accepted_value_proposal() ";
    CHECK_GE(PaxosUtils::ProposalCmp(*round_->proposal, result->accepted_value_proposal()), 0)
        << "PaxosUtils::ProposalCmp(*round_->proposal, result->accepted_value_proposal()) >= 0";
    if (!highest_accepted_value_.first ||
        PaxosUtils::ProposalCmp(result->accepted_value_proposal(), *highest_accepted_value_.first) >
            0) {
      highest_accepted_value_.first =
          std::make_shared<const ProposalId>(result->accepted_value_proposal());
      highest_accepted_value_.second = value;
    }
  }
  RecordResponse(node_id, type, result);
}

void Proposer::SendPrepareOp::FinishAndInvokeDoneCb(bool success) {
  CHECK(OnRunner()) << "Check failed: cr_->IsWorkerThread() ";
  if (success) {
    ZeroCopyBuffer::PtrConst value = highest_accepted_value_.second
                                         ? highest_accepted_value_.second
                                         : PaxosUtils::SerializePaxosValue(round_->paxos_value);
    post_finish_cbs_.push_back([cb = done_cb_, value] { cb(true, value); });
  } else {
    LOG(INFO) << "Paxos round " << RoundToStr(*round_) << " failed in "
              << "the prepare phase. Status from nodes: " << StatusMapToStr();
    post_finish_cbs_.push_back([cb = done_cb_] { cb(false, nullptr); });
  }
  Finish();
}

}  // namespace velantra::tolvane::server_paxos::proposer
