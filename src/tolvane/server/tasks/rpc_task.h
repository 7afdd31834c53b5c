// A task for one coordination RPC: the call's argument and result beside
// the task base. Both belong to the RPC and outlive the task's done
// callback; the task only reads the one and fills in the other.
#pragma once

#include <glog/logging.h>

#include <functional>
#include <utility>

#include "tolvane/server/tasks/task_interface.h"

namespace velantra::tolvane::server {

template <typename Arg, typename Result>
class RpcTask : public TaskInterface {
 public:
  // session_info: the caller's, checked before the body; null for the
  // session-less RPCs that open a session.
  RpcTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc, const Arg* arg, Result* result,
          std::function<void()> done_cb, const stub::SessionInfo* session_info)
      : TaskInterface(task_executor, protorpc, session_info, std::move(done_cb), !session_info),
        arg_(arg),
        result_(result) {
    CHECK(arg_);
    CHECK(result_);
  }

 protected:
  const Arg* const arg_;
  Result* const result_;
};

}  // namespace velantra::tolvane::server
