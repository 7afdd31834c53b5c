// Drives one gRPC completion queue with a fixed number of threads. A tag is
// a heap std::function<void(bool)> made by Execute; the polling thread that
// takes its completion calls it once with the ok bit and frees it.
#pragma once

#include <grpcpp/alarm.h>
#include <grpcpp/completion_queue.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "open_util/thread/callback_muter.h"
#include "open_util/thread/spin_lock.h"

namespace grpc {
class ServerCompletionQueue;
}  // namespace grpc

namespace velantra::thread {

class ThreadPool;

class CqThreadPool {
 public:
  // Returns when every thread polls. A queue may belong to one live pool only.
  CqThreadPool(std::unique_ptr<grpc::CompletionQueue> cq, int num_threads, std::string name);
  virtual ~CqThreadPool();

  CqThreadPool(const CqThreadPool&) = delete;
  CqThreadPool& operator=(const CqThreadPool&) = delete;

  // start_fn must start one operation completing on this queue with the tag
  // it gets; done_cb then runs once on a polling thread. After shutdown began
  // start_fn is not called and done_cb runs with false.
  virtual void Execute(std::function<void(void*)> start_fn, std::function<void(bool)> done_cb);
  // Runs fn on a polling thread after delay_msecs, unless the returned alarm
  // is cancelled (or dropped by everybody) first.
  std::shared_ptr<grpc::Alarm> Add(std::function<void()> fn, int64_t delay_msecs);
  virtual grpc::CompletionQueue* cq_ptr() const { return cq_.get(); }
  // Refuses new operations, shuts the queue down and waits for the loops.
  virtual void ShutDown();

 private:
  void StartPolling();
  void PollLoop();
  std::string Description() const;

  std::unique_ptr<grpc::CompletionQueue> cq_;
  std::shared_ptr<ThreadPool> pool_;
  std::string name_;
  bool shutdown_initiated_ = false;
  SpinLock shutdown_lock_;
  CallbackMuter muter_;
  std::unordered_map<grpc::Alarm*, std::shared_ptr<grpc::Alarm>> alarm_map_;
  SpinLock alarm_lock_;
};

// The same pool over a server's completion queue.
class ServerCqThreadPool : public CqThreadPool {
 public:
  ServerCqThreadPool(std::unique_ptr<grpc::ServerCompletionQueue> cq, int num_threads,
                     std::string name);
  ~ServerCqThreadPool() override = default;

  grpc::ServerCompletionQueue* server_cq_ptr() const { return server_cq_; }

 private:
  grpc::ServerCompletionQueue* server_cq_;
};

}  // namespace velantra::thread
