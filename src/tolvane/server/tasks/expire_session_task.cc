/*
 * Ends one session in as few replicated batches as its contents allow. RunImpl checks the caller,
 * loads the session record, runs a release task for each listed resource on the same DbWrapper,
 * drops the queued notifications, and last deletes the record and finishes the op clocks. Each
 * stage is measured against the room left in the batch; a stage that does not fit defers, and the
 * next run starts again from the top, with the session record itself as the only note of what
 * remains. A null protorpc_ marks the server's own expiry, which skips the caller check and gets
 * no error reply.
 */
#include "tolvane/server/tasks/expire_session_task.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <limits>
#include <utility>
#include <vector>

#include "open_util/base/string_util.h"
#include "open_util/net/protorpc.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/notification_utils.h"
#include "tolvane/server/session_tracker.h"
#include "tolvane/server/task_host.h"
#include "tolvane/server/tasks/key_tasks.h"
#include "tolvane/server/tasks/liveness_tasks.h"
#include "tolvane/server/tasks/lock_tasks.h"
#include "tolvane/server/tasks/task_executor.h"
#include "tolvane/server/tasks/task_reply.h"
#include "tolvane/server/tasks/task_starter.h"
#include "util/base/op_clock_vector.h"

// When off, the clocks keep their last operation id and RunImpl reserves no room for rewriting
// them.
DEFINE_bool(tolvane_fixup_opclocks_during_session_expiry, true,
            "Whether to mark all the opclocks belonging to an expired session as done.");

namespace velantra::tolvane::server {

namespace {

// Serves as an upper bound that takes in the whole notification queue, and as the operation id of
// a finished clock.
constexpr int64_t kMaxId = std::numeric_limits<int64_t>::max();

using RegisteredRequest = SessionRecord::RegisteredRequest;

// The task that releases one resource of the session, without an RPC.
TaskInterface::Ptr MakeReleaseTask(TaskExecutor* executor, const RegisteredRequest& resource,
                                   int64_t session_id) {
  const std::string& name = resource.entity_name();
  const int64_t request_id = resource.request_id();
  // A type without a case falls through to the fatal log and stops the process, since a resource
  // nobody releases would keep its entry in the session record.
  switch (resource.type()) {
    case RegisteredRequest::kKeyWatch:
      return std::make_shared<CancelWatchKeyTask>(executor, name, request_id, session_id, nullptr,
                                                  nullptr, nullptr);
    case RegisteredRequest::kLockWatch:
      return std::make_shared<CancelWatchLockTask>(executor, name, request_id, session_id,
                                                   nullptr, nullptr, nullptr);
    case RegisteredRequest::kLockRequest:
      return std::make_shared<ReleaseLockTask>(executor, name, request_id, session_id, nullptr,
                                               nullptr, nullptr);
    case RegisteredRequest::kLivenessWatch:
      return std::make_shared<CancelWatchLivenessTask>(executor, name, request_id, session_id,
                                                       nullptr, nullptr, nullptr);
    case RegisteredRequest::kLivenessRegistration:
      return std::make_shared<RemoveLivenessTask>(executor, name, request_id, session_id);
  }
  LOG(FATAL) << "Control cannot reach here.";
  return nullptr;
}

}  // namespace

// The key is built before the sign check, so a negative id from a client also gets one; the lookup
// under it finds no record and the client is told "not found". A negative id from the server
// itself stops the process.
ExpireSessionTask::ExpireSessionTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                                     const stub::SessionInfo* session_info,
                                     int64_t session_to_expire, std::function<void()> done_cb)
    : TaskInterface(task_executor, protorpc, session_info, std::move(done_cb), false),
      session_to_expire_(session_to_expire),
      session_db_key_(DbUtils::GetDbKeyForSessionRecord(session_to_expire)) {
  // The server only expires sessions it has; a client may name any id, and
  // a negative one simply names no session.
  if (!protorpc_) CHECK(session_to_expire_ >= 0);
}

ExpireSessionTask::~ExpireSessionTask() = default;

std::shared_ptr<ExpireSessionTask> ExpireSessionTask::Create(TaskExecutor* task_executor,
                                                             int64_t session_id) {
  return std::make_shared<ExpireSessionTask>(task_executor, nullptr, nullptr, session_id,
                                             nullptr);
}

std::shared_ptr<ExpireSessionTask> ExpireSessionTask::Create(TaskExecutor* task_executor,
                                                             net::ProtoRpc* protorpc,
                                                             const stub::CloseSessionArg* arg,
                                                             stub::CloseSessionResult*,
                                                             std::function<void()> done_cb) {
  return std::make_shared<ExpireSessionTask>(task_executor, protorpc, SessionInfoOf(*arg),
                                             arg->session_id_to_expire(), std::move(done_cb));
}

// The order matters: the server's own expiry has no session info and must pass before the CHECK.
// The database is consulted only when the caller names a session other than its own.
bool ExpireSessionTask::CallerMayClose(DbWrapper* db_wrapper) const {
  if (!protorpc_) return true;
  CHECK(client_session_info_);
  if (client_session_info_->session_id() == session_to_expire_) return true;
  // A server's embedded client closes sessions for the operator.
  return CallerIsServersClient(db_wrapper);
}

void ExpireSessionTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                                const std::shared_ptr<misc::MemTracer>& mem_tracer) {
  // Comes before the lookup, so a caller without the right gets the same kUnauthorized whether or
  // not the id has a record.
  if (!CallerMayClose(db_wrapper.get())) {
    LOG(WARNING) << "Refusing to close session " << session_to_expire_ << " for session "
                 << client_session_info_->session_id() << " of " << client_name_;
    SetAppErrorWithoutResult(ErrorProto::kUnauthorized,
                             StringPrintf("Session %ld may close only its own session.",
                                          static_cast<long>(client_session_info_->session_id())));
    return;
  }
  auto session_db_value = db_wrapper->MutableDbValue(session_db_key_);
  // Returning here adds no done callback, so the tracker is left alone; only an RPC has somebody
  // to tell.
  if (!session_db_value) {
    if (protorpc_) {
      SetAppErrorWithoutResult(
          ErrorProto::kSessionToCloseNotFound,
          StringPrintf("Session %ld not found.", static_cast<long>(session_to_expire_)));
    }
    VLOG(1) << "Session to expire " << session_to_expire_ << " not found.";
    return;
  }

  if (runs_++ == 0) {
    if (protorpc_) {
      LOG(INFO) << "Expiring session " << session_to_expire_ << " in response "
                << "to a client request from ." << client_name_;
    } else {
      LOG(INFO) << "Expiring session " << session_to_expire_ << " because it is "
                << "unresponsive.";
    }
  } else {
    // The test above has already raised runs_, so the second batch logs "part 2".
    LOG(INFO) << "Expiring session " << session_to_expire_ << ", part " << runs_;
  }
  Trace(mem_tracer, 0,
        StringPrintf("Expiring session %ld", static_cast<long>(session_to_expire_)));

  CHECK(session_db_value->has_session_record());
  SessionRecord* session_record = session_db_value->mutable_session_record();

  // What all a session holds may not fit one replicated update: each part
  // is sized first, and what does not fit waits for the next batch, where
  // this task runs first. Between the batches the session's record lists
  // exactly what it still holds. A task first in its batch always makes
  // its first part, so every batch moves the expiry on.
  const int64_t base_bytes = db_wrapper->ApproxMutationSizeBytes();
  // The budget for this task's own edits. The size taken just before is subtracted in used(), so
  // what other tasks already put in the batch is not charged here.
  const int64_t room = mutation_room_bytes();
  // Local on purpose: it starts as false in each batch, which renews the right to one part
  // regardless of size.
  bool progressed = false;
  auto used = [&] { return db_wrapper->ApproxMutationSizeBytes() - base_bytes; };
  auto must_run = [&] { return first_in_batch() && !progressed; };
  // This does not leave RunImpl, so each use must be followed by a return. Edits made before it
  // stay in this batch.
  auto defer = [&](const char* what) {
    Trace(mem_tracer, 0,
          StringPrintf("Session %ld: %s wait for the next batch.",
                       static_cast<long>(session_to_expire_), what));
    DeferRest();
  };

  // Each releasing task edits this session's record (the same copy in this
  // batch) and takes its own entry out of resources.
  const int init_size = session_record->resources_size();
  int processed = 0;
  while (session_record->resources_size() > 0) {
    ++processed;
    // The loop takes entry 0 each time and relies on the release to remove it. If one failed to,
    // the loop would never end; with 6 resources, a 7th pass stops the process.
    CHECK(processed <= init_size);
    // A copy, because the release removes this entry from the record while its name is still in
    // use.
    const RegisteredRequest resource = session_record->resources(0);
    VLOG(1) << "Releasing " << resource.ShortDebugString() << " of session "
            << session_to_expire_;
    TaskInterface::Ptr release = MakeReleaseTask(task_executor_, resource, session_to_expire_);
    // With room for 50000 bytes and 4000 used so far, this release may add 46000.
    release->SetMutationRoom(room - used(), must_run());
    release->Run(db_wrapper, mem_tracer);
    // A deferred release leaves its entry listed, so the next run meets it again. Later resources
    // are not tried, even if they are smaller.
    if (release->deferred()) {
      defer("the remaining resources");
      return;
    }
    progressed = true;
  }
  // The queue is handled only after this point, because a release can queue news for this very
  // session, for example when it watches a lock it holds.
  CHECK(session_db_value->session_record().resources_size() == 0);

  // Dropping a queued notification rewrites its record while other
  // sessions still refer to it.
  const auto& queue = session_record->unacked_queued_notification_vec();
  if (!queue.empty()) {
    int64_t bytes = 0;
    int count = 0;
    for (const auto& queued : queue) {
      const int64_t next =
          StoredBytes(DbUtils::GetDbKeyForActiveNotificationRecord(
              queued.active_notification_record_id())) +
          kEntryBytes;
      // Nothing is removed while counting, so bytes carries the planned cost. With room 10000,
      // used 1000 and 4000 per entry, the sums are 5000, 9000 and 13000: two entries fit and the
      // third stops the loop.
      if (used() + bytes + next > room && !(count == 0 && must_run())) break;
      bytes += next;
      ++count;
    }
    if (count < queue.size()) {
      // Removal goes by the local id of the last entry that fits, so the counted entries must be
      // the front of the queue. With a count of 0 there is no such entry to ask for.
      if (count > 0) {
        NotificationUtils::RemoveNotificationsFromSession(
            session_record, queue.Get(count - 1).session_local_id(), db_wrapper.get());
      }
      defer("the remaining notifications");
      return;
    }
  }
  NotificationUtils::RemoveNotificationsFromSession(session_record, kMaxId, db_wrapper.get());
  if (!queue.empty()) progressed = true;

  // The rest deletes records, but for the op clocks it may rewrite.
  const int64_t rest_bytes =
      kEntryBytes + (FLAGS_tolvane_fixup_opclocks_during_session_expiry
                         ? StoredBytes(DbUtils::GetDbKeyForOpClockRecord())
                         : 0);
  // The op clocks share one record, so its full stored size counts even if a single clock changes.
  // After a deferral here the resources and queue are already empty, and the next run comes
  // straight back to this check unless something was added meanwhile.
  if (!must_run() && used() + rest_bytes > room) {
    defer("the session record and op clocks");
    return;
  }

  // Runs after the flush: the tracker lets go of the session (and answers
  // its held keep-alive) only once the deletion is durable.
  AddDoneCallback([host = controller_, session_id = session_to_expire_] {
    // Looked up when the callback runs, since the host may have no tracker by then. Only the run
    // that deletes the record gets this far, so earlier batches never touch the tracker.
    if (SessionTracker* tracker = host->session_tracker()) {
      tracker->MaybeCleanupExpiredSession(session_id);
    }
  });
  // The record of resent increments belongs to the session and must not
  // outlive it.
  DropAppliedIncrementsOfSession(db_wrapper.get(), session_to_expire_);
  // session_record and queue point into this value and must not be used below.
  db_wrapper->DeleteDbValue(session_db_key_);

  if (FLAGS_tolvane_fixup_opclocks_during_session_expiry) FixupOpClocks(db_wrapper.get());
}

// A clock belongs to the session when its incarnation id equals the session id. For session 12,
// clocks (5, 12, 40) and (6, 13, 7) become (5, 12, kMaxId) and (6, 13, 7); for session 14 nothing
// is written.
void ExpireSessionTask::FixupOpClocks(DbWrapper* db_wrapper) {
  const std::string db_key = DbUtils::GetDbKeyForOpClockRecord();
  // Read first: a record without clocks of this session is left unwritten.
  auto op_clock_db_value = db_wrapper->LookupDbValue(db_key);
  if (!op_clock_db_value) return;
  CHECK(op_clock_db_value->has_op_clock_record());
  OpClockVector vector;
  vector.Parse(op_clock_db_value->op_clock_record().op_clocks());
  // Collected first, because adding to the vector while walking its clocks would change the map
  // under the loop.
  std::vector<OpClock> fixed;
  for (const auto& [constituent_id, clock] : vector.clocks()) {
    if (clock.first != session_to_expire_) continue;
    LOG(INFO) << "Fixing up opclock for constituent, session: " << constituent_id << ", "
              << session_to_expire_;
    OpClock op_clock;
    op_clock.set_constituent_id(constituent_id);
    op_clock.set_incarnation_id(clock.first);
    op_clock.set_operation_id(kMaxId);
    fixed.push_back(std::move(op_clock));
  }
  // Must stay ahead of MutableDbValue, which would bring the record into the batch.
  if (fixed.empty()) return;
  // The raised clock takes the place of the constituent's old one, so the number of clocks stays
  // the same.
  for (const OpClock& op_clock : fixed) vector.Add(op_clock);
  vector.Serialize(db_wrapper->MutableDbValue(db_key)->mutable_op_clock_record()->mutable_op_clocks());
}

void RegisterExpireSessionTasks(TaskRegistry* registry) {
  // The starter is found by this name, so it must match the RPC's.
  registry->Register(
      "CloseSession",
      MakeTaskStarter<stub::CloseSessionArg, stub::CloseSessionResult>(
          [](TaskExecutor* executor, net::ProtoRpc* rpc, const stub::CloseSessionArg* arg,
             stub::CloseSessionResult* result, std::function<void()> done) {
            return ExpireSessionTask::Create(executor, rpc, arg, result, std::move(done));
          }));
}

}  // namespace velantra::tolvane::server
