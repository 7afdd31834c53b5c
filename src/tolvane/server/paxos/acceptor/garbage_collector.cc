/*
 * Deletes the acceptor's lowest instances until none is left at or below the requested bound. A
 * request can only raise the bound; it then starts a GCOp unless one is running. The op takes the
 * acceptor's owner lock, compares the bound with the cached minimum, deletes and gives the lock
 * back. Each successful deletion starts another op, and the chain stops when the minimum has
 * passed the bound or no cache exists. The bound and the op slot are used on the single-threaded
 * runner, which takes the place of a lock.
 */
#include "tolvane/server/paxos/acceptor/garbage_collector.h"

#include <glog/logging.h>

#include "open_util/thread/thread_id.h"
#include "tolvane/server/paxos/acceptor/instance_info_cache.h"

namespace velantra::tolvane::server_paxos::acceptor {

class Acceptor::GarbageCollector::GCOp : public misc::BaseOp {
 public:
  // The bound is copied, so a request that arrives while the op runs does not change it;
  // PostFinishTasks notices the difference.
  GCOp(std::shared_ptr<const Context> context, GarbageCollector* owner, int64_t gc_until)
      : BaseOp(std::move(context), true), owner_(owner), gc_until_instance_(gc_until) {
    CHECK(runner().get() == owner_->cr_.get());
  }
  ~GCOp() override {
    // The callbacks hold a bare this and must not run once the op is gone.
    muter()->MuteCallbacks();
    muter()->WaitForCompletion(__FILE__, __LINE__);
  }

 protected:
  void StartImpl() override {
    CHECK(owner_->cr_->IsWorkerThread(thread::ThreadId::Self()));
    std::function<void()> post = [this] { PostFinishTasks(); };
    muter()->Wrap(&post);
    post_finish_cbs_.push_back(std::move(post));
    std::function<void()> next = [this] { AcceptorLockAcquiredCb(); };
    muter()->Wrap(&next);
    owner_->cr_->Wrap(&next, false, true, false);
    // The cache is looked at only after kOwnerLockId is granted, so the minimum read there is not
    // one seen before the wait.
    owner_->acceptor_->instance_state_locker_->Acquire(
        {}, {kOwnerLockId}, std::move(next), false, thread::IDSetLocker<int>::kEquivalenceClass0,
        nullptr);
  }

 private:
  void AcceptorLockAcquiredCb() {
    CHECK(owner_->cr_->IsWorkerThread(thread::ThreadId::Self()));
    if (mem_tracer()) mem_tracer()->Print(0, "AcceptorLockAcquiredCb");
    std::shared_ptr<InstanceInfoCache> cache = owner_->acceptor_->cache();
    // With a bound of 11, a minimum of 11 is still deleted and a minimum of 12 ends the chain.
    if (!cache || gc_until_instance_ < cache->MinInstance()) {
      Finish();
      return;
    }
    std::function<void(bool)> done = [this](bool ok) { GCMinInstanceDoneCb(ok); };
    muter()->Wrap(&done);
    owner_->cr_->Wrap(&done, false, true, false);
    owner_->acceptor_->DeleteMinInstances(gc_until_instance_, std::move(done));
  }

  void GCMinInstanceDoneCb(bool success) {
    CHECK(owner_->cr_->IsWorkerThread(thread::ThreadId::Self()));
    if (mem_tracer()) mem_tracer()->Print(0, "GCMinInstanceDoneCb");
    if (!success) {
      LOG(ERROR) << "Error deleting the min record from acceptor when requested to GC until "
                 << gc_until_instance_;
    }
    if (success) {
      // Goes through the owner's muter because it concerns the next op and not this one. It takes
      // effect only after PostFinishTasks has emptied gc_op_. A failed deletion adds no such
      // callback, so an error is not retried in a loop.
      std::function<void()> again = [owner = owner_] { owner->MaybeScheduleGcOp(); };
      owner_->muter_.Wrap(&again);
      post_finish_cbs_.push_back(std::move(again));
    }
    Finish();
  }

  void PostFinishTasks() {
    GarbageCollector* owner = owner_;
    const int64_t bound = gc_until_instance_;
    // Dropped later on the runner: the op must not die inside its own callback.
    std::shared_ptr<GCOp> self = std::move(owner->gc_op_);
    owner->cr_->Add([self = std::move(self)] {});
    // The lock goes back before a next op is started, since that op has to acquire it again.
    owner->acceptor_->ReleaseOwnerLock();
    // Covers a bound raised during the op, even when the deletion failed.
    if (bound != owner->gc_until_instance_) owner->MaybeScheduleGcOp();
  }

  GarbageCollector* const owner_;
  const int64_t gc_until_instance_;
};

Acceptor::GarbageCollector::GarbageCollector(std::shared_ptr<thread::ClosureRunner> cr,
                                             Acceptor* acceptor)
    : acceptor_(acceptor), cr_(std::move(cr)) {
  // Two worker threads could both find gc_op_ empty and start two ops.
  CHECK(cr_->MaxConcurrency().first == 1) << "Can only work with a single threaded closure runner.";
  CHECK(!cr_->MaxConcurrency().second) << "Can only work with a single threaded closure runner";
  CHECK(cr_.get() == acceptor->ed_component_.get());
}

Acceptor::GarbageCollector::~GarbageCollector() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  gc_op_.reset();
  active_op_set_.DestroyOps();
}

void Acceptor::GarbageCollector::QueueGarbageCollectionRequest(int64_t gc_until) {
  if (!cr_->IsWorkerThread(thread::ThreadId::Self())) {
    std::function<void()> again = [this, gc_until] { QueueGarbageCollectionRequest(gc_until); };
    muter_.Wrap(&again);
    cr_->Add(std::move(again));
    return;
  }
  // A lower or equal bound changes nothing, but the call below still runs, so repeating a request
  // retries one that failed earlier.
  if (gc_until > gc_until_instance_) {
    gc_until_instance_ = gc_until;
    LOG(INFO) << "Queueing GC until " << gc_until << " on node " << acceptor_->node_id_;
  }
  MaybeScheduleGcOp();
}

void Acceptor::GarbageCollector::MaybeScheduleGcOp() {
  CHECK(cr_->IsWorkerThread(thread::ThreadId::Self()));
  // A bound of -1 means that nothing was ever requested.
  if (gc_op_ || gc_until_instance_ < 0) return;
  auto ctx = std::make_shared<misc::BaseOp::Context>();
  ctx->runner = cr_;
  ctx->active_op_set_mutator = active_op_set_.FetchMutator();
  ctx->aborted_op_error = -1;
  ctx->mem_tracer_component = "PaxosGarbageCollector";
  ctx->op_name_prefix = "PaxosGarbageCollector";
  gc_op_ = std::make_shared<GCOp>(ctx, this, gc_until_instance_);
  std::shared_ptr<GCOp> op = gc_op_;
  op->Start(nullptr, true, op);
}

}  // namespace velantra::tolvane::server_paxos::acceptor
