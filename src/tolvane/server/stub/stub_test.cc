/*
 * Checks the stub's calls against a fake server in the same process, and its time-out,
 * notification and naming rules on their own. The fixture exports a CountingServer on a local
 * transport and creates the stub without an endpoint, so a call passes through the stub and that
 * transport to the fake, which notes the method and the time-out it carried. The answer comes back
 * through an Outcome that the test waits on. Flags are global state, so tests that change them
 * rely on a FlagSaver to undo it. Teardown drops the stub, then the server and transport, and
 * shuts the driver down last.
 */
#include "tolvane/server/stub/stub.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/acm_random.h"
#include "open_util/misc/program.h"
#include "open_util/misc/protorpc_sender_op.h"
#include "open_util/net/protorpc_server.h"
#include "open_util/net/protorpc_transport_local.h"
#include "tolvane/server/stub/stub_testing.h"
#include "tolvane/base/utils.h"

namespace velantra::tolvane::server::stub {
namespace {

using testing::CountingServer;
using testing::FillRequired;
using testing::MinimalArg;
using testing::Outcome;

// The stub of the in-process server, with the fake exported under the
// name the stub looks for.
class InProcessStubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With test mode off, the simulated time-outs stay out of play whatever their percentage flag
    // says; a test that wants them turns the mode on. saver_ exists before SetUp runs, so this
    // change is undone as well.
    FLAGS_tolvane_in_test_mode = false;
    ed_ = std::make_shared<thread::EventDriver>(1, "stub_test");
    repository_ = std::make_shared<net::ProtoRpcClientRepository>(ed_);
    fake_ = std::make_shared<CountingServer>();
    transport_ = std::make_shared<net::ServerProtoRpcTransportLocal>(
        misc::Program::ProgramName() + "_TolvaneServer");
    server_ = std::make_unique<net::ProtoRpcServer>(transport_);
    server_->ExportService(fake_);
    // Started only after the export, so no request can meet a server that lacks its service.
    transport_->Start();
    auto context = std::make_shared<Stub::Context>();
    context->client_repository = repository_;
    stub_ = Stub::CreatePtr(nullptr, context);
  }
  void TearDown() override {
    stub_.reset();
    server_.reset();
    transport_.reset();
    // Operations that outlive the stub hold the driver; the last one must
    // not end it on its own thread.
    ed_->Shutdown();
  }

  // Declared first and therefore destroyed last: the flags return to their earlier values once the
  // other members are gone.
  gflags::FlagSaver saver_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<net::ProtoRpcClientRepository> repository_;
  std::shared_ptr<CountingServer> fake_;
  std::shared_ptr<net::ServerProtoRpcTransportLocal> transport_;
  std::unique_ptr<net::ProtoRpcServer> server_;
  Stub::Ptr stub_;
};

TEST_F(InProcessStubTest, EveryMethodSendsOnceAndReportsOnce) {
// Each expansion has its own Outcome, and the callback points into it, so the block has to wait
// for the answer before it ends. #M is both the failure label and the key into the fake's counts,
// which ties the stub's method name to the RPC name the server saw.
#define CALL_ONCE(M, A, R)                                         \
  {                                                                \
    Outcome<R> out;                                                \
    stub_->M(MinimalArg<A>(), out.Done());                      \
    ASSERT_TRUE(out.Wait()) << #M;                                 \
    EXPECT_EQ(out.runs, 1) << #M;                                  \
    EXPECT_EQ(fake_->Calls(#M), 1) << #M;                          \
    ASSERT_TRUE(out.result) << #M;                                 \
  }
  VELANTRA_TOLVANE_STUB_RPCS_BEFORE_KEEPALIVE(CALL_ONCE)
  VELANTRA_TOLVANE_STUB_RPCS_AFTER_KEEPALIVE(CALL_ONCE)
#undef CALL_ONCE
  Outcome<KeepAliveResult> keep_alive;
  // KeepAlive takes a time-out as an extra argument that CALL_ONCE cannot pass, so it stands
  // outside both lists and is called by hand.
  stub_->KeepAlive(MinimalArg<KeepAliveArg>(), 1000, keep_alive.Done());
  ASSERT_TRUE(keep_alive.Wait());
  EXPECT_EQ(fake_->Calls("KeepAlive"), 1);
  // 28 listed methods plus KeepAlive. The total also catches a call that sends an extra request
  // under the name of a method checked earlier, which the counts taken inside the macro would
  // miss.
  EXPECT_EQ(fake_->TotalCalls(), 29);
  EXPECT_EQ(stub_->remote_endpoint(), nullptr);
  EXPECT_FALSE(stub_->HadAuthError());
}

TEST_F(InProcessStubTest, SessionAndKeyRoundTrip) {
  auto establish = std::make_shared<EstablishSessionArg>();
  establish->set_master_incarnation_id(1);
  Outcome<EstablishSessionResult> session;
  stub_->EstablishSession(establish, session.Done());
  ASSERT_TRUE(session.Wait());
  ASSERT_EQ(session.type, ErrorProto::kNoError);
  EXPECT_EQ(session.detail, nullptr);  // empty detail arrives as null
  const int64_t id = session.result->session_id();
  ASSERT_GT(id, 0);

  auto update = std::make_shared<UpdateKeyArg>();
  // The update has to name the session just granted, so the message is filled by hand instead of
  // through MinimalArg.
  update->mutable_session_info()->set_session_id(id);
  update->mutable_session_info()->set_master_incarnation_id(1);
  update->set_key("k");
  // The fake accepts -1 while "k" has not been written. The first update creates the key, so the
  // same -1 no longer matches when the message is sent again.
  update->set_expected_version(-1);
  update->set_data("v");
  Outcome<UpdateKeyResult> first;
  stub_->UpdateKey(update, first.Done());
  ASSERT_TRUE(first.Wait());
  EXPECT_EQ(first.type, ErrorProto::kNoError);
  // The same write again is stale: the coordination error reaches done.
  Outcome<UpdateKeyResult> second;
  stub_->UpdateKey(update, second.Done());
  ASSERT_TRUE(second.Wait());
  EXPECT_EQ(second.type, ErrorProto::kStale);
  // An application error does not drop the response: done gets the error type together with a
  // result that holds the value now stored.
  EXPECT_EQ(second.result->value_at_server(), "v");
}

// The time-out each request carries, through the methods and the flags.
TEST_F(InProcessStubTest, TimeoutPrecedence) {
  // For UpdateKey the order is: the request override, then the simulated 1 ms in test mode, then a
  // positive stub override, then the default of 10000. KeepAlive heeds only the request override
  // and its own argument. With 2500, 101 percent and test mode, UpdateKey carries 1 and KeepAlive
  // 60000; adding a request override of 777 makes both 777.
  struct Row {
    const char* name;
    int32_t override_ms;
    int32_t percentage;
    bool test_mode;
    int32_t protorpc_override;
    // Wider than the 32-bit time-out on the request, so large values are cut instead of wrapping:
    // 2^40 arrives as 2147483647. A negative value such as -5 is not sent, and the default of
    // 10000 applies.
    int64_t keepalive_arg;
    int32_t expected_update;     // UpdateKey
    int32_t expected_keepalive;  // KeepAlive
  } rows[] = {
      {"defaults", -1, -1, false, -1, 60000, 10000, 60000},
      {"override 2500", 2500, -1, false, -1, 60000, 2500, 60000},
      {"override 0 ignored", 0, -1, false, -1, 60000, 10000, 60000},
      {"override -1 ignored", -1, -1, false, -1, 60000, 10000, 60000},
      {"percentage 0 never", -1, 0, true, -1, 60000, 10000, 60000},
      {"percentage 101 always", 2500, 101, true, -1, 60000, 1, 60000},
      {"percentage outside test mode ignored", -1, 101, false, -1, 60000, 10000, 60000},
      {"request override over all", 2500, 101, true, 777, 60000, 777, 777},
      {"negative keep-alive leaves the default", -1, -1, false, -1, -5, 10000, 10000},
      {"keep-alive clamped to 32 bits", -1, -1, false, -1, int64_t{1} << 40, 10000,
       std::numeric_limits<int32_t>::max()},
  };
  for (const Row& row : rows) {
    // Restores the flags at the end of each row, also when an ASSERT leaves the test early.
    gflags::FlagSaver saver;
    FLAGS_tolvane_stub_rpc_timeout_override_ms = row.override_ms;
    FLAGS_tolvane_stub_rpc_simulated_timeout_percentage = row.percentage;
    FLAGS_tolvane_in_test_mode = row.test_mode;
    FLAGS_protorpc_override_request_timeout_msecs = row.protorpc_override;
    Outcome<UpdateKeyResult> update;
    stub_->UpdateKey(MinimalArg<UpdateKeyArg>(), update.Done());
    ASSERT_TRUE(update.Wait()) << row.name;
    // The fake keeps just the last time-out per method, so it is read after this row's call has
    // completed and before the next row overwrites it.
    EXPECT_EQ(fake_->Timeout("UpdateKey"), row.expected_update) << row.name;
    Outcome<KeepAliveResult> keep_alive;
    // MinimalArg returns a const message, so the argument is built here to allow the hold time to
    // be set.
    auto ka = std::make_shared<KeepAliveArg>();
    FillRequired(ka.get());
    ka->set_max_keepalive_hold_time_ms(0);
    stub_->KeepAlive(ka, row.keepalive_arg, keep_alive.Done());
    ASSERT_TRUE(keep_alive.Wait()) << row.name;
    EXPECT_EQ(fake_->Timeout("KeepAlive"), row.expected_keepalive) << row.name;
  }
}

// The simulated share with a seeded draw: below the percentage gets 1 ms.
TEST(StubTimeoutFlagsTest, SimulatedShareWithSeededDraw) {
  // There is no fixture here to restore the flags, so the test holds its own saver.
  gflags::FlagSaver saver;
  FLAGS_tolvane_in_test_mode = true;
  struct Row {
    int32_t percentage;
    int32_t override_ms;
    int min_shortened, max_shortened;  // of 1010 draws
  } rows[] = {
      {-1, -1, 0, 0}, {0, -1, 0, 0}, {100, -1, 960, 1009}, {101, -1, 1010, 1010},
      {100, 2500, 960, 1009},
  };
  for (const Row& row : rows) {
    FLAGS_tolvane_stub_rpc_simulated_timeout_percentage = row.percentage;
    FLAGS_tolvane_stub_rpc_timeout_override_ms = row.override_ms;
    // Seeded afresh for each row, so rows with the same percentage see the same draws and an
    // override cannot change how many are shortened.
    ACMRandom random(42);
    int draws = 0, shortened = 0, kept = 0;
    for (int i = 0; i < 1010; ++i) {
      // The draw is passed in as a callable, which lets the test both control its value and count
      // how often it is asked for.
      const int32_t t = Stub::TestFlagsTimeoutMsecs([&] {
        ++draws;
        return random.Uniform(100);
      });
      if (t == 1) {
        ++shortened;
      } else {
        ++kept;
        // A call that is not shortened falls back to the positive override; -1 means that the
        // flags set no time-out at all.
        EXPECT_EQ(t, row.override_ms > 0 ? row.override_ms : -1);
      }
    }
    // A negative percentage returns without drawing. Zero still draws each time but shortens
    // nothing, because no draw is below 0.
    EXPECT_EQ(draws, row.percentage < 0 ? 0 : 1010) << row.percentage;
    EXPECT_GE(shortened, row.min_shortened) << row.percentage;
    EXPECT_LE(shortened, row.max_shortened) << row.percentage;
  }
  // A draw of 100 keeps the time-out at 100 percent.
  FLAGS_tolvane_stub_rpc_simulated_timeout_percentage = 100;
  FLAGS_tolvane_stub_rpc_timeout_override_ms = -1;
  EXPECT_EQ(Stub::TestFlagsTimeoutMsecs([] { return 100; }), -1);
  EXPECT_EQ(Stub::TestFlagsTimeoutMsecs([] { return 99; }), 1);
}

TEST(StubNotificationTest, Verdicts) {
  using V = Stub::NotificationVerdict;
  // An id of 0 leaves the field unset. The payload counts build on each other: 2 sets the key
  // watch and then the lock yield, where the bare mutable_ call is enough to mark an empty
  // submessage as present.
  auto make = [](int64_t id, int payloads) {
    ClientNotification n;
    if (id != 0) n.set_notification_id(id);
    if (payloads >= 1) n.mutable_key_watch_notification()->set_key("k");
    if (payloads >= 2) n.mutable_lock_yield_notifications();
    return n;
  };
  struct Row {
    int64_t id;
    int payloads;
    V verdict;
  } rows[] = {
      {-1, 1, V::kNegativeId}, {5, 2, V::kSeveralPayloads}, {5, 0, V::kNoPayload},
      {0, 1, V::kOk},          {7, 1, V::kOk},
  };
  for (const Row& row : rows) {
    const ClientNotification n = make(row.id, row.payloads);
    // Only a negative id is refused; the row with id 0 shows that a notification without an id
    // passes.
    EXPECT_EQ(Stub::CheckNotification(n), row.verdict) << row.id << " " << row.payloads;
    std::string error;
    // The boolean form must agree with the verdict and fill in the error text exactly when it
    // refuses, so each row starts with an empty string.
    EXPECT_EQ(Stub::SanityCheckNotification(n, &error), row.verdict == V::kOk);
    EXPECT_EQ(error.empty(), row.verdict == V::kOk) << error;
  }
}

// Each sender operation names itself after its RPC.
TEST(StubOpNameTest, SuffixIsTheRpcName) {
  auto context = std::make_shared<misc::BaseOp::Context>();
// The operation is built but never started, so the functor and the converter are mere fillers. No
// parameter carries M, so the name has to come from the operation's types. sizeof(#M) - 1 leaves
// out the closing null, 9 for KeepAlive; the size test comes first because the subtraction would
// wrap for a shorter name and compare would throw.
#define CHECK_SUFFIX(M, A, R)                                                             \
  {                                                                                       \
    using Op = misc::ProtoRpcSenderOp<A, R, ErrorProto::Type>;                            \
    Op::Params p;                                                                         \
    p.arg = std::make_shared<const A>();                                                  \
    p.rpc_functor = [](google::protobuf::RpcController*, const A*, R*,                    \
                       google::protobuf::Closure*) {};                                    \
    p.error_converter = [](const net::ProtoRpc*) {                                        \
      return std::make_pair(ErrorProto::kNoError, std::string());                         \
    };                                                                                    \
    auto op = std::make_shared<Op>(context, std::move(p));                                \
    const std::string name = op->GetOpName();                                             \
    EXPECT_TRUE(name.size() >= sizeof(#M) - 1 &&                                          \
                name.compare(name.size() - (sizeof(#M) - 1), sizeof(#M) - 1, #M) == 0)    \
        << name;                                                                          \
  }
  // No stub method is called here, so KeepAlive fits the same macro despite its extra argument.
  VELANTRA_TOLVANE_STUB_RPCS_BEFORE_KEEPALIVE(CHECK_SUFFIX)
  CHECK_SUFFIX(KeepAlive, KeepAliveArg, KeepAliveResult)
  VELANTRA_TOLVANE_STUB_RPCS_AFTER_KEEPALIVE(CHECK_SUFFIX)
#undef CHECK_SUFFIX
}

// Calls started while the driver is busy and the stub goes away never
// reach the server, and their callbacks do not run.
TEST_F(InProcessStubTest, DestroyedStubSendsNothing) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Holds the driver in this closure until release is set, so the calls below are queued behind it
  // and cannot be sent before the stub is gone.
  ed_->Add([&] {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return release; });
  });
  Outcome<LookupKeyResult> out;
  for (int i = 0; i < 5; ++i) stub_->LookupKey(MinimalArg<LookupKeyArg>(), out.Done());
  // The operations are counted as soon as the methods return, although none of them has run yet.
  EXPECT_EQ(stub_->NumActiveOps(), 5);
  stub_.reset();
  {
    // Set under the mutex so that the waiting closure cannot miss the change between testing the
    // predicate and going to sleep.
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  // Let the driver run what was queued.
  Outcome<LookupKeyResult> probe;
  // Queued behind the five calls, so once it has run they have had their turn. Without it the zero
  // counts below could merely mean that the test looked too early.
  ed_->Add([&] { probe.Done()(ErrorProto::kNoError, nullptr, nullptr); });
  ASSERT_TRUE(probe.Wait());
  EXPECT_EQ(fake_->Calls("LookupKey"), 0);
  EXPECT_EQ(out.runs, 0);
}

using StubDeathTest = InProcessStubTest;

// Each context copies the one before and changes what stopped it, so that construction gets as far
// as the next check. The suite name ends in DeathTest, which makes GoogleTest run it ahead of
// ordinary suites.
TEST_F(StubDeathTest, ConstructorChecks) {
  // The fixture has already started threads, and a plain fork would copy only the calling one;
  // this style runs the test binary anew for each death check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto endpoint = std::make_shared<const net::TcpEndpoint>(net::Ip6Address("127.0.0.1"), 9876);
  auto no_grpc = std::make_shared<Stub::Context>();
  no_grpc->client_repository = repository_;
  no_grpc->grpc_port_func = [](uint16_t) -> uint16_t { return 9877; };
  EXPECT_DEATH(Stub::CreatePtr(endpoint, no_grpc),
               "Check failed: context->grpc_client_repository ");
  // A new object, so the repository added next does not reach no_grpc.
  auto no_port = std::make_shared<Stub::Context>(*no_grpc);
  no_port->grpc_client_repository = repository_;
  no_port->grpc_port_func = [](uint16_t) -> uint16_t { return 0; };
  EXPECT_DEATH(Stub::CreatePtr(endpoint, no_port), "Check failed: grpc_server_port > 0 ");
  auto no_func = std::make_shared<Stub::Context>(*no_port);
  no_func->grpc_port_func = nullptr;
  EXPECT_DEATH(Stub::CreatePtr(endpoint, no_func), "grpc_port_func is empty");
  // Without an endpoint none of the gRPC settings is complained about, but the plain client
  // repository is still required.
  EXPECT_DEATH(Stub::CreatePtr(nullptr, std::make_shared<Stub::Context>()),
               "client_repository is empty");
}

}  // namespace
}  // namespace velantra::tolvane::server::stub
