/*
 * Pins down which values the database accepts by checking single values against a small prepared
 * state. A test applies neighbouring records with Put and then passes a candidate to Check, which
 * returns or ends the process with a failed check whose text the test matches. The checks follow
 * references between records, so a session must be applied before a key, lock or namespace naming
 * it can pass, and the records a session refers to must be applied before the session can. Many
 * cases change one place in a copy of a passing value, so that a single rule is broken.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "open_util/storage/storage_testing.h"
#include "open_util/thread/test_runner.h"
#include "tolvane/server/db/db.h"
#include "tolvane/server/db/db_utils.h"

namespace velantra::tolvane::server {
namespace {

using RR = SessionRecord::RegisteredRequest;

// A recovered, empty Db whose shards a test fills without the per-value
// checks and then checks single values against.
class DbChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_style_ = GTEST_FLAG_GET(death_test_style);
    // The threadsafe style runs the test again from its start in a new process for each death
    // statement, so the child rebuilds the applied records itself. The flag is global to the
    // process, hence the saved copy that TearDown puts back.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto store = std::make_shared<storage::ScriptedRecordStore>();
    wal_ = std::make_shared<storage::WriteAheadLog>(store, storage::WriteAheadLog::Params());
    runner_ = std::make_shared<thread::ManualRunner>();
    db_ = std::make_shared<Db>(nullptr, runner_, wal_, nullptr);
    // Recovery is carried by work on the manual runner, which moves only when told to. Without
    // this call the assertion below would fail.
    runner_->RunReady();
    ASSERT_TRUE(db_->recovery_done());
  }
  void TearDown() override {
    db_.reset();
    GTEST_FLAG_SET(death_test_style, saved_style_);
  }

  // A later Put under the same key replaces the earlier value, which the tests use to repair a
  // state. It also takes states that Check rejects, such as a session with a watch on key b while
  // Key:b lists no watcher.
  void Put(const std::string& key, const DbValue& value) {
    TolvaneWALRecord r;
    r.add_updated_keys(key);
    *r.add_updated_values() = value;
    db_->ApplyWALRecord(r, false);
  }
  // The value may differ from the one applied under the same key: session 1 is checked with
  // constituent 6 below while the applied session holds 5.
  void Check(const std::string& key, const DbValue& value) { db_->SanityCheckDbValue(key, value); }

  // Each resource is a type, an entity name and a request id. With no queued notifications, a
  // highest notification id of 0 passes the checks.
  static DbValue Session(int64_t id, const std::vector<std::tuple<RR::Type, std::string, int64_t>>&
                                         resources = {}) {
    DbValue v;
    auto* s = v.mutable_session_record();
    s->set_session_id(id);
    s->set_expiration_time_msec(0);
    s->set_highest_notification_id(0);
    for (const auto& [type, name, rid] : resources) {
      auto* r = s->add_resources();
      r->set_type(type);
      r->set_entity_name(name);
      r->set_request_id(rid);
    }
    return v;
  }
  // Takes the key from the id inside the value, so the two cannot disagree here. Tests of a
  // mismatched key call Check directly.
  void PutSession(const DbValue& v) {
    Put(DbUtils::GetDbKeyForSessionRecord(v.session_record().session_id()), v);
  }
  // Each pair in w is a session id followed by a request id, and has to match a kKeyWatch resource
  // of that session for the key to pass.
  static DbValue Key(const std::string& name, const std::vector<std::pair<int64_t, int64_t>>& w) {
    DbValue v;
    v.mutable_key_record()->set_key(name);
    v.mutable_key_record()->set_version(0);
    for (const auto& [sid, rid] : w) {
      auto* x = v.mutable_key_record()->add_watchers();
      x->set_session_id(sid);
      x->set_request_id(rid);
    }
    return v;
  }
  static DbValue Active(int64_t id, int32_t refs) {
    DbValue v;
    auto* a = v.mutable_active_notification_record();
    a->set_id(id);
    // Gives the client notification exactly one kind, which the check counts. Clearing it later
    // brings the count to 0.
    a->mutable_client_notification()->mutable_lock_yield_notifications()->set_lock_name("l");
    a->set_ref_count(refs);
    return v;
  }

  std::string saved_style_;
  std::shared_ptr<storage::WriteAheadLog> wal_;
  std::shared_ptr<thread::ManualRunner> runner_;
  std::shared_ptr<Db> db_;
};

TEST_F(DbChecksTest, ExactlyOneMemberAndGenerators) {
  EXPECT_DEATH(Check("Key:a", DbValue()), "Check failed: found ");
  // The key record itself matches Key:a, so the check gets past it and fails only on meeting the
  // lock record as a second member.
  DbValue two = Key("a", {});
  two.mutable_lock_record()->set_lock_name("a");
  two.mutable_lock_record()->set_sequencer(0);
  EXPECT_DEATH(Check("Key:a", two), "Check failed: !found ");
  // The key record is checked before the second member is seen.
  EXPECT_DEATH(Check("Key:b", two), "GetDbKeyForKeyRecord\\(record.key\\(\\)\\) == db_key");

  auto gen = [](auto setter) {
    DbValue v;
    setter(&v);
    return v;
  };
  // Setting a generator to 0 still makes it present, so the value gets past the test for a member
  // and fails on its lower bound instead.
  EXPECT_DEATH(Check("IdGenSession:", gen([](DbValue* v) { v->set_session_id_generator(0); })),
               "db_value.session_id_generator\\(\\) >= 1 \\(0 vs. 1\\)");
  EXPECT_DEATH(
      Check("IdGenIncarnation:", gen([](DbValue* v) { v->set_incarnation_id_generator(0); })),
      "db_value.incarnation_id_generator\\(\\) >= 1");
  EXPECT_DEATH(Check("NewLockSequencerGenerator:",
                     gen([](DbValue* v) { v->set_newlock_sequencer_generator(-2); })),
               "db_value.newlock_sequencer_generator\\(\\) >= -1");
  // The lowest value allowed is -1 here, against 1 for the session and incarnation generators. The
  // active notification generator below passes with 0.
  Check("NewLockSequencerGenerator:",
        gen([](DbValue* v) { v->set_newlock_sequencer_generator(-1); }));
  Check("IdActiveNotificationGenerator:",
        gen([](DbValue* v) { v->set_active_notification_record_id_generator(0); }));
  // Only the record kinds compare their key.
  Check("Key:unrelated", gen([](DbValue* v) { v->set_session_id_generator(5); }));
  // Calling the mutable accessor is enough to make an empty record present, so these values have
  // their one member with no field set.
  Check("Lock:x", gen([](DbValue* v) { v->mutable_data_format_record(); }));
  Check("Session:1", gen([](DbValue* v) { v->mutable_constituent_stats_record(); }));
}

// Builds one lock per case and a session that mirrors its requesters, so that only the order of
// holders and waiters can fail. The expected messages fit a walk from the last requester to the
// first. For a waiter followed by a shared holder, the holder sets the state to kShared, which is
// 1, and the waiter in front of it then fails with 1 vs. 0.
TEST_F(DbChecksTest, LockQueues) {
  struct Case {
    std::vector<std::pair<bool, bool>> requesters;  // (held, exclusive)
    const char* death;                              // null: passes
  };
  // Holders come before waiters, and several holders must all be shared. An empty queue passes, so
  // the rule that someone holds the lock applies only once there are requesters, as the last case
  // shows with two waiters and no holder.
  const std::vector<Case> cases = {
      {{}, nullptr},
      {{{true, true}, {false, true}, {false, false}}, nullptr},
      {{{true, false}, {true, false}, {false, true}}, nullptr},
      {{{false, true}, {true, false}}, "lock_state == kFree \\(1 vs. 0\\)"},
      {{{true, true}, {true, false}}, "lock_state == kFree \\(1 vs. 0\\)"},
      {{{true, false}, {true, true}}, "lock_state == kFree \\|\\| lock_state == kShared"},
      {{{false, true}, {false, true}}, "Check failed: lock_state != kFree "},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    const std::string name = "l" + std::to_string(c);
    DbValue lock;
    lock.mutable_lock_record()->set_lock_name(name);
    lock.mutable_lock_record()->set_sequencer(3);
    std::vector<std::tuple<RR::Type, std::string, int64_t>> resources;
    int64_t rid = 1;
    for (const auto& [held, exclusive] : cases[c].requesters) {
      auto* r = lock.mutable_lock_record()->add_requesters();
      r->set_session_id(1);
      r->set_request_id(rid);
      r->set_constituent_id(1);
      r->set_is_exclusive(exclusive);
      r->set_is_force(false);
      r->set_is_held(held);
      // The resource gets the same request id as the requester just added, and only then does the
      // counter move on.
      resources.emplace_back(RR::kLockRequest, name, rid++);
    }
    // Replaces session 1 on each turn, so it refers to the current lock alone and not to those of
    // earlier cases, which were never applied.
    PutSession(Session(1, resources));
    if (cases[c].death) {
      EXPECT_DEATH(Check("Lock:" + name, lock), cases[c].death) << c;
    } else {
      Check("Lock:" + name, lock);
    }
  }
}

// Each watcher needs a resource in its session and each resource a watcher in its record. The test
// breaks one direction at a time, then applies the matching pair and checks both sides.
TEST_F(DbChecksTest, WatchersAndSessionsMirrorEachOther) {
  // A watcher whose session lacks the resource, and a resource whose record
  // lacks the watcher.
  PutSession(Session(1, {{RR::kKeyWatch, "b", 7}}));
  Put("Key:b", Key("b", {}));
  // Session 1 exists and has request id 7, but for key b. The match therefore takes in the entity
  // name as well as the type and the request id.
  EXPECT_DEATH(Check("Key:a", Key("a", {{1, 7}})),
               "Check failed: found Resource type 0 with request id 7 not found in session 1");
  EXPECT_DEATH(Check("Session:1", Session(1, {{RR::kKeyWatch, "b", 7}})),
               "\\(session_id, request_id\\) - \\(1, 7\\) not found.");
  EXPECT_DEATH(Check("Key:a", Key("a", {{9, 1}})),
               "session_db_value.has_session_record\\(\\)  expected session: Session:9");
  // A resource on a record that is not there.
  EXPECT_DEATH(Check("Session:1", Session(1, {{RR::kLockWatch, "none", 1}})),
               "db_value.has_lock_record\\(\\)");
  Put("Key:b", Key("b", {{1, 7}}));
  Check("Session:1", Session(1, {{RR::kKeyWatch, "b", 7}}));
  Check("Key:b", Key("b", {{1, 7}}));

  // The same pair twice among a lock's watchers.
  PutSession(Session(2, {{RR::kLockWatch, "w", 1}}));
  DbValue lock;
  lock.mutable_lock_record()->set_lock_name("w");
  lock.mutable_lock_record()->set_sequencer(0);
  for (int ii = 0; ii < 2; ++ii) {
    auto* w = lock.mutable_lock_record()->add_watchers();
    w->set_session_id(2);
    w->set_request_id(1);
  }
  EXPECT_DEATH(Check("Lock:w", lock),
               "request_set.size\\(\\) == request_list.size\\(\\) \\* 1ULL \\(1 vs. 2\\)");
}

TEST_F(DbChecksTest, Namespaces) {
  // For a liveness registration the request id field carries the constituent id, here 5. For a
  // liveness watch it is an ordinary request id, here 3.
  PutSession(Session(1, {{RR::kLivenessRegistration, "n", 5}, {RR::kLivenessWatch, "n", 3}}));
  DbValue ns;
  ns.mutable_name_space_record()->set_name_space("n");
  auto* c = ns.mutable_name_space_record()->add_registered_constituents();
  c->set_constituent_id(5);
  c->set_session_id(1);
  auto* w = ns.mutable_name_space_record()->add_watchers();
  w->set_session_id(1);
  w->set_request_id(3);
  Check("Namespace:n", ns);  // no statistics record: passes
  // The session check looks the namespace up in the database, so the record must be applied before
  // session 1 can pass.
  Put("Namespace:n", ns);
  Check("Session:1",
        Session(1, {{RR::kLivenessRegistration, "n", 5}, {RR::kLivenessWatch, "n", 3}}));
  EXPECT_DEATH(Check("Session:1", Session(1, {{RR::kLivenessRegistration, "n", 6}})),
               "\\(session_id, constituent_id\\) - \\(1, 6\\) not found.");

  // A statistics record is optional, but once present its last known session must be the one that
  // registered the constituent. Here that is 2 against 1.
  DbValue stats;
  stats.mutable_constituent_stats_record()->set_last_known_session_id(2);
  Put("Constituent:n:5", stats);
  EXPECT_DEATH(Check("Namespace:n", ns),
               "Session id mismatch between constituent record and namespace record");
  stats.mutable_constituent_stats_record()->set_last_known_session_id(1);
  Put("Constituent:n:5", stats);
  Check("Namespace:n", ns);

  DbValue dup = ns;
  *dup.mutable_name_space_record()->add_registered_constituents() = *c;
  EXPECT_DEATH(Check("Namespace:n", dup), "found_constituents.size\\(\\) ==");
  DbValue other = ns;
  // Session 1 holds a registration for constituent 5 only, so 8 has nothing to match on the
  // session's side.
  other.mutable_name_space_record()->mutable_registered_constituents(0)->set_constituent_id(8);
  EXPECT_DEATH(Check("Namespace:n", other),
               "\\(ns, constituent\\) - \\(n, 8\\), not found in session 1");
}

TEST_F(DbChecksTest, SessionNotifications) {
  // The queue entries below refer to these records by id, and the check looks each of them up.
  for (int64_t id : {5, 6, 7}) Put(DbUtils::GetDbKeyForActiveNotificationRecord(id), Active(id, 1));
  DbValue s = Session(1);
  for (int64_t id : {5, 6, 7}) {
    auto* q = s.mutable_session_record()->add_unacked_queued_notification_vec();
    q->set_active_notification_record_id(id);
    q->set_session_local_id(id);
    q->set_request_id(1);
  }
  // Must equal the local id of the last queued entry, and the local ids must rise by one: 5, 6, 7.
  s.mutable_session_record()->set_highest_notification_id(7);
  Check("Session:1", s);

  DbValue higher = s;
  higher.mutable_session_record()->set_highest_notification_id(8);
  EXPECT_DEATH(Check("Session:1", higher),
               "session_record.highest_notification_id\\(\\) == last_notification.session_local_id");
  DbValue gap = s;
  // The ids become 5, 6, 9, which also leaves the highest id of 7 wrong. The expected text shows
  // that the gap is reported first.
  gap.mutable_session_record()->mutable_unacked_queued_notification_vec(2)->set_session_local_id(9);
  EXPECT_DEATH(Check("Session:1", gap), "curr.session_local_id\\(\\) == prev.session_local_id");
  DbValue missing = s;
  missing.mutable_session_record()
      ->mutable_unacked_queued_notification_vec(1)
      ->set_active_notification_record_id(40);
  EXPECT_DEATH(Check("Session:1", missing), "iter != shard.end\\(\\)");
  DbValue both = s;
  // The legacy list and the queued list may not both hold entries, even though id 7 would agree
  // with the highest id.
  both.mutable_session_record()->add_legacy_unacked_notifications_deprecated()->set_notification_id(7);
  EXPECT_DEATH(Check("Session:1", both),
               "legacy_unacked_notifications_deprecated_size\\(\\) == 0 \\|\\|");

  DbValue legacy = Session(2);
  for (int64_t id : {3, 4}) {
    auto* n = legacy.mutable_session_record()->add_legacy_unacked_notifications_deprecated();
    n->set_notification_id(id);
  }
  legacy.mutable_session_record()->set_highest_notification_id(4);
  Check("Session:2", legacy);
  // Turns 3, 4 into 3, 5, so the legacy ids are held to the same step of one.
  legacy.mutable_session_record()->mutable_legacy_unacked_notifications_deprecated(1)
      ->set_notification_id(5);
  EXPECT_DEATH(Check("Session:2", legacy), "notification_id\\(\\) \\+ 1");
  EXPECT_DEATH(Check("Session:3", Session(2)),
               "DbUtils::GetDbKeyForSessionRecord\\(session_record.session_id\\(\\)\\) == db_key");
}

TEST_F(DbChecksTest, ActiveNotificationsAndOpClocks) {
  // Passes although no session refers to the record: this check wants a positive count but does
  // not compare it with the queues. Recovery does that comparison.
  Check("ActiveNotification:4", Active(4, 2));
  EXPECT_DEATH(Check("ActiveNotification:4", Active(4, 0)), "record.ref_count\\(\\) > 0");
  EXPECT_DEATH(Check("ActiveNotification:0", Active(0, 1)), "record.id\\(\\) > 0");
  EXPECT_DEATH(Check("ActiveNotification:5", Active(4, 1)),
               "db_key == DbUtils::GetDbKeyForActiveNotificationRecord\\(record.id\\(\\)\\)");
  DbValue no_kind = Active(4, 1);
  no_kind.mutable_active_notification_record()->mutable_client_notification()->Clear();
  EXPECT_DEATH(Check("ActiveNotification:4", no_kind), "count == 1");

  DbValue clocks;
  // Constituent 1 appears twice, giving 2 distinct ids for 3 clocks. Removing the last entry
  // leaves 1 and 2, which pass.
  for (int64_t cid : {1, 2, 1}) {
    auto* c = clocks.mutable_op_clock_record()->add_op_clocks();
    c->set_constituent_id(cid);
    c->set_incarnation_id(1);
    c->set_operation_id(1);
  }
  EXPECT_DEATH(Check("OpClocks:", clocks), "constituents.size\\(\\) ==");
  clocks.mutable_op_clock_record()->mutable_op_clocks()->RemoveLast();
  Check("OpClocks:", clocks);
  EXPECT_DEATH(Check("OpClocks:x", clocks), "db_key == DbUtils::GetDbKeyForOpClockRecord\\(\\)");
}

TEST_F(DbChecksTest, AppliedIncrementsBelongToALiveSessionWithoutRepeats) {
  DbValue v;
  auto* record = v.mutable_applied_increments_record();
  record->set_session_id(3);
  for (int64_t request_id : {4, 9}) {
    auto* increment = record->add_increments();
    increment->set_request_id(request_id);
    increment->set_result(request_id * 10);
  }
  EXPECT_DEATH(Check("AppliedIncrements:3", v), "outlive the session");
  PutSession(Session(3));
  Check("AppliedIncrements:3", v);
  EXPECT_DEATH(Check("AppliedIncrements:4", v),
               "db_key == DbUtils::GetDbKeyForAppliedIncrementsRecord");
  // The request ids become 4 and 4. The results stay 40 and 90, so the repeat is judged by request
  // id alone.
  record->mutable_increments(1)->set_request_id(4);
  EXPECT_DEATH(Check("AppliedIncrements:3", v), "Request id 4 recorded twice for session 3");
}

TEST_F(DbChecksTest, ConflictingNamespaceRegistrations) {
  EXPECT_EQ(db_->CheckForConflictingNsRegistrationAndUpdate("a", 9), "");
  // A conflict returns the namespace already on record and leaves it there, which is why a is
  // accepted again on the next line.
  EXPECT_EQ(db_->CheckForConflictingNsRegistrationAndUpdate("b", 9), "a");
  EXPECT_EQ(db_->CheckForConflictingNsRegistrationAndUpdate("a", 9), "");
  // Applied namespace records feed the same map.
  DbValue ns;
  ns.mutable_name_space_record()->set_name_space("c");
  auto* c = ns.mutable_name_space_record()->add_registered_constituents();
  c->set_constituent_id(9);
  c->set_session_id(1);
  Put("Namespace:c", ns);
  // Applying the record for c moved constituent 9 from a to c, so a namespace accepted before is
  // now the one in conflict.
  EXPECT_EQ(db_->CheckForConflictingNsRegistrationAndUpdate("a", 9), "c");
}

}  // namespace
}  // namespace velantra::tolvane::server
