// The address manager itself: loading, resolution, master lookup, commits
// and its service handlers, against a fake controller.
#include <gflags/gflags.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include "open_util/base/bounded_wait_testing.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/base/proto_testing.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_testing.h"
#include "open_util/net/sunrpc_testing.h"
#include "tolvane/client/store_client_testing.h"
#include "open_util/storage/storage_testing.h"
#include "tolvane/base/grpc_transport.h"
#include "tolvane/base/peer_identity.h"
#include "tolvane/base/testing/grpc_testing.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/address_manager/address_manager.h"
#include "tolvane/server/address_manager/address_manager_testing.h"
#include "util/storage/proto_file_util.h"

namespace velantra::tolvane::server {
namespace {

using testing::DirectCall;
using testing::FakeAddressManagerController;

class AddressManagerTest : public ::testing::Test {
 protected:
  AddressManagerTest()
      : ed_(std::make_shared<thread::EventDriver>(2, "am_test")),
        cr_(thread::EventDriver::EncapsulateComponent(ed_, ed_->CreateComponent(1, false, "am_cr"),
                                                      true)),
        controller_(ed_) {}
  ~AddressManagerTest() override {
    manager_.reset();
    cr_.reset();
    ed_->Shutdown();
  }

  std::string Path() const { return dir_.File(kEndpointFileName); }
  void Make() {
    manager_ = std::make_shared<AddressManager>(&controller_, cr_, Path(), 7777, nullptr);
  }
  // Runs `fn` on the manager's runner and waits.
  void OnRunner(std::function<void()> fn) {
    std::atomic<bool> ran{false};
    cr_->Add([&] {
      fn();
      ran = true;
    });
    velantra::testing::ExpectHoldsWithin(std::chrono::seconds(60), "a closure on the runner",
                                         [&] { return ran.load(); });
  }
  static std::shared_ptr<const TolvaneEndpointProto> Map(
      std::initializer_list<std::pair<int64_t, std::string>> entries) {
    auto proto = std::make_shared<TolvaneEndpointProto>();
    for (const auto& [node, text] : entries) (*proto->mutable_endpoint_map())[node] = text;
    return proto;
  }

  gflags::FlagSaver saver_;
  storage::TempDir dir_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<thread::ClosureRunner> cr_;
  FakeAddressManagerController controller_;
  std::shared_ptr<AddressManager> manager_;
};

TEST_F(AddressManagerTest, ResolveWithoutAndWithTheFile) {
  LogCapture logs;
  Make();
  EXPECT_EQ(manager_->endpoint_proto(), nullptr);
  EXPECT_EQ(logs.Count("Could not load the endpoint file from " + Path()), 1);
  // The own node is the loopback at the node's port, file or not.
  auto own = manager_->ResolveNode(1);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->ToString(), "[::1]:22222");
  EXPECT_EQ(manager_->ResolveNode(2), nullptr);
  EXPECT_EQ(logs.Count("Failing resolve for node 2 because we don't have an endpoint info file."),
            1);

  ASSERT_TRUE(WriteEndpointFile(*Map({{2, "10.0.0.2:22222"}, {3, "[fe80::3"}}), Path()));
  Make();
  logs.Clear();
  auto two = manager_->ResolveNode(2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->ToString(), "10.0.0.2:22222");
  EXPECT_EQ(manager_->ResolveNode(3), nullptr);  // Not an endpoint text: ignored.
  EXPECT_EQ(manager_->ResolveNode(4), nullptr);
  EXPECT_EQ(logs.Count("not present in the endpoint info file."), 1);
  // The success line comes on the 1st, 5001st, ... resolution of its kind.
  for (int i = 0; i < 5000; ++i) manager_->ResolveNode(2);
  EXPECT_EQ(logs.Count("Address manager resolved node 2 to endpt 10.0.0.2:22222because avahi "
                       "failed."),
            2);
}

TEST_F(AddressManagerTest, BootstrapOnlyWithoutAFile) {
  FLAGS_tolvane_endpt_info_remote_endpt_for_bootstrap = "127.0.0.2:22222";
  Make();
  OnRunner([] {});
  EXPECT_EQ(manager_->num_bootstraps_started(), 1);
  ASSERT_TRUE(WriteEndpointFile(*Map({}), Path()));
  Make();
  OnRunner([] {});
  EXPECT_EQ(manager_->num_bootstraps_started(), 0);
  ASSERT_NE(manager_->endpoint_proto(), nullptr);  // An empty file is a map.
}

TEST_F(AddressManagerTest, CommitsWriteOnlyChanges) {
  Make();
  LogCapture logs;
  OnRunner([&] { manager_->MaybeUpdateWithNewEndpointProto(Map({}), false); });
  EXPECT_EQ(logs.Count("Committed new endpoint file with contents"), 1);  // None before: write.
  OnRunner([&] { manager_->MaybeUpdateWithNewEndpointProto(Map({}), false); });
  EXPECT_EQ(logs.Count("Committed new endpoint file with contents"), 1);
  OnRunner([&] {
    manager_->MaybeUpdateWithNewEndpointProto(Map({{2, "10.0.0.2:1"}, {3, "10.0.0.3:1"}}), false);
    manager_->UpdateIpAddressInEndpointProto(
        3, std::make_shared<const net::TcpEndpoint>(net::Ip6Address("fe80::3"), 5));
    manager_->UpdateIpAddressInEndpointProto(
        4, std::make_shared<const net::TcpEndpoint>(net::Ip6Address("::ffff:10.0.0.4"), 6));
  });
  auto loaded = LoadEndpointFile(Path());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->endpoint_map().at(2), "10.0.0.2:1");
  EXPECT_EQ(loaded->endpoint_map().at(3), "[fe80::3]:5");
  EXPECT_EQ(loaded->endpoint_map().at(4), "10.0.0.4:6");

  // A failed write keeps the new map in memory and the old file on disk.
  ProtoFileUtil::SetWriteFaultForTest(ProtoFileUtil::WriteStep::kRename);
  logs.Clear();
  OnRunner([&] { manager_->MaybeUpdateWithNewEndpointProto(Map({{9, "10.0.0.9:1"}}), false); });
  ProtoFileUtil::SetWriteFaultForTest(std::nullopt);
  EXPECT_EQ(logs.Count("Committed new endpoint file"), 0);
  EXPECT_EQ(manager_->endpoint_proto()->endpoint_map_size(), 1);
  EXPECT_EQ(LoadEndpointFile(Path())->endpoint_map_size(), 3);
}

TEST_F(AddressManagerTest, GetMasterDecisions) {
  Make();
  stub::GetMasterResult result;
  // The master answers with its own non-virtual address.
  controller_.master_incarnation_id_ = 5;
  controller_.set_non_vip_ip("::ffff:10.0.0.7");
  ASSERT_TRUE(manager_->GetMaster(-1, &result));
  EXPECT_EQ(result.ip_address(), "10.0.0.7");
  EXPECT_EQ(result.port(), 22222);
  EXPECT_EQ(result.incarnation_id(), 5);
  controller_.set_non_vip_ip("fe80::7");
  ASSERT_TRUE(manager_->GetMaster(-1, &result));
  EXPECT_EQ(result.ip_address(), "fe80::7");
  // Without one it asks the caller to retry instead of naming the loopback.
  controller_.set_non_vip_ip("");
  LogCapture logs;
  EXPECT_FALSE(manager_->GetMaster(-1, &result));
  EXPECT_EQ(logs.Count("Unable to find non-vip ip address"), 1);
  EXPECT_EQ(manager_->num_probes_started(), 0);

  // A non-master that knows no master starts a probe.
  controller_.master_incarnation_id_ = -1;
  EXPECT_FALSE(manager_->GetMaster(-1, &result));
  EXPECT_EQ(manager_->num_probes_started(), 1);
  EXPECT_EQ(logs.Count("Kicking off the op to check if there is a master with an incarnation "
                       "newer than -1. User already knows about -1"),
            1);
}

TEST_F(AddressManagerTest, ServiceHandlers) {
  ASSERT_TRUE(WriteEndpointFile(*Map({{2, "10.0.0.2:1"}}), Path()));
  Make();
  const struct {
    const char* name;
    bool allow_sunrpc;
    bool enforce;
    int local_port;
    bool refused;
  } kTransport[] = {
      {"default allows sunrpc", true, true, 1000, false},
      {"not enforced", false, false, 1000, false},
      {"grpc port", false, true, 7777, false},
      {"other port refused", false, true, 1000, true},
  };
  for (const auto& c : kTransport) {
    SCOPED_TRACE(c.name);
    FLAGS_tolvane_address_manager_allow_sunrpc = c.allow_sunrpc;
    controller_.enforce_grpc_ = c.enforce;
    LogCapture logs;
    DirectCall fetch(c.local_port);
    FetchIpInfoArg fetch_arg;
    fetch_arg.set_cluster_id(77);
    FetchIpInfoResult fetched;
    manager_->FetchIpInfo(fetch.rpc.get(), &fetch_arg, &fetched, fetch.Done());
    EXPECT_EQ(fetch.runs, 1);
    DirectCall probe(c.local_port);
    ProbeArg probe_arg;
    probe_arg.set_cluster_id(77);
    ProbeResult probed;
    manager_->Probe(probe.rpc.get(), &probe_arg, &probed, probe.Done());
    EXPECT_EQ(probe.runs, 1);
    if (c.refused) {
      EXPECT_EQ(fetch.app_error(), ErrorProto::kEncryptionRequired);
      EXPECT_EQ(probe.detail(),
                "Secure grpc transport must be used to communicate with Tolvane Server.");
      EXPECT_EQ(logs.Count("Failing insecure rpc from client : 127.0.0.9:4444 Recieved on "
                           "port : 1000"),
                2);
    } else {
      EXPECT_EQ(fetch.app_error(), 0);
      EXPECT_EQ(fetched.endpoint_proto().endpoint_map().at(2), "10.0.0.2:1");
      EXPECT_EQ(probe.app_error(), 0);
      EXPECT_EQ(probed.node_id(), 1);
      EXPECT_FALSE(probed.has_tolvane_master_incarnation_id());
    }
  }
  FLAGS_tolvane_address_manager_allow_sunrpc = true;

  // The cluster id check.
  DirectCall fetch;
  FetchIpInfoArg fetch_arg;
  fetch_arg.set_cluster_id(78);
  FetchIpInfoResult fetched;
  manager_->FetchIpInfo(fetch.rpc.get(), &fetch_arg, &fetched, fetch.Done());
  EXPECT_EQ(fetch.app_error(), ErrorProto::kClusterIdMismatch);
  EXPECT_FALSE(fetch.rpc->response()->HasErrorDetail());
  DirectCall probe;
  ProbeArg probe_arg;
  probe_arg.set_cluster_id(78);
  ProbeResult probed;
  manager_->Probe(probe.rpc.get(), &probe_arg, &probed, probe.Done());
  EXPECT_EQ(probe.app_error(), ErrorProto::kClusterIdMismatch);
  EXPECT_EQ(probe.detail(), "Cluster Id in arg: 78, cluster id of server: 77");

  // The master adds its incarnation; a master of incarnation 0 too.
  controller_.master_incarnation_id_ = 0;
  DirectCall master;
  probe_arg.set_cluster_id(77);
  manager_->Probe(master.rpc.get(), &probe_arg, &probed, master.Done());
  EXPECT_TRUE(probed.has_tolvane_master_incarnation_id());
  EXPECT_EQ(probed.tolvane_master_incarnation_id(), 0);

  // A server without a map answers the fetch without one.
  storage::TempDir other;
  AddressManager empty(&controller_, cr_, other.File(kEndpointFileName), 7777, nullptr);
  DirectCall none;
  fetch_arg.set_cluster_id(77);
  FetchIpInfoResult nothing;
  empty.FetchIpInfo(none.rpc.get(), &fetch_arg, &nothing, none.Done());
  EXPECT_EQ(none.app_error(), 0);
  EXPECT_FALSE(nothing.has_endpoint_proto());
}

TEST_F(AddressManagerTest, PushIsRefusedAndChangesNothing) {
  ASSERT_TRUE(WriteEndpointFile(*Map({{2, "10.0.0.2:1"}}), Path()));
  Make();
  DirectCall push;
  PushIpInfoArg arg;
  arg.set_cluster_id(77);
  (*arg.mutable_endpoint_proto()->mutable_endpoint_map())[2] = "10.6.6.6:1";
  PushIpInfoResult result;
  manager_->PushIpInfo(push.rpc.get(), &arg, &result, push.Done());
  EXPECT_EQ(push.runs, 1);
  EXPECT_EQ(push.app_error(), ErrorProto::kUnauthorized);
  EXPECT_EQ(manager_->endpoint_proto()->endpoint_map().at(2), "10.0.0.2:1");
  EXPECT_EQ(LoadEndpointFile(Path())->endpoint_map().at(2), "10.0.0.2:1");
}

std::shared_ptr<const net::PeerIdentity> Certificate(const std::string& cn) {
  return std::make_shared<const net::PeerIdentity>(net::PeerIdentity{cn, {}, {}});
}

// Over TLS a caller must hold the certificate of the server at its address:
// the IP-to-common-name file's name for it, else the default name.
TEST_F(AddressManagerTest, CallsOverTlsNeedTheSendersCertificate) {
  ASSERT_TRUE(WriteEndpointFile(*Map({{2, "10.0.0.2:1"}}), Path()));
  Make();
  FLAGS_grpc_server_default_cn = "node.tolvane.test";
  const std::string map_path = dir_.File("ip_cn.json");
  FLAGS_tolvane_node_ip_cn_map_json_file_name = map_path;
  const struct {
    const char* name;
    bool with_map;
    const char* cn;  // null: no certificate (SunRPC)
    bool refused;
  } kCases[] = {
      {"sunrpc", false, nullptr, false},
      {"default name", false, "node.tolvane.test", false},
      {"foreign name", false, "stranger.tolvane.test", true},
      {"mapped name", true, "n9.tolvane.test", false},
      {"default name where the map names another", true, "node.tolvane.test", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.with_map) {
      std::ofstream(map_path, std::ios::trunc) << R"({"127.0.0.9": "n9.tolvane.test"})";
    } else {
      std::remove(map_path.c_str());
    }
    auto identity = c.cn ? Certificate(c.cn) : nullptr;
    DirectCall fetch(7777, identity);
    FetchIpInfoArg fetch_arg;
    fetch_arg.set_cluster_id(77);
    FetchIpInfoResult fetched;
    manager_->FetchIpInfo(fetch.rpc.get(), &fetch_arg, &fetched, fetch.Done());
    DirectCall probe(7777, identity);
    ProbeArg probe_arg;
    probe_arg.set_cluster_id(77);
    ProbeResult probed;
    manager_->Probe(probe.rpc.get(), &probe_arg, &probed, probe.Done());
    EXPECT_EQ(fetch.runs, 1);
    EXPECT_EQ(probe.runs, 1);
    if (c.refused) {
      for (const DirectCall* call : {&fetch, &probe}) {
        EXPECT_EQ(call->app_error(), ErrorProto::kClusterIdMismatch);
        EXPECT_EQ(call->detail().rfind("Received RPC from a peer whose certificate does not name "
                                       "the node at its address.",
                                       0),
                  0u)
            << call->detail();
      }
      EXPECT_FALSE(fetched.has_endpoint_proto());
    } else {
      EXPECT_EQ(fetch.app_error(), 0);
      EXPECT_EQ(fetched.endpoint_proto().endpoint_map().at(2), "10.0.0.2:1");
      EXPECT_EQ(probe.app_error(), 0);
      EXPECT_EQ(probed.node_id(), 1);
    }
  }
}

// PushIpInfo: only a caller with a server certificate is heard, and only
// about the entry at its own address.
TEST_F(AddressManagerTest, PushMergesOnlyTheSendersOwnEntry) {
  ASSERT_TRUE(WriteEndpointFile(*Map({{2, "10.0.0.2:1"}, {3, "10.0.0.3:1"}}), Path()));
  Make();
  FLAGS_grpc_server_default_cn = "node.tolvane.test";
  FLAGS_tolvane_node_ip_cn_map_json_file_name = dir_.File("none");
  const struct {
    const char* name;
    const char* cn;
    int64_t cluster_id;
    std::vector<std::pair<int64_t, std::string>> pushed;
    int32_t error;
  } kCases[] = {
      {"foreign certificate", "stranger.tolvane.test", 77, {{9, "127.0.0.9:1"}},
       ErrorProto::kClusterIdMismatch},
      {"other cluster", "node.tolvane.test", 78, {{9, "127.0.0.9:1"}},
       ErrorProto::kClusterIdMismatch},
      {"no entry at its address", "node.tolvane.test", 77, {{2, "10.6.6.6:1"}},
       ErrorProto::kUnauthorized},
      {"two entries at its address", "node.tolvane.test", 77,
       {{8, "127.0.0.9:1"}, {9, "127.0.0.9:2"}}, ErrorProto::kUnauthorized},
      // Others' entries in the push are ignored; node 9's is merged.
      {"own entry", "node.tolvane.test", 77, {{2, "10.6.6.6:1"}, {9, "127.0.0.9:1"}}, 0},
      {"same again", "node.tolvane.test", 77, {{9, "127.0.0.9:1"}}, 0},
      // Node 9 holds the address; another id for it is refused.
      {"another node's address", "node.tolvane.test", 77, {{3, "127.0.0.9:5"}},
       ErrorProto::kUnauthorized},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DirectCall push(7777, Certificate(c.cn));
    PushIpInfoArg arg;
    arg.set_cluster_id(c.cluster_id);
    for (const auto& [node, text] : c.pushed) {
      (*arg.mutable_endpoint_proto()->mutable_endpoint_map())[node] = text;
    }
    PushIpInfoResult result;
    manager_->PushIpInfo(push.rpc.get(), &arg, &result, push.Done());
    for (int i = 0; i < 10000 && push.runs.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(push.runs, 1);
    EXPECT_EQ(push.app_error(), c.error) << push.detail();
  }
  const auto expected = Map({{2, "10.0.0.2:1"}, {3, "10.0.0.3:1"}, {9, "127.0.0.9:1"}});
  using google::protobuf::util::MessageDifferencer;
  EXPECT_TRUE(MessageDifferencer::Equals(*manager_->endpoint_proto(), *expected))
      << manager_->endpoint_proto()->ShortDebugString();
  EXPECT_TRUE(MessageDifferencer::Equals(*LoadEndpointFile(Path()), *expected));
}

// Over gRPC with certificates made for the test: a server's certificate
// is served, one of the same CA naming another host is refused.
TEST_F(AddressManagerTest, GrpcCallersByCertificate) {
  ASSERT_TRUE(WriteEndpointFile(*Map({{2, "10.0.0.2:1"}}), Path()));
  Make();
  FLAGS_grpc_server_default_cn = "node.tolvane.test";
  FLAGS_tolvane_node_ip_cn_map_json_file_name = dir_.File("none");
  tolvane::testing::TlsFiles files(dir_.path());
  files.Issue("node", "node.tolvane.test");
  files.Issue("stranger", "stranger.tolvane.test");
  tolvane::testing::TunnelServer server(tolvane::testing::ServerCredentials(files, "node"));
  server.Export(manager_);
  for (const auto& [cert, refused] : {std::pair{"node", false}, std::pair{"stranger", true}}) {
    SCOPED_TRACE(cert);
    net::ProtoRpcClient client(
        tolvane::testing::ClientTransport(files, server.address(), cert, "node.tolvane.test"));
    AddressManagerRpcService::Stub stub(&client);
    ProbeArg arg;
    arg.set_cluster_id(77);
    ProbeResult result;
    auto rpc = net::ProtoRpc::CreatePtr(false);
    net::testing::CallWaiter waiter;
    stub.Probe(rpc.get(), &arg, &result, waiter.closure());
    waiter.Wait();
    if (refused) {
      EXPECT_EQ(rpc->response()->Status(), net::ProtoRpcStatus::kAppError);
      EXPECT_EQ(rpc->response()->AppError(), ErrorProto::kClusterIdMismatch);
    } else {
      EXPECT_EQ(rpc->response()->Status(), net::ProtoRpcStatus::kNoError)
          << rpc->response()->ErrorDetail();
      EXPECT_EQ(result.node_id(), 1);
    }
  }
}

// Scripted peers over SunRPC on 127.0.0.1; the map names them by node id.
class AddressManagerPeersTest : public AddressManagerTest {
 protected:
  ~AddressManagerPeersTest() override {
    manager_.reset();
    for (auto& fake : fakes_) fake->JoinDelayed();
    servers_.clear();
  }
  // Starts a peer for `node_id` answering `incarnation` (-1: not master).
  std::string AddPeer(int64_t node_id, int64_t incarnation, int64_t answer_as = -1) {
    auto fake = std::make_shared<testing::FakeAddressManagerService>();
    testing::FakeAddressManagerService::Script script;
    script.probe.set_node_id(answer_as >= 0 ? answer_as : node_id);
    if (incarnation >= 0) script.probe.set_tolvane_master_incarnation_id(incarnation);
    fake->SetScript(script);
    servers_.push_back(std::make_unique<net::testing::ProtoRpcSunRpcLoopbackServer>(ed_, fake));
    fakes_.push_back(fake);
    const std::string text = "127.0.0.1:" + std::to_string(servers_.back()->port());
    (*map_.mutable_endpoint_map())[node_id] = text;
    return text;
  }
  void MakeWithMap() {
    ASSERT_TRUE(WriteEndpointFile(map_, Path()));
    Make();
  }
  // The process's first RPCs pay one-time costs (under the thread checker
  // more than the probe's 500 ms), so a test counting probes has a round
  // of the same shape first, with a manager and peers of its own.
  void WarmUpProbes(int peers) {
    std::vector<std::shared_ptr<testing::FakeAddressManagerService>> fakes;
    std::vector<std::unique_ptr<net::testing::ProtoRpcSunRpcLoopbackServer>> servers;
    TolvaneEndpointProto map;
    for (int i = 0; i < peers; ++i) {
      fakes.push_back(std::make_shared<testing::FakeAddressManagerService>());
      testing::FakeAddressManagerService::Script script;
      script.probe.set_node_id(100 + i);
      fakes.back()->SetScript(script);
      servers.push_back(std::make_unique<net::testing::ProtoRpcSunRpcLoopbackServer>(ed_, fakes.back()));
      (*map.mutable_endpoint_map())[100 + i] = "127.0.0.1:" + std::to_string(servers.back()->port());
    }
    const std::string path = dir_.File("warm_up_endpoints");
    ASSERT_TRUE(WriteEndpointFile(map, path));
    auto manager = std::make_shared<AddressManager>(&controller_, cr_, path, 7777, nullptr);
    auto all_probed = [&] {
      return std::all_of(fakes.begin(), fakes.end(), [](auto& f) { return f->Calls("Probe") > 0; });
    };
    stub::GetMasterResult result;
    for (int round = 0; round < 20 && !all_probed(); ++round) {
      manager->GetMaster(-1, &result);
      WaitFor(all_probed, 1000);
    }
    ASSERT_TRUE(all_probed());
    manager.reset();
    for (auto& fake : fakes) fake->JoinDelayed();
  }
  // Waits until the probes queued so far have run.
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      OnRunner([] {});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  bool WaitFor(const std::function<bool()>& cond, int timeout_ms = 10000) {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
  }

  TolvaneEndpointProto map_;
  std::vector<std::shared_ptr<testing::FakeAddressManagerService>> fakes_;
  std::vector<std::unique_ptr<net::testing::ProtoRpcSunRpcLoopbackServer>> servers_;
};

TEST_F(AddressManagerPeersTest, ProbeRecordsTheGreatestIncarnation) {
  AddPeer(1, -1);  // This node: probed too.
  AddPeer(2, 7);
  const std::string newest = AddPeer(3, 9);
  AddPeer(4, 11, /*answer_as=*/5);  // Someone else at node 4's address.
  WarmUpProbes(4);
  MakeWithMap();
  stub::GetMasterResult result;
  EXPECT_FALSE(manager_->GetMaster(-1, &result));
  ASSERT_TRUE(WaitFor([&] { return manager_->remote_master().second == 9; }));
  Settle();
  EXPECT_EQ(manager_->remote_master().first->ToString(), newest);
  for (auto& fake : fakes_) EXPECT_EQ(fake->Calls("Probe"), 1);
  EXPECT_EQ(fakes_[0]->last_probe_cluster_id(), 77);

  // Known and newer than the caller's: answered at once, no probe.
  ASSERT_TRUE(manager_->GetMaster(8, &result));
  EXPECT_EQ(result.incarnation_id(), 9);
  EXPECT_EQ(result.ip_address(), "127.0.0.1");
  EXPECT_EQ(std::to_string(result.port()), newest.substr(newest.rfind(':') + 1));
  Settle();
  EXPECT_EQ(fakes_[1]->Calls("Probe"), 1);
  // Equal: answered, and a probe looks for a newer one; an equal answer
  // changes nothing.
  ASSERT_TRUE(manager_->GetMaster(9, &result));
  Settle();
  EXPECT_EQ(fakes_[1]->Calls("Probe"), 2);
  EXPECT_EQ(manager_->remote_master().first->ToString(), newest);
  // Higher than known: not answered.
  EXPECT_FALSE(manager_->GetMaster(10, &result));
  Settle();
  EXPECT_EQ(manager_->remote_master().second, 9);
}

TEST_F(AddressManagerPeersTest, ProbeWithoutAMapGivesUp) {
  Make();
  LogCapture logs;
  stub::GetMasterResult result;
  EXPECT_FALSE(manager_->GetMaster(-1, &result));
  Settle();
  EXPECT_EQ(logs.Count("Node doesn't have an endpoint file. Giving up."), 1);
}

TEST_F(AddressManagerPeersTest, BootstrapRetriesUntilANonEmptyMap) {
  const std::string peer = AddPeer(2, -1);
  FLAGS_tolvane_endpt_info_remote_endpt_for_bootstrap = peer;
  LogCapture logs;
  Make();
  // No map yet at the peer: answered without one, retried after 1000 ms.
  ASSERT_TRUE(WaitFor([&] { return fakes_[0]->Calls("FetchIpInfo") >= 1; }));
  ASSERT_TRUE(WaitFor([&] {
    return logs.Count("Received error: kNoError, Detail:  from " + peer +
                      ". Retrying after(ms): 1000") >= 1;
  })) << logs.text();
  testing::FakeAddressManagerService::Script script;
  script.probe.set_node_id(2);
  TolvaneEndpointProto three;
  for (int n = 1; n <= 3; ++n) (*three.mutable_endpoint_map())[n] = "127.0.0.1:" + std::to_string(n);
  script.fetch = three;
  fakes_[0]->SetScript(script);
  ASSERT_TRUE(WaitFor([&] { return manager_->endpoint_proto() != nullptr; }));
  EXPECT_EQ(manager_->endpoint_proto()->endpoint_map_size(), 3);
  EXPECT_EQ(LoadEndpointFile(Path())->endpoint_map_size(), 3);
  const int calls = fakes_[0]->Calls("FetchIpInfo");
  EXPECT_GE(calls, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(fakes_[0]->Calls("FetchIpInfo"), calls);  // Finished: no more fetches.
}

// Cluster configurations handed to the manager: this node (1) at
// 127.0.0.5:22222 by the injected host address, peers at their fakes.
class ClusterConfigChangeTest : public AddressManagerPeersTest {
 protected:
  ClusterConfigChangeTest() {
    configs::ClusterConfig::HostNetwork host;
    host.network_not_in_reset = [] { return false; };
    host.non_vip_ip_address = [] { return std::string("127.0.0.5"); };
    configs::ClusterConfig::SetHostNetworkForTesting(std::move(host));
    client_ = std::make_shared<client::testing::StoreClient>();
  }
  ~ClusterConfigChangeTest() override { configs::ClusterConfig::SetHostNetworkForTesting({}); }

  struct NodeSpec {
    int64_t id;
    std::string ip;  // Empty: none.
    int port;        // 0: no node_config_proto.
  };
  std::shared_ptr<const configs::ClusterConfig> Config(int64_t version,
                                                       std::vector<NodeSpec> nodes) {
    auto proto = std::make_shared<configs::ClusterConfigProto>();
    proto->set_cluster_id(77);
    proto->set_cluster_incarnation_id(1);
    for (const auto& n : nodes) {
      auto* node = proto->add_node_vec();
      node->set_id(n.id);
      if (!n.ip.empty()) node->set_ip(n.ip);
      if (n.port) node->mutable_node_config_proto()->set_tolvane_port(n.port);
    }
    proto_testing::FillRequired(proto.get());
    client_->keys["cluster_config"] = {
        ZeroCopyBuffer::FromString(proto->SerializeAsString()), version};
    return std::make_shared<const configs::ClusterConfig>("cluster_config", proto, version);
  }
  void Notify(std::shared_ptr<const configs::ClusterConfig> config) {
    OnRunner([&] { manager_->NotifyClusterConfig(config, client_, 0); });
  }
  std::map<int64_t, std::string> Entries() {
    auto proto = manager_->endpoint_proto();
    if (!proto) return {};
    return {proto->endpoint_map().begin(), proto->endpoint_map().end()};
  }
  int Port(int fake) const { return servers_[fake]->port(); }
  std::string At(int fake) const { return "127.0.0.1:" + std::to_string(Port(fake)); }

  std::shared_ptr<client::testing::StoreClient> client_;
};

TEST_F(ClusterConfigChangeTest, AddsRemovesAndKeeps) {
  Make();
  Notify(Config(3, {{1, "127.0.0.5", 0}, {2, "127.0.0.2", 0}, {3, "127.0.0.3", 4000}}));
  Settle();
  // No map yet: every node with an address goes in without a probe.
  EXPECT_EQ(Entries(), (std::map<int64_t, std::string>{
                           {1, "127.0.0.5:22222"}, {2, "127.0.0.2:22222"}, {3, "127.0.0.3:4000"}}));
  EXPECT_EQ(LoadEndpointFile(Path())->endpoint_map_size(), 3);
  // Node 3 leaves; node 2 loses its address but stays in the configuration.
  Notify(Config(4, {{1, "127.0.0.5", 0}, {2, "", 0}, {4, "127.0.0.4", 0}}));
  Settle();
  EXPECT_EQ(Entries(), (std::map<int64_t, std::string>{
                           {1, "127.0.0.5:22222"}, {2, "127.0.0.2:22222"}, {4, "127.0.0.4:22222"}}));
  // An older version is ignored; the same one is handled again.
  LogCapture logs;
  Notify(Config(3, {{1, "127.0.0.5", 0}}));
  Settle();
  EXPECT_EQ(logs.Count("Ignoring a stale cluster config."), 1);
  EXPECT_EQ(Entries().size(), 3u);
  Notify(Config(4, {{1, "127.0.0.5", 0}, {4, "127.0.0.4", 0}}));
  Settle();
  EXPECT_EQ(Entries().size(), 2u);
  EXPECT_EQ(client_->updates, 0);
}

TEST_F(ClusterConfigChangeTest, PeerMoves) {
  // Per case: who answers at the old and at the new endpoint.
  const struct {
    const char* name;
    int64_t old_answers_as;
    int64_t new_answers_as;
    int want;  // 0: old kept, 1: new committed, -1: unresolved, retried.
    int new_delay_ms = 0;
  } kCases[] = {
      {"answers at the new", 9, 2, 1},
      {"answers at the old only", 2, 9, 0},
      // Over gRPC a peer whose port changed answers at both: only the
      // configuration's endpoint is sure to be the one it listens on.
      {"answers at both (the new endpoint wins)", 2, 2, 1},
      {"answers at both, at the new one later", 2, 2, 1, 300},
      {"answers at the old, at the new one late and wrongly", 2, 9, 0, 300},
      {"answers at neither", 9, 9, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    manager_.reset();
    for (auto& fake : fakes_) fake->JoinDelayed();
    servers_.clear();
    fakes_.clear();
    map_.Clear();
    AddPeer(2, -1, c.old_answers_as);
    const std::string old_endpoint = At(0);
    AddPeer(5, -1, c.new_answers_as);  // The new address, probed for node 2.
    if (c.new_delay_ms > 0) {
      testing::FakeAddressManagerService::Script late;
      late.probe.set_node_id(c.new_answers_as);
      late.delay_ms = c.new_delay_ms;
      fakes_[1]->SetScript(late);
    }
    map_.mutable_endpoint_map()->erase(5);
    (*map_.mutable_endpoint_map())[1] = "127.0.0.5:22222";
    MakeWithMap();
    LogCapture logs;
    Notify(Config(1, {{1, "127.0.0.5", 0}, {2, "127.0.0.1", Port(1)}}));
    Settle();
    EXPECT_EQ(fakes_[0]->Calls("Probe"), 1);
    EXPECT_EQ(fakes_[1]->Calls("Probe"), 1);
    const std::string want = c.want == 1 ? At(1) : old_endpoint;
    // A late answer at the new endpoint is waited for.
    if (c.new_delay_ms > 0) WaitFor([&] { return Entries()[2] == want; });
    EXPECT_EQ(Entries()[2], want);
    EXPECT_EQ(logs.Count("Retrying the ip address change handling after (ms) 5000"),
              c.want < 0 ? 1 : 0);
    if (c.want < 0) {
      EXPECT_EQ(logs.Count("Old and new endpoints " + old_endpoint + " and " + At(1) +
                           " encountered  errors for node 2"),
                1);
    }
    // The update lock is free again: a probe gets its turn at once.
    stub::GetMasterResult result;
    manager_->GetMaster(-1, &result);
    ASSERT_TRUE(
        WaitFor([&] { return fakes_[0]->Calls("Probe") + fakes_[1]->Calls("Probe") == 3; }));
    if (c.want < 0) {
      // The same configuration is handled again 5000 ms later.
      ASSERT_TRUE(WaitFor([&] { return fakes_[1]->Calls("Probe") == 2; }, 8000));
    }
  }
}

// The state-updating operations run one at a time: a master probe asked
// for while a configuration change still probes a moved peer waits until
// that change has all its answers.
TEST_F(ClusterConfigChangeTest, OperationsHoldTheUpdateLockToTheEnd) {
  AddPeer(2, -1, /*answer_as=*/9);
  AddPeer(5, -1, /*answer_as=*/9);  // The new address, probed for node 2.
  map_.mutable_endpoint_map()->erase(5);
  (*map_.mutable_endpoint_map())[1] = "127.0.0.5:22222";
  testing::FakeAddressManagerService::Script slow;
  slow.probe.set_node_id(9);
  slow.delay_ms = 250;
  for (auto& fake : fakes_) fake->SetScript(slow);
  MakeWithMap();
  Notify(Config(1, {{1, "127.0.0.5", 0}, {2, "127.0.0.1", Port(1)}}));
  ASSERT_TRUE(WaitFor([&] { return fakes_[0]->Calls("Probe") + fakes_[1]->Calls("Probe") == 2; }));
  stub::GetMasterResult result;
  EXPECT_FALSE(manager_->GetMaster(-1, &result));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(fakes_[0]->Calls("Probe"), 1);  // Still waiting for the lock.
  ASSERT_TRUE(WaitFor([&] { return fakes_[0]->Calls("Probe") == 2; }));
  for (auto& fake : fakes_) fake->JoinDelayed();
}

// A server bound to one address takes that one as its own, not what the
// host's interfaces suggest.
TEST_F(ClusterConfigChangeTest, TheBoundAddressIsTheOwnAddress) {
  controller_.set_advertised_address("127.0.0.6");
  Make();
  Notify(Config(6, {{1, "127.0.0.9", 0}, {2, "127.0.0.2", 0}}));
  Settle();
  EXPECT_EQ(client_->updates, 1);
  configs::ClusterConfigProto written;
  ASSERT_TRUE(written.ParseFromString(client_->keys["cluster_config"].value->ToString()));
  EXPECT_EQ(written.node_vec(0).ip(), "127.0.0.6");
}

TEST_F(ClusterConfigChangeTest, OwnNewAddressIsWrittenByCompareAndSwap) {
  ASSERT_TRUE(WriteEndpointFile(*Map({{1, "127.0.0.9:22222"}}), Path()));
  Make();
  // The configuration still has the old address and another port.
  auto config = Config(6, {{1, "127.0.0.9", 3000}, {2, "127.0.0.2", 0}});
  Notify(config);
  Settle();
  EXPECT_EQ(client_->updates, 1);
  configs::ClusterConfigProto written;
  const auto& entry = client_->keys["cluster_config"];
  ASSERT_TRUE(written.ParseFromString(entry.value->ToString()));
  EXPECT_EQ(entry.version, 7);
  EXPECT_EQ(written.node_vec(0).ip(), "127.0.0.5");
  EXPECT_EQ(written.node_vec(0).node_config_proto().tolvane_port(), 22222);
  EXPECT_EQ(written.node_vec(1).ip(), "127.0.0.2");
  // The map is left for the configuration that comes back.
  EXPECT_EQ(Entries(), (std::map<int64_t, std::string>{{1, "127.0.0.9:22222"}}));

  // A competing writer got there first: logged, nothing else.
  client_->before_update = [this] { client_->keys["cluster_config"].version = 8; };
  Notify(config);
  Settle();
  EXPECT_EQ(client_->updates, 2);
  EXPECT_EQ(client_->keys["cluster_config"].version, 8);

  // With recovery off the configuration is left alone.
  FLAGS_tolvane_disable_endpt_info_auto_recovery = true;
  Notify(Config(9, {{1, "127.0.0.9", 0}}));
  Settle();
  EXPECT_EQ(client_->updates, 2);
}

TEST(AddressManagerDeathTest, NeedsASerialRunner) {
  auto ed = std::make_shared<thread::EventDriver>(2, "am_death");
  FakeAddressManagerController controller(ed);
  storage::TempDir dir;
  EXPECT_DEATH(AddressManager(&controller, ed, dir.File(kEndpointFileName), 1, nullptr),
               "cr_->MaxConcurrency\\(\\).first == 1");
  ed->Shutdown();
}

}  // namespace
}  // namespace velantra::tolvane::server
