#include "kavix/cloud/connectors/aws/sdk/executor.h"

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>

namespace Aws::Utils::Threading {
namespace {

// A thread that drops the last hold of its own executor cannot join itself.
// It is handed here instead of being detached: the next such thread joins it
// (it is past its task by then), and whatever is left is joined at exit, so
// no thread of ours still runs while the process's libraries tear down.
// Never destroyed: an executor may still go in a later static destructor.
class Orphans {
 public:
  static Orphans& Get() {
    static Orphans* const orphans = [] {
      auto* o = new Orphans;
      std::atexit([] { Get().JoinAll(); });
      return o;
    }();
    return *orphans;
  }

  void Adopt(std::thread self) {
    std::vector<std::thread> done;
    {
      std::lock_guard<std::mutex> l(mu_);
      done.swap(threads_);
      threads_.push_back(std::move(self));
    }
    for (auto& t : done) t.join();
  }

  void JoinAll() {
    std::vector<std::thread> left;
    {
      std::lock_guard<std::mutex> l(mu_);
      left.swap(threads_);
    }
    for (auto& t : left) t.join();
  }

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

// Joins every thread but the caller's own, which is handed to the orphans.
template <typename Threads>
void JoinAllButSelf(Threads* threads) {
  for (auto& t : *threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      Orphans::Get().Adopt(std::move(t));
    } else if (t.joinable()) {
      t.join();
    }
  }
}

}  // namespace

// Shared with the threads, which may outlive the executor (see above).
struct DefaultExecutor::State {
  std::mutex mu;
  bool stopping = false;
  std::list<std::thread> threads;
  std::vector<std::thread::id> finished;
};

DefaultExecutor::DefaultExecutor() : state_(std::make_shared<State>()) {}

DefaultExecutor::~DefaultExecutor() {
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> l(state_->mu);
    state_->stopping = true;
    threads.swap(state_->threads);
  }
  JoinAllButSelf(&threads);
}

bool DefaultExecutor::Submit(std::function<void()> task) {
  std::lock_guard<std::mutex> l(state_->mu);
  if (state_->stopping) return false;
  // Joins the threads whose task has ended.
  auto& finished = state_->finished;
  for (auto it = state_->threads.begin(); it != state_->threads.end();) {
    if (std::find(finished.begin(), finished.end(), it->get_id()) != finished.end()) {
      std::erase(finished, it->get_id());
      it->join();
      it = state_->threads.erase(it);
    } else {
      ++it;
    }
  }
  state_->threads.emplace_back([state = state_, task = std::move(task)] {
    task();
    std::lock_guard<std::mutex> l(state->mu);
    state->finished.push_back(std::this_thread::get_id());
  });
  return true;
}

struct PooledThreadExecutor::State {
  explicit State(size_t size, OverflowPolicy p) : pool_size(size), policy(p) {}
  const size_t pool_size;
  const OverflowPolicy policy;
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  size_t busy = 0;
  std::deque<std::function<void()>> tasks;
};

PooledThreadExecutor::PooledThreadExecutor(size_t pool_size, OverflowPolicy policy)
    : state_(std::make_shared<State>(std::max<size_t>(pool_size, 1), policy)) {
  threads_.reserve(state_->pool_size);
  for (size_t i = 0; i < state_->pool_size; ++i) {
    threads_.emplace_back([state = state_] {
      std::unique_lock<std::mutex> l(state->mu);
      for (;;) {
        state->cv.wait(l, [&] { return state->stopping || !state->tasks.empty(); });
        // Queued tasks still run after the stop: a caller waits for each.
        if (state->tasks.empty()) return;
        std::function<void()> task = std::move(state->tasks.front());
        state->tasks.pop_front();
        ++state->busy;
        l.unlock();
        task();
        task = nullptr;
        l.lock();
        --state->busy;
      }
    });
  }
}

PooledThreadExecutor::~PooledThreadExecutor() {
  {
    std::lock_guard<std::mutex> l(state_->mu);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  JoinAllButSelf(&threads_);
}

bool PooledThreadExecutor::Submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> l(state_->mu);
    if (state_->stopping) return false;
    if (state_->policy == OverflowPolicy::REJECT_IMMEDIATELY &&
        state_->busy + state_->tasks.size() >= state_->pool_size) {
      return false;
    }
    state_->tasks.push_back(std::move(task));
  }
  state_->cv.notify_one();
  return true;
}

}  // namespace Aws::Utils::Threading
