// The system's main executor: an epoll loop served by worker threads that run
// closures (now or after a delay), descriptor callbacks and signal callbacks.
// Closures belong to components that may cap how many of them run at once.
#pragma once

#include <sys/signalfd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <algorithm>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "open_util/base/folly_function.h"
#include "open_util/thread/atomic.h"
#include "open_util/thread/closure_runner.h"
#include "open_util/thread/concurrent_hash_map.h"
#include "open_util/thread/fast_scoped_runner.h"
#include "open_util/thread/instance_registry.h"
#include "open_util/thread/spin_lock.h"
#include "open_util/thread/thread_id.h"

namespace velantra::thread {

class ThreadPool;
class Trigger;

class EventDriverInterface : public ClosureRunner {
 public:
  using DescriptorCallback = std::function<void(uint32_t)>;
  using SignalCallback = std::function<void(const signalfd_siginfo*)>;

  explicit EventDriverInterface(std::string name) : ClosureRunner(std::move(name)) {}

  // Watches desc for the epoll events in mask; the callback gets the events
  // received. At most one callback per descriptor is queued or running.
  virtual void RegisterDescriptor(int desc, uint32_t mask, DescriptorCallback cb) = 0;
  // Stops watching; does not close the descriptor.
  virtual void UnregisterDescriptor(int desc) = 0;
  virtual void RegisterSignal(int signal_number, SignalCallback cb) = 0;
  virtual void UnregisterSignal(int signal_number) = 0;
};

class EventDriver : public EventDriverInterface {
 public:
  class Component;
  struct EventState;
  struct DescriptorState;
  struct SignalState;
  struct WorkerState;

  // num_threads 0: no threads; the owner serves the driver by calling Listen.
  EventDriver(int num_threads, std::string name, int desired_running_workers = 1);
  ~EventDriver() override;

  // Stops all workers and drops every event that has not run. Idempotent;
  // must not be called on a worker of this driver.
  void Shutdown();

  using ClosureRunner::Add;
  using ClosureRunner::AddUnique;
  void Add(std::function<void()> closure) override { Add(std::move(closure), 0); }
  void ExecuteOrAdd(std::function<void()> closure) override {
    ExecuteOrAdd(std::move(closure), nullptr);
  }
  int64_t Add(std::function<void()> closure, int delay_msecs) override {
    return Add(std::move(closure), delay_msecs, nullptr);
  }
  int64_t AddUnique(folly::Function<void()> closure, int delay_msecs) override {
    return AddUnique(std::move(closure), delay_msecs, nullptr);
  }
  void AddUnique(folly::Function<void()> closure) override { AddUnique(std::move(closure), 0); }
  void ExecuteOrAddUnique(folly::Function<void()> closure) override {
    ExecuteOrAddUnique(std::move(closure), nullptr);
  }
  // 0: no pending timed event with this id; 1: too late, it started; 2: cancelled.
  int Cancel(int64_t event_id) override;
  bool IsWorkerThread(ThreadId thread_id) override;
  bool StackExceedsThreshold(int percentage) override;
  std::pair<int32_t, bool> MaxConcurrency() const override {
    return {num_workers_.load(), true};
  }

  void RegisterDescriptor(int desc, uint32_t mask, DescriptorCallback cb) override {
    RegisterDescriptor(desc, mask, std::move(cb), nullptr);
  }
  void UnregisterDescriptor(int desc) override;
  void RegisterSignal(int signal_number, SignalCallback cb) override {
    RegisterSignal(signal_number, std::move(cb), nullptr);
  }
  void UnregisterSignal(int signal_number) override;

  // Cores with an explicit component (null: the default component).
  int64_t Add(std::function<void()> closure, int delay_msecs, Component* component);
  int64_t AddUnique(folly::Function<void()> closure, int delay_msecs, Component* component);
  void ExecuteOrAdd(std::function<void()> closure, Component* component);
  void ExecuteOrAddUnique(folly::Function<void()> closure, Component* component);
  void RegisterDescriptor(int desc, uint32_t mask, DescriptorCallback cb, Component* component);
  void RegisterSignal(int signal_number, SignalCallback cb, Component* component);

  // Components.
  Component* CreateComponent(int max_concurrency, bool may_block, std::string name,
                             bool max_concurrency_flag = false);
  void DeactivateComponent(Component* component);
  static std::shared_ptr<class EncapsulatedComponent> EncapsulateComponent(
      std::shared_ptr<const EventDriver> driver, Component* component, bool deactivate_on_destroy);
  std::vector<ClosureRunner::Stats> GetComponentStats(int interval_secs) const;
  int64_t NumComponents() const;
  Component* default_component() const { return default_component_; }

  // Workers.
  void Listen(std::function<void()> on_start = nullptr);
  int ListenNesting(uint64_t worker_id);
  // Asks that worker's Listen at nesting (its current one when negative) to return.
  void UnblockListen(int nesting, uint64_t worker_id);
  void SetWorkerWatcher(std::function<void(int, bool)> watcher);
  std::unordered_set<int> WorkerKernelThreadIds() const;

  int num_worker_evtqs() const { return num_worker_evtqs_.load(std::memory_order_relaxed); }
  int64_t num_ready_events() const { return num_ready_events_.load(); }
  // Workers not parked or asleep in epoll_wait.
  int num_running_workers() const { return num_running_workers_.load(); }

  // The closure of an event, move-only or copyable as it came: wrapping a
  // copyable one would cost an allocation per closure, and one storage for
  // either keeps an event within two cache lines.
  class EventClosure {
   public:
    EventClosure() = default;
    EventClosure(EventClosure&& other) noexcept { MoveFrom(&other); }
    EventClosure& operator=(EventClosure&& other) noexcept {
      if (this != &other) {
        Reset();
        MoveFrom(&other);
      }
      return *this;
    }
    ~EventClosure() { Reset(); }

    EventClosure& operator=(folly::Function<void()> fn) {
      Reset();
      new (storage_) folly::Function<void()>(std::move(fn));
      kind_ = Kind::kUnique;
      return *this;
    }
    EventClosure& operator=(std::function<void()> fn) {
      Reset();
      new (storage_) std::function<void()>(std::move(fn));
      kind_ = Kind::kCopyable;
      return *this;
    }
    explicit operator bool() const {
      switch (kind_) {
        case Kind::kUnique:
          return static_cast<bool>(*Unique());
        case Kind::kCopyable:
          return static_cast<bool>(*Copyable());
        default:
          return false;
      }
    }
    void operator()() {
      if (kind_ == Kind::kUnique) {
        (*Unique())();
      } else if (kind_ == Kind::kCopyable) {
        (*Copyable())();
      }
    }

   private:
    enum class Kind : uint8_t { kNone, kUnique, kCopyable };

    folly::Function<void()>* Unique() const {
      return std::launder(reinterpret_cast<folly::Function<void()>*>(storage_));
    }
    std::function<void()>* Copyable() const {
      return std::launder(reinterpret_cast<std::function<void()>*>(storage_));
    }
    void Reset() {
      if (kind_ == Kind::kUnique) Unique()->~Function();
      if (kind_ == Kind::kCopyable) Copyable()->~function();
      kind_ = Kind::kNone;
    }
    void MoveFrom(EventClosure* other) {
      if (other->kind_ == Kind::kUnique) *this = std::move(*other->Unique());
      if (other->kind_ == Kind::kCopyable) *this = std::move(*other->Copyable());
      other->Reset();
    }

    alignas(std::max(alignof(folly::Function<void()>), alignof(std::function<void()>)))
        mutable unsigned char storage_[std::max(sizeof(folly::Function<void()>),
                                                sizeof(std::function<void()>))];
    Kind kind_ = Kind::kNone;
  };

  struct EventState {
    int64_t deadline_usecs = 0;
    EventClosure closure;
    Component* component = nullptr;
    int64_t incarnation = 0;
    std::atomic<int> state{0};  // 0 pending, 1 cancelled, 2 started
    int64_t event_id = -1;
    bool track_stats = false;
    // Armed only for descriptor callbacks, so held apart from the event.
    std::unique_ptr<FastScopedRunner<>> done_runner;
    int64_t enqueue_usecs = 0;
  };
  using EventPtr = std::shared_ptr<EventState>;

  struct EventStateComparator {
    bool operator()(const EventPtr& a, const EventPtr& b) const {
      if (a->deadline_usecs != b->deadline_usecs) return a->deadline_usecs < b->deadline_usecs;
      return a->event_id < b->event_id;
    }
  };

  class Component : public EventDriverInterface {
   public:
    explicit Component(EventDriver* driver);
    ~Component() override;

    using ClosureRunner::Add;
    using ClosureRunner::AddUnique;
    void Add(std::function<void()> closure) override { Add(std::move(closure), 0); }
    void ExecuteOrAdd(std::function<void()> closure) override {
      driver_->ExecuteOrAdd(std::move(closure), this);
    }
    int64_t Add(std::function<void()> closure, int delay_msecs) override {
      return driver_->Add(std::move(closure), delay_msecs, this);
    }
    int64_t AddUnique(folly::Function<void()> closure, int delay_msecs) override {
      return driver_->AddUnique(std::move(closure), delay_msecs, this);
    }
    void AddUnique(folly::Function<void()> closure) override { AddUnique(std::move(closure), 0); }
    void ExecuteOrAddUnique(folly::Function<void()> closure) override {
      driver_->ExecuteOrAddUnique(std::move(closure), this);
    }
    int Cancel(int64_t event_id) override { return driver_->Cancel(event_id); }
    bool IsWorkerThread(ThreadId thread_id) override;
    bool StackExceedsThreshold(int percentage) override;
    std::pair<int32_t, bool> MaxConcurrency() const override;
    int64_t NumQueuedEvents() const override;
    int64_t NumExecutingEvents() const override {
      return __atomic_load_n(&num_executing_, __ATOMIC_ACQUIRE);
    }
    void SetMaxConcurrency(int32_t max_concurrency) override;
    void RegisterDescriptor(int desc, uint32_t mask, DescriptorCallback cb) override {
      driver_->RegisterDescriptor(desc, mask, std::move(cb), this);
    }
    void UnregisterDescriptor(int desc) override { driver_->UnregisterDescriptor(desc); }
    void RegisterSignal(int signal_number, SignalCallback cb) override {
      driver_->RegisterSignal(signal_number, std::move(cb), this);
    }
    void UnregisterSignal(int signal_number) override { driver_->UnregisterSignal(signal_number); }

    EventDriver* driver() const { return driver_; }
    bool deactivated() const { return __atomic_load_n(&deactivated_, __ATOMIC_ACQUIRE); }
    int64_t incarnation() const { return incarnation_.load(); }

   private:
    friend class EventDriver;

    // Counts, per thread, the closures of this component it is running.
    void AddThreadExecCount(int delta);

    EventDriver* const driver_;
    bool deactivated_ = false;
    std::atomic<int64_t> incarnation_{0};
    Component* next_free_ = nullptr;
    // Changed under lock_; read without it on the paths of unlimited components.
    std::atomic<int> max_concurrency_{-1};
    // Read without lock_ by events that may race a reuse of the component.
    std::atomic<bool> may_block_{false};
    std::deque<EventPtr> pending_;
    mutable SpinLock lock_;
    int num_executing_ = 0;
    bool max_concurrency_flag_ = false;
  };

  struct DescriptorState {
    int desc = -1;
    SpinLock lock;
    DescriptorCallback callback;
    bool callback_in_progress = false;
    // In the epoll set. Its owner may close the descriptor once it is
    // unregistered, so it leaves the set there, not later by number.
    bool in_epoll = false;
    Component* component = nullptr;
    int64_t incarnation = 0;
    uint32_t events = 0;
  };

  struct SignalState {
    ~SignalState();
    int signal_desc = -1;
    SignalCallback callback;
  };

  struct WorkerState {
    uint64_t worker_id = 0;
    int kernel_tid = 0;
    std::shared_ptr<int32_t> futex_word;
    mutable SpinLock lock;
    int nesting = -1;
    std::unordered_set<int> exit_levels;
    bool watcher_notified = false;
    // Shutdown counted this worker and waits for its outermost Listen to end.
    bool awaited_by_shutdown = false;
  };

 private:
  // A double-ended queue of events as a growable ring: one array, reused
  // for good, and indices that share the cache line of the queue's lock,
  // so that an add and a take each move one line between cores. A
  // std::deque moves two, and its blocks are freed on the taking thread.
  class EventRing {
   public:
    EventRing() = default;
    EventRing(const EventRing&) = delete;
    EventRing& operator=(const EventRing&) = delete;
    ~EventRing() { delete[] slots_; }

    bool empty() const { return head_ == tail_; }
    // Indices wrap at 2^32, which the power-of-two capacity divides.
    size_t size() const { return tail_ - head_; }
    void push_back(EventPtr event) {
      if (tail_ - head_ == capacity_) Grow();
      slots_[tail_ & (capacity_ - 1)] = std::move(event);
      ++tail_;
    }
    EventPtr& front() { return slots_[head_ & (capacity_ - 1)]; }
    void pop_front() {
      front().reset();
      ++head_;
    }

   private:
    void Grow() {
      const uint32_t capacity = capacity_ ? 2 * capacity_ : 64;
      auto* slots = new EventPtr[capacity];
      const uint32_t n = tail_ - head_;
      for (uint32_t i = 0; i < n; ++i) slots[i] = std::move(slots_[(head_ + i) & (capacity_ - 1)]);
      delete[] slots_;
      slots_ = slots;
      capacity_ = capacity;
      head_ = 0;
      tail_ = n;
    }

    EventPtr* slots_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t head_ = 0;
    uint32_t tail_ = 0;
  };
  struct WorkerEventQ {
    EventRing queue;
    SpinLock lock;
  };
  struct WaitableCondition {
    bool done = false;
    std::condition_variable cv;
    std::mutex mutex;
    void Wait() {
      std::unique_lock<std::mutex> l(mutex);
      cv.wait(l, [this] { return done; });
    }
  };
  using EpollWord = TaggedWord<int64_t>;  // {count, waiter id}

  bool AddReadyEventToComponent(Component* component, EventPtr event);
  int32_t AddReadyEventToWorkerEvtQ(EventPtr event);
  uint32_t NextWorkerEvtqToAdd();
  uint32_t NextWorkerEvtqToProcess();
  void FindNumWorkEvtQueuesToUseLocked();
  void MaybeExecuteEvent(EventState* event);
  void ClearAllEventsIfShutdown();
  void MaybeProcessFutureEvents();
  // Moves pending events of a limited component while it has free slots;
  // true when one of them found the worker queues empty. Lock held.
  bool ReleasePendingLocked(Component* component);
  bool ShuttingDown() const { return shutdown_trigger_.load() != nullptr; }

  static EventPtr NewEvent();
  template <typename Fn>
  int64_t AddClosure(Fn closure, int delay_msecs, Component* component);
  int64_t AddEvent(EventPtr event, int delay_msecs, Component* component);
  // False in a process forked from the one that built the driver.
  bool InBuildingProcess() const;
  void ExecuteEpollCtl(const std::shared_ptr<DescriptorState>& state, bool callback_done);
  // Removes the descriptor from the epoll set if it is there; under its lock.
  void LeaveEpollSet(DescriptorState* state);
  void ProcessEpollEvent(uint32_t events, int desc);
  void SignalHandler(uint32_t epoll_events, int signal_number);
  std::shared_ptr<DescriptorState> FindDescriptor(int desc);

  void WorkerLoop(WorkerState* worker);
  void IssueEpollWait(WorkerState* worker, bool block);
  bool WorkerCanBlock(bool in_epoll, WorkerState* worker);
  void MaybeBlockWorker(WorkerState* worker);
  void MaybeIssueFutexWait(WorkerState* worker);
  void MaybeUnblockWorker(const uint64_t* worker_id);
  void WakeFutexWord(int32_t* word);
  void WriteSelfPipe();
  bool WorkerShouldExit(WorkerState* worker);
  EpollWord ReadEpollState() const { return LoadTagged(&epoll_state_); }

  // Destroyed last: its threads leave Listen before the rest goes.
  std::shared_ptr<ThreadPool> thread_pool_;
  int pid_;
  int fork_generation_;
  mutable SpinLock components_lock_;
  std::list<std::shared_ptr<Component>> components_;
  Component* default_component_ = nullptr;
  TaggedWord<Component*> free_components_;
  std::atomic<int64_t> next_event_id_{0};
  int epoll_desc_ = -1;
  int self_pipe_[2] = {-1, -1};
  mutable SpinLock workers_lock_;
  std::unordered_map<uint64_t, std::shared_ptr<WorkerState>> workers_;
  std::atomic<int> num_workers_{0};
  std::function<void(int, bool)> worker_watcher_;
  std::atomic<Trigger*> shutdown_trigger_{nullptr};
  std::shared_ptr<WaitableCondition> shutdown_done_;
  std::atomic<int> num_running_workers_{0};
  int desired_running_workers_;
  std::atomic<int> num_outlier_epoll_events_{0};
  std::atomic<int64_t> last_outlier_log_usecs_{0};
  mutable SpinLock future_events_lock_;
  std::set<EventPtr, EventStateComparator> future_event_set_;
  // Size of future_event_set_, written under its lock, read without it.
  std::atomic<size_t> num_future_events_{0};
  std::shared_ptr<ConcurrentHashMap<int, std::shared_ptr<DescriptorState>>> desc_map_;
  mutable SpinLock signals_lock_;
  std::unordered_map<int, std::shared_ptr<SignalState>> signal_map_;
  std::shared_ptr<ConcurrentHashMap<int64_t, EventPtr>> event_map_;
  SpinLock blocked_workers_lock_;
  std::unordered_map<uint64_t, std::shared_ptr<int32_t>> blocked_workers_;
  // Entries of blocked_workers_, readable without its lock: wake-ups look
  // for a parked worker only when there is one.
  std::atomic<int> num_parked_workers_{0};
  // A byte is in the self-pipe or about to be: later writers need not add one.
  std::atomic<bool> self_pipe_written_{false};
  // Adders and workers write these from different cores: one cache line
  // each, so that one's writes do not stall the other's.
  struct alignas(64) WorkerEventQ64 : WorkerEventQ {};
  WorkerEventQ64 worker_evtqs_[16];
  std::atomic<int16_t> num_worker_evtqs_{1};
  alignas(64) std::atomic<uint32_t> next_add_evtq_{0};
  alignas(64) std::atomic<uint32_t> next_process_evtq_{0};
  alignas(64) std::atomic<int32_t> num_ready_events_{0};
  alignas(64) EpollWord epoll_state_;
};

// A component together with its driver: holding it keeps the driver alive.
class EncapsulatedComponent : public EventDriverInterface {
 public:
  EncapsulatedComponent(std::shared_ptr<const EventDriver> driver, EventDriver::Component* component,
                        bool deactivate_on_destroy);
  ~EncapsulatedComponent() override;

  using ClosureRunner::Add;
  using ClosureRunner::AddUnique;
  void Add(std::function<void()> closure) override { component_->Add(std::move(closure)); }
  void ExecuteOrAdd(std::function<void()> closure) override {
    component_->ExecuteOrAdd(std::move(closure));
  }
  int64_t Add(std::function<void()> closure, int delay_msecs) override {
    return component_->Add(std::move(closure), delay_msecs);
  }
  int64_t AddUnique(folly::Function<void()> closure, int delay_msecs) override {
    return component_->AddUnique(std::move(closure), delay_msecs);
  }
  void AddUnique(folly::Function<void()> closure) override {
    component_->AddUnique(std::move(closure));
  }
  void ExecuteOrAddUnique(folly::Function<void()> closure) override {
    component_->ExecuteOrAddUnique(std::move(closure));
  }
  int Cancel(int64_t event_id) override { return component_->Cancel(event_id); }
  bool IsWorkerThread(ThreadId thread_id) override { return component_->IsWorkerThread(thread_id); }
  bool StackExceedsThreshold(int percentage) override {
    return component_->StackExceedsThreshold(percentage);
  }
  std::pair<int32_t, bool> MaxConcurrency() const override {
    return component_->MaxConcurrency();
  }
  void SetMaxConcurrency(int32_t max_concurrency) override {
    component_->SetMaxConcurrency(max_concurrency);
  }
  void RegisterDescriptor(int desc, uint32_t mask, DescriptorCallback cb) override {
    component_->RegisterDescriptor(desc, mask, std::move(cb));
  }
  void UnregisterDescriptor(int desc) override { component_->UnregisterDescriptor(desc); }
  void RegisterSignal(int signal_number, SignalCallback cb) override {
    component_->RegisterSignal(signal_number, std::move(cb));
  }
  void UnregisterSignal(int signal_number) override { component_->UnregisterSignal(signal_number); }

  EventDriver::Component* component() const { return component_; }

 private:
  std::shared_ptr<const EventDriver> driver_;
  EventDriver::Component* component_;
  bool deactivate_on_destroy_;
};

// The process-wide set of live drivers: each is added as the last step of its
// constructor and removed as the first step of its destructor.
using EventDriverRegistry = InstanceRegistry<EventDriver>;

}  // namespace velantra::thread
