// The invariants between sessions, keys, locks, namespaces and notifications,
// checked after every update and at the end of recovery. Every breach stops
// the process, so inconsistent state is neither served nor logged.
// The legacy notification list is deprecated for writers but still checked
// while sessions drain it.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <glog/logging.h>

#include <set>
#include <unordered_set>
#include <utility>

#include "open_util/base/string_util.h"
#include "tolvane/server/db/db.h"
#include "tolvane/server/db/db_utils.h"

namespace velantra::tolvane::server {

namespace {

// Lock state that SanityCheckLockRecord builds up while it walks the requesters from last to
// first. kFree there means that no held requester has been seen so far.
enum LockState { kFree = 0, kShared = 1, kExclusive = 2 };

// The standard library has no hash for std::pair, so the set of (session id, request id) pairs in
// CheckRequestInSessionRecord needs this one. A collision costs only time, because the set still
// compares both numbers for equality.
struct PairHash {
  size_t operator()(const std::pair<int64_t, int64_t>& p) const {
    return std::hash<int64_t>()(p.first) * 31 + std::hash<int64_t>()(p.second);
  }
};

// Linear scan that needs both ids to match in the same entry: with (7, 1) and (8, 2) in the list,
// (7, 2) is not found. An empty list gives false.
template <typename List>
bool HasRequest(const List& list, int64_t session_id, int64_t request_id) {
  for (const auto& entry : list) {
    if (entry.session_id() == session_id && entry.request_id() == request_id) return true;
  }
  return false;
}

// Shared body of the CheckRequestInRecord overloads; a missing pair ends the process and the
// message names both ids.
template <typename List>
void CheckRequestInList(const List& list, int64_t session_id, int64_t request_id) {
  if (!HasRequest(list, session_id, request_id)) {
    LOG(FATAL) << StringPrintf("(session_id, request_id) - (%ld, %ld) not found.", session_id,
                               request_id);
  }
}

}  // namespace

// Checks the shape of a batch only, without looking into the values or the shards. An empty batch
// is a breach, and so is a key that is both updated and deleted, since its final state would
// depend on which list is applied first.
void Db::SanityCheckWALRecord(const TolvaneWALRecord& wal_record) const {
  CHECK(wal_record.updated_keys_size() || wal_record.deleted_keys_size());
  // Keys and values travel in two separate lists, so a differing count would leave a key without a
  // value or a value without a key.
  CHECK_EQ(wal_record.updated_keys_size(), wal_record.updated_values_size());
  const std::set<std::string> updated(wal_record.updated_keys().begin(),
                                      wal_record.updated_keys().end());
  const std::set<std::string> deleted(wal_record.deleted_keys().begin(),
                                      wal_record.deleted_keys().end());
  std::set<std::string> intersection;
  for (const auto& key : deleted) {
    if (updated.count(key)) intersection.insert(key);
  }
  // With deleted {a, b} and updated {b, c} the intersection is {b}, and the message reports 1 key
  // and names b. The set is ordered, so the key named is the smallest one.
  CHECK(intersection.empty()) << intersection.size() << " keys found in both "
                              << "update and delete values. First key: "
                              << (intersection.empty() ? std::string() : *intersection.begin());
}

// Enforces that a value holds exactly one kind of record and hands it to the check for that kind.
// Several of those checks look up other records in the shards, so the whole batch has to be
// applied first: a session and the key it watches may change together and agree only once both are
// stored.
void Db::SanityCheckDbValue(const std::string& db_key, const DbValue& db_value) const {
  auto zcbuf = std::make_shared<ZeroCopyBuffer>();
  // The serialized bytes are thrown away; only success matters. Protobuf refuses to serialize a
  // message that lacks a required field, so such a value is caught here.
  CHECK(db_value.SerializeToZeroCopyStream( zcbuf->MakeProtoSerializer().get()));
  bool found = false;
  // Runs check if the field is present, and stops the process if an earlier visit already found
  // one. A new kind of record needs its own visit below, or a value holding just that kind fails
  // the final CHECK(found).
  auto visit = [&found](bool present, const auto& check) {
    if (!present) return;
    CHECK(!found);
    found = true;
    check();
  };
  visit(db_value.has_key_record(), [&] { SanityCheckKeyRecord(db_key, db_value.key_record()); });
  visit(db_value.has_lock_record(),
        [&] { SanityCheckLockRecord(db_key, db_value.lock_record()); });
  visit(db_value.has_name_space_record(),
        [&] { SanityCheckNamespaceRecord(db_key, db_value.name_space_record()); });
  visit(db_value.has_session_record(),
        [&] { SanityCheckSessionRecord(db_key, db_value.session_record()); });
  visit(db_value.has_op_clock_record(),
        [&] { SanityCheckOpclockRecord(db_key, db_value.op_clock_record()); });
  // There is nothing to verify in this kind, but it must still be visited so that it counts as the
  // value's one record.
  visit(db_value.has_op_clock_bucket_cache_record(), [] {});
  visit(db_value.has_active_notification_record(), [&] {
    SanityCheckActiveNotificationRecord(db_key, db_value.active_notification_record());
  });
  visit(db_value.has_applied_increments_record(), [&] {
    SanityCheckAppliedIncrementsRecord(db_key, db_value.applied_increments_record());
  });
  // The generators are tested for presence, not for a nonzero value, and their lower bounds
  // differ: 1 for session and incarnation ids, -1 for the newlock sequencer and 0 for notification
  // record ids.
  visit(db_value.has_session_id_generator(),
        [&] { CHECK_GE(db_value.session_id_generator(), 1); });
  visit(db_value.has_incarnation_id_generator(),
        [&] { CHECK_GE(db_value.incarnation_id_generator(), 1); });
  visit(db_value.has_newlock_sequencer_generator(),
        [&] { CHECK_GE(db_value.newlock_sequencer_generator(), -1); });
  visit(db_value.has_active_notification_record_id_generator(),
        [&] { CHECK_GE(db_value.active_notification_record_id_generator(), 0); });
  visit(db_value.has_data_format_record(),
        [&] { SanityCheckDataFormatRecord(db_key, db_value.data_format_record()); });
  visit(db_value.has_constituent_stats_record(),
        [&] { SanityCheckConstituentStatsRecord(db_key, db_value.constituent_stats_record()); });
  // Reached with found still false when none of the fields above is set, so an empty value may not
  // be stored under a key.
  CHECK(found);
}

// Checks the link from a record to its sessions; SanityCheckSessionRecord checks the same link
// from the session's side. An update that adds or drops a request therefore has to change both
// records in the same batch. An empty list passes.
template <typename Entry>
void Db::CheckRequestInSessionRecord(const google::protobuf::RepeatedPtrField<Entry>& request_list,
                                     const std::string& name,
                                     SessionRecord::RegisteredRequest::Type type) const {
  std::unordered_set<std::pair<int64_t, int64_t>, PairHash> request_set;
  // Stands in for a missing value, so that an absent session and a value of another kind fail the
  // same CHECK and the message can be printed without a null dereference.
  static const DbValue kEmpty;
  for (const auto& entry : request_list) {
    request_set.insert({entry.session_id(), entry.request_id()});
    const std::string session_key = DbUtils::GetDbKeyForSessionRecord(entry.session_id());
    const DbValue* found_value = FindValue(session_key);
    const DbValue& session_db_value = found_value ? *found_value : kEmpty;
    CHECK(session_db_value.has_session_record())
        << session_db_value.ShortDebugString() << " expected session: " << session_key;
    // The lookup needs somewhere to put the position; only the found result is used here.
    int64_t index = -1;
    const bool found = DbUtils::FindResourceInSession(session_db_value.session_record(), type,
                                                      name, entry.request_id(), &index, false);
    CHECK(found) << "Resource type " << static_cast<int>(type) << " with request id "
                 << entry.request_id() << " not found in session " << entry.session_id();
  }
  // The set drops repeated pairs, so a smaller set means a duplicate: (7, 1), (7, 2), (7, 1) gives
  // 2 against 3. The factor 1ULL makes the signed list size unsigned for the comparison.
  CHECK_EQ(request_set.size(), request_list.size() * 1ULL);
}

// The key name inside the record has to lead back to the database key it is stored under;
// otherwise a lookup by name would miss it or return another key's record.
void Db::SanityCheckKeyRecord(const std::string& db_key, const KeyRecord& record) const {
  CHECK_EQ(DbUtils::GetDbKeyForKeyRecord(record.key()), db_key);
  CheckRequestInSessionRecord(record.watchers(), record.key(), SessionRecord::RegisteredRequest::kKeyWatch);
}

// Checks the name, the links to the sessions and the order of the requester queue. Watchers are
// checked before the early return because a lock may have watchers while nobody requests it.
void Db::SanityCheckLockRecord(const std::string& db_key, const LockRecord& lock_record) const {
  CHECK_EQ(DbUtils::GetDbKeyForLockRecord(lock_record.lock_name()), db_key);
  CheckRequestInSessionRecord(lock_record.watchers(), lock_record.lock_name(),
                              SessionRecord::RegisteredRequest::kLockWatch);
  // Without requesters there can be no holder, so the demand for one at the end must not apply.
  if (lock_record.requesters_size() == 0) return;
  CheckRequestInSessionRecord(lock_record.requesters(), lock_record.lock_name(),
                              SessionRecord::RegisteredRequest::kLockRequest);
  // Walking backwards turns the queue rule into a small state machine: holders stand in front of
  // waiters, and they are either one exclusive holder or any number of shared ones. [shared held,
  // shared held, waiting] goes free, shared, shared and passes. [waiting, shared held] is shared
  // when it reaches the waiter and stops the process.
  int lock_state = kFree;
  for (int ii = lock_record.requesters_size() - 1; ii >= 0; --ii) {
    const auto& requester = lock_record.requesters(ii);
    if (!requester.is_held()) {
      // A waiter is allowed only while no requester behind it holds the lock.
      CHECK_EQ(lock_state, kFree);
    } else if (requester.is_exclusive()) {
      // An exclusive holder tolerates no holder behind it. Once the state is kExclusive, each of
      // the three branches fails for an earlier entry, so the exclusive holder must also be first
      // in the queue.
      CHECK_EQ(lock_state, kFree);
      lock_state = kExclusive;
    } else {
      CHECK(lock_state == kFree || lock_state == kShared);
      lock_state = kShared;
    }
  }
  // If there are requesters, at least one must hold the lock; a queue made up of waiters alone is
  // a breach.
  CHECK(lock_state != kFree);
}

// Verifies each registered constituent against its session and, if there is one, its stats record.
// The namespace's watchers are compared from the other side, when SanityCheckSessionRecord meets a
// kLivenessWatch resource.
void Db::SanityCheckNamespaceRecord(const std::string& db_key,
                                    const NamespaceRecord& ns_record) const {
  CHECK_EQ(DbUtils::GetDbKeyForNamespaceRecord(ns_record.name_space()), db_key);
  static const DbValue kEmpty;
  std::unordered_set<int64_t> found_constituents;
  for (const auto& constituent : ns_record.registered_constituents()) {
    // Collects the constituent id without the session id, so one constituent registered under two
    // sessions also shows up as a duplicate in the size comparison at the end.
    found_constituents.insert(constituent.constituent_id());
    const DbValue* stats = FindValue(
        DbUtils::GetDbKeyForConstituentRecord(ns_record.name_space(), constituent.constituent_id()));
    // A constituent may have no stats record. If it has one, its last known session must be set
    // and equal the session in the registration, so a change of session has to update both
    // records.
    if (stats != nullptr) {
      const DbValue& constituent_db_value = *stats;
      CHECK(constituent_db_value.has_constituent_stats_record())
          << constituent_db_value.ShortDebugString();
      const auto& constituent_record = constituent_db_value.constituent_stats_record();
      CHECK(constituent_record.has_last_known_session_id() &&
            constituent_record.last_known_session_id() == constituent.session_id())
          << "Session id mismatch between constituent record and namespace "
          << "record. constituent record:\n"
          << constituent_record.ShortDebugString() << "\nnamespace record:\n"
          << ns_record.ShortDebugString();
    }
    const std::string session_key = DbUtils::GetDbKeyForSessionRecord(constituent.session_id());
    const DbValue* found_value = FindValue(session_key);
    const DbValue& session_db_value = found_value ? *found_value : kEmpty;
    CHECK(session_db_value.has_session_record())
        << session_db_value.ShortDebugString() << " expected session: " << session_key;
    // For a liveness registration the constituent id takes the place that the request id has for
    // other resources.
    int64_t index = -1;
    const bool found = DbUtils::FindResourceInSession(
        session_db_value.session_record(), SessionRecord::RegisteredRequest::kLivenessRegistration,
        ns_record.name_space(), constituent.constituent_id(), &index, false);
    CHECK(found) << StringPrintf("(ns, constituent) - (%s, %ld), not found in session %ld",
                                 ns_record.name_space().c_str(), constituent.constituent_id(),
                                 constituent.session_id());
  }
  CHECK_EQ(found_constituents.size(), ns_record.registered_constituents_size() * 1ULL)
      << ns_record.ShortDebugString();
}

// Checks the session's notification queues, then follows each of its resources to the key, lock or
// namespace record and expects a matching entry there. This is the counterpart of
// CheckRequestInSessionRecord and the namespace check.
void Db::SanityCheckSessionRecord(const std::string& db_key,
                                  const SessionRecord& session_record) const {
  CHECK_EQ(DbUtils::GetDbKeyForSessionRecord(session_record.session_id()), db_key);
  // At most one of the two notification lists may be filled, since both are measured against the
  // same highest_notification_id.
  CHECK(session_record.legacy_unacked_notifications_deprecated_size() == 0 ||
        session_record.unacked_queued_notification_vec_size() == 0);
  const int num_unacked_notifications =
      session_record.legacy_unacked_notifications_deprecated_size();
  // Ids must rise by one without gaps and end at the session's highest id: 5, 6, 7 needs a highest
  // id of 7. An empty list puts no condition on the highest id.
  if (num_unacked_notifications > 0) {
    for (int ii = 0; ii + 1 < num_unacked_notifications; ++ii) {
      CHECK_EQ(session_record.legacy_unacked_notifications_deprecated(ii+1). notification_id(),
               session_record.legacy_unacked_notifications_deprecated(ii). notification_id() + 1);
    }
    CHECK_EQ(session_record.highest_notification_id(),
             session_record.legacy_unacked_notifications_deprecated(
                 num_unacked_notifications - 1).notification_id());
  }
  const auto& queue = session_record.unacked_queued_notification_vec();
  // Queue entries only refer to notification records stored under their own keys. Each referenced
  // record must exist and carry the expected id, so it may not be deleted while a session still
  // queues it. The session-local ids must be consecutive: 4, 5 passes and 4, 6 stops the process.
  for (int ii = 0; ii < queue.size(); ++ii) {
    const auto& curr = queue.Get(ii);
    if (ii > 0) {
      const auto& prev = queue.Get(ii - 1);
      CHECK_EQ(curr.session_local_id(), prev.session_local_id() + 1);
    }
    const std::string key =
        DbUtils::GetDbKeyForActiveNotificationRecord(curr.active_notification_record_id());
    const Shard& shard = shard_vec_[GetShard(key)];
    auto iter = shard.find(key);
    CHECK(iter != shard.end());
    CHECK(iter->second.has_active_notification_record());
    const auto& active_notification_record = iter->second.active_notification_record();
    CHECK_EQ(active_notification_record.id(), curr.active_notification_record_id());
  }
  // Only a filled queue fixes the highest id; once the queue is empty the number may stay where it
  // was.
  if (!queue.empty()) {
    const auto& last_notification = queue.Get(queue.size() - 1);
    CHECK_EQ(session_record.highest_notification_id(), last_notification.session_local_id());
  }

  static const DbValue kEmpty;
  const int64_t session_id = session_record.session_id();
  // A missing target record is replaced by kEmpty, so it fails the same has_... check as a record
  // of the wrong kind.
  for (const auto& resource : session_record.resources()) {
    switch (resource.type()) {
      case SessionRecord::RegisteredRequest::kKeyWatch: {
        const DbValue* found = FindValue(DbUtils::GetDbKeyForKeyRecord(resource.entity_name()));
        const DbValue& db_value = found ? *found : kEmpty;
        CHECK(db_value.has_key_record());
        CheckRequestInRecord(db_value.key_record().watchers(), session_id, resource.request_id());
        break;
      }
      // Watches and requests live in the same lock record but in separate lists, so the resource
      // type decides which list must contain the pair.
      case SessionRecord::RegisteredRequest::kLockWatch:
      case SessionRecord::RegisteredRequest::kLockRequest: {
        const DbValue* found = FindValue(DbUtils::GetDbKeyForLockRecord(resource.entity_name()));
        const DbValue& db_value = found ? *found : kEmpty;
        CHECK(db_value.has_lock_record());
        if (resource.type() == SessionRecord::RegisteredRequest::kLockRequest) {
          CheckRequestInRecord(db_value.lock_record().requesters(), session_id,
                               resource.request_id());
        } else {
          CheckRequestInRecord(db_value.lock_record().watchers(), session_id,
                               resource.request_id());
        }
        break;
      }
      case SessionRecord::RegisteredRequest::kLivenessWatch:
      case SessionRecord::RegisteredRequest::kLivenessRegistration: {
        const DbValue* found =
            FindValue(DbUtils::GetDbKeyForNamespaceRecord(resource.entity_name()));
        const DbValue& db_value = found ? *found : kEmpty;
        CHECK(db_value.has_name_space_record());
        // In a registration the request_id field carries the constituent id, which is why it is
        // matched against the registered constituents and not the watchers.
        if (resource.type() == SessionRecord::RegisteredRequest::kLivenessRegistration) {
          CheckConstituentPresent(db_value.name_space_record(), session_id, resource.request_id());
        } else {
          CheckRequestInRecord(db_value.name_space_record().watchers(), session_id,
                               resource.request_id());
        }
        break;
      }
      // A new resource type needs a case above, or the first session that holds one stops the
      // process here.
      default:
        LOG(FATAL) << "Control should never reach here.";
    }
  }
}

// The database key takes no argument, so all op clocks share one record. Each constituent may
// appear in it once; a repeat makes the set smaller than the list.
void Db::SanityCheckOpclockRecord(const std::string& db_key,
                                  const OpClockRecord& opclock_record) const {
  CHECK_EQ(db_key, DbUtils::GetDbKeyForOpClockRecord());
  std::unordered_set<int64_t> constituents;
  for (const auto& op_clock : opclock_record.op_clocks()) {
    constituents.insert(op_clock.constituent_id());
  }
  CHECK_EQ(constituents.size(), opclock_record.op_clocks_size() * 1ULL);
}

// Ids start above 0, and a reference count of 0 is a breach: a record that loses its last
// reference has to be deleted, not stored with a zero count.
void Db::SanityCheckActiveNotificationRecord(const std::string& db_key,
                                             const ActiveNotificationRecord& record) const {
  CHECK_EQ(db_key, DbUtils::GetDbKeyForActiveNotificationRecord(record.id()));
  CHECK_GT(record.id(), 0);
  CHECK(record.has_client_notification());
  DbUtils::ValidateDeliveredNotification(record.client_notification(), false);
  CHECK_GT(record.ref_count(), 0);
}

// Ties the record to a live session: when this check runs and the session is gone, the process
// stops, so whoever removes a session must remove this record too.
void Db::SanityCheckAppliedIncrementsRecord(const std::string& db_key,
                                            const AppliedIncrementsRecord& record) const {
  CHECK_EQ(db_key, DbUtils::GetDbKeyForAppliedIncrementsRecord(record.session_id()));
  const DbValue* session =
      FindValue(DbUtils::GetDbKeyForSessionRecord(record.session_id()));
  CHECK(session && session->has_session_record())
      << "Applied increments of session " << record.session_id() << " outlive the session.";
  std::unordered_set<int64_t> request_ids;
  for (const auto& increment : record.increments()) {
    // insert reports false in second when the id is already in the set, which catches the repeat
    // at the entry where it occurs.
    CHECK(request_ids.insert(increment.request_id()).second)
        << "Request id " << increment.request_id() << " recorded twice for session "
        << record.session_id();
  }
}

// Both ids must match in one entry, so a constituent that is now registered under a different
// session counts as missing for the old one.
void Db::CheckConstituentPresent(const NamespaceRecord& record, int64_t session_id,
                                 int64_t constituent_id) {
  for (const auto& constituent : record.registered_constituents()) {
    if (constituent.constituent_id() == constituent_id && constituent.session_id() == session_id) {
      return;
    }
  }
  LOG(FATAL) << StringPrintf("(session_id, constituent_id) - (%ld, %ld) not found.", session_id,
                             constituent_id);
}

// Each list has its own entry type, so the overloads let SanityCheckSessionRecord use one name for
// all of them; they share the scan in CheckRequestInList.
void Db::CheckRequestInRecord(const google::protobuf::RepeatedPtrField<KeyRecord::KeyWatcher>& list,
                              int64_t session_id, int64_t request_id) {
  CheckRequestInList(list, session_id, request_id);
}

void Db::CheckRequestInRecord(
    const google::protobuf::RepeatedPtrField<NamespaceRecord::NamespaceWatcher>& list,
    int64_t session_id, int64_t request_id) {
  CheckRequestInList(list, session_id, request_id);
}

void Db::CheckRequestInRecord(
    const google::protobuf::RepeatedPtrField<LockRecord::LockRequester>& list, int64_t session_id,
    int64_t request_id) {
  CheckRequestInList(list, session_id, request_id);
}

void Db::CheckRequestInRecord(const google::protobuf::RepeatedPtrField<LockRecord::Watcher>& list,
                              int64_t session_id, int64_t request_id) {
  CheckRequestInList(list, session_id, request_id);
}

// Keeps each constituent in one namespace. For constituent 9, a first call with "a" records it and
// returns "", and a repeat with "a" does the same. A call with "b" then returns "a" and leaves the
// entry unchanged, so a caller must treat a nonempty result as a refusal.
std::string Db::CheckForConflictingNsRegistrationAndUpdate(const std::string& name_space,
                                                           int64_t constituent_id) {
  // operator[] creates an empty entry for an unknown constituent, and empty is read as not yet
  // registered. The reference lets the assignment below write into the map without a second
  // lookup.
  std::string& recorded = constituent_namespace_map_[constituent_id];
  if (!recorded.empty() && recorded != name_space) return recorded;
  recorded = name_space;
  return std::string();
}

}  // namespace velantra::tolvane::server
