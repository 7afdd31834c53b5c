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

}  // namespace velantra::tolvane::server
