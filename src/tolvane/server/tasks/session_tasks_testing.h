// A master for the session and keep-alive task tests: the task rig, a real
// session tracker on the host's manual runner, and the server's keep-alive
// plumbing (a flush that changed a session's record queues a
// KeepAliveResponseTask; a hold alarm queues a forced one).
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
#include "tolvane/server/tasks/establish_session_task.h"
#include "tolvane/server/tasks/keep_alive_task.h"
#include "tolvane/server/tasks/task_executor.h"
#include "tolvane/server/tasks/task_rig_testing.h"
#include "util/qos/qos_queue.h"

namespace velantra::tolvane::server::testing {

// One server-side call whose completions are counted.
template <typename Arg, typename Result>
struct Call : ServerRpc<Arg, Result> {
  explicit Call(int64_t now_usecs) : ServerRpc<Arg, Result>(now_usecs) {}
  // The callback captures this, so the Call must stay alive and in place until the task has
  // answered; NewCall puts it on the heap for that. Counting lets a test tell one answer from two.
  std::function<void()> Done() {
    return [this] { ++done; };
  }
  // this-> is needed because rpc is a member of a base class that depends on the template
  // arguments.
  int32_t error() const { return this->rpc->response()->AppError(); }
  std::string detail() const { return this->rpc->response()->ErrorDetail(); }

  int done = 0;
};

// The rig is itself the tracker's Host: the runner and the scaled timeouts come from host, while
// the event driver, muter and QoS queue are its own. ExpireSession only notes the id in expired
// and queues no task, so a test has to run the expiry itself.
class SessionRig : public TaskRig, public SessionTracker::Host {
 public:
  SessionRig() : ed_(std::make_shared<thread::EventDriver>(1, "session_rig")) {
    qos_ = std::make_unique<qos::QoSQueue>(host.encapsulated_component(), [] { return 100; },
                                           qos::QoSQueue::Params());
    tracker = std::make_unique<SessionTracker>(this);
    // host gets a raw pointer to the tracker, so the destructor clears it before the tracker goes.
    host.tracker = tracker.get();
    host.on_keep_alive_answer = [this](int64_t session_id) {
      KeepAliveResponseTask::QueueIfNotBacklogged(executor.get(), session_id);
    };
  }
  // The order matters. Callbacks are muted first, then host loses its hook and tracker pointer
  // before the tracker and executor they lead to are destroyed. The event driver is shut down
  // last, once the tracker that can ask for it is gone.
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
  std::unique_ptr<testing::Call<Arg, Result>> NewCall() {
    return std::make_unique<testing::Call<Arg, Result>>(host.now_usecs());
  }
  // A session established through the master's own task; its id.
  int64_t EstablishSession(int64_t timeout_msecs = -1, bool tolvane_server = false,
                           const std::string& tenant_id = "") {
    auto call = NewCall<stub::EstablishSessionArg, stub::EstablishSessionResult>();
    call->arg->set_master_incarnation_id(1);
    // A negative timeout, a false tolvane_server and an empty tenant_id leave their fields unset;
    // a timeout of 0 is sent as 0.
    if (timeout_msecs >= 0) call->arg->set_client_session_timeout_msecs(timeout_msecs);
    if (tolvane_server) call->arg->set_tolvane_server(true);
    if (!tenant_id.empty()) call->arg->set_tenant_id(tenant_id);
    // The task borrows the call's rpc, argument and result, and the call dies with this function,
    // so Run has to see the task through before it returns.
    Run(std::make_shared<EstablishSessionTask>(executor.get(), call->rpc.get(), call->arg,
                                               call->result, call->Done()));
    CHECK_EQ(call->error(), 0);
    return call->result->session_id();
  }
  // Lets the log's held completions go and pumps.
  void Release() {
    host.store()->CompleteAll();
    host.Pump();
  }

  std::unique_ptr<SessionTracker> tracker;
  std::vector<int64_t> expired;

 private:
  std::shared_ptr<thread::EventDriver> ed_;
  std::unique_ptr<qos::QoSQueue> qos_;
  thread::CallbackMuter muter_;
};

}  // namespace velantra::tolvane::server::testing
