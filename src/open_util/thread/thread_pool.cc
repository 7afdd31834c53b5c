/*
 * Runs queued closures on a fixed number of threads, by default each on its own slot of one mapped
 * region with no-access pages around the slots. Closures enter through QueueWork, which applies
 * the optional bound and the stats wrapper, and leave through WorkerLoop, which sleeps on the
 * queue's size word when nothing can be popped. A worker may run a closure inline instead of
 * queueing it while its stack is shallow enough. Shutdown pushes one empty closure per worker
 * behind the queued work, then joins the threads.
 */
#include "open_util/thread/thread_pool.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "open_util/base/monotonic_time.h"
#include "open_util/thread/fast_scoped_runner.h"

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer keeps its large per-thread state on caller-provided
// stacks and refuses stacks below about 900 KiB.
constexpr int32_t kDefaultStackBytes = 2 << 20;
#else
// This is 36 pages of 4096 bytes or 9 pages of 16384, so it passes the constructor's page multiple
// check with either page size.
constexpr int32_t kDefaultStackBytes = 147456;
#endif
DEFINE_int32(threadpool_per_thread_default_stack_size, kDefaultStackBytes,
             "Stack size for each of the worker threads created by the thread pool.");
DEFINE_bool(threadpool_set_stack_attr, true,
            "If true, then sets stack space attribute for each thread, else does not set it.");

namespace velantra::thread {
namespace {

// Frame address of this thread's WorkerLoop; null on threads that are not running one.
// InlineAllowed measures stack depth from here.
thread_local char* outermost_stack_ptr = nullptr;
thread_local int32_t thread_stack_size_threshold = -1;

// Returns at once if the word no longer holds `expected`, and may also return without a matching
// wake, so callers recheck their condition in a loop.
void FutexWait(void* addr, int32_t expected) {
  syscall(SYS_futex, addr, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
// Pool threads leave asynchronous signals to the threads that registered for
// them (an event driver's signalfd, or the main thread's default action):
// a process-directed signal is then never taken by a worker that does not
// expect it.
void BlockAsynchronousSignals() {
  sigset_t set;
  sigfillset(&set);
  // Faults raised by the thread's own instructions must stay deliverable: if such a signal is
  // blocked, the kernel kills the process without running its handler.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS, SIGPROF, SIGKILL,
                  SIGSTOP}) {
    sigdelset(&set, sig);
  }
  CHECK_EQ(pthread_sigmask(SIG_BLOCK, &set, nullptr), 0);
}

void FutexWake(void* addr, int n) {
  syscall(SYS_futex, addr, FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
}

}  // namespace

int64_t UsableStackBytes(const char* from) {
  pthread_attr_t attr;
  CHECK(pthread_getattr_np(pthread_self(), &attr) != -1);
  void* stack_addr = nullptr;
  size_t stack_size = 0;
  CHECK(pthread_attr_getstacksize(&attr, &stack_size) == 0);
  CHECK(pthread_attr_getstack(&attr, &stack_addr, &stack_size) == 0);
  CHECK(pthread_attr_destroy(&attr) != -1);
  // The thread library keeps the thread's descriptor and static TLS at the
  // top of a caller-provided stack: only what lies below `from` is usable.
  const char* low = static_cast<const char*>(stack_addr);
  // The stack grows down, so the room left is the distance from its lowest address to `from`. An
  // address outside the stack gives the full size instead.
  const int64_t below = from - low;
  return below > 0 && below < static_cast<int64_t>(stack_size) ? below
                                                               : static_cast<int64_t>(stack_size);
}

ThreadPool::Params::Params() : stack_bytes(FLAGS_threadpool_per_thread_default_stack_size) {}

ThreadPool::ThreadPool(int worker_count, const Params& params)
    : ClosureRunner(params.name),
      worker_count_(worker_count),
      stack_bytes_(params.stack_bytes),
      max_queue_size_(params.max_queue_size),
      start_callback_(params.start_callback),
      exit_callback_(params.exit_callback),
      queue_(std::make_shared<ConcurrentQueue<folly::Function<void()>>>(
          FLAGS_concurrent_queue_default_GC_threshold)) {
  const long page_size = sysconf(_SC_PAGESIZE);
  CHECK_GT(worker_count_, 0);
  CHECK_LE(16384, stack_bytes_);
  CHECK_EQ(stack_bytes_ % page_size, 0);
  // N stacks need N + 1 guard pages, one before each stack and one after the last. Four default
  // stacks with 4096-byte pages take 4 * 147456 + 5 * 4096 = 610304 bytes.
  const int64_t stack_storage_bytes =
      int64_t{worker_count_} * stack_bytes_ + int64_t{worker_count_ + 1} * page_size;
  // Mapped rather than taken from the heap: heap scanners (the leak
  // checker) would read the guard pages of a heap block and fault.
  void* memptr = mmap(nullptr, stack_storage_bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  CHECK(memptr != MAP_FAILED) << strerror(errno);
  stack_storage_.Reset(static_cast<char*>(memptr), stack_storage_bytes,
                       [stack_storage_bytes](char* p) { munmap(p, stack_storage_bytes); });
  CHECK(stack_storage_.data());
  for (int xx = 0; xx <= worker_count_; ++xx) {
    CHECK(mprotect(static_cast<char*>(stack_storage_.data()) + xx * (page_size + stack_bytes_),
                   page_size, PROT_NONE) == 0)
        << strerror(errno);
  }
  if (params.create_workers) CreateWorkers(nullptr);
  ThreadPoolRegistry::Singleton()->Add(this);
}

ThreadPool::~ThreadPool() {
  // The order matters: the pool leaves the registry before teardown, then wrapped callbacks are
  // muted and waited for, and the workers are stopped last, while the queue and stacks still
  // exist.
  ThreadPoolRegistry::Singleton()->Remove(this);
  muter()->MuteCallbacks();
  muter()->WaitForCompletion(__FILE__, __LINE__);
  TerminateWorkers();
}

// A non-empty argument replaces the callback from Params. Must not be called while workers are
// alive, because worker i is placed on stack slot i each time.
void ThreadPool::CreateWorkers(const std::function<void()>& start_callback) {
  if (start_callback) start_callback_ = start_callback;
  const long page_size = sysconf(_SC_PAGESIZE);
  for (int i = 0; i < worker_count_; ++i) {
    pthread_attr_t attr;
    CHECK_EQ(pthread_attr_init(&attr), 0);
    if (FLAGS_threadpool_set_stack_attr) {
      // Skips the leading guard page, then i pairs of stack and guard. With the defaults and
      // 4096-byte pages, slot 0 starts at offset 4096 and slot 1 at 155648.
      char* stack_addr = stack_storage_.data() + page_size + i * (page_size + stack_bytes_);
      CHECK(pthread_attr_setstack(&attr, stack_addr, stack_bytes_) == 0);
    }
    pthread_t thread_id;
    {
      // Held across creation and insertion, so the new thread, which takes this lock before doing
      // any work, finds its id recorded.
      ScopedSpinLocker sl(&worker_id_lock_);
      CHECK(pthread_create(&thread_id, &attr, Worker, this) == 0);
      CHECK(worker_id_set_.insert(ThreadId(thread_id)).second);
    }
    pthread_attr_destroy(&attr);
    LOG(INFO) << "Started a worker thread: id=" << thread_id << ", worker_name: " << name();
  }
}

void* ThreadPool::Worker(void* arg) {
  static_cast<ThreadPool*>(arg)->WorkerLoop();
  return nullptr;
}

void ThreadPool::WorkerLoop() {
  FastScopedRunner<> reset_stack_ptr;
  if (outermost_stack_ptr == nullptr) {
    outermost_stack_ptr = static_cast<char*>(__builtin_frame_address(0));
    const int64_t stack_size = UsableStackBytes(outermost_stack_ptr);
    // Inline execution stops at three quarters of the usable stack, capped at 6291456 bytes, which
    // is three quarters of 8388608. A usable 140000 bytes gives a threshold of 105000.
    thread_stack_size_threshold = stack_size > 8388608 ? 6291456
                                                       : static_cast<int32_t>(stack_size * 3 / 4);
    CHECK_GT(thread_stack_size_threshold, 0);
    reset_stack_ptr.Reset([] { outermost_stack_ptr = nullptr; });
  }
  BlockAsynchronousSignals();
  // Wait until the creator has recorded this worker's id.
  worker_id_lock_.SharedAcquire();
  worker_id_lock_.Release();

  started_count_.fetch_add(1);
  if (start_callback_) start_callback_();
  // Each worker counts itself after its own call, so the one that reaches worker_count_ knows that
  // no other worker still uses the callback and can release what it captured.
  if (start_callbacks_done_.fetch_add(1) + 1 == worker_count_) start_callback_ = nullptr;

  for (;;) {
    std::shared_ptr<folly::Function<void()>> closure = queue_->PopFront();
    // A null pointer means the queue was empty; a non-null pointer to an empty function is the
    // termination marker.
    if (closure) {
      if (max_queue_size_ > 0) {
        // The slot is freed before the closure runs, so the bound covers waiting closures and not
        // executing ones. Markers are counted here too.
        queued_count_.fetch_sub(1);
        if (blocked_producers_.load() > 0) FutexWake(&queued_count_, 1);
      }
      if (!*closure) break;  // termination marker
      (*closure)();
      closure.reset();
      continue;
    }
    // Raised before sleeping, while PushToQueue pushes before reading it. Either the producer sees
    // an idle worker and wakes it, or the wait finds a nonzero size and returns.
    idle_workers_.fetch_add(1);
    FutexWait(queue_->size_futex_word(), 0);
    idle_workers_.fetch_sub(1);
  }
  if (exit_callback_) exit_callback_();
}

bool ThreadPool::QueueWork(folly::Function<void()> closure, bool block) {
  CHECK(closure) << "Empty closure given to thread pool " << name();
  if (max_queue_size_ > 0) {
    for (;;) {
      // Reserves a slot first and gives it back if the bound was already reached. With a bound of
      // 2, callers that read 0 and 1 get in, and one that reads 2 backs out.
      const int32_t v = queued_count_.fetch_add(1);
      if (v < max_queue_size_) break;
      queued_count_.fetch_sub(1);
      if (!block) return false;
      blocked_producers_.fetch_add(1);
      // Sleeps only if the count is still v; a worker that popped in the meantime has changed it,
      // and the loop tries again.
      FutexWait(&queued_count_, v);
      blocked_producers_.fetch_sub(1);
    }
  }
  if (ShouldTrackEventStats()) {
    const int64_t enqueue = MonotonicTime::NowUsecs();
    // The wrapper carries the enqueue time to the worker, so time spent queued and time spent
    // executing can be told apart.
    closure = [this, enqueue, inner = std::move(closure)]() mutable {
      const int64_t start = MonotonicTime::NowUsecs();
      inner();
      RecordEventStats(enqueue, start, MonotonicTime::NowUsecs());
    };
  }
  PushToQueue(std::move(closure));
  return true;
}

void ThreadPool::PushToQueue(folly::Function<void()> closure) {
  queue_->PushBack(std::move(closure));
  if (idle_workers_.load() >= 1) FutexWake(queue_->size_futex_word(), 1);
}

void ThreadPool::Add(std::function<void()> closure) {
  QueueWork(folly::Function<void()>(std::move(closure)), true);
}

void ThreadPool::AddUnique(folly::Function<void()> closure) { QueueWork(std::move(closure), true); }

bool ThreadPool::InlineAllowed() {
  if (!IsWorkerThread(ThreadId::Self())) return false;
  // Frame addresses, not locals: sanitizers may move locals off the stack.
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  // Stacks grow down, so the difference is the depth used since WorkerLoop began.
  return outermost_stack_ptr && outermost_stack_ptr - here < thread_stack_size_threshold;
}

// An inline closure runs ahead of everything queued and bypasses QueueWork, so it takes no slot of
// the bound and is not recorded in the stats.
void ThreadPool::ExecuteOrAdd(std::function<void()> closure) {
  if (InlineAllowed()) {
    closure();
    return;
  }
  Add(std::move(closure));
}

void ThreadPool::ExecuteOrAddUnique(folly::Function<void()> closure) {
  if (InlineAllowed()) {
    CHECK(closure);
    closure();
    return;
  }
  AddUnique(std::move(closure));
}

bool ThreadPool::IsWorkerThread(ThreadId thread_id) {
  ScopedSpinLocker sl(&worker_id_lock_, false);
  return worker_id_set_.count(thread_id) > 0;
}

void ThreadPool::TerminateWorkers() {
  // A worker cannot join itself, so a pool must be stopped from a thread outside it.
  CHECK(!IsWorkerThread(ThreadId::Self()));
  // Balances the decrement each worker makes when it pops its marker.
  if (max_queue_size_ > 0) queued_count_.fetch_add(worker_count_);
  // Each worker exits at the first marker it pops, so one per worker is enough, and closures
  // queued earlier are popped first.
  for (int i = 0; i < worker_count_; ++i) queue_->PushBack(folly::Function<void()>());
  FutexWake(queue_->size_futex_word(), INT_MAX);
  for (;;) {
    ThreadId id;
    {
      // The lock is dropped before the join, because the worker being joined may still need it in
      // IsWorkerThread.
      ScopedSpinLocker sl(&worker_id_lock_, false);
      if (worker_id_set_.empty()) break;
      id = *worker_id_set_.begin();
    }
    CHECK(pthread_join(id.handle(), nullptr) == 0);
    ScopedSpinLocker sl(&worker_id_lock_);
    worker_id_set_.erase(id);
  }
  if (stack_storage_.size() > 0) {
    CHECK(mprotect(static_cast<char*>(stack_storage_.data()), stack_storage_.size(),
                   PROT_READ | PROT_WRITE) == 0)
        << strerror(errno);
  }
}

}  // namespace velantra::thread
