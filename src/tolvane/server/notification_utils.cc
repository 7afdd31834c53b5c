/*
 * Keeps, per session, the notifications its client has not acknowledged yet, in records reached
 * through a DbWrapper. A notification is stored once with a reference count, and sessions queue
 * small entries that point to it and add their own local id and request id. A record is created,
 * queued to sessions, copied into replies, and deleted when the last entry pointing to it is
 * removed. A session may instead hold full copies in a legacy list, but never both kinds at once.
 * Broken invariants end the process through CHECK.
 */
#include "tolvane/server/notification_utils.h"

#include <gflags/gflags.h>

#include <string>

#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/key_data_obfuscator.h"

// The legacy list is deprecated for new stores but still served to sessions
// that hold copies in it.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

DEFINE_bool(tolvane_dedup_notifications, true, "Whether deduplication of notifications is enabled.");

// A client that polls rarely can have a long backlog; one reply must stay
// well inside what one RPC may carry, so the rest waits for the next poll.
DEFINE_int64(tolvane_server_max_notifications_per_keep_alive, 10000,
             "Most notifications one KeepAlive reply carries; the rest follow in later replies.");
// Compared with the serialized size of the notifications after their key data is clipped. The
// default is 8 MiB.
DEFINE_int64(tolvane_server_max_keep_alive_reply_bytes, 8388608,
             "Approximate bytes of notifications one KeepAlive reply carries beyond its first "
             "notification; the rest follow in later replies.");

namespace velantra::tolvane::server {

namespace {

// The session must exist; a missing one is fatal. Callers take a raw SessionRecord pointer out of
// the result, so they have to hold on to the result while they use it.
std::shared_ptr<DbValue> MutableSessionValue(int64_t session_id, DbWrapper* db_wrapper) {
  auto session_db_value =
      db_wrapper->MutableDbValue(DbUtils::GetDbKeyForSessionRecord(session_id));
  CHECK(session_db_value) << "session " << session_id;
  CHECK(session_db_value->has_session_record());
  return session_db_value;
}

}  // namespace

// Decides which of the two queueing methods a caller has to use, since each one fails a CHECK when
// the session already holds entries of the other kind. With refcounting on, a session that still
// has legacy copies stays on the legacy list until they are all removed. For example, with two
// copies left this returns true, and once both are acknowledged it returns false.
bool NotificationUtils::ShouldUseDeprecatedNotificationForSession(int64_t session_id,
                                                                  DbWrapper* db_wrapper) {
  CHECK(db_wrapper);
  auto db_value = db_wrapper->LookupDbValue(DbUtils::GetDbKeyForDataFormatRecord());
  // A store without a format record is treated like one with refcounting switched off.
  if (!db_value) return true;
  CHECK(db_value->has_data_format_record()) << db_value->ShortDebugString();
  if (!db_value->data_format_record().use_refcounted_notifications()) return true;
  auto session_db_value = db_wrapper->LookupDbValue(DbUtils::GetDbKeyForSessionRecord(session_id));
  CHECK(session_db_value) << "session " << session_id;
  CHECK(session_db_value->has_session_record());
  const SessionRecord& session = session_db_value->session_record();
  CHECK(session.legacy_unacked_notifications_deprecated_size() == 0 ||
        session.unacked_queued_notification_vec_size() == 0);
  return session.legacy_unacked_notifications_deprecated_size() > 0;
}

// Stores a full copy of the notification in the session, so no reference count is involved. The
// caller's object is changed too: it receives the id given out here.
void NotificationUtils::AssignIdAndQueueNotificationDeprecated(
    const std::shared_ptr<ClientNotification>& notification, int64_t session_id,
    DbWrapper* db_wrapper) {
  CHECK(db_wrapper);
  CHECK(notification);
  auto session_db_value = MutableSessionValue(session_id, db_wrapper);
  SessionRecord* mutable_session = session_db_value->mutable_session_record();
  CHECK(mutable_session->unacked_queued_notification_vec_size() == 0);
  const int notifications_size = mutable_session->legacy_unacked_notifications_deprecated_size();
  // The newest copy must carry the highest id given out, or the next id would break the ascending
  // order that removal and delivery depend on. An empty list proves nothing, as its entries may
  // have been acknowledged.
  if (notifications_size > 0) {
    CHECK(mutable_session->highest_notification_id() ==
          mutable_session->legacy_unacked_notifications_deprecated(notifications_size - 1)
              .notification_id());
  }
  // With 7 as the highest id so far, the notification gets 8 and the session remembers 8, even
  // after the copy is removed.
  const int64_t id = mutable_session->highest_notification_id() + 1;
  notification->set_notification_id(id);
  mutable_session->set_highest_notification_id(id);
  *mutable_session->add_legacy_unacked_notifications_deprecated() = *notification;
}

// The counter lives in the database and only grows, so the id of a deleted record is not given out
// again.
int64_t NotificationUtils::GenerateIdForActiveNotification(DbWrapper* db_wrapper) {
  CHECK(db_wrapper);
  const std::string key = DbUtils::GetDbKeyForActiveNotificationRecordIdGenerator();
  CHECK(!key.empty());
  auto db_value = db_wrapper->MutableDbValue(key);
  // The first use starts the counter at 0, and the increment below makes the first id 1.
  if (!db_value) {
    db_value = db_wrapper->CreateNewDbValue(key);
    db_value->set_active_notification_record_id_generator(0);
  }
  CHECK(db_value->has_active_notification_record_id_generator());
  db_value->set_active_notification_record_id_generator(
      db_value->active_notification_record_id_generator() + 1);
  return db_value->active_notification_record_id_generator();
}

// The new record has an id but no content and a reference count of zero. The caller fills in the
// client notification before queueing it, because the dedup check reads it from there.
std::shared_ptr<DbValue> NotificationUtils::CreateNewActiveNotificationRecord(
    DbWrapper* db_wrapper) {
  CHECK(db_wrapper);
  const int64_t id = GenerateIdForActiveNotification(db_wrapper);
  const std::string new_record_db_key = DbUtils::GetDbKeyForActiveNotificationRecord(id);
  // A record already stored under a fresh id would mean the counter had gone back.
  CHECK(!db_wrapper->MutableDbValue(new_record_db_key));
  auto db_value = db_wrapper->CreateNewDbValue(new_record_db_key);
  db_value->mutable_active_notification_record()->set_id(id);
  VLOG(1) << "CreateNewActiveNotificationRecord: "
          << db_value->active_notification_record().ShortDebugString();
  return db_value;
}

// Appends an entry for the record, or lets it replace the last entry if the client has not been
// sent that one. For example, the last entry has local id 7 and a new one arrives: normally it is
// queued as 8 and the highest id becomes 8. When it can replace the old one, it takes over 7, the
// old record loses a reference, and the highest id stays 7.
void NotificationUtils::AddQueuedNotificationToSession(int64_t session_id, int64_t request_id,
                                                       ActiveNotificationRecord* notify_record,
                                                       DbWrapper* db_wrapper) {
  CHECK(db_wrapper);
  CHECK(notify_record);
  auto session_db_value = MutableSessionValue(session_id, db_wrapper);
  SessionRecord* mutable_session = session_db_value->mutable_session_record();
  CHECK(mutable_session->legacy_unacked_notifications_deprecated_size() == 0);
  auto* queue = mutable_session->mutable_unacked_queued_notification_vec();
  // Points into the queue itself, so it must not be read once that entry is removed below.
  const QueuedNotification* last_notification = queue->empty() ? nullptr : &queue->Get(queue->size() - 1);
  if (last_notification) {
    CHECK(mutable_session->highest_notification_id() == last_notification->session_local_id());
  }
  QueuedNotification entry;
  entry.set_active_notification_record_id(notify_record->id());
  // Provisional: replaced by the last entry's id if the two are merged.
  entry.set_session_local_id(mutable_session->highest_notification_id() + 1);
  entry.set_request_id(request_id);
  if (last_notification &&
      CanDedupLastNotification(*mutable_session, *last_notification, entry, db_wrapper)) {
    LOG(INFO) << "Deduping notification (session id, local id): (" << session_id << ", "
              << last_notification->session_local_id() << ")";
    entry.set_session_local_id(last_notification->session_local_id());
    // Has to come before RemoveLast, because the record id is read from the entry being removed.
    // The old record is deleted here if no other session refers to it.
    DecrementActiveNotificationRecordRefCount(last_notification->active_notification_record_id(),
                                              db_wrapper);
    queue->RemoveLast();
  } else {
    mutable_session->set_highest_notification_id(entry.session_local_id());
  }
  *queue->Add() = entry;
  // One reference for each queue entry; removing the entry later gives it back.
  notify_record->set_ref_count(notify_record->ref_count() + 1);
  CHECK(notify_record->ref_count() > 0);
}

// Says whether the new entry may take the place of the last one. The cheap tests on flag, request
// and sent id come first, and the two records are looked up only if those pass.
bool NotificationUtils::CanDedupLastNotification(const SessionRecord& session,
                                                 const QueuedNotification& last_notification,
                                                 const QueuedNotification& new_notification,
                                                 DbWrapper* db_wrapper) {
  if (!FLAGS_tolvane_dedup_notifications) return false;
  // Entries for different requests are each owed to the client, so neither may hide the other.
  if (last_notification.request_id() != new_notification.request_id()) return false;
  CHECK(last_notification.has_session_local_id());
  CHECK(session.highest_notification_id_sent_to_client() <= last_notification.session_local_id());
  // Once the last entry has been sent, new content under the same id could be missed by a client
  // that has already seen that id. With last id 7, replacing is possible while the highest sent id
  // is 6 or less, but not at 7.
  if (session.highest_notification_id_sent_to_client() == last_notification.session_local_id()) {
    return false;
  }
  auto last_record = GetActiveNotificationRecord(last_notification, db_wrapper);
  auto new_record = GetActiveNotificationRecord(new_notification, db_wrapper);
  if (!AreDeliveredNotificationsCompatibleForDedup(last_record->client_notification(),
                                                   new_record->client_notification())) {
    return false;
  }
  VLOG(2) << "Overwriting: " << last_notification.ShortDebugString() << " with "
          << new_notification.ShortDebugString() << " for session: " << session.session_id()
          << "\n. Notify records : \n"
          << last_record->ShortDebugString() << "\n"
          << new_record->ShortDebugString();
  return true;
}

// Both notifications answer the same request, which the caller has already compared. They must
// therefore be of the same kind and about the same lock, namespace or key, and a difference is
// fatal instead of a plain "no".
bool NotificationUtils::AreDeliveredNotificationsCompatibleForDedup(
    const ClientNotification& last, const ClientNotification& curr) {
  DbUtils::ValidateDeliveredNotification(last, false);
  DbUtils::ValidateDeliveredNotification(curr, false);
  if (last.has_lock_watch_notifications()) {
    CHECK(curr.has_lock_watch_notifications());
    CHECK(last.lock_watch_notifications().lock_name() == curr.lock_watch_notifications().lock_name());
    // Only news about the same constituent is replaced; dropping an entry about another one would
    // lose it for the client.
    return last.lock_watch_notifications().constituent_id() ==
           curr.lock_watch_notifications().constituent_id();
  }
  if (last.has_ns_watch_notifications()) {
    CHECK(curr.has_ns_watch_notifications());
    CHECK(last.ns_watch_notifications().ns() == curr.ns_watch_notifications().ns());
    return last.ns_watch_notifications().constituent_id() ==
           curr.ns_watch_notifications().constituent_id();
  }
  if (last.has_key_watch_notification()) {
    CHECK(curr.has_key_watch_notification());
    CHECK(last.key_watch_notification().key() == curr.key_watch_notification().key());
    // Versions must follow each other without a gap. If 4 is still unsent when 5 arrives, 5
    // replaces it, and 6 is then compared with 5; the client sees only the latest.
    CHECK(curr.key_watch_notification().version() == last.key_watch_notification().version() + 1);
    return true;
  }
  // Other kinds, such as lock acquired and lock yield, are each delivered.
  return false;
}

std::shared_ptr<const ActiveNotificationRecord> NotificationUtils::GetActiveNotificationRecord(
    const QueuedNotification& queued_notification, DbWrapper* db_wrapper) {
  CHECK(db_wrapper);
  CHECK(queued_notification.has_active_notification_record_id());
  auto db_value = db_wrapper->LookupDbValue(
      DbUtils::GetDbKeyForActiveNotificationRecord(queued_notification.active_notification_record_id()));
  // A queued entry holds a reference, so its record has to exist; a missing one means the counts
  // are wrong.
  CHECK(db_value);
  CHECK(db_value->has_active_notification_record());
  // Shares the value's ownership, so a private copy lives as long as the caller needs it.
  return std::shared_ptr<const ActiveNotificationRecord>(db_value,
                                                         &db_value->active_notification_record());
}

// Gives back the reference of one queue entry. A count of 3 becomes 2, while a count of 1 deletes
// the record, so zero is not stored by this path.
void NotificationUtils::DecrementActiveNotificationRecordRefCount(int64_t record_id,
                                                                  DbWrapper* db_wrapper) {
  CHECK(db_wrapper);
  const std::string key = DbUtils::GetDbKeyForActiveNotificationRecord(record_id);
  auto db_value = db_wrapper->MutableDbValue(key);
  CHECK(db_value);
  CHECK(db_value->has_active_notification_record());
  auto* record = db_value->mutable_active_notification_record();
  const int32_t ref_count = record->ref_count();
  CHECK(ref_count > 0);
  if (ref_count - 1 < 1) {
    // Logged before the delete, as the record should not be read through this pointer afterwards.
    VLOG(1) << "Notification update record deleted: " << record->ShortDebugString();
    db_wrapper->DeleteDbValue(key);
    return;
  }
  record->set_ref_count(ref_count - 1);
  VLOG(1) << "Notification update record ref count decremented: " << record->ShortDebugString();
}

// Drops the entries with ids up to and including max_id. Ids ascend from the front, so counting
// stops at the first larger one: with 5, 6, 7 and max_id 6, two are removed and 7 stays. A max_id
// below the first id removes nothing. The session's highest id is left alone, so numbering goes on
// from where it was.
void NotificationUtils::RemoveNotificationsFromSession(SessionRecord* session_record,
                                                       int64_t max_id, DbWrapper* db_wrapper) {
  CHECK(db_wrapper);
  CHECK(session_record);
  VLOG(1) << "RemoveNotificationsFromSession: " << "MaxId " << max_id << " : "
          << session_record->ShortDebugString();
  CHECK(session_record->legacy_unacked_notifications_deprecated_size() == 0 ||
        session_record->unacked_queued_notification_vec_size() == 0);
  if (session_record->legacy_unacked_notifications_deprecated_size() > 0) {
    auto* legacy = session_record->mutable_legacy_unacked_notifications_deprecated();
    int count = 0;
    while (count < legacy->size() && legacy->Get(count).notification_id() <= max_id) ++count;
    // Legacy entries are full copies, so there are no references to give back.
    legacy->DeleteSubrange(0, count);
    return;
  }
  auto* queue = session_record->mutable_unacked_queued_notification_vec();
  int count = 0;
  while (count < queue->size() && queue->Get(count).session_local_id() <= max_id) {
    // The entry stays in the queue while its record id is read; all counted entries are then cut
    // off in one step.
    DecrementActiveNotificationRecordRefCount(queue->Get(count).active_notification_record_id(),
                                              db_wrapper);
    ++count;
  }
  queue->DeleteSubrange(0, count);
}

// Copies queued notifications, oldest first, into the reply and returns the id of the last one
// copied, or 0 if there was none. It stops at the first id above max_persisted_notification_id or
// when the reply is full. The session is not changed, so the entries stay queued until
// RemoveNotificationsFromSession drops them.
int64_t NotificationUtils::PopulateDeliveredNotifications(
    const SessionRecord& session_record, int64_t max_persisted_notification_id,
    NotificationVec* delivered_notification_vec, DbWrapper* db_wrapper) {
  CHECK(db_wrapper);
  CHECK(delivered_notification_vec);
  CHECK(max_persisted_notification_id > 0);
  CHECK(session_record.legacy_unacked_notifications_deprecated_size() == 0 ||
        session_record.unacked_queued_notification_vec_size() == 0);
  const std::string& tenant_id = session_record.tenant_id();
  int64_t count = 0;
  int64_t bytes = 0;
  int64_t last_id = 0;
  // False once this reply is full.
  auto room_for = [&](const ClientNotification& notification) {
    // The test on count lets the first notification through even if the limit is set to 0, so the
    // queue always moves forward.
    if (count >= FLAGS_tolvane_server_max_notifications_per_keep_alive && count > 0) return false;
    const int64_t size = static_cast<int64_t>(notification.ByteSizeLong());
    // With the default limit, 8000000 bytes already taken and 500000 more would make 8500000, so
    // the reply ends there. A first notification that is larger than the whole limit still goes
    // out alone; otherwise it would block everything queued behind it.
    if (count > 0 && bytes + size > FLAGS_tolvane_server_max_keep_alive_reply_bytes) return false;
    bytes += size;
    ++count;
    return true;
  };
  // Takes its argument by value because clipping changes it, and the stored notification must stay
  // whole.
  auto append = [&](ClientNotification copy) {
    DbUtils::ValidateDeliveredNotification(copy, true);
    KeyDataObfuscator::MaybeClipKeyData(&copy, tenant_id);
    DbUtils::ValidateDeliveredNotification(copy, true);
    // Measured after clipping, so the size counted is the size sent. Callers stop at the first one
    // that does not fit instead of trying smaller ones behind it, which would leave a gap below
    // the returned id.
    if (!room_for(copy)) return false;
    // Read before the move on the next line empties the copy.
    last_id = copy.notification_id();
    *delivered_notification_vec->Add() = std::move(copy);
    return true;
  };
  if (session_record.legacy_unacked_notifications_deprecated_size() > 0) {
    for (const auto& notification : session_record.legacy_unacked_notifications_deprecated()) {
      // Legacy copies were given their ids when queued, so they can be compared and sent as they
      // are.
      if (notification.notification_id() > max_persisted_notification_id) break;
      if (!append(notification)) break;
    }
    return last_id;
  }
  for (const auto& queued : session_record.unacked_queued_notification_vec()) {
    if (queued.session_local_id() > max_persisted_notification_id) break;
    auto db_value = db_wrapper->LookupDbValue(
        DbUtils::GetDbKeyForActiveNotificationRecord(queued.active_notification_record_id()));
    CHECK(db_value);
    CHECK(db_value->has_active_notification_record());
    // The record may be shared by many sessions, so the id and request id of this session are set
    // on a copy only.
    ClientNotification copy = db_value->active_notification_record().client_notification();
    copy.set_notification_id(queued.session_local_id());
    SetRequestId(queued.request_id(), &copy);
    if (!append(std::move(copy))) break;
  }
  return last_id;
}

// The request id sits inside the message of each kind, so the kind has to be found first. A kind
// not listed here is fatal, which means that a new one must be added before it can be queued and
// delivered.
void NotificationUtils::SetRequestId(int64_t request_id, ClientNotification* notification) {
  CHECK(notification);
  if (notification->has_lock_acquired_notifications()) {
    notification->mutable_lock_acquired_notifications()->set_request_id(request_id);
  } else if (notification->has_lock_watch_notifications()) {
    notification->mutable_lock_watch_notifications()->set_request_id(request_id);
  } else if (notification->has_ns_watch_notifications()) {
    notification->mutable_ns_watch_notifications()->set_request_id(request_id);
  } else if (notification->has_lock_yield_notifications()) {
    notification->mutable_lock_yield_notifications()->set_request_id(request_id);
  } else if (notification->has_key_watch_notification()) {
    notification->mutable_key_watch_notification()->set_request_id(request_id);
  } else {
    LOG(FATAL) << "Unexpected notification type: " << notification->ShortDebugString();
  }
}

}  // namespace velantra::tolvane::server
