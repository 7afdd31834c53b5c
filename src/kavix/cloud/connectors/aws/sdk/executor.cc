#include "kavix/cloud/connectors/aws/sdk/executor.h"

#include <algorithm>

namespace Aws::Utils::Threading {

DefaultExecutor::~DefaultExecutor() {
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> l(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void DefaultExecutor::Reap() {
  // Under mu_: joins the threads whose task has ended.
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (std::find(finished_.begin(), finished_.end(), it->get_id()) != finished_.end()) {
      std::erase(finished_, it->get_id());
      it->join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

bool DefaultExecutor::Submit(std::function<void()> task) {
  std::lock_guard<std::mutex> l(mu_);
  if (stopping_) return false;
  Reap();
  threads_.emplace_back([this, task = std::move(task)] {
    task();
    std::lock_guard<std::mutex> l(mu_);
    finished_.push_back(std::this_thread::get_id());
  });
  return true;
}

PooledThreadExecutor::PooledThreadExecutor(size_t pool_size, OverflowPolicy policy)
    : pool_size_(std::max<size_t>(pool_size, 1)), policy_(policy) {
  threads_.reserve(pool_size_);
  for (size_t i = 0; i < pool_size_; ++i) threads_.emplace_back([this] { Work(); });
}

PooledThreadExecutor::~PooledThreadExecutor() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

bool PooledThreadExecutor::Submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (stopping_) return false;
    if (policy_ == OverflowPolicy::REJECT_IMMEDIATELY &&
        busy_ + tasks_.size() >= pool_size_) {
      return false;
    }
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void PooledThreadExecutor::Work() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    cv_.wait(l, [this] { return stopping_ || !tasks_.empty(); });
    // Queued tasks still run after the stop: a caller waits for each.
    if (tasks_.empty()) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    ++busy_;
    l.unlock();
    task();
    l.lock();
    --busy_;
  }
}

}  // namespace Aws::Utils::Threading
