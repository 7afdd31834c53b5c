// Whole Paxos replicas in one process: each node is a real PaxosController
// with its own data directory, serving the Paxos RPC service over SunRPC on
// its own 127.0.0.1 port (picked at start), with recording fakes of the
// server's callbacks that resolve every node from one table.
#pragma once

#include <glog/logging.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "open_util/net/protorpc_server.h"
#include "open_util/net/protorpc_transport_sunrpc.h"
#include "open_util/net/sunrpc_server.h"
#include "open_util/net/sunrpc_testing.h"
#include "open_util/storage/storage_testing.h"
#include "tolvane/server/paxos/acceptor/acceptor.h"
#include "tolvane/server/paxos/base/paxos_utils.h"
#include "tolvane/server/paxos/paxos_controller.h"
#include "tolvane/server/paxos/paxos_controller_params_testing.h"
#include "tolvane/server/paxos/proposer/proposer.h"
#include "tolvane/server/paxos/proposer/proposer_testing.h"

namespace velantra::tolvane::server_paxos::testing {

// One node: its RPC server outlives restarts of its controller, so the
// port stays the node's.
class ControllerNode {
 public:
  ControllerNode(int64_t node_id, std::string data_dir,
                 const std::shared_ptr<thread::EventDriver>& server_ed)
      : node_id_(node_id), data_dir_(std::move(data_dir)) {
    sun_server_ = std::make_shared<net::SunRpcServer>(server_ed, 0, 1, net::SunRpcServer::Params{});
    listener_ = std::make_unique<net::testing::LoopbackListener>(
        [this](int fd) { sun_server_->AddConnection(fd); });
    transport_ = std::make_shared<net::ServerProtoRpcTransportSunRpc>(sun_server_);
    rpc_server_ = std::make_unique<net::ProtoRpcServer>(transport_);
  }
  ~ControllerNode() {
    Stop();
    rpc_server_.reset();
    transport_.reset();
    listener_.reset();
    sun_server_.reset();
  }

  std::shared_ptr<const net::TcpEndpoint> endpoint() const {
    return std::make_shared<const net::TcpEndpoint>(
        net::IpTransportEndpoint(net::Ip6Address("127.0.0.1"), listener_->port()));
  }

  PaxosControllerParams Params(bool form_cluster) {
    return TestReplicaParams({.node_id = node_id_,
                              .tolvane_port = listener_->port(),
                              .form_cluster = form_cluster,
                              .protorpc_server = rpc_server_.get(),
                              .data_dir = data_dir_},
                             &server_);
  }

  void Start(bool form_cluster) {
    CHECK(!controller_);
    PaxosUtils::MaybeCreateDir(data_dir_);
    acceptor::Acceptor::SetNodeAddressGetterForTest([] { return std::string("127.0.0.1"); });
    controller_ = std::make_unique<PaxosController>(
        std::make_shared<thread::EventDriver>(4, "paxos_node" + std::to_string(node_id_)),
        Params(form_cluster));
    acceptor::Acceptor::SetNodeAddressGetterForTest(nullptr);
  }
  void Stop() { controller_.reset(); }

  // Waits for the outcome of a client value; the instance it was chosen at.
  int64_t Submit(const std::string& bytes,
                 PaxosValueHeader::ClientValueType type = PaxosValueHeader::kBulkDataRecord,
                 int64_t start_checkpoint = -1) {
    auto p = std::make_shared<std::promise<int64_t>>();
    auto f = p->get_future();
    SubmitAsync(bytes, [p](int64_t instance) { p->set_value(instance); }, type, start_checkpoint);
    CHECK(f.wait_for(std::chrono::seconds(30)) == std::future_status::ready) << "no outcome";
    return f.get();
  }
  // Hands a client value to the replica; done gets the instance once it is
  // chosen, and never runs for a value the replica gave up on.
  void SubmitAsync(const std::string& bytes, std::function<void(int64_t)> done,
                   PaxosValueHeader::ClientValueType type = PaxosValueHeader::kBulkDataRecord,
                   int64_t start_checkpoint = -1) {
    auto header = std::make_shared<PaxosValueHeader>();
    header->set_value_type(PaxosValueHeader::kClientValue);
    header->set_client_value_type(type);
    if (start_checkpoint >= 0) header->set_start_checkpoint_instance(start_checkpoint);
    auto value = std::make_shared<PaxosControllerInterface::PaxosValue>();
    value->header = header;
    value->client_value = ZeroCopyBuffer::FromString(bytes);
    controller_->Submit(value, std::move(done));
  }
  // Chooses a view through this node's proposer (it must be master); its
  // target size is the number of nodes unless given.
  int64_t ChooseView(const std::vector<int64_t>& nodes, int64_t spare = -1,
                     int64_t target_view_size = -1) {
    auto view = std::make_shared<ViewDescriptor>();
    for (int64_t id : nodes) view->add_node_ids(id);
    view->set_target_view_size(target_view_size >= 0 ? target_view_size
                                                     : static_cast<int64_t>(nodes.size()));
    if (spare >= 0) view->set_spare_node_id(spare);
    view->set_supports_grpc(true);
    view->set_paxos_supports_grpc(true);
    auto p = std::make_shared<std::promise<std::pair<bool, int64_t>>>();
    auto f = p->get_future();
    controller_->proposer()->SubmitViewRecord(
        view, [p](bool ok, int64_t instance) { p->set_value({ok, instance}); });
    CHECK(f.wait_for(std::chrono::seconds(30)) == std::future_status::ready) << "no outcome";
    auto [ok, instance] = f.get();
    CHECK(ok) << "view record not chosen";
    return instance;
  }

  std::shared_ptr<const InstanceRange> Range() {
    std::promise<std::shared_ptr<const InstanceRange>> p;
    auto f = p.get_future();
    controller_->GetChosenInstanceRange([&p](auto range) { p.set_value(std::move(range)); });
    return f.get();
  }
  int64_t MaxChosen() { return Range()->max_chosen_instance(); }
  // The client bytes chosen at instance, or "<none>".
  std::string Read(int64_t instance) {
    std::promise<std::shared_ptr<const PaxosControllerInterface::PaxosValue>> p;
    auto f = p.get_future();
    controller_->ReadChosenRecord(instance, [&p](auto v) { p.set_value(std::move(v)); });
    auto v = f.get();
    if (!v || !v->client_value) return "<none>";
    return v->client_value->ToString();
  }

  // The proposal number this node's acceptor last promised.
  int64_t PromisedLocalNum() {
    std::promise<int64_t> p;
    auto f = p.get_future();
    controller_->acceptor()->GetAcceptorStateProto(
        [&p](auto state) { p.set_value(state->promised_proposal().local_num()); });
    return f.get();
  }

  // The voting nodes of this node's chosen view.
  std::vector<int64_t> ViewNodes() {
    std::promise<std::vector<int64_t>> p;
    auto f = p.get_future();
    controller_->acceptor()->GetAcceptorState([&p](auto, auto view, auto) {
      p.set_value(view ? std::vector<int64_t>(view->node_ids().begin(), view->node_ids().end())
                       : std::vector<int64_t>());
    });
    return f.get();
  }

  // Removes the node's data directory (stopped nodes only).
  void Wipe() {
    CHECK(!controller_);
    storage::TempDir::RemoveTree(data_dir_);
  }
  uint16_t port() const { return listener_->port(); }
  bool running() const { return controller_ != nullptr; }
  bool IsMaster() const { return controller_ && controller_->IsMaster(); }
  PaxosController* controller() const { return controller_.get(); }
  FakeServer* server() { return &server_; }
  int64_t node_id() const { return node_id_; }

 private:
  const int64_t node_id_;
  const std::string data_dir_;
  FakeServer server_;
  std::shared_ptr<net::SunRpcServer> sun_server_;
  std::unique_ptr<net::testing::LoopbackListener> listener_;
  std::shared_ptr<net::ServerProtoRpcTransportSunRpc> transport_;
  std::unique_ptr<net::ProtoRpcServer> rpc_server_;
  std::unique_ptr<PaxosController> controller_;
};

// Nodes 1..n; node 1 forms the cluster, the others join it.
class ControllerCluster {
 public:
  ControllerCluster(int n, const std::string& dir)
      : server_ed_(std::make_shared<thread::EventDriver>(2, "paxos_servers")) {
    for (int64_t id = 1; id <= n; ++id) {
      nodes_.push_back(
          std::make_unique<ControllerNode>(id, dir + "/node" + std::to_string(id), server_ed_));
    }
    for (auto& node : nodes_) {
      for (auto& other : nodes_) node->server()->SetEndpoint(other->node_id(), other->endpoint());
    }
  }
  ~ControllerCluster() {
    // Masters first: a master that loses its majority stops the process.
    for (auto& node : nodes_) {
      if (node->IsMaster()) node->Stop();
    }
    for (auto& node : nodes_) node->Stop();
    nodes_.clear();
    server_ed_->Shutdown();
  }

  ControllerNode* node(int64_t id) { return nodes_[id - 1].get(); }
  int size() const { return static_cast<int>(nodes_.size()); }

  // The master among running nodes, after waiting for one; null if none.
  ControllerNode* WaitForMaster(int timeout_ms = 30000) {
    ControllerNode* master = nullptr;
    WaitUntil(
        [&] {
          for (auto& node : nodes_) {
            if (node->IsMaster()) master = node.get();
          }
          return master != nullptr;
        },
        timeout_ms);
    return master;
  }

  // Starts every node and lets node 1's view health passes grow its
  // single-node view one node at a time: the server offers each node as the
  // spare, which catches up before a view lists it.
  void StartAll() {
    node(1)->Start(true);
    for (int64_t id = 2; id <= size(); ++id) node(id)->Start(false);
    CHECK(WaitForMaster() == node(1)) << "node 1 did not become master";
    node(1)->controller()->view_health_manager()->SetTargetViewSize(size());
    for (int64_t id = 2; id <= size(); ++id) {
      node(1)->server()->SetSpareNode(id);
      CHECK(WaitUntil([&] { return node(1)->ViewNodes().size() == static_cast<size_t>(id); },
                      60000))
          << "node " << id << " did not join the view";
    }
    node(1)->server()->SetSpareNode(-1);
  }

  // Every running node reads `bytes` at instance.
  bool AllRead(int64_t instance, const std::string& bytes, int timeout_ms = 20000) {
    return WaitUntil(
        [&] {
          for (auto& node : nodes_) {
            if (node->running() && node->Read(instance) != bytes) return false;
          }
          return true;
        },
        timeout_ms);
  }

 private:
  std::shared_ptr<thread::EventDriver> server_ed_;
  std::vector<std::unique_ptr<ControllerNode>> nodes_;
};

}  // namespace velantra::tolvane::server_paxos::testing
