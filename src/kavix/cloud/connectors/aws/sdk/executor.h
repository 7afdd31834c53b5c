#pragma once

// Where a client's asynchronous calls run. The default executor gives each
// task a thread of its own; the pooled one runs them on a fixed set of
// threads. Both finish every submitted task before their destructor returns.

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace Aws::Utils::Threading {

class Executor {
 public:
  virtual ~Executor() = default;
  // False when the executor is shutting down; the task then never runs.
  virtual bool Submit(std::function<void()> task) = 0;
};

class DefaultExecutor : public Executor {
 public:
  DefaultExecutor() = default;
  ~DefaultExecutor() override;
  bool Submit(std::function<void()> task) override;

 private:
  void Reap();

  std::mutex mu_;
  bool stopping_ = false;
  std::list<std::thread> threads_;
  std::vector<std::thread::id> finished_;
};

// The numbers are the SDK's.
enum class OverflowPolicy {
  QUEUE_TASKS_EVENLY_ACROSS_THREADS = 0,
  REJECT_IMMEDIATELY = 1,
};

class PooledThreadExecutor : public Executor {
 public:
  explicit PooledThreadExecutor(
      size_t pool_size,
      OverflowPolicy policy = OverflowPolicy::QUEUE_TASKS_EVENLY_ACROSS_THREADS);
  ~PooledThreadExecutor() override;
  bool Submit(std::function<void()> task) override;

  size_t pool_size() const { return threads_.size(); }

 private:
  void Work();

  const size_t pool_size_;
  const OverflowPolicy policy_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  size_t busy_ = 0;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
};

}  // namespace Aws::Utils::Threading
