/*
 * Runs a chain of asynchronous steps: read the view from the acceptor's state, resolve its nodes
 * to endpoints, send each a request, finish on a reply. The steps resume on the op's runner, and
 * one that finds nothing to go on with has to call Finish itself, since no later callback would.
 * No result is reported to a caller; a failed request only reaches the log.
 */
#include "tolvane/server/paxos/proposer/ops/send_gc_op.h"

#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "open_util/thread/thread_id.h"

namespace velantra::tolvane::server_paxos::proposer {

Proposer::SendGCOp::SendGCOp(std::shared_ptr<const Context> context, Proposer* owner,
                             int64_t gc_until_instance)
    : BaseOp(std::move(context), true), owner_(owner), gc_until_instance_(gc_until_instance) {
  CHECK(runner_.get() == owner_->cr_.get()) << "cr_.get() == owner_->cr_.get()";
}

void Proposer::SendGCOp::StartImpl() {
  CHECK(runner_->IsWorkerThread(thread::ThreadId::Self()));
  if (mem_tracer_) {
    mem_tracer_->Print(0,
                       StringPrintf("Sending gc request until instance %ld", gc_until_instance_));
  }
  VLOG(1) << "Garbage collecting until instance " << gc_until_instance_;
  // Only the view is used of the three results; range and lease are dropped in GetViewResultCb.
  owner_->ReadAcceptorStateForOp(this, [this](auto range, auto view, auto lease) {
    GetViewResultCb(std::move(range), std::move(view), std::move(lease));
  });
}

void Proposer::SendGCOp::GetViewResultCb(
    std::shared_ptr<const InstanceRange> /*range*/, std::shared_ptr<const ViewDescriptor> view,
    std::shared_ptr<const acceptor::Acceptor::LeaseState> /*lease*/) {
  CHECK(runner_->IsWorkerThread(thread::ThreadId::Self()));
  if (mem_tracer_) mem_tracer_->Print(0, "GetViewResultCb");
  if (!view || view->node_ids_size() == 0) {
    // Nothing to collect on yet.
    LOG(INFO) << "No garbage collection rpcs sent because the acceptor has no view.";
    Finish();
    return;
  }
  // The lambda holds the view by shared pointer, which keeps it alive until resolution has
  // answered.
  owner_->ctx_->resolve_manager_getter()->ResolveView(
      view,
      OnOpRunner(this, std::function<void(std::shared_ptr<const ResolveManager::ResultMap>)>(
                           [this, view](std::shared_ptr<const ResolveManager::ResultMap> map) {
                             ResolveDoneCb(view, std::move(map));
                           })));
}

void Proposer::SendGCOp::ResolveDoneCb(std::shared_ptr<const ViewDescriptor> /*view*/,
                                       std::shared_ptr<const ResolveManager::ResultMap> map) {
  if (mem_tracer_) mem_tracer_->Print(0, "ResolveDoneCb");
  int sent = 0;
  for (const auto& [node_id, endpoint] : *map) {
    // A null endpoint is a node that did not resolve. It is passed over without failing the op:
    // with three nodes and one unresolved, two requests go out and sent ends at 2.
    if (!endpoint) continue;
    std::shared_ptr<stub::StubInterface> stub =
        owner_->ctx_->stub_cache_getter()->FetchStub(endpoint, -1);
    auto arg = std::make_shared<GarbageCollectArg>();
    arg->set_sender_node_id(owner_->node_id_);
    arg->set_receiver_node_id(node_id);
    arg->set_gc_until_instance(gc_until_instance_);
    arg->set_sender_cluster_id(owner_->cluster_id_);
    stub->GarbageCollect(
        std::move(arg),
        OnOpRunner(this,
                   std::function<void(PaxosErrorProto::Type, std::shared_ptr<std::string>,
                                      std::shared_ptr<GarbageCollectResult>)>(
                       [this](PaxosErrorProto::Type error, std::shared_ptr<std::string> detail,
                              std::shared_ptr<GarbageCollectResult> result) {
                         GCResultCb(error, std::move(detail), std::move(result));
                       })));
    ++sent;
  }
  // With no request out, GCResultCb would never run, so the op has to end here.
  if (sent == 0) {
    LOG(INFO) << "No garbage collection rpcs sent because resolution failed. "
              << "Exiting early.";
    Finish();
  }
}

void Proposer::SendGCOp::GCResultCb(PaxosErrorProto::Type error,
                                    std::shared_ptr<std::string> /*detail*/,
                                    std::shared_ptr<GarbageCollectResult> /*result*/) {
  CHECK(runner_->IsWorkerThread(thread::ThreadId::Self()));
  // The first reply finishes the op, so with three requests out the other two replies stop here.
  // Their requests were already sent and are not withdrawn.
  if (finished_) return;
  if (error != PaxosErrorProto::kNoError) {
    LOG(INFO) << "Garbage collection request "
              << "to one of the nodes failed. Moving on without doing anything.";
  }
  // Reached on an error as well: a failed first reply ends the op without a retry or a wait for
  // the rest.
  Finish();
}

}  // namespace velantra::tolvane::server_paxos::proposer
