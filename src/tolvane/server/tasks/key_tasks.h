// Tasks of the key RPCs: versioned compare-and-set writes and deletes,
// reads, 8-byte counters (increment, raise to a floor) and key watches.
// Every write that changes a key notifies the key's watchers.
//
// The front door builds one per RPC with the Create functions below (or
// the constructors) and queues it on the task executor; the reply is sent
// by the completion once the batch is durable.
#pragma once

#include <gflags/gflags_declare.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/db_wrapper.h"
#include "tolvane/server/stub/tolvane.pb.h"
#include "tolvane/server/tasks/rpc_task.h"
#include "tolvane/server/tasks/task_interface.h"
#include "tolvane/server/tasks/task_reply.h"

DECLARE_bool(tolvane_server_update_key_task_retry_flag);
DECLARE_int32(tolvane_server_update_key_task_contention_limit);
DECLARE_bool(tolvane_server_test_atomic_increment_rpc_not_implemented);
DECLARE_bool(tolvane_server_test_transform_key_rpc_not_implemented);
DECLARE_int32(tolvane_server_max_applied_increments_per_session);

namespace velantra::tolvane::server {

// UpdateKey, and DeleteKey in its delete form.
class UpdateKeyTask : public TaskInterface {
 public:
  // data and value_at_server are null exactly in the delete form; both
  // must outlive the task (they live in the RPC's messages).
  UpdateKeyTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                const stub::SessionInfo* session_info, std::string key, const std::string* data,
                int64_t expected_version, bool is_delete, std::string* value_at_server,
                std::function<void()> done_cb, int64_t request_id = -1,
                std::function<void()> note_resend_checked = nullptr);
  ~UpdateKeyTask() override;

  static std::shared_ptr<UpdateKeyTask> Create(TaskExecutor* task_executor,
                                               net::ProtoRpc* protorpc,
                                               const stub::UpdateKeyArg* arg,
                                               stub::UpdateKeyResult* result,
                                               std::function<void()> done_cb);
  static std::shared_ptr<UpdateKeyTask> CreateDelete(TaskExecutor* task_executor,
                                                     net::ProtoRpc* protorpc,
                                                     const stub::DeleteKeyArg* arg,
                                                     stub::DeleteKeyResult* result,
                                                     std::function<void()> done_cb);

  // With the retry flag on: refuses the task (kRetry) while more updates
  // of the key than the contention limit are in flight.
  bool MaybeSendRetry() override;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  const std::string key_;
  const std::string* const data_;
  const int64_t expected_version_;
  const bool is_delete_;
  std::string* const value_at_server_;
  const std::string db_key_;
  // -1: the client sent none.
  const int64_t request_id_;
  // Marks the reply as answered after a look-up of the request id.
  const std::function<void()> note_resend_checked_;
};

// A task on the one key its request names.
template <typename Arg, typename Result>
class KeyRequestTask : public RpcTask<Arg, Result> {
 protected:
  KeyRequestTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc, const Arg* arg,
                 Result* result, std::function<void()> done_cb)
      : RpcTask<Arg, Result>(task_executor, protorpc, arg, result, std::move(done_cb),
                             SessionInfoOf(*arg)),
        db_key_(DbUtils::GetDbKeyForKeyRecord(arg->key())) {}

  const std::string db_key_;
};

class LookupKeyTask : public KeyRequestTask<stub::LookupKeyArg, stub::LookupKeyResult> {
 public:
  LookupKeyTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                const stub::LookupKeyArg* arg, stub::LookupKeyResult* result,
                std::function<void()> done_cb);
  ~LookupKeyTask() override;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

};

// Adds to an 8-byte counter. An increment that carries a request id is
// applied once per session: a resend is answered the recorded sum.
class AtomicIncrementTask : public KeyRequestTask<stub::AtomicIncrementArg, stub::AtomicIncrementResult> {
 public:
  AtomicIncrementTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                      const stub::AtomicIncrementArg* arg, stub::AtomicIncrementResult* result,
                      std::function<void()> done_cb);
  ~AtomicIncrementTask() override;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

};

class TransformKeyTask : public KeyRequestTask<stub::TransformKeyArg, stub::TransformKeyResult> {
 public:
  TransformKeyTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                   const stub::TransformKeyArg* arg, stub::TransformKeyResult* result,
                   std::function<void()> done_cb);
  ~TransformKeyTask() override;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  void PerformSetGreaterThanOrEqualToTask(const std::shared_ptr<DbWrapper>& db_wrapper);
};

class WatchKeyTask : public KeyRequestTask<stub::WatchKeyArg, stub::WatchKeyResult> {
 public:
  WatchKeyTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc, const stub::WatchKeyArg* arg,
               stub::WatchKeyResult* result, std::function<void()> done_cb);
  ~WatchKeyTask() override;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  const std::string session_db_key_;
};

// From the RPC, or without one (no session info, no completion) from the
// session expiry, which runs it inside its own batch.
class CancelWatchKeyTask : public TaskInterface {
 public:
  CancelWatchKeyTask(TaskExecutor* task_executor, std::string key, int64_t request_id,
                     int64_t session_id, net::ProtoRpc* protorpc,
                     const stub::SessionInfo* session_info, std::function<void()> done_cb);
  ~CancelWatchKeyTask() override;

  static std::shared_ptr<CancelWatchKeyTask> Create(TaskExecutor* task_executor,
                                                    net::ProtoRpc* protorpc,
                                                    const stub::CancelWatchKeyArg* arg,
                                                    std::function<void()> done_cb);

  // Whether the task's watch is on the key, and where.
  bool FindWatcherIndex(const DbValue& db_value, int64_t* index) const;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  const std::string key_;
  const int64_t request_id_;
  const int64_t session_id_;
  const std::string db_key_;
  const std::string session_db_key_;
};

class TaskRegistry;

// Registers the starters of UpdateKey, DeleteKey, LookupKey,
// AtomicIncrement, TransformKey, WatchKey and CancelWatchKey.
void RegisterKeyTasks(TaskRegistry* registry);

// For the session expiry: drops the session's record of applied increments.
void DropAppliedIncrementsOfSession(DbWrapper* db_wrapper, int64_t session_id);

}  // namespace velantra::tolvane::server
