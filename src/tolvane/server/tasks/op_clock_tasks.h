// The cluster's op clock vector: one entry per constituent (constituent id,
// incarnation id, latest operation id) in the single record "OpClocks:".
// Recording advances an entry and feeds the master's op clock cache;
// removing marks a constituent dead; fetching answers the vector now or as
// the cache held it some seconds ago.
//
// Every task takes (executor, rpc, arg, result, done); the result may be
// null for RPCs whose result has no fields.
#pragma once

#include <gflags/gflags_declare.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "tolvane/server/stub/tolvane.pb.h"
#include "tolvane/server/tasks/task_interface.h"

DECLARE_int64(tolvane_server_reinstate_opclocks_for_constituent);
DECLARE_int64(tolvane_simulated_record_opclock_delay_secs);
DECLARE_int64(tolvane_server_max_num_opclocks);

namespace velantra::tolvane::server {

// Incarnation and operation id of a constituent marked removed.
inline constexpr int64_t kOpClockRemovedMark = 9223372036854775807;

class RecordOpClockTask : public TaskInterface {
 public:
  RecordOpClockTask(TaskExecutor* executor, net::ProtoRpc* rpc, const stub::RecordOpClockArg* arg,
                    stub::RecordOpClockResult* result, std::function<void()> done);
  ~RecordOpClockTask() override;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  const stub::RecordOpClockArg* const arg_;
};

class RemoveOpClockTask : public TaskInterface {
 public:
  RemoveOpClockTask(TaskExecutor* executor, net::ProtoRpc* rpc, const stub::RemoveOpClockArg* arg,
                    stub::RemoveOpClockResult* result, std::function<void()> done);
  ~RemoveOpClockTask() override;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  const stub::RemoveOpClockArg* const arg_;
};

class FetchOpClocksTask : public TaskInterface {
 public:
  FetchOpClocksTask(TaskExecutor* executor, net::ProtoRpc* rpc, const stub::FetchOpClocksArg* arg,
                    stub::FetchOpClocksResult* result, std::function<void()> done);
  ~FetchOpClocksTask() override;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  const stub::FetchOpClocksArg* const arg_;
  stub::FetchOpClocksResult* const result_;
};

// The newest cached vector dated strictly before now - duration_secs.
class FetchCachedOpClocksTask : public TaskInterface {
 public:
  FetchCachedOpClocksTask(TaskExecutor* executor, net::ProtoRpc* rpc,
                          const stub::FetchCachedOpClocksArg* arg,
                          stub::FetchCachedOpClocksResult* result, std::function<void()> done);
  ~FetchCachedOpClocksTask() override;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  const stub::FetchCachedOpClocksArg* const arg_;
  stub::FetchCachedOpClocksResult* const result_;
};

}  // namespace velantra::tolvane::server
