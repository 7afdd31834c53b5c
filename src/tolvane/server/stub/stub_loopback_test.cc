// The coordination stub against the fake server over SunRPC and over gRPC
// with mutual TLS, on 127.0.0.1 and ::1.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/net/protorpc_client_repository.h"
#include "open_util/net/protorpc_server.h"
#include "open_util/net/protorpc_transport_sunrpc.h"
#include "open_util/net/sunrpc_server.h"
#include "open_util/net/sunrpc_testing.h"
#include "open_util/storage/storage_testing.h"
#include "tolvane/base/error.h"
#include "tolvane/base/testing/grpc_testing.h"
#include "tolvane/base/testing/tls_files_testing.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/stub/stub.h"
#include "tolvane/server/stub/stub_testing.h"

namespace velantra::tolvane::server::stub {
namespace {

using testing::CountingServer;
using testing::MinimalArg;
using testing::Outcome;
using W = ProtoRpcOverGrpcClientWrapper;

// Polls about every 5 ms and returns as soon as the condition holds. A false result means it was
// still unmet at the deadline.
bool Eventually(const std::function<bool()>& cond, int timeout_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the deadline catches a condition that became true during the final sleep,
  // and makes sure it is tried at least once with a time-out of 0.
  return cond();
}

// A fake behind SunRPC on 127.0.0.1 and one behind the gRPC tunnel on the
// parameter's loopback address; the stub's client credentials come from
// the credential directory flags, as in production.
class LoopbackStubTest : public ::testing::TestWithParam<std::string> {
 protected:
  // The certificates are issued before the credential flags and the gRPC repository are pointed at
  // them, and the fakes exist before the servers that export them.
  void SetUp() override {
    FLAGS_tolvane_in_test_mode = false;
    // The tests expect a reset to be counted right after the event that asks for it, so no hold
    // time may delay it.
    FLAGS_tolvane_grpc_stub_reset_hold_time_ms = 0;
    files_ = std::make_unique<tolvane::testing::TlsFiles>(dir_.path());
    files_->Issue("node", "node.tolvane.test");
    files_->Issue("client", "client.tolvane.test");
    // Used only by the test in which the server presents the wrong name.
    files_->Issue("other", "other.tolvane.test");
    tolvane::testing::UseClientCredentials(dir_.path(), "client");
    // Matches the name in the "node" certificate, so the default server passes authentication
    // while one started with "other" fails it.
    FLAGS_grpc_server_default_cn = "node.tolvane.test";

    ed_ = std::make_shared<thread::EventDriver>(2, "stub_loopback");
    sunrpc_repository_ = std::make_shared<net::ProtoRpcClientRepository>(
        ed_, -1, &net::ProtoRpcClientRepository::SunRpcTransportCreator);
    grpc_repository_ = Utils::CreateGrpcClientRepository(ed_, 1, dir_.path(), "ca.crt",
                                                         "client.crt", "client.key",
                                                         dir_.File("ip_cn.json"), false);
    sun_fake_ = std::make_shared<CountingServer>();
    listener_ = std::make_unique<net::testing::ProtoRpcSunRpcLoopbackServer>(ed_, sun_fake_);
    grpc_fake_ = std::make_shared<CountingServer>();
    StartGrpc("node");
  }
  // The stub goes first: its destructor finishes callbacks and operations and returns its client
  // to the repository, which needs the driver still running. The driver is shut down last.
  void TearDown() override {
    stub_.reset();
    grpc_server_.reset();
    listener_.reset();
    ed_->Shutdown();
  }

  void StartGrpc(const std::string& cert) {
    // Closes the old server before its successor starts. The fake is kept, so its call counts
    // carry over.
    grpc_server_.reset();
    grpc_server_ = std::make_unique<tolvane::testing::TunnelServer>(
        tolvane::testing::ServerCredentials(*files_, cert), 0, Host());
    grpc_server_->Export(grpc_fake_);
    // The port is known only once the server is up. A stub asks for it in its constructor, so one
    // built earlier keeps the old port.
    grpc_port_ = static_cast<uint16_t>(grpc_server_->port());
  }
  std::string Host() const { return GetParam(); }

  void MakeStub(bool use_grpc) {
    // Must precede CreatePtr, because the stub reads the flag while it is constructed.
    FLAGS_tolvane_stub_use_grpc = use_grpc;
    auto context = std::make_shared<Stub::Context>();
    context->client_repository = sunrpc_repository_;
    context->grpc_client_repository = grpc_repository_;
    context->grpc_port_func = [this](uint16_t) { return grpc_port_.load(); };
    // The stub uses this address for both transports. The SunRPC listener is not on ::1, so with
    // that parameter only the gRPC port can answer.
    stub_ = Stub::CreatePtr(
        std::make_shared<const net::TcpEndpoint>(net::Ip6Address(Host()), listener_->port()),
        context);
  }

  // Blocks until the outcome arrives, which also keeps the local `out` alive for the callback.
  // `session_id` is left untouched when there is no result.
  ErrorProto::Type Establish(int64_t* session_id = nullptr) {
    auto arg = std::make_shared<EstablishSessionArg>();
    arg->set_master_incarnation_id(1);
    Outcome<EstablishSessionResult> out;
    stub_->EstablishSession(arg, out.Done());
    EXPECT_TRUE(out.Wait());
    if (session_id && out.result) *session_id = out.result->session_id();
    return out.type;
  }

  // A keep-alive the fake holds up to `hold_ms` waiting for notifications.
  static std::shared_ptr<const KeepAliveArg> HeldKeepAlive(int64_t session, int64_t hold_ms) {
    auto ka = std::make_shared<KeepAliveArg>();
    ka->mutable_session_info()->set_session_id(session);
    ka->mutable_session_info()->set_master_incarnation_id(1);
    ka->set_highest_processed_notification_id(0);
    // This is how long the server may hold the request, separate from the time-out given to
    // KeepAlive. Which of the two is shorter decides whether a test sees an answer or a time-out.
    ka->set_max_keepalive_hold_time_ms(hold_ms);
    return ka;
  }

  // Declared first, so it is destroyed last and restores the flags after the other members are
  // gone.
  gflags::FlagSaver saver_;
  storage::TempDir dir_;
  std::unique_ptr<tolvane::testing::TlsFiles> files_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<net::ProtoRpcClientRepository> sunrpc_repository_;
  std::shared_ptr<net::ProtoRpcClientRepository> grpc_repository_;
  std::shared_ptr<CountingServer> sun_fake_;
  std::unique_ptr<net::testing::ProtoRpcSunRpcLoopbackServer> listener_;
  std::shared_ptr<CountingServer> grpc_fake_;
  std::unique_ptr<tolvane::testing::TunnelServer> grpc_server_;
  std::atomic<uint16_t> grpc_port_{0};
  Stub::Ptr stub_;
};

TEST_P(LoopbackStubTest, StartsInGrpcModeOverMutualTls) {
  MakeStub(true);
  EXPECT_EQ(stub_->grpc_wrapper()->mode(), W::GrpcMode);
  ASSERT_TRUE(stub_->remote_endpoint());
  EXPECT_EQ(stub_->remote_endpoint()->port(), grpc_port_.load());
  int64_t session = 0;
  EXPECT_EQ(Establish(&session), ErrorProto::kNoError);
  EXPECT_GT(session, 0);
  EXPECT_EQ(grpc_fake_->Calls("EstablishSession"), 1);
  // Both fakes count their calls, so this shows that the session did not go over plain SunRPC.
  EXPECT_EQ(sun_fake_->TotalCalls(), 0);
  EXPECT_FALSE(stub_->HadAuthError());
}

// A request in flight while the gRPC client is replaced finishes on the
// channel it was sent on; the next call takes the new one.
TEST_P(LoopbackStubTest, InFlightRequestSurvivesAReset) {
  MakeStub(true);
  int64_t session = 0;
  ASSERT_EQ(Establish(&session), ErrorProto::kNoError);
  Outcome<KeepAliveResult> held;
  // The server may hold for 20 s and the client waits 30 s, so the time-out cannot end the call
  // before the release below does.
  stub_->KeepAlive(HeldKeepAlive(session, 20000), 30000, held.Done());
  // Waits until the request has reached the server; only then is it really in flight when the
  // reset comes.
  ASSERT_TRUE(Eventually([&] { return grpc_fake_->Calls("KeepAlive") == 1; }));
  // Holding the old service also keeps its address from being reused, so the inequality below
  // proves a new object.
  const auto before = stub_->GetStub();
  // Feeds the event to the wrapper by hand, which replaces the client without any real failure on
  // the open channel.
  stub_->grpc_wrapper()->RpcModeSwitchHandler(W::AuthenticationErrorEvent, "test");
  EXPECT_EQ(stub_->grpc_wrapper()->num_resets(), 1);
  const auto after = stub_->GetStub();
  EXPECT_NE(before, after);
  // The reset alone must not complete the held call; it ends only after the fake lets it go.
  EXPECT_EQ(held.runs, 0);
  grpc_fake_->ReleaseHeldKeepAlives();
  ASSERT_TRUE(held.Wait());
  EXPECT_EQ(held.type, ErrorProto::kNoError);
  EXPECT_EQ(Establish(), ErrorProto::kNoError);
  // One call came before the reset and one after it, both served by the same fake.
  EXPECT_EQ(grpc_fake_->Calls("EstablishSession"), 2);
}

INSTANTIATE_TEST_SUITE_P(Loopback, LoopbackStubTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) {
                           // Test name suffixes may hold only letters, digits and underscores, so
                           // the address itself cannot serve as one.
                           return std::string(info.param == "::1" ? "Ipv6" : "Ipv4");
                         });

// GetStub and remote_endpoint stay safe while resets replace the client.
// No server and no call: the run stays inside our own code, so it is clean
// under ThreadSanitizer (which cannot see into Debian's gRPC).
TEST(StubReadersTest, GetStubAndRemoteEndpointDuringResets) {
  gflags::FlagSaver saver;
  storage::TempDir dir;
  tolvane::testing::TlsFiles files(dir.path());
  files.Issue("client", "client.tolvane.test");
  FLAGS_tolvane_in_test_mode = false;
  FLAGS_tolvane_grpc_stub_reset_hold_time_ms = 0;
  tolvane::testing::UseClientCredentials(dir.path(), "client");
  FLAGS_tolvane_stub_use_grpc = true;
  auto ed = std::make_shared<thread::EventDriver>(2, "stub_readers");
  auto context = std::make_shared<Stub::Context>();
  context->client_repository = std::make_shared<net::ProtoRpcClientRepository>(
      ed, -1, &net::ProtoRpcClientRepository::SunRpcTransportCreator);
  context->grpc_client_repository = Utils::CreateGrpcClientRepository(
      ed, 1, dir.path(), "ca.crt", "client.crt", "client.key", dir.File("ip_cn.json"), false);
  // Differs from the SunRPC port 8 below, so a reader that sees port 9 knows it got the gRPC
  // endpoint.
  context->grpc_port_func = [](uint16_t) -> uint16_t { return 9; };
  for (const char* host : {"127.0.0.1", "::1"}) {
    auto stub = Stub::CreatePtr(
        std::make_shared<const net::TcpEndpoint>(net::Ip6Address(host), 8), context);
    // Kept for the whole loop so that the final comparison cannot be fooled by a reused address.
    const auto first = stub->GetStub();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i) {
      readers.emplace_back([&] {
        while (!stop.load()) {
          // This call ends the process if the gRPC slot is ever empty, so just surviving the loop
          // shows that a reset leaves no gap.
          auto service = stub->GetStub();
          auto endpoint = stub->remote_endpoint();
          if (service && endpoint && endpoint->port() == 9) ++reads;
        }
      });
    }
    W* wrapper = stub->grpc_wrapper();
    for (int i = 0; i < 4; ++i) {
      // Lets the previous reset finish before the next event, so that four events give the four
      // resets expected below.
      ASSERT_TRUE(Eventually([&] { return !wrapper->reset_pending(); }));
      wrapper->RpcModeSwitchHandler(W::AuthenticationErrorEvent, "test");
    }
    stop = true;
    // The readers use `stub` and the counters by reference, so they must end before the loop
    // body's variables do.
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrapper->num_resets(), 4) << host;
    EXPECT_GT(reads.load(), 0) << host;
    EXPECT_NE(stub->GetStub(), first) << host;
  }
  // Both stubs are gone by now; their destructors ran at the end of each loop pass.
  ed->Shutdown();
}

// The SunRPC listener is on 127.0.0.1 only.
class LoopbackStubV4Test : public LoopbackStubTest {};

TEST_P(LoopbackStubV4Test, SunrpcModeAndTimeoutNotResent) {
  MakeStub(false);
  EXPECT_EQ(stub_->grpc_wrapper()->mode(), W::SunrpcMode);
  EXPECT_EQ(stub_->remote_endpoint()->port(), listener_->port());
  int64_t session = 0;
  ASSERT_EQ(Establish(&session), ErrorProto::kNoError);
  EXPECT_EQ(sun_fake_->Calls("EstablishSession"), 1);
  // A held keep-alive with a short time-out: reported once, never resent.
  Outcome<KeepAliveResult> out;
  // The server would hold for 5000 ms but the client gives up after 200 ms, so the outcome has to
  // be a time-out.
  stub_->KeepAlive(HeldKeepAlive(session, 5000), 200, out.Done());
  ASSERT_TRUE(out.Wait());
  EXPECT_EQ(out.type, ErrorProto::kTimeout);
  // Leaves time for a mistaken second send or second report to show up before the counts are
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(out.runs, 1);
  EXPECT_EQ(sun_fake_->Calls("KeepAlive"), 1);
  // The fake may still be holding the abandoned request; this frees it early.
  sun_fake_->ReleaseHeldKeepAlives();
  EXPECT_EQ(grpc_fake_->TotalCalls(), 0);
}

TEST_P(LoopbackStubV4Test, EncryptionRequiredMovesToGrpcWithOneReset) {
  MakeStub(false);
  sun_fake_->refuse_plain_ = true;
  // The refused call reports its error to the caller and is not repeated over gRPC. Converting
  // that error is what switches the wrapper, so the new mode is visible as soon as Establish
  // returns.
  EXPECT_EQ(Establish(), ErrorProto::kEncryptionRequired);
  W* wrapper = stub_->grpc_wrapper();
  EXPECT_EQ(wrapper->mode(), W::GrpcMode);
  EXPECT_EQ(wrapper->num_resets(), 1);
  EXPECT_EQ(stub_->remote_endpoint()->port(), grpc_port_.load());
  EXPECT_EQ(Establish(), ErrorProto::kNoError);
  EXPECT_EQ(grpc_fake_->Calls("EstablishSession"), 1);
  // The one call counted here is the refused one; the second went to the gRPC fake.
  EXPECT_EQ(sun_fake_->Calls("EstablishSession"), 1);
}

// With credentials at hand a lost gRPC listener never sends the client
// back to plain SunRPC.
TEST_P(LoopbackStubV4Test, ClosedGrpcListenerStaysOnTls) {
  // Bounds each Establish to 3 s, since a call to a closed listener might otherwise wait for the
  // longer default.
  FLAGS_tolvane_stub_rpc_timeout_override_ms = 3000;
  MakeStub(true);
  // Shows that the channel worked first, so the failures below come from the closed listener.
  ASSERT_EQ(Establish(), ErrorProto::kNoError);
  grpc_server_.reset();
  for (int i = 0; i < 2; ++i) {
    const ErrorProto::Type type = Establish();
    // Either error can come first, depending on whether the broken connection or the deadline is
    // noticed sooner.
    EXPECT_TRUE(type == ErrorProto::kTransportError || type == ErrorProto::kTimeout)
        << Error::ToString(type);
    // Checked after each failure, so the second pass also shows that the mode survives repeated
    // errors.
    EXPECT_EQ(stub_->grpc_wrapper()->mode(), W::GrpcMode);
  }
  EXPECT_EQ(sun_fake_->TotalCalls(), 0);
}

// A server whose certificate names another node fails authentication; the
// next client asks for the mapped name.
TEST_P(LoopbackStubV4Test, WrongServerNameIsAnAuthenticationError) {
  FLAGS_tolvane_in_test_mode = true;
  FLAGS_tolvane_test_secure_grpc_enable = true;
  // Has to come before MakeStub, since the replacement server has a new port that the stub learns
  // only at construction.
  StartGrpc("other");
  MakeStub(true);
  EXPECT_EQ(Establish(), ErrorProto::kAuthenticationError);
  EXPECT_TRUE(stub_->HadAuthError());
  EXPECT_FALSE(stub_->grpc_wrapper()->use_default_cn());
  EXPECT_EQ(stub_->grpc_wrapper()->num_resets(), 1);
  // Authentication fails before any request is passed on, so the fake behind the server sees
  // nothing.
  EXPECT_EQ(grpc_fake_->TotalCalls(), 0);
}

// A suite runs with every value given to it, so the tests that need the SunRPC listener have their
// own class and only the IPv4 address.
INSTANTIATE_TEST_SUITE_P(Loopback, LoopbackStubV4Test, ::testing::Values("127.0.0.1"),
                         [](const auto&) { return std::string("Ipv4"); });

}  // namespace
}  // namespace velantra::tolvane::server::stub
