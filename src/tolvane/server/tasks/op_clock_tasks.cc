/*
 * Four RPC tasks around one record that holds the whole op clock vector. Recording and removing
 * parse the record into an OpClockVector, change that local copy and serialize it back, so a
 * refusal on the way leaves the stored clocks as they were. Recording also feeds the op clock
 * cache from the record it just wrote; removing does not touch the cache. One fetch copies the
 * record, the other reads only the cache and never the db wrapper.
 */
#include "tolvane/server/tasks/op_clock_tasks.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <algorithm>
#include <string>
#include <utility>

#include "open_util/base/string_util.h"
#include "open_util/net/protorpc.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/op_clock_cache.h"
#include "util/base/op_clock_vector.h"

DEFINE_int64(tolvane_server_reinstate_opclocks_for_constituent, -1,
             "Id of one constituent whose removed mark RecordOpClock may replace; -1 names none.");
DEFINE_int64(tolvane_simulated_record_opclock_delay_secs, 0,
             "Test setting: in test mode, RecordOpClock dates its cache snapshot this many seconds "
             "in the past; 0 disables.");

// Every cache bucket may store three copies of the whole vector, and all of
// them can be written in one batch, so the vector stays well below what one
// replicated batch may carry.
DEFINE_int64(tolvane_server_max_num_opclocks, 8192,
             "Most constituents the op clock record holds; clocks of further constituents are "
             "refused.");

namespace velantra::tolvane::server {

namespace {

// Shared by both fetch tasks, which accept cookie 0 only; the %ld arguments must be passed as
// long.
constexpr char kUnexpectedCookie[] = "Unexpected cookie %ld received. Expecting %ld";

// An error text when the vector has no room for a new constituent, else "".
std::string CheckRoomForConstituent(const OpClockVector& vector, int64_t constituent_id) {
  // A constituent already in the vector passes even at the limit, so its updates and its removal
  // go on. With a limit of 3 and ids 1, 2 and 3 held, id 2 passes and id 4 gets the error text.
  if (vector.clocks().count(constituent_id) ||
      static_cast<int64_t>(vector.size()) < FLAGS_tolvane_server_max_num_opclocks) {
    return "";
  }
  return StringPrintf("Op clock record holds %ld constituents, the limit; constituent %ld refused.",
                      static_cast<long>(vector.size()), static_cast<long>(constituent_id));
}

}  // namespace

// --- RecordOpClockTask

RecordOpClockTask::RecordOpClockTask(TaskExecutor* executor, net::ProtoRpc* rpc,
                                     const stub::RecordOpClockArg* arg,
                                     stub::RecordOpClockResult*, std::function<void()> done)
    : TaskInterface(executor, rpc, &arg->session_info(), std::move(done), false), arg_(arg) {}

RecordOpClockTask::~RecordOpClockTask() = default;

// Works in a fixed order: removed mark, room, Add, write back, cache. Both refusals return before
// Serialize, so changes made to the local vector by then are dropped.
void RecordOpClockTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                                const std::shared_ptr<misc::MemTracer>& mem_tracer) {
  const std::string key = DbUtils::GetDbKeyForOpClockRecord();
  auto db_value = db_wrapper->MutableDbValue(key);
  if (!db_value) {
    LOG(INFO) << "Creating the opclock record for the first time.";
    // A new value has no op_clock_record yet, which is why only the other branch checks for one.
    // Reading the unset field below yields an empty default, so the vector starts empty, and the
    // mutable call at Serialize sets the field.
    db_value = db_wrapper->CreateNewDbValue(key);
  } else {
    CHECK(db_value->has_op_clock_record());
  }
  OpClockVector vector;
  vector.Parse(db_value->op_clock_record().op_clocks());
  const OpClock& op = arg_->op_clock();
  auto it = vector.clocks().find(op.constituent_id());
  // Removal writes the mark into both ids, so testing the incarnation alone is enough.
  if (it != vector.clocks().end() && it->second.first == kOpClockRemovedMark) {
    if (FLAGS_tolvane_server_reinstate_opclocks_for_constituent != op.constituent_id()) {
      SetAppErrorWithoutResult(
          ErrorProto::kCriticalError,
          StringPrintf("Constituent (id %ld) for which opclock is being updated, is already "
                       "marked dead.",
                       static_cast<long>(op.constituent_id())));
      return;
    }
    // The mark is the largest int64, so no incarnation could supersede it; the old entry has to go
    // before Add. This also frees its place for the room check: at a limit of 3 with 3 entries, 2
    // remain and the constituent fits again.
    vector.RemoveConstituent(op.constituent_id());
  }
  if (std::string error = CheckRoomForConstituent(vector, op.constituent_id()); !error.empty()) {
    SetAppErrorWithoutResult(ErrorProto::kCriticalError, std::move(error));
    return;
  }
  // A stale clock is logged but is no error: the caller still gets success, and the unchanged
  // vector is written back and offered to the cache. For example, incarnation 5 with operation 99
  // does not replace incarnation 6 with operation 0.
  if (!vector.Add(op)) {
    LOG(INFO) << "OpClock could not be added. This could be stale request." << op.ShortDebugString();
  }
  // Must come before the cache step, which reads the clocks from the record and not from the local
  // vector.
  vector.Serialize(db_value->mutable_op_clock_record()->mutable_op_clocks());

  const std::shared_ptr<OpClockCache> op_clock_cache = controller_->op_clock_cache();
  CHECK(op_clock_cache);
  int64_t now_msecs = controller_->WallNowUsecs() / 1000;
  const int64_t delay_secs = FLAGS_tolvane_simulated_record_opclock_delay_secs;
  // The delay needs both test mode and a positive flag. A delay of 600 takes 600,000 msecs off the
  // snapshot's date, and the clamp keeps that date from going below 0.
  if (Utils::IsTolvaneInTestMode() && delay_secs > 0) {
    now_msecs = std::max<int64_t>(0, now_msecs - delay_secs * 1000);
    LOG(INFO) << "Record opclock for bucket duration : " << delay_secs
              << " Size : " << db_value->op_clock_record().op_clocks_size();
  }
  if (OpClockCache::IsOpclockCachingEnabled(db_wrapper)) {
    op_clock_cache->FillCache(db_value->op_clock_record().op_clocks(), now_msecs);
  }
  // Runs whether or not caching is enabled, and through the same db wrapper that carries the op
  // clock record.
  op_clock_cache->FlushCache(db_wrapper);
  // Unlike the notify task, this one accepts a null tracer.
  if (mem_tracer && mem_tracer->DesiredVerbosity() >= 0) {
    mem_tracer->PrintfHelper(false, 0, "Recording OpClock: %ld, %ld, % ld",
                             static_cast<long>(op.constituent_id()),
                             static_cast<long>(op.incarnation_id()),
                             static_cast<long>(op.operation_id()));
  }
}

// --- RemoveOpClockTask

RemoveOpClockTask::RemoveOpClockTask(TaskExecutor* executor, net::ProtoRpc* rpc,
                                     const stub::RemoveOpClockArg* arg,
                                     stub::RemoveOpClockResult*, std::function<void()> done)
    : TaskInterface(executor, rpc, &arg->session_info(), std::move(done), false), arg_(arg) {}

RemoveOpClockTask::~RemoveOpClockTask() = default;

// Marks the constituent instead of erasing it, so that a later RecordOpClock for the id can be
// recognised and refused. Without a record there is nothing to mark, and the call succeeds without
// creating one.
void RemoveOpClockTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                                const std::shared_ptr<misc::MemTracer>&) {
  auto db_value = db_wrapper->MutableDbValue(DbUtils::GetDbKeyForOpClockRecord());
  if (!db_value) return;
  CHECK(db_value->has_op_clock_record());
  OpClockVector vector;
  vector.Parse(db_value->op_clock_record().op_clocks());
  // Removing an unknown constituent adds a marked entry, which takes up a place, so the limit
  // applies here too.
  if (std::string error = CheckRoomForConstituent(vector, arg_->constituent_id()); !error.empty()) {
    SetAppErrorWithoutResult(ErrorProto::kCriticalError, std::move(error));
    return;
  }
  vector.AddInl(arg_->constituent_id(), kOpClockRemovedMark, kOpClockRemovedMark);
  vector.Serialize(db_value->mutable_op_clock_record()->mutable_op_clocks());
}

// --- FetchOpClocksTask

FetchOpClocksTask::FetchOpClocksTask(TaskExecutor* executor, net::ProtoRpc* rpc,
                                     const stub::FetchOpClocksArg* arg,
                                     stub::FetchOpClocksResult* result, std::function<void()> done)
    : TaskInterface(executor, rpc, &arg->session_info(), std::move(done), false),
      arg_(arg),
      result_(result) {}

FetchOpClocksTask::~FetchOpClocksTask() = default;

void FetchOpClocksTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                                const std::shared_ptr<misc::MemTracer>&) {
  if (arg_->cookie() != 0) {
    SetAppErrorWithoutResult(ErrorProto::kCriticalError,
                             StringPrintf(kUnexpectedCookie, static_cast<long>(arg_->cookie()), 0L));
    return;
  }
  // Set before the lookup so that the reply without a record also carries -1, with an empty list
  // and no error. The whole vector goes out in one reply.
  result_->set_next_cookie(-1);
  result_->clear_op_clocks();
  auto db_value = db_wrapper->MutableDbValue(DbUtils::GetDbKeyForOpClockRecord());
  if (!db_value) return;
  CHECK(db_value->has_op_clock_record());
  *result_->mutable_op_clocks() = db_value->op_clock_record().op_clocks();
}

// --- FetchCachedOpClocksTask

FetchCachedOpClocksTask::FetchCachedOpClocksTask(TaskExecutor* executor, net::ProtoRpc* rpc,
                                                 const stub::FetchCachedOpClocksArg* arg,
                                                 stub::FetchCachedOpClocksResult* result,
                                                 std::function<void()> done)
    : TaskInterface(executor, rpc, &arg->session_info(), std::move(done), false),
      arg_(arg),
      result_(result) {}

FetchCachedOpClocksTask::~FetchCachedOpClocksTask() = default;

// Turns the span into a target time and answers with the cached vector older than it. A negative
// span puts the target in the future, which selects the newest snapshot.
void FetchCachedOpClocksTask::RunImpl(const std::shared_ptr<DbWrapper>&,
                                      const std::shared_ptr<misc::MemTracer>&) {
  if (arg_->cookie() != 0) {
    SetAppErrorWithoutResult(ErrorProto::kCriticalError,
                             StringPrintf(kUnexpectedCookie, static_cast<long>(arg_->cookie()), 0L));
    return;
  }
  // The cache holds only times from 1970 on; a span reaching before that,
  // or one whose milliseconds leave int64, names no time the cache has.
  const int64_t duration_secs = arg_->duration_secs();
  const int64_t now_msecs = controller_->WallNowUsecs() / 1000;
  int64_t duration_msecs = 0;
  int64_t target_msecs = 0;
  // The checks run left to right, each using the product or difference of the one before. At
  // 1,700,000,910 seconds since 1970, a span of that same length gives target 0 and passes, while
  // one second more gives -1000 and is refused. A hugely negative span overflows the product or
  // the subtraction.
  if (__builtin_mul_overflow(duration_secs, int64_t{1000}, &duration_msecs) ||
      __builtin_sub_overflow(now_msecs, duration_msecs, &target_msecs) || target_msecs < 0) {
    SetAppErrorWithoutResult(
        ErrorProto::kCriticalError,
        StringPrintf("duration_secs %ld is out of range: at most %ld seconds back.",
                     static_cast<long>(duration_secs), static_cast<long>(now_msecs / 1000)));
    return;
  }
  result_->set_next_cookie(-1);
  const std::shared_ptr<OpClockCache> op_clock_cache = controller_->op_clock_cache();
  // A missing cache is logged, yet the caller gets a successful reply with no clocks.
  if (!op_clock_cache) {
    LOG(ERROR) << "op_clock_cache was not initialized. This should not happen. ";
    return;
  }
  auto snapshot = op_clock_cache->GetOpClockVectorCacheOlderThan(target_msecs);
  // With no snapshot old enough, the reply stays empty and is still a success.
  if (snapshot) *result_->mutable_op_clocks() = snapshot->op_clock();
}

}  // namespace velantra::tolvane::server
