// A master for the session and keep-alive task tests: the fake task host
// with its executor, a real session tracker on the host's manual runner,
// and the server's keep-alive plumbing (a flush that changed a session's
// record queues a KeepAliveResponseTask; a hold alarm queues a forced one).
#pragma once

#include <glog/logging.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "open_util/net/protorpc.h"
#include "open_util/thread/event_driver.h"
#include "tolvane/server/session_tracker.h"
#include "tolvane/server/task_host_testing.h"
#include "tolvane/server/tasks/keep_alive_task.h"
#include "tolvane/server/tasks/task_executor.h"
#include "util/qos/qos_queue.h"

namespace velantra::tolvane::server::testing {

// One server-side call: the RPC owns its argument and result.
template <typename Arg, typename Result>
struct Call {
  explicit Call(int64_t now_usecs) : rpc(net::ProtoRpc::CreatePtr(true)) {
    arg = new Arg();
    result = new Result();
    rpc->mutable_request()->set_arg_proto(arg);
    rpc->mutable_response()->set_result_proto(result);
    rpc->mutable_request()->set_server_recv_time_usecs(now_usecs);
  }
  std::function<void()> Done() {
    return [this] { ++done; };
  }
  int32_t error() const { return rpc->response()->AppError(); }
  std::string detail() const { return rpc->response()->ErrorDetail(); }

  net::ProtoRpc::Ptr rpc;
  Arg* arg;
  Result* result;
  int done = 0;
};

class SessionRig : public SessionTracker::Host {
 public:
  SessionRig() : ed_(std::make_shared<thread::EventDriver>(1, "session_rig")) {
    qos_ = std::make_unique<qos::QoSQueue>(host.encapsulated_component(), [] { return 100; },
                                           qos::QoSQueue::Params());
    host.MakeMaster(1);
    executor = std::make_unique<TaskExecutor>(&host);
    tracker = std::make_unique<SessionTracker>(this);
    host.tracker = tracker.get();
    host.on_keep_alive_answer = [this](int64_t session_id) {
      KeepAliveResponseTask::QueueIfNotBacklogged(executor.get(), session_id);
    };
  }
  ~SessionRig() override {
    muter_.MuteCallbacks();
    host.on_keep_alive_answer = nullptr;
    host.tracker = nullptr;
    tracker.reset();
    executor.reset();
    ed_->Shutdown();
  }

  const std::shared_ptr<thread::ClosureRunner>& encapsulated_component() const override {
    return host.encapsulated_component();
  }
  const std::shared_ptr<thread::EventDriver>& event_driver() const override { return ed_; }
  thread::CallbackMuter* callback_muter() override { return &muter_; }
  qos::QoSQueue* qos_queue() override { return qos_.get(); }
  void ExpireSession(int64_t session_id) override { expired.push_back(session_id); }
  void ForceSendKeepAliveResponse(int64_t session_id) override {
    KeepAliveResponseTask::QueueForced(executor.get(), session_id);
  }
  int64_t GetScaledSessionTimeout(const SessionRecord& record) const override {
    return host.GetScaledSessionTimeout(record);
  }

  template <typename Arg, typename Result>
  std::unique_ptr<Call<Arg, Result>> NewCall() {
    return std::make_unique<Call<Arg, Result>>(host.now_usecs());
  }
  // Queues the task and pumps: with the log's completions held the batch
  // stays in flight until Release().
  void Run(std::shared_ptr<TaskInterface> task) {
    executor->QueueTask(std::move(task));
    host.Pump();
  }
  void Release() {
    host.store()->CompleteAll();
    host.Pump();
  }
  std::shared_ptr<const DbValue> Lookup(const std::string& key) { return host.db()->Lookup(key); }

  FakeTaskHost host;
  std::unique_ptr<TaskExecutor> executor;
  std::unique_ptr<SessionTracker> tracker;
  std::vector<int64_t> expired;

 private:
  std::shared_ptr<thread::EventDriver> ed_;
  std::unique_ptr<qos::QoSQueue> qos_;
  thread::CallbackMuter muter_;
};

}  // namespace velantra::tolvane::server::testing
