// The replica's construction record, copied once by the controller and
// shared read-only afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "configs/cluster_config.pb.h"
#include "configs/node_config.pb.h"
#include "open_util/net/transport_endpoint.h"

namespace velantra::net {
class ProtoRpcServer;
class ProtoRpcClientRepository;
}  // namespace velantra::net

namespace velantra::tolvane::server_paxos {

struct PaxosControllerParams {
  using NodeIdSet = std::unordered_set<int64_t>;
  using EndpointCb = std::function<void(std::shared_ptr<const net::TcpEndpoint>)>;

  int32_t target_view_size = 0;
  int64_t node_id = -1;
  int64_t cluster_id = -1;
  std::shared_ptr<const configs::NodeConfigProto> node_config_proto;
  bool form_cluster = false;
  // The address this node's servers are reachable at, written into the
  // first view when it forms the cluster; empty: the host's address.
  std::string own_address;
  // The server's main RPC server (not owned).
  net::ProtoRpcServer* protorpc_server = nullptr;
  // Root of the replica's files: data_dir + "/paxos".
  std::string paxos_dir;
  // The server's data directory (the cached view file lives there).
  std::string data_dir;
  std::function<void()> mastership_acquired_cb;
  // (nodes never to return, nodes to return only when nothing else is
  // left, answer with a node id or -1 and its endpoint).
  std::function<void(std::shared_ptr<const NodeIdSet>, std::shared_ptr<const NodeIdSet>,
                     std::function<void(int64_t, std::shared_ptr<const net::TcpEndpoint>)>)>
      fetch_new_node_for_view_cb;
  std::function<void(std::function<void(std::shared_ptr<configs::ClusterConfigProto>)>)>
      fetch_cluster_config_locked_cb;
  std::function<void(std::shared_ptr<const std::vector<int64_t>>)> ack_nodes_for_removal_cb;
  // Answers every call once, with null when the node does not resolve.
  std::function<void(int64_t, EndpointCb)> resolve_node_cb;
  // Where the server's address map places a node now (it follows moves,
  // which the view's endpoints do not); null: unknown. Any thread; may be
  // empty.
  std::function<std::shared_ptr<const net::TcpEndpoint>(int64_t)> mapped_node_endpoint_cb;
  std::function<void()> notify_view_addition_cb;
  std::function<void()> notify_view_removal_cb;
  std::function<void(bool)> notify_view_supports_grpc_change_cb;
  int32_t grpc_server_port = 0;
  std::shared_ptr<net::ProtoRpcClientRepository> grpc_client_repository;
  // May be empty; called directly, answers at once.
  std::function<bool()> enforce_grpc_cb;
};

}  // namespace velantra::tolvane::server_paxos
