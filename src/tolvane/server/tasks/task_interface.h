// Base of every coordination server task: one RPC, or one piece of the
// server's own follow-up work, run once in a batch of the task executor
// against the batch's database view, and completed (its reply sent) only
// after the batch is durable.
#pragma once

#include <gflags/gflags_declare.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "open_util/misc/mem_tracer.h"
#include "tolvane/server/db_wrapper.h"
#include "tolvane/server/stub/tolvane.pb.h"

DECLARE_int64(tolvane_server_max_task_arg_size_bytes);

namespace velantra::net {
class ProtoRpc;
}  // namespace velantra::net

namespace velantra::tolvane::server {

class TaskExecutor;

class TaskInterface {
 public:
  using Ptr = std::shared_ptr<TaskInterface>;

  // done_cb is given exactly when protorpc is; session_info only with an
  // RPC, and always with one unless session_less.
  TaskInterface(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                const stub::SessionInfo* client_session_info, std::function<void()> done_cb,
                bool session_less);
  virtual ~TaskInterface();

  TaskInterface(const TaskInterface&) = delete;
  TaskInterface& operator=(const TaskInterface&) = delete;

  // Deadline, mastership, incarnation and session checks, then RunImpl.
  // Runs with the global lock held.
  virtual void Run(const std::shared_ptr<DbWrapper>& db_wrapper,
                   const std::shared_ptr<misc::MemTracer>& mem_tracer);

  // True: do not queue; the reply's error is already set.
  virtual bool MaybeSendRetry() { return false; }

  // Runs the done callbacks in order, including any a callback appends.
  void NotifyTaskDone();

  bool HasTimedOut() const;
  // Serialised size of the RPC's argument; 0 without one.
  int64_t ArgSizeBytes() const;
  // Wall-clock microseconds, -1 without an RPC or a positive time-out.
  int64_t DeadlineUsecs() const;

  // Next value of the id generator under key; the first is 1.
  int64_t GenerateUniqueIdForSession(DbWrapper* db_wrapper, const std::string& key);

  // Work that keeps sessions and the server alive: never refused for load
  // and queued ahead of client requests. Internal tasks are; an RPC task
  // says so by overriding.
  virtual bool Urgent() const { return !protorpc_; }
  // The session the request counts against for admission; -1 without one.
  int64_t AdmissionSessionId() const;
  // Answers the request kRetry, the queue being full; changes no state.
  void RefuseAsOverloaded();

  net::ProtoRpc* protorpc() const { return protorpc_; }
  const std::string& client_name() const { return client_name_; }
  void AddDoneCallback(std::function<void()> cb) { done_cb_list_.push_back(std::move(cb)); }

 protected:
  virtual void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                       const std::shared_ptr<misc::MemTracer>& mem_tracer) = 0;

  static void Trace(const std::shared_ptr<misc::MemTracer>& mem_tracer, int32_t verbosity,
                    std::string text);

  // An application error with its detail; the reply then carries no result.
  void SetAppErrorWithoutResult(int32_t error_type, std::string detail);

  TaskExecutor* const task_executor_;
  TaskHost* const controller_;
  net::ProtoRpc* const protorpc_;
  const stub::SessionInfo* const client_session_info_;
  std::string client_name_;
  std::list<std::function<void()>> done_cb_list_;
  const bool session_less_;
};

}  // namespace velantra::tolvane::server
