// The Paxos stub against a scripted Paxos service over SunRPC on 127.0.0.1
// and over gRPC with mutual TLS.
#include "tolvane/server/paxos/stub/stub.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "open_util/net/protorpc_client_repository.h"
#include "open_util/net/protorpc_server.h"
#include "open_util/net/protorpc_transport_sunrpc.h"
#include "open_util/net/sunrpc_server.h"
#include "open_util/net/stub_cache.h"
#include "open_util/net/sunrpc_testing.h"
#include "open_util/storage/storage_testing.h"
#include "tolvane/base/testing/grpc_testing.h"
#include "tolvane/base/testing/tls_files_testing.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/paxos/stub/stub_testing.h"

namespace velantra::tolvane::server_paxos::stub {
namespace {

using W = server::stub::ProtoRpcOverGrpcClientWrapper;
using testing::FakePaxosService;

// What one call delivered.
struct Outcome {
  // Guards the fields below, which the stub's callback writes on another thread.
  std::mutex mu;
  std::condition_variable cv;
  // Counts deliveries, so a test can tell a single callback from a repeated one or none.
  int runs = 0;
  int64_t tag = -1;
  PaxosErrorProto::Type type = PaxosErrorProto::kNoError;
  std::string detail;
  bool has_result = false;
  std::string payload;

  void Record(int64_t t, PaxosErrorProto::Type e, const std::shared_ptr<std::string>& d,
              bool result, const std::shared_ptr<const ZeroCopyBuffer>& p) {
    // The strings are copied, so the outcome does not depend on the reply's buffers. A null detail
    // or payload is recorded as empty, and the two cases look alike to a test.
    std::lock_guard<std::mutex> l(mu);
    ++runs;
    tag = t;
    type = e;
    detail = d ? *d : "";
    has_result = result;
    payload = p ? p->ToString() : "";
    // Notified with the mutex still held. Outcomes live on the test's stack, and a waiter that saw
    // `runs` change earlier could return and destroy the condition variable while it was being
    // signalled.
    cv.notify_all();
  }
  bool Wait(int timeout_ms = 20000) {
    std::unique_lock<std::mutex> l(mu);
    // The predicate covers a callback that ran before Wait was called. It also stays true
    // afterwards, so each call needs a fresh Outcome. Returns false if nothing came in time.
    return cv.wait_for(l, std::chrono::milliseconds(timeout_ms), [this] { return runs > 0; });
  }
};

// Builds the smallest valid request of any type by reflection: required fields get a placeholder,
// optional ones stay unset. A new required field in the schema works without change here if it is
// an int64 or a string.
template <typename M>
std::shared_ptr<const M> Arg() {
  auto arg = std::make_shared<M>();
  const auto* d = arg->GetDescriptor();
  const auto* r = arg->GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const auto* f = d->field(i);
    if (!f->is_required()) continue;
    if (f->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_INT64) r->SetInt64(arg.get(), f, 1);
    if (f->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_STRING) r->SetString(arg.get(), f, "x");
    if (f->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) {
      // MutableMessage marks the field as present even if neither cast below matches. The nested
      // message must still have its own required fields set, which is why these two types are
      // filled by hand.
      auto* m = r->MutableMessage(arg.get(), f);
      if (auto* p = dynamic_cast<ProposalId*>(m)) {
        p->set_local_num(1);
        p->set_node_id(1);
      } else if (auto* range = dynamic_cast<InstanceRange*>(m)) {
        range->set_min_chosen_instance(0);
        range->set_max_chosen_instance(0);
      }
    }
  }
  // Catches a required field of a kind not handled above, here rather than as a puzzling RPC
  // failure.
  CHECK(arg->IsInitialized()) << arg->InitializationErrorString();
  return arg;
}

// The endpoint's own printed form.
std::string Printed(int port) {
  return net::TcpEndpoint(net::Ip6Address("127.0.0.1"), static_cast<uint16_t>(port)).ToString();
}

// Runs a scripted SunRPC server for every test and a gRPC one on demand. StartGrpc must come
// before MakeStub(true), which takes the gRPC repository and the server's port from it.
class PaxosStubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests change flags freely; saver_ puts the old values back when the fixture is destroyed.
    FLAGS_tolvane_in_test_mode = false;
    FLAGS_tolvane_grpc_stub_reset_hold_time_ms = 0;
    ed_ = std::make_shared<thread::EventDriver>(2, "paxos_stub_test");
    sunrpc_repository_ = std::make_shared<net::ProtoRpcClientRepository>(
        ed_, -1, &net::ProtoRpcClientRepository::SunRpcTransportCreator);
    sun_fake_ = std::make_shared<FakePaxosService>();
    sun_server_ = std::make_shared<net::SunRpcServer>(ed_, 0, 1, net::SunRpcServer::Params{});
    // Passes each accepted connection to the SunRPC server. The lambda reads sun_server_ through
    // `this`, so the listener must be gone before that pointer is reset.
    listener_ = std::make_unique<net::testing::LoopbackListener>(
        [this](int fd) { sun_server_->AddConnection(fd); });
    sun_transport_ = std::make_shared<net::ServerProtoRpcTransportSunRpc>(sun_server_);
    sun_rpc_server_ = std::make_unique<net::ProtoRpcServer>(sun_transport_);
    sun_rpc_server_->ExportService(sun_fake_);
  }
  void TearDown() override {
    // The stub goes first, while the servers and the driver its operations use still exist. The
    // SunRPC pieces follow in reverse order of construction, and the driver is shut down last.
    stub_.reset();
    grpc_server_.reset();
    sun_rpc_server_.reset();
    sun_transport_.reset();
    listener_.reset();
    sun_server_.reset();
    ed_->Shutdown();
  }

  // TLS files, a gRPC fake and a client repository that presents the
  // client certificate.
  void StartGrpc() {
    files_ = std::make_unique<tolvane::testing::TlsFiles>(dir_.path());
    files_->Issue("node", "node.tolvane.test");
    files_->Issue("client", "client.tolvane.test");
    FLAGS_tolvane_grpc_credentials_dir = dir_.path();
    FLAGS_tolvane_ca_cert_file_name = "ca.crt";
    // The node certificate flags name the client's files, because in this process the stub is the
    // client; the server gets the node identity directly through its credentials.
    FLAGS_tolvane_node_cert_file_name = "client.crt";
    FLAGS_tolvane_node_key_file_name = "client.key";
    FLAGS_tolvane_enforce_secure_grpc_marker_file = dir_.File("enforce_marker");
    // Must stay equal to the name issued to the node certificate above.
    FLAGS_grpc_server_default_cn = "node.tolvane.test";
    grpc_repository_ = Utils::CreateGrpcClientRepository(ed_, 1, dir_.path(), "ca.crt",
                                                         "client.crt", "client.key",
                                                         dir_.File("ip_cn.json"), false);
    grpc_fake_ = std::make_shared<FakePaxosService>();
    grpc_server_ = std::make_unique<tolvane::testing::TunnelServer>(
        tolvane::testing::ServerCredentials(*files_, "node"), 0, "127.0.0.1");
    grpc_server_->Export(grpc_fake_);
  }

  void MakeStub(bool with_grpc, bool use_grpc = true) {
    // Set before CreatePtr, since the stub reads the flag only while it is being built.
    FLAGS_tolvane_paxos_stub_use_grpc = use_grpc;
    auto context = std::make_shared<Stub::Context>();
    context->client_repository = sunrpc_repository_;
    if (with_grpc) {
      context->grpc_client_repository = grpc_repository_;
      context->grpc_server_port = grpc_server_->port();
    }
    context->time_getter = [] { return WallTime::NowUsecs(); };
    // The endpoint is always the SunRPC listener's. The gRPC port comes from the context, so one
    // stub can reach both fakes.
    stub_ = Stub::CreatePtr(
        std::make_shared<const net::TcpEndpoint>(net::Ip6Address("127.0.0.1"), listener_->port()),
        context);
  }

  // Starts `rpc` (0 Prepare, 1 Accept, 2 MarkChosen, 3 GarbageCollect,
  // 4 PullChosenInstance) with tag 40 + rpc.
  void Call(int rpc, Outcome* out) {
    // A different tag for each RPC makes a mixed-up callback show.
    const int64_t tag = 40 + rpc;
    switch (rpc) {
      case 0:
        stub_->Prepare(tag, Arg<PrepareArg>(),
                       [out](int64_t t, PaxosErrorProto::Type e, std::shared_ptr<std::string> d,
                             std::shared_ptr<PrepareResult> r,
                             std::shared_ptr<const ZeroCopyBuffer> p) {
                         // A non-null result is not enough: the reply must also carry the acceptor
                         // state. The callbacks keep the bare `out`, so the Outcome has to outlive
                         // the call or the stub.
                         out->Record(t, e, d, r && r->has_acceptor_state(), p);
                       });
        return;
      case 1:
        stub_->Accept(tag, Arg<AcceptArg>(), ZeroCopyBuffer::FromString("value-bytes"),
                      [out](int64_t t, PaxosErrorProto::Type e, std::shared_ptr<std::string> d,
                            std::shared_ptr<AcceptResult> r) {
                        out->Record(t, e, d, r && r->has_acceptor_state(), nullptr);
                      });
        return;
      case 2:
        stub_->MarkChosen(tag, Arg<MarkChosenArg>(),
                          [out](int64_t t, PaxosErrorProto::Type e, std::shared_ptr<std::string> d,
                                std::shared_ptr<MarkChosenResult> r) {
                            out->Record(t, e, d, r && r->has_acceptor_state(), nullptr);
                          });
        return;
      case 3:
        stub_->GarbageCollect(Arg<GarbageCollectArg>(),
                              [out](PaxosErrorProto::Type e, std::shared_ptr<std::string> d,
                                    std::shared_ptr<GarbageCollectResult> r) {
                                // GarbageCollect and PullChosenInstance report no tag, so -1 is
                                // recorded.
                                out->Record(-1, e, d, r != nullptr, nullptr);
                              });
        return;
      default:
        stub_->PullChosenInstance(Arg<PullChosenInstanceArg>(),
                                  [out](PaxosErrorProto::Type e, std::shared_ptr<std::string> d,
                                        std::shared_ptr<PullChosenInstanceResult> r,
                                        std::shared_ptr<const ZeroCopyBuffer> p) {
                                    out->Record(-1, e, d, r && r->instances_size() == 1, p);
                                  });
    }
  }

  // Indexed by the `rpc` number of Call, and also the key under which the fakes count calls, so
  // the order must match the switch.
  static constexpr const char* kNames[] = {"Prepare", "Accept", "MarkChosen", "GarbageCollect",
                                           "PullChosenInstance"};

  // Declared first and therefore destroyed last, after the members that may still read flags.
  gflags::FlagSaver saver_;
  storage::TempDir dir_;
  std::unique_ptr<tolvane::testing::TlsFiles> files_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<net::ProtoRpcClientRepository> sunrpc_repository_;
  std::shared_ptr<net::ProtoRpcClientRepository> grpc_repository_;
  std::shared_ptr<FakePaxosService> sun_fake_;
  std::shared_ptr<net::SunRpcServer> sun_server_;
  std::unique_ptr<net::testing::LoopbackListener> listener_;
  std::shared_ptr<net::ServerProtoRpcTransportSunRpc> sun_transport_;
  std::unique_ptr<net::ProtoRpcServer> sun_rpc_server_;
  std::shared_ptr<FakePaxosService> grpc_fake_;
  std::unique_ptr<tolvane::testing::TunnelServer> grpc_server_;
  Stub::Ptr stub_;
};

// Each RPC once, with its tag, payloads both ways and the schema's
// time-out: 5000 ms, 3000 ms for PullChosenInstance.
TEST_F(PaxosStubTest, EveryRpcOverSunRpcWithSchemaTimeouts) {
  MakeStub(false);
  EXPECT_EQ(stub_->remote_endpoint(), Printed(listener_->port()));
  for (int rpc = 0; rpc < 5; ++rpc) {
    Outcome out;
    Call(rpc, &out);
    ASSERT_TRUE(out.Wait()) << kNames[rpc];
    EXPECT_EQ(out.type, PaxosErrorProto::kNoError) << kNames[rpc];
    EXPECT_TRUE(out.has_result) << kNames[rpc];
    // Only the first three RPCs have a tag in their callback.
    if (rpc < 3) EXPECT_EQ(out.tag, 40 + rpc);
    EXPECT_EQ(sun_fake_->Calls(kNames[rpc]), 1);
    EXPECT_EQ(sun_fake_->Timeout(kNames[rpc]), rpc == 4 ? 3000 : 5000) << kNames[rpc];
    if (rpc == 0) EXPECT_EQ(out.payload, "accepted-value");
    if (rpc == 4) EXPECT_EQ(out.payload, "rec");
  }
  EXPECT_EQ(sun_fake_->ArgPayload("Accept"), "value-bytes");

  // The controller's cache makes one stub per endpoint with the factory.
  auto context = std::make_shared<Stub::Context>();
  // No clock is set: this part fetches stubs but sends no RPC.
  context->client_repository = sunrpc_repository_;
  net::StubCache<StubInterface, Stub::Context> cache(nullptr, context, &Stub::CreatePtr);
  const auto endpoint =
      std::make_shared<const net::TcpEndpoint>(net::Ip6Address("127.0.0.1"), listener_->port());
  auto cached = cache.FetchStub(endpoint, -1);
  // The same pointer twice shows that the cache reuses the stub instead of calling the factory
  // again.
  EXPECT_EQ(cached, cache.FetchStub(endpoint, -1));
  EXPECT_EQ(cached->remote_endpoint(), Printed(listener_->port()));
}

TEST_F(PaxosStubTest, TestFlagTimeouts) {
  // The rows sit on the edges. With an override of 200, 0 percent and a draw of 0, 0 < 0 is false
  // and 200 stays. At 100 percent a draw of 99 gives 1, but a draw of 100 leaves -1. At 101
  // percent even 100 is cut, and 1 replaces the override of 200.
  const struct {
    int32_t override_ms;
    int32_t percentage;
    int32_t draw;
    int32_t want;
  } rows[] = {
      {-1, -1, 0, -1},  {0, -1, 0, -1},   {200, -1, 0, 200}, {200, 0, 0, 200},
      {-1, 100, 99, 1}, {-1, 100, 100, -1}, {200, 101, 100, 1}, {200, 50, 50, 200},
  };
  for (const auto& row : rows) {
    FLAGS_tolvane_paxos_rpc_timeout_override_ms = row.override_ms;
    FLAGS_tolvane_paxos_proposer_simulated_timeout_percentage = row.percentage;
    EXPECT_EQ(Stub::TestFlagsTimeoutMsecs([&] { return row.draw; }), row.want)
        << row.override_ms << " " << row.percentage << " " << row.draw;
  }
  // On the wire: the override reaches four RPCs, GarbageCollect keeps 5000.
  FLAGS_tolvane_paxos_rpc_timeout_override_ms = 2000;
  // The last row left this at 50, which would cut about half of the calls below to 1 ms.
  FLAGS_tolvane_paxos_proposer_simulated_timeout_percentage = -1;
  MakeStub(false);
  for (int rpc = 0; rpc < 5; ++rpc) {
    Outcome out;
    Call(rpc, &out);
    ASSERT_TRUE(out.Wait());
    EXPECT_EQ(sun_fake_->Timeout(kNames[rpc]), rpc == 3 ? 5000 : 2000) << kNames[rpc];
  }
}

// A reply later than the time-out is reported once as kTimeout and never
// sent again; scripted errors arrive with their detail.
TEST_F(PaxosStubTest, TimeoutsAndErrorsAreNotRetried) {
  FLAGS_tolvane_paxos_rpc_timeout_override_ms = 200;
  MakeStub(false);
  // A first call sets the connection up: on a loaded machine that alone can
  // outlast 200 ms, and a request timed out before it is sent never arrives.
  for (int i = 0; i < 20; ++i) {
    Outcome warm;
    Call(0, &warm);
    ASSERT_TRUE(warm.Wait());
    if (warm.type == PaxosErrorProto::kNoError) break;
  }
  // How many warm-up calls reached the server varies from run to run, so the later count is taken
  // relative to this one.
  const int64_t warm_prepares = sun_fake_->Calls("Prepare");
  // The last field makes the fake hold its reply until ReleaseHeld, so the call can end only by
  // its time-out.
  sun_fake_->SetScript("Accept", {0, "", true});
  Outcome late;
  Call(1, &late);
  ASSERT_TRUE(late.Wait());
  EXPECT_EQ(late.type, PaxosErrorProto::kTimeout);
  // Twice the 200 ms time-out, which leaves room for a resend or a second callback to show up
  // before the counts are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(late.runs, 1);
  EXPECT_EQ(sun_fake_->Calls("Accept"), 1);
  sun_fake_->ReleaseHeld();

  const struct {
    int32_t app_error;
    // Codes 16 and 42 both come out as kTransportError. Code 17 stays kEncryptionRequired because
    // this stub has no gRPC wrapper; the gRPC test below sees it as kTransportError.
    PaxosErrorProto::Type want;
  } rows[] = {{5, PaxosErrorProto::kIncorrectNodeId}, {10, PaxosErrorProto::kPreempted},
              {15, PaxosErrorProto::kClusterIdMismatch},
              {17, PaxosErrorProto::kEncryptionRequired},
              {16, PaxosErrorProto::kTransportError}, {42, PaxosErrorProto::kTransportError}};
  for (const auto& row : rows) {
    sun_fake_->SetScript("Prepare", {row.app_error, "why", false});
    Outcome out;
    Call(0, &out);
    ASSERT_TRUE(out.Wait());
    EXPECT_EQ(out.type, row.want) << row.app_error;
    EXPECT_NE(out.detail.find("why"), std::string::npos) << out.detail;
    EXPECT_FALSE(out.has_result);
  }
  // Six rows and exactly six more calls: an error reply is not retried either.
  EXPECT_EQ(sun_fake_->Calls("Prepare"), warm_prepares + 6);

  // Above any possible draw, so every call but GarbageCollect gets 1 ms, even though the override
  // is still 200.
  FLAGS_tolvane_paxos_proposer_simulated_timeout_percentage = 101;
  sun_fake_->SetScript("MarkChosen", {0, "", true});
  Outcome cut;
  Call(2, &cut);
  ASSERT_TRUE(cut.Wait());
  // The server's call count is not checked, since a request limited to 1 ms may expire before it
  // is sent.
  EXPECT_EQ(cut.type, PaxosErrorProto::kTimeout);
  sun_fake_->ReleaseHeld();
}

TEST_F(PaxosStubTest, DestroyedWithRpcsInFlightRunsNoCallback) {
  MakeStub(false);
  sun_fake_->SetScript("Prepare", {0, "", true});
  sun_fake_->SetScript("PullChosenInstance", {0, "", true});
  Outcome a, b;
  Call(0, &a);
  Call(4, &b);
  // Waits until the server has both requests. Destroying the stub sooner could drop them unsent,
  // and the test would no longer cover replies to a destroyed stub.
  ASSERT_TRUE(net::testing::WaitFor([&] {
    return sun_fake_->Calls("Prepare") == 1 && sun_fake_->Calls("PullChosenInstance") == 1;
  }));
  EXPECT_EQ(stub_->NumActiveOps(), 2);
  // The fixture holds the only reference, so the destructor runs here, with both operations still
  // active.
  stub_.reset();
  // The replies are let go only after the stub has been destroyed; the pause gives a stray
  // callback time to run and be counted.
  sun_fake_->ReleaseHeld();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(a.runs, 0);
  EXPECT_EQ(b.runs, 0);
}

TEST_F(PaxosStubTest, VerboseLogNamesRpcAndEndpoint) {
  // Matches the VLOG(3) in Send; at a lower level the line would not be written.
  SetVerboseLogLevelForTesting(3);
  MakeStub(false);
  LogCapture log;
  Outcome a, b;
  Call(0, &a);
  Call(4, &b);
  ASSERT_TRUE(a.Wait());
  ASSERT_TRUE(b.Wait());
  EXPECT_EQ(log.Count("Sending Rpc : PrepareTo " + Printed(listener_->port())),
            1)
      << log.text();
  // Two RPCs but one line: PullChosenInstance passes no name and is not logged.
  EXPECT_EQ(log.Count("Sending Rpc : "), 1);
}

// With a gRPC wrapper: calls go over mutual TLS; a SunRPC refusal as
// insecure reaches the caller as kTransportError and moves the stub to gRPC.
TEST_F(PaxosStubTest, GrpcTransportAndEncryptionRefusal) {
  StartGrpc();
  MakeStub(true, true);
  EXPECT_EQ(stub_->grpc_wrapper()->mode(), W::GrpcMode);
  EXPECT_EQ(stub_->remote_endpoint(), Printed(grpc_server_->port()));
  for (int rpc = 0; rpc < 5; ++rpc) {
    Outcome out;
    Call(rpc, &out);
    ASSERT_TRUE(out.Wait());
    EXPECT_EQ(out.type, PaxosErrorProto::kNoError) << kNames[rpc] << " " << out.detail;
    EXPECT_EQ(grpc_fake_->Timeout(kNames[rpc]), rpc == 4 ? 3000 : 5000) << kNames[rpc];
  }
  EXPECT_EQ(grpc_fake_->ArgPayload("Accept"), "value-bytes");
  // The stub allocates a SunRPC client in gRPC mode as well, so this checks that the calls did not
  // go through it.
  EXPECT_EQ(sun_fake_->Calls("Prepare"), 0);

  stub_.reset();
  // With the flag off, the wrapper starts in SunRPC mode although a gRPC repository is present.
  MakeStub(true, false);
  EXPECT_EQ(stub_->grpc_wrapper()->mode(), W::SunrpcMode);
  sun_fake_->SetScript("Prepare", {17, "plain refused", false});
  Outcome refused;
  Call(0, &refused);
  ASSERT_TRUE(refused.Wait());
  EXPECT_EQ(refused.type, PaxosErrorProto::kTransportError);
  // The switch does not rescue the refused call, which has already failed. Only the next one goes
  // over gRPC.
  EXPECT_EQ(stub_->grpc_wrapper()->mode(), W::GrpcMode);
  Outcome again;
  Call(0, &again);
  ASSERT_TRUE(again.Wait());
  EXPECT_EQ(again.type, PaxosErrorProto::kNoError) << again.detail;
  // One Prepare from the loop and one from `again`; the refused call reached only the SunRPC fake.
  EXPECT_EQ(grpc_fake_->Calls("Prepare"), 2);
}

// Catch-up replies run to tens of MiB; the gRPC channel must take more
// than its 4 MiB default.
TEST_F(PaxosStubTest, GrpcTakesCatchupRepliesPastFourMiB) {
  StartGrpc();
  MakeStub(true, true);
  // 6 << 20 is 6,291,456 bytes, well over the default limit of 4,194,304.
  constexpr int64_t kBytes = 6 << 20;
  grpc_fake_->SetPullPayloadBytes(kBytes);
  Outcome out;
  Call(4, &out);
  ASSERT_TRUE(out.Wait());
  EXPECT_EQ(out.type, PaxosErrorProto::kNoError) << out.detail;
  // Comparing the full size shows that the payload arrived whole, not merely that the call
  // succeeded.
  EXPECT_EQ(static_cast<int64_t>(out.payload.size()), kBytes);
}

}  // namespace
}  // namespace velantra::tolvane::server_paxos::stub
