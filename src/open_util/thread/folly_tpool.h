// A fixed set of event loops, each driven forever by a thread of its own.
// Users spread work by drawing from random_ and picking
// event_base_vec_[draw % size]; the pointers stay valid while the pool lives.
#pragma once

#include <memory>
#include <vector>

#include "open_util/base/acm_random.h"
#include "open_util/thread/folly_event_base.h"
#include "open_util/thread/thread_pool.h"

namespace velantra::thread {

class FollyThreadPool {
 public:
  explicit FollyThreadPool(int32_t num_threads);
  // Must not run on one of the pool's loop threads.
  ~FollyThreadPool();

  FollyThreadPool(const FollyThreadPool&) = delete;
  FollyThreadPool& operator=(const FollyThreadPool&) = delete;

  ACMRandom random_;
  std::vector<std::shared_ptr<folly::EventBase>> event_base_vec_;
  std::vector<std::shared_ptr<ThreadPool>> thread_pool_vec_;
};

}  // namespace velantra::thread
