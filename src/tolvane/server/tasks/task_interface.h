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
#include <unordered_set>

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

  // Bytes the batch may still grow by, and whether this task runs first in
  // its batch; set by the executor before Run.
  void SetMutationRoom(int64_t room_bytes, bool first_in_batch) {
    mutation_room_bytes_ = room_bytes;
    first_in_batch_ = first_in_batch;
  }
  // The task found its batch too full; it runs again first in the next
  // batch. It changed nothing, unless it spreads its work (DeferRest).
  bool deferred() const { return deferred_; }
  void ClearDeferred() { deferred_ = false; }

  // Size of the stored record under db_key, 0 when absent; no copy. A
  // record this batch already holds counts again, which errs on the safe
  // side.
  int64_t StoredBytes(const std::string& db_key) const;
  // The stored record under db_key as the Db holds it, or null; no copy.
  std::shared_ptr<const DbValue> StoredValue(const std::string& db_key) const;
  // Bytes that queuing a notification of notification_bytes to watchers
  // adds: the shared record, each watcher's session record (counted once
  // in counted_sessions) with its entry, and a copy per watcher on the
  // legacy list.
  template <typename Watchers>
  int64_t NotificationBytes(const Watchers& watchers, int64_t notification_bytes,
                            std::unordered_set<int64_t>* counted_sessions) const {
    int64_t bytes = watchers.empty() ? 0 : notification_bytes + kEntryBytes;
    const bool store_legacy = StoreUsesLegacyNotifications();
    for (const auto& watcher : watchers) {
      bytes += kEntryBytes;
      if (store_legacy || SessionHasLegacyNotifications(watcher.session_id())) {
        bytes += notification_bytes;
      }
      if (counted_sessions->insert(watcher.session_id()).second) {
        bytes += SessionBytes(watcher.session_id());
      }
    }
    return bytes;
  }
  int64_t SessionBytes(int64_t session_id) const;

  // Room for one list entry, id field or small record a task adds beside
  // what it counts.
  static constexpr int64_t kEntryBytes = 64;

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

  // Whether changes of at most projected_bytes fit in this batch. If not, a
  // task behind others is deferred to the next batch, and a task first in
  // its batch, which can never fit, is refused with kCriticalError. Asked
  // before the task changes anything.
  bool FitsInBatch(int64_t projected_bytes, const std::string& what);

  // What SetMutationRoom gave, for a task that spreads its work over
  // batches and sizes its parts itself.
  int64_t mutation_room_bytes() const { return mutation_room_bytes_; }
  bool first_in_batch() const { return first_in_batch_; }
  // Ends this run early: the task keeps what it changed in this batch and
  // runs again first in the next one.
  void DeferRest() { deferred_ = true; }

  // Whether the RPC's caller is a coordination server's embedded client:
  // it presented a node certificate, or its session was established as a
  // server's (and has no tenant). True for the server's own tasks.
  bool CallerIsServersClient(DbWrapper* db_wrapper) const;

  TaskExecutor* const task_executor_;
  TaskHost* const controller_;
  net::ProtoRpc* const protorpc_;
  const stub::SessionInfo* const client_session_info_;
  std::string client_name_;
  std::list<std::function<void()>> done_cb_list_;
  const bool session_less_;

 private:
  bool StoreUsesLegacyNotifications() const;
  bool SessionHasLegacyNotifications(int64_t session_id) const;

  int64_t mutation_room_bytes_ = INT64_MAX;
  bool first_in_batch_ = true;
  bool deferred_ = false;
};

}  // namespace velantra::tolvane::server
