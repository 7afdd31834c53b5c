// Tasks of the lock RPCs: requests queued per lock and granted in order
// (shared runs, exclusive heads, priorities and the avoid-holder rule),
// yield requests to holders, release, watches and the holder list. A grant
// reaches the client as a lock-acquired notification, never in a reply;
// every grant to a new head draws a sequencer that only rises for a name,
// also across the deletion and re-creation of its record.
//
// The front door builds each with its Create function and queues it on the
// task executor; the session expiry builds the release and cancel tasks
// without an RPC and runs them inside its own batch.
#pragma once

#include <gflags/gflags_declare.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tolvane/server/db/record.pb.h"
#include "tolvane/server/db_wrapper.h"
#include "tolvane/server/stub/tolvane.pb.h"
#include "tolvane/server/tasks/task_interface.h"

DECLARE_bool(tolvane_server_enable_lock_priortizing);
DECLARE_bool(tolvane_server_enable_avoid_lock_holders_priortization);
DECLARE_int64(tolvane_server_max_lock_record_bytes);

namespace velantra::tolvane::server {

// The lock sequencer generator: the largest sequencer any deleted lock
// record had, where a re-created record starts.
class SequenceGeneratorHelper {
 public:
  // -1 before the first deletion.
  static int64_t GetSequencerForNewLock(DbWrapper* db_wrapper);
  // Deletes the lock's record when it is empty and not persistent, carrying
  // its sequencer into the generator.
  static void MaybeDeleteLockRecord(const std::string& lock_db_key, DbWrapper* db_wrapper);
};

// The grant pass of one lock: grants what can be granted and sends the
// yield requests the waiters call for.
void ProcessLockRequesterQueue(DbWrapper* db_wrapper, const std::string& lock_name);

// Index of the best-placed requester by priority and the avoid-holder
// rule; 0 when the head is best or both rules are off.
int64_t GetMostMatchedLockRequestIdx(DbWrapper* db_wrapper, const LockRecord& lock_record);

class TaskRegistry;

// Registers the starters of AcquireLock, ReleaseLock, FetchLockHolders,
// WatchLock and CancelWatchLock.
void RegisterLockTasks(TaskRegistry* registry);

class AcquireLockTask : public TaskInterface {
 public:
  AcquireLockTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                  const stub::AcquireLockArg* arg, std::function<void()> done_cb);
  ~AcquireLockTask() override;

  static std::shared_ptr<AcquireLockTask> Create(TaskExecutor* task_executor,
                                                 net::ProtoRpc* protorpc,
                                                 const stub::AcquireLockArg* arg,
                                                 stub::AcquireLockResult* result,
                                                 std::function<void()> done_cb);

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  const stub::AcquireLockArg* const arg_;
  const std::string lock_db_key_;
  const std::string session_db_key_;
};

// From the RPC, or without one (no session info, no completion) from the
// session expiry.
class ReleaseLockTask : public TaskInterface {
 public:
  ReleaseLockTask(TaskExecutor* task_executor, std::string lock_name, int64_t request_id,
                  int64_t session_id, net::ProtoRpc* protorpc,
                  const stub::SessionInfo* session_info, std::function<void()> done_cb);
  ~ReleaseLockTask() override;

  static std::shared_ptr<ReleaseLockTask> Create(TaskExecutor* task_executor,
                                                 net::ProtoRpc* protorpc,
                                                 const stub::ReleaseLockArg* arg,
                                                 stub::ReleaseLockResult* result,
                                                 std::function<void()> done_cb);

  bool FindRequesterIndexInLockRecord(const LockRecord& lock_record, int64_t* index) const;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  void RemoveRequesterFromSession(DbWrapper* db_wrapper);

  const std::string lock_name_;
  const int64_t request_id_;
  const int64_t session_id_;
  const std::string lock_db_key_;
  const std::string session_db_key_;
  int64_t requester_index_in_lock_ = -1;
};

class FetchLockHoldersTask : public TaskInterface {
 public:
  FetchLockHoldersTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                       const stub::FetchLockHoldersArg* arg, stub::FetchLockHoldersResult* result,
                       std::function<void()> done_cb);
  ~FetchLockHoldersTask() override;

  static std::shared_ptr<FetchLockHoldersTask> Create(TaskExecutor* task_executor,
                                                      net::ProtoRpc* protorpc,
                                                      const stub::FetchLockHoldersArg* arg,
                                                      stub::FetchLockHoldersResult* result,
                                                      std::function<void()> done_cb);

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  const stub::FetchLockHoldersArg* const arg_;
  stub::FetchLockHoldersResult* const result_;
  const std::string lock_db_key_;
};

class WatchLockTask : public TaskInterface {
 public:
  WatchLockTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                const stub::WatchLockArg* arg, std::function<void()> done_cb);
  ~WatchLockTask() override;

  static std::shared_ptr<WatchLockTask> Create(TaskExecutor* task_executor,
                                               net::ProtoRpc* protorpc,
                                               const stub::WatchLockArg* arg,
                                               stub::WatchLockResult* result,
                                               std::function<void()> done_cb);

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  const stub::WatchLockArg* const arg_;
  const std::string lock_db_key_;
  const std::string session_db_key_;
};

// From the RPC, or without one from the session expiry.
class CancelWatchLockTask : public TaskInterface {
 public:
  CancelWatchLockTask(TaskExecutor* task_executor, std::string lock_name, int64_t request_id,
                      int64_t session_id, net::ProtoRpc* protorpc,
                      const stub::SessionInfo* session_info, std::function<void()> done_cb);
  ~CancelWatchLockTask() override;

  static std::shared_ptr<CancelWatchLockTask> Create(TaskExecutor* task_executor,
                                                     net::ProtoRpc* protorpc,
                                                     const stub::CancelWatchLockArg* arg,
                                                     stub::CancelWatchLockResult* result,
                                                     std::function<void()> done_cb);

  bool FindWatcherIndex(const DbValue& lock_db_value, int64_t* index) const;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  const std::string lock_name_;
  const int64_t request_id_;
  const int64_t session_id_;
  const std::string lock_db_key_;
  const std::string session_db_key_;
};

}  // namespace velantra::tolvane::server
