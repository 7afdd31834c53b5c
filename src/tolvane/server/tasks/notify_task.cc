/*
 * Delivers a session's notifications up to a fixed id and records how far delivery got. A run
 * tests mastership, loads the session record, collects the notifications and offers them to the
 * session tracker. Only when the tracker reports true does the record's highest sent id move; the
 * early returns leave it as it was.
 */
#include "tolvane/server/tasks/notify_task.h"

#include <glog/logging.h>

#include <algorithm>

#include "open_util/base/string_util.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/notification_utils.h"
#include "tolvane/server/session_tracker.h"

namespace velantra::tolvane::server {

// No RPC stands behind this task, so the base gets null for the rpc, the session info and the done
// callback.
NotifyTask::NotifyTask(TaskExecutor* task_executor, int64_t session_id,
                       int64_t max_persisted_notification_id)
    : TaskInterface(task_executor, nullptr, nullptr, nullptr, false),
      session_id_(session_id),
      max_persisted_notification_id_(max_persisted_notification_id) {
  CHECK(session_id >= 0);
  CHECK(max_persisted_notification_id > 0);
}

void NotifyTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                         const std::shared_ptr<misc::MemTracer>& mem_tracer) {
  CHECK(db_wrapper);
  CHECK(mem_tracer);
  // Queued once a keep-alive's batch was durable; the lease may have run
  // out since, and the session's client moves to the next master.
  if (!controller_->IsMaster()) {
    Trace(mem_tracer, 0, "No longer the master; not sending notifications.");
    return;
  }
  Trace(mem_tracer, 0,
        StringPrintf("Notify task for session: %ld with max persisted notification id: %ld.",
                     static_cast<long>(session_id_),
                     static_cast<long>(max_persisted_notification_id_)));
  auto db_value = db_wrapper->MutableDbValue(DbUtils::GetDbKeyForSessionRecord(session_id_));
  if (!db_value) {
    Trace(mem_tracer, 0, "Cannot find session, so bailing out.");
    return;
  }
  CHECK(db_value->has_session_record());
  SessionRecord* session_record = db_value->mutable_session_record();
  CHECK(session_record->session_id() == session_id_);
  NotificationUtils::NotificationVec notifications;
  NotificationUtils::PopulateDeliveredNotifications(*session_record, max_persisted_notification_id_,
                                                    &notifications, db_wrapper.get());
  // Stays -1 for an empty list, so the std::max below cannot raise a mark that is already 0 or
  // more.
  int64_t max_id_sent_to_client = -1;
  if (!notifications.empty()) {
    // Taking the last element as the highest id relies on the list being in ascending id order.
    max_id_sent_to_client = notifications.Get(notifications.size() - 1).notification_id();
    CHECK(max_id_sent_to_client <= max_persisted_notification_id_);
  }
  SessionTracker* tracker = controller_->session_tracker();
  CHECK(tracker);
  if (tracker->SendNotificationsIfKeepAlivePending(session_id_, notifications)) {
    // The mark never moves back: if it stands at 12 and this run sent up to 9, it stays 12.
    session_record->set_highest_notification_id_sent_to_client(
        std::max(session_record->highest_notification_id_sent_to_client(), max_id_sent_to_client));
  }
}

}  // namespace velantra::tolvane::server
