// The replica's construction record, copied once by the controller and
// shared read-only afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "configs/node_config.pb.h"

namespace velantra::tolvane::server_paxos {

struct PaxosControllerParams {
  int32_t target_view_size = 0;
  int64_t node_id = -1;
  int64_t cluster_id = -1;
  std::shared_ptr<const configs::NodeConfigProto> node_config_proto;
  bool form_cluster = false;
  // Root of the replica's files: data_dir + "/paxos".
  std::string paxos_dir;
  // The server's data directory (the cached view file lives there).
  std::string data_dir;
  std::function<void()> mastership_acquired_cb;
  std::function<void()> notify_view_addition_cb;
  std::function<void()> notify_view_removal_cb;
  std::function<void(bool)> notify_view_supports_grpc_change_cb;
  int32_t grpc_server_port = 0;
};

}  // namespace velantra::tolvane::server_paxos
