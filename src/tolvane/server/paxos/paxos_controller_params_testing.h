// The construction record of a test replica: one node of a group of whole
// PaxosControllers, with the recording fakes of the server's callbacks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tolvane/server/paxos/paxos_controller_params.h"
#include "tolvane/server/paxos/proposer/proposer_testing.h"

namespace velantra::tolvane::server_paxos::testing {

struct TestReplica {
  int64_t node_id = -1;
  int32_t target_view_size = 3;
  // The node's configured port (its own services, trace page included).
  int tolvane_port = 0;
  bool form_cluster = false;
  // Serves the node's Paxos RPC service (not owned).
  net::ProtoRpcServer* protorpc_server = nullptr;
  // The replica's files go under data_dir + "/paxos".
  std::string data_dir;
};

inline PaxosControllerParams TestReplicaParams(const TestReplica& replica, FakeServer* server) {
  PaxosControllerParams params;
  params.target_view_size = replica.target_view_size;
  params.node_id = replica.node_id;
  params.cluster_id = kTestClusterId;
  auto node_config = std::make_shared<configs::NodeConfigProto>();
  node_config->set_tolvane_port(replica.tolvane_port);
  params.node_config_proto = node_config;
  params.form_cluster = replica.form_cluster;
  params.protorpc_server = replica.protorpc_server;
  params.paxos_dir = replica.data_dir + "/paxos";
  params.data_dir = replica.data_dir;
  params.grpc_server_port = 9999;
  server->Fill(&params);
  return params;
}

}  // namespace velantra::tolvane::server_paxos::testing
