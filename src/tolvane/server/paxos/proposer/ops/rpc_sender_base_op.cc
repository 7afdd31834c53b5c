/*
 * Sets up what the fan-out phases of a round share: the number of replies to wait for, the check
 * that the op runs on its proposer's own runner, and the per-node status text for their failure
 * logs.
 */
#include "tolvane/server/paxos/proposer/ops/rpc_sender_base_op.h"

#include "open_util/base/string_util.h"
#include "open_util/thread/thread_id.h"
#include "tolvane/server/paxos/base/paxos_error.h"
#include "tolvane/server/paxos/rpc_result_interceptor.h"

namespace velantra::tolvane::server_paxos::proposer {

// The count reads the member round_, since the parameter is moved from by then, so round_ has to
// stay declared before num_pending_responses_. Null stubs count too: three nodes, one without a
// stub, still give 3.
Proposer::RpcSenderBaseOp::RpcSenderBaseOp(std::shared_ptr<const Context> context, Proposer* owner,
                                           RoundPtr round)
    : BaseOp(std::move(context), true),
      owner_(owner),
      round_(std::move(round)),
      num_pending_responses_(static_cast<int64_t>(round_->node_stubs.size())) {
  CHECK(runner_.get() == owner_->cr_.get()) << "cr_.get() == owner_->cr_.get()";
  CHECK_GE(num_pending_responses_, 1) << "num_pending_responses_ >= 1";
  pre_start_cbs_.push_back([this] {
    if (mem_tracer_) mem_tracer_->SetAttr("OperationId", std::to_string(op_id()));
  });
}

std::string Proposer::RpcSenderBaseOp::StatusMapToStr() const {
  std::string out;
  for (const auto& [node_id, type] : status_map_) {
    out += StringPrintf("%ld->%s, ", node_id, PaxosError::ToString(type));
  }
  return out;
}

std::shared_ptr<RpcResultInterceptor> Proposer::RpcSenderBaseOp::interceptor() const {
  return owner_->ctx_->rpc_result_interceptor_getter ? owner_->ctx_->rpc_result_interceptor_getter()
                                                     : nullptr;
}

bool Proposer::RpcSenderBaseOp::OnRunner() const {
  return runner_->IsWorkerThread(thread::ThreadId::Self());
}

}  // namespace velantra::tolvane::server_paxos::proposer
