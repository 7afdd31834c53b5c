/*
 * Checks which requests PaxosServiceImpl turns away before its acceptor sees them, and with which
 * error code and text. Two of the tests call the handlers directly with a hand-made connection
 * handle, so ports, addresses and certificate names can be set at will, while a third sends the
 * same kind of request over real gRPC with issued certificates. Handlers answer through a done
 * closure, so each call is waited for before its response is read. The flags that decide the
 * expected certificate names must be set before a request is sent.
 */
#include "tolvane/server/paxos/paxos_service_impl.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "open_util/net/connection_handle.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_testing.h"
#include "open_util/storage/storage_testing.h"
#include "tolvane/base/grpc_transport.h"
#include "tolvane/base/peer_identity.h"
#include "tolvane/base/testing/grpc_testing.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/paxos/acceptor/acceptor_testing.h"
#include "tolvane/server/paxos/proposer/proposer_testing.h"

namespace velantra::tolvane::server_paxos {
namespace {

using testing::ProposerRig;

// One row of the admission table: the server's settings, the connection, the request's addressing
// fields and the expected answer. A code of 0 only says that none of the three admission errors
// came back; the acceptor may still answer with an error of its own. The detail is matched as a
// substring, so a row may give just part of the message.
struct AdmissionCase {
  const char* name;
  // When false, enforce_grpc_cb stays as copied from the rig's parameters and the enforce field
  // below is not read.
  bool with_enforce_cb;
  bool enforce;
  bool allow_sunrpc;
  // Port of the local end of the faked connection. With enforcement on, the rows expect 9999 to
  // pass and 5555 to be refused.
  int local_port;
  int64_t receiver;
  // False leaves the sender's cluster id unset, which has its own error text, apart from that of a
  // wrong id.
  bool with_cluster;
  int64_t cluster;
  int32_t code;  // 0: reached the acceptor
  const char* detail;
  // The common name of the sender's certificate; null: no certificate.
  const char* cn = nullptr;
};

class PaxosServiceImplTest : public ::testing::Test {
 protected:
  // The tree is removed first because an earlier process with the same pid may have left one
  // behind. The map file named here is not created, so certificates are held against the default
  // common name, as the text expected in the foreign certificate row shows.
  void SetUp() override {
    path_ = testing::Cwd() + "/paxos_service_test." + std::to_string(getpid());
    storage::TempDir::RemoveTree(path_);
    PaxosUtils::MaybeCreateDir(path_);
    rig_ = std::make_unique<ProposerRig>(path_ + "/n1");
    rig_->Start();
    FLAGS_grpc_server_default_cn = "node.tolvane.test";
    FLAGS_tolvane_node_ip_cn_map_json_file_name = path_ + "/no_ip_cn_map.json";
  }
  // The rig goes first because its files live below path_; removing the tree earlier would pull
  // them from under a running node.
  void TearDown() override {
    rig_.reset();
    storage::TempDir::RemoveTree(path_);
  }

  // Restores every gflag when the fixture is destroyed, so the values set in SetUp and in the test
  // bodies do not leak into later tests.
  gflags::FlagSaver saver_;
  std::string path_;
  std::unique_ptr<ProposerRig> rig_;
};

TEST_F(PaxosServiceImplTest, AdmissionTable) {
  // Several rows are wrong in two ways to pin the order of the checks. The "wrong node" row also
  // carries cluster 99, yet expects kIncorrectNodeId, so the addressee is checked before the
  // cluster. Together with the rows that name receiver 2, this gives the order transport,
  // certificate, addressee, cluster.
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
       "Received RPC whose sender node id 1 is not the node its certificate names. Expected "
       "common name: node.tolvane.test (node 1 at 127.0.0.1). Certificate: "
       "CN=stranger.tolvane.test. TCP endpoint of the sender: 127.0.0.2:4000",
       "stranger.tolvane.test"},
      {"foreign certificate, not enforced", false, false, false, 9999, 1, true,
       testing::kTestClusterId, PaxosErrorProto::kClusterIdMismatch,
       "is not the node its certificate names", "stranger.tolvane.test"},
  };
  for (const AdmissionCase& c : cases) {
    SCOPED_TRACE(c.name);
    FLAGS_tolvane_paxos_allow_sunrpc = c.allow_sunrpc;
    // Each row works on its own copies of the parameters and the context, so a callback installed
    // for one row reaches neither the rig nor the next row.
    auto params = std::make_shared<PaxosControllerParams>(*rig_->context()->params_getter());
    std::atomic<int> enforce_calls{0};
    if (c.with_enforce_cb) {
      // The counter is captured by reference and the answer by value; the counter shows later
      // whether the service asked at all.
      params->enforce_grpc_cb = [&enforce_calls, enforce = c.enforce] {
        ++enforce_calls;
        return enforce;
      };
    }
    auto ctx = std::make_shared<ComponentContext>(*rig_->context());
    ctx->params_getter = [params] { return params; };
    auto service = std::make_shared<PaxosServiceImpl>(ctx);

    // Each row runs through GarbageCollect and then Prepare, with the same expectation for both,
    // so a handler of the two that skipped a check would show up here.
    for (int method = 0; method < 2; ++method) {
      net::ProtoRpc::Ptr rpc = net::ProtoRpc::CreatePtr(true);
      rpc->set_connection_handle(std::make_shared<net::TcpConnectionHandle>(
          1,
          std::make_shared<const net::TcpEndpoint>(net::Ip6Address("127.0.0.1"),
                                                   static_cast<uint16_t>(c.local_port)),
          std::make_shared<const net::TcpEndpoint>(net::Ip6Address("127.0.0.2"), 4000),
          c.cn ? std::make_shared<const net::PeerIdentity>(net::PeerIdentity{c.cn, {}, {}})
               : nullptr));
      // The promise is shared with the closure because the answer may come on another thread,
      // after the handler has returned.
      auto p = std::make_shared<std::promise<void>>();
      auto* done = new testing::internal::FunctionClosure([p] { p->set_value(); });
      // Arguments and results are declared outside the branches so that they outlive the handler
      // call; the acceptor may still use them until the closure runs.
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
        // Instance 2 follows the proposer's claimed range of 1 to 1, so the request is consistent
        // in itself and a refusal comes from the row's settings.
        prepare.set_instance_num(2);
        prepare.mutable_proposer_instance_range()->set_min_chosen_instance(1);
        prepare.mutable_proposer_instance_range()->set_max_chosen_instance(1);
        if (c.with_cluster) prepare.set_sender_cluster_id(c.cluster);
        service->Prepare(rpc.get(), &prepare, &prepare_result, done);
      }
      // A refused request must run its closure too; a handler that returned without answering
      // would end the test here after ten seconds.
      ASSERT_EQ(p->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
      const auto* resp = rpc->response();
      // AppError is read only under kAppError; with any other status the code counts as 0.
      const int32_t code = resp->Status() == net::ProtoRpcStatus::kAppError ? resp->AppError() : 0;
      const bool refused = code == PaxosErrorProto::kEncryptionRequired ||
                           code == PaxosErrorProto::kIncorrectNodeId ||
                           code == PaxosErrorProto::kClusterIdMismatch;
      // For a row expected to pass, an error from the acceptor is accepted, since this test is
      // about admission only. For the others both the code and the text must match.
      if (c.code == 0) {
        EXPECT_FALSE(refused) << method << " " << code << " " << resp->ErrorDetail();
      } else {
        EXPECT_EQ(code, c.code) << method;
        EXPECT_NE(resp->ErrorDetail().find(c.detail), std::string::npos)
            << method << " " << resp->ErrorDetail();
        EXPECT_FALSE(resp->result_with_app_error());
      }
    }
    // With the flag allowing plain transport the callback must not even be consulted: the "flag
    // allows plain" row would answer true on port 5555 and still passes with zero calls.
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
    // The two passes differ only in the client's certificate; server, address and request stay the
    // same, so a different outcome can only come from the certificate.
    net::ProtoRpcClient client(
        tolvane::testing::ClientTransport(files, server.address(), cert, "node.tolvane.test"));
    PaxosRpcService::Stub stub(&client);
    GarbageCollectArg arg;
    arg.set_sender_node_id(1);
    arg.set_receiver_node_id(1);
    arg.set_gc_until_instance(0);
    arg.set_sender_cluster_id(testing::kTestClusterId);
    GarbageCollectResult result;
    // No connection handle is set by hand here: the service has to take the peer's identity from
    // the real connection.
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
      // A transport error has to be ruled out first: it would give code 0, and the two checks
      // below would then pass although the request never got through.
      EXPECT_EQ(resp->Status() == net::ProtoRpcStatus::kTransportError, false);
      EXPECT_NE(code, PaxosErrorProto::kClusterIdMismatch) << resp->ErrorDetail();
      EXPECT_NE(code, PaxosErrorProto::kEncryptionRequired) << resp->ErrorDetail();
    }
  }
}

// Node 1's acceptor in a view {1, 2, 3} at 127.0.0.1 to 127.0.0.3, whose
// certificates name n1 to n3; node 1 holds the lease. A call counts for
// the node its sender id names only with that node's certificate, from
// whatever address (peers on one host all come from loopback): node 2's
// certificate cannot speak for the lease holder, nor take a lease as
// node 3.
TEST_F(PaxosServiceImplTest, SenderIdIsTheCertificatesNode) {
  std::ofstream(path_ + "/ip_cn.json") << R"({"127.0.0.1": "n1.tolvane.test",
      "127.0.0.2": "n2.tolvane.test", "127.0.0.3": "n3.tolvane.test",
      "127.0.0.4": "n3-moved.tolvane.test"})";
  FLAGS_tolvane_node_ip_cn_map_json_file_name = path_ + "/ip_cn.json";
  auto peers = std::make_shared<acceptor::testing::PeerTable>();
  acceptor::testing::AcceptorNode node(path_ + "/a1", 1, peers);
  node.Start(true);
  const std::map<int64_t, std::string> endpoints = {
      {1, "127.0.0.1:4000"}, {2, "127.0.0.2:4000"}, {3, "127.0.0.3:4000"}};
  // The view is chosen at instance 2, which is why the proposals below start at 3. Without it the
  // acceptor would have no addresses from which to work out the names expected for nodes 1 to 3.
  ASSERT_EQ(node.Choose(1, acceptor::testing::Proposal(1, 1), 2,
                        acceptor::testing::MakeViewValue({1, 2, 3}, endpoints))
                .status,
            net::ProtoRpcStatus::kNoError);
  // Node 3 has moved to 127.0.0.4 since the view recorded it; the address
  // map has it there.
  auto ctx = std::make_shared<ComponentContext>(*node.ServiceContext());
  auto params = std::make_shared<PaxosControllerParams>(*ctx->params_getter());
  // Only node 3 has a mapped address. It can therefore be known by two names, n3 from the view and
  // n3-moved from the map, while a null answer leaves the other nodes with their view address
  // alone.
  params->mapped_node_endpoint_cb = [](int64_t id) -> std::shared_ptr<const net::TcpEndpoint> {
    if (id != 3) return nullptr;
    return std::make_shared<const net::TcpEndpoint>(net::Ip6Address("127.0.0.4"), 4000);
  };
  ctx->params_getter = [params] { return params; };
  auto service = std::make_shared<PaxosServiceImpl>(ctx);

  // Here the code must match exactly, errors of the acceptor included. That separates a sender
  // refused at admission (kClusterIdMismatch) from one that was admitted and then refused by the
  // acceptor (kLeasedToAnotherNode or kProposerNotInView).
  const struct {
    const char* cert;  // null: no certificate
    int64_t sender;
    const char* from;  // the connection's remote address
    int32_t code;
    const char* detail;
  } kCases[] = {
      {"n1.tolvane.test", 1, "127.0.0.1", 0, ""},
      {nullptr, 1, "127.0.0.1", 0, ""},
      // Node 2 from its own address, in the lease holder's name or as
      // node 3.
      {"n2.tolvane.test", 1, "127.0.0.2", PaxosErrorProto::kClusterIdMismatch,
       "Received RPC whose sender node id 1 is not the node its certificate names. Expected "
       "common name: n1.tolvane.test (node 1 at 127.0.0.1). Certificate: CN=n2.tolvane.test. "
       "TCP endpoint of the sender: 127.0.0.2:5000"},
      {"n2.tolvane.test", 3, "127.0.0.2", PaxosErrorProto::kClusterIdMismatch,
       "Expected common name: n3.tolvane.test (node 3 at 127.0.0.3) or n3-moved.tolvane.test "
       "(node 3 at 127.0.0.4)"},
      // Node 3 with the certificate of its new address.
      {"n3-moved.tolvane.test", 3, "127.0.0.4", PaxosErrorProto::kLeasedToAnotherNode,
       "leased to node 1"},
      {"n2.tolvane.test", 1, "127.0.0.1", PaxosErrorProto::kClusterIdMismatch,
       "sender node id 1"},
      // The cluster's shared name is no node's own.
      {"node.tolvane.test", 3, "127.0.0.1", PaxosErrorProto::kClusterIdMismatch,
       "sender node id 3"},
      // Its own id, from whichever loopback address: admitted, then refused
      // for the lease it does not hold.
      {"n2.tolvane.test", 2, "127.0.0.1", PaxosErrorProto::kLeasedToAnotherNode,
       "leased to node 1"},
      // A sender the view does not place: its certificate must be a node's.
      {"n2.tolvane.test", 7, "127.0.0.1", PaxosErrorProto::kProposerNotInView, ""},
      {"client.tolvane.test", 7, "127.0.0.1", PaxosErrorProto::kClusterIdMismatch,
       "does not name the node at its address"},
  };
  // Moves on only after an accepted value. The first two cases are accepted at instances 3 and 4,
  // and all the later ones propose instance 5, which stays open because they are refused.
  int64_t instance = 3;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.cert ? c.cert : "no certificate") + " as node " +
                 std::to_string(c.sender) + " from " + c.from);
    net::ProtoRpc::Ptr rpc = net::ProtoRpc::CreatePtr(true);
    // The local port is the one that passes under enforcement in the admission table. The remote
    // address varies by case, and its port 5000 appears in the expected text.
    rpc->set_connection_handle(std::make_shared<net::TcpConnectionHandle>(
        1, std::make_shared<const net::TcpEndpoint>(net::Ip6Address("127.0.0.1"), 9999),
        std::make_shared<const net::TcpEndpoint>(net::Ip6Address(c.from), 5000),
        c.cert ? std::make_shared<const net::PeerIdentity>(net::PeerIdentity{c.cert, {}, {}})
               : nullptr));
    // The proposed value travels as the request's payload, not in AcceptArg; its checksum is used
    // below to mark the same value as chosen.
    rpc->mutable_request()->set_arg_payload(
        acceptor::testing::MakePaxosValue(PaxosValueHeader::kClientValue, "v"));
    AcceptArg arg;
    arg.set_sender_node_id(c.sender);
    // Receiver and cluster are right in every case, so only the sender id, the certificate and the
    // address can change the outcome.
    arg.set_receiver_node_id(1);
    *arg.mutable_proposal_id() = acceptor::testing::Proposal(1, 1);
    arg.set_instance_num(instance);
    *arg.mutable_proposer_instance_range() = acceptor::testing::Range(1, instance - 1);
    arg.set_sender_cluster_id(acceptor::testing::kClusterId);
    AcceptResult result;
    auto p = std::make_shared<std::promise<void>>();
    service->Accept(rpc.get(), &arg, &result,
                    new testing::internal::FunctionClosure([p] { p->set_value(); }));
    ASSERT_EQ(p->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto* resp = rpc->response();
    const int32_t code = resp->Status() == net::ProtoRpcStatus::kAppError ? resp->AppError() : 0;
    EXPECT_EQ(code, c.code) << resp->ErrorDetail();
    EXPECT_NE(resp->ErrorDetail().find(c.detail), std::string::npos) << resp->ErrorDetail();
    if (code == 0) {
      // Accepted: the next instance is proposed next.
      MarkChosenResult chosen;
      // Marking the value chosen makes the next request's range true: once instance 3 is chosen,
      // the next one proposes 4 and claims 1 to 3.
      ASSERT_EQ(node.MarkChosen(1, acceptor::testing::Proposal(1, 1), instance,
                                acceptor::testing::Range(1, instance - 1),
                                rpc->request()->arg_payload()->Sha1Checksum(), &chosen)
                    .status,
                net::ProtoRpcStatus::kNoError);
      ++instance;
    }
  }
}

}  // namespace
}  // namespace velantra::tolvane::server_paxos
