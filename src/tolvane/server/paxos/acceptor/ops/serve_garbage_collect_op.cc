/*
 * Answers a request to delete chosen instances up to and including a given number. With the owner
 * lock held, the op checks the sender's lease, then refuses if the deletion would reach the latest
 * checkpoint or the current view record. Otherwise it hands the limit to the owner's garbage
 * collector and replies at once, so success means queued, not deleted.
 */
#include "tolvane/server/paxos/acceptor/ops/serve_garbage_collect_op.h"

#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "tolvane/server/paxos/acceptor/garbage_collector.h"
#include "tolvane/server/paxos/acceptor/instance_info_cache.h"

namespace velantra::tolvane::server_paxos::acceptor {

void Acceptor::ServeGarbageCollectRequest(net::ProtoRpc* rpc, const GarbageCollectArg* arg,
                                          GarbageCollectResult* result,
                                          google::protobuf::Closure* done) {
  StartRpcHandlerOp<ServeGarbageCollectOp>(op_context_, this, rpc, arg, result, done);
}

Acceptor::ServeGarbageCollectOp::ServeGarbageCollectOp(std::shared_ptr<const Context> context,
                                                       Acceptor* owner, net::ProtoRpc* rpc,
                                                       const GarbageCollectArg* arg,
                                                       GarbageCollectResult* /*result*/,
                                                       google::protobuf::Closure* done)
    : RpcHandlerBaseOp(std::move(context), owner, rpc, done, true), arg_(arg) {
  pre_start_cbs_.push_back([this] {
    Trace(StringPrintf("Serving garbage collection request until instance %ld",
                       arg_->gc_until_instance()));
  });
}

void Acceptor::ServeGarbageCollectOp::OwnerLockAcquiredCb() {
  CHECK(!owner_->instance_state_locker_->IsIdle());
  Trace("OwnerLockAcquiredCb");
  // A false return has already put the error on the RPC, so only Finish is left. The null stands
  // where other ops pass an acceptor state to fill; this one returns none.
  if (!owner_->CheckLeaseAndSetAppError(arg_->sender_node_id(), nullptr, protorpc_)) {
    Finish();
    return;
  }
  const int64_t until = arg_->gc_until_instance();
  std::string reason;
  std::shared_ptr<InstanceInfoCache> cache = owner_->cache();
  if (!cache) {
    reason = "Cannot garbage collect because node does not have any instances";
  } else {
    std::shared_ptr<const CheckpointInfo> checkpoint = cache->GetLatestCheckpoint();
    if (!checkpoint) {
      reason = "Cannot garbage collect because there is no checkpoint.";
    } else if (checkpoint->start <= until) {
      reason = StringPrintf("Garbage collection denied because it will end up deleting critical "
                            "checkpoint records starting at instance %ld",
                            checkpoint->start);
    }
    // Checked even when the checkpoint test has set a reason, which it then overwrites. With the
    // view at 5 and a checkpoint starting at 6, a limit of 6 reports the view, 5 is refused for
    // the view alone, and 4 passes.
    auto [view_instance, view] = cache->GetView();
    if (view && view_instance <= until) {
      reason = StringPrintf("Garbage collection denied because it will end up deleting the "
                            "record with view info at instance %ld",
                            view_instance);
    }
  }
  // An empty reason is the only sign that deletion is allowed, so each refusal above must set one.
  if (!reason.empty()) {
    LOG(INFO) << reason;
    auto* response = protorpc_->mutable_response();
    response->SetAppError(PaxosErrorProto::kCannotGarbageCollect);
    response->set_result_with_app_error(false);
    response->SetErrorDetail(reason);
    Finish();
    return;
  }
  Trace(StringPrintf("Queueing gc request until instance %ld. Starting instance: %ld.", until,
                     cache->MinChosenInstance()));
  owner_->garbage_collector_->QueueGarbageCollectionRequest(until);
  Finish();
}

}  // namespace velantra::tolvane::server_paxos::acceptor
