/*
 * Drives the session tracker through a fake host that records what the tracker asks for. The first
 * fixture uses a manual runner, so time moves just when a test calls Advance and alarm deadlines
 * can be checked to the millisecond. The health probe fixture needs real sockets and threads:
 * probes go to a loopback listener, and the tests reach the tracker's state through a serial
 * component. In both, an expiry or hold alarm just adds an entry to the host's expired or forced
 * list; the tests themselves then call the tracker's cleanup or answer methods.
 */
#include "tolvane/server/session_tracker.h"

#include <arpa/inet.h>
#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "open_util/net/protorpc.h"
#include "open_util/thread/test_runner.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/server/db/db_testing.h"

namespace velantra::tolvane::server {
namespace {

// A loopback "/healthz" stand-in answering 200, 500, or nothing (so the
// probe times out), as the test says.
class HealthzStandIn {
 public:
  enum Mode { k200, k500, kSilent };
  HealthzStandIn() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    CHECK_GE(fd_, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is zero, so the kernel picks a free one and getsockname reads it back.
    CHECK_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    CHECK_EQ(listen(fd_, 16), 0);
    socklen_t len = sizeof(addr);
    CHECK_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HealthzStandIn() {
    stop_ = true;
    // Shutting the socket down makes a blocked accept fail, which ends Serve. silent_ has no lock,
    // so it is read after the join.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    for (int c : silent_) close(c);
  }
  int port() const { return port_; }
  void set_mode(Mode mode) { mode_ = mode; }
  int requests() const { return requests_; }

 private:
  void Serve() {
    while (!stop_) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char buf[512];
      while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(c, buf, sizeof(buf));
        if (n <= 0) break;
        got.append(buf, n);
      }
      // Counted before the reply is written, so a prober that has its answer is already in the
      // count.
      ++requests_;
      const Mode mode = mode_;
      // The connection is kept open, because closing it would end the probe at once and not by its
      // time-out.
      if (mode == kSilent) {
        silent_.push_back(c);
        continue;
      }
      const std::string reply = mode == k200 ? "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
                                             : "HTTP/1.1 500 Internal Server Error\r\n"
                                               "Content-Length: 0\r\n\r\n";
      (void)!write(c, reply.data(), reply.size());
      close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<Mode> mode_{k200};
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::vector<int> silent_;
  std::thread thread_;
};

// Advance moves just the manual runner, so it does nothing for a tracker built on a runner passed
// in.
class FakeHost : public SessionTracker::Host {
 public:
  // runner: the serial component; a manual one unless given.
  explicit FakeHost(std::shared_ptr<thread::ClosureRunner> runner = nullptr)
      : runner_(std::make_shared<thread::ManualRunner>()),
        runner_base_(runner ? std::move(runner) : runner_),
        ed_(std::make_shared<thread::EventDriver>(1, "tracker_test")) {
    qos_ = std::make_unique<qos::QoSQueue>(runner_base_, [] { return 100; },
                                           qos::QoSQueue::Params());
  }
  ~FakeHost() override {
    // The tracker is destroyed before the host, so callbacks are muted before the event driver's
    // shutdown can complete a probe that would reach it.
    muter_.MuteCallbacks();
    ed_->Shutdown();
  }
  const std::shared_ptr<thread::ClosureRunner>& encapsulated_component() const override {
    return runner_base_;
  }
  const std::shared_ptr<thread::EventDriver>& event_driver() const override { return ed_; }
  thread::CallbackMuter* callback_muter() override { return &muter_; }
  qos::QoSQueue* qos_queue() override { return qos_.get(); }
  void ExpireSession(int64_t id) override { expired.push_back(id); }
  void ForceSendKeepAliveResponse(int64_t id) override { forced.push_back(id); }
  int64_t GetScaledSessionTimeout(const SessionRecord& r) const override {
    // Multiplying first keeps the fraction: 10000 gives 12500, and a record without a timeout
    // gives 37500.
    return (r.has_client_session_timeout_msecs() ? r.client_session_timeout_msecs() : 30000) *
           125 / 100;
  }
  thread::ManualRunner* runner() { return runner_.get(); }
  void Advance(int64_t ms) {
    runner_->Advance(ms);
    while (runner_->RunReady() > 0) {
    }
  }

  std::vector<int64_t> expired;
  std::vector<int64_t> forced;

 private:
  std::shared_ptr<thread::ManualRunner> runner_;
  std::shared_ptr<thread::ClosureRunner> runner_base_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::unique_ptr<qos::QoSQueue> qos_;
  thread::CallbackMuter muter_;
};

SessionRecord Record(int64_t id, int64_t timeout_ms = -1) {
  SessionRecord r;
  r.set_session_id(id);
  r.set_expiration_time_msec(1);
  r.set_client_name("c" + std::to_string(id));
  // A negative timeout_ms leaves the field unset, so a test that wants a negative client timeout
  // sets it on the record itself.
  if (timeout_ms >= 0) r.set_client_session_timeout_msecs(timeout_ms);
  return r;
}

// A held keep-alive whose reply is recorded.
struct HeldKeepAlive {
  // The context points into this object and done_cb captures it, so it must stay in place for as
  // long as the tracker holds the call.
  explicit HeldKeepAlive(int64_t hold_ms) : rpc(net::ProtoRpc::CreatePtr(true)) {
    arg.set_max_keepalive_hold_time_ms(hold_ms);
    context = std::make_shared<KeepAliveRpcContext>();
    context->protorpc = rpc.get();
    context->arg = &arg;
    context->result = &result;
    context->done_cb = [this] { ++replies; };
  }
  net::ProtoRpc::Ptr rpc;
  stub::KeepAliveArg arg;
  stub::KeepAliveResult result;
  std::shared_ptr<KeepAliveRpcContext> context;
  int replies = 0;
};

class SessionTrackerTest : public ::testing::Test {
 protected:
  // Declared first so that it outlives the tracker, which keeps a raw pointer to it.
  FakeHost host_;
  SessionTracker tracker_{&host_};
};

TEST_F(SessionTrackerTest, ExpiryAlarmsUseTheScaledTimeout) {
  tracker_.AddNewSession(Record(1, 10000));  // 12500 ms
  tracker_.AddNewSession(Record(2));         // 37500 ms
  host_.Advance(12499);
  EXPECT_TRUE(host_.expired.empty());
  host_.Advance(1);
  EXPECT_EQ(host_.expired, std::vector<int64_t>{1});
  host_.Advance(37500 - 12500);
  EXPECT_EQ(host_.expired, (std::vector<int64_t>{1, 2}));
  // The alarm only asks for expiry; the state stays until cleanup.
  EXPECT_NE(tracker_.Find(1), nullptr);
}

// Recovered sessions get a full timeout from take-over, whatever wall-clock
// expiry the old master stored.
TEST_F(SessionTrackerTest, RecoveredSessionsGetAFullTimeoutFromTakeOver) {
  SessionRecord past = Record(5, 10000);
  past.set_expiration_time_msec(1);  // long gone on any clock
  SessionRecord far = Record(6, 10000);
  far.set_expiration_time_msec(int64_t{1} << 50);
  tracker_.AddRecoveredSession(past);
  tracker_.AddRecoveredSession(far);
  host_.Advance(12499);
  EXPECT_TRUE(host_.expired.empty());
  host_.Advance(1);
  EXPECT_EQ(host_.expired.size(), 2u);
}

// Client-chosen values outside what the alarms take are clamped, never fatal.
TEST_F(SessionTrackerTest, OutOfRangeClientValuesAreClamped) {
  struct Case {
    const char* name;
    int64_t timeout_ms;
    int64_t hold_ms;
    bool expires_at_once;
    bool hold_fires_at_once;
  } cases[] = {
      {"huge timeout and hold", int64_t{1} << 40, int64_t{1} << 40, false, false},
      {"negative timeout and hold", -5, -5, true, true},
      {"zero hold", 10000, 0, false, true},
  };
  int64_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.expired.clear();
    host_.forced.clear();
    SessionRecord r = Record(++id);
    r.set_client_session_timeout_msecs(c.timeout_ms);
    // The huge values end up at 2147483647 ms; -5 becomes a timeout of -6 after scaling and then
    // 0.
    tracker_.AddNewSession(r);
    HeldKeepAlive ka(c.hold_ms);
    tracker_.HandleKeepAlive(id, ka.context, r);
    host_.Advance(0);
    EXPECT_EQ(!host_.expired.empty(), c.expires_at_once);
    EXPECT_EQ(!host_.forced.empty(), c.hold_fires_at_once);
    // Answers the held call while ka still exists, which keeps the tracker from holding pointers
    // to a destroyed object.
    tracker_.MaybeCleanupExpiredSession(id);
  }
}

TEST_F(SessionTrackerTest, KeepAliveHoldReplaceAndAnswer) {
  tracker_.AddNewSession(Record(1, 10000));
  // Without keep-alives the session would expire at 12500. The first one, at 10000, sets its hold
  // to end at 15000; the second, at 11000, moves the hold to 16000 and the expiry to 23500.
  host_.Advance(10000);
  HeldKeepAlive first(5000), second(5000);
  tracker_.HandleKeepAlive(1, first.context, Record(1, 10000));
  host_.Advance(1000);
  tracker_.HandleKeepAlive(1, second.context, Record(1, 10000));
  EXPECT_EQ(first.replies, 1);
  EXPECT_EQ(first.result.client_notifications_size(), 0);
  EXPECT_EQ(first.rpc->response()->AppError(), 0);
  // The first hold alarm was cancelled; the second fires 5000 ms after it.
  host_.Advance(4999);
  EXPECT_TRUE(host_.forced.empty());
  host_.Advance(1);
  EXPECT_EQ(host_.forced, std::vector<int64_t>{1});
  // The expiry restarted at the second keep-alive: 12500 ms from it.
  EXPECT_TRUE(host_.expired.empty());
  host_.Advance(12500 - 5000);
  EXPECT_EQ(host_.expired, std::vector<int64_t>{1});

  google::protobuf::RepeatedPtrField<stub::ClientNotification> list;
  list.Add()->set_notification_id(1);
  // The expiry request neither answered nor dropped the second call, so it is still there to carry
  // the notification.
  EXPECT_TRUE(tracker_.SendNotificationsIfKeepAlivePending(1, list));
  EXPECT_EQ(second.replies, 1);
  EXPECT_EQ(second.result.client_notifications_size(), 1);
  EXPECT_FALSE(tracker_.SendNotificationsIfKeepAlivePending(1, {}));
  EXPECT_FALSE(tracker_.SendNotificationsIfKeepAlivePending(77, {}));
}

TEST_F(SessionTrackerTest, CleanupAnswersTheHeldKeepAliveAndDropsThePrincipal) {
  tracker_.AddNewSession(Record(42));
  EXPECT_EQ(tracker_.GetPrincipal(42)->name(), "42");
  HeldKeepAlive ka(100000);
  tracker_.HandleKeepAlive(42, ka.context, Record(42));
  tracker_.MaybeCleanupExpiredSession(42);
  EXPECT_EQ(ka.replies, 1);
  EXPECT_EQ(ka.rpc->response()->AppError(), ErrorProto::kClientSessionNotFound);
  EXPECT_EQ(tracker_.Find(42), nullptr);
  EXPECT_EQ(tracker_.GetPrincipal(42), nullptr);
  EXPECT_EQ(host_.qos_queue()->LookupPrincipal("42"), nullptr);
  tracker_.MaybeCleanupExpiredSession(42);  // untracked: nothing
  // Goes past 37500 ms, when the expiry would have fired if cleanup had not cancelled it.
  host_.Advance(100000);
  EXPECT_TRUE(host_.expired.empty());
}

// Probe completions arrive from the event driver's thread, so these run the
// tracker on a real serial component and reach it only through Run.
class SessionTrackerHealthzTest : public ::testing::Test {
 protected:
  SessionRecord Probed(int64_t id, int port) {
    SessionRecord r = Record(id);
    r.set_client_ip_address("127.0.0.1");
    r.set_client_healthz_port(port);
    return r;
  }
  void Add(const SessionRecord& r) {
    serial_.Run([&] { tracker_.AddNewSession(r); });
  }
  // Like the other helpers, this copies a value out inside Run, so the test thread holds no
  // pointer into the tracker's map. The session must exist, since the result of Find is not
  // checked.
  bool Pending(int64_t id) {
    return serial_.Run([&] { return tracker_.Find(id)->healthz_request_pending; });
  }
  int Failures(int64_t id) {
    return serial_.Run([&] { return tracker_.Find(id)->num_consecutive_healthz_failures; });
  }
  std::vector<int64_t> Expired() {
    return serial_.Run([&] { return host_.expired; });
  }
  // One probe pass, waiting (bounded) for its completion.
  void ProbeOnce(int64_t id) {
    // The pass sets the pending flag before Run returns, so the loop cannot mistake a probe not
    // yet started for a finished one. It waits up to about 5 seconds.
    serial_.Run([&] { tracker_.PerformHealthzChecks(); });
    for (int i = 0; i < 500 && Pending(id); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(Pending(id));
  }
  gflags::FlagSaver saver_;
  HealthzStandIn stand_in_;
  // Members are destroyed in reverse order: the tracker, then the host, then the runner and the
  // listener they use.
  testing::SerialRunner serial_;
  FakeHost host_{serial_.runner()};
  SessionTracker tracker_{&host_};
};

TEST_F(SessionTrackerHealthzTest, FlagZeroSendsNoProbe) {
  Add(Probed(1, stand_in_.port()));
  serial_.Run([&] { tracker_.AlarmHandler(); });
  // A probe would be pending by the time Run returns, so this needs no waiting.
  EXPECT_FALSE(Pending(1));
  EXPECT_EQ(stand_in_.requests(), 0);
}

TEST_F(SessionTrackerHealthzTest, ExpiresAfterMoreFailuresThanAllowed) {
  FLAGS_tolvane_server_max_consecutive_healthz_failures_allowed = 3;
  FLAGS_tolvane_server_healthz_http_timeout_msecs = 300;
  Add(Probed(1, stand_in_.port()));
  stand_in_.set_mode(HealthzStandIn::k500);
  ProbeOnce(1);
  ProbeOnce(1);
  EXPECT_EQ(Failures(1), 2);
  stand_in_.set_mode(HealthzStandIn::k200);
  ProbeOnce(1);
  EXPECT_EQ(Failures(1), 0);
  stand_in_.set_mode(HealthzStandIn::k500);
  // The count restarts from 0 here: two 500s and one time-out make 3, which is still allowed, and
  // the second time-out makes 4.
  ProbeOnce(1);
  ProbeOnce(1);
  stand_in_.set_mode(HealthzStandIn::kSilent);
  ProbeOnce(1);  // time-out counts too
  EXPECT_TRUE(Expired().empty());
  ProbeOnce(1);
  // The expiry request is made in the same task that clears the pending flag, so it is visible as
  // soon as ProbeOnce returns.
  EXPECT_EQ(Expired(), std::vector<int64_t>{1});
}

TEST_F(SessionTrackerHealthzTest, UnusableHealthzAddressIsNeverProbed) {
  FLAGS_tolvane_server_max_consecutive_healthz_failures_allowed = 1;
  Add(Probed(1, 70000));
  Add(Record(2));
  EXPECT_EQ(serial_.Run([&] { return tracker_.Find(1)->healthz_port; }), 0);
  EXPECT_EQ(serial_.Run([&] { return tracker_.Find(2)->client_ip; }), nullptr);
  // Called directly, this pass does not look at the flag, so the missing address alone holds the
  // probes back.
  serial_.Run([&] { tracker_.PerformHealthzChecks(); });
  EXPECT_FALSE(Pending(1));
  EXPECT_FALSE(Pending(2));
}

}  // namespace
}  // namespace velantra::tolvane::server
