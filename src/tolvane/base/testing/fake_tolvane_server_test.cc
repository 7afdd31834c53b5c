// The fake coordination master against the protocol's edge cases.
#include "tolvane/base/testing/fake_tolvane_server.h"

#include <google/protobuf/stubs/callback.h>
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "open_util/net/protorpc.h"
#include "open_util/net/protorpc_testing.h"
#include "open_util/storage/storage_testing.h"
#include "tolvane/base/error.h"
#include "tolvane/base/testing/grpc_testing.h"
#include "tolvane/base/utils.h"

namespace velantra::tolvane::testing {
namespace {

using namespace server::stub;  // NOLINT

// Checks a FakeTolvaneServer's error codes, detail texts and results across sessions, keys, locks,
// liveness and op clocks. The fixture calls the server's methods directly, without a network, and
// drives time through a settable clock; the last test goes over a mutual TLS tunnel instead. A
// test opens sessions with NewSession, acts through small wrappers that end in Call, and reads
// queued notifications with Ack. Sessions, keys and locks live in the server, so a test that needs
// other options calls Reset before it opens any session.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// What a call had produced by the time the method returned. A held keep-alive has done false and
// error 0 at that point, so error 0 alone does not say it was answered.
struct Outcome {
  int error = 0;  // ErrorProto::Type, 0 for none
  std::string detail;
  bool done = false;
};

class FakeServerTest : public ::testing::Test {
 protected:
  FakeServerTest() {
    FakeTolvaneServer::Options opts;
    opts.now_usecs = [this] { return now_usecs_.load(); };
    Reset(opts);
  }
  void Reset(FakeTolvaneServer::Options opts) {
    // Replaces whatever clock the caller's options carry, so a test sets just the options it cares
    // about and the server still runs on now_usecs_.
    opts.now_usecs = [this] { return now_usecs_.load(); };
    server_.reset();
    server_ = std::make_unique<FakeTolvaneServer>(opts);
  }

  // Calls a method; `done` records when its closure ran.
  template <typename Arg, typename Result>
  Outcome Call(void (FakeTolvaneServer::*method)(google::protobuf::RpcController*, const Arg*,
                                                 Result*, google::protobuf::Closure*),
               const Arg& arg, Result* result, net::ProtoRpc::Ptr* keep = nullptr,
               std::atomic<bool>* done_flag = nullptr) {
    auto rpc = net::ProtoRpc::CreatePtr(true);
    // Without a caller's flag a temporary one is used, which is fine only for calls that finish
    // before they return.
    auto* flag = done_flag ? done_flag : new std::atomic<bool>(false);
    (server_.get()->*method)(rpc.get(), &arg, result,
                             google::protobuf::NewCallback(&SetFlag, flag));
    Outcome out;
    out.done = flag->load();
    // The closure must have run by now, or it would later write to freed memory. A call that may
    // be held therefore passes its own done_flag, a result that outlives the hold, and keep.
    if (!done_flag) delete flag;
    // Other failure statuses leave error at 0; only application errors are turned into a number
    // here.
    if (rpc->response()->Status() == net::ProtoRpcStatus::kAppError) {
      out.error = rpc->response()->AppError();
    }
    out.detail = rpc->response()->ErrorDetail();
    // The server gets the controller as a raw pointer, so this reference is what keeps it alive
    // while a call is held.
    if (keep) *keep = rpc;
    return out;
  }
  static void SetFlag(std::atomic<bool>* flag) { flag->store(true); }

  // Opens a session under incarnation 1, the fake's default, and returns the header that later
  // requests carry. A negative timeout leaves the field unset, so the server applies its own 30000
  // ms.
  SessionInfo NewSession(const std::string& tenant = "", int64_t timeout_msecs = -1) {
    EstablishSessionArg arg;
    arg.set_master_incarnation_id(1);
    arg.set_tenant_id(tenant);
    if (timeout_msecs >= 0) arg.set_client_session_timeout_msecs(timeout_msecs);
    EstablishSessionResult result;
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(Call(&FakeTolvaneServer::EstablishSession, arg, &result).error, 0);
    SessionInfo info;
    info.set_session_id(result.session_id());
    info.set_master_incarnation_id(1);
    info.set_tenant_id(tenant);
    return info;
  }
  // An immediate keep-alive: (error, notification ids).
  std::pair<int, std::vector<int64_t>> Ack(const SessionInfo& s, int64_t ack,
                                           KeepAliveResult* result_out = nullptr) {
    KeepAliveArg arg;
    *arg.mutable_session_info() = s;
    // Tells the server that everything up to this id was processed; the reply carries what is
    // above it. With six notifications made, acknowledging 3 returns 4, 5 and 6.
    arg.set_highest_processed_notification_id(ack);
    // A hold time of 0 makes the server answer at once even with nothing to send, so the local
    // result is safe to pass.
    arg.set_max_keepalive_hold_time_ms(0);
    KeepAliveResult result;
    const Outcome out = Call(&FakeTolvaneServer::KeepAlive, arg, &result);
    EXPECT_TRUE(out.done);
    std::vector<int64_t> ids;
    for (const auto& n : result.client_notifications()) ids.push_back(n.notification_id());
    // The returned pair has no room for the detail text, so it goes into a member that the next
    // Ack overwrites.
    last_detail_ = out.detail;
    if (result_out) *result_out = result;
    return {out.error, ids};
  }
  // `expected` is the version the key must have now, -1 for a key not yet written. A success
  // leaves it one higher, so the first write makes version 0. Pass `result` to read the server's
  // value after a stale error.
  Outcome Update(const SessionInfo& s, const std::string& key, int64_t expected,
                 const std::string& data, UpdateKeyResult* result = nullptr) {
    UpdateKeyArg arg;
    *arg.mutable_session_info() = s;
    arg.set_key(key);
    arg.set_expected_version(expected);
    arg.set_data(data);
    UpdateKeyResult r;
    return Call(&FakeTolvaneServer::UpdateKey, arg, result ? result : &r);
  }
  // `request_id` identifies the watch within its session and comes back in the notifications it
  // causes.
  Outcome Watch(const SessionInfo& s, const std::string& key, int64_t request_id,
                WatchKeyResult* result = nullptr) {
    WatchKeyArg arg;
    *arg.mutable_session_info() = s;
    arg.set_key(key);
    arg.set_request_id(request_id);
    WatchKeyResult r;
    return Call(&FakeTolvaneServer::WatchKey, arg, result ? result : &r);
  }
  Outcome Lookup(const SessionInfo& s, const std::string& key, LookupKeyResult* result) {
    LookupKeyArg arg;
    *arg.mutable_session_info() = s;
    arg.set_key(key);
    return Call(&FakeTolvaneServer::LookupKey, arg, result);
  }
  // Queues a request under the session's own id as constituent. Success means queued, not granted:
  // ask Holders who has the lock. `more` runs after the defaults are set, so it can override them,
  // as the force test does.
  Outcome Acquire(const SessionInfo& s, const std::string& lock, int64_t request_id,
                  bool exclusive, std::function<void(AcquireLockArg*)> more = nullptr) {
    AcquireLockArg arg;
    *arg.mutable_session_info() = s;
    arg.set_constituent_id(s.session_id());
    arg.set_is_exclusive(exclusive);
    arg.set_lock_name(lock);
    arg.set_force(false);
    arg.set_request_id(request_id);
    if (more) more(&arg);
    AcquireLockResult r;
    return Call(&FakeTolvaneServer::AcquireLock, arg, &r);
  }
  // Takes a request out of the queue whether it holds the lock or still waits. It is found by
  // session and request id together, so two sessions may both use id 1.
  Outcome Release(const SessionInfo& s, const std::string& lock, int64_t request_id) {
    ReleaseLockArg arg;
    *arg.mutable_session_info() = s;
    arg.set_lock_name(lock);
    arg.set_request_id(request_id);
    ReleaseLockResult r;
    return Call(&FakeTolvaneServer::ReleaseLock, arg, &r);
  }
  // Drops the error code: a lock the server does not know gives an empty result, and only `detail`
  // tells that apart from a lock without holders.
  FetchLockHoldersResult Holders(const SessionInfo& s, const std::string& lock,
                                 std::string* detail = nullptr) {
    FetchLockHoldersArg arg;
    *arg.mutable_session_info() = s;
    arg.set_lock_name(lock);
    FetchLockHoldersResult r;
    const Outcome out = Call(&FakeTolvaneServer::FetchLockHolders, arg, &r);
    if (detail) *detail = out.detail;
    return r;
  }

  // Microseconds. Atomic because the server can read it from its hold thread while a test moves
  // it, and declared before server_ so that it outlives the server whose clock callback reads it.
  std::atomic<int64_t> now_usecs_{1'000'000'000'000};
  std::unique_ptr<FakeTolvaneServer> server_;
  std::string last_detail_;
};

TEST_F(FakeServerTest, MasterAndSessionChecks) {
  GetMasterArg gm;
  GetMasterResult gmr;
  gm.set_previous_incarnation_id(-1);
  EXPECT_EQ(Call(&FakeTolvaneServer::GetMaster, gm, &gmr).error, 0);
  EXPECT_EQ(gmr.incarnation_id(), 1);
  // A caller that has already seen incarnation 2 is told to retry rather than being given the
  // older master 1; -1 above means no earlier incarnation.
  gm.set_previous_incarnation_id(2);
  const Outcome retry = Call(&FakeTolvaneServer::GetMaster, gm, &gmr);
  EXPECT_EQ(retry.error, ErrorProto::kRetry);
  EXPECT_EQ(retry.detail, "No records returned from Avahi.");

  // Establishing twice under the reserved id opens one session.
  ReserveSessionIdArg rs;
  rs.set_master_incarnation_id(1);
  ReserveSessionIdResult rsr;
  ASSERT_EQ(Call(&FakeTolvaneServer::ReserveSessionId, rs, &rsr).error, 0);
  EstablishSessionArg es;
  es.set_master_incarnation_id(1);
  es.set_session_id(rsr.session_id());
  EstablishSessionResult esr;
  ASSERT_EQ(Call(&FakeTolvaneServer::EstablishSession, es, &esr).error, 0);
  EXPECT_EQ(esr.session_id(), rsr.session_id());
  ASSERT_EQ(Call(&FakeTolvaneServer::EstablishSession, es, &esr).error, 0);
  EXPECT_EQ(esr.session_id(), rsr.session_id());
  // Id 0 asks for a new session instead of naming a reserved one, and the new id must be above the
  // reserved one.
  es.set_session_id(0);
  ASSERT_EQ(Call(&FakeTolvaneServer::EstablishSession, es, &esr).error, 0);
  EXPECT_GT(esr.session_id(), rsr.session_id());

  SessionInfo s;
  s.set_session_id(rsr.session_id());
  // Each row after the first changes one thing from the valid request. An incarnation below the
  // master's gives a mismatch, one above it a critical error, both with the same wording.
  struct Case {
    int64_t session, incarnation;
    bool master;
    int error;
    std::string detail;
  } cases[] = {
      {rsr.session_id(), 1, true, 0, ""},
      {rsr.session_id(), 0, true, ErrorProto::kIncarnationIdMismatch,
       "Received request with stale incarnation id.Received incarnation: 0, Master incarnation: "
       "1."},
      {rsr.session_id(), 2, true, ErrorProto::kCriticalError,
       "Received request with stale incarnation id.Received incarnation: 2, Master incarnation: "
       "1."},
      {rsr.session_id(), 1, false, ErrorProto::kNotMaster,
       "This server is not the current Tolvane master."},
      {99, 1, true, ErrorProto::kClientSessionNotFound, "Session 99 not found/expired at the master."},
  };
  for (const auto& c : cases) {
    server_->SetMaster(c.master, 1);
    FindHealthySessionsArg arg;
    arg.mutable_session_info()->set_session_id(c.session);
    arg.mutable_session_info()->set_master_incarnation_id(c.incarnation);
    // No session 12 is open, so the reply must leave it out and list just the caller's own id.
    arg.add_sessions(12);
    arg.add_sessions(c.session);
    FindHealthySessionsResult result;
    const Outcome out = Call(&FakeTolvaneServer::FindHealthySessions, arg, &result);
    EXPECT_EQ(out.error, c.error) << c.detail;
    EXPECT_EQ(out.detail, c.detail);
    if (c.error == 0) {
      ASSERT_EQ(result.healthy_sessions_size(), 1);
      EXPECT_EQ(result.healthy_sessions(0), c.session);
    }
  }
  server_->SetMaster(true, 1);

  s.set_master_incarnation_id(1);
  CloseSessionArg close;
  *close.mutable_session_info() = s;
  close.set_session_id_to_expire(42);
  CloseSessionResult cr;
  const Outcome missing = Call(&FakeTolvaneServer::CloseSession, close, &cr);
  EXPECT_EQ(missing.error, ErrorProto::kSessionToCloseNotFound);
  EXPECT_EQ(missing.detail, "Session 42 not found.");
  // A session may close itself; its next keep-alive then finds no session.
  close.set_session_id_to_expire(s.session_id());
  EXPECT_EQ(Call(&FakeTolvaneServer::CloseSession, close, &cr).error, 0);
  EXPECT_EQ(Ack(s, 0).first, ErrorProto::kClientSessionNotFound);

  RegisterSessionArg reg;
  RegisterSessionResult rr;
  reg.set_exec_name("prog");
  // The lower id comes second and must not replace the higher one, so a late request from an older
  // session cannot take the name back.
  for (int64_t id : {5, 3}) {
    reg.set_session_id(id);
    Call(&FakeTolvaneServer::RegisterSession, reg, &rr);
  }
  EXPECT_EQ(server_->RegisteredSession("prog"), 5);
}

// The server grants a quarter more than the timeout asked for: 10000 ms lasts 12.5 s, the default
// 30000 ms lasts 37.5 s. Both limits are checked one microsecond before and exactly at the
// deadline, where the session ends.
TEST_F(FakeServerTest, SessionTimeoutIsScaled) {
  const SessionInfo def = NewSession();
  const SessionInfo short_lived = NewSession("", 10000);
  now_usecs_ += 12'500'000 - 1;
  server_->ExpireSessions();
  EXPECT_TRUE(server_->HasSession(short_lived.session_id()));
  now_usecs_ += 1;
  server_->ExpireSessions();
  EXPECT_FALSE(server_->HasSession(short_lived.session_id()));
  EXPECT_EQ(Ack(def, 0).first, 0);  // renews: 37.5 s from now
  // Now 49,999,999 microseconds after the session opened, well past its first deadline of 37.5 s,
  // so it is alive only because the keep-alive renewed it.
  now_usecs_ += 37'499'999;
  server_->ExpireSessions();
  EXPECT_TRUE(server_->HasSession(def.session_id()));
  now_usecs_ += 1;
  server_->ExpireSessions();
  EXPECT_FALSE(server_->HasSession(def.session_id()));
}

TEST_F(FakeServerTest, KeepAliveAcknowledgementBounds) {
  FakeTolvaneServer::Options opts;
  // Every change must get its own id here. With merging on, the unsent notifications for "k" would
  // collapse into one and the ids below would not be reached.
  opts.dedup_notifications = false;
  Reset(opts);
  const SessionInfo watcher = NewSession();
  const SessionInfo writer = NewSession();
  ASSERT_EQ(Watch(watcher, "k", 1).error, 0);
  int64_t version = -1;
  // Captured by reference, so the expected versions run -1, 0, 1 in the first loop and go on with
  // 2, 3, 4 in the second.
  auto change = [&] { ASSERT_EQ(Update(writer, "k", version++, "v").error, 0); };
  for (int i = 0; i < 3; ++i) change();
  // Three changes made ids 1 to 3, so an acknowledgement of 5 names a notification that does not
  // exist yet and is refused.
  auto [err, ids] = Ack(watcher, 5);
  EXPECT_EQ(err, ErrorProto::kCriticalError);
  EXPECT_EQ(last_detail_, "AckId from client: 5, Highest notification generated by server: 3");
  for (int i = 0; i < 3; ++i) change();
  EXPECT_EQ(Ack(watcher, 3), std::make_pair(0, std::vector<int64_t>{4, 5, 6}));
  // Acknowledging 3 left 4 as the oldest kept notification, which is the lower bound the detail
  // reports.
  EXPECT_EQ(Ack(watcher, 2).first, ErrorProto::kStaleKeepAlive);
  EXPECT_EQ(last_detail_, "Ack id in rpc: 2. Ack id lower bound: 4");
  EXPECT_EQ(Ack(watcher, 6), std::make_pair(0, std::vector<int64_t>{}));
  // With everything through 6 acknowledged, one step back is still accepted, as from a keep-alive
  // overtaken by a newer one, while 4 is stale.
  EXPECT_EQ(Ack(watcher, 5).first, 0);
  EXPECT_EQ(Ack(watcher, 4).first, ErrorProto::kStaleKeepAlive);
  // -1 is accepted whatever has been acknowledged before.
  EXPECT_EQ(Ack(watcher, -1).first, 0);
}

TEST_F(FakeServerTest, HeldKeepAliveAnswersOnNotificationNewerCallOrTime) {
  const SessionInfo s = NewSession();
  const SessionInfo writer = NewSession();
  ASSERT_EQ(Watch(s, "k", 1).error, 0);
  KeepAliveArg arg;
  *arg.mutable_session_info() = s;
  arg.set_highest_processed_notification_id(0);
  // Ten minutes on a clock that stands still during the next calls, so only a newer call or a
  // notification can end the hold.
  arg.set_max_keepalive_hold_time_ms(600000);
  // The server writes to these after Call has returned, so they live in the test's scope rather
  // than in a wrapper.
  KeepAliveResult first, second;
  std::atomic<bool> first_done{false}, second_done{false};
  net::ProtoRpc::Ptr keep1, keep2;
  // The key does not exist yet and the watch queued nothing for it, so there is nothing to send
  // and the call is held.
  EXPECT_FALSE(Call(&FakeTolvaneServer::KeepAlive, arg, &first, &keep1, &first_done).done);
  // A session has one held keep-alive at most: the second call takes the place and the first is
  // answered.
  EXPECT_FALSE(Call(&FakeTolvaneServer::KeepAlive, arg, &second, &keep2, &second_done).done);
  EXPECT_TRUE(first_done);  // answered empty by the newer call
  EXPECT_EQ(first.client_notifications_size(), 0);
  EXPECT_FALSE(second_done);
  ASSERT_EQ(Update(writer, "k", -1, "v").error, 0);
  // The update answers the held call before it returns, so no waiting is needed here.
  EXPECT_TRUE(second_done);
  ASSERT_EQ(second.client_notifications_size(), 1);
  const auto& kw = second.client_notifications(0).key_watch_notification();
  EXPECT_EQ(kw.version(), 0);
  EXPECT_EQ(kw.value(), "v");
  EXPECT_EQ(kw.request_id(), 1);

  // With nothing waiting, the hold time passes (the clock here is the
  // fake's, moved past it).
  arg.set_highest_processed_notification_id(1);
  arg.set_max_keepalive_hold_time_ms(50);
  KeepAliveResult third;
  std::atomic<bool> third_done{false};
  net::ProtoRpc::Ptr keep3;
  EXPECT_FALSE(Call(&FakeTolvaneServer::KeepAlive, arg, &third, &keep3, &third_done).done);
  // Exactly the hold time. No further call reaches the server, so it has to notice the passed
  // deadline on its own thread.
  now_usecs_ += 50'000;
  // Waits in real time, up to 2000 times 5 ms or 10 s, and stops as soon as the closure runs.
  for (int i = 0; i < 2000 && !third_done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(third_done);
  EXPECT_EQ(third.client_notifications_size(), 0);
}

TEST_F(FakeServerTest, CoalescingKeepsIdsGapFree) {
  const SessionInfo s = NewSession();
  const SessionInfo writer = NewSession();
  ASSERT_EQ(Watch(s, "a", 1).error, 0);
  ASSERT_EQ(Watch(s, "b", 2).error, 0);
  ASSERT_EQ(Update(writer, "a", -1, "a0").error, 0);
  ASSERT_EQ(Update(writer, "a", 0, "a1").error, 0);  // replaces the first
  ASSERT_EQ(Update(writer, "b", -1, "b0").error, 0);
  ASSERT_EQ(Update(writer, "a", 1, "a2").error, 0);  // another request came between
  KeepAliveResult result;
  // a0 gets id 1 and a1 takes over that id; b0 gets 2; a2 cannot merge back across b0 and gets 3.
  // The versions sent are therefore 1, 0 and 2, with no gap in the ids.
  EXPECT_EQ(Ack(s, 0, &result), std::make_pair(0, std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(result.client_notifications(0).key_watch_notification().version(), 1);
  EXPECT_EQ(result.client_notifications(2).key_watch_notification().version(), 2);
  // A sent notification is never replaced.
  ASSERT_EQ(Update(writer, "a", 2, "a3").error, 0);
  // The earlier reply already carried id 3, so a3 gets a new id instead of changing what the
  // client has seen.
  EXPECT_EQ(Ack(s, 3), std::make_pair(0, std::vector<int64_t>{4}));
  for (const auto& n : result.client_notifications()) {
    // Adds up the has_ flags to check that a notification carries exactly one kind of payload.
    EXPECT_EQ(n.has_key_watch_notification() + n.has_lock_acquired_notifications() +
                  n.has_lock_watch_notifications() + n.has_lock_yield_notifications() +
                  n.has_ns_watch_notifications(),
              1);
  }
}

TEST_F(FakeServerTest, KeyVersionsAndCounters) {
  const SessionInfo s = NewSession();
  UpdateKeyResult ur;
  LookupKeyResult lr;
  EXPECT_EQ(Lookup(s, "k", &lr).error, ErrorProto::kNonExistent);
  // A missing key reports the same -1 that a first write must expect.
  EXPECT_EQ(lr.current_version(), -1);
  EXPECT_FALSE(lr.has_data());
  EXPECT_EQ(Update(s, "k", -1, "d").error, 0);
  // The first write made version 0, so expecting -1 again is stale and the reply hands back the
  // current value.
  EXPECT_EQ(Update(s, "k", -1, "x", &ur).error, ErrorProto::kStale);
  EXPECT_EQ(ur.value_at_server(), "d");
  DeleteKeyArg del;
  *del.mutable_session_info() = s;
  del.set_key("k");
  del.set_expected_version(0);
  DeleteKeyResult dr;
  EXPECT_EQ(Call(&FakeTolvaneServer::DeleteKey, del, &dr).error, 0);
  // The key is at version 1 without a value, and the missing value is reported ahead of the
  // version mismatch.
  EXPECT_EQ(Call(&FakeTolvaneServer::DeleteKey, del, &dr).error, ErrorProto::kNonExistent);
  EXPECT_EQ(Lookup(s, "k", &lr).error, ErrorProto::kNonExistent);
  EXPECT_EQ(lr.current_version(), 1);  // the delete kept the version
  // A deleted key does not start over at -1. That way a writer with an old view cannot mistake it
  // for a new key; the next write must expect 1 and makes 2.
  EXPECT_EQ(Update(s, "k", -1, "x", &ur).error, ErrorProto::kStale);
  EXPECT_EQ(ur.value_at_server(), "");
  EXPECT_EQ(Update(s, "k", 1, "e").error, 0);
  EXPECT_EQ(Lookup(s, "k", &lr).error, 0);
  EXPECT_EQ(lr.current_version(), 2);

  AtomicIncrementArg inc;
  *inc.mutable_session_info() = s;
  inc.set_key("ctr");
  AtomicIncrementResult ir;
  inc.set_incr(5);
  // A missing counter counts from 0, and the first increment creates the key at version 0.
  EXPECT_EQ(Call(&FakeTolvaneServer::AtomicIncrement, inc, &ir).error, 0);
  EXPECT_EQ(ir.result(), 5);
  EXPECT_EQ(Lookup(s, "ctr", &lr).error, 0);
  // A counter is stored as eight bytes, lowest first, so 5 is one 05 byte and seven zeros. The
  // length is given because the string constructor would otherwise stop at the first zero byte.
  EXPECT_EQ(lr.data(), std::string("\x05\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(lr.current_version(), 0);
  inc.set_incr(-7);
  EXPECT_EQ(Call(&FakeTolvaneServer::AtomicIncrement, inc, &ir).error, 0);
  // 5 - 7 = -2: counters are signed, and the increment also moves the key from version 0 to 1.
  EXPECT_EQ(ir.result(), -2);
  EXPECT_EQ(Lookup(s, "ctr", &lr).error, 0);
  EXPECT_EQ(lr.current_version(), 1);
  // Overflow wraps instead of being undefined.
  inc.set_key("big");
  inc.set_incr(kMax);
  Call(&FakeTolvaneServer::AtomicIncrement, inc, &ir);
  inc.set_incr(1);
  EXPECT_EQ(Call(&FakeTolvaneServer::AtomicIncrement, inc, &ir).error, 0);
  EXPECT_EQ(ir.result(), std::numeric_limits<int64_t>::min());
  // A value that is not a counter.
  ASSERT_EQ(Update(s, "four", -1, "abcd").error, 0);
  inc.set_key("four");
  // Four bytes cannot be an eight-byte counter; the increment is refused and the value stays as it
  // was.
  EXPECT_EQ(Call(&FakeTolvaneServer::AtomicIncrement, inc, &ir).error, ErrorProto::kCriticalError);
  EXPECT_EQ(Lookup(s, "four", &lr).error, 0);
  EXPECT_EQ(lr.data(), "abcd");

  TransformKeyArg tk;
  *tk.mutable_session_info() = s;
  tk.set_key("ctr");  // -2
  TransformKeyResult tr;
  // The operation yields the larger of the counter and the floor. From -2, a floor of -10 leaves
  // -2 and a floor of 20 raises it to 20. Order matters, since the rows work on the same key.
  struct Case {
    TransformKeyOperation::Type op;
    bool with_arg;
    int64_t floor;
    int error;
    int64_t result;
  } cases[] = {
      {TransformKeyOperation::kSetGreaterThanOrEqualTo, true, -10, 0, -2},
      {TransformKeyOperation::kSetGreaterThanOrEqualTo, true, 20, 0, 20},
      {TransformKeyOperation::kUnknown, true, 1, ErrorProto::kMethodError, 0},
      {TransformKeyOperation::kThrowNotImplementedError, true, 1, ErrorProto::kMethodError, 0},
      {TransformKeyOperation::kSetGreaterThanOrEqualTo, false, 0, ErrorProto::kCriticalError, 0},
  };
  for (const auto& c : cases) {
    tk.set_operation_type(c.op);
    // The request is reused, so without this the last row would still carry the previous row's
    // floor and not test a missing argument.
    tk.clear_set_greater_than_or_equal_to_arg();
    if (c.with_arg) tk.mutable_set_greater_than_or_equal_to_arg()->set_floor(c.floor);
    tr.Clear();
    EXPECT_EQ(Call(&FakeTolvaneServer::TransformKey, tk, &tr).error, c.error) << c.floor;
    if (c.error == 0) EXPECT_EQ(tr.set_greater_than_or_equal_to_res().result(), c.result);
  }

  // Tenant sessions may not write keys but may count.
  const SessionInfo tenant = NewSession("tenant-1");
  // Version 2 is what "k" really has, so the refusal comes from the tenant rule and not from a
  // stale version.
  EXPECT_EQ(Update(tenant, "k", 2, "z").error, ErrorProto::kUnauthorized);
  inc.set_key("ctr");
  *inc.mutable_session_info() = tenant;
  EXPECT_EQ(Call(&FakeTolvaneServer::AtomicIncrement, inc, &ir).error, 0);
}

TEST_F(FakeServerTest, LockQueueSharedExclusiveAndSequencer) {
  const SessionInfo a = NewSession(), b = NewSession(), c = NewSession(), d = NewSession();
  const SessionInfo watcher = NewSession();
  WatchLockArg wl;
  *wl.mutable_session_info() = watcher;
  wl.set_request_id(9);
  wl.set_lock_name("L");
  WatchLockResult wr;
  ASSERT_EQ(Call(&FakeTolvaneServer::WatchLock, wl, &wr).error, 0);
  // A watch id may be used once per session and lock; the second request is refused and the first
  // watch stays.
  EXPECT_EQ(Call(&FakeTolvaneServer::WatchLock, wl, &wr).detail,
            "Watch with app request id 9 already exists. ");
  ASSERT_EQ(Acquire(a, "L", 1, false).error, 0);
  ASSERT_EQ(Acquire(b, "L", 1, false).error, 0);
  ASSERT_EQ(Acquire(c, "L", 1, true).error, 0);
  // Shared like the two holders, yet it waits behind c's exclusive request; otherwise new shared
  // requests could keep c out for good.
  ASSERT_EQ(Acquire(d, "L", 1, false).error, 0);
  // The same id worked for b, c and d because request ids are told apart by session; only a's own
  // repeat is a duplicate.
  const Outcome dup = Acquire(a, "L", 1, false);
  EXPECT_EQ(dup.error, ErrorProto::kNotificationIdAlreadyExists);
  EXPECT_EQ(dup.detail, "Acquire request 1 already exists.");
  FetchLockHoldersResult h = Holders(a, "L");
  ASSERT_EQ(h.lock_holders_size(), 2);
  EXPECT_FALSE(h.is_exclusive());
  EXPECT_EQ(h.lock_holders(0).sequencer(), 0);  // first grant on a new service
  // The second shared holder joins the first grant and shares its sequencer, where c's later
  // exclusive grant moves on to 1.
  EXPECT_EQ(h.lock_holders(1).sequencer(), 0);

  EXPECT_EQ(Release(d, "L", 1).error, 0);  // waiting: no grant, no watch news
  // Asking again puts d at the back of the queue, still behind c.
  ASSERT_EQ(Acquire(d, "L", 1, false).error, 0);
  EXPECT_EQ(Release(a, "L", 1).error, 0);
  EXPECT_EQ(Release(b, "L", 1).error, 0);
  h = Holders(a, "L");
  ASSERT_EQ(h.lock_holders_size(), 1);
  EXPECT_TRUE(h.is_exclusive());
  // c could get the lock only once both shared holders had let go.
  EXPECT_EQ(h.lock_holders(0).session_id(), c.session_id());
  EXPECT_EQ(h.lock_holders(0).sequencer(), 1);
  EXPECT_EQ(Release(c, "L", 1).error, 0);
  h = Holders(a, "L");
  ASSERT_EQ(h.lock_holders_size(), 1);
  EXPECT_EQ(h.lock_holders(0).session_id(), d.session_id());
  EXPECT_EQ(h.lock_holders(0).sequencer(), 2);
  const Outcome unknown = Release(a, "L", 77);
  EXPECT_EQ(unknown.error, ErrorProto::kRequestIdNotFound);
  EXPECT_EQ(unknown.detail, "Lock request with id 77 not found.");

  // The watcher saw grants A, B, releases A, B, then C's grant replaced by
  // its release (same constituent, not yet sent), and D's grant, each with
  // the sequencer at the event.
  KeepAliveResult kr;
  ASSERT_EQ(Ack(watcher, 0, &kr).first, 0);
  std::vector<std::pair<bool, int64_t>> events;
  for (const auto& n : kr.client_notifications()) {
    events.push_back({n.lock_watch_notifications().is_acquired(),
                      n.lock_watch_notifications().sequencer()});
  }
  EXPECT_EQ(events, (std::vector<std::pair<bool, int64_t>>{
                        {true, 0}, {true, 0}, {false, 0}, {false, 0}, {false, 1}, {true, 2}}));

  // Discarded and used again: the next grant is above every earlier one.
  CancelWatchLockArg cw;
  *cw.mutable_session_info() = watcher;
  cw.set_request_id(9);
  cw.set_lock_name("L");
  CancelWatchLockResult cwr;
  ASSERT_EQ(Call(&FakeTolvaneServer::CancelWatchLock, cw, &cwr).error, 0);
  // Cancelling removed the watch, so the same cancel again finds nothing.
  EXPECT_EQ(Call(&FakeTolvaneServer::CancelWatchLock, cw, &cwr).detail,
            "Watch with app request id 9 not found.");
  ASSERT_EQ(Release(d, "L", 1).error, 0);
  std::string detail;
  EXPECT_EQ(Holders(a, "L", &detail).lock_holders_size(), 0);
  EXPECT_EQ(detail, "Lock L not found.");
  // With the watch cancelled and d gone, L was discarded. Its last sequencer, 2, lives on as the
  // server's floor, so the next grant gets 3 instead of starting again at 0.
  EXPECT_EQ(server_->LockSequencerFloor(), 2);
  ASSERT_EQ(Acquire(a, "L", 2, true).error, 0);
  EXPECT_EQ(Holders(a, "L").lock_holders(0).sequencer(), 3);
}

TEST_F(FakeServerTest, LockYields) {
  const SessionInfo holder = NewSession(), other = NewSession();
  auto yields = [&](const SessionInfo& s) {
    KeepAliveResult kr;
    // Acknowledges nothing, so the count covers every notification still kept for the session,
    // including ones already sent.
    Ack(s, 0, &kr);
    int n = 0;
    for (const auto& x : kr.client_notifications()) n += x.has_lock_yield_notifications();
    return n;
  };
  // Priority: a crashable exclusive holder yields to a higher waiting one.
  for (bool can_crash : {true, false}) {
    // The two locks differ only in whether the holder may crash, so the difference in yields comes
    // from that flag alone.
    const std::string lock = can_crash ? "P1" : "P2";
    ASSERT_EQ(Acquire(holder, lock, 1, true, [&](AcquireLockArg* a) { a->set_can_crash(can_crash); })
                  .error,
              0);
    ASSERT_EQ(Acquire(other, lock, 1, true,
                      [](AcquireLockArg* a) { a->set_priority_type(LockPriority::kHighPriority); })
                  .error,
              0);
  }
  KeepAliveResult kr;
  ASSERT_EQ(Ack(holder, 0, &kr).first, 0);
  std::vector<std::string> yielded;
  for (const auto& x : kr.client_notifications()) {
    if (x.has_lock_yield_notifications()) yielded.push_back(x.lock_yield_notifications().lock_name());
  }
  // The holder of P2 is not crashable and is left alone, although the waiting request has the same
  // high priority.
  EXPECT_EQ(yielded, std::vector<std::string>{"P1"});

  // Force: every processing asks the holders again until it is granted.
  const SessionInfo h2 = NewSession(), forcer = NewSession(), extra = NewSession();
  ASSERT_EQ(Acquire(h2, "F", 1, true).error, 0);
  ASSERT_EQ(Acquire(forcer, "F", 1, true, [](AcquireLockArg* a) { a->set_force(true); }).error, 0);
  ASSERT_EQ(Acquire(extra, "F", 1, true).error, 0);
  // One yield when forcer joined the queue and one when extra did. Both are kept although merging
  // is on by default.
  EXPECT_EQ(yields(h2), 2);
  ASSERT_EQ(Release(h2, "F", 1).error, 0);
  EXPECT_EQ(Holders(h2, "F").lock_holders(0).session_id(), forcer.session_id());
  // forcer now holds the lock and its force flag no longer counts; extra, which waits behind it,
  // did not ask for force.
  EXPECT_EQ(yields(forcer), 0);
}

TEST_F(FakeServerTest, LivenessRegistrationAndLimit) {
  FakeTolvaneServer::Options opts;
  // Small enough to reach with two constituents.
  opts.max_constituents_per_namespace = 2;
  Reset(opts);
  // The names stand for an order, not for the real ids. The takeover rule compares session ids, so
  // s5 must be opened first and s9 last.
  const SessionInfo s5 = NewSession(), s7 = NewSession(), s9 = NewSession();
  auto reg = [&](const SessionInfo& s, int64_t cid, RegisterLivenessResult* r = nullptr) {
    RegisterLivenessArg arg;
    *arg.mutable_session_info() = s;
    arg.set_name_space("ns");
    arg.set_constituent_id(cid);
    arg.set_data("d" + std::to_string(s.session_id()));
    RegisterLivenessResult local;
    return Call(&FakeTolvaneServer::RegisterLiveness, arg, r ? r : &local);
  };
  RegisterLivenessResult r;
  EXPECT_EQ(reg(s7, 100, &r).error, 0);
  EXPECT_EQ(r.prior_registration_session_id(), -1);
  r.Clear();
  EXPECT_EQ(reg(s9, 100, &r).error, 0);  // takeover
  // A higher session id takes the constituent over and learns which session had it before.
  EXPECT_EQ(r.prior_registration_session_id(), s7.session_id());
  r.Clear();
  const Outcome retry = reg(s9, 100, &r);
  EXPECT_EQ(retry.error, 0);
  // Registering again from the same session counts as a resend: it succeeds and repeats s7 as the
  // prior session, not s9 itself.
  EXPECT_EQ(r.prior_registration_session_id(), s7.session_id());
  EXPECT_NE(retry.detail.find("rpc retries"), std::string::npos);
  const Outcome lower = reg(s5, 100);
  EXPECT_EQ(lower.error, ErrorProto::kCriticalError);
  EXPECT_EQ(lower.detail, "Constituent 100 already registered with a higher session id: " +
                              std::to_string(s9.session_id()) + ". Session Id in Arg: " +
                              std::to_string(s5.session_id()));
  EXPECT_EQ(reg(s5, 101).error, 0);
  // Constituents 100 and 101 fill the limit of 2. The repeated registrations of 100 did not count
  // again, and the refused 102 is not added.
  const Outcome full = reg(s5, 102);
  EXPECT_EQ(full.error, ErrorProto::kCriticalError);
  EXPECT_EQ(full.detail, "Too many recently seen unique constituents in namespace ns: 2");
  EXPECT_EQ(server_->NamespaceConstituentCount("ns"), 2);

  LookupConstituentStatsArg la;
  *la.mutable_session_info() = s5;
  la.set_name_space("ns");
  for (int64_t id : {101, 55, 100}) la.add_constituent_ids(id);
  LookupConstituentStatsResult lr;
  ASSERT_EQ(Call(&FakeTolvaneServer::LookupConstituentStats, la, &lr).error, 0);
  // 55 was not registered and is left out of the reply without an error.
  EXPECT_EQ(lr.constituent_stats_size(), 2);

  FetchLiveArg fl;
  *fl.mutable_session_info() = s5;
  fl.set_name_space("unknown");
  fl.set_cookie(5);
  FetchLiveResult flr;
  const Outcome cookie = Call(&FakeTolvaneServer::FetchLive, fl, &flr);
  // The cookie is checked although the namespace does not exist; a fetch has to start from 0.
  EXPECT_EQ(cookie.error, ErrorProto::kCriticalError);
  EXPECT_EQ(cookie.detail, "Expecting a cookie of 0. Received 5 ");
  fl.set_cookie(0);
  ASSERT_EQ(Call(&FakeTolvaneServer::FetchLive, fl, &flr).error, 0);
  // An unknown namespace is an empty list, not an error, and -1 says there is nothing further to
  // fetch.
  EXPECT_EQ(flr.next_cookie(), -1);
  EXPECT_EQ(flr.constituents_size(), 0);
}

TEST(FakeServerDefaultsTest, LivenessLimitDefault) {
  EXPECT_EQ(FakeTolvaneServer::Options().max_constituents_per_namespace, 4096);
}

TEST_F(FakeServerTest, OpClocksAndCachedFetch) {
  const SessionInfo s = NewSession();
  auto record = [&](int64_t cid, int64_t inc, int64_t op) {
    RecordOpClockArg arg;
    *arg.mutable_session_info() = s;
    arg.mutable_op_clock()->set_constituent_id(cid);
    arg.mutable_op_clock()->set_incarnation_id(inc);
    arg.mutable_op_clock()->set_operation_id(op);
    RecordOpClockResult r;
    return Call(&FakeTolvaneServer::RecordOpClock, arg, &r).error;
  };
  auto fetch = [&]() {
    FetchOpClocksArg arg;
    *arg.mutable_session_info() = s;
    arg.set_cookie(0);
    FetchOpClocksResult r;
    EXPECT_EQ(Call(&FakeTolvaneServer::FetchOpClocks, arg, &r).error, 0);
    return r;
  };
  auto cached = [&](int64_t duration_secs) {
    FetchCachedOpClocksArg arg;
    *arg.mutable_session_info() = s;
    arg.set_cookie(0);
    arg.set_duration_secs(duration_secs);
    FetchCachedOpClocksResult r;
    EXPECT_EQ(Call(&FakeTolvaneServer::FetchCachedOpClocks, arg, &r).error, 0);
    return r;
  };
  EXPECT_EQ(record(1, 5, 10), 0);
  now_usecs_ += 2000LL * 1'000'000;
  EXPECT_EQ(record(1, 5, 20), 0);
  EXPECT_EQ(record(1, 5, 15), 0);  // older: ignored, still success
  // Operation 15 arrived after 20 under the same incarnation, so 20 stands.
  EXPECT_EQ(fetch().op_clocks(0).operation_id(), 20);
  now_usecs_ += 500LL * 1'000'000;
  const auto snap = cached(1000);  // cut-off 1500 s after the first record
  ASSERT_EQ(snap.op_clocks_size(), 1);
  EXPECT_EQ(snap.op_clocks(0).operation_id(), 10);
  // The cached fetch returns the state as of the cut-off. It is now 2500 s after the first record:
  // 1 s back is 2499 s, after the record of 20 at 2000 s, while 1000 s back is 1500 s and still
  // shows 10.
  EXPECT_EQ(cached(1).op_clocks(0).operation_id(), 20);
  EXPECT_EQ(cached(kMax).op_clocks_size(), 0);  // no overflow, nothing that old

  RemoveOpClockArg rm;
  *rm.mutable_session_info() = s;
  rm.set_constituent_id(1);
  RemoveOpClockResult rr;
  ASSERT_EQ(Call(&FakeTolvaneServer::RemoveOpClock, rm, &rr).error, 0);
  // Removing leaves the entry in place with the largest possible incarnation, so a later record,
  // such as incarnation 6 below, compares as older and is ignored while still reporting success.
  EXPECT_EQ(fetch().op_clocks(0).incarnation_id(), kMax);
  EXPECT_EQ(record(1, 6, 1), 0);
  EXPECT_EQ(fetch().op_clocks(0).incarnation_id(), kMax);  // not reinstated
}

// The fake behind the coordination tunnel, called through the generated
// stub: what the coordination client's tests will do.
TEST(FakeServerOverTunnelTest, SessionAndKeyOverMutualTls) {
  storage::TempDir dir;
  TlsFiles files(dir.path());
  files.Issue("node", "node.tolvane.test");
  files.Issue("client", "client.tolvane.test");
  TunnelServer server(ServerCredentials(files, "node"));
  auto fake = std::make_shared<FakeTolvaneServer>();
  server.Export(fake);
  // The client dials the server's address, while the certificate was issued to a name, so the name
  // to check is passed separately.
  auto transport = std::make_shared<TolvaneGrpcClientTransport>(
      server.address(), 1, ClientCredentials(files, "client"), TargetNameArgs("node.tolvane.test"));
  net::ProtoRpcClient client(transport);
  RpcService::Stub stub(&client);

  // Makes an asynchronous stub call look synchronous and returns the error type with its detail.
  auto call = [](auto method, const auto& arg, auto* result) {
    auto rpc = net::ProtoRpc::CreatePtr(false);
    net::testing::CallWaiter waiter;
    method(rpc.get(), &arg, result, waiter.closure());
    // The rpc, the waiter and the caller's result must stay alive until the closure has run, so
    // this wait may not be skipped.
    waiter.Wait();
    return Error::ProtoRpcErrorConverter(rpc.get());
  };
  EstablishSessionArg es;
  es.set_master_incarnation_id(1);
  EstablishSessionResult esr;
  ASSERT_EQ(call([&](auto... a) { stub.EstablishSession(a...); }, es, &esr).first,
            ErrorProto::kNoError);
  UpdateKeyArg up;
  up.mutable_session_info()->set_session_id(esr.session_id());
  up.mutable_session_info()->set_master_incarnation_id(1);
  up.set_key("k");
  up.set_expected_version(-1);
  up.set_data("v");
  UpdateKeyResult upr;
  EXPECT_EQ(call([&](auto... a) { stub.UpdateKey(a...); }, up, &upr).first, ErrorProto::kNoError);
  // The same request again. It has no request id, so it is not recognised as a resend and is
  // judged by its version: it expects -1 and the key is at 0.
  const auto stale = call([&](auto... a) { stub.UpdateKey(a...); }, up, &upr);
  EXPECT_EQ(stale.first, ErrorProto::kStale);
  EXPECT_EQ(upr.value_at_server(), "v");  // the result travels with the error
}

}  // namespace
}  // namespace velantra::tolvane::testing
