#include "tolvane/server/tasks/expire_session_task.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tolvane/base/error.pb.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/front_door.h"
#include "tolvane/server/notification_utils.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/tasks/keep_alive_task.h"
#include "tolvane/server/tasks/key_tasks.h"
#include "tolvane/server/tasks/liveness_tasks.h"
#include "tolvane/server/tasks/lock_tasks.h"
#include "tolvane/server/tasks/session_tasks_testing.h"

namespace velantra::tolvane::server {
namespace {

using Lines = std::vector<std::string>;
using testing::SessionRig;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// The keys written by the log records after the first skip.
std::vector<std::string> WrittenKeys(testing::FakeTaskHost& host, size_t skip) {
  std::vector<std::string> keys;
  const auto written = host.Written();
  for (size_t ii = skip; ii < written.size(); ++ii) {
    keys.insert(keys.end(), written[ii].updated_keys().begin(), written[ii].updated_keys().end());
    keys.insert(keys.end(), written[ii].deleted_keys().begin(), written[ii].deleted_keys().end());
  }
  return keys;
}

// One line per notification: what the client would be told.
std::string Describe(const stub::ClientNotification& n) {
  if (n.has_key_watch_notification()) {
    return "key " + n.key_watch_notification().key() + " v" +
           std::to_string(n.key_watch_notification().version());
  }
  if (n.has_lock_acquired_notifications()) {
    const auto& a = n.lock_acquired_notifications();
    return "acquired " + a.lock_name() + " r" + std::to_string(a.request_id());
  }
  if (n.has_lock_watch_notifications()) {
    const auto& w = n.lock_watch_notifications();
    return std::string(w.is_acquired() ? "granted " : "released ") + w.lock_name() + " to s" +
           std::to_string(w.session_id());
  }
  if (n.has_ns_watch_notifications()) {
    const auto& w = n.ns_watch_notifications();
    return w.ns() + " " + std::to_string(w.constituent_id()) + (w.is_alive() ? " up" : " down");
  }
  return n.ShortDebugString();
}

DbValue OpClocks(const std::vector<std::vector<int64_t>>& clocks) {
  DbValue value;
  for (const auto& c : clocks) {
    auto* clock = value.mutable_op_clock_record()->add_op_clocks();
    clock->set_constituent_id(c[0]);
    clock->set_incarnation_id(c[1]);
    clock->set_operation_id(c[2]);
  }
  return value;
}

class ExpireSessionTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLAGS_tolvane_dedup_notifications = false;
    rig_.host.PutDataFormat(true);
  }

  // One RPC of session on the rig; make builds its task.
  template <typename Arg, typename Result, typename Make>
  int32_t Rpc(int64_t session, const Arg& arg, Make make) {
    auto call = rig_.NewCall<Arg, Result>();
    *call->arg = arg;
    call->arg->mutable_session_info()->set_session_id(session);
    call->arg->mutable_session_info()->set_master_incarnation_id(1);
    rig_.Run(make(rig_.executor.get(), call->rpc.get(), call->arg, call->result, call->Done()));
    EXPECT_EQ(call->done, 1);
    return call->error();
  }
  template <typename Task, typename Arg, typename Result>
  int32_t Rpc(int64_t session, const Arg& arg) {
    return Rpc<Arg, Result>(session, arg, [](auto* e, auto* rpc, auto* a, auto* r, auto done) {
      return std::make_shared<Task>(e, rpc, a, r, std::move(done));
    });
  }

  int32_t WatchKey(int64_t session, const std::string& key, int64_t request_id) {
    stub::WatchKeyArg arg;
    arg.set_key(key);
    arg.set_request_id(request_id);
    return Rpc<WatchKeyTask, stub::WatchKeyArg, stub::WatchKeyResult>(session, arg);
  }
  int32_t Put(int64_t session, const std::string& key, int64_t expected_version) {
    stub::UpdateKeyArg arg;
    arg.set_key(key);
    arg.set_expected_version(expected_version);
    arg.set_data("v");
    return Rpc<stub::UpdateKeyArg, stub::UpdateKeyResult>(
        session, arg, [](auto* e, auto* rpc, auto* a, auto* r, auto done) {
          return UpdateKeyTask::Create(e, rpc, a, r, std::move(done));
        });
  }
  int32_t Increment(int64_t session, const std::string& key, int64_t request_id) {
    stub::AtomicIncrementArg arg;
    arg.set_key(key);
    arg.set_incr(1);
    arg.set_request_id(request_id);
    return Rpc<AtomicIncrementTask, stub::AtomicIncrementArg, stub::AtomicIncrementResult>(session,
                                                                                          arg);
  }
  int32_t Acquire(int64_t session, const std::string& lock, int64_t request_id,
                  const std::string& data = "") {
    stub::AcquireLockArg arg;
    arg.set_lock_name(lock);
    arg.set_request_id(request_id);
    if (!data.empty()) arg.set_data(data);
    arg.set_is_exclusive(true);
    arg.set_force(false);
    arg.set_constituent_id(session * 100);
    return Rpc<stub::AcquireLockArg, stub::AcquireLockResult>(
        session, arg, [](auto* e, auto* rpc, auto* a, auto* r, auto done) {
          return AcquireLockTask::Create(e, rpc, a, r, std::move(done));
        });
  }
  int32_t WatchLock(int64_t session, const std::string& lock, int64_t request_id) {
    stub::WatchLockArg arg;
    arg.set_lock_name(lock);
    arg.set_request_id(request_id);
    return Rpc<stub::WatchLockArg, stub::WatchLockResult>(
        session, arg, [](auto* e, auto* rpc, auto* a, auto* r, auto done) {
          return WatchLockTask::Create(e, rpc, a, r, std::move(done));
        });
  }
  int32_t Register(int64_t session, const std::string& ns, int64_t constituent) {
    stub::RegisterLivenessArg arg;
    arg.set_name_space(ns);
    arg.set_constituent_id(constituent);
    arg.set_persist_constituent_stats(true);
    return Rpc<RegisterLivenessTask, stub::RegisterLivenessArg, stub::RegisterLivenessResult>(
        session, arg);
  }
  int32_t WatchNs(int64_t session, const std::string& ns, int64_t request_id) {
    stub::WatchLivenessArg arg;
    arg.set_name_space(ns);
    arg.set_request_id(request_id);
    return Rpc<WatchLivenessTask, stub::WatchLivenessArg, stub::WatchLivenessResult>(session, arg);
  }

  std::shared_ptr<const DbValue> Lookup(const std::string& key) { return rig_.Lookup(key); }
  // The session's queued notifications, described.
  Lines News(int64_t session) {
    Lines out;
    auto value = Lookup(DbUtils::GetDbKeyForSessionRecord(session));
    if (!value) return out;
    for (const auto& queued : value->session_record().unacked_queued_notification_vec()) {
      auto record = Lookup(
          DbUtils::GetDbKeyForActiveNotificationRecord(queued.active_notification_record_id()));
      EXPECT_TRUE(record);
      if (!record) continue;
      auto notification = record->active_notification_record().client_notification();
      NotificationUtils::SetRequestId(queued.request_id(), &notification);
      out.push_back(Describe(notification));
    }
    return out;
  }
  std::vector<int64_t> NotificationRecordIds(int64_t session) {
    std::vector<int64_t> ids;
    auto value = Lookup(DbUtils::GetDbKeyForSessionRecord(session));
    for (const auto& queued : value->session_record().unacked_queued_notification_vec()) {
      ids.push_back(queued.active_notification_record_id());
    }
    return ids;
  }
  // A new Db reading the whole log back, as a new master does; recovery
  // runs every consistency check and stops the process on a breach.
  std::vector<int64_t> RecoveredSessions() {
    auto store = std::make_shared<storage::ScriptedRecordStore>();
    for (const auto& record : rig_.host.store()->written()) store->recovery_records.push_back(record);
    auto runner = std::make_shared<testing::TestThreadRunner>();
    auto wal = std::make_shared<storage::WriteAheadLog>(store, storage::WriteAheadLog::Params());
    std::vector<int64_t> sessions;
    auto db = std::make_shared<Db>(nullptr, runner, wal, [&](std::vector<SessionRecord> records) {
      for (const auto& record : records) sessions.push_back(record.session_id());
    });
    while (runner->RunReady() > 0) {
    }
    EXPECT_TRUE(db->recovery_done());
    std::sort(sessions.begin(), sessions.end());
    return sessions;
  }
  int32_t CloseSession(int64_t caller, int64_t session_id_to_expire, std::string* detail,
                       std::function<void()> done) {
    auto call = rig_.NewCall<stub::CloseSessionArg, stub::CloseSessionResult>();
    call->arg->mutable_session_info()->set_session_id(caller);
    call->arg->mutable_session_info()->set_master_incarnation_id(1);
    call->arg->set_session_id_to_expire(session_id_to_expire);
    TaskRegistry registry;
    RegisterExpireSessionTasks(&registry);
    const auto* starter = registry.Find("CloseSession");
    EXPECT_TRUE(starter);
    const std::shared_ptr<void> handle(rig_.executor.get(), [](void*) {});
    auto* raw = call.get();
    (*starter)(handle, {"CloseSession", call->rpc.get(), call->arg, call->result,
                        [raw, done] {
                          ++raw->done;
                          if (done) done();
                        }});
    rig_.host.Pump();
    EXPECT_EQ(call->done, 1);
    *detail = call->detail();
    return call->error();
  }

  gflags::FlagSaver saver_;
  SessionRig rig_;
};

// A session holding one of everything ends in one batch: its locks pass to
// the next waiter, its watchers and the watchers of its liveness are told,
// its notifications, applied increments and record go, its op clocks are
// finished; the tracker lets go only once that batch is durable, and the
// log reads back through every consistency check.
TEST_F(ExpireSessionTaskTest, ReleasesEverythingInOneBatch) {
  const int64_t a = rig_.EstablishSession();
  const int64_t b = rig_.EstablishSession();
  const int64_t c = rig_.EstablishSession();
  ASSERT_EQ(WatchKey(a, "k1", 1), 0);
  ASSERT_EQ(WatchKey(a, "k2", 2), 0);
  ASSERT_EQ(WatchKey(c, "k1", 1), 0);
  ASSERT_EQ(Put(b, "k1", -1), 0);  // queued on a and c, one shared record
  ASSERT_EQ(Put(b, "k2", -1), 0);  // on a alone
  ASSERT_EQ(Acquire(a, "L", 3), 0);
  ASSERT_EQ(Acquire(b, "L", 4), 0);
  ASSERT_EQ(WatchLock(c, "L", 5), 0);
  ASSERT_EQ(WatchLock(a, "L", 6), 0);
  ASSERT_EQ(WatchNs(b, "ns", 7), 0);
  ASSERT_EQ(Register(a, "ns", 5), 0);
  ASSERT_EQ(WatchNs(a, "ns", 8), 0);
  ASSERT_EQ(Increment(a, "ctr", 1), 0);
  rig_.host.Put(DbUtils::GetDbKeyForOpClockRecord(), OpClocks({{5, a, 40}, {6, b, 7}}));
  ASSERT_EQ(Lookup(DbUtils::GetDbKeyForSessionRecord(a))->session_record().resources_size(), 6);
  ASSERT_TRUE(Lookup(DbUtils::GetDbKeyForAppliedIncrementsRecord(a)));
  const std::vector<int64_t> a_records = NotificationRecordIds(a);
  ASSERT_EQ(a_records.size(), 3u);  // k1, k2, acquired L
  const int64_t shared_record = NotificationRecordIds(c).at(0);
  EXPECT_EQ(News(b), Lines{"ns 5 up"});
  EXPECT_EQ(News(c), (Lines{"key k1 v0"}));

  const size_t written = rig_.host.Written().size();
  rig_.host.store()->hold_completions = true;
  rig_.Run(ExpireSessionTask::Create(rig_.executor.get(), a));
  ASSERT_EQ(rig_.host.Written().size(), written + 1);
  EXPECT_TRUE(rig_.tracker->Find(a)) << "forgotten before the deletion is durable";
  rig_.host.store()->hold_completions = false;
  rig_.Release();
  EXPECT_FALSE(rig_.tracker->Find(a));
  EXPECT_TRUE(rig_.tracker->Find(b));

  // All of it in that one log record.
  const TolvaneWALRecord batch = rig_.host.Written().at(written);
  const std::vector<std::string> deleted(batch.deleted_keys().begin(), batch.deleted_keys().end());
  const std::vector<std::string> updated(batch.updated_keys().begin(), batch.updated_keys().end());
  auto has = [](const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  EXPECT_TRUE(has(deleted, DbUtils::GetDbKeyForSessionRecord(a)));
  EXPECT_TRUE(has(deleted, DbUtils::GetDbKeyForAppliedIncrementsRecord(a)));
  for (const char* key : {"k1", "k2"}) {
    EXPECT_TRUE(has(updated, DbUtils::GetDbKeyForKeyRecord(key))) << key;
  }
  for (const std::string& key :
       {DbUtils::GetDbKeyForLockRecord("L"), DbUtils::GetDbKeyForNamespaceRecord("ns"),
        DbUtils::GetDbKeyForSessionRecord(b), DbUtils::GetDbKeyForSessionRecord(c),
        DbUtils::GetDbKeyForOpClockRecord()}) {
    EXPECT_TRUE(has(updated, key)) << key;
  }

  EXPECT_FALSE(Lookup(DbUtils::GetDbKeyForSessionRecord(a)));
  EXPECT_FALSE(Lookup(DbUtils::GetDbKeyForAppliedIncrementsRecord(a)));
  EXPECT_EQ(Lookup(DbUtils::GetDbKeyForKeyRecord("k1"))->key_record().watchers_size(), 1);
  EXPECT_EQ(Lookup(DbUtils::GetDbKeyForKeyRecord("k1"))->key_record().watchers(0).session_id(), c);
  EXPECT_EQ(Lookup(DbUtils::GetDbKeyForKeyRecord("k2"))->key_record().watchers_size(), 0);
  const LockRecord lock = Lookup(DbUtils::GetDbKeyForLockRecord("L"))->lock_record();
  ASSERT_EQ(lock.requesters_size(), 1);
  EXPECT_EQ(lock.requesters(0).session_id(), b);
  EXPECT_TRUE(lock.requesters(0).is_held());
  ASSERT_EQ(lock.watchers_size(), 1);
  EXPECT_EQ(lock.watchers(0).session_id(), c);
  const NamespaceRecord ns = Lookup(DbUtils::GetDbKeyForNamespaceRecord("ns"))->name_space_record();
  EXPECT_EQ(ns.registered_constituents_size(), 0);
  ASSERT_EQ(ns.watchers_size(), 1);
  EXPECT_EQ(ns.watchers(0).session_id(), b);

  // The next waiter holds the lock and is told; so are the watchers. The
  // releases run in the order the session's resource list has by then.
  Lines b_news = News(b);
  std::sort(b_news.begin() + 1, b_news.end());
  EXPECT_EQ(b_news, (Lines{"ns 5 up", "acquired L r4", "ns 5 down"}));
  EXPECT_EQ(News(c), (Lines{"key k1 v0", "released L to s" + std::to_string(a),
                            "granted L to s" + std::to_string(b)}));

  // The expired session's references are gone: records only it held are
  // deleted, the shared one keeps c's.
  for (int64_t id : a_records) {
    auto record = Lookup(DbUtils::GetDbKeyForActiveNotificationRecord(id));
    if (id == shared_record) {
      ASSERT_TRUE(record);
      EXPECT_EQ(record->active_notification_record().ref_count(), 1);
    } else {
      EXPECT_FALSE(record) << id;
    }
  }

  const auto clocks = Lookup(DbUtils::GetDbKeyForOpClockRecord())->op_clock_record();
  ASSERT_EQ(clocks.op_clocks_size(), 2);
  for (const auto& clock : clocks.op_clocks()) {
    EXPECT_EQ(clock.operation_id(), clock.constituent_id() == 5 ? kMax : 7)
        << clock.ShortDebugString();
  }

  EXPECT_EQ(RecoveredSessions(), (std::vector<int64_t>{b, c}));
}

// A session whose locks pass to waiters with big records: releasing them
// all would not fit one replicated update, so the expiry (the server's own
// and CloseSession alike) spreads over batches, each within the payload.
// Between them the session's record lists just what it still holds and the
// log reads back through every consistency check; at the end every waiter
// holds its lock, and only then do the tracker and the caller hear of it.
TEST_F(ExpireSessionTaskTest, ReleasesSpreadOverBatchesWhenOneCannotCarryThem) {
  FLAGS_tolvane_paxos_protorpc_payload_limit_bytes = 64 << 10;
  const std::string data(12 << 10, 'd');
  constexpr int kLocks = 6;  // 72 KiB of lock records to rewrite
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "CloseSession" : "expiry");
    const int64_t a = rig_.EstablishSession();
    const int64_t b = rig_.EstablishSession();
    auto lock = [&](int i) { return std::to_string(a) + "L" + std::to_string(i); };
    for (int i = 0; i < kLocks; ++i) {
      ASSERT_EQ(Acquire(a, lock(i), i + 1), 0);
      ASSERT_EQ(Acquire(b, lock(i), i + 1, data), 0);  // waits behind a
    }
    ASSERT_EQ(News(b), Lines{});

    const size_t written = rig_.host.Written().size();
    rig_.host.store()->hold_completions = true;
    int replies = 0;
    std::unique_ptr<testing::Call<stub::CloseSessionArg, stub::CloseSessionResult>> call;
    if (close) {
      call = rig_.NewCall<stub::CloseSessionArg, stub::CloseSessionResult>();
      call->arg->mutable_session_info()->set_session_id(a);
      call->arg->mutable_session_info()->set_master_incarnation_id(1);
      call->arg->set_session_id_to_expire(a);
      rig_.Run(ExpireSessionTask::Create(rig_.executor.get(), call->rpc.get(), call->arg,
                                         call->result, [&replies] { ++replies; }));
    } else {
      rig_.Run(ExpireSessionTask::Create(rig_.executor.get(), a));
    }
    // The first batch is in flight: part of the locks are released.
    ASSERT_EQ(rig_.host.Written().size(), written + 1);
    auto session = Lookup(DbUtils::GetDbKeyForSessionRecord(a));
    ASSERT_TRUE(session);
    const int left = session->session_record().resources_size();
    EXPECT_GT(left, 0);
    EXPECT_LT(left, kLocks);
    for (const auto& resource : session->session_record().resources()) {
      auto held = Lookup(DbUtils::GetDbKeyForLockRecord(resource.entity_name()));
      ASSERT_TRUE(held) << resource.entity_name();
      EXPECT_EQ(held->lock_record().requesters(0).session_id(), a) << resource.entity_name();
    }
    const std::vector<int64_t> between = RecoveredSessions();
    EXPECT_EQ(std::count(between.begin(), between.end(), a), 1);
    EXPECT_TRUE(rig_.tracker->Find(a));
    EXPECT_EQ(replies, 0);

    rig_.host.store()->hold_completions = false;
    rig_.Release();
    const auto records = rig_.host.Written();
    EXPECT_GE(records.size(), written + 2) << "the batches of the expiry";
    for (size_t ii = written; ii < records.size(); ++ii) {
      EXPECT_LT(static_cast<int64_t>(records[ii].ByteSizeLong()),
                FLAGS_tolvane_paxos_protorpc_payload_limit_bytes)
          << ii;
    }
    EXPECT_FALSE(Lookup(DbUtils::GetDbKeyForSessionRecord(a)));
    EXPECT_FALSE(rig_.tracker->Find(a));
    if (close) {
      EXPECT_EQ(replies, 1);
      EXPECT_EQ(call->error(), 0);
    }
    Lines granted;
    for (int i = 0; i < kLocks; ++i) {
      const LockRecord record = Lookup(DbUtils::GetDbKeyForLockRecord(lock(i)))->lock_record();
      ASSERT_EQ(record.requesters_size(), 1) << lock(i);
      EXPECT_EQ(record.requesters(0).session_id(), b);
      EXPECT_TRUE(record.requesters(0).is_held());
      granted.push_back("acquired " + lock(i) + " r" + std::to_string(i + 1));
    }
    Lines news = News(b);
    std::sort(news.begin(), news.end());
    std::sort(granted.begin(), granted.end());
    EXPECT_EQ(news, granted);
    const std::vector<int64_t> sessions = RecoveredSessions();
    EXPECT_EQ(std::count(sessions.begin(), sessions.end(), a), 0);
    EXPECT_EQ(std::count(sessions.begin(), sessions.end(), b), 1);
  }
}

// Two key watches of one session, the second also on a key that another
// session watches: both go, each from its own key, and other watchers stay.
TEST_F(ExpireSessionTaskTest, ReleasesTwoKeyWatches) {
  const int64_t a = rig_.EstablishSession();
  const int64_t b = rig_.EstablishSession();
  ASSERT_EQ(WatchKey(a, "x", 1), 0);
  ASSERT_EQ(WatchKey(a, "y", 1), 0);
  ASSERT_EQ(WatchKey(b, "y", 9), 0);
  rig_.Run(ExpireSessionTask::Create(rig_.executor.get(), a));
  EXPECT_EQ(Lookup(DbUtils::GetDbKeyForKeyRecord("x"))->key_record().watchers_size(), 0);
  const KeyRecord y = Lookup(DbUtils::GetDbKeyForKeyRecord("y"))->key_record();
  ASSERT_EQ(y.watchers_size(), 1);
  EXPECT_EQ(y.watchers(0).session_id(), b);
  EXPECT_FALSE(Lookup(DbUtils::GetDbKeyForSessionRecord(a)));
  ASSERT_EQ(Put(b, "x", -1), 0);  // nobody left to tell
  EXPECT_EQ(News(b), Lines{});
  EXPECT_EQ(RecoveredSessions(), (std::vector<int64_t>{b}));
}

// CloseSession: a known session ends and the reply goes out before the
// tracker answers that session's held keep-alive; ids without a record,
// also negative ones from the client, are answered "not found".
TEST_F(ExpireSessionTaskTest, CloseSession) {
  const int64_t a = rig_.EstablishSession();
  // A server's embedded client may close any session.
  const int64_t b = rig_.EstablishSession(-1, /*tolvane_server=*/true);
  Lines order;
  auto keep_alive = rig_.NewCall<stub::KeepAliveArg, stub::KeepAliveResult>();
  keep_alive->arg->mutable_session_info()->set_session_id(a);
  keep_alive->arg->mutable_session_info()->set_master_incarnation_id(1);
  keep_alive->arg->set_highest_processed_notification_id(0);
  keep_alive->arg->set_max_keepalive_hold_time_ms(10000);
  rig_.Run(KeepAliveTask::Create(rig_.executor.get(), keep_alive->rpc.get(), keep_alive->arg,
                                 keep_alive->result, [&order] { order.push_back("keep-alive"); }));
  ASSERT_EQ(order, Lines{}) << "the keep-alive should be held";

  std::string detail;
  EXPECT_EQ(CloseSession(b, a, &detail, [&order] { order.push_back("close"); }), 0);
  EXPECT_EQ(order, (Lines{"close", "keep-alive"}));
  EXPECT_EQ(keep_alive->error(), ErrorProto::kClientSessionNotFound);
  EXPECT_FALSE(Lookup(DbUtils::GetDbKeyForSessionRecord(a)));
  EXPECT_FALSE(rig_.tracker->Find(a));

  for (const int64_t id : {a, int64_t{99}, int64_t{-3}}) {
    EXPECT_EQ(CloseSession(b, id, &detail, nullptr), ErrorProto::kSessionToCloseNotFound) << id;
    EXPECT_EQ(detail, "Session " + std::to_string(id) + " not found.");
  }
  EXPECT_TRUE(rig_.tracker->Find(b));

  // The caller's own session is checked first.
  EXPECT_EQ(CloseSession(a, b, &detail, nullptr), ErrorProto::kClientSessionNotFound);
  EXPECT_TRUE(Lookup(DbUtils::GetDbKeyForSessionRecord(b)));
}

// Any other session may close only itself: a tenant's or a plain client's
// session cannot end another's, also not by claiming to be a server's
// when it has a tenant.
TEST_F(ExpireSessionTaskTest, OthersMayCloseOnlyTheirOwnSession) {
  const int64_t victim = rig_.EstablishSession();
  const int64_t plain = rig_.EstablishSession();
  const int64_t tenant = rig_.EstablishSession(-1, /*tolvane_server=*/true, "t1");
  std::string detail;
  for (const int64_t caller : {plain, tenant}) {
    EXPECT_EQ(CloseSession(caller, victim, &detail, nullptr), ErrorProto::kUnauthorized) << caller;
    EXPECT_EQ(detail, "Session " + std::to_string(caller) + " may close only its own session.");
    // Also an id without a record is refused, not reported unknown.
    EXPECT_EQ(CloseSession(caller, 99, &detail, nullptr), ErrorProto::kUnauthorized) << caller;
  }
  EXPECT_TRUE(Lookup(DbUtils::GetDbKeyForSessionRecord(victim)));
  EXPECT_TRUE(rig_.tracker->Find(victim));
  EXPECT_EQ(CloseSession(tenant, tenant, &detail, nullptr), 0);
  EXPECT_FALSE(Lookup(DbUtils::GetDbKeyForSessionRecord(tenant)));
  EXPECT_EQ(CloseSession(victim, victim, &detail, nullptr), 0);
  EXPECT_FALSE(Lookup(DbUtils::GetDbKeyForSessionRecord(victim)));
}

// The server's own expiry of a session without a record changes nothing
// and leaves the tracker alone.
TEST_F(ExpireSessionTaskTest, InternalExpiryOfAnUnknownSession) {
  const int64_t a = rig_.EstablishSession();
  const size_t written = rig_.host.Written().size();
  rig_.Run(ExpireSessionTask::Create(rig_.executor.get(), 42));
  for (const auto& key : WrittenKeys(rig_.host, written)) {
    EXPECT_EQ(key, DbWrapper::GetDbKeyForQuorumMarker());
  }
  EXPECT_TRUE(rig_.tracker->Find(a));
  EXPECT_TRUE(Lookup(DbUtils::GetDbKeyForSessionRecord(a)));
}

// Only the op clocks of the expired session's incarnation are finished,
// and only while the setting is on.
TEST_F(ExpireSessionTaskTest, OpClockFixup) {
  struct Case {
    int64_t session;
    bool fixup;
    int64_t op5;  // constituent 5 (incarnation 12) after the expiry
    bool written;
  };
  for (const Case& c : {Case{12, true, kMax, true}, Case{14, true, 40, false},
                        Case{12, false, 40, false}}) {
    FLAGS_tolvane_fixup_opclocks_during_session_expiry = c.fixup;
    rig_.host.Put(DbUtils::GetDbKeyForOpClockRecord(), OpClocks({{5, 12, 40}, {6, 13, 7}}));
    rig_.host.AddSession(c.session);
    const size_t written = rig_.host.Written().size();
    rig_.Run(ExpireSessionTask::Create(rig_.executor.get(), c.session));
    EXPECT_FALSE(Lookup(DbUtils::GetDbKeyForSessionRecord(c.session)));
    const auto keys = WrittenKeys(rig_.host, written);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), DbUtils::GetDbKeyForOpClockRecord()) > 0,
              c.written)
        << c.session << " " << c.fixup;
    const auto clocks = Lookup(DbUtils::GetDbKeyForOpClockRecord())->op_clock_record();
    for (const auto& clock : clocks.op_clocks()) {
      EXPECT_EQ(clock.operation_id(), clock.constituent_id() == 5 ? c.op5 : 7)
          << c.session << " " << c.fixup;
    }
  }
  // Without any op clock record there is nothing to fix.
  rig_.host.AddSession(15);
  FLAGS_tolvane_fixup_opclocks_during_session_expiry = true;
  rig_.Run(ExpireSessionTask::Create(rig_.executor.get(), 15));
  EXPECT_FALSE(Lookup(DbUtils::GetDbKeyForSessionRecord(15)));
}

TEST(ExpireSessionTaskDeathTest, InternalExpiryOfANegativeIdStops) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SessionRig rig;
  EXPECT_DEATH(ExpireSessionTask::Create(rig.executor.get(), -1), "session_to_expire_ >= 0");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace velantra::tolvane::server
