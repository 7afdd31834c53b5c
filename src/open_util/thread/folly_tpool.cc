#include "open_util/thread/folly_tpool.h"

#include <glog/logging.h>

namespace velantra::thread {

FollyThreadPool::FollyThreadPool(int32_t num_threads)
    : random_(ACMRandom::HostnamePidTimeSeed()) {
  CHECK_GT(num_threads, 0) << "num_threads > 0";
  event_base_vec_.reserve(num_threads);
  thread_pool_vec_.reserve(num_threads);
  for (int32_t i = 0; i < num_threads; ++i) {
    auto pool = std::make_shared<ThreadPool>(1, ThreadPool::Params());
    auto event_base = std::make_shared<folly::EventBase>(true);
    event_base_vec_.push_back(event_base);
    pool->Add([event_base] { event_base->loopForever(); });
    thread_pool_vec_.push_back(std::move(pool));
  }
}

FollyThreadPool::~FollyThreadPool() {
  // A termination that comes before a loop has started still ends it, so no
  // pool below can wait forever for its loop.
  for (const auto& event_base : event_base_vec_) event_base->terminateLoopSoon();
  thread_pool_vec_.clear();
}

}  // namespace velantra::thread
