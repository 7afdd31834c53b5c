// ReserveSessionId: hands a client the next session id. Only the generator
// moves; the session's record is made by EstablishSession under that id, so
// a retried establishment finds its own record.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "tolvane/server/stub/tolvane.pb.h"
#include "tolvane/server/tasks/rpc_task.h"

namespace velantra::tolvane::server {

class ReserveSessionIdTask
    : public RpcTask<stub::ReserveSessionIdArg, stub::ReserveSessionIdResult> {
 public:
  ReserveSessionIdTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                       const stub::ReserveSessionIdArg* arg, stub::ReserveSessionIdResult* result,
                       std::function<void()> done_cb)
      : RpcTask(task_executor, protorpc, arg, result, std::move(done_cb), nullptr) {}

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;
};

}  // namespace velantra::tolvane::server
