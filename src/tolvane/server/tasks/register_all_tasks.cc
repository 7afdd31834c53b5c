/*
 * Binds RPC names to the code that serves them and supplies default controller components built
 * from the task classes. RegisterAllTasks fills a registry with starters, which turn a call's
 * argument, result and done callback into a task for an executor; RegisterSession is the exception
 * and goes to the controller directly. SetDefaultTaskComponents covers work a controller starts
 * itself: its hooks reach the executor through ExecutorOf and queue tasks there, so they depend on
 * the task_executor component being a TaskExecutor.
 */
#include "tolvane/server/tasks/register_all_tasks.h"

#include <glog/logging.h>

#include <string>
#include <utility>

#include "open_util/net/protorpc.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/server/tasks/data_format_task.h"
#include "tolvane/server/tasks/establish_session_task.h"
#include "tolvane/server/tasks/expire_session_task.h"
#include "tolvane/server/tasks/find_healthy_sessions_task.h"
#include "tolvane/server/tasks/keep_alive_task.h"
#include "tolvane/server/tasks/key_tasks.h"
#include "tolvane/server/tasks/liveness_tasks.h"
#include "tolvane/server/tasks/lock_tasks.h"
#include "tolvane/server/tasks/op_clock_tasks.h"
#include "tolvane/server/tasks/reserve_session_id_task.h"
#include "tolvane/server/tasks/task_executor.h"
#include "tolvane/server/tasks/task_starter.h"

namespace velantra::tolvane::server {

namespace {

// The common shape: the task is built from the executor and the call.
template <typename Task, typename Arg, typename Result>
TaskRegistry::Starter PlainStarter() {
  // The lambda captures nothing, so per-call state lives in the task it makes. Task must be
  // constructible from these five arguments in this order.
  return MakeTaskStarter<Arg, Result>([](TaskExecutor* executor, net::ProtoRpc* rpc,
                                         const Arg* arg, Result* result,
                                         std::function<void()> done) {
    return std::make_shared<Task>(executor, rpc, arg, result, std::move(done));
  });
}

// The static_cast does no runtime check: it holds only if the handle was made from a TaskExecutor,
// as the default factory below does. The pointer is borrowed and does not extend the executor's
// life.
TaskExecutor* ExecutorOf(Controller* controller) {
  return static_cast<TaskExecutor*>(controller->task_executor().get());
}

}  // namespace

void RegisterAllTasks(TaskRegistry* registry) {
  CHECK(registry);
  namespace ss = stub;
  RegisterKeyTasks(registry);
  RegisterLockTasks(registry);
  RegisterExpireSessionTasks(registry);
  registry->Register("ReserveSessionId",
                     PlainStarter<ReserveSessionIdTask, ss::ReserveSessionIdArg,
                                  ss::ReserveSessionIdResult>());
  registry->Register("EstablishSession",
                     PlainStarter<EstablishSessionTask, ss::EstablishSessionArg,
                                  ss::EstablishSessionResult>());
  registry->Register("FindHealthySessions",
                     PlainStarter<FindHealthySessionsTask, ss::FindHealthySessionsArg,
                                  ss::FindHealthySessionsResult>());
  // KeepAliveTask is made through its Create factory, which PlainStarter cannot call; the
  // arguments and their order are the same.
  registry->Register("KeepAlive",
                     MakeTaskStarter<ss::KeepAliveArg, ss::KeepAliveResult>(
                         [](TaskExecutor* executor, net::ProtoRpc* rpc, const ss::KeepAliveArg* arg,
                            ss::KeepAliveResult* result, std::function<void()> done) {
                           return KeepAliveTask::Create(executor, rpc, arg, result,
                                                        std::move(done));
                         }));
  // No task: the controller keeps the map on its runner.
  registry->Register("RegisterSession", [](const std::shared_ptr<void>& handle, TaskCall call) {
    // A null handle and an executor whose owner is not a Controller both end in a null controller
    // and take the error reply below.
    auto* executor = static_cast<TaskExecutor*>(handle.get());
    auto* controller = executor ? dynamic_cast<Controller*>(executor->owner()) : nullptr;
    if (!controller) {
      // The error is set before done runs, because the response belongs to the RPC and may not be
      // touched once the call is answered.
      call.rpc->mutable_response()->SetAppError(ErrorProto::kMethodError);
      call.rpc->mutable_response()->SetErrorDetail("RegisterSession is served by a controller.");
      call.done();
      return;
    }
    const auto* arg = static_cast<const ss::RegisterSessionArg*>(call.arg);
    // Running done passes to the controller with the move; call.done must not be used here
    // afterwards.
    controller->RegisterSession(arg->exec_name(), arg->session_id(), std::move(call.done));
  });
  registry->Register("RegisterLiveness",
                     PlainStarter<RegisterLivenessTask, ss::RegisterLivenessArg,
                                  ss::RegisterLivenessResult>());
  registry->Register("WatchLiveness",
                     PlainStarter<WatchLivenessTask, ss::WatchLivenessArg, ss::WatchLivenessResult>());
  registry->Register("CancelWatchLiveness",
                     PlainStarter<CancelWatchLivenessTask, ss::CancelWatchLivenessArg,
                                  ss::CancelWatchLivenessResult>());
  registry->Register("FetchLive",
                     PlainStarter<FetchLiveTask, ss::FetchLiveArg, ss::FetchLiveResult>());
  registry->Register("LookupConstituentHealth",
                     PlainStarter<LookupConstituentHealthTask, ss::LookupConstituentHealthArg,
                                  ss::LookupConstituentHealthResult>());
  registry->Register("LookupConstituentStats",
                     PlainStarter<LookupConstituentStatsTask, ss::LookupConstituentStatsArg,
                                  ss::LookupConstituentStatsResult>());
  registry->Register("RecordOpClock",
                     PlainStarter<RecordOpClockTask, ss::RecordOpClockArg, ss::RecordOpClockResult>());
  registry->Register("RemoveOpClock",
                     PlainStarter<RemoveOpClockTask, ss::RemoveOpClockArg, ss::RemoveOpClockResult>());
  registry->Register("FetchOpClocks",
                     PlainStarter<FetchOpClocksTask, ss::FetchOpClocksArg, ss::FetchOpClocksResult>());
  registry->Register("FetchCachedOpClocks",
                     PlainStarter<FetchCachedOpClocksTask, ss::FetchCachedOpClocksArg,
                                  ss::FetchCachedOpClocksResult>());
}

// Each call builds a fresh registry. It is filled while still mutable and handed out as const, so
// holders share it without being able to add entries.
std::shared_ptr<const TaskRegistry> MakeAllTasksRegistry() {
  auto registry = std::make_shared<TaskRegistry>();
  RegisterAllTasks(registry.get());
  return registry;
}

// Each hook is tested before it is set, so a caller puts in its own replacements first and calls
// this afterwards; a second call finds them set and changes nothing.
void SetDefaultTaskComponents(Controller::Components* components) {
  CHECK(components);
  if (!components->task_executor) {
    // The controller passes itself as the executor's owner, which is what lets the RegisterSession
    // starter find it again by dynamic_cast.
    components->task_executor = [](Controller* controller) -> Controller::Handle {
      return std::make_shared<TaskExecutor>(controller);
    };
  }
  if (!components->session_tracker) {
    components->session_tracker = [](Controller* controller) {
      return std::make_shared<SessionTracker>(controller);
    };
  }
  if (!components->respond_to_keep_alive) {
    components->respond_to_keep_alive = [](Controller* controller, int64_t session_id) {
      // The executor is looked up when the hook runs, since no controller is at hand when the hook
      // is installed.
      KeepAliveResponseTask::QueueIfNotBacklogged(ExecutorOf(controller), session_id);
    };
  }
  if (!components->force_keep_alive_response) {
    components->force_keep_alive_response = [](Controller* controller, int64_t session_id) {
      KeepAliveResponseTask::QueueForced(ExecutorOf(controller), session_id);
    };
  }
  if (!components->expire_session) {
    components->expire_session = [](Controller* controller, int64_t session_id) {
      // The task is built for the same executor that then queues it; it gets only the session id,
      // with no RPC or done callback.
      TaskExecutor* executor = ExecutorOf(controller);
      executor->QueueTask(ExpireSessionTask::Create(executor, session_id));
    };
  }
  if (!components->queue_data_format_task) {
    components->queue_data_format_task = [](Controller* controller) {
      TaskExecutor* executor = ExecutorOf(controller);
      executor->QueueTask(std::make_shared<DataFormatTask>(executor));
    };
  }
}

}  // namespace velantra::tolvane::server
