// Liveness: constituents announce themselves in a namespace under their
// session and stay registered until that session expires; other sessions
// watch a namespace or list it. Beside the namespace's list the server keeps
// one statistics record per (namespace, constituent): last session, last up
// and down times and decayed up-time sums.
//
// Every task takes (executor, rpc, arg, result, done); the result may be
// null for RPCs whose result has no fields.
#pragma once

#include <gflags/gflags_declare.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tolvane/base/common.pb.h"
#include "tolvane/server/db/record.pb.h"
#include "tolvane/server/stub/tolvane.pb.h"
#include "tolvane/server/tasks/task_interface.h"

DECLARE_int32(tolvane_max_num_constituents_per_namespace);
DECLARE_string(tolvane_reset_num_constituents_for_namespace);
DECLARE_int64(tolvane_server_max_name_space_bytes);
DECLARE_int64(tolvane_server_max_namespace_record_bytes);

namespace velantra::tolvane::server {

// The statistics record of (name_space, constituent_id) in the batch, for
// writing. A missing one is created only with can_create, and only while the
// namespace's count of recently seen constituents is below the cap; the
// count rises with it. Null when absent and not created.
std::shared_ptr<ConstituentStatsProto> GetConstituentStatsRecord(
    const std::string& name_space, int64_t constituent_id, bool can_create,
    DbWrapper* db_wrapper, DbValue* ns_db_value);

// Deletes the record and lowers the namespace's count (never below 0).
void DeleteConstituentStatsRecord(const std::string& name_space, int64_t constituent_id,
                                  DbWrapper* db_wrapper, DbValue* ns_db_value);

// Whether the constituent is registered now, by which session, with which
// data. Never an error.
class LookupConstituentHealthTask : public TaskInterface {
 public:
  LookupConstituentHealthTask(TaskExecutor* executor, net::ProtoRpc* rpc,
                              const stub::LookupConstituentHealthArg* arg,
                              stub::LookupConstituentHealthResult* result,
                              std::function<void()> done);
  ~LookupConstituentHealthTask() override;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  const stub::LookupConstituentHealthArg* const arg_;
  stub::LookupConstituentHealthResult* const result_;
  const std::string ns_db_key_;
};

// The statistics records of the asked constituents that have one, in the
// order asked, decayed to the time of the reply. Never an error.
class LookupConstituentStatsTask : public TaskInterface {
 public:
  LookupConstituentStatsTask(TaskExecutor* executor, net::ProtoRpc* rpc,
                             const stub::LookupConstituentStatsArg* arg,
                             stub::LookupConstituentStatsResult* result,
                             std::function<void()> done);
  ~LookupConstituentStatsTask() override;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  const stub::LookupConstituentStatsArg* const arg_;
  stub::LookupConstituentStatsResult* const result_;
};

// Queues an up (is_alive) or down notification of the constituent entry on
// every watcher of the namespace.
void QueueLivenessNotificationsToSession(const std::string& name_space,
                                         const NamespaceRecord::Constituent& constituent,
                                         bool is_alive, DbValue* ns_db_value,
                                         DbWrapper* db_wrapper);

// Takes the resource {kLivenessRegistration, name_space, constituent_id} out
// of the session's record, which must hold it.
void RemoveLivenessResourceFromSession(const std::string& name_space, int64_t constituent_id,
                                       int64_t session_id, DbWrapper* db_wrapper,
                                       bool perform_duplicate_check);

// Registers the caller's session as the constituent's, or takes the
// registration over from an older session. A retry from the same session
// changes nothing; with is_reregister it replaces the data.
class RegisterLivenessTask : public TaskInterface {
 public:
  RegisterLivenessTask(TaskExecutor* executor, net::ProtoRpc* rpc,
                       const stub::RegisterLivenessArg* arg, stub::RegisterLivenessResult* result,
                       std::function<void()> done);
  ~RegisterLivenessTask() override;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  // Records the registration in the caller's session and takes it out of
  // the prior session's (when prior_session_id >= 0).
  void ManageConstituentEntryInSessions(DbWrapper* db_wrapper, int64_t prior_session_id);
  bool PersistConstituentStats() const;
  // Most bytes the registration writes, given the namespace's value (null
  // when it has none yet).
  int64_t RegistrationBytes(const DbValue* ns_db_value) const;

  const stub::RegisterLivenessArg* const arg_;
  stub::RegisterLivenessResult* const result_;
  const std::string ns_db_key_;
  const std::string session_db_key_;
};

// Run by the session expiry for each liveness registration of the expired
// session, in the expiry's batch: down event, watchers told, entry removed.
class RemoveLivenessTask : public TaskInterface {
 public:
  RemoveLivenessTask(TaskExecutor* executor, std::string name_space, int64_t constituent_id,
                     int64_t session_id);
  ~RemoveLivenessTask() override;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  void MaybeRemoveLivenessFromNamespace(DbWrapper* db_wrapper);
  // An upper bound of what the removal writes.
  int64_t RemovalBytes() const;

  const std::string ns_;
  const int64_t constituent_id_;
  const int64_t session_id_;
  const std::string ns_db_key_;
  const std::string session_db_key_;
};

class WatchLivenessTask : public TaskInterface {
 public:
  WatchLivenessTask(TaskExecutor* executor, net::ProtoRpc* rpc, const stub::WatchLivenessArg* arg,
                    stub::WatchLivenessResult* result, std::function<void()> done);
  ~WatchLivenessTask() override;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  const stub::WatchLivenessArg* const arg_;
  const std::string ns_db_key_;
  const std::string session_db_key_;
};

class CancelWatchLivenessTask : public TaskInterface {
 public:
  // For the RPC.
  CancelWatchLivenessTask(TaskExecutor* executor, net::ProtoRpc* rpc,
                          const stub::CancelWatchLivenessArg* arg,
                          stub::CancelWatchLivenessResult* result, std::function<void()> done);
  // For the RPC, or without one (rpc, session_info and done all empty) for
  // the session expiry.
  CancelWatchLivenessTask(TaskExecutor* executor, std::string name_space, int64_t request_id,
                          int64_t session_id, net::ProtoRpc* rpc,
                          const stub::SessionInfo* session_info, std::function<void()> done);
  ~CancelWatchLivenessTask() override;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  bool FindWatcherIndex(const DbValue& db_value, int64_t* result) const;

  const std::string ns_;
  const int64_t request_id_;
  const int64_t session_id_;
  const std::string ns_db_key_;
  const std::string session_db_key_;
};

// Every registered constituent of the namespace, in one page.
class FetchLiveTask : public TaskInterface {
 public:
  FetchLiveTask(TaskExecutor* executor, net::ProtoRpc* rpc, const stub::FetchLiveArg* arg,
                stub::FetchLiveResult* result, std::function<void()> done);
  ~FetchLiveTask() override;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  const stub::FetchLiveArg* const arg_;
  stub::FetchLiveResult* const result_;
  const std::string ns_db_key_;
};

}  // namespace velantra::tolvane::server
