// Closure dispatch through EventDriver against a mutex+condition-variable
// queue on the same number of threads, timer lateness of delayed closures,
// and the lock-free queue and map against mutex-guarded standard ones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "open_util/base/monotonic_time.h"
#include "open_util/thread/concurrent_hash_map.h"
#include "open_util/thread/concurrent_queue.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/trigger.h"
#include "paired.h"

namespace velantra::thread {
namespace {

// Closures per batch in every dispatch benchmark here, so that the cost of waiting for a batch is
// spread over many closures.
constexpr int kBatch = 10000;

// A plain queue of closures served by worker threads.
class MutexQueuePool {
 public:
  // Starts n workers that share one queue. Each takes a single closure per lock, so all of them
  // compete for mu_.
  explicit MutexQueuePool(int n) {
    for (int i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        for (;;) {
          std::function<void()> fn;
          {
            std::unique_lock<std::mutex> l(mu_);
            cv_.wait(l, [this] { return stop_ || !queue_.empty(); });
            // The wait ended with nothing queued, so stop_ must be set. Testing the queue rather
            // than stop_ lets closures added before the destructor still run.
            if (queue_.empty()) return;
            fn = std::move(queue_.front());
            queue_.pop_front();
          }
          // Runs with the mutex released, so other workers can take closures meanwhile and a
          // closure may itself call Add.
          fn();
        }
      });
    }
  }
  ~MutexQueuePool() {
    {
      // stop_ changes under the mutex so that a worker which has just tested the predicate, but is
      // not asleep yet, cannot miss the wake-up below.
      std::lock_guard<std::mutex> l(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void Add(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> l(mu_);
      queue_.push_back(std::move(fn));
    }
    // One new closure needs one worker. Notifying after the unlock spares that worker from waking
    // up to a held mutex.
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// One mutex+condition-variable queue per worker, closures dealt round robin.
class PerWorkerQueuePool {
 public:
  // The queues get their final number here and are never resized, as the workers keep references
  // to them and a Queue cannot be moved. n has to be at least 1, because Add divides by the number
  // of queues.
  explicit PerWorkerQueuePool(int n) : queues_(n) {
    for (int i = 0; i < n; ++i) {
      threads_.emplace_back([this, i] {
        Queue& q = queues_[i];
        for (;;) {
          std::function<void()> fn;
          {
            std::unique_lock<std::mutex> l(q.mu);
            q.cv.wait(l, [&] { return q.stop || !q.items.empty(); });
            // As in MutexQueuePool, a worker leaves only when its queue is drained. It never looks
            // at another queue, so a slow closure delays those dealt behind it even if other
            // workers are idle.
            if (q.items.empty()) return;
            fn = std::move(q.items.front());
            q.items.pop_front();
          }
          fn();
        }
      });
    }
  }
  ~PerWorkerQueuePool() {
    // All queues are told to stop before any thread is joined, so the workers drain side by side.
    for (Queue& q : queues_) {
      std::lock_guard<std::mutex> l(q.mu);
      q.stop = true;
      q.cv.notify_all();
    }
    for (auto& t : threads_) t.join();
  }
  void Add(std::function<void()> fn) {
    // With 4 workers, successive calls go to queues 0, 1, 2, 3, 0, 1. Relaxed order is enough
    // because the counter only picks a queue; the closure itself is handed over under that queue's
    // mutex.
    Queue& q = queues_[next_.fetch_add(1, std::memory_order_relaxed) % queues_.size()];
    {
      std::lock_guard<std::mutex> l(q.mu);
      q.items.push_back(std::move(fn));
    }
    q.cv.notify_one();
  }

 private:
  // What a single worker waits on. Adders meet on a mutex only when they are dealt the same queue.
  struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> items;
    bool stop = false;
  };
  std::vector<Queue> queues_;
  std::atomic<uint64_t> next_{0};
  std::vector<std::thread> threads_;
};

// One batch of closures through `add`, waited for.
template <typename AddFn>
int64_t DispatchBatch(AddFn&& add) {
  // The closures refer to done and left on this stack frame, so the function has to wait for the
  // whole batch before it returns.
  Trigger done;
  std::atomic<int> left{kBatch};
  for (int i = 0; i < kBatch; ++i) {
    add([&] {
      // fetch_sub returns the value before the subtraction, so the first closure to count sees
      // 10000 and the last sees 1. Exactly one closure therefore invokes the trigger, whatever
      // order they run in.
      if (left.fetch_sub(1) == 1) done.Invoke();
    });
  }
  done.Wait();
  return kBatch;
}

using bench::Side;

// Gives both sides the same number of workers and the same batch. The closures own the driver and
// the pool, so threads are started once and not for each batch.
template <typename Pool>
std::pair<Side, Side> DispatchPairing(int workers) {
  auto ed = std::make_shared<EventDriver>(workers, "paired");
  auto pool = std::make_shared<Pool>(workers);
  // Both sides take a std::function, so each pays the same conversion of the closure.
  Side ours = [ed] { return DispatchBatch([&](std::function<void()> fn) { ed->Add(std::move(fn)); }); };
  Side peer = [pool] {
    return DispatchBatch([&](std::function<void()> fn) { pool->Add(std::move(fn)); });
  };
  return {ours, peer};
}

VELANTRA_PAIRING("EventDriver dispatch / mutex pool, 1 worker", "closure",
                 [] { return DispatchPairing<MutexQueuePool>(1); });
VELANTRA_PAIRING("EventDriver dispatch / mutex pool, 2 workers", "closure",
                 [] { return DispatchPairing<MutexQueuePool>(2); });
VELANTRA_PAIRING("EventDriver dispatch / mutex pool, 4 workers", "closure",
                 [] { return DispatchPairing<MutexQueuePool>(4); });
// With one worker every closure lands in queue 0, so compared with MutexQueuePool only the
// round-robin counter is extra.
VELANTRA_PAIRING("EventDriver dispatch / queue-per-worker pool, 1 worker", "closure",
                 [] { return DispatchPairing<PerWorkerQueuePool>(1); });
VELANTRA_PAIRING("EventDriver dispatch / queue-per-worker pool, 4 workers", "closure",
                 [] { return DispatchPairing<PerWorkerQueuePool>(4); });

// Sends batches either straight to the driver or, when the second argument is not 0, through a
// component created on it. The driver lives across iterations, so starting its threads is not
// timed.
void BM_EventDriverDispatch(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  const bool serial = state.range(1) != 0;
  EventDriver ed(workers, "bench");
  // The casts give both branches the common base type that the conditional operator needs.
  ClosureRunner* runner = serial ? static_cast<ClosureRunner*>(ed.CreateComponent(1, false, "s"))
                                 : static_cast<ClosureRunner*>(&ed);
  for (auto _ : state) {
    Trigger done;
    std::atomic<int> left{kBatch};
    for (int i = 0; i < kBatch; ++i) {
      runner->Add([&] {
        if (left.fetch_sub(1) == 1) done.Invoke();
      });
    }
    done.Wait();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
// Runs all four combinations of 1 or 4 workers with and without the component.
BENCHMARK(BM_EventDriverDispatch)
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->ArgNames({"workers", "limit1"})
    ->UseRealTime();

// The adding side alone: a driver without threads queues the closures, and
// nothing runs them.
void BM_EventDriverAddOnly(benchmark::State& state) {
  int sink = 0;
  for (auto _ : state) {
    // Building the driver is kept out of the timing. A new one each time means that the adds
    // always start from an empty queue.
    state.PauseTiming();
    auto ed = std::make_unique<EventDriver>(0, "add_only");
    state.ResumeTiming();
    for (int i = 0; i < kBatch; ++i) ed->Add([&sink] { ++sink; });
    // Destroying the driver along with its 10000 queued closures is not part of adding, so it is
    // left out too.
    state.PauseTiming();
    ed.reset();
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EventDriverAddOnly);

// The same batch and countdown as BM_EventDriverDispatch, on the mutex pool, so the two can be
// compared at equal worker counts.
void BM_MutexQueueDispatch(benchmark::State& state) {
  MutexQueuePool pool(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Trigger done;
    std::atomic<int> left{kBatch};
    for (int i = 0; i < kBatch; ++i) {
      pool.Add([&] {
        if (left.fetch_sub(1) == 1) done.Invoke();
      });
    }
    done.Wait();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MutexQueueDispatch)->Arg(1)->Arg(4)->ArgName("workers")->UseRealTime();

// Lateness of delayed closures: run time minus deadline, in microseconds.
void BM_TimerLateness(benchmark::State& state) {
  EventDriver ed(static_cast<int>(state.range(0)), "timers");
  std::vector<int64_t> lateness;
  std::mutex mu;
  for (auto _ : state) {
    constexpr int kTimers = 200;
    Trigger done;
    for (int i = 0; i < kTimers; ++i) {
      // Delays run from 1 to 10 ms, with 20 of the 200 timers on each.
      const int delay_msecs = 1 + i % 10;
      // Taken before Add, so time spent in Add counts as lateness. A delay of 3 ms gives a
      // deadline 3000 microseconds from now.
      const int64_t deadline = MonotonicTime::NowUsecs() + delay_msecs * 1000;
      ed.Add(
          [&, deadline] {
            const int64_t late = MonotonicTime::NowUsecs() - deadline;
            {
              std::lock_guard<std::mutex> l(mu);
              // Recorded before the trigger is invoked, so the samples are in place once the wait
              // for all timers is over.
              lateness.push_back(late);
            }
            done.Invoke();
          },
          delay_msecs);
    }
    done.Wait(kTimers);
  }
  // Five iterations of 200 timers give 1000 samples, so the median is element 500 and p99 is
  // element 990.
  std::sort(lateness.begin(), lateness.end());
  state.counters["median_late_usecs"] = static_cast<double>(lateness[lateness.size() / 2]);
  state.counters["p99_late_usecs"] = static_cast<double>(lateness[lateness.size() * 99 / 100]);
}
BENCHMARK(BM_TimerLateness)->Arg(1)->Arg(4)->ArgName("workers")->Iterations(5)->UseRealTime();

// One queue for all benchmark threads, created on first use and never destroyed. Initialisation of
// a function-local static is thread-safe, so the threads may race to get here.
ConcurrentQueue<int64_t>* SharedQueue() {
  static auto* q = new ConcurrentQueue<int64_t>(100);
  return q;
}

void BM_ConcurrentQueuePushPop(benchmark::State& state) {
  ConcurrentQueue<int64_t>* q = SharedQueue();
  int64_t i = 0;
  for (auto _ : state) {
    // Each thread adds one item and then removes one, so the queue stays short. With several
    // threads the item removed may be another thread's.
    q->PushBack(i++);
    benchmark::DoNotOptimize(q->PopFront());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConcurrentQueuePushPop)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_MutexDequePushPop(benchmark::State& state) {
  // Static, so that all threads of the benchmark contend for the same mutex and deque.
  static std::mutex mu;
  static std::deque<std::shared_ptr<int64_t>> q;
  int64_t i = 0;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> l(mu);
      q.push_back(std::make_shared<int64_t>(i++));
    }
    std::shared_ptr<int64_t> v;
    {
      // Push and pop lock separately, as two operations. Each thread pushes before it pops, so an
      // item is there for it even if another thread took the one it added.
      std::lock_guard<std::mutex> l(mu);
      if (!q.empty()) {
        v = std::move(q.front());
        q.pop_front();
      }
    }
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexDequePushPop)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

constexpr int64_t kKeys = 4096;

// Shared by the benchmark threads and filled with all 4096 keys before the first of them gets it.
ConcurrentHashMap<int64_t, int64_t>* SharedMap() {
  static auto* m = [] {
    auto* map = new ConcurrentHashMap<int64_t, int64_t>(200, false);
    for (int64_t k = 0; k < kKeys; ++k) map->Insert(k, k);
    return map;
  }();
  return m;
}

// One xorshift step: a key and an operation (0 insert, 1 erase, else find).
std::pair<int64_t, int> NextMixedOp(uint64_t* x) {
  *x ^= *x << 13;
  *x ^= *x >> 7;
  *x ^= *x << 17;
  // The key comes from the low 12 bits and the operation from the upper 32, so they use separate
  // bits. A state of 2^32 + 4097 gives key 1 and operation 1, an erase. Of the 20 operation values
  // 18 are finds. The state must not be 0, since xorshift would then stay at 0.
  return {static_cast<int64_t>(*x % kKeys), static_cast<int>((*x >> 32) % 20)};
}

// 90% finds, 5% inserts, 5% erases over a fixed key range.
void BM_ConcurrentHashMapMixed(benchmark::State& state) {
  // The map is not refilled between runs. It starts full, and as inserts and erases are equally
  // likely it drifts towards half of the keys being present, so some finds miss.
  auto* m = SharedMap();
  // The thread index gives each thread its own sequence; the same seeds are used for the standard
  // map below, so both see the same operations.
  uint64_t x = 88172645463325252ull + state.thread_index();
  for (auto _ : state) {
    const auto [k, op] = NextMixedOp(&x);
    if (op == 0) {
      m->Insert(k, k);
    } else if (op == 1) {
      m->Erase(k);
    } else {
      benchmark::DoNotOptimize(m->Find(k));
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConcurrentHashMapMixed)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_MutexUnorderedMapMixed(benchmark::State& state) {
  static std::mutex mu;
  static auto* m = [] {
    auto* map = new std::unordered_map<int64_t, std::shared_ptr<int64_t>>();
    for (int64_t k = 0; k < kKeys; ++k) map->emplace(k, std::make_shared<int64_t>(k));
    return map;
  }();
  uint64_t x = 88172645463325252ull + state.thread_index();
  for (auto _ : state) {
    const auto [k, op] = NextMixedOp(&x);
    // Taken after the operation is drawn, so the generator runs outside the lock.
    std::lock_guard<std::mutex> l(mu);
    if (op == 0) {
      // The value is allocated before emplace looks for the key, so an insert of a present key
      // pays for it too and leaves the old value in place.
      m->emplace(k, std::make_shared<int64_t>(k));
    } else if (op == 1) {
      m->erase(k);
    } else {
      auto it = m->find(k);
      // Copies the pointer, so a find includes a reference count update as well as the lookup.
      std::shared_ptr<int64_t> v = it == m->end() ? nullptr : it->second;
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexUnorderedMapMixed)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace velantra::thread

VELANTRA_PAIRED_MAIN();
