// Ends a session: every lock, watch and liveness registration it holds is
// released through the task that owns that resource (so locks pass to the
// next waiters and watchers are told), its queued notifications and
// applied-increment records are dropped, its record is deleted and, by
// default, the op clocks of its constituents are marked finished. All of it
// goes in one batch when it fits; else in as many batches as it takes, the
// task running again first in the next one. The session tracker forgets the
// session, and CloseSession is answered, only once the last is durable.
//
// Two forms: the server's own expiry (no RPC, no session info, no done
// closure) and the CloseSession RPC (the caller's session info, the id to
// end and the reply closure).
#pragma once

#include <gflags/gflags_declare.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tolvane/server/stub/tolvane.pb.h"
#include "tolvane/server/tasks/task_interface.h"

DECLARE_bool(tolvane_fixup_opclocks_during_session_expiry);

namespace velantra::tolvane::server {

class TaskRegistry;

class ExpireSessionTask : public TaskInterface {
 public:
  ExpireSessionTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                    const stub::SessionInfo* session_info, int64_t session_to_expire,
                    std::function<void()> done_cb);
  ~ExpireSessionTask() override;

  // The server's own expiry of session_id (expiry alarm, failed probes).
  static std::shared_ptr<ExpireSessionTask> Create(TaskExecutor* task_executor,
                                                   int64_t session_id);
  // CloseSession.
  static std::shared_ptr<ExpireSessionTask> Create(TaskExecutor* task_executor,
                                                   net::ProtoRpc* protorpc,
                                                   const stub::CloseSessionArg* arg,
                                                   stub::CloseSessionResult* result,
                                                   std::function<void()> done_cb);

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  // Raises the operation id of every op clock of the session's incarnation
  // to the largest value: all its operations count as done.
  void FixupOpClocks(DbWrapper* db_wrapper);
  // Whether the RPC's caller may close the session: its own, or any for
  // a coordination server's embedded client.
  bool CallerMayClose(DbWrapper* db_wrapper) const;

  const int64_t session_to_expire_;
  const std::string session_db_key_;
  // Batches this task has run in so far.
  int runs_ = 0;
};

// Registers the starter of CloseSession.
void RegisterExpireSessionTasks(TaskRegistry* registry);

}  // namespace velantra::tolvane::server
