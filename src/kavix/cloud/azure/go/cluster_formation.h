// Forms the cluster through the management CLI: the create command, retried
// until accepted, then the status query until the services are in sync.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kavix/server/common/status.h"
#include "util/utils/err.h"

namespace velantra::kavix::cloud::azure::go {

struct ClusterParams {
  std::string cluster_name;
  std::vector<std::string> private_ips;
  std::string subnet_gateway;
  std::string subnet_mask;
  std::string dns_server;
  std::string ntp_servers;
  std::string domain_name;
  std::string host_name;
  std::string apps_subnet;
  std::string apps_subnet_mask;
  uint64_t metadata_fault_tolerance = 1;
  bool encryption_enabled = false;
  std::string cluster_size;
  bool skip_password_prompt = true;
  bool skip_force_password_change = true;
  uint64_t wait_timeout_minutes = 30;
};

// The create command's words after the runner's own arguments.
std::vector<std::string> CreateClusterArgs(const std::string& server, const ClusterParams& p);
std::vector<std::string> ClusterStatusArgs(const std::string& server, const ClusterParams& p);

// Issues the create command until the node accepts it: 0, or 13 once it has
// not been accepted within 600 s or the node turns out to hold another
// cluster.
int CreateCluster(const std::string& server, const ClusterParams& p, std::ostream& out);

// Queries the status until the services are in sync (0) or the deadline of
// p.wait_timeout_minutes has passed (2); 13 for a time-out above
// MaxWaitTimeoutMinutes().
int WaitForClusterCreated(const std::string& server, const ClusterParams& p, std::ostream& out);

// The largest status-wait time-out whose deadline the process clock can hold
// from now on.
uint64_t MaxWaitTimeoutMinutes();
// The refusal of a time-out above it.
std::string WaitTimeoutTooLarge(uint64_t minutes);

// The status for the wait: isServiceStateSynced must read; the rest is
// decoded when it can be (a newer service may print what this build does
// not know), else kept raw for printing.
std::pair<server::common::ClusterStatusResp, utils::Err> ParseClusterStatusJson(
    const std::string& output);

// "[a b c]".
std::string BracketList(const std::vector<std::string>& words);

}  // namespace velantra::kavix::cloud::azure::go
