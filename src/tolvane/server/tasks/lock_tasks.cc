/*
 * Grants, queues, releases, lists and watches named locks whose state lives in database records. A
 * lock record keeps one list of requesters, holders first and waiters behind them, and every
 * requester or watcher is mirrored in its session's record, so both change in the same task. The
 * changing tasks look for the entry, then estimate the bytes they would write, and only then edit.
 * Acquire and release hand the edited list to ProcessLockRequesterQueue, which picks the next
 * holder, raises the sequencer and queues notifications. A record nobody uses any more is dropped
 * once its sequencer is saved for later locks.
 */
#include "tolvane/server/tasks/lock_tasks.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "open_util/base/string_util.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/notification_utils.h"
#include "tolvane/server/tasks/task_reply.h"
#include "tolvane/server/tasks/task_starter.h"

// With this flag and the next both off, GetMostMatchedLockRequestIdx answers 0, so waiters are
// served strictly in arrival order and no holder is asked to yield for a better placed waiter.
DEFINE_bool(tolvane_server_enable_lock_priortizing, true,
            "Boolean to indicate if lock requests priortization is enabled or not.");
// This flag also enables MaybeYieldAvoidLockHolder, so a grant on one lock can send a yield
// request to the holder of another.
DEFINE_bool(tolvane_server_enable_avoid_lock_holders_priortization, true,
            "Boolean to indicate if lock requests priortization based on "
            "exclude lock holders "
            "list is enabled or not.");

// A lock record is rewritten whole with every change and travels in one
// replicated update with its notifications.
DEFINE_int64(tolvane_server_max_lock_record_bytes, 8388608,
             "Largest a lock record (requesters with their data, and watchers) may grow.");

namespace velantra::tolvane::server {

namespace {

using stub::ClientNotification;
using Requester = LockRecord::LockRequester;

bool AnyPriorityRule() {
  return FLAGS_tolvane_server_enable_lock_priortizing ||
         FLAGS_tolvane_server_enable_avoid_lock_holders_priortization;
}

// Serves both requesters and watchers, whose entries are identified by the pair of session id and
// request id. The index is -1 when nothing matches, so callers may read it only after a true
// result.
template <typename List>
bool FindEntry(const List& list, int64_t session_id, int64_t request_id, int64_t* index) {
  *index = -1;
  for (int ii = 0; ii < list.size(); ++ii) {
    if (list.Get(ii).session_id() != session_id || list.Get(ii).request_id() != request_id) {
      continue;
    }
    // The scan goes on after a match so that a second entry with the same pair stops the process
    // here. The duplicate checks in the acquire and watch tasks are what keep the pair unique.
    CHECK_EQ(*index, -1);
    *index = ii;
  }
  return *index >= 0;
}

// The lock's record for writing, created (at the generator's sequencer)
// when absent.
LockRecord* LockRecordForWrite(DbWrapper* db_wrapper, const std::string& lock_db_key,
                               const std::string& lock_name) {
  auto value = db_wrapper->MutableDbValue(lock_db_key);
  if (!value) {
    value = db_wrapper->CreateNewDbValue(lock_db_key);
    // A new record has no requesters yet. Its sequencer is that of the generator, or -1 when there
    // is none, and the first grant raises it by one before anyone sees it as a holder's number.
    value->mutable_lock_record()->set_lock_name(lock_name);
    value->mutable_lock_record()->set_sequencer(
        SequenceGeneratorHelper::GetSequencerForNewLock(db_wrapper));
  }
  CHECK(value->has_lock_record());
  return value->mutable_lock_record();
}

// The session record must already exist: unlike a lock record it is not created on demand, and a
// missing one fails the CHECK.
SessionRecord* SessionForWrite(DbWrapper* db_wrapper, const std::string& session_db_key) {
  auto session_db_value = db_wrapper->MutableDbValue(session_db_key);
  CHECK(session_db_value);
  CHECK(session_db_value->has_session_record());
  return session_db_value->mutable_session_record();
}

// Writes the session's side of a lock request or watch. It has to go with the matching entry in
// the lock record, because RemoveResource later insists on finding it.
void AddResource(SessionRecord* session, SessionRecord::RegisteredRequest::Type type,
                 const std::string& name, int64_t request_id) {
  auto* resource = session->add_resources();
  resource->set_type(type);
  resource->set_entity_name(name);
  resource->set_request_id(request_id);
}

// Undoes AddResource and fails a CHECK when the session has no such entry, since that would mean
// the lock record and the session record disagree. The callers ask for the duplicate check only
// when the task came from an RPC.
void RemoveResource(SessionRecord* session, SessionRecord::RegisteredRequest::Type type,
                    const std::string& name, int64_t request_id, bool check_duplicates) {
  int64_t index = -1;
  CHECK(DbUtils::FindResourceInSession(*session, type, name, request_id, &index, check_duplicates));
  CHECK_GE(index, 0);
  DbUtils::DeleteEntryFromRepeatedFieldWithoutOrdering(session->mutable_resources(), index);
}

// The change carries the sequencer the record has at the time of the call. A grant must therefore
// raise the sequencer before calling this, and a release must call it before the next grant raises
// it.
void QueueLockChangeNotificationsToWatchers(DbWrapper* db_wrapper, const LockRecord& record,
                                            const Requester& requester, bool is_acquired) {
  if (record.watchers_size() == 0) return;
  ClientNotification notification;
  auto* change = notification.mutable_lock_watch_notifications();
  change->set_lock_name(record.lock_name());
  change->set_sequencer(record.sequencer());
  change->set_constituent_id(requester.constituent_id());
  change->set_session_id(requester.session_id());
  // Copied only when present, so that a watcher can tell a requester without data from one whose
  // data is empty.
  if (requester.has_data()) change->set_data(requester.data());
  change->set_is_exclusive(requester.is_exclusive());
  change->set_is_acquired(is_acquired);
  NotificationUtils::QueueNotifications(notification, record.watchers(), db_wrapper);
}

// Leaves the sequencer alone, because several shared holders may be granted under one number;
// GrantLocksToRequesters raises it beforehand when the lock goes from free to held. Granting an
// entry that is already held fails the CHECK.
void GrantLock(DbWrapper* db_wrapper, const LockRecord& record, Requester* requester) {
  CHECK(!requester->is_held());
  requester->set_is_held(true);
  ClientNotification notification;
  notification.mutable_lock_acquired_notifications()->set_lock_name(record.lock_name());
  notification.mutable_lock_acquired_notifications()->set_sequencer(record.sequencer());
  NotificationUtils::QueueNotifications(notification, std::vector<Requester>{*requester},
                                        db_wrapper);
  QueueLockChangeNotificationsToWatchers(db_wrapper, record, *requester, true);
}

// Only asks: the holders keep is_held and their places in the list, and the lock moves on when
// they release it.
void QueueYieldRequests(const LockRecord& record, DbWrapper* db_wrapper) {
  std::vector<Requester> holders;
  for (const auto& requester : record.requesters()) {
    // Holders form an unbroken run at the head of the list, so the first waiter ends the search.
    if (!requester.is_held()) break;
    LOG(INFO) << "Asking requester with session_id " << requester.session_id()
              << " to release the lock because "
              << "there is a force acquire request.";
    holders.push_back(requester);
  }
  if (holders.empty()) return;
  ClientNotification notification;
  notification.mutable_lock_yield_notifications()->set_lock_name(record.lock_name());
  NotificationUtils::QueueNotifications(notification, holders, db_wrapper);
}

// Grants the shared requesters from the head up to the first exclusive
// one; they share the current sequencer.
void GrantSharedRun(DbWrapper* db_wrapper, LockRecord* record) {
  // Stopping at the first exclusive waiter keeps later shared requests from overtaking it. With
  // shared held, shared, exclusive, shared, the second entry is granted and the fourth goes on
  // waiting behind the exclusive one. Entries already held are skipped, so repeating the call
  // sends no second notification.
  for (int ii = 0; ii < record->requesters_size(); ++ii) {
    Requester* requester = record->mutable_requesters(ii);
    if (requester->is_exclusive()) break;
    if (!requester->is_held()) GrantLock(db_wrapper, *record, requester);
  }
}

// When the holder just granted must not share a node with the exclusive
// holder of its avoid lock, asks that holder to yield if a waiter there is
// better placed.
void MaybeYieldAvoidLockHolder(DbWrapper* db_wrapper, const LockRecord& record) {
  // Called right after a grant, so entry 0 is the new holder. One that can itself crash makes no
  // demand on its avoid lock.
  const Requester& holder = record.requesters(0);
  if (holder.can_crash() || holder.avoid_holder_of_lock().empty()) return;
  const std::string& avoid_lock = holder.avoid_holder_of_lock();
  auto avoid_value = db_wrapper->LookupDbValue(DbUtils::GetDbKeyForLockRecord(avoid_lock));
  if (!avoid_value || !avoid_value->has_lock_record()) return;
  const LockRecord& avoid_record = avoid_value->lock_record();
  if (avoid_record.requesters_size() == 0) return;
  const Requester& avoid_holder = avoid_record.requesters(0);
  // All of these must hold for the two holders to be in conflict. Node id 0 counts as unknown, so
  // two zeros are not taken as the same node.
  if (!avoid_holder.is_held() || !avoid_holder.is_exclusive() || !avoid_holder.can_crash() ||
      avoid_holder.node_id() == 0 || holder.node_id() == 0 ||
      avoid_holder.node_id() != holder.node_id()) {
    return;
  }
  // Index 0 means the present holder of the avoid lock is still the best choice there, so its
  // yielding would gain nothing.
  if (GetMostMatchedLockRequestIdx(db_wrapper, avoid_record) == 0) return;
  LOG(INFO) << " Lock: " << record.lock_name() << " has avoid lock set for " << avoid_lock
            << ". Yielding current lock holder for the avoid lock.";
  QueueYieldRequests(avoid_record, db_wrapper);
}

// Needs at least one requester. A head that is held exclusively stays and is at most asked to
// yield; a shared head lets further shared waiters join; a free lock gets a new holder under a new
// sequencer. Afterwards entry 0 is held in each of these cases.
void GrantLocksToRequesters(DbWrapper* db_wrapper, LockRecord* record) {
  const Requester& first = record->requesters(0);
  if (first.is_held() && first.is_exclusive()) {
    // Only a holder marked can_crash is asked to make way for a better placed waiter. The record
    // doesn't note that it was asked, so a later pass that finds the same situation queues the
    // request again.
    if (AnyPriorityRule() && first.can_crash() &&
        GetMostMatchedLockRequestIdx(db_wrapper, *record) != 0) {
      LOG(INFO) << " Lock: " << record->lock_name()
                << " recieved higher order request. Yielding current lock holder";
      QueueYieldRequests(*record, db_wrapper);
    }
    return;
  }
  if (!first.is_held()) {
    if (AnyPriorityRule()) {
      const int64_t best = GetMostMatchedLockRequestIdx(db_wrapper, *record);
      if (best != 0) {
        LOG(INFO) << "Priortising request id:" << record->requesters(best).request_id()
                  << " over request id:" << record->requesters(0).request_id()
                  << " for lock:" << record->lock_name();
        // A swap, not a move: with A, B, C, D waiting and best at 2, the list becomes C, B, A, D,
        // so A now stands behind B. The reference named first still points to the old head after
        // this, which is why the code below reads entry 0 again.
        record->mutable_requesters()->SwapElements(0, static_cast<int>(best));
      }
    }
    // Raised once each time the lock passes from free to held, before the grant, so that the
    // notifications carry the new number. A lock that started at -1 is first held under 0, and one
    // that took 7 from the generator is first held under 8.
    record->set_sequencer(record->sequencer() + 1);
    CHECK_GE(record->sequencer(), 0);
    GrantLock(db_wrapper, *record, record->mutable_requesters(0));
    if (FLAGS_tolvane_server_enable_avoid_lock_holders_priortization) {
      MaybeYieldAvoidLockHolder(db_wrapper, *record);
    }
    if (record->requesters(0).is_exclusive()) return;
  }
  // Reached when the head was already held as shared or has just been granted as shared; either
  // way the shared waiters right behind it may join.
  CHECK(!record->requesters(0).is_exclusive());
  GrantSharedRun(db_wrapper, record);
}

// Bytes a change of record by task writes beyond the lock record itself:
// the caller's session record, and the notifications of releasing a holder
// or granting every waiter, of yields and of the avoid locks' holders. An
// upper bound: most passes grant one waiter.
int64_t LockChangeBytes(const TaskInterface& task, const LockRecord& record,
                        const Requester* added, int64_t session_id) {
  // Starts with the caller's session, whose record is counted in full just below, and is handed to
  // every notification estimate that follows.
  std::unordered_set<int64_t> sessions{session_id};
  const int64_t small =
      static_cast<int64_t>(record.lock_name().size()) + TaskInterface::kEntryBytes;
  int64_t bytes = task.SessionBytes(session_id) + small;
  // Every change the watchers may hear of, summed, goes through their
  // sessions once; each further change adds an entry per watcher.
  int64_t change_bytes = 0;
  // Each requester counts as one change, whether it would be a release or a grant. Two requesters
  // and an added one with four watchers make 3 changes, hence 12 entry allowances on top of the
  // summed change bytes.
  int64_t changes = 0;
  std::vector<Requester> holders;
  std::unordered_set<std::string> avoid_locks;
  auto count = [&](const Requester& requester) {
    change_bytes += small + static_cast<int64_t>(requester.data().size());
    ++changes;
    // A holder gets no new grant, so it is only gathered for the yield estimate. The avoid locks
    // of waiters alone matter, because a yield on an avoid lock follows only from a fresh grant.
    if (requester.is_held()) {
      holders.push_back(requester);
      return;
    }
    bytes += task.NotificationBytes(std::vector<Requester>{requester}, small, &sessions);
    if (!requester.avoid_holder_of_lock().empty()) {
      avoid_locks.insert(requester.avoid_holder_of_lock());
    }
  };
  for (const auto& requester : record.requesters()) count(requester);
  // The new request is not in the stored record yet and is counted here as a waiter. A release
  // passes null, having nothing to add.
  if (added) count(*added);
  bytes += task.NotificationBytes(record.watchers(), change_bytes, &sessions) +
           changes * record.watchers_size() * TaskInterface::kEntryBytes;
  bytes += task.NotificationBytes(holders, small, &sessions);
  for (const auto& avoid_lock : avoid_locks) {
    auto value = task.StoredValue(DbUtils::GetDbKeyForLockRecord(avoid_lock));
    // An avoid lock without a record has no holder to notify and adds nothing.
    if (!value || !value->has_lock_record()) continue;
    std::vector<Requester> avoid_holders;
    for (const auto& requester : value->lock_record().requesters()) {
      if (requester.is_held()) avoid_holders.push_back(requester);
    }
    // The size passed includes this lock's name as well as the avoid lock's, which can only make
    // the estimate larger and so keeps it an upper bound.
    bytes += task.NotificationBytes(avoid_holders,
                                    static_cast<int64_t>(avoid_lock.size()) + small, &sessions);
  }
  return bytes;
}

// "" when growing the record by grow_bytes keeps it within its cap.
std::string CheckLockRecordGrowth(const std::string& lock_name, int64_t record_bytes,
                                  int64_t grow_bytes) {
  const int64_t size = record_bytes + grow_bytes;
  // The limit itself is still allowed. At the default, a record of 8388000 bytes may grow by 608
  // to exactly 8388608, while growth by 609 gives the error text.
  if (size <= FLAGS_tolvane_server_max_lock_record_bytes) return "";
  return StringPrintf("Lock %s would grow to %ld bytes, above the limit of %ld bytes.",
                      lock_name.c_str(), static_cast<long>(size),
                      static_cast<long>(FLAGS_tolvane_server_max_lock_record_bytes));
}

}  // namespace

// --- Shared operations

int64_t SequenceGeneratorHelper::GetSequencerForNewLock(DbWrapper* db_wrapper) {
  auto value = db_wrapper->LookupDbValue(DbUtils::GetDbKeyForNewLockSequencerGenerator());
  // No generator exists until a first lock record has been deleted. Starting at -1 then makes the
  // first grant come out as 0.
  if (!value) return -1;
  CHECK(value->has_newlock_sequencer_generator());
  return value->newlock_sequencer_generator();
}

// Does nothing while the record is persistent, watched or requested, so callers may run it after
// any removal, provided the record still exists.
void SequenceGeneratorHelper::MaybeDeleteLockRecord(const std::string& lock_db_key,
                                                    DbWrapper* db_wrapper) {
  auto lock_db_value = db_wrapper->MutableDbValue(lock_db_key);
  CHECK(lock_db_value);
  CHECK(lock_db_value->has_lock_record());
  const LockRecord& record = lock_db_value->lock_record();
  if (record.persistent() || record.watchers_size() > 0 || record.requesters_size() > 0) return;
  const int64_t current_lock_sequencer = record.sequencer();
  // -1 is legitimate here: it belongs to a lock that was watched but not granted before any
  // generator existed.
  CHECK_GE(current_lock_sequencer, -1);
  const std::string generator_key = DbUtils::GetDbKeyForNewLockSequencerGenerator();
  auto seq_db_value = db_wrapper->MutableDbValue(generator_key);
  if (seq_db_value) {
    CHECK(seq_db_value->has_newlock_sequencer_generator());
    // The generator keeps the highest sequencer among deleted locks, so a lock created again under
    // an old name doesn't fall back to numbers already used. If the generator is at 9 and a lock
    // at 12 goes, it becomes 12 and the next new lock is first granted under 13; a generator at 20
    // would stay.
    if (current_lock_sequencer > seq_db_value->newlock_sequencer_generator()) {
      seq_db_value->set_newlock_sequencer_generator(current_lock_sequencer);
      LOG(INFO) << "Updating the lock sequencer generator to " << current_lock_sequencer;
    }
  } else {
    seq_db_value = db_wrapper->CreateNewDbValue(generator_key);
    seq_db_value->set_newlock_sequencer_generator(current_lock_sequencer);
  }
  // Comes after the generator update because the record holds the only copy of this lock's last
  // sequencer.
  db_wrapper->DeleteDbValue(lock_db_key);
  LOG(INFO) << "Deleting the lock record at " << lock_db_key << " because "
            << "there are no requesters/watchers left.";
}

void ProcessLockRequesterQueue(DbWrapper* db_wrapper, const std::string& lock_name) {
  // Fetched again by name, so this relies on the wrapper handing back the value that the calling
  // task has just edited.
  auto lock_db_value = db_wrapper->MutableDbValue(DbUtils::GetDbKeyForLockRecord(lock_name));
  CHECK(lock_db_value);
  CHECK(lock_db_value->has_lock_record());
  LockRecord* record = lock_db_value->mutable_lock_record();
  // An empty queue is normal after the last holder has left. The entry is kept here;
  // ReleaseLockTask decides about deletion next.
  if (record->requesters_size() == 0) {
    VLOG(1) << "No requesters for the lock: " << lock_name;
    return;
  }
  GrantLocksToRequesters(db_wrapper, record);
  // The rule the other code leans on: once a pass is done, a non-empty list has a holder at its
  // head. FetchLockHoldersTask checks the same thing.
  CHECK(record->requesters(0).is_held());
  // A forced request doesn't take the lock, it only has the holders asked to yield, whether or not
  // they are marked can_crash. One such waiter is enough, and the break keeps further ones from
  // repeating the request in this pass.
  for (const auto& requester : record->requesters()) {
    if (!requester.is_held() && requester.is_force()) {
      QueueYieldRequests(*record, db_wrapper);
      break;
    }
  }
}

// Returns the list index of the requester that should hold the lock. It works on a free lock, to
// choose whom to grant, and on a held one, where any answer but 0 means a waiter ranks above the
// holder. The record is not changed.
int64_t GetMostMatchedLockRequestIdx(DbWrapper* db_wrapper, const LockRecord& lock_record) {
  const bool prioritize = FLAGS_tolvane_server_enable_lock_priortizing;
  const bool avoid = FLAGS_tolvane_server_enable_avoid_lock_holders_priortization;
  // With fewer than two requesters there is nothing to compare, and leaving here also keeps an
  // empty list from being read at entry 0.
  if ((!prioritize && !avoid) || lock_record.requesters_size() < 2) return 0;
  int best = lock_record.requesters(0).priority_type();
  int64_t result = 0;
  bool matched = false;
  // Many requesters may name the same avoid lock, so each is looked up once per call; a missing
  // record is remembered too.
  std::unordered_map<std::string, std::shared_ptr<const DbValue>> cache;
  // Whether c may take the lock without sharing a node with the exclusive
  // holder of its avoid lock.
  auto fits = [&](const Requester& c) {
    const std::string& avoid_lock = c.avoid_holder_of_lock();
    if (avoid_lock.empty()) return true;
    auto it = cache.find(avoid_lock);
    if (it == cache.end()) {
      it = cache
               .emplace(avoid_lock,
                        db_wrapper->LookupDbValue(DbUtils::GetDbKeyForLockRecord(avoid_lock)))
               .first;
    }
    const auto& value = it->second;
    // An avoid lock that is absent, unrequested, free or held as shared rules nobody out.
    if (!value || !value->has_lock_record() || value->lock_record().requesters_size() == 0) {
      return true;
    }
    const Requester& holder = value->lock_record().requesters(0);
    if (!holder.is_held() || !holder.is_exclusive()) return true;
    // A holder on an unknown node, id 0, fits nobody, as the nodes can't be shown to differ. With
    // the holder on node 5, a requester on 7 fits and one on 5 does not. The callers have already
    // turned away requesters with node id 0, which would otherwise pass as different.
    return holder.node_id() != 0 && holder.node_id() != c.node_id();
  };
  for (int ii = 0; ii < lock_record.requesters_size(); ++ii) {
    const Requester& c = lock_record.requesters(ii);
    if (prioritize) {
      // The larger priority_type wins, and the avoid rule only decides between equals. Take
      // priorities 1, 3, 3, 2 where entry 1 doesn't fit and entry 2 does: entry 1 is taken for its
      // priority, entry 2 replaces it for fitting, entry 3 is skipped, and the answer is 2.
      if (c.priority_type() < best) continue;
      if (c.priority_type() > best) {
        best = c.priority_type();
        result = ii;
        // Set anew for each higher priority, since a fit found at a lower one no longer counts.
        matched = avoid && c.node_id() != 0 && fits(c);
        continue;
      }
      if (avoid && c.node_id() != 0 && fits(c)) {
        // Only the first fitting requester of this priority replaces the choice, so arrival order
        // settles the rest. If none fits, the first one with the top priority stays chosen.
        if (!matched) result = ii;
        matched = true;
      }
    } else {
      // Without priorities the first requester that has a node and fits is chosen; when there is
      // none the head keeps its place.
      if (matched) break;
      if (c.node_id() == 0) continue;
      if (fits(c)) {
        result = ii;
        matched = true;
      }
    }
  }
  return result;
}

// --- AcquireLock

AcquireLockTask::AcquireLockTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                                 const stub::AcquireLockArg* arg, std::function<void()> done_cb)
    : TaskInterface(task_executor, protorpc, SessionInfoOf(*arg), std::move(done_cb), false),
      arg_(arg),
      lock_db_key_(DbUtils::GetDbKeyForLockRecord(arg->lock_name())),
      session_db_key_(DbUtils::GetDbKeyForSessionRecord(arg->session_info().session_id())) {
  CHECK(!lock_db_key_.empty());
  CHECK(!session_db_key_.empty());
}

AcquireLockTask::~AcquireLockTask() = default;

// The result message is not needed: success only means the request was queued, and the grant
// itself is announced by a lock-acquired notification.
std::shared_ptr<AcquireLockTask> AcquireLockTask::Create(TaskExecutor* task_executor,
                                                         net::ProtoRpc* protorpc,
                                                         const stub::AcquireLockArg* arg,
                                                         stub::AcquireLockResult* /*result*/,
                                                         std::function<void()> done_cb) {
  return std::make_shared<AcquireLockTask>(task_executor, protorpc, arg, std::move(done_cb));
}

void AcquireLockTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                              const std::shared_ptr<misc::MemTracer>& mem_tracer) {
  const int64_t session_id = arg_->session_info().session_id();
  Trace(mem_tracer, 0,
        StringPrintf("Lock key %s, session_id %ld, request_id %ld", arg_->lock_name().c_str(),
                     static_cast<long>(session_id), static_cast<long>(arg_->request_id())));
  // Sized before the record is created or changed, so a refused or
  // deferred request leaves nothing behind.
  auto existing = db_wrapper->MutableDbValue(lock_db_key_);
  // Stands in for a lock that has no record yet, so that the duplicate check and the size
  // estimates take one path. The real record gets its sequencer from the generator later.
  LockRecord empty_record;
  empty_record.set_lock_name(arg_->lock_name());
  empty_record.set_sequencer(-1);
  const LockRecord& stored = existing ? existing->lock_record() : empty_record;
  int64_t index = -1;
  // Repeating an acquire with the same session and request id gives an error and doesn't queue a
  // second entry.
  if (FindEntry(stored.requesters(), session_id, arg_->request_id(), &index)) {
    SetReplyError(
        protorpc_, ErrorProto::kNotificationIdAlreadyExists,
        StringPrintf("Acquire request %ld already exists.", static_cast<long>(arg_->request_id())),
        false);
    return;
  }
  // Used for the estimates only and filled with the parts of variable length. Flags, node id and
  // the like are left out, and kEntryBytes is added on top as an allowance. As is_held stays
  // false, LockChangeBytes counts it as a waiter.
  Requester added;
  added.set_session_id(session_id);
  added.set_request_id(arg_->request_id());
  added.set_data(arg_->data());
  added.set_avoid_holder_of_lock(arg_->avoid_holder_of_lock());
  const int64_t record_bytes = static_cast<int64_t>(stored.ByteSizeLong());
  const int64_t grow = static_cast<int64_t>(added.ByteSizeLong()) + kEntryBytes;
  if (std::string error = CheckLockRecordGrowth(arg_->lock_name(), record_bytes, grow);
      !error.empty()) {
    SetReplyError(protorpc_, ErrorProto::kCriticalError, std::move(error), false);
    return;
  }
  // On false the task must leave with nothing edited; this is the last exit before the records are
  // changed.
  if (!FitsInBatch(record_bytes + grow + LockChangeBytes(*this, stored, &added, session_id),
                   "Acquiring lock " + arg_->lock_name())) {
    return;
  }
  LockRecord* record = LockRecordForWrite(db_wrapper.get(), lock_db_key_, arg_->lock_name());
  AddResource(SessionForWrite(db_wrapper.get(), session_db_key_),
              SessionRecord::RegisteredRequest::kLockRequest, arg_->lock_name(),
              arg_->request_id());
  // New requests join at the tail. They begin as not held, as GrantLock demands.
  Requester* requester = record->add_requesters();
  requester->set_session_id(session_id);
  requester->set_request_id(arg_->request_id());
  requester->set_constituent_id(arg_->constituent_id());
  requester->set_is_exclusive(arg_->is_exclusive());
  requester->set_is_force(arg_->force());
  requester->set_can_crash(arg_->can_crash());
  requester->set_priority_type(arg_->priority_type());
  requester->set_node_id(arg_->node_id());
  requester->set_avoid_holder_of_lock(arg_->avoid_holder_of_lock());
  if (arg_->has_data()) requester->set_data(arg_->data());
  requester->set_is_held(false);
  // Each accepted acquire overwrites this flag, so the latest request decides whether the record
  // may be deleted once it is unused.
  record->set_persistent(arg_->persistent());
  // Has to come last, since the choice of the next holder and the notifications read the fields
  // set above.
  ProcessLockRequesterQueue(db_wrapper.get(), arg_->lock_name());
}

// --- ReleaseLock

ReleaseLockTask::ReleaseLockTask(TaskExecutor* task_executor, std::string lock_name,
                                 int64_t request_id, int64_t session_id, net::ProtoRpc* protorpc,
                                 const stub::SessionInfo* session_info,
                                 std::function<void()> done_cb)
    : TaskInterface(task_executor, protorpc, session_info, std::move(done_cb), false),
      lock_name_(std::move(lock_name)),
      request_id_(request_id),
      session_id_(session_id),
      lock_db_key_(DbUtils::GetDbKeyForLockRecord(lock_name_)),
      session_db_key_(DbUtils::GetDbKeyForSessionRecord(session_id)) {}

ReleaseLockTask::~ReleaseLockTask() = default;

// The RPC route. The constructor takes plain values and not the argument message, so a release can
// also be started without an RPC, in which case protorpc_ is null.
std::shared_ptr<ReleaseLockTask> ReleaseLockTask::Create(TaskExecutor* task_executor,
                                                         net::ProtoRpc* protorpc,
                                                         const stub::ReleaseLockArg* arg,
                                                         stub::ReleaseLockResult* /*result*/,
                                                         std::function<void()> done_cb) {
  const auto* info = SessionInfoOf(*arg);
  return std::make_shared<ReleaseLockTask>(task_executor, arg->lock_name(), arg->request_id(),
                                           info->session_id(), protorpc, info, std::move(done_cb));
}

bool ReleaseLockTask::FindRequesterIndexInLockRecord(const LockRecord& lock_record,
                                                     int64_t* index) const {
  return FindEntry(lock_record.requesters(), session_id_, request_id_, index);
}

void ReleaseLockTask::RemoveRequesterFromSession(DbWrapper* db_wrapper) {
  RemoveResource(SessionForWrite(db_wrapper, session_db_key_),
                 SessionRecord::RegisteredRequest::kLockRequest, lock_name_, request_id_,
                 !!protorpc_);
}

void ReleaseLockTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                              const std::shared_ptr<misc::MemTracer>& mem_tracer) {
  Trace(mem_tracer, 0,
        StringPrintf("ReleaseLock key %s, session_id %ld, request_id %ld", lock_name_.c_str(),
                     static_cast<long>(session_id_), static_cast<long>(request_id_)));
  auto lock_db_record = db_wrapper->MutableDbValue(lock_db_key_);
  if (lock_db_record) CHECK(lock_db_record->has_lock_record());
  if (!lock_db_record ||
      !FindRequesterIndexInLockRecord(lock_db_record->lock_record(), &requester_index_in_lock_)) {
    // A release started without an RPC has nobody to report to, so its request must exist; for
    // such a task a missing entry ends the process here.
    CHECK(protorpc_);
    SetReplyError(
        protorpc_, ErrorProto::kRequestIdNotFound,
        StringPrintf("Lock request with id %ld not found.", static_cast<long>(request_id_)), false);
    return;
  }
  CHECK_GE(requester_index_in_lock_, 0);
  // Sized also for a session's expiry, which spreads its releases over
  // batches by these answers.
  const LockRecord& lock = lock_db_record->lock_record();
  // Null is passed because a release adds no requester. The record is measured before the removal,
  // which puts the figure on the high side.
  if (!FitsInBatch(static_cast<int64_t>(lock.ByteSizeLong()) +
                       LockChangeBytes(*this, lock, nullptr, session_id_),
                   "Releasing lock " + lock_name_)) {
    return;
  }
  RemoveRequesterFromSession(db_wrapper.get());
  LockRecord* record = lock_db_record->mutable_lock_record();
  const Requester requester = record->requesters(static_cast<int>(requester_index_in_lock_));
  if (!requester.is_held()) {
    // A waiter that leaves has changed nothing for the watchers, so none are told. DeleteSubrange
    // keeps the order of the others, which is their order of service.
    record->mutable_requesters()->DeleteSubrange(static_cast<int>(requester_index_in_lock_), 1);
    // A shared waiter that queued behind the removed one may now join the
    // shared holders; without this it would wait for an unrelated grant.
    if (record->requesters_size() > 0 && record->requesters(0).is_held() &&
        !record->requesters(0).is_exclusive()) {
      // With shared held, exclusive, shared, removing the exclusive waiter lets the last entry
      // join the holder under the same sequencer.
      GrantSharedRun(db_wrapper.get(), record);
    }
    return;
  }
  // Sent before the queue is processed, so watchers get the release under the old number, say 4,
  // ahead of the next acquisition under 5.
  QueueLockChangeNotificationsToWatchers(db_wrapper.get(), *record, requester, false);
  record->mutable_requesters()->DeleteSubrange(static_cast<int>(requester_index_in_lock_), 1);
  // Must run before the deletion, because it fails a CHECK when the record is gone. If other
  // shared holders remain, the lock stays theirs and the sequencer doesn't change.
  ProcessLockRequesterQueue(db_wrapper.get(), lock_name_);
  SequenceGeneratorHelper::MaybeDeleteLockRecord(lock_db_key_, db_wrapper.get());
}

// --- FetchLockHolders

FetchLockHoldersTask::FetchLockHoldersTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                                           const stub::FetchLockHoldersArg* arg,
                                           stub::FetchLockHoldersResult* result,
                                           std::function<void()> done_cb)
    : TaskInterface(task_executor, protorpc, SessionInfoOf(*arg), std::move(done_cb), false),
      arg_(arg),
      result_(result),
      lock_db_key_(DbUtils::GetDbKeyForLockRecord(arg->lock_name())) {}

FetchLockHoldersTask::~FetchLockHoldersTask() = default;

std::shared_ptr<FetchLockHoldersTask> FetchLockHoldersTask::Create(
    TaskExecutor* task_executor, net::ProtoRpc* protorpc, const stub::FetchLockHoldersArg* arg,
    stub::FetchLockHoldersResult* result, std::function<void()> done_cb) {
  return std::make_shared<FetchLockHoldersTask>(task_executor, protorpc, arg, result,
                                                std::move(done_cb));
}

// Reads without changing anything and reports the run of holders at the head of the list.
void FetchLockHoldersTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                                   const std::shared_ptr<misc::MemTracer>& mem_tracer) {
  Trace(mem_tracer, 0,
        StringPrintf("Fetch lock holders task for %s on behalf of client %s", lock_db_key_.c_str(),
                     client_name_.c_str()));
  // Stays the answer for a lock that is missing or has no requesters.
  result_->set_is_exclusive(false);
  auto lock_db_value = db_wrapper->LookupDbValue(lock_db_key_);
  if (!lock_db_value) {
    // A missing lock is not reported as an application error: the code stays kNoError, only the
    // detail text is set, and the list of holders is empty.
    CHECK(protorpc_->mutable_response()->AppError() == ErrorProto::kNoError);
    protorpc_->mutable_response()->SetErrorDetail(
        StringPrintf("Lock %s not found.", arg_->lock_name().c_str()));
    return;
  }
  CHECK(lock_db_value->has_lock_record());
  const LockRecord& record = lock_db_value->lock_record();
  for (const auto& requester : record.requesters()) {
    if (!requester.is_held()) break;
    auto* holder = result_->add_lock_holders();
    holder->set_constituent_id(requester.constituent_id());
    holder->set_session_id(requester.session_id());
    // The same number for every holder, since shared holders are granted under one sequencer.
    holder->set_sequencer(record.sequencer());
    if (requester.has_data()) holder->set_data(requester.data());
  }
  if (record.requesters_size() > 0) {
    CHECK(lock_db_value->lock_record().requesters(0).is_held());
    result_->set_is_exclusive(record.requesters(0).is_exclusive());
  }
}

// --- WatchLock / CancelWatchLock

WatchLockTask::WatchLockTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                             const stub::WatchLockArg* arg, std::function<void()> done_cb)
    : TaskInterface(task_executor, protorpc, SessionInfoOf(*arg), std::move(done_cb), false),
      arg_(arg),
      lock_db_key_(DbUtils::GetDbKeyForLockRecord(arg->lock_name())),
      session_db_key_(DbUtils::GetDbKeyForSessionRecord(arg->session_info().session_id())) {}

WatchLockTask::~WatchLockTask() = default;

std::shared_ptr<WatchLockTask> WatchLockTask::Create(TaskExecutor* task_executor,
                                                     net::ProtoRpc* protorpc,
                                                     const stub::WatchLockArg* arg,
                                                     stub::WatchLockResult* /*result*/,
                                                     std::function<void()> done_cb) {
  return std::make_shared<WatchLockTask>(task_executor, protorpc, arg, std::move(done_cb));
}

// Adds a watcher, creating the lock record if need be, so a lock can be watched before anyone
// requests it. Nothing is queued about the present holder; the watcher hears of changes made from
// now on.
void WatchLockTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                            const std::shared_ptr<misc::MemTracer>& mem_tracer) {
  const int64_t session_id = arg_->session_info().session_id();
  Trace(mem_tracer, 0,
        StringPrintf("Watch lock %s, session_id %ld, request_id %ld", arg_->lock_name().c_str(),
                     static_cast<long>(session_id), static_cast<long>(arg_->request_id())));
  auto existing = db_wrapper->MutableDbValue(lock_db_key_);
  int64_t index = -1;
  if (existing && FindEntry(existing->lock_record().watchers(), session_id, arg_->request_id(),
                            &index)) {
    SetReplyError(protorpc_, ErrorProto::kNotificationIdAlreadyExists,
                  StringPrintf("Watch with app request id %ld already exists. ",
                               static_cast<long>(arg_->request_id())),
                  false);
    return;
  }
  // For a lock without a record, the size is taken as its name plus one entry allowance.
  const int64_t record_bytes =
      existing ? static_cast<int64_t>(existing->lock_record().ByteSizeLong())
               : static_cast<int64_t>(arg_->lock_name().size()) + kEntryBytes;
  if (std::string error = CheckLockRecordGrowth(arg_->lock_name(), record_bytes, kEntryBytes);
      !error.empty()) {
    SetReplyError(protorpc_, ErrorProto::kCriticalError, std::move(error), false);
    return;
  }
  // The session record is written again with one more resource, so its whole size counts along
  // with the new entry.
  const int64_t session_bytes =
      SessionBytes(session_id) + static_cast<int64_t>(arg_->lock_name().size()) + kEntryBytes;
  if (!FitsInBatch(record_bytes + kEntryBytes + session_bytes,
                   "Watching lock " + arg_->lock_name())) {
    return;
  }
  // Creation waits until the checks have passed; a refused watch would otherwise leave a record
  // without users behind.
  LockRecord* record = LockRecordForWrite(db_wrapper.get(), lock_db_key_, arg_->lock_name());
  auto* watcher = record->add_watchers();
  watcher->set_session_id(session_id);
  watcher->set_request_id(arg_->request_id());
  AddResource(SessionForWrite(db_wrapper.get(), session_db_key_),
              SessionRecord::RegisteredRequest::kLockWatch, arg_->lock_name(), arg_->request_id());
}

// lock_db_key_ is built from the member lock_name_ because the parameter has been moved from by
// then. Members are initialised in the order of their declaration, so lock_name_ has to be
// declared ahead of it.
CancelWatchLockTask::CancelWatchLockTask(TaskExecutor* task_executor, std::string lock_name,
                                         int64_t request_id, int64_t session_id,
                                         net::ProtoRpc* protorpc,
                                         const stub::SessionInfo* session_info,
                                         std::function<void()> done_cb)
    : TaskInterface(task_executor, protorpc, session_info, std::move(done_cb), false),
      lock_name_(std::move(lock_name)),
      request_id_(request_id),
      session_id_(session_id),
      lock_db_key_(DbUtils::GetDbKeyForLockRecord(lock_name_)),
      session_db_key_(DbUtils::GetDbKeyForSessionRecord(session_id)) {}

CancelWatchLockTask::~CancelWatchLockTask() = default;

std::shared_ptr<CancelWatchLockTask> CancelWatchLockTask::Create(
    TaskExecutor* task_executor, net::ProtoRpc* protorpc, const stub::CancelWatchLockArg* arg,
    stub::CancelWatchLockResult* /*result*/, std::function<void()> done_cb) {
  const auto* info = SessionInfoOf(*arg);
  return std::make_shared<CancelWatchLockTask>(task_executor, arg->lock_name(), arg->request_id(),
                                               info->session_id(), protorpc, info,
                                               std::move(done_cb));
}

bool CancelWatchLockTask::FindWatcherIndex(const DbValue& lock_db_value, int64_t* index) const {
  CHECK(lock_db_value.has_lock_record());
  return FindEntry(lock_db_value.lock_record().watchers(), session_id_, request_id_, index);
}

void CancelWatchLockTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                                  const std::shared_ptr<misc::MemTracer>& mem_tracer) {
  Trace(mem_tracer, 0,
        StringPrintf("Cancel watch lock %s, session_id %ld, request_id %ld", lock_name_.c_str(),
                     static_cast<long>(session_id_), static_cast<long>(request_id_)));
  auto lock_db_value = db_wrapper->MutableDbValue(lock_db_key_);
  int64_t index = -1;
  if (!lock_db_value || !FindWatcherIndex(*lock_db_value, &index)) {
    // As with a release, only a task that came from an RPC may find its entry missing.
    CHECK(protorpc_);
    SetReplyError(
        protorpc_, ErrorProto::kRequestIdNotFound,
        StringPrintf("Watch with app request id %ld not found.", static_cast<long>(request_id_)),
        false);
    return;
  }
  // Cancelling a watch grants nothing and queues no notifications, so the two records alone are
  // counted, at their size before the removal.
  if (!FitsInBatch(static_cast<int64_t>(lock_db_value->ByteSizeLong()) +
                       SessionBytes(session_id_),
                   "Cancelling a watch of lock " + lock_name_)) {
    return;
  }
  // The order of watchers has no meaning, unlike that of requesters, so the removal needn't keep
  // it.
  DbUtils::DeleteEntryFromRepeatedFieldWithoutOrdering(
      lock_db_value->mutable_lock_record()->mutable_watchers(), index);
  RemoveResource(SessionForWrite(db_wrapper.get(), session_db_key_),
                 SessionRecord::RegisteredRequest::kLockWatch, lock_name_, request_id_,
                 !!protorpc_);
  // The last watcher may have been all that kept the record, so its leaving can delete the lock
  // too.
  SequenceGeneratorHelper::MaybeDeleteLockRecord(lock_db_key_, db_wrapper.get());
}

// --- Front door

void RegisterLockTasks(TaskRegistry* registry) {
  // The null pointer passed in serves only to carry the task type and is not dereferenced. The
  // returned lambda is generic in argument and result, so one definition fits every task class
  // whose Create takes these five parameters in this order.
  auto create = [](auto* task_type_tag) {
    using Task = std::remove_pointer_t<decltype(task_type_tag)>;
    return [](TaskExecutor* e, net::ProtoRpc* rpc, const auto* arg, auto* result,
              std::function<void()> done) {
      return Task::Create(e, rpc, arg, result, std::move(done));
    };
  };
  registry->Register("AcquireLock", MakeTaskStarter<stub::AcquireLockArg, stub::AcquireLockResult>(
                                        create(static_cast<AcquireLockTask*>(nullptr))));
  registry->Register("ReleaseLock", MakeTaskStarter<stub::ReleaseLockArg, stub::ReleaseLockResult>(
                                        create(static_cast<ReleaseLockTask*>(nullptr))));
  registry->Register("FetchLockHolders",
                     MakeTaskStarter<stub::FetchLockHoldersArg, stub::FetchLockHoldersResult>(
                         create(static_cast<FetchLockHoldersTask*>(nullptr))));
  registry->Register("WatchLock", MakeTaskStarter<stub::WatchLockArg, stub::WatchLockResult>(
                                      create(static_cast<WatchLockTask*>(nullptr))));
  registry->Register("CancelWatchLock",
                     MakeTaskStarter<stub::CancelWatchLockArg, stub::CancelWatchLockResult>(
                         create(static_cast<CancelWatchLockTask*>(nullptr))));
}

}  // namespace velantra::tolvane::server
