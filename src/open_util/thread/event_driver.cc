/*
 * Runs closures on worker threads that share ready queues, one epoll set and a set of timers.
 * Closures, due timers and descriptor callbacks all become events tied to a component; an event is
 * held back while its component is at its concurrency limit, otherwise it is queued, and a worker
 * runs it and then releases held ones. A worker with nothing to do sleeps in epoll_wait if nobody
 * else is there, or else on its own futex word, and adders choose which sleeper to wake.
 * Components are recycled, so events carry an incarnation number and are dropped when it no longer
 * matches. Shutdown must come from a thread that is not a worker and waits for the workers it
 * counted before clearing what is left.
 */
#include "open_util/thread/event_driver.h"

#include <errno.h>
#include <fcntl.h>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <new>

#include <sanitizer/asan_interface.h>
#include <unordered_map>
#include <unordered_set>

#include "open_util/base/machine_info.h"
#include "open_util/base/monotonic_time.h"
#include "open_util/thread/thread_pool.h"
#include "open_util/thread/trigger.h"

DEFINE_int32(event_driver_stack_threshold_percentage, 50,
             "Stack usage threshold percentage above which event driver would schedule "
             "closure in a different thread.");
DEFINE_bool(event_driver_determine_running_threads_dynamically, false,
            "Compute the number of running threads dynamically in the event driver.");
DEFINE_int32(event_driver_desired_running_workers_load_increment, 4,
             "If there is consistent load, the increment by which the number of desired "
             "running workers is to be increased by. Only used if "
             "--event_driver_determine_running_threads_dynamically is true.");
DEFINE_bool(event_driver_allow_inline_execution_for_blocking_event, true,
            "If set to false, ExecuteOrAdd will never execute the event inline if it's in a "
            "component that may block.");
DEFINE_double(event_driver_ready_pct_lower_threshold, 98.0,
              "This is relevant only if --event_driver_determine_running_threads_dynamically "
              "is true. It ready events exist less than this percentage of time, then we'll "
              "dynamically decrease the desired number of worker threads that are running.");
DEFINE_double(event_driver_ready_pct_higher_threshold, 99.9,
              "This is relevant only if --event_driver_determine_running_threads_dynamically "
              "is true. It ready events exist more than this percentage of time, then we'll "
              "dynamically increase the desired number of worker threads that are running.");
DEFINE_bool(event_driver_crash_if_name_is_empty, false,
            "If set to true, all EventDriver objects must have a non-empty name. Otherwise, it "
            "will lead to a crash.");
DEFINE_int32(event_driver_outlier_epoll_threshold_usecs, 250000,
             "Epoll events incurring queuing latency equal to or greater  than this threshold "
             "are logged as warnings.Value of less than or equal to 0 means logging is "
             "disabled.");
DEFINE_int32(event_driver_outlier_epoll_logging_interval_usecs, 5000000,
             "Specifies the logging interval for outlier epoll events. Only relevant if "
             "event_driver_outlier_epoll_threshold_usecs is greater than zero.");

DECLARE_bool(closure_runner_enable_stats_tracking);

namespace velantra::thread {
namespace {

// Frame address of the outermost Listen on this thread, null outside Listen. It is the zero point
// for measuring stack use, and thread_stack_size only means something while it is set.
thread_local char* outermost_listen_stack_ptr = nullptr;
thread_local int64_t thread_stack_size = 0;

// The kernel reports these two whether or not they were asked for, so they have to be accepted on
// top of the registered mask.
constexpr uint32_t kErrHup = EPOLLERR | EPOLLHUP;

inline int64_t NowUsecs() { return MonotonicTime::Now() / 1000; }

inline const char* StackPointer() {
  return static_cast<const char*>(__builtin_frame_address(0));
}

// The stack grows downwards, so the entry address minus the present one is the number of bytes
// used. With a size of 1000000 and 50 percent, the answer turns true above 500000. Outside Listen
// there is no base to measure from and the answer is false.
bool StackAboveThreshold(int percentage) {
  if (!outermost_listen_stack_ptr) return false;
  const int64_t used = outermost_listen_stack_ptr - StackPointer();
  return used > percentage * thread_stack_size / 100;
}

void CloseDescriptor(int desc) {
  int rc;
  do {
    rc = close(desc);
  } while (rc != 0 && errno == EINTR);
  LOG_IF(FATAL, rc != 0) << "Closing socket " << desc << " failed" << strerror(errno);
}

// The kernel sleeps only if the word still holds the expected value, so a wake that changed it
// first makes this return at once. The call may also return for no reason, so the caller must look
// at its work again afterwards.
void FutexWait(int32_t* word, int32_t expected) {
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

// Forks seen by this process image: a forked child has a higher count than
// the parent had, which tells it apart without a getpid call.
std::atomic<int> fork_generation{0};

// The handler has to be registered before a fork to be seen by it, which the driver's constructor
// ensures by calling this first. A driver built at generation 0 reads 1 in a forked child.
int ForkGeneration() {
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr,
                   [] { fork_generation.fetch_add(1, std::memory_order_relaxed); });
    return true;
  }();
  (void)registered;
  return fork_generation.load(std::memory_order_relaxed);
}

// Which components' closures one thread is running now. Only the thread
// itself writes its record, with plain stores; other threads read it
// through the registry below, so counting a closure costs no lock and no
// lookup in a shared map.
struct ThreadExecRecord {
  // A seventeenth distinct component nested on one thread goes to the overflow map.
  static constexpr int kSlots = 16;
  uint64_t thread_id = 0;
  // A slot is free while its count is 0. The component is stored before a
  // count above 0 is published, so a reader that sees the count (acquire)
  // sees the component it belongs to.
  std::atomic<const void*> component[kSlots] = {};
  std::atomic<int> count[kSlots] = {};
  // Deeper nesting of distinct components than the slots hold.
  std::atomic<bool> has_overflow{false};
  // Guards the map because other threads look in it while the owner changes it; the slots need no
  // such lock.
  std::mutex overflow_mutex;
  std::unordered_map<const void*, int> overflow;

  // Callable from any thread. The overflow flag is never cleared once set, so only threads that
  // once nested too deeply pay for the mutex.
  bool Running(const void* c) {
    for (int i = 0; i < kSlots; ++i) {
      if (count[i].load(std::memory_order_acquire) > 0 &&
          component[i].load(std::memory_order_relaxed) == c) {
        return true;
      }
    }
    if (!has_overflow.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> l(overflow_mutex);
    auto it = overflow.find(c);
    return it != overflow.end() && it->second > 0;
  }

  // Called by the owning thread only.
  void Add(const void* c, int delta) {
    // The first free slot is only remembered, because the component may still turn up in a later
    // one. Taking the free slot early would split its count over two slots.
    int free_slot = -1;
    for (int i = 0; i < kSlots; ++i) {
      const int n = count[i].load(std::memory_order_relaxed);
      if (n == 0) {
        if (free_slot < 0) free_slot = i;
      } else if (component[i].load(std::memory_order_relaxed) == c) {
        count[i].store(n + delta, std::memory_order_release);
        return;
      }
    }
    // A decrement that found no slot must belong to a count kept in the overflow map, so it may
    // not open a slot with a negative number.
    if (delta > 0 && free_slot >= 0) {
      component[free_slot].store(c, std::memory_order_relaxed);
      count[free_slot].store(delta, std::memory_order_release);
      return;
    }
    std::lock_guard<std::mutex> l(overflow_mutex);
    has_overflow.store(true, std::memory_order_release);
    // A new key starts at 0, and entries that return to 0 are erased, so the map holds only
    // components that are still running.
    const int n = overflow[c] += delta;
    if (n == 0) overflow.erase(c);
  }
};

// Lets one thread ask what another is running. The lock is held for the whole scan, and a record
// leaves the set under the same lock before its thread destroys it, so no reader is left with a
// dangling pointer.
class ThreadExecRegistry {
 public:
  static ThreadExecRegistry* Get() {
    // Never deleted, so threads that end late in process exit can still remove their records.
    static ThreadExecRegistry* const registry = new ThreadExecRegistry;
    return registry;
  }
  void Add(ThreadExecRecord* r) {
    std::lock_guard<std::mutex> l(mutex_);
    records_.insert(r);
  }
  void Remove(ThreadExecRecord* r) {
    std::lock_guard<std::mutex> l(mutex_);
    records_.erase(r);
  }
  bool Running(uint64_t thread_id, const void* c) {
    std::lock_guard<std::mutex> l(mutex_);
    for (ThreadExecRecord* r : records_) {
      if (r->thread_id == thread_id && r->Running(c)) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<ThreadExecRecord*> records_;
};

// Blocks for event states. Closures are mostly added on one thread and run
// on another, and malloc then hands every block back across arenas under a
// lock. Here the freeing thread keeps blocks in a short local list and
// passes full batches to a shared stack, from which an allocating thread
// takes all at once: about one atomic operation per batch.
class EventBlockPool {
 public:
  // Objects above this size bypass the pool and come from plain operator new, so a larger event
  // state would still work but lose the reuse.
  static constexpr size_t kBlockBytes = 256;
  static constexpr size_t kBlockAlign = 64;

  static EventBlockPool* Get() {
    static EventBlockPool* const pool = new EventBlockPool;
    return pool;
  }

  // Tries the blocks this thread freed, then the chain it took earlier, then the whole shared
  // stack, and only then the heap. The first two steps touch no shared memory.
  void* Allocate() {
    Local& local = local_;
    Node* n = local.freed;
    if (n) {
      local.freed = n->next;
      --local.num_freed;
    } else {
      if (!local.taken) {
        local.taken = shared_.exchange(nullptr, std::memory_order_acquire);
        // The shared count is only approximate, since a push by another thread may be counted
        // before or after this store. It serves as a soft limit and not as an exact size.
        if (local.taken) shared_blocks_.store(0, std::memory_order_relaxed);
      }
      n = local.taken;
      // Line-aligned: an event then spans the fewest cache lines, each of
      // which moves from the adding core to the running one.
      if (!n) return ::operator new(kBlockBytes, std::align_val_t{kBlockAlign});
      local.taken = n->next;
    }
    // The block was poisoned when it was freed; without this the first write to the new event
    // would be reported by the sanitizer.
    ASAN_UNPOISON_MEMORY_REGION(n, kBlockBytes);
    return n;
  }

  // Accepts only blocks that came from Allocate, as it writes a link into them and Release later
  // deletes them with the pool's alignment.
  void Free(void* p) {
    Local& local = local_;
    Node* n = static_cast<Node*>(p);
    n->next = local.freed;
    // A block in the pool is still poisoned for the sanitizer, except for
    // the link.
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(n) + sizeof(Node),
                              kBlockBytes - sizeof(Node));
    local.freed = n;
    if (++local.num_freed >= kBatch) Flush(&local);
  }

 private:
  struct Node {
    Node* next;
  };
  // One batch is 64 blocks of 256 bytes, or 16 KiB; the shared limit below is 256 batches, or 4
  // MiB.
  static constexpr int kBatch = 64;
  static constexpr int64_t kMaxSharedBlocks = 16384;

  struct Local {
    Node* freed = nullptr;  // freed by this thread, counted
    int num_freed = 0;
    Node* taken = nullptr;  // taken from the shared stack
    // Runs when the thread ends and gives both private lists back to the heap. The link is read
    // before each block goes, since it lives inside the block.
    ~Local() {
      while (taken) {
        Node* next = taken->next;
        Release(taken);
        taken = next;
      }
      while (freed) {
        Node* next = freed->next;
        Release(freed);
        freed = next;
      }
    }
  };

  // The alignment must be the one used in Allocate, and the poison has to go first because the
  // heap may hand the same memory out again.
  static void Release(Node* n) {
    ASAN_UNPOISON_MEMORY_REGION(n, kBlockBytes);
    ::operator delete(n, std::align_val_t{kBlockAlign});
  }

  void Flush(Local* local) {
    Node* head = local->freed;
    local->freed = nullptr;
    local->num_freed = 0;
    // Beyond the limit the batch goes back to the heap, so a burst of events does not hold its
    // peak memory in the pool for good.
    if (shared_blocks_.load(std::memory_order_relaxed) >= kMaxSharedBlocks) {
      while (head) {
        Node* next = head->next;
        Release(head);
        head = next;
      }
      return;
    }
    Node* tail = head;
    while (tail->next) tail = tail->next;
    // Pushes a chain; the stack is only ever emptied whole, so a changed
    // head cannot be mistaken for the one read.
    Node* top = shared_.load(std::memory_order_relaxed);
    // A failed exchange loads the current head into top, so the link is set again on each try. The
    // release order makes the links visible to the thread that takes the chain with its acquiring
    // exchange.
    do {
      tail->next = top;
    } while (!shared_.compare_exchange_weak(top, head, std::memory_order_release,
                                            std::memory_order_relaxed));
    shared_blocks_.fetch_add(kBatch, std::memory_order_relaxed);
  }

  std::atomic<Node*> shared_{nullptr};
  std::atomic<int64_t> shared_blocks_{0};
  static thread_local Local local_;
};

thread_local EventBlockPool::Local EventBlockPool::local_;

template <typename T>
struct EventBlockAllocator {
  using value_type = T;
  EventBlockAllocator() = default;
  // allocate_shared converts the allocator to one for its own internal type, which needs this
  // constructor. That internal type holds the event and its reference counts together, and its
  // size is the one compared with the block size.
  template <typename U>
  EventBlockAllocator(const EventBlockAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n == 1 && sizeof(T) <= EventBlockPool::kBlockBytes) {
      return static_cast<T*>(EventBlockPool::Get()->Allocate());
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  // Repeats the test from allocate exactly. If the two ever differed, a block would go back to a
  // place it did not come from.
  void deallocate(T* p, size_t n) {
    if (n == 1 && sizeof(T) <= EventBlockPool::kBlockBytes) {
      EventBlockPool::Get()->Free(p);
      return;
    }
    ::operator delete(p);
  }
  // The allocator has no state, so memory from one copy can be freed through another.
  template <typename U>
  bool operator==(const EventBlockAllocator<U>&) const {
    return true;
  }
};

// The first call on a thread builds the record and registers it; the thread's end removes it. The
// id is set before the record becomes visible to others, so it can be read there without a race.
ThreadExecRecord* LocalExecRecord() {
  struct Holder {
    ThreadExecRecord record;
    Holder() {
      record.thread_id = ThreadId::Self().value();
      ThreadExecRegistry::Get()->Add(&record);
    }
    ~Holder() { ThreadExecRegistry::Get()->Remove(&record); }
  };
  thread_local Holder holder;
  return &holder.record;
}

}  // namespace

// Object and reference counts share one allocation, so an event takes a single pool block.
EventDriver::EventPtr EventDriver::NewEvent() {
  return std::allocate_shared<EventState>(EventBlockAllocator<EventState>());
}

//----------------------------------------------------------------------------
// Construction and destruction.

EventDriver::EventDriver(int num_threads, std::string name, int desired_running_workers)
    : EventDriverInterface(name),
      pid_(getpid()),
      fork_generation_(ForkGeneration()),
      desired_running_workers_(std::max(1, desired_running_workers)) {
  desc_map_ = std::make_shared<ConcurrentHashMap<int, std::shared_ptr<DescriptorState>>>(
      FLAGS_concurrent_hash_map_default_GC_threshold, false);
  event_map_ = std::make_shared<ConcurrentHashMap<int64_t, EventPtr>>(
      FLAGS_concurrent_hash_map_default_GC_threshold, false);
  // The kernel ignores the size but refuses one that is not positive.
  epoll_desc_ = epoll_create(100);
  // Both ends are non-blocking: a worker that finds the pipe already empty must not hang in read,
  // and a writer must not hang when it is full.
  CHECK(pipe2(self_pipe_, O_NONBLOCK) == 0) << strerror(errno);
  epoll_event ev{};
  // Level-triggered and without EPOLLONESHOT, so the pipe stays armed and needs no renewal after
  // each wake-up, unlike the registered descriptors.
  ev.events = EPOLLIN;
  ev.data.fd = self_pipe_[0];
  CHECK(epoll_ctl(epoll_desc_, EPOLL_CTL_ADD, self_pipe_[0], &ev) == 0) << strerror(errno);
  // Limit -1 means no limit. This component stands in wherever a caller passes null, so it has to
  // exist before the workers start.
  default_component_ = CreateComponent(-1, false, "default", false);
  // With zero threads no pool is made, and the driver relies on outside threads that call Listen.
  if (num_threads != 0) {
    Trigger started;
    ThreadPool::Params params;
    params.name = name;
    params.start_callback = [this, &started] { Listen([&started] { started.Invoke(); }); };
    thread_pool_ = std::make_shared<ThreadPool>(num_threads, params);
    // Waits until each pool thread has registered itself in Listen. It also keeps the local
    // trigger alive, which the start callbacks hold by reference.
    started.Wait(num_threads);
  }
  EventDriverRegistry::Singleton()->Add(this);
}

// Leaves the registry first, so nobody can look up a driver that is being torn down. The
// descriptors are closed only after Shutdown has seen its workers leave, because those workers use
// them until then.
EventDriver::~EventDriver() {
  EventDriverRegistry::Singleton()->Remove(this);
  Shutdown();
  {
    ScopedSpinLocker sl(&components_lock_);
    components_.clear();
  }
  num_worker_evtqs_ = 0;
  CloseDescriptor(epoll_desc_);
  CloseDescriptor(self_pipe_[0]);
  CloseDescriptor(self_pipe_[1]);
  CHECK(shutdown_trigger_.load());
  delete shutdown_trigger_.load();
  // The pool's threads have left Listen; joining them happens with the pool.
  thread_pool_.reset();
}

void EventDriver::Shutdown() {
  // A worker would be waiting for its own exit here and never return.
  CHECK(!IsWorkerThread(ThreadId::Self())) << " - " << name();
  Trigger* trigger = new Trigger;
  Trigger* expected = nullptr;
  // One caller installs its trigger and does the work; later ones drop theirs and wait for the
  // first to finish, so a return means the driver has stopped for each of them.
  if (!shutdown_trigger_.compare_exchange_strong(expected, trigger)) {
    delete trigger;
    std::shared_ptr<WaitableCondition> done;
    // The first Shutdown publishes its condition before anything else.
    for (;;) {
      {
        ScopedSpinLocker sl(&workers_lock_, false);
        done = shutdown_done_;
      }
      if (done) break;
      sched_yield();
    }
    done->Wait();
    return;
  }
  auto done = std::make_shared<WaitableCondition>();
  {
    ScopedSpinLocker sl(&workers_lock_);
    shutdown_done_ = done;
  }
  muter()->MuteCallbacks();
  muter()->WaitForCompletion(__FILE__, __LINE__);
  {
    ScopedSpinLocker sl(&components_lock_, false);
    for (auto& c : components_) {
      c->muter()->MuteCallbacks();
      c->muter()->WaitForCompletion(__FILE__, __LINE__);
    }
  }
  // Copied out because UnblockListen takes workers_lock_ itself and would deadlock if called
  // inside this loop's lock.
  std::vector<std::pair<uint64_t, int>> workers;
  {
    ScopedSpinLocker sl(&workers_lock_);
    for (auto& [id, w] : workers_) {
      ScopedSpinLocker wl(&w->lock);
      // Marked under the lock that Listen takes when it leaves, so the number of workers marked
      // equals the number of reports the wait below expects.
      w->awaited_by_shutdown = true;
      workers.emplace_back(id, w->nesting);
    }
  }
  for (auto& [id, nesting] : workers) {
    // Each nested Listen has to be told on its own: a worker at nesting 1 gets levels 0 and 1, so
    // both calls return.
    for (int level = 0; level <= nesting; ++level) UnblockListen(level, id);
    // Workers still entering Listen see the shutdown when they next look.
    MaybeUnblockWorker(&id);
  }
  trigger->Wait(static_cast<int>(workers.size()));
  ClearAllEventsIfShutdown();
  {
    // The flag changes under the mutex, so a waiter cannot check it, miss the notification and
    // then sleep for good.
    std::lock_guard<std::mutex> l(done->mutex);
    done->done = true;
  }
  done->cv.notify_all();
}

// Adders call this too, after queueing. An event that slips in after Shutdown made its own pass is
// thus removed by the thread that added it.
void EventDriver::ClearAllEventsIfShutdown() {
  if (!ShuttingDown()) return;
  // Dropped events run their done-runners when destroyed: collect them and
  // let them go after the locks are released.
  std::vector<EventPtr> dropped;
  event_map_->Clear();
  {
    ScopedSpinLocker sl(&future_events_lock_);
    dropped.insert(dropped.end(), future_event_set_.begin(), future_event_set_.end());
    future_event_set_.clear();
    num_future_events_.store(0, std::memory_order_relaxed);
  }
  for (auto& q : worker_evtqs_) {
    ScopedSpinLocker sl(&q.lock);
    while (!q.queue.empty()) {
      dropped.push_back(std::move(q.queue.front()));
      q.queue.pop_front();
    }
  }
  num_ready_events_.store(0);
  {
    ScopedSpinLocker sl(&components_lock_);
    for (auto& c : components_) {
      ScopedSpinLocker cl(&c->lock_);
      for (auto& e : c->pending_) dropped.push_back(std::move(e));
      c->pending_.clear();
    }
  }
}

// Covers any thread inside Listen, including outside threads that are not part of the pool.
bool EventDriver::IsWorkerThread(ThreadId thread_id) {
  ScopedSpinLocker sl(&workers_lock_, false);
  return workers_.count(thread_id.value()) > 0;
}

// A negative percentage selects the flag's value. Threads outside Listen get false, as they have
// no measured stack.
bool EventDriver::StackExceedsThreshold(int percentage) {
  if (!IsWorkerThread(ThreadId::Self())) return false;
  if (percentage < 0) percentage = FLAGS_event_driver_stack_threshold_percentage;
  return StackAboveThreshold(percentage);
}

//----------------------------------------------------------------------------
// Worker event queues and execution.

// With one queue the turn is always 0: the shared counter is not touched.
uint32_t EventDriver::NextWorkerEvtqToAdd() {
  const int n = num_worker_evtqs_.load(std::memory_order_relaxed);
  if (n <= 1) return 0;
  return next_add_evtq_.fetch_add(1) & (n - 1);
}

// Adders and workers advance separate counters, so an event is not bound to a particular worker
// and any of them can reach it.
uint32_t EventDriver::NextWorkerEvtqToProcess() {
  const int n = num_worker_evtqs_.load(std::memory_order_relaxed);
  if (n <= 1) return 0;
  return next_process_evtq_.fetch_add(1) & (n - 1);
}

// Called with workers_lock_ held, so two threads entering Listen do not size the queues at the
// same time. Six workers give p = 4, before the caps of 16 and the core count.
void EventDriver::FindNumWorkEvtQueuesToUseLocked() {
  const int n = num_workers_.load();
  int p = 1;
  while (p * 2 <= n) p *= 2;
  if (num_worker_evtqs_.load() < p) {
    const int n = std::max(1, std::min({p, 16, MachineInfo::NumCPUCores()}));
    num_worker_evtqs_.store(static_cast<int16_t>(n));
  }
}

// Returns the number of ready events before this one. Callers read 0 as a cue to wake somebody,
// since idle workers may have gone to sleep. The event is queued before it is counted, so a worker
// that sees the count can find the event.
int32_t EventDriver::AddReadyEventToWorkerEvtQ(EventPtr event) {
  WorkerEventQ& q = worker_evtqs_[NextWorkerEvtqToAdd()];
  {
    ScopedSpinLocker sl(&q.lock);
    q.queue.push_back(std::move(event));
  }
  return num_ready_events_.fetch_add(1);
}

// True means nothing else was ready and the caller should wake a worker. False also covers an
// event held back in the component, which needs no worker until a slot is free.
bool EventDriver::AddReadyEventToComponent(Component* component, EventPtr event) {
  event->track_stats = ShouldTrackEventStats();
  if (event->track_stats ||
      (event->event_id == -2 && FLAGS_event_driver_outlier_epoll_threshold_usecs >= 1)) {
    // Events without this stamp are treated as untimed later on, which saves the clock reads for
    // ordinary closures.
    event->enqueue_usecs = NowUsecs();
  }
  // Components without a limit skip the lock. The limit is read again under the lock below,
  // because SetMaxConcurrency may change it in between.
  if (component->max_concurrency_ < 1) return AddReadyEventToWorkerEvtQ(std::move(event)) == 0;
  ScopedSpinLocker sl(&component->lock_);
  // An event of an earlier incarnation (a timer that fell due after its
  // component was deactivated and reused) only passes through a worker to be
  // discarded: it must not take a slot of the new incarnation, whose end of
  // closure would never give it back.
  if (component->max_concurrency_ < 1 || event->incarnation != component->incarnation_.load()) {
    return AddReadyEventToWorkerEvtQ(std::move(event)) == 0;
  }
  // With a limit of 2 and two executing, the third event waits. A non-empty list holds the event
  // back too, so a newcomer does not overtake those already waiting.
  if (component->num_executing_ >= component->max_concurrency_ || !component->pending_.empty()) {
    component->pending_.push_back(std::move(event));
    return false;
  }
  // The slot is taken when the event is queued, not when it starts, so the queues never hold more
  // than the component may run. WorkerLoop gives it back even if the event ends up dropped.
  ++component->num_executing_;
  return AddReadyEventToWorkerEvtQ(std::move(event)) == 0;
}

// The caller holds the component's lock. With limit 3, one executing and five waiting, two events
// move to the queues in their order of arrival. The result is true if any of them found nothing
// else ready.
bool EventDriver::ReleasePendingLocked(Component* component) {
  bool was_empty = false;
  while (!component->pending_.empty() && component->num_executing_ < component->max_concurrency_) {
    EventPtr e = std::move(component->pending_.front());
    component->pending_.pop_front();
    ++component->num_executing_;
    was_empty |= AddReadyEventToWorkerEvtQ(std::move(e)) == 0;
  }
  return was_empty;
}

// Works on the calling thread's own record, so an increment and its decrement have to happen on
// the same thread.
void EventDriver::Component::AddThreadExecCount(int delta) {
  LocalExecRecord()->Add(this, delta);
}

// Decides whether a queued event still runs, then runs it. Each early return drops the event, and
// the closure moved out here is destroyed on the way out.
void EventDriver::MaybeExecuteEvent(EventState* event) {
  EventClosure closure = std::move(event->closure);
  FastScopedRunner<> erase_id;
  if (event->event_id >= 0) {
    const int64_t id = event->event_id;
    // Erases the id on every way out, dropped events included. While the closure runs the id is
    // still in the map, which is how Cancel can tell that it has started.
    erase_id.Reset([this, id] { event_map_->Erase(id); });
  }
  Component* component = event->component;
  if (event->incarnation != component->incarnation_.load()) return;
  // Once Shutdown began, events that have not started are dropped, also
  // those a worker takes before it notices the shutdown.
  if (ShuttingDown()) return;
  int expected = 0;
  // States are 0 for waiting, 1 for cancelled and 2 for started. Cancel competes for the same step
  // from 0, so an event is either run or cancelled but not both.
  if (!event->state.compare_exchange_strong(expected, 2)) return;
  // The closure may deactivate its component, and another thread may take
  // it from the free list and set it up anew before the closure returns:
  // after the closure only what was read before it is ours.
  const bool may_block = component->may_block_.load(std::memory_order_relaxed);
  // A closure that may block does not count as a running worker, so the dynamic limit on running
  // workers still lets another one be woken.
  if (may_block) num_running_workers_.fetch_sub(1);
  // Passes the wake-up on before the closure starts, so other ready events need not wait until
  // this one returns.
  MaybeUnblockWorker(nullptr);
  component->AddThreadExecCount(1);
  const int64_t start = event->enqueue_usecs > 0 ? NowUsecs() : 0;
  closure();
  if (event->track_stats && event->enqueue_usecs > 0 &&
      event->incarnation == component->incarnation_.load()) {
    // Statistics are recorded only if the component was not deactivated by the closure; otherwise
    // the numbers would land on its next user.
    component->RecordEventStats(event->enqueue_usecs, start, NowUsecs());
  }
  const int32_t threshold = FLAGS_event_driver_outlier_epoll_threshold_usecs;
  // Only descriptor events, marked by id -2, are judged. With the default of 250000, one that
  // waited 300000 usecs in the queue is counted.
  if (threshold > 0 && event->event_id == -2 && start - event->enqueue_usecs >= threshold) {
    num_outlier_epoll_events_.fetch_add(1);
  }
  if (num_outlier_epoll_events_.load() > 0 &&
      start - last_outlier_log_usecs_.load() >
          FLAGS_event_driver_outlier_epoll_logging_interval_usecs) {
    // Taking the count and setting it to 0 in one step keeps outliers counted meanwhile for the
    // next message.
    const int n = num_outlier_epoll_events_.exchange(0);
    const int64_t previous = last_outlier_log_usecs_.exchange(start);
    LOG(WARNING) << n << " outlier EPOLL events with queueing delay exceeded " << threshold
                 << " usecs in the last " << start - previous << " usecs";
  }
  component->AddThreadExecCount(-1);
  if (may_block) num_running_workers_.fetch_add(1);
}

//----------------------------------------------------------------------------
// Closures, delays and cancellation.

template <typename Fn>
int64_t EventDriver::AddClosure(Fn closure, int delay_msecs,
                                Component* component) {
  if (!component) component = default_component_;
  // Fail at the add, not later on a worker with no trace of the caller.
  CHECK(closure) << "Empty closure given to " << name();
  // Returns -1, the same value an undelayed closure gets, so -1 alone does not tell the caller
  // whether the closure was accepted.
  if (component->deactivated()) return -1;
  auto event = NewEvent();
  event->closure = std::move(closure);
  return AddEvent(std::move(event), delay_msecs, component);
}

// Takes closures that can only be moved; Add takes copyable ones. Both end in the same template.
int64_t EventDriver::AddUnique(folly::Function<void()> closure, int delay_msecs,
                               Component* component) {
  return AddClosure(std::move(closure), delay_msecs, component);
}

int64_t EventDriver::Add(std::function<void()> closure, int delay_msecs, Component* component) {
  return AddClosure(std::move(closure), delay_msecs, component);
}

int64_t EventDriver::AddEvent(EventPtr event, int delay_msecs, Component* component) {
  int64_t id = -1;
  int64_t deadline = 0;
  // Only delayed events get an id, so only they can be cancelled. A delay of 3 ms gives a deadline
  // 3000 usecs from now; the product is taken in 64 bits, since an int would overflow beyond about
  // 35 minutes.
  if (delay_msecs > 0) {
    id = next_event_id_.fetch_add(1);
    deadline = delay_msecs * int64_t{1000} + NowUsecs();
  }
  event->component = component;
  // Ties the event to the component's present user. If the component is deactivated before the
  // event runs, the numbers differ and the event is dropped.
  event->incarnation = component->incarnation_.load();
  event->event_id = id;
  event->deadline_usecs = deadline;
  if (delay_msecs <= 0) {
    if (AddReadyEventToComponent(component, std::move(event))) MaybeUnblockWorker(nullptr);
  } else {
    // The id enters the map before the timer set. The other way round, a worker could run the
    // event and erase its id first, and the insert would then leave an entry that nobody removes.
    CHECK(event_map_->Insert(event->event_id, event));
    bool first;
    {
      ScopedSpinLocker sl(&future_events_lock_);
      auto [it, inserted] = future_event_set_.insert(event);
      num_future_events_.store(future_event_set_.size(), std::memory_order_relaxed);
      CHECK(inserted);
      first = it == future_event_set_.begin();
    }
    // The sleeper in epoll_wait chose its timeout from the earliest deadline it knew, so only a
    // new earliest timer has to wake it. The tag of the state word names that worker.
    if (first) {
      const EpollWord state = ReadEpollState();
      if (state.ptr < 0) {
        const uint64_t waiter = state.tag;
        MaybeUnblockWorker(&waiter);
      }
    }
  }
  ClearAllEventsIfShutdown();
  return id;
}

void EventDriver::MaybeProcessFutureEvents() {
  // Every worker passes here after each batch; with no timer pending there
  // is nothing to take the lock for. A timer added meanwhile is seen on the
  // next pass (its adder wakes a worker asleep in epoll_wait).
  if (num_future_events_.load(std::memory_order_relaxed) == 0) return;
  ScopedSpinLocker sl(&future_events_lock_);
  if (future_event_set_.empty()) return;
  const int64_t now = NowUsecs();
  // The set is ordered by deadline, so the scan stops at the first timer that is not yet due.
  while (!future_event_set_.empty() && (*future_event_set_.begin())->deadline_usecs <= now) {
    EventPtr e = *future_event_set_.begin();
    future_event_set_.erase(future_event_set_.begin());
    num_future_events_.store(future_event_set_.size(), std::memory_order_relaxed);
    Component* c = e->component;
    // The locks nest here as timer set, component, worker queue; code that holds one of the latter
    // two must not take the timer lock. The result is ignored because the worker doing this looks
    // at the ready count next.
    AddReadyEventToComponent(c, std::move(e));
  }
}

// Returns 2 if the event will not run, 1 if it has already started, and 0 if the id is unknown,
// finished or already cancelled.
int EventDriver::Cancel(int64_t event_id) {
  std::shared_ptr<EventPtr> found = event_map_->Find(event_id);
  if (!found) return 0;
  EventPtr event = *found;
  CHECK(event);
  {
    ScopedSpinLocker sl(&future_events_lock_);
    auto it = future_event_set_.find(event);
    // The set compares by its ordering, so the hit is also checked to be this very event before it
    // is erased.
    if (it != future_event_set_.end() && *it == event) {
      future_event_set_.erase(it);
      num_future_events_.store(future_event_set_.size(), std::memory_order_relaxed);
      sl.Unlock();
      event_map_->Erase(event_id);
      return 2;
    }
  }
  int expected = 0;
  // The timer was already due and sits in a queue or in its component. The event stays there; the
  // worker that takes it later sees the state and drops it together with its id.
  if (event->state.compare_exchange_strong(expected, 1)) return 2;
  return expected == 2 ? 1 : 0;
}

void EventDriver::ExecuteOrAdd(std::function<void()> closure, Component* component) {
  ExecuteOrAddUnique(folly::Function<void()>(std::move(closure)), component);
}

// Runs the closure on the spot only if the caller is a worker with enough stack left and the
// component may not block and has a free slot. Otherwise it is queued, and for a deactivated
// component it is dropped without notice.
void EventDriver::ExecuteOrAddUnique(folly::Function<void()> closure, Component* component) {
  if (!IsWorkerThread(ThreadId::Self())) {
    AddUnique(std::move(closure), 0, component);
    return;
  }
  if (!component) component = default_component_;
  if (component->deactivated()) return;
  if (component->may_block_.load(std::memory_order_relaxed) ||
      StackAboveThreshold(FLAGS_event_driver_stack_threshold_percentage)) {
    AddUnique(std::move(closure), 0, component);
    return;
  }
  CHECK(closure) << "Empty closure given to " << name();
  // A closure already running in this component holds a slot, so nested work runs under it. With a
  // limit of 1, asking for a second slot would send it to the queue each time.
  if (component == default_component_ || component->IsWorkerThread(ThreadId::Self())) {
    closure();
    return;
  }
  int64_t incarnation;
  {
    ScopedSpinLocker sl(&component->lock_);
    if (component->max_concurrency_ >= 1 &&
        component->num_executing_ >= component->max_concurrency_) {
      sl.Unlock();
      AddUnique(std::move(closure), 0, component);
      return;
    }
    // Takes a slot just as a queued event would, so inline and queued closures share one limit.
    // The incarnation is noted under the same lock to tell later whose slot it is.
    ++component->num_executing_;
    incarnation = component->incarnation_.load();
  }
  component->AddThreadExecCount(1);
  closure();
  component->AddThreadExecCount(-1);
  bool wake = false;
  {
    ScopedSpinLocker sl(&component->lock_);
    // The closure or another thread may have deactivated the component meanwhile; the count then
    // belongs to its next user and is left alone.
    if (incarnation != component->incarnation_.load()) return;
    // The count may already be 0, since SetMaxConcurrency resets it when the limit is removed.
    if (component->num_executing_ > 0) --component->num_executing_;
    if (component->max_concurrency_ >= 1) wake = ReleasePendingLocked(component);
  }
  if (wake) MaybeUnblockWorker(nullptr);
}

//----------------------------------------------------------------------------
// Descriptors and signals.

std::shared_ptr<EventDriver::DescriptorState> EventDriver::FindDescriptor(int desc) {
  std::shared_ptr<std::shared_ptr<DescriptorState>> found = desc_map_->Find(desc);
  if (!found) return nullptr;
  CHECK(*found) << "desc_state";
  return *found;
}

void EventDriver::RegisterDescriptor(int desc, uint32_t mask, DescriptorCallback cb,
                                     Component* component) {
  if (!component) component = default_component_;
  // Starts over when another thread inserted the same descriptor first or removed the state just
  // found. The callback is copied, not moved, into a fresh state because a second round may need
  // it.
  for (;;) {
    std::shared_ptr<DescriptorState> state = FindDescriptor(desc);
    if (!state) {
      auto fresh = std::make_shared<DescriptorState>();
      fresh->desc = desc;
      fresh->callback = cb;
      fresh->component = component;
      fresh->incarnation = component->incarnation_.load();
      fresh->events = mask;
      if (!desc_map_->Insert(desc, fresh)) continue;
      ExecuteEpollCtl(fresh, false);
      return;
    }
    ScopedSpinLocker sl(&state->lock);
    // The state may have been erased between the lookup and the lock; changing it then would have
    // no effect on the live entry.
    if (FindDescriptor(desc) != state) continue;
    state->callback = std::move(cb);
    state->component = component;
    state->incarnation = component->incarnation_.load();
    state->events = mask;
    const bool in_progress = state->callback_in_progress;
    sl.Unlock();
    // While a callback runs, the descriptor stays disarmed. The end of that callback arms it with
    // the new mask, so two callbacks do not overlap.
    if (!in_progress) ExecuteEpollCtl(state, false);
    return;
  }
}

bool EventDriver::InBuildingProcess() const {
  // An equal generation means no fork since the driver was built and spares the system call;
  // getpid decides the other cases.
  return ForkGeneration() == fork_generation_ || getpid() == pid_;
}

// Arms a descriptor after registration, arms it again after its callback, or takes it out once it
// is no longer wanted. Callers must not hold the state's lock, which is taken here.
void EventDriver::ExecuteEpollCtl(const std::shared_ptr<DescriptorState>& state,
                                  bool callback_done) {
  // A forked child shares the epoll set with its parent, so a change made there would alter the
  // parent's registrations.
  if (!InBuildingProcess()) CHECK(getpid() == pid_) << "getpid() == pid_";
  ScopedSpinLocker sl(&state->lock);
  if (callback_done) state->callback_in_progress = false;
  // The number may have been registered anew with another state, which this call must not touch.
  if (FindDescriptor(state->desc) != state) return;
  const int desc = state->desc;
  // The component has moved on to another user, so its old descriptors are removed instead of
  // being armed again.
  if (state->incarnation != state->component->incarnation_.load()) {
    LeaveEpollSet(state.get());
    desc_map_->Erase(desc);
    return;
  }
  if (state->events != 0) {
    epoll_event ev{};
    // With EPOLLONESHOT the kernel disarms the descriptor after one delivery, so a second worker
    // gets nothing for it until it is armed here again.
    ev.events = state->events | EPOLLONESHOT;
    ev.data.fd = desc;
    // Modifying comes first because most calls renew an existing entry. ENOENT means the
    // descriptor is not in the set, either because it is new or because it was closed and its
    // number reused, and then it is added.
    if (epoll_ctl(epoll_desc_, EPOLL_CTL_MOD, desc, &ev) != 0) {
      CHECK(errno == ENOENT) << strerror(errno);
      CHECK(epoll_ctl(epoll_desc_, EPOLL_CTL_ADD, desc, &ev) == 0) << strerror(errno);
    }
    state->in_epoll = true;
    return;
  }
  // Unregistered during its callback: it left the set then.
  LeaveEpollSet(state.get());
  desc_map_->Erase(desc);
}

// The caller holds the state's lock. The result of the call is ignored, as the descriptor may
// already have been closed, which takes it out of the set by itself.
void EventDriver::LeaveEpollSet(DescriptorState* state) {
  if (!state->in_epoll) return;
  state->in_epoll = false;
  epoll_ctl(epoll_desc_, EPOLL_CTL_DEL, state->desc, nullptr);
}

void EventDriver::ProcessEpollEvent(uint32_t events, int desc) {
  std::shared_ptr<DescriptorState> state = FindDescriptor(desc);
  if (!state) {
    // Taken from epoll_wait just before it was unregistered, which removed
    // it from the set; its number may belong to another descriptor by now.
    LOG(WARNING) << "Received epoll event on unregistered descriptor " << desc;
    // Delivery disarmed whatever was registered under this number, so a newcomer has to be armed
    // again or it would stay silent.
    if (auto raced = FindDescriptor(desc)) ExecuteEpollCtl(raced, false);
    return;
  }
  ScopedSpinLocker sl(&state->lock);
  if (FindDescriptor(desc) != state) return;
  if (state->callback_in_progress) {
    LOG(WARNING) << "Epoll events " << events << " seen on desc " << desc
                 << " when a callback is already in progress";
    return;
  }
  Component* component = state->component;
  if (state->incarnation != component->incarnation_.load()) {
    LeaveEpollSet(state.get());
    desc_map_->Erase(desc);
    return;
  }
  state->callback_in_progress = true;
  // Registered for EPOLLIN and woken with EPOLLIN and EPOLLHUP, the callback gets both bits.
  const uint32_t delivered = (state->events | kErrHup) & events;
  if (delivered == 0) {
    LOG(WARNING) << "Mismatch of interesting and received epoll events on " << "desc " << desc
                 << " interesting=" << (state->events | kErrHup) << " received=" << events;
    sl.Unlock();
    // Nothing is delivered, but the descriptor was disarmed by this wake-up, so it goes through
    // the normal end of a callback. The lock is released first because that call takes it.
    ExecuteEpollCtl(state, true);
    return;
  }
  auto event = NewEvent();
  // The callback is copied, so a registration that replaces it while this event waits or runs does
  // not change what is called.
  event->closure = folly::Function<void()>([cb = state->callback, delivered] { cb(delivered); });
  event->component = component;
  event->incarnation = component->incarnation_.load();
  event->event_id = -2;
  event->done_runner = std::make_unique<FastScopedRunner<>>();
  // Runs when the event is destroyed, whether its closure ran or the event was dropped. Without it
  // callback_in_progress would stay set and the descriptor would never be armed again.
  event->done_runner->Reset([this, state] { ExecuteEpollCtl(state, true); });
  // Released before the event is handed over, because dropping the event runs the step above,
  // which takes the same lock.
  sl.Unlock();
  AddReadyEventToComponent(component, std::move(event));
  ClearAllEventsIfShutdown();
}

void EventDriver::UnregisterDescriptor(int desc) {
  std::shared_ptr<DescriptorState> state = FindDescriptor(desc);
  if (!state) return;
  ScopedSpinLocker sl(&state->lock);
  if (FindDescriptor(desc) != state) return;
  // An empty mask tells the end of a running callback to erase the entry instead of arming it
  // again.
  state->events = 0;
  // Out of the set now, while the descriptor is surely still open: also
  // during its callback, which may close it before it returns.
  if (state->in_epoll && InBuildingProcess()) {
    state->in_epoll = false;
    // During its callback it is disarmed, but still in the set.
    const int rc = epoll_ctl(epoll_desc_, EPOLL_CTL_DEL, desc, NULL);
    // With no callback running the removal has to succeed, so a descriptor must be unregistered
    // before it is closed.
    if (!state->callback_in_progress) CHECK(rc == 0) << strerror(errno);
  }
  if (!state->callback_in_progress) desc_map_->Erase(desc);
}

// Closes the signalfd when the last holder lets go, so a handler still reading from it keeps it
// open.
EventDriver::SignalState::~SignalState() {
  if (signal_desc >= 0) CloseDescriptor(signal_desc);
}

void EventDriver::RegisterSignal(int signal_number, SignalCallback cb, Component* component) {
  int signal_desc;
  {
    ScopedSpinLocker sl(&signals_lock_);
    std::shared_ptr<SignalState>& state = signal_map_[signal_number];
    if (!state) {
      sigset_t mask;
      CHECK(sigemptyset(&mask) == 0) << strerror(errno);
      CHECK(sigaddset(&mask, signal_number) == 0) << strerror(errno);
      CHECK(pthread_sigmask(SIG_BLOCK, &mask, nullptr) == 0)
          << "pthread_sigmask(0, &mask, __null) == 0";
      // Workers of every pool block asynchronous signals from their start, so
      // the signal stays pending for the signalfd instead of taking its
      // default action on another thread.
      const int desc = signalfd(-1, &mask, SFD_NONBLOCK);
      CHECK(desc >= 0) << strerror(errno);
      state = std::make_shared<SignalState>();
      state->signal_desc = desc;
    }
    // A second registration of the same signal replaces the callback and keeps the descriptor.
    state->callback = std::move(cb);
    signal_desc = state->signal_desc;
  }
  RegisterDescriptor(
      signal_desc, EPOLLIN,
      [this, signal_number](uint32_t events) { SignalHandler(events, signal_number); }, component);
}

void EventDriver::SignalHandler(uint32_t epoll_events, int signal_number) {
  CHECK(epoll_events & EPOLLIN);
  std::shared_ptr<SignalState> state;
  SignalCallback cb;
  {
    ScopedSpinLocker sl(&signals_lock_, false);
    auto it = signal_map_.find(signal_number);
    if (it == signal_map_.end()) {
      LOG(WARNING) << "Unexpected signal " << signal_number << " received - possibly due to races";
      return;
    }
    state = it->second;
    // The callback is copied and the lock released before it runs, so it may register or
    // unregister signals itself.
    cb = state->callback;
  }
  // Reads until EAGAIN, because one readable event may stand for several pending signals and the
  // descriptor is armed again only after this returns.
  for (;;) {
    signalfd_siginfo fdsi;
    const ssize_t ret = read(state->signal_desc, &fdsi, sizeof(fdsi));
    if (ret < 0) {
      if (errno == EAGAIN) return;
      if (errno == EINTR) continue;
      LOG(FATAL) << "Read failed" << strerror(errno);
    }
    CHECK(ret * 1U == sizeof(fdsi)) << "ret * 1U == sizeof(fdsi)";
    CHECK(fdsi.ssi_signo == signal_number * 1U) << "fdsi.ssi_signo == signal_number * 1U";
    // Points to a local that lives for this call only; a callback that needs the data later has to
    // copy it.
    cb(&fdsi);
  }
}

void EventDriver::UnregisterSignal(int signal_number) {
  std::shared_ptr<SignalState> state;
  {
    ScopedSpinLocker sl(&signals_lock_);
    auto it = signal_map_.find(signal_number);
    if (it == signal_map_.end()) return;
    state = it->second;
    sigset_t mask;
    CHECK(sigemptyset(&mask) == 0) << strerror(errno);
    CHECK(sigaddset(&mask, signal_number) == 0) << strerror(errno);
    CHECK(pthread_sigmask(SIG_UNBLOCK, &mask, nullptr) == 0)
        << "pthread_sigmask(1, &mask, __null) == 0";
    signal_map_.erase(it);
  }
  // The state held here keeps the descriptor open until it has left the epoll set; it may be
  // closed only when this function returns.
  UnregisterDescriptor(state->signal_desc);
}


//----------------------------------------------------------------------------
// Workers.

void EventDriver::Listen(std::function<void()> on_start) {
  FastScopedRunner<> reset_stack;
  // Only the outermost Listen sets the base, so a nested call is still measured from the start of
  // the thread's real use.
  if (outermost_listen_stack_ptr == nullptr) {
    outermost_listen_stack_ptr = static_cast<char*>(__builtin_frame_address(0));
    // Usable stack below this frame (the thread library may keep TLS at the
    // top of the stack), capped at the pool's stack size.
    int64_t stack_size = UsableStackBytes(outermost_listen_stack_ptr);
    stack_size = std::min<int64_t>(stack_size, FLAGS_threadpool_per_thread_default_stack_size);
    CHECK(stack_size > 0) << "stack_size > 0";
    thread_stack_size = stack_size;
    reset_stack.Reset([] { outermost_listen_stack_ptr = nullptr; });
  }
  std::shared_ptr<WorkerState> worker;
  {
    ScopedSpinLocker sl(&workers_lock_);
    // The check and the entry into workers_ share one lock with Shutdown's count. A thread is thus
    // either counted and waited for, or sees the shutdown and leaves at once.
    if (ShuttingDown()) {
      LOG(WARNING) << "Aborting call to Listen() as the destructor is running";
      return;
    }
    const uint64_t id = ThreadId::Self().value();
    auto it = workers_.find(id);
    if (it == workers_.end()) {
      auto fresh = std::make_shared<WorkerState>();
      fresh->worker_id = id;
      fresh->kernel_tid = static_cast<int>(ThreadId::KernelVal());
      fresh->futex_word = std::make_shared<int32_t>(0);
      it = workers_.emplace(id, std::move(fresh)).first;
      num_workers_.fetch_add(1);
    }
    worker = it->second;
    FindNumWorkEvtQueuesToUseLocked();
    // Taken before workers_lock_ is released, so Shutdown cannot read the nesting level before
    // this call has raised it.
    worker->lock.ExclusiveAcquire();
  }
  ++worker->nesting;
  if (worker_watcher_ && worker->nesting == 0) {
    worker->watcher_notified = true;
    worker_watcher_(worker->kernel_tid, true);
  }
  worker->lock.Release();
  num_running_workers_.fetch_add(1);
  // Runs after the worker is registered and with no lock held, so it may call back into the
  // driver.
  if (on_start) on_start();
  WorkerLoop(worker.get());
  num_running_workers_.fetch_sub(1);
  int nesting;
  {
    ScopedSpinLocker wl(&worker->lock);
    // The request to leave is used up here; left in place, it would end the next Listen at the
    // same depth immediately.
    worker->exit_levels.erase(worker->nesting);
    nesting = --worker->nesting;
    if (worker_watcher_ && nesting < 0 && worker->watcher_notified) {
      worker_watcher_(worker->kernel_tid, false);
    }
  }
  // A nested call returns into the closure that made it, so another worker is woken to look after
  // the ready events meanwhile.
  if (nesting >= 0) {
    MaybeUnblockWorker(nullptr);
    return;
  }
  Trigger* trigger = nullptr;
  {
    ScopedSpinLocker sl(&workers_lock_);
    // Only workers that Shutdown counted report to it; one that left before
    // the count must not stand in for one still running.
    if (worker->awaited_by_shutdown) trigger = shutdown_trigger_.load();
    workers_.erase(worker->worker_id);
    num_workers_.fetch_sub(1);
  }
  // This worker may have been the one woken for an event it will no longer take, so the wake-up is
  // passed on.
  MaybeUnblockWorker(nullptr);
  // The report comes last and no member is touched after it, since Shutdown may then return and
  // the driver be destroyed.
  if (trigger) trigger->Invoke(1);
}

// Only a request for the present depth counts. A worker at nesting 1 that was asked to leave level
// 0 goes on until its inner Listen returns, and leaves then.
bool EventDriver::WorkerShouldExit(WorkerState* worker) {
  if (ShuttingDown()) return true;
  ScopedSpinLocker wl(&worker->lock, false);
  return worker->exit_levels.count(worker->nesting) > 0;
}

// Each round takes a batch from one queue, runs it, polls descriptors without waiting, moves due
// timers to the queues and sleeps only if nothing is ready. The exit check comes after the batch,
// so events already taken are not left behind.
void EventDriver::WorkerLoop(WorkerState* worker) {
  for (;;) {
    WorkerEventQ& q = worker_evtqs_[NextWorkerEvtqToProcess()];
    // Up to 16 events leave the queue under one hold of its lock, which the
    // adding threads contend for; with several workers each takes its share
    // only, so that slow closures still spread over the workers.
    EventPtr batch[16];
    int taken = 0;
    {
      ScopedSpinLocker ql(&q.lock);
      const int64_t workers = std::max(1, num_workers_.load(std::memory_order_relaxed));
      // 40 events and 4 workers give a share of 10; 3 events and 8 workers give 0, raised to 1;
      // 100 events and 2 workers give 50, cut to 16.
      const int64_t share = std::clamp<int64_t>(
          static_cast<int64_t>(q.queue.size()) / workers, 1, 16);
      while (taken < share && !q.queue.empty()) {
        batch[taken++] = std::move(q.queue.front());
        q.queue.pop_front();
      }
    }
    if (taken > 0) num_ready_events_.fetch_sub(taken);
    for (int i = 0; i < taken; ++i) {
      EventPtr event = std::move(batch[i]);
      Component* component = event->component;
      // Component and incarnation are read out now, because the event is destroyed before its slot
      // is given back.
      const int64_t incarnation = event->incarnation;
      MaybeExecuteEvent(event.get());
      // Destroying the event here runs its done-runner, which arms a descriptor again right after
      // its callback.
      event.reset();
      if (component->max_concurrency_ > 0) {
        ScopedSpinLocker cl(&component->lock_);
        // A recycled component starts its count afresh: the end of a closure
        // of an earlier incarnation frees none of its slots.
        if (incarnation == component->incarnation_.load()) {
          if (component->num_executing_ > 0) --component->num_executing_;
          // No wake-up: this worker serves the queues next.
          if (component->max_concurrency_ > 0) ReleasePendingLocked(component);
        }
      }
    }
    if (WorkerShouldExit(worker)) return;
    // The poll without waiting happens in each round, so descriptors are served even while the
    // queues stay busy.
    IssueEpollWait(worker, false);
    MaybeProcessFutureEvents();
    if (num_ready_events_.load() == 0) MaybeBlockWorker(worker);
  }
}

// The state word holds the number of workers polling without waiting, or -1 while one worker
// sleeps in epoll_wait, with that worker's id as the tag. Each caller that enters changes the word
// and undoes its change after the wait.
void EventDriver::IssueEpollWait(WorkerState* worker, bool block) {
  int timeout = 0;
  bool not_running = false;
  EpollWord state = ReadEpollState();
  if (!block) {
    for (;;) {
      // A sleeping worker already watches the descriptors, so a second poll adds nothing.
      if (state.ptr < 0) return;
      if (CasTagged(&epoll_state_, &state, EpollWord{state.ptr + 1, 0})) break;
    }
  } else {
    for (;;) {
      // Sleeping is allowed only if nobody else is polling; otherwise the caller returns and goes
      // round its loop once more.
      if (state.ptr != 0) return;
      if (CasTagged(&epoll_state_, &state, EpollWord{-1, worker->worker_id})) break;
    }
    // Looks for work again after the word was set to -1. An adder that came earlier saw no sleeper
    // and woke nobody, but its event is found here; one that comes later sees the -1 and writes to
    // the pipe.
    if (WorkerCanBlock(true, worker)) {
      num_running_workers_.fetch_sub(1);
      not_running = true;
      if (num_ready_events_.load() == 0) {
        ScopedSpinLocker sl(&future_events_lock_, false);
        if (future_event_set_.empty()) {
          timeout = -1;
        } else {
          const int64_t wait_usecs = (*future_event_set_.begin())->deadline_usecs - NowUsecs();
          // Rounds down, so 2500 usecs become 2 ms and the last part is polled rather than
          // overslept. A deadline already past gives 0. With no timers at all the sleep is
          // unlimited.
          timeout = static_cast<int>(std::max<int64_t>(wait_usecs / 1000, 0));
        }
      }
    }
  }
  epoll_event ev{};
  // One event per call leaves the remaining ones for other workers, so a single worker does not
  // collect them all.
  const int ret = epoll_wait(epoll_desc_, &ev, 1, timeout);
  CHECK(ret <= 1) << "error: epoll_wait fetched more than one event.";
  if (not_running) num_running_workers_.fetch_add(1);
  state = ReadEpollState();
  for (;;) {
    // Takes back only this worker's own mark: 3 pollers become 2, and a sleeper's -1 becomes 0.
    const EpollWord next = state.ptr >= 0 ? EpollWord{state.ptr - 1, 0} : EpollWord{0, 0};
    if (CasTagged(&epoll_state_, &state, next)) break;
  }
  if (ret == 1) {
    if (ev.data.fd != self_pipe_[0]) {
      ProcessEpollEvent(ev.events, ev.data.fd);
    } else {
      char buf[100];
      if (read(self_pipe_[0], buf, sizeof(buf)) < 0) {
        CHECK(errno == EINTR || errno == EAGAIN) << strerror(errno);
      }
      // Cleared after the read: a writer that skipped its byte meanwhile is
      // served by this worker, which looks at the queues and timers next.
      self_pipe_written_.store(false);
    }
  }
}

bool EventDriver::WorkerCanBlock(bool in_epoll, WorkerState* worker) {
  if (num_ready_events_.load() != 0) return false;
  // If nobody is in epoll_wait, parking on the futex could leave descriptors and timers unwatched,
  // so the worker goes round again and may take that place itself.
  if (!in_epoll && ReadEpollState().ptr == 0) return false;
  return !WorkerShouldExit(worker);
}

void EventDriver::MaybeBlockWorker(WorkerState* worker) {
  if (ReadEpollState().ptr < 0) {
    MaybeIssueFutexWait(worker);
  } else {
    IssueEpollWait(worker, true);
  }
}

// Parks a worker while another one sleeps in epoll_wait.
void EventDriver::MaybeIssueFutexWait(WorkerState* worker) {
  // The word is cleared before it is published in the map. Any later wake then sets it to 1 and
  // the kernel refuses to sleep, while work added before the publication is caught by the check
  // that follows.
  __atomic_store_n(worker->futex_word.get(), 0, __ATOMIC_SEQ_CST);
  {
    ScopedSpinLocker sl(&blocked_workers_lock_);
    blocked_workers_[worker->worker_id] = worker->futex_word;
    num_parked_workers_.store(static_cast<int>(blocked_workers_.size()));
  }
  if (WorkerCanBlock(false, worker)) {
    num_running_workers_.fetch_sub(1);
    if (num_ready_events_.load() == 0) FutexWait(worker->futex_word.get(), 0);
    num_running_workers_.fetch_add(1);
  }
  ScopedSpinLocker sl(&blocked_workers_lock_);
  blocked_workers_.erase(worker->worker_id);
  num_parked_workers_.store(static_cast<int>(blocked_workers_.size()));
}

void EventDriver::WakeFutexWord(int32_t* word) {
  // The plain load avoids writing to the shared word when a wake is already under way. Of several
  // wakers only the one that changes 0 to 1 makes the system call.
  if (__atomic_load_n(word, __ATOMIC_SEQ_CST) != 0) return;
  if (__atomic_exchange_n(word, 1, __ATOMIC_SEQ_CST) == 0) {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

void EventDriver::WriteSelfPipe() {
  // One unread byte is enough to wake the sleeper, so further writers skip the system call until
  // the reader clears the flag.
  if (self_pipe_written_.exchange(true)) return;
  const char byte = 0;
  for (;;) {
    const ssize_t n = write(self_pipe_[1], &byte, 1);
    if (n == 1) return;
    // A full pipe is readable anyway, so the sleeper wakes without this byte.
    if (n < 0 && errno == EAGAIN) return;
    if (n < 0 && errno == EINTR) continue;
    LOG(FATAL) << "Writing to the self-pipe failed: " << strerror(errno);
  }
}

// With an id it wakes that worker wherever it sleeps; with null it picks one, if there is work and
// somebody is asleep.
void EventDriver::MaybeUnblockWorker(const uint64_t* worker_id) {
  if (worker_id) {
    {
      ScopedSpinLocker sl(&blocked_workers_lock_, false);
      auto it = blocked_workers_.find(*worker_id);
      if (it != blocked_workers_.end()) {
        WakeFutexWord(it->second.get());
        return;
      }
    }
    const EpollWord state = ReadEpollState();
    // Only a worker named in the tag is the one in epoll_wait. If it is neither there nor parked
    // it is awake and will see the change on its own.
    if (state.ptr < 0 && state.tag == *worker_id) WriteSelfPipe();
    return;
  }
  const EpollWord state = ReadEpollState();
  // Nobody parked and nobody asleep in epoll_wait: there is no one to wake,
  // whatever the ready count says. Checked first because the count's cache
  // line moves between the adders and the workers on every event, while
  // these two change only when a worker goes to sleep or wakes.
  if (state.ptr >= 0 && num_parked_workers_.load() == 0) return;
  // With nothing ready a wake is still useful when nobody is in epoll_wait, as a parked worker can
  // then take over watching the descriptors.
  if (num_ready_events_.load() == 0 && state.ptr != 0) return;
  if (FLAGS_event_driver_determine_running_threads_dynamically) {
    const int running = num_running_workers_.load();
    // With 4 workers running and 4 desired, the event waits for one of those instead of waking a
    // fifth.
    if (running > 0 && desired_running_workers_ <= running) return;
  }
  // The count is set under the lock with the entries; read after this
  // caller's work was published, it cannot miss a worker that went on to
  // sleep without seeing the work.
  if (num_parked_workers_.load() > 0) {
    // A parked worker is preferred, which leaves the one in epoll_wait watching the descriptors.
    ScopedSpinLocker sl(&blocked_workers_lock_, false);
    if (!blocked_workers_.empty()) {
      WakeFutexWord(blocked_workers_.begin()->second.get());
      return;
    }
  }
  if (state.ptr < 0 && num_ready_events_.load() != 0) WriteSelfPipe();
}

// Returns 0 inside the outermost Listen, 1 one level deeper, and -1 for a thread that is not a
// worker.
int EventDriver::ListenNesting(uint64_t worker_id) {
  ScopedSpinLocker sl(&workers_lock_, false);
  auto it = workers_.find(worker_id);
  if (it == workers_.end()) return -1;
  ScopedSpinLocker wl(&it->second->lock, false);
  return it->second->nesting;
}

// Asks one Listen call of a worker to return; a negative level means its innermost one. The
// request is stored, so it also works if the worker is busy and only looks later.
void EventDriver::UnblockListen(int nesting, uint64_t worker_id) {
  std::shared_ptr<WorkerState> worker;
  {
    ScopedSpinLocker sl(&workers_lock_, false);
    auto it = workers_.find(worker_id);
    if (it == workers_.end()) {
      LOG(WARNING) << "Unrecognized worker id: " << worker_id;
      return;
    }
    worker = it->second;
    // Taken while workers_lock_ is still held, so the worker cannot change its level between the
    // lookup and the check.
    worker->lock.ExclusiveAcquire();
  }
  const int level = nesting >= 0 ? nesting : worker->nesting;
  if (nesting >= 0 && nesting > worker->nesting) {
    LOG(WARNING) << "Unexpected 'nesting' value: " << nesting
                 << " (the worker's value: " << worker->nesting << ")";
    worker->lock.Release();
    return;
  }
  worker->exit_levels.insert(level);
  worker->lock.Release();
  // A worker that asks for itself is awake and sees the request at its next check.
  if (worker_id != ThreadId::Self().value()) MaybeUnblockWorker(&worker_id);
}

void EventDriver::SetWorkerWatcher(std::function<void(int, bool)> watcher) {
  // The watcher is called under the driver's locks, here and in Listen, so it must not call back
  // into methods that take them.
  ScopedSpinLocker sl(&workers_lock_);
  worker_watcher_ = std::move(watcher);
  if (!worker_watcher_) return;
  for (auto& [id, w] : workers_) {
    ScopedSpinLocker wl(&w->lock);
    // Workers that joined before the watcher was set are announced now; the flag keeps each from
    // being announced twice and tells Listen whom to sign off.
    if (w->nesting >= 0 && !w->watcher_notified) {
      w->watcher_notified = true;
      worker_watcher_(w->kernel_tid, true);
    }
  }
}

std::unordered_set<int> EventDriver::WorkerKernelThreadIds() const {
  std::unordered_set<int> ids;
  ScopedSpinLocker sl(&workers_lock_, false);
  for (const auto& [id, w] : workers_) ids.insert(w->kernel_tid);
  return ids;
}

//----------------------------------------------------------------------------
// Components and the registry.

EventDriver::Component::Component(EventDriver* driver)
    : EventDriverInterface(driver->name()), driver_(driver) {}

EventDriver::Component::~Component() {
  muter()->MuteCallbacks();
  muter()->WaitForCompletion(__FILE__, __LINE__);
}

bool EventDriver::Component::IsWorkerThread(ThreadId thread_id) {
  // A thread can read its own record directly; asking about another one needs the registry and its
  // lock.
  if (thread_id == ThreadId::Self()) return LocalExecRecord()->Running(this);
  return ThreadExecRegistry::Get()->Running(thread_id.value(), this);
}

bool EventDriver::Component::StackExceedsThreshold(int percentage) {
  // Unlike the driver's version, this answers only for a thread that is running a closure of this
  // very component.
  if (!IsWorkerThread(ThreadId::Self())) return false;
  if (percentage < 0) percentage = FLAGS_event_driver_stack_threshold_percentage;
  return StackAboveThreshold(percentage);
}

std::pair<int32_t, bool> EventDriver::Component::MaxConcurrency() const {
  const int limit = max_concurrency_.load();
  if (limit > 0) return {limit, max_concurrency_flag_};
  // Without a limit of its own the component can use as many workers as the driver has at the
  // moment.
  return {driver_->num_workers_.load(), true};
}

int64_t EventDriver::Component::NumQueuedEvents() const {
  ScopedSpinLocker sl(&lock_, false);
  // Counts only events held back by the limit; those already passed to the worker queues are not
  // included.
  return static_cast<int64_t>(pending_.size());
}

void EventDriver::Component::SetMaxConcurrency(int32_t limit) {
  bool released = false;
  {
    ScopedSpinLocker sl(&lock_);
    // Removing the limit sends out everything held back at once and stops the slot count. Changing
    // from one positive limit to another moves nothing here; held events follow when a running
    // closure ends.
    if (max_concurrency_ > 0 && limit < 1) {
      while (!pending_.empty()) {
        driver_->AddReadyEventToWorkerEvtQ(std::move(pending_.front()));
        pending_.pop_front();
        released = true;
      }
      num_executing_ = 0;
    }
    max_concurrency_ = limit;
  }
  // Idle workers would otherwise not notice the released events.
  if (released) driver_->MaybeUnblockWorker(nullptr);
}

// Reuses a deactivated component if there is one and builds a new one otherwise. Components stay
// in components_ until the driver is destroyed, so pointers read from the free list remain valid
// even if another thread takes the entry first.
EventDriver::Component* EventDriver::CreateComponent(int max_concurrency, bool may_block,
                                                     std::string name,
                                                     bool max_concurrency_flag) {
  Component* component = nullptr;
  TaggedWord<Component*> head = LoadTagged(&free_components_);
  while (head.ptr) {
    // Another thread may pop and push the head meanwhile; the tagged
    // compare-and-swap refuses what was read then.
    Component* next = __atomic_load_n(&head.ptr->next_free_, __ATOMIC_RELAXED);
    // The tag goes up with each change of the head, so a head that was popped and pushed back in
    // the meantime no longer compares equal. A failed exchange loads the new head for the next
    // round.
    if (CasTagged(&free_components_, &head, TaggedWord<Component*>{next, head.tag + 1})) {
      component = head.ptr;
      break;
    }
  }
  if (!component) {
    auto fresh = std::make_shared<Component>(this);
    component = fresh.get();
    ScopedSpinLocker sl(&components_lock_);
    components_.push_back(std::move(fresh));
  } else {
    CHECK(component->deactivated_) << "component->deactivated_";
    __atomic_store_n(&component->deactivated_, false, __ATOMIC_RELEASE);
  }
  {
    // The settings and the slot count are replaced together. The incarnation was already raised at
    // deactivation, so it needs no change here.
    ScopedSpinLocker sl(&component->lock_);
    component->max_concurrency_ = max_concurrency;
    component->may_block_.store(may_block, std::memory_order_relaxed);
    component->max_concurrency_flag_ = max_concurrency_flag;
    component->num_executing_ = 0;
  }
  component->set_name(std::move(name));
  return component;
}

void EventDriver::DeactivateComponent(Component* component) {
  // Raised before anything else, so events already queued or timed for the old user stop matching
  // from here on.
  component->incarnation_.fetch_add(1);
  std::deque<EventPtr> dropped;
  {
    ScopedSpinLocker sl(&component->lock_);
    // Swapped out so that the dropped events are destroyed after the lock is released, since their
    // done-runners take other locks.
    dropped.swap(component->pending_);
    CHECK(!component->deactivated_) << "!component->deactivated_";
    __atomic_store_n(&component->deactivated_, true, __ATOMIC_RELEASE);
  }
  // Timed events that fell due while the component was full wait here, not
  // in the timer set: nothing else would ever take their ids out of the map,
  // which would keep their closures alive for the driver's lifetime.
  for (const EventPtr& e : dropped) {
    if (e->event_id >= 0) event_map_->Erase(e->event_id);
  }
  // The component is pushed last, once it holds nothing of the old user, because another thread
  // may take it as soon as the exchange succeeds. The link is written again on each try, to match
  // the head just read.
  TaggedWord<Component*> head = LoadTagged(&free_components_);
  do {
    __atomic_store_n(&component->next_free_, head.ptr, __ATOMIC_RELAXED);
  } while (!CasTagged(&free_components_, &head, TaggedWord<Component*>{component, head.tag + 1}));
}

std::shared_ptr<EncapsulatedComponent> EventDriver::EncapsulateComponent(
    std::shared_ptr<const EventDriver> driver, Component* component, bool deactivate_on_destroy) {
  return std::make_shared<EncapsulatedComponent>(std::move(driver), component,
                                                 deactivate_on_destroy);
}

std::vector<ClosureRunner::Stats> EventDriver::GetComponentStats(int interval_secs) const {
  std::vector<ClosureRunner::Stats> result;
  if (!FLAGS_closure_runner_enable_stats_tracking) return result;
  ScopedSpinLocker sl(&components_lock_, false);
  for (const auto& c : components_) {
    // Components on the free list are left out, as their numbers belong to a user that has gone.
    if (!c->deactivated()) result.push_back(c->GetStats(interval_secs));
  }
  return result;
}

// Includes deactivated components that wait for reuse, so the number does not fall when one is
// given up.
int64_t EventDriver::NumComponents() const {
  ScopedSpinLocker sl(&components_lock_, false);
  return static_cast<int64_t>(components_.size());
}

EncapsulatedComponent::EncapsulatedComponent(std::shared_ptr<const EventDriver> driver,
                                             EventDriver::Component* component,
                                             bool deactivate_on_destroy)
    : EventDriverInterface(std::string()),
      driver_(std::move(driver)),
      component_(component),
      deactivate_on_destroy_(deactivate_on_destroy) {}

// The driver owns the component, so the reference to the driver is dropped last, after the
// component has been muted and handed back.
EncapsulatedComponent::~EncapsulatedComponent() {
  muter()->MuteCallbacks();
  muter()->WaitForCompletion(__FILE__, __LINE__);
  if (deactivate_on_destroy_) {
    const_cast<EventDriver*>(driver_.get())->DeactivateComponent(component_);
  }
  driver_.reset();
}

}  // namespace velantra::thread
