#include "tolvane/server/paxos/paxos_service_impl.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <future>

#include "open_util/net/connection_handle.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_testing.h"
#include "open_util/storage/storage_testing.h"
#include "tolvane/base/grpc_transport.h"
#include "tolvane/base/peer_identity.h"
#include "tolvane/base/testing/grpc_testing.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/paxos/proposer/proposer_testing.h"

namespace velantra::tolvane::server_paxos {
namespace {

using testing::ProposerRig;

struct AdmissionCase {
  const char* name;
  bool with_enforce_cb;
  bool enforce;
  bool allow_sunrpc;
  int local_port;
  int64_t receiver;
  bool with_cluster;
  int64_t cluster;
  int32_t code;  // 0: reached the acceptor
  const char* detail;
  // The common name of the sender's certificate; null: no certificate.
  const char* cn = nullptr;
};

class PaxosServiceImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = testing::Cwd() + "/paxos_service_test." + std::to_string(getpid());
    storage::TempDir::RemoveTree(path_);
    PaxosUtils::MaybeCreateDir(path_);
    rig_ = std::make_unique<ProposerRig>(path_ + "/n1");
    rig_->Start();
    FLAGS_grpc_server_default_cn = "node.tolvane.test";
    FLAGS_tolvane_node_ip_cn_map_json_file_name = path_ + "/no_ip_cn_map.json";
  }
  void TearDown() override {
    rig_.reset();
    storage::TempDir::RemoveTree(path_);
  }

  gflags::FlagSaver saver_;
  std::string path_;
  std::unique_ptr<ProposerRig> rig_;
};

TEST_F(PaxosServiceImplTest, AdmissionTable) {
  const std::vector<AdmissionCase> cases = {
      {"no enforcement", false, false, false, 5555, 1, true, testing::kTestClusterId, 0, ""},
      {"grpc port", true, true, false, 9999, 1, true, testing::kTestClusterId, 0, ""},
      {"plain port", true, true, false, 5555, 1, true, testing::kTestClusterId,
       PaxosErrorProto::kEncryptionRequired,
       "Secure grpc transport must be used to communicate with Tolvane Server."},
      // Refused for its transport before its node id is looked at.
      {"plain port, wrong node", true, true, false, 5555, 2, true, testing::kTestClusterId,
       PaxosErrorProto::kEncryptionRequired, "Secure grpc"},
      {"server allows plain", true, false, false, 5555, 1, true, testing::kTestClusterId, 0, ""},
      {"flag allows plain", true, true, true, 5555, 1, true, testing::kTestClusterId, 0, ""},
      {"wrong node", false, false, false, 5555, 2, true, 99, PaxosErrorProto::kIncorrectNodeId,
       "Received RPC addressed to a different node. Node Id in message: 2, Acceptor Node Id: 1"},
      {"wrong cluster", false, false, false, 5555, 1, true, 99, PaxosErrorProto::kClusterIdMismatch,
       "Received RPC from a node belonging to a different cluster. Cluster Id of the sender: "
       "99. Our cluster Id: 7. TCP endpoint of the sender: 127.0.0.2:4000"},
      {"no cluster", false, false, false, 5555, 1, false, 0, PaxosErrorProto::kClusterIdMismatch,
       "Received RPC without the sender's cluster id."},
      {"node certificate", true, true, false, 9999, 1, true, testing::kTestClusterId, 0, "",
       "node.tolvane.test"},
      // Refused before the addressee is looked at.
      {"foreign certificate", true, true, false, 9999, 2, true, testing::kTestClusterId,
       PaxosErrorProto::kClusterIdMismatch,
       "Received RPC from a peer whose certificate does not name the node at its address. "
       "Expected common name: node.tolvane.test. Certificate: CN=stranger.tolvane.test. TCP "
       "endpoint of the sender: 127.0.0.2:4000",
       "stranger.tolvane.test"},
      {"foreign certificate, not enforced", false, false, false, 9999, 1, true,
       testing::kTestClusterId, PaxosErrorProto::kClusterIdMismatch, "does not name the node",
       "stranger.tolvane.test"},
  };
  for (const AdmissionCase& c : cases) {
    SCOPED_TRACE(c.name);
    FLAGS_tolvane_paxos_allow_sunrpc = c.allow_sunrpc;
    auto params = std::make_shared<PaxosControllerParams>(*rig_->context()->params_getter());
    std::atomic<int> enforce_calls{0};
    if (c.with_enforce_cb) {
      params->enforce_grpc_cb = [&enforce_calls, enforce = c.enforce] {
        ++enforce_calls;
        return enforce;
      };
    }
    auto ctx = std::make_shared<ComponentContext>(*rig_->context());
    ctx->params_getter = [params] { return params; };
    auto service = std::make_shared<PaxosServiceImpl>(ctx);

    for (int method = 0; method < 2; ++method) {
      net::ProtoRpc::Ptr rpc = net::ProtoRpc::CreatePtr(true);
      rpc->set_connection_handle(std::make_shared<net::TcpConnectionHandle>(
          1,
          std::make_shared<const net::TcpEndpoint>(net::Ip6Address("127.0.0.1"),
                                                   static_cast<uint16_t>(c.local_port)),
          std::make_shared<const net::TcpEndpoint>(net::Ip6Address("127.0.0.2"), 4000),
          c.cn ? std::make_shared<const net::PeerIdentity>(net::PeerIdentity{c.cn, {}, {}})
               : nullptr));
      auto p = std::make_shared<std::promise<void>>();
      auto* done = new testing::internal::FunctionClosure([p] { p->set_value(); });
      GarbageCollectArg gc;
      PrepareArg prepare;
      GarbageCollectResult gc_result;
      PrepareResult prepare_result;
      if (method == 0) {
        gc.set_sender_node_id(1);
        gc.set_receiver_node_id(c.receiver);
        gc.set_gc_until_instance(0);
        if (c.with_cluster) gc.set_sender_cluster_id(c.cluster);
        service->GarbageCollect(rpc.get(), &gc, &gc_result, done);
      } else {
        prepare.set_sender_node_id(1);
        prepare.set_receiver_node_id(c.receiver);
        prepare.mutable_proposal_id()->set_local_num(1);
        prepare.mutable_proposal_id()->set_node_id(1);
        prepare.set_instance_num(2);
        prepare.mutable_proposer_instance_range()->set_min_chosen_instance(1);
        prepare.mutable_proposer_instance_range()->set_max_chosen_instance(1);
        if (c.with_cluster) prepare.set_sender_cluster_id(c.cluster);
        service->Prepare(rpc.get(), &prepare, &prepare_result, done);
      }
      ASSERT_EQ(p->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
      const auto* resp = rpc->response();
      const int32_t code = resp->Status() == net::ProtoRpcStatus::kAppError ? resp->AppError() : 0;
      const bool refused = code == PaxosErrorProto::kEncryptionRequired ||
                           code == PaxosErrorProto::kIncorrectNodeId ||
                           code == PaxosErrorProto::kClusterIdMismatch;
      if (c.code == 0) {
        EXPECT_FALSE(refused) << method << " " << code << " " << resp->ErrorDetail();
      } else {
        EXPECT_EQ(code, c.code) << method;
        EXPECT_NE(resp->ErrorDetail().find(c.detail), std::string::npos)
            << method << " " << resp->ErrorDetail();
        EXPECT_FALSE(resp->result_with_app_error());
      }
    }
    if (c.allow_sunrpc || !c.with_enforce_cb) EXPECT_EQ(enforce_calls.load(), 0);
  }
}

// Over gRPC with certificates made for the test: the node's certificate is
// served, one of the same CA naming another host is refused.
TEST_F(PaxosServiceImplTest, GrpcPeersByCertificate) {
  tolvane::testing::TlsFiles files(path_);
  files.Issue("node", "node.tolvane.test");
  files.Issue("stranger", "stranger.tolvane.test");
  tolvane::testing::TunnelServer server(tolvane::testing::ServerCredentials(files, "node"));
  server.Export(std::make_shared<PaxosServiceImpl>(rig_->context()));
  for (const auto& [cert, refused] : {std::pair{"node", false}, std::pair{"stranger", true}}) {
    SCOPED_TRACE(cert);
    net::ProtoRpcClient client(
        tolvane::testing::ClientTransport(files, server.address(), cert, "node.tolvane.test"));
    PaxosRpcService::Stub stub(&client);
    GarbageCollectArg arg;
    arg.set_sender_node_id(1);
    arg.set_receiver_node_id(1);
    arg.set_gc_until_instance(0);
    arg.set_sender_cluster_id(testing::kTestClusterId);
    GarbageCollectResult result;
    auto rpc = net::ProtoRpc::CreatePtr(false);
    net::testing::CallWaiter waiter;
    stub.GarbageCollect(rpc.get(), &arg, &result, waiter.closure());
    waiter.Wait();
    const auto* resp = rpc->response();
    const int32_t code = resp->Status() == net::ProtoRpcStatus::kAppError ? resp->AppError() : 0;
    if (refused) {
      EXPECT_EQ(code, PaxosErrorProto::kClusterIdMismatch);
      EXPECT_NE(resp->ErrorDetail().find("Certificate: CN=stranger.tolvane.test"),
                std::string::npos)
          << resp->ErrorDetail();
    } else {
      EXPECT_EQ(resp->Status() == net::ProtoRpcStatus::kTransportError, false);
      EXPECT_NE(code, PaxosErrorProto::kClusterIdMismatch) << resp->ErrorDetail();
      EXPECT_NE(code, PaxosErrorProto::kEncryptionRequired) << resp->ErrorDetail();
    }
  }
}

}  // namespace
}  // namespace velantra::tolvane::server_paxos
