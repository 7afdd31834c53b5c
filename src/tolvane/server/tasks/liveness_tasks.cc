/*
 * Tracks which constituents are alive in each namespace, tells watching sessions when that
 * changes, and answers queries about it. A registration or watch is stored twice, as an entry in
 * the namespace record and as a resource in the owning session's record, and the tasks here must
 * change both sides together. A third record per constituent holds its uptime statistics, and the
 * namespace record counts those records. Tasks that write first estimate the bytes they will touch
 * and give up if these do not fit in a batch, then edit the records through the DbWrapper and, for
 * registrations and removals, queue notifications to the watchers. Session ids order competing
 * registrations: a higher id takes a constituent over from a lower one.
 */
#include "tolvane/server/tasks/liveness_tasks.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <string>
#include <unordered_set>
#include <utility>

#include "open_util/base/string_util.h"
#include "open_util/net/protorpc.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/notification_utils.h"
#include "tolvane/server/peer_info.pb.h"

// The limit applies to statistics records, not to current registrations. A constituent that left
// with its statistics kept still uses up a place, while one whose record already exists can
// register again even at the limit. Kept records start being dropped at nine tenths of this value,
// see MaybeRemoveLivenessFromNamespace.
DEFINE_int32(tolvane_max_num_constituents_per_namespace, 4096,
             "Max number of constituents allowable in each namespace. If exceeded, liveness "
             "registration in the namespace from new constituents will fail.");
// While this names a namespace, each new statistics record there leaves the count at 1, so the
// limit above does not hold new constituents back in that namespace.
DEFINE_string(tolvane_reset_num_constituents_for_namespace, "",
              "Namespace whose count of recently seen constituents is reset to 0 before each "
              "new statistics record. A repair setting: clear it once the count is repaired.");
// A namespace name is copied into every registrant's and watcher's session
// record, and a namespace record is rewritten whole with every change, so
// both are bounded well below what one replicated batch may carry.
DEFINE_int64(tolvane_server_max_name_space_bytes, 4096,
             "Longest namespace name that liveness registrations and watches accept.");
// Checked only when a record is about to grow, so a record already above a lowered limit can still
// shrink or stay the same size.
DEFINE_int64(tolvane_server_max_namespace_record_bytes, 8388608,
             "Largest a namespace record (constituents with their data, and watchers) may grow.");

namespace velantra::tolvane::server {

// Returns the constituent's statistics for writing, or null. Without can_create, null means that
// there is no record, and ns_db_value may then be null too. With can_create, null means that the
// namespace has reached its limit of counted records. A new record raises the count in
// ns_db_value, so the caller must pass the namespace value that belongs to the same db_wrapper
// change.
std::shared_ptr<ConstituentStatsProto> GetConstituentStatsRecord(
    const std::string& name_space, int64_t constituent_id, bool can_create,
    DbWrapper* db_wrapper, DbValue* ns_db_value) {
  CHECK(db_wrapper);
  CHECK(!can_create || ns_db_value);
  const std::string key = DbUtils::GetDbKeyForConstituentRecord(name_space, constituent_id);
  auto value = db_wrapper->MutableDbValue(key);
  if (value) {
    // The returned pointer addresses the inner message but shares ownership of the whole DbValue,
    // so the value stays alive for as long as the caller holds the statistics.
    return std::shared_ptr<ConstituentStatsProto>(value,
                                                  value->mutable_constituent_stats_record());
  }
  if (!can_create) return nullptr;
  CHECK(ns_db_value->has_name_space_record());
  auto* ns_record = ns_db_value->mutable_name_space_record();
  const std::string& reset_ns = FLAGS_tolvane_reset_num_constituents_for_namespace;
  // Runs for each new record, before the limit is tested. A count of 4096 becomes 0 here and 1
  // below, and the next new record takes it from 1 to 0 and back to 1.
  if (!reset_ns.empty() && reset_ns == ns_record->name_space()) {
    ns_record->set_num_recently_seen_unique_constituents(0);
  }
  // With a limit of 4096, a count of 4095 admits one more record and a count of 4096 admits none.
  if (FLAGS_tolvane_max_num_constituents_per_namespace <=
      ns_record->num_recently_seen_unique_constituents()) {
    return nullptr;
  }
  // Pairs with the decrement in DeleteConstituentStatsRecord; creating or deleting a record
  // elsewhere without adjusting the count would let the two drift apart.
  ns_record->set_num_recently_seen_unique_constituents(
      ns_record->num_recently_seen_unique_constituents() + 1);
  value = db_wrapper->CreateNewDbValue(key);
  auto* stats = value->mutable_constituent_stats_record();
  // LookupConstituentStatsTask checks this id against the one it asked for and aborts on a
  // mismatch.
  stats->set_constituent_id(constituent_id);
  return std::shared_ptr<ConstituentStatsProto>(value, stats);
}

// Drops the statistics record and gives its place in the namespace's count back. The caller passes
// the namespace value it is already editing, and that value must hold a namespace record.
void DeleteConstituentStatsRecord(const std::string& name_space, int64_t constituent_id,
                                  DbWrapper* db_wrapper, DbValue* ns_db_value) {
  CHECK(db_wrapper);
  db_wrapper->DeleteDbValue(DbUtils::GetDbKeyForConstituentRecord(name_space, constituent_id));
  CHECK(ns_db_value->has_name_space_record());
  auto* ns_record = ns_db_value->mutable_name_space_record();
  // The count can be lower than the number of records after a reset by flag. If it was reset and
  // one record was added, deleting two records gives 1, 0 and then 0 again instead of -1.
  const int64_t count = ns_record->num_recently_seen_unique_constituents() - 1;
  ns_record->set_num_recently_seen_unique_constituents(count < 0 ? 0 : count);
}

namespace {

using RegisteredRequest = SessionRecord::RegisteredRequest;

// An error text when the client's namespace name cannot be stored, else "".
std::string CheckNameSpaceName(const std::string& name_space) {
  // An empty name has to be turned away here, since QueueLivenessNotificationsToSession aborts the
  // process on one.
  if (name_space.empty()) return "Namespace name must not be empty.";
  // The limit is inclusive and counts bytes, not characters: 4096 bytes pass under the default and
  // 4097 do not.
  if (static_cast<int64_t>(name_space.size()) > FLAGS_tolvane_server_max_name_space_bytes) {
    return StringPrintf("Namespace name of %ld bytes exceeds the limit of %ld bytes.",
                        static_cast<long>(name_space.size()),
                        static_cast<long>(FLAGS_tolvane_server_max_name_space_bytes));
  }
  return "";
}

// An error text when growing the record by grow_bytes would pass the limit.
std::string CheckNamespaceRecordGrowth(const NamespaceRecord& record, int64_t grow_bytes) {
  const int64_t size = static_cast<int64_t>(record.ByteSizeLong()) + grow_bytes;
  // Zero or negative growth passes whatever the size, so a client can still replace its data with
  // something smaller when the record is over the limit. Otherwise, under the default, a record of
  // 8388600 bytes may grow by 8 but not by 9.
  if (grow_bytes <= 0 || size <= FLAGS_tolvane_server_max_namespace_record_bytes) return "";
  return StringPrintf("Namespace %s would grow to %ld bytes, above the limit of %ld bytes.",
                      record.name_space().c_str(), static_cast<long>(size),
                      static_cast<long>(FLAGS_tolvane_server_max_namespace_record_bytes));
}

// The namespace's value for writing, created with its name when missing.
std::shared_ptr<DbValue> MutableOrNewNamespaceValue(DbWrapper* db_wrapper,
                                                    const std::string& ns_db_key,
                                                    const std::string& name_space) {
  auto db_value = db_wrapper->MutableDbValue(ns_db_key);
  if (!db_value) {
    db_value = db_wrapper->CreateNewDbValue(ns_db_key);
    // The name is kept in the record because GetConstituentStatsRecord compares it with the reset
    // flag and the growth error prints it.
    db_value->mutable_name_space_record()->set_name_space(name_space);
  }
  return db_value;
}

// The returned raw pointer points into the value that holder keeps alive, so the caller must keep
// holder as long as it uses the session. The session's record must already exist; a missing one
// aborts the process.
SessionRecord* MutableSessionRecord(DbWrapper* db_wrapper, const std::string& session_db_key,
                                    std::shared_ptr<DbValue>* holder) {
  *holder = db_wrapper->MutableDbValue(session_db_key);
  const auto& session_db_value = *holder;
  CHECK(session_db_value);
  CHECK(session_db_value->has_session_record());
  return session_db_value->mutable_session_record();
}

// Here request_id holds the constituent id for a registration and the watch's request id for a
// watch. FindResourceInSession is later given the same type, name and id to find the resource
// again, so both sides must agree on this.
void AddResource(SessionRecord* session, RegisteredRequest::Type type,
                 const std::string& entity_name, int64_t request_id) {
  auto* resource = session->add_resources();
  resource->set_type(type);
  resource->set_entity_name(entity_name);
  resource->set_request_id(request_id);
}

}  // namespace

// Builds one notification and queues it for all watchers of the namespace. The constituent must
// already carry its final session id and data, since they are copied into the message here. For a
// removal, the call therefore comes before the entry is deleted.
void QueueLivenessNotificationsToSession(const std::string& name_space,
                                         const NamespaceRecord::Constituent& constituent,
                                         bool is_alive, DbValue* ns_db_value,
                                         DbWrapper* db_wrapper) {
  CHECK(ns_db_value);
  CHECK(ns_db_value->has_name_space_record());
  CHECK(db_wrapper);
  CHECK(!name_space.empty());
  const auto& watchers = ns_db_value->name_space_record().watchers();
  // With nobody watching, no message is built and the data is not copied.
  if (watchers.empty()) return;
  stub::ClientNotification notification;
  auto* ns_notification = notification.mutable_ns_watch_notifications();
  ns_notification->set_ns(name_space);
  ns_notification->set_constituent_id(constituent.constituent_id());
  ns_notification->set_session_id(constituent.session_id());
  ns_notification->set_is_alive(is_alive);
  // Leaving the field unset lets a watcher tell a constituent without data from one whose data is
  // empty.
  if (constituent.has_data()) ns_notification->set_data(constituent.data());
  NotificationUtils::QueueNotifications(notification, watchers, db_wrapper);
}

// Takes the registration out of the session's list of resources only; the namespace entry is left
// to the caller. The resource must be there, otherwise the process aborts, since the session and
// namespace records would disagree.
void RemoveLivenessResourceFromSession(const std::string& name_space, int64_t constituent_id,
                                       int64_t session_id, DbWrapper* db_wrapper,
                                       bool perform_duplicate_check) {
  std::shared_ptr<DbValue> session_db_value;
  auto* session = MutableSessionRecord(
      db_wrapper, DbUtils::GetDbKeyForSessionRecord(session_id), &session_db_value);
  int64_t session_index = -1;
  CHECK(DbUtils::FindResourceInSession(*session, RegisteredRequest::kLivenessRegistration,
                                       name_space, constituent_id, &session_index,
                                       perform_duplicate_check));
  CHECK(session_index >= 0);
  // The index is used straight after the search because it holds only until the list changes.
  DbUtils::DeleteEntryFromRepeatedFieldWithoutOrdering(session->mutable_resources(),
                                                       session_index);
}

// --- LookupConstituentHealthTask

LookupConstituentHealthTask::LookupConstituentHealthTask(
    TaskExecutor* executor, net::ProtoRpc* rpc, const stub::LookupConstituentHealthArg* arg,
    stub::LookupConstituentHealthResult* result, std::function<void()> done)
    : TaskInterface(executor, rpc, &arg->session_info(), std::move(done), false),
      arg_(arg),
      result_(result),
      ns_db_key_(DbUtils::GetDbKeyForNamespaceRecord(arg->name_space())) {}

LookupConstituentHealthTask::~LookupConstituentHealthTask() = default;

// Answers from the namespace record alone, without looking at the session. A namespace that does
// not exist gives the same answer as a constituent that is not registered: not alive, and no
// error.
void LookupConstituentHealthTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                                          const std::shared_ptr<misc::MemTracer>&) {
  result_->set_is_alive(false);
  auto db_value = db_wrapper->LookupDbValue(ns_db_key_);
  if (!db_value) return;
  CHECK(db_value->has_name_space_record());
  for (const auto& constituent : db_value->name_space_record().registered_constituents()) {
    if (constituent.constituent_id() != arg_->constituent_id()) continue;
    result_->set_is_alive(true);
    result_->set_session_id(constituent.session_id());
    if (constituent.has_data()) result_->set_data(constituent.data());
    // The first match is enough, because RegisterLivenessTask reuses an existing entry and so
    // keeps one entry per constituent id.
    return;
  }
}

// --- LookupConstituentStatsTask

LookupConstituentStatsTask::LookupConstituentStatsTask(
    TaskExecutor* executor, net::ProtoRpc* rpc, const stub::LookupConstituentStatsArg* arg,
    stub::LookupConstituentStatsResult* result, std::function<void()> done)
    : TaskInterface(executor, rpc, &arg->session_info(), std::move(done), false),
      arg_(arg),
      result_(result) {}

LookupConstituentStatsTask::~LookupConstituentStatsTask() = default;

// Ids without a statistics record are skipped, so the result may hold fewer items than were asked
// for. If 3, 4 and 5 are requested and 4 has no record, two items come back, and the client has to
// match them by id rather than by position.
void LookupConstituentStatsTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                                         const std::shared_ptr<misc::MemTracer>&) {
  for (const int64_t constituent_id : arg_->constituent_ids()) {
    // Passing false for can_create keeps a query from creating a record or raising the count, and
    // allows the null namespace value.
    auto stored = GetConstituentStatsRecord(arg_->name_space(), constituent_id, false,
                                            db_wrapper.get(), nullptr);
    if (!stored) continue;
    // The record is copied into the result first, so that bringing the uptime up to the present
    // time changes the reply and not the stored statistics.
    auto* stats = result_->add_constituent_stats();
    *stats = *stored;
    Utils::UpdateAverageUptime(stats, controller_->WallNowUsecs());
    CHECK(stats->constituent_id() == constituent_id) << stats->ShortDebugString();
  }
}

// --- RegisterLivenessTask

RegisterLivenessTask::RegisterLivenessTask(TaskExecutor* executor, net::ProtoRpc* rpc,
                                           const stub::RegisterLivenessArg* arg,
                                           stub::RegisterLivenessResult* result,
                                           std::function<void()> done)
    : TaskInterface(executor, rpc, &arg->session_info(), std::move(done), false),
      arg_(arg),
      result_(result),
      ns_db_key_(DbUtils::GetDbKeyForNamespaceRecord(arg->name_space())),
      session_db_key_(DbUtils::GetDbKeyForSessionRecord(arg->session_info().session_id())) {}

RegisterLivenessTask::~RegisterLivenessTask() = default;

// An unset field counts as false, which means that the statistics record is deleted when the
// registration is removed.
bool RegisterLivenessTask::PersistConstituentStats() const {
  return arg_->has_persist_constituent_stats() && arg_->persist_constituent_stats();
}

// The outcome depends on how the session now holding the constituent compares with the caller's.
// If session 7 holds it, a request from session 5 is refused, one from 7 is a retry or a
// reregistration, and one from 9 takes it over. With no holder, a new entry is added. Checks that
// can refuse a new registration or takeover come before the session records, the entry and the
// notifications are touched.
void RegisterLivenessTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                                   const std::shared_ptr<misc::MemTracer>&) {
  protorpc_->mutable_response()->set_result_with_app_error(false);
  const std::string& ns = arg_->name_space();
  const int64_t constituent_id = arg_->constituent_id();
  if (std::string error = CheckNameSpaceName(ns); !error.empty()) {
    SetAppErrorWithoutResult(ErrorProto::kCriticalError, std::move(error));
    return;
  }
  // The servers' namespace tells where each node's Paxos replica listens:
  // only their own clients register there.
  if (ns == PeerInfoProto::default_instance().liveness_namespace() &&
      !CallerIsServersClient(db_wrapper.get())) {
    // Logs one refusal in 100, so a client that keeps trying does not fill the log.
    LOG_EVERY_N(WARNING, 100) << "Refusing to register constituent " << constituent_id
                              << " in namespace " << ns << " for session "
                              << arg_->session_info().session_id() << " of " << client_name_;
    SetAppErrorWithoutResult(ErrorProto::kUnauthorized,
                             "Only a coordination server may register in namespace " + ns + ".");
    return;
  }
  // The size has to be known before the edits start. A namespace without a record gives a null
  // pointer here, which RegistrationBytes accepts.
  if (!FitsInBatch(RegistrationBytes(db_wrapper->MutableDbValue(ns_db_key_).get()),
                   "Registering constituent " + std::to_string(constituent_id) + " in namespace " +
                       ns)) {
    return;
  }
  auto ns_db_value = MutableOrNewNamespaceValue(db_wrapper.get(), ns_db_key_, ns);
  CHECK(ns_db_value->has_name_space_record());
  auto* ns_record = ns_db_value->mutable_name_space_record();
  // The loop runs to the end instead of stopping at the first match, so that the CHECK catches a
  // second entry for the same constituent.
  int prior_registration_index = -1;
  for (int ii = 0; ii < ns_record->registered_constituents_size(); ++ii) {
    if (ns_record->registered_constituents(ii).constituent_id() != constituent_id) continue;
    CHECK(prior_registration_index == -1);
    prior_registration_index = ii;
  }
  // Uses -1 for "not registered", which the code below tells apart by testing for ids of 0 and
  // above.
  const int64_t prior_session_id =
      prior_registration_index >= 0
          ? ns_record->registered_constituents(prior_registration_index).session_id()
          : -1;
  const int64_t arg_session_id = arg_->session_info().session_id();
  // Keeps a late request from an older session from taking the constituent back from its newer
  // holder.
  if (prior_session_id > arg_session_id) {
    SetAppErrorWithoutResult(
        ErrorProto::kCriticalError,
        StringPrintf("Constituent %ld already registered with a higher session id: %ld. Session "
                     "Id in Arg: %ld",
                     static_cast<long>(constituent_id), static_cast<long>(prior_session_id),
                     static_cast<long>(arg_session_id)));
    return;
  }

  if (prior_session_id == arg_session_id) {
    auto* prior_constituent_rec = ns_record->mutable_registered_constituents(
        prior_registration_index);
    // Without the reregister mark, a repeated request from the same session counts as an RPC
    // retry. It succeeds but changes nothing, so any different data it carries is ignored and
    // watchers are not told again.
    if (!arg_->is_reregister()) {
      protorpc_->mutable_response()->SetErrorDetail(StringPrintf(
          "Constituent %ld already registered with the same session id %ld. This can happen if "
          "there are rpc retries.",
          static_cast<long>(constituent_id), static_cast<long>(arg_session_id)));
    } else {
      // The change can be negative, and unset data counts as 0 bytes: 300 bytes replacing 100 give
      // 200, while a request without data gives -100.
      const int64_t grow = static_cast<int64_t>(arg_->data().size()) -
                           static_cast<int64_t>(prior_constituent_rec->data().size());
      if (std::string error = CheckNamespaceRecordGrowth(*ns_record, grow); !error.empty()) {
        SetAppErrorWithoutResult(ErrorProto::kCriticalError, std::move(error));
        return;
      }
      // A reregistration replaces the data completely, so leaving it out erases what was stored. A
      // takeover further down treats missing data differently and keeps the old value.
      if (arg_->has_data()) {
        prior_constituent_rec->set_data(arg_->data());
      } else {
        prior_constituent_rec->clear_data();
      }
      prior_constituent_rec->set_persist_constituent_stats(PersistConstituentStats());
      // Sent as alive again although the constituent never went down, because this is how watchers
      // learn of the new data.
      QueueLivenessNotificationsToSession(ns, *prior_constituent_rec, true, ns_db_value.get(),
                                          db_wrapper.get());
      protorpc_->mutable_response()->SetErrorDetail(StringPrintf(
          "This is reregistration request. Constituent %ld already registered with the same "
          "session id %ld.",
          static_cast<long>(constituent_id), static_cast<long>(arg_session_id)));
    }
    // The id was saved in the entry by the takeover, so a client whose first reply was lost gets
    // the same answer from its retry.
    if (prior_constituent_rec->has_prior_registration_session_id()) {
      CHECK(prior_constituent_rec->prior_registration_session_id() < arg_session_id);
      result_->set_prior_registration_session_id(
          prior_constituent_rec->prior_registration_session_id());
    }
    // The error detail set above is only explanatory text. The request still counts as a success,
    // and this check makes sure that no error code came with it.
    CHECK(protorpc_->response()->AppError() == ErrorProto::kNoError);
    return;
  }

  // A new registration, or a takeover from an older session.
  const int64_t grow =
      prior_registration_index < 0
          ? static_cast<int64_t>(arg_->data().size()) + 64
          : (arg_->has_data()
                 ? static_cast<int64_t>(arg_->data().size()) -
                       static_cast<int64_t>(
                           ns_record->registered_constituents(prior_registration_index)
                               .data()
                               .size())
                 : 0) +
                16;
  // A new entry counts as its data plus 64 bytes, so 100 bytes of data count as 164. A takeover
  // counts the change in data plus 16: 300 bytes replacing 100 count as 216. A takeover without
  // data counts as 16, because the entry keeps its old data.
  if (std::string error = CheckNamespaceRecordGrowth(*ns_record, grow); !error.empty()) {
    SetAppErrorWithoutResult(ErrorProto::kCriticalError, std::move(error));
    return;
  }
  // Comes after the growth check because it may create a record and raise the namespace's count,
  // which a request refused for its size should not do.
  auto stats = GetConstituentStatsRecord(ns, constituent_id, true, db_wrapper.get(),
                                         ns_db_value.get());
  if (!stats) {
    SetAppErrorWithoutResult(
        ErrorProto::kCriticalError,
        StringPrintf("Too many recently seen unique constituents in namespace %s: %ld",
                     ns.c_str(),
                     static_cast<long>(ns_record->num_recently_seen_unique_constituents())));
    return;
  }
  // A kept statistics record may name a newer session that registered the
  // constituent and has left; its up event would be refused, and the entry
  // and the record would disagree on the session.
  if (stats->has_last_known_session_id() && stats->last_known_session_id() >= arg_session_id) {
    SetAppErrorWithoutResult(
        ErrorProto::kCriticalError,
        StringPrintf("Constituent %ld was last registered by session %ld, not older than the "
                     "registering session %ld.",
                     static_cast<long>(constituent_id),
                     static_cast<long>(stats->last_known_session_id()),
                     static_cast<long>(arg_session_id)));
    return;
  }
  // No error is returned to the client from here on, so the session records, the entry and the
  // statistics all change together.
  ManageConstituentEntryInSessions(db_wrapper.get(), prior_session_id);
  // One clock reading serves both events below, so a takeover leaves no gap between the old
  // session's down and the new session's up.
  const int64_t now_usecs = controller_->WallNowUsecs();
  NamespaceRecord::Constituent* entry = nullptr;
  if (prior_registration_index < 0) {
    entry = ns_record->add_registered_constituents();
  } else {
    entry = ns_record->mutable_registered_constituents(prior_registration_index);
    // The old session must be marked down before the new one is marked up, since both events go to
    // the same statistics record.
    Utils::UpdateConstituentStats(prior_session_id, false, stats.get(), now_usecs);
  }
  Utils::UpdateConstituentStats(arg_session_id, true, stats.get(), now_usecs);
  entry->set_session_id(arg_session_id);
  entry->set_constituent_id(constituent_id);
  entry->set_persist_constituent_stats(PersistConstituentStats());
  // On a takeover without data, the entry keeps what the older session stored.
  if (arg_->has_data()) entry->set_data(arg_->data());
  if (prior_session_id >= 0) {
    CHECK(prior_session_id < arg_session_id);
    // Saved in the entry as well as in the reply, so that a retry from this session can be given
    // the same id.
    entry->set_prior_registration_session_id(prior_session_id);
    result_->set_prior_registration_session_id(prior_session_id);
  }
  // Comes last because the notification copies the session id and data from the finished entry.
  QueueLivenessNotificationsToSession(ns, *entry, true, ns_db_value.get(), db_wrapper.get());
}

// Estimates the bytes that a registration may write, before anything is changed. A null
// ns_db_value means that the namespace has no record yet, so there is neither an older holder nor
// a watcher to count.
int64_t RegisterLivenessTask::RegistrationBytes(const DbValue* ns_db_value) const {
  const std::string& ns = arg_->name_space();
  const int64_t name_bytes = static_cast<int64_t>(ns.size());
  const int64_t data_bytes = static_cast<int64_t>(arg_->data().size());
  const int64_t session_id = arg_->session_info().session_id();
  // Holds the sessions whose records are already counted. It starts with the caller and is handed
  // on to NotificationBytes, so that a session which is both a holder and a watcher need not be
  // counted twice.
  std::unordered_set<int64_t> sessions{session_id};
  // The namespace record with the entry, the caller's session record with
  // its resource, the statistics record.
  int64_t bytes = SessionBytes(session_id) + 2 * name_bytes + data_bytes + 4 * kEntryBytes +
                  StoredBytes(DbUtils::GetDbKeyForConstituentRecord(ns, arg_->constituent_id()));
  if (!ns_db_value) return bytes;
  const NamespaceRecord& record = ns_db_value->name_space_record();
  bytes += static_cast<int64_t>(record.ByteSizeLong());
  for (const auto& constituent : record.registered_constituents()) {
    // A takeover rewrites the older session's record too.
    if (constituent.constituent_id() == arg_->constituent_id() &&
        sessions.insert(constituent.session_id()).second) {
      bytes += SessionBytes(constituent.session_id());
    }
  }
  // Each notification carries the namespace name and the constituent's data, so its size grows
  // with both.
  return bytes + NotificationBytes(record.watchers(), name_bytes + data_bytes + kEntryBytes,
                                   &sessions);
}

// Adds the registration to the caller's session and, on a takeover, removes it from the older one.
// The namespace entry is not touched here; RunImpl updates it afterwards. A prior_session_id of -1
// means that there is no older holder.
void RegisterLivenessTask::ManageConstituentEntryInSessions(DbWrapper* db_wrapper,
                                                            int64_t prior_session_id) {
  const int64_t session_id = arg_->session_info().session_id();
  if (prior_session_id >= 0) CHECK(prior_session_id < session_id);
  std::shared_ptr<DbValue> session_db_value;
  // The local holder keeps the session value alive while AddResource writes through the raw
  // pointer.
  AddResource(MutableSessionRecord(db_wrapper, session_db_key_, &session_db_value),
              RegisteredRequest::kLivenessRegistration, arg_->name_space(),
              arg_->constituent_id());
  if (prior_session_id < 0) return;
  LOG(INFO) << "Transferring the liveness of constituent " << arg_->constituent_id()
            << " from session " << prior_session_id << " to session " << session_id;
  RemoveLivenessResourceFromSession(arg_->name_space(), arg_->constituent_id(), prior_session_id,
                                    db_wrapper, protorpc_ != nullptr);
}

// --- RemoveLivenessTask

RemoveLivenessTask::RemoveLivenessTask(TaskExecutor* executor, std::string name_space,
                                       int64_t constituent_id, int64_t session_id)
    : TaskInterface(executor, nullptr, nullptr, nullptr, false),
      ns_(std::move(name_space)),
      constituent_id_(constituent_id),
      session_id_(session_id),
      ns_db_key_(DbUtils::GetDbKeyForNamespaceRecord(ns_)),
      session_db_key_(DbUtils::GetDbKeyForSessionRecord(session_id)) {}

RemoveLivenessTask::~RemoveLivenessTask() = default;

// Started by the server itself, with no RPC and no client to answer. Removes the resource from the
// session first and then the namespace entry, if this session still holds it.
void RemoveLivenessTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                                 const std::shared_ptr<misc::MemTracer>&) {
  CHECK(!protorpc_);
  if (!FitsInBatch(RemovalBytes(), "Removing the liveness of constituent " +
                                       std::to_string(constituent_id_) + " from " + ns_)) {
    return;
  }
  RemoveLivenessResourceFromSession(ns_, constituent_id_, session_id_, db_wrapper.get(), false);
  MaybeRemoveLivenessFromNamespace(db_wrapper.get());
}

// Works on the stored values, before RunImpl asks for any record to change. Sizes are taken as
// they are now, although the removal will make some of the records smaller.
int64_t RemoveLivenessTask::RemovalBytes() const {
  // The namespace record, the session's, the statistics record, and the
  // watchers told that the constituent is down.
  int64_t bytes = SessionBytes(session_id_) + StoredBytes(ns_db_key_) +
                  StoredBytes(DbUtils::GetDbKeyForConstituentRecord(ns_, constituent_id_)) +
                  2 * kEntryBytes;
  auto ns_value = StoredValue(ns_db_key_);
  // Without a namespace record there are no watchers, so no notifications need to be counted.
  if (!ns_value || !ns_value->has_name_space_record()) return bytes;
  const NamespaceRecord& record = ns_value->name_space_record();
  int64_t data_bytes = 0;
  for (const auto& constituent : record.registered_constituents()) {
    // Matches both ids, as the removal does. If a newer session holds the constituent, data_bytes
    // stays 0.
    if (constituent.constituent_id() == constituent_id_ &&
        constituent.session_id() == session_id_) {
      data_bytes = static_cast<int64_t>(constituent.data().size());
    }
  }
  std::unordered_set<int64_t> sessions{session_id_};
  return bytes + NotificationBytes(record.watchers(),
                                   static_cast<int64_t>(ns_.size()) + data_bytes + kEntryBytes,
                                   &sessions);
}

// Removes the entry only if it still belongs to this task's session. On the way it closes the
// uptime statistics, tells the watchers and decides whether the statistics record is kept.
void RemoveLivenessTask::MaybeRemoveLivenessFromNamespace(DbWrapper* db_wrapper) {
  CHECK(db_wrapper);
  auto ns_db_value = db_wrapper->MutableDbValue(ns_db_key_);
  if (!ns_db_value) {
    LOG(INFO) << "Namespace record not found.";
    return;
  }
  CHECK(ns_db_value->has_name_space_record());
  auto* ns_record = ns_db_value->mutable_name_space_record();
  int constituent_index = -1;
  for (int ii = 0; ii < ns_record->registered_constituents_size(); ++ii) {
    const auto& constituent = ns_record->registered_constituents(ii);
    if (constituent.constituent_id() != constituent_id_) continue;
    // RegisterLivenessTask refuses a lower session id than the holder's, so the entry can belong
    // only to this session or a newer one. When session 5 is being removed, an entry held by 7 is
    // passed over and one held by 5 is taken.
    CHECK(constituent.session_id() >= session_id_);
    if (constituent.session_id() != session_id_) continue;
    CHECK(constituent_index == -1);
    constituent_index = ii;
  }
  if (constituent_index < 0) {
    LOG(INFO) << "Constituent " << constituent_id_ << " not found in namespace "
              << " record because it is probably already registered with "
              << "a newer session id.";
    return;
  }
  // A copy, so it does not depend on the list that is edited at the end.
  const NamespaceRecord::Constituent entry = ns_record->registered_constituents(constituent_index);
  auto stats = GetConstituentStatsRecord(ns_, constituent_id_, false, db_wrapper, nullptr);
  if (stats) {
    // Records the down event even though the record may be deleted just below, since that is
    // decided only afterwards.
    Utils::UpdateConstituentStats(session_id_, false, stats.get(), controller_->WallNowUsecs());
  }
  // Must come before the entry is dropped, and sends the data the constituent last had along with
  // the news that it is down.
  QueueLivenessNotificationsToSession(ns_, entry, false, ns_db_value.get(), db_wrapper);
  if (!entry.persist_constituent_stats()) {
    // Frees the constituent's place in the count, so short-lived constituents that do not ask for
    // kept statistics do not use up the limit.
    DeleteConstituentStatsRecord(ns_, constituent_id_, db_wrapper, ns_db_value.get());
  } else if (ns_record->num_recently_seen_unique_constituents() >=
             (9 * static_cast<int64_t>(FLAGS_tolvane_max_num_constituents_per_namespace)) / 10) {
    // Reached when the client asked to keep the statistics but the count is at nine tenths of the
    // limit or above. For 4096 that is 36864 / 10, rounded down to 3686. The record is then
    // dropped anyway, which leaves room for new constituents. The cast to 64 bits keeps the
    // multiplication by 9 from overflowing with a large limit.
    LOG(ERROR) << "Unexpected error: Namespace " << ns_ << " has seen more than expected number of "
               << "unique constituents.";
    DeleteConstituentStatsRecord(ns_, constituent_id_, db_wrapper, ns_db_value.get());
  }
  // Done last, because constituent_index is valid only while the list of registered constituents
  // is unchanged.
  DbUtils::DeleteEntryFromRepeatedFieldWithoutOrdering(ns_record->mutable_registered_constituents(),
                                                       constituent_index);
}

// --- WatchLivenessTask

WatchLivenessTask::WatchLivenessTask(TaskExecutor* executor, net::ProtoRpc* rpc,
                                     const stub::WatchLivenessArg* arg,
                                     stub::WatchLivenessResult*, std::function<void()> done)
    : TaskInterface(executor, rpc, &arg->session_info(), std::move(done), false),
      arg_(arg),
      ns_db_key_(DbUtils::GetDbKeyForNamespaceRecord(arg->name_space())),
      session_db_key_(DbUtils::GetDbKeyForSessionRecord(arg->session_info().session_id())) {}

WatchLivenessTask::~WatchLivenessTask() = default;

// Stores the watch in the namespace record and in the session's. It reports only later changes:
// constituents already registered are not sent to the new watcher, though FetchLiveTask can list
// them.
void WatchLivenessTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                                const std::shared_ptr<misc::MemTracer>&) {
  protorpc_->mutable_response()->set_result_with_app_error(false);
  if (std::string error = CheckNameSpaceName(arg_->name_space()); !error.empty()) {
    SetAppErrorWithoutResult(ErrorProto::kCriticalError, std::move(error));
    return;
  }
  const int64_t session_id = arg_->session_info().session_id();
  {
    // The extra scope releases this value before the namespace record is fetched again, or
    // created, below.
    auto existing = db_wrapper->MutableDbValue(ns_db_key_);
    const int64_t name_bytes = static_cast<int64_t>(arg_->name_space().size());
    // A namespace that does not exist yet is counted as its name plus one entry, since the watch
    // will create its record. Watching may therefore come before the first registration.
    const int64_t ns_bytes =
        existing ? static_cast<int64_t>(existing->ByteSizeLong()) : name_bytes + kEntryBytes;
    if (!FitsInBatch(ns_bytes + SessionBytes(session_id) + name_bytes + 2 * kEntryBytes,
                     "Watching namespace " + arg_->name_space())) {
      return;
    }
  }
  auto db_value = MutableOrNewNamespaceValue(db_wrapper.get(), ns_db_key_, arg_->name_space());
  CHECK(db_value->has_name_space_record());
  auto* ns_record = db_value->mutable_name_space_record();
  for (const auto& watcher : ns_record->watchers()) {
    // A watch is identified by session and request id together, so two sessions may use the same
    // request id. CancelWatchLivenessTask relies on the pair being unique and aborts if it finds
    // it twice. A repeated request gets an error here, unlike a repeated registration.
    if (watcher.session_id() == session_id && watcher.request_id() == arg_->request_id()) {
      SetAppErrorWithoutResult(ErrorProto::kNotificationIdAlreadyExists,
                               StringPrintf("Watch with app request id %ld already exists. ",
                                            static_cast<long>(arg_->request_id())));
      return;
    }
  }
  // A watcher counts as 32 bytes, so under the default limit a record of up to 8388576 bytes can
  // still take one.
  if (std::string error = CheckNamespaceRecordGrowth(*ns_record, 32); !error.empty()) {
    SetAppErrorWithoutResult(ErrorProto::kCriticalError, std::move(error));
    return;
  }
  auto* watcher = ns_record->add_watchers();
  watcher->set_session_id(session_id);
  watcher->set_request_id(arg_->request_id());
  std::shared_ptr<DbValue> session_db_value;
  // The second half of the watch; cancelling it looks for this resource and aborts if it is
  // missing.
  AddResource(MutableSessionRecord(db_wrapper.get(), session_db_key_, &session_db_value),
              RegisteredRequest::kLivenessWatch, arg_->name_space(), arg_->request_id());
}

// --- CancelWatchLivenessTask

CancelWatchLivenessTask::CancelWatchLivenessTask(TaskExecutor* executor, net::ProtoRpc* rpc,
                                                 const stub::CancelWatchLivenessArg* arg,
                                                 stub::CancelWatchLivenessResult*,
                                                 std::function<void()> done)
    : CancelWatchLivenessTask(executor, arg->name_space(), arg->request_id(),
                              arg->session_info().session_id(), rpc, &arg->session_info(),
                              std::move(done)) {}

// Shared by client requests, which arrive through the constructor above, and by callers that pass
// the ids directly. The rpc may be null, and RunImpl then treats a missing watch as fatal.
CancelWatchLivenessTask::CancelWatchLivenessTask(TaskExecutor* executor, std::string name_space,
                                                 int64_t request_id, int64_t session_id,
                                                 net::ProtoRpc* rpc,
                                                 const stub::SessionInfo* session_info,
                                                 std::function<void()> done)
    : TaskInterface(executor, rpc, session_info, std::move(done), false),
      ns_(std::move(name_space)),
      request_id_(request_id),
      session_id_(session_id),
      ns_db_key_(DbUtils::GetDbKeyForNamespaceRecord(ns_)),
      session_db_key_(DbUtils::GetDbKeyForSessionRecord(session_id)) {}

CancelWatchLivenessTask::~CancelWatchLivenessTask() = default;

// Sets result to the watcher's position, or to -1 when there is none, and returns whether it was
// found. The whole list is searched so that the CHECK can catch a duplicate pair of session and
// request id.
bool CancelWatchLivenessTask::FindWatcherIndex(const DbValue& db_value, int64_t* result) const {
  *result = -1;
  CHECK(db_value.has_name_space_record());
  const auto& watchers = db_value.name_space_record().watchers();
  for (int ii = 0; ii < watchers.size(); ++ii) {
    if (watchers.Get(ii).session_id() != session_id_ ||
        watchers.Get(ii).request_id() != request_id_) {
      continue;
    }
    CHECK(*result == -1);
    *result = ii;
  }
  return *result >= 0;
}

// Undoes WatchLivenessTask by removing the watcher from the namespace record and then the matching
// resource from the session record. No notifications are sent.
void CancelWatchLivenessTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                                      const std::shared_ptr<misc::MemTracer>&) {
  auto db_value = db_wrapper->MutableDbValue(ns_db_key_);
  int64_t watcher_index = -1;
  if (!db_value || !FindWatcherIndex(*db_value, &watcher_index)) {
    // A client may name a watch that does not exist and gets an error for it. Without an RPC there
    // is nobody to tell, so a missing watch aborts the process.
    CHECK(protorpc_);
    SetAppErrorWithoutResult(ErrorProto::kRequestIdNotFound,
                             StringPrintf("Watch with app request id %ld not found.",
                                          static_cast<long>(request_id_)));
    return;
  }
  CHECK(watcher_index >= 0);
  // Only two records change, and both are counted at their size before the deletion, which is at
  // least what will be written.
  if (!FitsInBatch(static_cast<int64_t>(db_value->ByteSizeLong()) +
                       SessionBytes(session_id_),
                   "Cancelling a watch of namespace " + ns_)) {
    return;
  }
  DbUtils::DeleteEntryFromRepeatedFieldWithoutOrdering(
      db_value->mutable_name_space_record()->mutable_watchers(), watcher_index);
  std::shared_ptr<DbValue> session_db_value;
  auto* session = MutableSessionRecord(db_wrapper.get(), session_db_key_, &session_db_value);
  int64_t session_watcher_index = -1;
  // The namespace record had the watch, so the session record must have it too. The last argument
  // asks for the duplicate check only when a client made the request.
  CHECK(DbUtils::FindResourceInSession(*session, RegisteredRequest::kLivenessWatch, ns_,
                                       request_id_, &session_watcher_index,
                                       protorpc_ != nullptr));
  CHECK(session_watcher_index >= 0);
  LOG(INFO) << "Deleting resource index " << session_watcher_index << " from session record.";
  DbUtils::DeleteEntryFromRepeatedFieldWithoutOrdering(session->mutable_resources(),
                                                       session_watcher_index);
}

// --- FetchLiveTask

FetchLiveTask::FetchLiveTask(TaskExecutor* executor, net::ProtoRpc* rpc,
                             const stub::FetchLiveArg* arg, stub::FetchLiveResult* result,
                             std::function<void()> done)
    : TaskInterface(executor, rpc, &arg->session_info(), std::move(done), false),
      arg_(arg),
      result_(result),
      ns_db_key_(DbUtils::GetDbKeyForNamespaceRecord(arg->name_space())) {}

FetchLiveTask::~FetchLiveTask() = default;

// Returns all registered constituents of the namespace in a single reply. As there are no further
// pages, the only cookie accepted is the starting value of 0.
void FetchLiveTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                            const std::shared_ptr<misc::MemTracer>&) {
  if (arg_->cookie() != 0) {
    SetAppErrorWithoutResult(ErrorProto::kCriticalError,
                             StringPrintf("Expecting a cookie of 0. Received %ld ",
                                          static_cast<long>(arg_->cookie())));
    return;
  }
  // Set before the lookup, so that a namespace without a record also gives a complete reply: an
  // empty list with a next cookie of -1.
  result_->set_next_cookie(-1);
  auto db_value = db_wrapper->LookupDbValue(ns_db_key_);
  if (!db_value) return;
  CHECK(db_value->has_name_space_record());
  for (const auto& constituent : db_value->name_space_record().registered_constituents()) {
    auto* info = result_->add_constituents();
    info->set_constituent_id(constituent.constituent_id());
    info->set_session_id(constituent.session_id());
    // As in the health lookup, data that was never set stays unset in the reply instead of
    // becoming an empty string.
    if (constituent.has_data()) info->set_data(constituent.data());
  }
}

}  // namespace velantra::tolvane::server
