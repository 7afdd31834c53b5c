// Starters for the front door's task registry: each turns one call into
// its task and queues it on the executor the registry's handle points to.
#pragma once

#include <memory>
#include <utility>

#include "tolvane/server/front_door.h"
#include "tolvane/server/tasks/task_executor.h"

namespace velantra::tolvane::server {

// make(executor, rpc, const Arg*, Result*, done) returns the task.
template <typename Arg, typename Result, typename Make>
TaskRegistry::Starter MakeTaskStarter(Make make) {
  return [make](const std::shared_ptr<void>& task_executor, TaskCall call) {
    auto* executor = static_cast<TaskExecutor*>(task_executor.get());
    CHECK(executor);
    executor->QueueTask(make(executor, call.rpc, static_cast<const Arg*>(call.arg),
                             static_cast<Result*>(call.result), std::move(call.done)));
  };
}

}  // namespace velantra::tolvane::server
