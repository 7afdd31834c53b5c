// FindHealthySessions: which of the listed session ids still have a record.
// The caller's own session and the mastership are checked before the body.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "tolvane/server/stub/tolvane.pb.h"
#include "tolvane/server/tasks/rpc_task.h"

namespace velantra::tolvane::server {

class FindHealthySessionsTask
    : public RpcTask<stub::FindHealthySessionsArg, stub::FindHealthySessionsResult> {
 public:
  FindHealthySessionsTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                          const stub::FindHealthySessionsArg* arg,
                          stub::FindHealthySessionsResult* result, std::function<void()> done_cb)
      : RpcTask(task_executor, protorpc, arg, result, std::move(done_cb),
                arg ? &arg->session_info() : nullptr) {}

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;
};

}  // namespace velantra::tolvane::server
