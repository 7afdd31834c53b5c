// The address manager stub against the scripted fake over SunRPC and over
// gRPC with mutual TLS, on loopback.
#include "tolvane/server/address_manager/stub.h"

#include <chrono>
#include <thread>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/net/protorpc_client_repository.h"
#include "open_util/net/protorpc_server.h"
#include "open_util/net/protorpc_transport_sunrpc.h"
#include "open_util/net/sunrpc_server.h"
#include "open_util/net/sunrpc_testing.h"
#include "open_util/storage/storage_testing.h"
#include "tolvane/base/testing/grpc_testing.h"
#include "tolvane/base/testing/tls_files_testing.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/address_manager/address_manager_testing.h"
#include "tolvane/server/stub/stub_testing.h"

namespace velantra::tolvane::server {
namespace {

using stub::testing::Outcome;
using testing::FakeAddressManagerService;
using W = stub::ProtoRpcOverGrpcClientWrapper;

// Each test runs against two scripted fakes on loopback, one behind a SunRPC listener and one
// behind a TLS gRPC server. Tests tell the path a call took by which fake counted it and whose
// scripted values came back. SetUp builds the servers and the context, but no stub: a test calls
// MakeStub first, then Probe.
class AddressManagerStubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These are process-wide flags; saver_ puts the former values back after each test.
    FLAGS_tolvane_in_test_mode = false;
    FLAGS_tolvane_grpc_stub_reset_hold_time_ms = 0;
    files_ = std::make_unique<tolvane::testing::TlsFiles>(dir_.path());
    files_->Issue("node", "node.tolvane.test");
    files_->Issue("client", "client.tolvane.test");
    tolvane::testing::UseClientCredentials(dir_.path(), "client");
    // Must stay equal to the name the "node" certificate was issued for, since that is the
    // certificate the gRPC server is given below.
    FLAGS_grpc_server_default_cn = "node.tolvane.test";

    ed_ = std::make_shared<thread::EventDriver>(2, "am_stub");
    context_ = std::make_shared<AddressManagerStub::Context>();
    context_->client_repository = std::make_shared<net::ProtoRpcClientRepository>(
        ed_, -1, &net::ProtoRpcClientRepository::SunRpcTransportCreator);
    context_->grpc_client_repository = Utils::CreateGrpcClientRepository(
        ed_, 1, dir_.path(), "ca.crt", "client.crt", "client.key", dir_.File("ip_cn.json"),
        false);

    sun_fake_ = std::make_shared<FakeAddressManagerService>();
    listener_ = std::make_unique<net::testing::ProtoRpcSunRpcLoopbackServer>(ed_, sun_fake_);

    grpc_fake_ = std::make_shared<FakeAddressManagerService>();
    // Port 0 lets the system pick a free port, so the real one can enter the context only once the
    // server exists.
    grpc_server_ = std::make_unique<tolvane::testing::TunnelServer>(
        tolvane::testing::ServerCredentials(*files_, "node"), 0, "127.0.0.1");
    grpc_server_->Export(grpc_fake_);
    context_->grpc_server_port = grpc_server_->port();
  }
  // The stub goes first so that no call is left to use what follows. Delayed answers are joined
  // while their servers still exist, and the event driver stops last because the listener and the
  // client repositories were built on it.
  void TearDown() override {
    stub_.reset();
    sun_fake_->JoinDelayed();
    grpc_fake_->JoinDelayed();
    grpc_server_.reset();
    listener_.reset();
    ed_->Shutdown();
  }

  // Works on a copy of the context, so with_grpc=false takes the gRPC repository from this stub
  // alone. The endpoint carries the SunRPC port; the gRPC port comes from the context.
  void MakeStub(bool use_grpc, bool with_grpc = true) {
    FLAGS_tolvane_address_manager_stub_use_grpc = use_grpc;
    auto context = std::make_shared<AddressManagerStub::Context>(*context_);
    if (!with_grpc) context->grpc_client_repository.reset();
    stub_ = AddressManagerStub::CreatePtr(
        std::make_shared<const net::TcpEndpoint>(net::Ip6Address("127.0.0.1"),
                                                 listener_->port()),
        context);
  }

  // Returns without waiting, so several calls can be in flight at once. Callers that read the
  // answer call Wait on the outcome first.
  std::shared_ptr<Outcome<ProbeResult>> Probe() {
    auto arg = std::make_shared<ProbeArg>();
    arg->set_cluster_id(77);
    auto out = std::make_shared<Outcome<ProbeResult>>();
    stub_->Probe(arg, out->Done());
    return out;
  }

  // A negative incarnation leaves the field unset instead of storing the negative number.
  static FakeAddressManagerService::Script Answering(int64_t node_id, int64_t incarnation) {
    FakeAddressManagerService::Script script;
    script.probe.set_node_id(node_id);
    if (incarnation >= 0) script.probe.set_tolvane_master_incarnation_id(incarnation);
    return script;
  }

  // Declared first and therefore destroyed last, after the members that may still read the flags.
  gflags::FlagSaver saver_;
  storage::TempDir dir_;
  std::unique_ptr<tolvane::testing::TlsFiles> files_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<AddressManagerStub::Context> context_;
  std::shared_ptr<FakeAddressManagerService> sun_fake_;
  std::unique_ptr<net::testing::ProtoRpcSunRpcLoopbackServer> listener_;
  std::shared_ptr<FakeAddressManagerService> grpc_fake_;
  std::unique_ptr<tolvane::testing::TunnelServer> grpc_server_;
  AddressManagerStub::Ptr stub_;
};

TEST_F(AddressManagerStubTest, EachPathAnswersOncePerCall) {
  // The node ids differ, 2 over SunRPC and 3 over gRPC, so the answer itself names the path.
  sun_fake_->SetScript(Answering(2, -1));
  grpc_fake_->SetScript(Answering(3, 9));
  const struct {
    const char* name;
    bool use_grpc;
    bool with_grpc;
    int64_t want_node;
    FakeAddressManagerService* fake;
  } kCases[] = {
      {"grpc first", true, true, 3, grpc_fake_.get()},
      {"sunrpc first", false, true, 2, sun_fake_.get()},
      {"no grpc repository", true, false, 2, sun_fake_.get()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The SunRPC fake serves two of the cases and its count runs on, so each case compares with
    // the count before it: 0 to 1 for the second case, 1 to 2 for the third.
    const int before = c.fake->Calls("Probe");
    MakeStub(c.use_grpc, c.with_grpc);
    // The wrapper depends on the repository alone: with the flag off it still exists and merely
    // starts on SunRPC.
    EXPECT_EQ(stub_->grpc_wrapper() != nullptr, c.with_grpc);
    auto out = Probe();
    ASSERT_TRUE(out->Wait());
    EXPECT_EQ(out->type, ErrorProto::kNoError);
    EXPECT_EQ(out->detail, nullptr);
    ASSERT_NE(out->result, nullptr);
    EXPECT_EQ(out->result->node_id(), c.want_node);
    EXPECT_EQ(c.fake->Calls("Probe"), before + 1);
    // The service's default time-out travels with the request.
    EXPECT_EQ(c.fake->Timeout("Probe"), 500);
    // Leaves time for a wrong second completion to show up before runs is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(out->runs, 1);
  }
  // The fetch answers with or without a map.
  MakeStub(true);
  TolvaneEndpointProto map;
  (*map.mutable_endpoint_map())[1] = "127.0.0.1:22222";
  auto script = Answering(3, -1);
  script.fetch = map;
  grpc_fake_->SetScript(script);
  auto arg = std::make_shared<FetchIpInfoArg>();
  arg->set_cluster_id(77);
  Outcome<FetchIpInfoResult> fetched;
  stub_->FetchIpInfo(arg, fetched.Done());
  ASSERT_TRUE(fetched.Wait());
  ASSERT_EQ(fetched.type, ErrorProto::kNoError);
  EXPECT_EQ(fetched.result->endpoint_proto().endpoint_map().at(1), "127.0.0.1:22222");
}

TEST_F(AddressManagerStubTest, ApplicationErrorsAndTimeOut) {
  MakeStub(true);
  auto mismatch = Answering(3, -1);
  mismatch.error = ErrorProto::kClusterIdMismatch;
  mismatch.error_detail = "Cluster Id in arg: 77, cluster id of server: 5";
  grpc_fake_->SetScript(mismatch);
  auto out = Probe();
  ASSERT_TRUE(out->Wait());
  EXPECT_EQ(out->type, ErrorProto::kClusterIdMismatch);
  ASSERT_NE(out->detail, nullptr);
  EXPECT_EQ(*out->detail, "Cluster Id in arg: 77, cluster id of server: 5");

  // An answer later than 500 ms is a time-out, reported once and not resent.
  auto slow = Answering(3, -1);
  // 900 ms is well past the 500 ms time-out, so the call must end before the fake answers.
  slow.delay_ms = 900;
  grpc_fake_->SetScript(slow);
  const int before = grpc_fake_->Calls("Probe");
  const auto start = std::chrono::steady_clock::now();
  out = Probe();
  ASSERT_TRUE(out->Wait());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(out->type, ErrorProto::kNoError);
  // The bound lies under the 900 ms delay, which proves the caller did not simply wait for the
  // late answer.
  EXPECT_LT(took, std::chrono::milliseconds(890));
  // Once the late answer has gone out, runs must still be 1: it may not complete the call again.
  grpc_fake_->JoinDelayed();
  EXPECT_EQ(out->runs, 1);
  EXPECT_EQ(grpc_fake_->Calls("Probe"), before + 1);
}

TEST_F(AddressManagerStubTest, EncryptionRequiredMovesTheWrapperToGrpc) {
  MakeStub(false);
  ASSERT_EQ(stub_->grpc_wrapper()->mode(), W::SunrpcMode);
  auto refuse = Answering(2, -1);
  refuse.error = ErrorProto::kEncryptionRequired;
  sun_fake_->SetScript(refuse);
  grpc_fake_->SetScript(Answering(3, 4));
  auto out = Probe();
  ASSERT_TRUE(out->Wait());
  // The refused call keeps its error and is not sent again over gRPC; it only switches the mode
  // for the next call. Hence one call at each fake at the end.
  EXPECT_EQ(out->type, ErrorProto::kEncryptionRequired);
  EXPECT_EQ(stub_->grpc_wrapper()->mode(), W::GrpcMode);
  out = Probe();
  ASSERT_TRUE(out->Wait());
  ASSERT_EQ(out->type, ErrorProto::kNoError);
  EXPECT_EQ(out->result->tolvane_master_incarnation_id(), 4);
  EXPECT_EQ(sun_fake_->Calls("Probe"), 1);
  EXPECT_EQ(grpc_fake_->Calls("Probe"), 1);
}

TEST_F(AddressManagerStubTest, DestroyedWithCallsInFlight) {
  MakeStub(true);
  auto slow = Answering(3, -1);
  slow.delay_ms = 300;
  grpc_fake_->SetScript(slow);
  std::vector<std::shared_ptr<Outcome<ProbeResult>>> outs;
  for (int i = 0; i < 4; ++i) outs.push_back(Probe());
  // Waits up to about a second for all four calls to reach the fake, so that the stub is destroyed
  // with requests really under way.
  for (int i = 0; i < 100 && grpc_fake_->Calls("Probe") < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(stub_->NumActiveOps(), 0);
  // Destroying the stub drops its callbacks: runs stays 0 even after the delayed answers were sent
  // and another 100 ms passed.
  stub_.reset();
  grpc_fake_->JoinDelayed();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const auto& out : outs) EXPECT_EQ(out->runs, 0);
  // The repository got the client back: a new stub to the same peer works.
  grpc_fake_->SetScript(Answering(3, -1));
  MakeStub(true);
  auto out = Probe();
  ASSERT_TRUE(out->Wait());
  EXPECT_EQ(out->type, ErrorProto::kNoError);
}

}  // namespace
}  // namespace velantra::tolvane::server
