#pragma once

// Where a client's asynchronous calls run. The default executor gives each
// task a thread of its own; the pooled one runs them on a fixed set of
// threads. Both finish every submitted task before their destructor returns,
// except the task whose thread runs the destructor (its client's last
// reference ended there): that one finishes on its own.

#include <functional>
#include <memory>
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
  DefaultExecutor();
  ~DefaultExecutor() override;
  bool Submit(std::function<void()> task) override;

 private:
  struct State;
  const std::shared_ptr<State> state_;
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
  struct State;
  const std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
};

}  // namespace Aws::Utils::Threading
