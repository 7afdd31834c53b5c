// Bookkeeping of watch notifications inside one batch: queueing an event on
// every watching session, per-session ids, merging a new notification into
// the last unsent one of the same watch, acknowledgement and building the
// list a KeepAlive reply carries. Keeps no state: everything lives in Db
// values reached through the batch's DbWrapper.
//
// Two storage schemes: one shared, reference-counted ActiveNotificationRecord
// per event with a small QueuedNotification entry per session (current), or
// a full copy per session in the session's legacy list (stores whose data
// format has not moved forward, and sessions still draining legacy copies).
#pragma once

#include <gflags/gflags_declare.h>
#include <glog/logging.h>

#include <cstdint>
#include <memory>

#include "tolvane/server/db/record.pb.h"
#include "tolvane/server/db_wrapper.h"
#include "tolvane/server/stub/tolvane.pb.h"

DECLARE_bool(tolvane_dedup_notifications);
DECLARE_int64(tolvane_server_max_notifications_per_keep_alive);
DECLARE_int64(tolvane_server_max_keep_alive_reply_bytes);

namespace velantra::tolvane::server {

class NotificationUtils {
 public:
  using ClientNotification = stub::ClientNotification;
  using QueuedNotification = SessionRecord::QueuedNotification;
  using NotificationVec = google::protobuf::RepeatedPtrField<ClientNotification>;

  // Queues notification (as built: without ids) on the session of every
  // watcher, in the sequence's order. Watchers offer session_id() and
  // request_id(). At most one shared record is made per call, and none when
  // no watcher uses the shared scheme.
  template <typename Watchers>
  static void QueueNotifications(const ClientNotification& notification, const Watchers& watchers,
                                 DbWrapper* db_wrapper);
  template <typename Watchers>
  static void QueueNotifications(const ClientNotification& notification, const Watchers& watchers,
                                 const std::shared_ptr<DbWrapper>& db_wrapper) {
    QueueNotifications(notification, watchers, db_wrapper.get());
  }

  // True while the store has not switched to shared records, or the session
  // still holds legacy copies.
  static bool ShouldUseDeprecatedNotificationForSession(int64_t session_id, DbWrapper* db_wrapper);

  // Gives notification the session's next id and appends a copy to the
  // session's legacy list.
  static void AssignIdAndQueueNotificationDeprecated(
      const std::shared_ptr<ClientNotification>& notification, int64_t session_id,
      DbWrapper* db_wrapper);

  // Next shared record id; the first on a store is 1.
  static int64_t GenerateIdForActiveNotification(DbWrapper* db_wrapper);
  // A new value under the next record's key, with only the record's id set.
  static std::shared_ptr<DbValue> CreateNewActiveNotificationRecord(DbWrapper* db_wrapper);

  // Queues one entry for notify_record on the session, replacing the last
  // unsent entry of the same watch when dedup allows; adds one reference.
  static void AddQueuedNotificationToSession(int64_t session_id, int64_t request_id,
                                             ActiveNotificationRecord* notify_record,
                                             DbWrapper* db_wrapper);

  static bool CanDedupLastNotification(const SessionRecord& session,
                                       const QueuedNotification& last_notification,
                                       const QueuedNotification& new_notification,
                                       DbWrapper* db_wrapper);
  static bool AreDeliveredNotificationsCompatibleForDedup(const ClientNotification& last,
                                                          const ClientNotification& curr);

  // The record as this batch sees it.
  static std::shared_ptr<const ActiveNotificationRecord> GetActiveNotificationRecord(
      const QueuedNotification& queued_notification, DbWrapper* db_wrapper);

  // Drops one reference; the record is deleted with its last one.
  static void DecrementActiveNotificationRecordRefCount(int64_t record_id, DbWrapper* db_wrapper);

  // Removes the leading entries with ids at or below max_id (every entry
  // for the largest int64), dropping their references.
  static void RemoveNotificationsFromSession(SessionRecord* session_record, int64_t max_id,
                                             DbWrapper* db_wrapper);

  // Appends the leading entries with ids at or below
  // max_persisted_notification_id, filled in and clipped for the session's
  // tenant; the session is not changed. One reply holds at most
  // tolvane_server_max_notifications_per_keep_alive notifications and, past
  // the first, tolvane_server_max_keep_alive_reply_bytes; the rest go in
  // later replies. Returns the id of the last one appended, or 0.
  static int64_t PopulateDeliveredNotifications(const SessionRecord& session_record,
                                                int64_t max_persisted_notification_id,
                                                NotificationVec* delivered_notification_vec,
                                                DbWrapper* db_wrapper);

  // Stores request_id in the one sub-message present.
  static void SetRequestId(int64_t request_id, ClientNotification* notification);
};

template <typename Watchers>
void NotificationUtils::QueueNotifications(const ClientNotification& notification,
                                           const Watchers& watchers, DbWrapper* db_wrapper) {
  CHECK(db_wrapper);
  std::shared_ptr<DbValue> record_value;
  for (const auto& watcher : watchers) {
    const int64_t session_id = watcher.session_id();
    if (ShouldUseDeprecatedNotificationForSession(session_id, db_wrapper)) {
      auto copy = std::make_shared<ClientNotification>(notification);
      SetRequestId(watcher.request_id(), copy.get());
      AssignIdAndQueueNotificationDeprecated(copy, session_id, db_wrapper);
      continue;
    }
    if (!record_value) {
      record_value = CreateNewActiveNotificationRecord(db_wrapper);
      *record_value->mutable_active_notification_record()->mutable_client_notification() =
          notification;
    }
    AddQueuedNotificationToSession(session_id, watcher.request_id(),
                                   record_value->mutable_active_notification_record(), db_wrapper);
  }
}

}  // namespace velantra::tolvane::server
