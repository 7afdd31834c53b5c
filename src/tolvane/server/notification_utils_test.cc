/*
 * Drives the notification bookkeeping through a fake host and reads the results back from its Db.
 * A test usually queues events in batches, then acknowledges or delivers them, and compares each
 * session's queue with the reference counts of the shared records. Both storage schemes are
 * covered, and so is the move of a session from one to the other. The last tests need no host:
 * they call static helpers directly on plain messages. Since record and session ids count up from
 * 1 on a new host, the expected numbers depend on the exact order of the calls before them.
 */
#include "tolvane/server/notification_utils.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ivra/base/users.pb.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/task_host_testing.h"

// The legacy list is read to show sessions still drain it.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace velantra::tolvane::server {
namespace {

using testing::FakeTaskHost;
using stub::ClientNotification;

using Watcher = testing::TestWatcher;

// The value is derived from the version (version 2 carries "v2"), so a delivered payload shows
// which event it came from. No ids are set, as QueueNotifications expects.
ClientNotification KeyChange(const std::string& key, int64_t version) {
  ClientNotification notification;
  auto* change = notification.mutable_key_watch_notification();
  change->set_key(key);
  change->set_version(version);
  change->set_value("v" + std::to_string(version));
  return notification;
}

// Every field but the constituent and the sequencer is fixed, so two of these differ only in what
// the dedup cases vary.
ClientNotification LockWatch(int64_t constituent_id, int64_t sequencer) {
  ClientNotification notification;
  auto* watch = notification.mutable_lock_watch_notifications();
  watch->set_lock_name("L");
  watch->set_constituent_id(constituent_id);
  watch->set_session_id(9);
  watch->set_sequencer(sequencer);
  watch->set_is_exclusive(true);
  watch->set_is_acquired(true);
  return notification;
}

// This kind is not merged even for one request id, which makes it the means to build a backlog
// with one entry per call.
ClientNotification LockAcquired(int64_t sequencer) {
  ClientNotification notification;
  notification.mutable_lock_acquired_notifications()->set_lock_name("L");
  notification.mutable_lock_acquired_notifications()->set_sequencer(sequencer);
  return notification;
}

class NotificationUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  // Replaces the whole host, so sessions, queues and the record id generator start over. Sessions
  // 1 to 3 exist afterwards and the shared scheme is on; a test that wants the legacy scheme must
  // switch it off after this call.
  void Reset() {
    host_.emplace();
    host_->MakeMaster();
    for (int64_t id : {1, 2, 3}) host_->AddSession(id);
    UseSharedRecords(true);
  }

  // Applies to the store as a whole and may be flipped in mid-test; legacy copies already queued
  // stay where they are.
  void UseSharedRecords(bool on) { host_->PutDataFormat(on); }

  // One batch under the global lock, flushed (the Db's consistency checks
  // run on the record) and durable before return.
  void Batch(const std::function<void(DbWrapper*)>& body) {
    // A failed assertion returns from Batch only, so the calling helper and test carry on. The raw
    // pointer handed to body is for use during the batch.
    ASSERT_TRUE(host_->Batch([&](const std::shared_ptr<DbWrapper>& w) { body(w.get()); }));
  }

  // One call is one event in one batch, hence at most one new shared record however many watchers
  // are listed.
  void Queue(const ClientNotification& notification, const std::vector<Watcher>& watchers) {
    Batch([&](DbWrapper* w) { NotificationUtils::QueueNotifications(notification, watchers, w); });
  }
  // The session's entries and the counts of the records they point to change in the same batch, so
  // the stored state never has one without the other.
  void Ack(int64_t session_id, int64_t max_id) {
    Batch([&](DbWrapper* w) {
      auto value = w->MutableDbValue(DbUtils::GetDbKeyForSessionRecord(session_id));
      NotificationUtils::RemoveNotificationsFromSession(value->mutable_session_record(), max_id, w);
    });
  }
  // Only moves the sent mark; nothing is delivered. Dedup then treats entries up to this id as
  // sent and leaves them alone.
  void MarkSent(int64_t session_id, int64_t id) {
    Batch([&](DbWrapper* w) {
      w->MutableDbValue(DbUtils::GetDbKeyForSessionRecord(session_id))
          ->mutable_session_record()
          ->set_highest_notification_id_sent_to_client(id);
    });
  }
  // Reads the session without changing it and does not move the sent mark, so a test that needs an
  // entry to count as sent must call MarkSent itself.
  std::vector<ClientNotification> Deliver(int64_t session_id, int64_t max_id) {
    NotificationUtils::NotificationVec out;
    Batch([&](DbWrapper* w) {
      auto value = w->LookupDbValue(DbUtils::GetDbKeyForSessionRecord(session_id));
      NotificationUtils::PopulateDeliveredNotifications(value->session_record(), max_id, &out, w);
    });
    return {out.begin(), out.end()};
  }

  // Returns a copy, because the looked-up value may go away with the temporary pointer. The
  // session must exist: the lookup result is dereferenced unchecked.
  SessionRecord Session(int64_t id) {
    return host_->db()->Lookup(DbUtils::GetDbKeyForSessionRecord(id))->session_record();
  }
  // Null once the last reference is gone, which is how tests check deletion.
  std::shared_ptr<const DbValue> Record(int64_t id) {
    return host_->db()->Lookup(DbUtils::GetDbKeyForActiveNotificationRecord(id));
  }
  // Gives -1 when the generator was never written, which tells "no shared record was ever made"
  // from the first id, 1.
  int64_t Generator() {
    auto value = host_->db()->Lookup(DbUtils::GetDbKeyForActiveNotificationRecordIdGenerator());
    return value ? value->active_notification_record_id_generator() : -1;
  }
  // (local id, record id, request id) of a session's queue.
  std::vector<std::vector<int64_t>> QueueOf(int64_t id) {
    std::vector<std::vector<int64_t>> out;
    // The named copy keeps the message alive through the loop; iterating straight over a
    // temporary's field would dangle.
    const SessionRecord session = Session(id);
    for (const auto& q : session.unacked_queued_notification_vec()) {
      out.push_back({q.session_local_id(), q.active_notification_record_id(), q.request_id()});
    }
    return out;
  }

  std::optional<FakeTaskHost> host_;
};

// The first event makes record 1 for session 1 alone, the second makes record 2 for all three.
// Session 1 therefore holds local ids 1 and 2, while sessions 2 and 3 hold local id 1 pointing to
// record 2.
TEST_F(NotificationUtilsTest, OneSharedRecordPerEventWithPerSessionIds) {
  Queue(KeyChange("a", 1), {{1, 10}});
  EXPECT_EQ(Generator(), 1);
  Queue(KeyChange("b", 1), {{1, 11}, {2, 20}, {3, 30}});
  EXPECT_EQ(Generator(), 2);
  EXPECT_EQ(QueueOf(1), (std::vector<std::vector<int64_t>>{{1, 1, 10}, {2, 2, 11}}));
  EXPECT_EQ(QueueOf(2), (std::vector<std::vector<int64_t>>{{1, 2, 20}}));
  EXPECT_EQ(QueueOf(3), (std::vector<std::vector<int64_t>>{{1, 2, 30}}));
  EXPECT_EQ(Session(1).highest_notification_id(), 2);
  ASSERT_TRUE(Record(2));
  EXPECT_EQ(Record(2)->active_notification_record().ref_count(), 3);
  // Stored without ids: those are the session's.
  EXPECT_FALSE(Record(2)->active_notification_record().client_notification().has_notification_id());
  EXPECT_FALSE(Record(2)
                   ->active_notification_record()
                   .client_notification()
                   .key_watch_notification()
                   .has_request_id());

  // Two of the three references to record 2 go, leaving 1. The largest int64 then clears both
  // entries of session 1, and each record is deleted with its last reference.
  Ack(2, 1);
  Ack(3, 1);
  EXPECT_EQ(Record(2)->active_notification_record().ref_count(), 1);
  Ack(1, std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(Record(1));
  EXPECT_FALSE(Record(2));
  EXPECT_TRUE(QueueOf(1).empty());
  // Acknowledgement leaves the id sequence alone.
  EXPECT_EQ(Session(1).highest_notification_id(), 2);
  // Neither sequence goes back after its entries are gone: the new entry has local id 3 and record
  // id 3.
  Queue(KeyChange("a", 2), {{1, 10}});
  EXPECT_EQ(QueueOf(1), (std::vector<std::vector<int64_t>>{{3, 3, 10}}));
}

TEST_F(NotificationUtilsTest, NoWatchersOrOnlyLegacySessionsMakeNoRecord) {
  // With no watcher the loop body never runs, so even under the shared scheme the generator stays
  // unwritten.
  Queue(KeyChange("a", 1), {});
  EXPECT_EQ(Generator(), -1);
  UseSharedRecords(false);
  Queue(KeyChange("a", 1), {{1, 10}, {2, 20}});
  EXPECT_EQ(Generator(), -1);
  const auto session = Session(2);
  ASSERT_EQ(session.legacy_unacked_notifications_deprecated_size(), 1);
  EXPECT_EQ(session.legacy_unacked_notifications_deprecated(0).notification_id(), 1);
  EXPECT_EQ(session.legacy_unacked_notifications_deprecated(0).key_watch_notification().request_id(),
            20);
  EXPECT_EQ(session.highest_notification_id(), 1);
}

// A session with legacy copies keeps using them after the switch until
// they are acknowledged; its ids continue across.
TEST_F(NotificationUtilsTest, LegacySessionDrainsBeforeUsingSharedRecords) {
  UseSharedRecords(false);
  Queue(KeyChange("a", 1), {{1, 10}});
  UseSharedRecords(true);
  // One call serves both schemes: session 1 still has a legacy copy and gets another, session 2
  // gets shared record 1. The two copies in session 1 stay separate although they are successive
  // versions for one request id.
  Queue(KeyChange("a", 2), {{1, 10}, {2, 20}});
  EXPECT_EQ(Session(1).legacy_unacked_notifications_deprecated_size(), 2);
  EXPECT_EQ(QueueOf(2), (std::vector<std::vector<int64_t>>{{1, 1, 20}}));
  auto delivered = Deliver(1, 5);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].notification_id(), 2);
  EXPECT_EQ(delivered[1].key_watch_notification().version(), 2);
  // This empties the legacy list, so the next event takes the shared path: local id 3 follows
  // legacy ids 1 and 2, and record 2 follows the one made for session 2.
  Ack(1, 2);
  Queue(KeyChange("a", 3), {{1, 10}});
  EXPECT_EQ(Session(1).legacy_unacked_notifications_deprecated_size(), 0);
  EXPECT_EQ(QueueOf(1), (std::vector<std::vector<int64_t>>{{3, 2, 10}}));
}

// The first event goes to sessions 1 and 2, the second to session 1 only. Session 2 thus keeps
// record 1 alive, and its count shows whether session 1 let go of it.
TEST_F(NotificationUtilsTest, DedupTable) {
  struct Case {
    const char* name;
    ClientNotification first, second;
    bool dedup_flag;
    bool first_sent;
    int64_t second_request_id;
    bool merged;
  };
  const Case cases[] = {
      {"next key version replaces", KeyChange("k", 1), KeyChange("k", 2), true, false, 10, true},
      {"already sent", KeyChange("k", 1), KeyChange("k", 2), true, true, 10, false},
      {"flag off", KeyChange("k", 1), KeyChange("k", 2), false, false, 10, false},
      {"other watch", KeyChange("k", 1), KeyChange("k", 2), true, false, 11, false},
      {"lock watch, same constituent", LockWatch(4, 1), LockWatch(4, 2), true, false, 10, true},
      {"lock watch, other constituent", LockWatch(4, 1), LockWatch(5, 2), true, false, 10, false},
      {"lock acquired never", LockAcquired(1), LockAcquired(2), true, false, 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gflags::FlagSaver saver;
    FLAGS_tolvane_dedup_notifications = c.dedup_flag;
    // Record ids must restart at 1 for every case, or the expected queues below would fit only the
    // first.
    Reset();
    Queue(c.first, {{1, 10}, {2, 20}});
    if (c.first_sent) MarkSent(1, 1);
    Queue(c.second, {{1, c.second_request_id}});
    // The merged entry keeps local id 1 but now points to record 2, and the highest id does not
    // advance. Record 1 drops from two references to one.
    if (c.merged) {
      EXPECT_EQ(QueueOf(1), (std::vector<std::vector<int64_t>>{{1, 2, 10}}));
      EXPECT_EQ(Session(1).highest_notification_id(), 1);
      // Session 2 still holds the first record.
      EXPECT_EQ(Record(1)->active_notification_record().ref_count(), 1);
      auto delivered = Deliver(1, 1);
      ASSERT_EQ(delivered.size(), 1u);
      // Comparing the bytes covers every field: the delivered message must be the second event
      // plus the session's ids, with nothing left over from the first.
      EXPECT_EQ(delivered[0].SerializeAsString(), [&] {
        ClientNotification want = c.second;
        want.set_notification_id(1);
        NotificationUtils::SetRequestId(10, &want);
        return want.SerializeAsString();
      }());
      Ack(2, 1);
      EXPECT_FALSE(Record(1));
    } else {
      EXPECT_EQ(QueueOf(1), (std::vector<std::vector<int64_t>>{{1, 1, 10}, {2, 2, c.second_request_id}}));
      EXPECT_EQ(Session(1).highest_notification_id(), 2);
    }
  }
}

std::vector<int64_t> Ids(const std::vector<ClientNotification>& notifications) {
  std::vector<int64_t> out;
  for (const auto& n : notifications) out.push_back(n.notification_id());
  return out;
}

// Delivery fills in ids and request ids, stops at the persisted limit and
// never removes; dedup only looks at the newest entry.
TEST_F(NotificationUtilsTest, DeliveryFillsIdsAndNeverRemoves) {
  // The two changes of "k" are successive versions of one watch, but a lock entry lies between
  // them, so they are not merged and four entries remain.
  Queue(KeyChange("k", 1), {{1, 10}});
  Queue(LockAcquired(7), {{1, 12}});
  Queue(KeyChange("k", 2), {{1, 10}});
  Queue(LockAcquired(8), {{1, 12}});
  auto delivered = Deliver(1, 3);
  EXPECT_EQ(Ids(delivered), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(delivered[1].lock_acquired_notifications().request_id(), 12);
  EXPECT_EQ(delivered[2].key_watch_notification().request_id(), 10);
  EXPECT_EQ(delivered[2].key_watch_notification().version(), 2);
  EXPECT_EQ(Ids(Deliver(1, 3)), (std::vector<int64_t>{1, 2, 3}));
  Ack(1, 2);
  // The first remaining entry has id 3, above the limit of 2, so nothing is delivered although the
  // queue is not empty.
  EXPECT_TRUE(Deliver(1, 2).empty());
  EXPECT_EQ(Ids(Deliver(1, 100)), (std::vector<int64_t>{3, 4}));
  // Acknowledging below the first entry removes nothing.
  Ack(1, 1);
  EXPECT_EQ(QueueOf(1).size(), 2u);
}

// Every kind of notification that carries data reaches a tenant's session
// cut to that tenant's share, in both storage schemes; a session without a
// tenant gets it whole.
TEST_F(NotificationUtilsTest, TenantSessionsGetOnlyTheirShareOfEveryKind) {
  ivra::UsersProto users;
  for (const char* tenant : {"t1/", "t2/"}) {
    auto* user = users.add_user_vec();
    user->set_username(std::string("user of ") + tenant);
    user->set_domain("LOCAL");
    user->set_created_time_msecs(1);
    user->set_tenant_id(tenant);
  }
  // The same bytes, holding users of both tenants, go into all three kinds, so one expected list
  // per session fits each of them.
  const std::string data = users.SerializeAsString();
  ClientNotification key = KeyChange("ivra_users", 1);
  key.mutable_key_watch_notification()->set_value(data);
  ClientNotification lock = LockWatch(5, 1);
  lock.mutable_lock_watch_notifications()->set_lock_name("ivra_users");
  lock.mutable_lock_watch_notifications()->set_data(data);
  ClientNotification ns;
  auto* live = ns.mutable_ns_watch_notifications();
  live->set_ns("ivra_users");
  live->set_constituent_id(5);
  live->set_session_id(9);
  live->set_is_alive(true);
  live->set_data(data);
  // Anything that is neither a key nor a lock watch is read as a namespace watch, so only these
  // three kinds may be passed.
  auto data_of = [](const ClientNotification& n) {
    if (n.has_key_watch_notification()) return n.key_watch_notification().value();
    if (n.has_lock_watch_notifications()) return n.lock_watch_notifications().data();
    return n.ns_watch_notifications().data();
  };
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared);
    Reset();
    // Must follow Reset, which turns the shared scheme back on.
    UseSharedRecords(shared);
    // Reset adds only sessions 1 to 3; this one gets no tenant and serves as the unclipped case.
    host_->AddSession(4);
    Batch([&](DbWrapper* w) {
      for (const auto& [id, tenant] : {std::pair<int64_t, const char*>{1, "t1/"}, {2, "t2/"}}) {
        w->MutableDbValue(DbUtils::GetDbKeyForSessionRecord(id))
            ->mutable_session_record()
            ->set_tenant_id(tenant);
      }
    });
    // A session uses one request id for all three events, yet they differ in kind and stay
    // separate, giving ids 1 to 3.
    for (const auto* n : {&key, &lock, &ns}) Queue(*n, {{1, 10}, {2, 20}, {4, 40}});
    for (const auto& [session, want] :
         {std::pair<int64_t, std::vector<std::string>>{1, {"user of t1/"}},
          {2, {"user of t2/"}},
          {4, {"user of t1/", "user of t2/"}}}) {
      SCOPED_TRACE(session);
      const auto delivered = Deliver(session, 3);
      ASSERT_EQ(delivered.size(), 3u);
      for (const auto& n : delivered) {
        ivra::UsersProto got;
        ASSERT_TRUE(got.ParseFromString(data_of(n))) << n.ShortDebugString();
        std::vector<std::string> names;
        for (const auto& user : got.user_vec()) names.push_back(user.username());
        EXPECT_EQ(names, want) << n.ShortDebugString();
      }
    }
  }
}

// A long unread backlog goes out over several replies, never as one
// oversized reply; the first notification always goes.
TEST_F(NotificationUtilsTest, OneReplyCarriesABoundedShare) {
  for (int64_t v = 1; v <= 5; ++v) Queue(LockAcquired(v), {{1, 12}});
  gflags::FlagSaver saver;
  FLAGS_tolvane_server_max_notifications_per_keep_alive = 2;
  EXPECT_EQ(Ids(Deliver(1, 5)), (std::vector<int64_t>{1, 2}));
  // Lifts the count limit out of the way so that the byte limit acts alone. One byte is too small
  // for any of these, yet id 1 is still sent.
  FLAGS_tolvane_server_max_notifications_per_keep_alive = 100;
  FLAGS_tolvane_server_max_keep_alive_reply_bytes = 1;
  EXPECT_EQ(Ids(Deliver(1, 5)), (std::vector<int64_t>{1}));
  // With only entry 5 left it becomes the first of its reply and goes out despite the byte limit,
  // so a backlog can always drain.
  Ack(1, 4);
  EXPECT_EQ(Ids(Deliver(1, 5)), (std::vector<int64_t>{5}));
}

// A new master reading the log back finds every record's count equal to
// the entries that point to it (recovery checks this and stops otherwise).
TEST_F(NotificationUtilsTest, RecoveryAgreesWithTheReferenceCounts) {
  // Record 1 starts with three references. The second event replaces it on sessions 1 and 3 but is
  // appended on session 2, leaving record 1 with one reference and record 2 with three. Clearing
  // session 3 brings record 2 down to two. The lock event then becomes local id 3 on session 2.
  Queue(KeyChange("a", 1), {{1, 10}, {2, 20}, {3, 30}});
  MarkSent(2, 1);
  Queue(KeyChange("a", 2), {{1, 10}, {2, 20}, {3, 30}});  // merged on 1 and 3
  Ack(3, std::numeric_limits<int64_t>::max());
  Queue(LockAcquired(1), {{2, 21}});

  auto store = std::make_shared<storage::ScriptedRecordStore>();
  for (const auto& record : host_->store()->written()) store->recovery_records.push_back(record);
  auto runner = std::make_shared<testing::TestThreadRunner>();
  auto wal = std::make_shared<storage::WriteAheadLog>(store, storage::WriteAheadLog::Params());
  // Declared before the Db because the callback writes to it by reference and it has to outlive
  // that object.
  std::vector<SessionRecord> sessions;
  auto db = std::make_shared<Db>(nullptr, runner, wal,
                                 [&](std::vector<SessionRecord> s) { sessions = std::move(s); });
  // Runs tasks until none is ready, including those queued by earlier ones; the checks below need
  // recovery to have finished.
  while (runner->RunReady() > 0) {
  }
  ASSERT_TRUE(db->recovery_done());
  EXPECT_EQ(sessions.size(), 3u);
  auto first = db->Lookup(DbUtils::GetDbKeyForActiveNotificationRecord(1));
  ASSERT_TRUE(first);  // still held by session 2, whose copy was sent
  EXPECT_EQ(first->active_notification_record().ref_count(), 1);
  auto second = db->Lookup(DbUtils::GetDbKeyForActiveNotificationRecord(2));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->active_notification_record().ref_count(), 2);
  EXPECT_EQ(db->Lookup(DbUtils::GetDbKeyForSessionRecord(2))->session_record().highest_notification_id(), 3);
}

// A notification with no sub-message has nowhere to keep a request id, so the process stops
// instead of going on without one.
TEST(NotificationUtilsDeathTest, BrokenInvariantsStop) {
  ClientNotification none;
  EXPECT_DEATH(NotificationUtils::SetRequestId(1, &none), "Unexpected notification type: ");
}

// A request id the client reused for something else meets an unrelated
// notification: the two are kept apart.
TEST(NotificationDedupTest, NotificationsOfReusedRequestIdsAreNotMerged) {
  // Only the contents are compared here, with no session or flag involved. Key changes need the
  // same key and the directly following version: 1 then 2 fits, 1 then 3 leaves a gap.
  EXPECT_TRUE(NotificationUtils::AreDeliveredNotificationsCompatibleForDedup(KeyChange("k", 1),
                                                                            KeyChange("k", 2)));
  EXPECT_FALSE(NotificationUtils::AreDeliveredNotificationsCompatibleForDedup(KeyChange("k", 1),
                                                                             KeyChange("k", 3)));
  EXPECT_FALSE(NotificationUtils::AreDeliveredNotificationsCompatibleForDedup(KeyChange("k", 1),
                                                                             KeyChange("j", 2)));
  EXPECT_FALSE(NotificationUtils::AreDeliveredNotificationsCompatibleForDedup(KeyChange("k", 1),
                                                                             LockAcquired(1)));
  // Both concern locks, but they are different sub-messages and so do not match.
  EXPECT_FALSE(NotificationUtils::AreDeliveredNotificationsCompatibleForDedup(LockWatch(1, 0),
                                                                             LockAcquired(1)));
  EXPECT_FALSE(NotificationUtils::AreDeliveredNotificationsCompatibleForDedup(LockWatch(1, 0),
                                                                             KeyChange("k", 1)));
}

// Removal does not keep the order: taking index 0 out of 1, 2, 3 moves the last entry into the
// hole and gives 3, 2. Index 2 is then out of range for the two entries left, and the call stops
// the process.
TEST(DbUtilsRepeatedFieldTest, LastEntryTakesTheRemovedPlace) {
  KeyRecord record;
  for (int64_t id : {1, 2, 3}) record.add_watchers()->set_session_id(id);
  DbUtils::DeleteEntryFromRepeatedFieldWithoutOrdering(record.mutable_watchers(), 0);
  ASSERT_EQ(record.watchers_size(), 2);
  EXPECT_EQ(record.watchers(0).session_id(), 3);
  EXPECT_EQ(record.watchers(1).session_id(), 2);
  EXPECT_DEATH(DbUtils::DeleteEntryFromRepeatedFieldWithoutOrdering(record.mutable_watchers(), 2),
               "index < size");
}

}  // namespace
}  // namespace velantra::tolvane::server
