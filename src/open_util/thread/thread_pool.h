// A ClosureRunner over a fixed set of worker threads that take closures from
// one lock-free queue. Each worker runs on a pool-allocated stack fenced by
// guard pages.
#pragma once

#include <gflags/gflags_declare.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "open_util/base/contiguous_buffer.h"
#include "open_util/base/folly_function.h"
#include "open_util/thread/closure_runner.h"
#include "open_util/thread/concurrent_queue.h"
#include "open_util/thread/instance_registry.h"
#include "open_util/thread/spin_lock.h"
#include "open_util/thread/thread_id.h"

DECLARE_int32(threadpool_per_thread_default_stack_size);

namespace velantra::thread {

// Bytes of the calling thread's stack below the address `from`.
int64_t UsableStackBytes(const char* from);

class ThreadPool : public ClosureRunner {
 public:
  struct Params {
    Params();
    std::string name;
    int32_t stack_bytes;
    // 0 or less: unbounded.
    int32_t max_queue_size = 0;
    bool create_workers = true;
    std::function<void()> start_callback;
    std::function<void()> exit_callback;
  };

  ThreadPool(int worker_count, const Params& params = Params());
  ~ThreadPool() override;

  using ClosureRunner::Add;
  using ClosureRunner::AddUnique;
  void Add(std::function<void()> closure) override;
  void ExecuteOrAdd(std::function<void()> closure) override;
  void AddUnique(folly::Function<void()> closure) override;
  void ExecuteOrAddUnique(folly::Function<void()> closure) override;
  bool IsWorkerThread(ThreadId thread_id) override;
  std::pair<int32_t, bool> MaxConcurrency() const override { return {worker_count_, false}; }
  int64_t NumQueuedEvents() const override { return QueueSize(); }
  int64_t NumExecutingEvents() const override { return worker_count_ - idle_workers_.load(); }

  int64_t QueueSize() const { return queue_->size(); }
  // False only when block is false and the bound is reached.
  bool QueueWork(folly::Function<void()> closure, bool block);
  void CreateWorkers(const std::function<void()>& start_callback);
  void TerminateWorkers();

  int64_t stack_storage_bytes() const { return stack_storage_.size(); }

 private:
  static void* Worker(void* arg);
  void WorkerLoop();
  bool InlineAllowed();
  void PushToQueue(folly::Function<void()> closure);

  const int32_t worker_count_;
  std::atomic<int32_t> started_count_{0};
  std::atomic<int32_t> start_callbacks_done_{0};
  const int32_t stack_bytes_;
  ContiguousBuffer stack_storage_;
  const int32_t max_queue_size_;
  std::function<void()> start_callback_;
  std::function<void()> exit_callback_;
  std::shared_ptr<ConcurrentQueue<folly::Function<void()>>> queue_;
  std::atomic<int32_t> queued_count_{0};
  std::atomic<int32_t> blocked_producers_{0};
  std::atomic<int32_t> idle_workers_{0};
  SpinLock worker_id_lock_;
  std::unordered_set<ThreadId, ThreadIdHash> worker_id_set_;
};

// The process-wide set of live pools.
using ThreadPoolRegistry = InstanceRegistry<ThreadPool>;

}  // namespace velantra::thread
