// The keep-alive long poll. KeepAliveTask checks one KeepAlive, renews the
// session's expiry, drops the acknowledged notifications and hands the call
// to the session tracker, which holds it. KeepAliveResponseTask decides,
// after a batch changed the session's record or when the hold time ran out,
// whether the held call is answered now: with notifications (through a
// NotifyTask queued once its own batch is durable) or, when forced, empty.
#pragma once

#include <gflags/gflags_declare.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tolvane/server/session_tracker.h"
#include "tolvane/server/stub/tolvane.pb.h"
#include "tolvane/server/tasks/task_interface.h"

DECLARE_bool(tolvane_server_test_forced_to_be_backlogged);
DECLARE_int64(tolvane_server_max_unacked_notifications_per_session);

namespace velantra::tolvane::server {

class KeepAliveTask : public TaskInterface {
 public:
  KeepAliveTask(TaskExecutor* task_executor, std::shared_ptr<KeepAliveRpcContext> rpc_context);

  // The front door's form: wraps the call in a context whose done_cb logs
  // the reply and then runs done_cb.
  static std::shared_ptr<KeepAliveTask> Create(TaskExecutor* task_executor,
                                               net::ProtoRpc* protorpc,
                                               const stub::KeepAliveArg* arg,
                                               stub::KeepAliveResult* result,
                                               std::function<void()> done_cb);

  // True when the acknowledged id is acceptable; else the call's response
  // carries the error.
  bool ValidateKeepAlive(const SessionRecord* session_record);

  // A keep-alive starved behind writes expires its session.
  bool Urgent() const override { return true; }

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  std::shared_ptr<KeepAliveRpcContext> rpc_context_;
  const int64_t session_id_;
  const std::string session_db_key_;
};

class KeepAliveResponseTask : public TaskInterface {
 public:
  KeepAliveResponseTask(TaskExecutor* task_executor, int64_t session_id, bool force);

  // What the server calls after a flush changed the session's record:
  // queues an unforced task unless the server is backlogged.
  static void QueueIfNotBacklogged(TaskExecutor* task_executor, int64_t session_id);
  // What the server calls when the hold time of the session's keep-alive
  // ran out: queues a forced task.
  static void QueueForced(TaskExecutor* task_executor, int64_t session_id);

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  const int64_t session_id_;
  const bool force_;
  const std::string session_db_key_;
};

}  // namespace velantra::tolvane::server
