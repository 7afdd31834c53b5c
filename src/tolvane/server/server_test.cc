// The server object in memory mode, in process: its gRPC side over mutual
// TLS is rebuilt once, after the restart wait, when the certificate on
// disk changes, and left alone when the files cannot be read.
#include "tolvane/server/server.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_testing.h"
#include "open_util/storage/storage_testing.h"
#include "tolvane/base/error.h"
#include "tolvane/base/testing/grpc_testing.h"
#include "tolvane/base/testing/loopback_testing.h"
#include "tolvane/base/testing/tls_files_testing.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/address_manager/address_manager.pb.h"
#include "tolvane/server/controller_testing.h"
#include "util/storage/proto_file_util.h"

DECLARE_string(tolvane_bind_address);
DECLARE_string(tolvane_data_dir);
DECLARE_string(tolvane_enforce_secure_grpc_marker_file);
DECLARE_string(tolvane_node_ip_cn_map_json_file_name);
DECLARE_int64(tolvane_grpc_server_restart_wait_interval_ms);
DECLARE_bool(tolvane_no_paxos);
DECLARE_int64(tolvane_node_id);
DECLARE_int64(tolvane_cluster_id);
DECLARE_string(tolvane_master_ip);

namespace velantra::tolvane::server {
namespace {

bool Eventually(const std::function<bool()>& cond, int timeout_ms = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

bool Served(ErrorProto::Type error) {
  return error == ErrorProto::kNoError || error == ErrorProto::kRetry;
}

class TolvaneServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = std::make_unique<tolvane::testing::TlsFiles>(dir_.path());
    files_->Issue("node", "node.tolvane.test");
    files_->Issue("client", "client.tolvane.test");
    tolvane::testing::UseClientCredentials(dir_.path(), "node");
    FLAGS_tolvane_bind_address = "127.0.0.1";
    FLAGS_tolvane_node_ip_cn_map_json_file_name = dir_.File("none");
    FLAGS_tolvane_grpc_server_restart_wait_interval_ms = 300;
    auto config = std::make_shared<configs::NodeConfigProto>();
    config->set_tolvane_grpc_port(0);
    ed_ = std::make_shared<thread::EventDriver>(2, "server_test");
    server_ = std::make_unique<TolvaneServer>(ed_, config, nullptr, true);
  }
  void TearDown() override {
    server_.reset();
    ed_->Shutdown();
  }

  // One call of `Service` over mutual TLS to the server's gRPC port, made
  // with the certificate `cert`; payload_bytes ride along as the call's
  // argument payload.
  template <typename Service, typename Method, typename Arg, typename Result>
  ErrorProto::Type CallOverTls(Method method, const Arg& arg, Result* result,
                               size_t payload_bytes = 0, const std::string& cert = "client") {
    auto transport = std::make_shared<TolvaneGrpcClientTransport>(
        "127.0.0.1:" + std::to_string(server_->grpc_port()), 1,
        tolvane::testing::ClientCredentials(*files_, cert),
        tolvane::testing::TargetNameArgs("node.tolvane.test"));
    net::ProtoRpcClient client(transport);
    typename Service::Stub stub(&client);
    auto rpc = net::ProtoRpc::CreatePtr(false);
    if (payload_bytes > 0) {
      rpc->mutable_request()->set_arg_payload(
          ZeroCopyBuffer::FromString(std::string(payload_bytes, 'v')));
    }
    net::testing::CallWaiter waiter;
    (stub.*method)(rpc.get(), &arg, result, waiter.closure());
    waiter.Wait();
    return Error::ProtoRpcErrorConverter(rpc.get()).first;
  }

  // GetMaster; kNoError or kRetry (before the take-over) mean served,
  // kTransportError that the call did not get through.
  ErrorProto::Type CallOverTls(size_t payload_bytes = 0) {
    stub::GetMasterArg arg;
    arg.set_previous_incarnation_id(-1);
    stub::GetMasterResult result;
    return CallOverTls<stub::RpcService>(&stub::RpcService::Stub::GetMaster, arg, &result,
                                         payload_bytes);
  }

  // The address manager's Probe: kNoError when it answers with this
  // node's id.
  ErrorProto::Type ProbeOverTls() {
    ProbeArg arg;
    arg.set_cluster_id(server_->controller()->cluster_id());
    ProbeResult result;
    // Only nodes may probe: the call carries the node certificate.
    const ErrorProto::Type error = CallOverTls<AddressManagerRpcService>(
        &AddressManagerRpcService::Stub::Probe, arg, &result, 0, "node");
    if (error != ErrorProto::kNoError) return error;
    return result.node_id() == server_->controller()->node_id() ? error : ErrorProto::kRetry;
  }

  // Node 3 of cluster 42 on a local log, with an address manager; zeroconf
  // is the fake's, without records.
  void StartOnLocalLog() {
    server_.reset();
    FLAGS_tolvane_no_paxos = true;
    FLAGS_tolvane_node_id = 3;
    FLAGS_tolvane_cluster_id = 42;
    FLAGS_tolvane_data_dir = dir_.File("data");
    // The embedded client checks this name on the server's certificate.
    FLAGS_grpc_server_default_cn = "node.tolvane.test";
    std::filesystem::create_directories(FLAGS_tolvane_data_dir);
    auto config = std::make_shared<configs::NodeConfigProto>();
    config->set_tolvane_grpc_port(0);
    config->set_tolvane_port(tolvane::testing::FreeLoopbackPort());
    TolvaneServer::Options options;
    options.components.zeroconf = &zeroconf_;
    server_ = std::make_unique<TolvaneServer>(ed_, config, nullptr, false, std::move(options));
  }

  gflags::FlagSaver saver_;
  storage::TempDir dir_;
  testing::FakeZeroconf zeroconf_;
  std::unique_ptr<tolvane::testing::TlsFiles> files_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::unique_ptr<TolvaneServer> server_;
};

TEST_F(TolvaneServerTest, RotatedCertificateGivesOneDelayedReset) {
  EXPECT_TRUE(server_->grpc_uses_tls());
  EXPECT_FALSE(server_->CheckGrpcCredentialsChanged());
  EXPECT_TRUE(Served(CallOverTls()));
  const int32_t port = server_->grpc_port();

  const auto rotated = std::chrono::steady_clock::now();
  files_->Issue("node", "node.tolvane.test");
  ASSERT_TRUE(Eventually([&] { return server_->num_grpc_resets() == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - rotated, std::chrono::milliseconds(300));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(server_->num_grpc_resets(), 1);
  EXPECT_FALSE(server_->CheckGrpcCredentialsChanged());
  EXPECT_EQ(server_->grpc_port(), port);
  EXPECT_TRUE(Served(CallOverTls()));
}

// Each rebuilt gRPC side serves the address manager again, so peers can
// still probe and fetch maps after a certificate rotation. A server on a
// local log has one (memory mode has none).
TEST_F(TolvaneServerTest, AddressManagerAnswersAfterEachReset) {
  FLAGS_tolvane_master_ip = "127.0.0.1";
  StartOnLocalLog();
  ASSERT_NE(server_->controller()->address_manager(), nullptr);
  EXPECT_EQ(ProbeOverTls(), ErrorProto::kNoError);
  for (int reset = 1; reset <= 2; ++reset) {
    SCOPED_TRACE(reset);
    files_->Issue("node", "node.tolvane.test");
    ASSERT_TRUE(Eventually([&] { return server_->num_grpc_resets() == reset; }));
    EXPECT_EQ(ProbeOverTls(), ErrorProto::kNoError);
    EXPECT_TRUE(Served(CallOverTls()));
  }
}

// Without a zeroconf record the server names the master from its address
// manager (here itself, once its take-over is done), over gRPC and on the
// HTTP lookup page.
TEST_F(TolvaneServerTest, MasterLookupFallsBackToTheAddressManager) {
  StartOnLocalLog();
  const int32_t port = server_->tolvane_port();
  stub::GetMasterResult master;
  ASSERT_TRUE(Eventually([&] {
    stub::GetMasterArg arg;
    arg.set_previous_incarnation_id(-1);
    return CallOverTls<stub::RpcService>(&stub::RpcService::Stub::GetMaster, arg, &master) ==
           ErrorProto::kNoError;
  }));
  EXPECT_EQ(master.ip_address(), "127.0.0.1");
  EXPECT_EQ(master.port(), port);
  EXPECT_GE(master.incarnation_id(), 1);
  EXPECT_GE(zeroconf_.resolve_alls(), 1);

  stub::TolvaneMasterInfo info;
  ASSERT_TRUE(Eventually([&] {
    const std::string reply = tolvane::testing::HttpGet(port, "/lookup_master");
    const size_t body = reply.find("\r\n\r\n");
    return body != std::string::npos && info.ParseFromString(reply.substr(body + 4)) &&
           info.has_ip_address();
  }));
  EXPECT_EQ(info.ip_address(), "127.0.0.1");
  EXPECT_EQ(info.port(), port);
}

// Paxos Accepts carry values of up to 25 MiB over this port; gRPC's own
// limit is 4 MiB.
TEST_F(TolvaneServerTest, TakesRequestsPastFourMiB) {
  EXPECT_TRUE(Served(CallOverTls(6 << 20)));
}

TEST_F(TolvaneServerTest, RequestsDuringTheWaitAreDropped) {
  server_->ScheduleGrpcReset(true);
  server_->ScheduleGrpcReset(false);
  ASSERT_TRUE(Eventually([&] { return server_->num_grpc_resets() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(server_->num_grpc_resets(), 1);
  EXPECT_TRUE(server_->using_secure_grpc());  // the dropped request's mode was not applied
  EXPECT_TRUE(Served(CallOverTls()));
}

// Without readable files a reset changes nothing: the running server stays.
TEST_F(TolvaneServerTest, ResetWithoutCredentialsKeepsTheRunningServer) {
  std::filesystem::remove(dir_.File("node.crt"));
  EXPECT_FALSE(server_->CheckGrpcCredentialsChanged());
  server_->ScheduleGrpcReset(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(server_->num_grpc_resets(), 0);
  EXPECT_TRUE(Served(CallOverTls()));
  // The pending flag was cleared: a later request is carried out.
  files_->Issue("node", "node.tolvane.test");
  ASSERT_TRUE(Eventually([&] { return server_->num_grpc_resets() == 1; }));
}

// A cached cluster configuration that turns multi-tenancy on must not switch
// the server to plaintext: tenants would see each other's traffic.
TEST_F(TolvaneServerTest, MultiTenancyKeepsTheSecureMode) {
  server_.reset();
  FLAGS_tolvane_enforce_secure_grpc_marker_file = dir_.File("enforce_secure_grpc");
  { std::ofstream marker(FLAGS_tolvane_enforce_secure_grpc_marker_file); }
  FLAGS_tolvane_data_dir = dir_.File("data");
  std::filesystem::create_directories(FLAGS_tolvane_data_dir);
  configs::ClusterConfigProto cached;
  cached.set_cluster_id(1);
  cached.set_cluster_incarnation_id(1);
  cached.set_multi_tenancy_enabled(true);
  ProtoFileUtil::WriteProtoToFile(cached, FLAGS_tolvane_data_dir + "/cached_cluster_config.protobin",
                                  ".tmp", false, false);
  auto config = std::make_shared<configs::NodeConfigProto>();
  config->set_tolvane_grpc_port(0);
  server_ = std::make_unique<TolvaneServer>(ed_, config, nullptr, true);
  EXPECT_TRUE(server_->using_secure_grpc());
  EXPECT_TRUE(server_->grpc_uses_tls());
  EXPECT_TRUE(Served(CallOverTls()));
}

}  // namespace
}  // namespace velantra::tolvane::server
