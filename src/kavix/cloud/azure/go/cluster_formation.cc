#include "kavix/cloud/azure/go/cluster_formation.h"

#include <cstdlib>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/utils/cli/cli_runner.h"
#include "util/utils/clock.h"

// Test-tool settings of this package; nothing in the program reads them.
namespace {
std::string TopJoined(const char* rel) {
  const char* top = std::getenv("TOP");
  std::string t = top ? top : "";
  if (!t.empty() && t.back() != '/') t += '/';
  return t + rel;
}
}  // namespace
DEFINE_string(local_marvend_snap_fs_command_path,
              TopJoined("build/marvend/snap_fs/test/marvend_snap_fs_command"),
              "Local path to the marvend_snap_fs_command binary. This will be deployed onto the "
              "nodes under test.");
DEFINE_string(marvend_snap_fs_command_path, "/home/velantra/test/bin/marvend_snap_fs_command",
              "Path to the marvend_snap_fs_command binary on the nodes.");

namespace velantra::kavix::cloud::azure::go {
namespace {

constexpr int kCreateWindowSecs = 600;
constexpr int kPauseSecs = 20;

std::string Bool(bool b) { return b ? "true" : "false"; }

std::string Join(const std::vector<std::string>& v, const char* sep) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += sep;
    s += v[i];
  }
  return s;
}

// Which cluster the node already holds, by name: a create that ended badly
// may still have been accepted, and re-issuing it would only be refused.
// Empty when the node names none (or cannot be asked).
std::string ClusterOnNode(const std::string& server, const ClusterParams& p) {
  utils::ExecResult run = utils::cli::LocalCliExec(ClusterStatusArgs(server, p));
  if (run.err) return "";
  auto [status, err] = ParseClusterStatusJson(run.output);
  return err ? "" : status.cluster_name;
}

}  // namespace

std::string BracketList(const std::vector<std::string>& words) {
  return "[" + Join(words, " ") + "]";
}

std::vector<std::string> CreateClusterArgs(const std::string& server, const ClusterParams& p) {
  std::vector<std::string> a = {
      "--server=" + server,
      "--skip_password_prompt=" + Bool(p.skip_password_prompt),
      "--skip_force_password_change=" + Bool(p.skip_force_password_change),
      "cluster",
      "cloud-create",
      "name=" + p.cluster_name,
      "node-ips=" + Join(p.private_ips, ","),
      "subnet-gateway=" + p.subnet_gateway,
      "subnet-mask=" + p.subnet_mask,
      "dns-server-ips=" + p.dns_server,
      "ntp-servers=" + p.ntp_servers,
      "domain-names=" + p.domain_name,
      "hostname=" + p.host_name,
      "metadata-fault-tolerance=" + std::to_string(p.metadata_fault_tolerance),
      "enable-software-encryption=" + Bool(p.encryption_enabled),
      "cluster-size=" + p.cluster_size,
  };
  if (!p.apps_subnet.empty() && !p.apps_subnet_mask.empty()) {
    a.push_back("apps-subnet=" + p.apps_subnet);
    a.push_back("apps-subnet-mask=" + p.apps_subnet_mask);
  }
  return a;
}

std::vector<std::string> ClusterStatusArgs(const std::string& server, const ClusterParams& p) {
  return {"--server=" + server, "--skip_password_prompt=" + Bool(p.skip_password_prompt),
          "--skip_force_password_change=" + Bool(p.skip_force_password_change), "cluster",
          "status"};
}

int CreateCluster(const std::string& server, const ClusterParams& p, std::ostream& out) {
  utils::Clock& clock = utils::ProcessClock();
  const std::vector<std::string> args = CreateClusterArgs(server, p);
  out << "Issuing ivra_cli command: " << BracketList(args) << std::endl;
  const utils::TimePoint deadline = clock.Now() + std::chrono::seconds(kCreateWindowSecs);
  while (true) {
    utils::ExecResult run = utils::cli::LocalCliExec(args);
    utils::Err err = run.err;
    if (!err) {
      // An error object with status 0 is no acceptance.
      utils::cli::CliError ce = utils::cli::HasCliError(run.output);
      if (ce.is_error) {
        err = utils::Err("Cluster create refused: errcode: " + std::to_string(ce.code) +
                         ", msg: " + ce.message);
      }
    }
    if (!err) {
      out << "Response: " << run.output << std::endl;
      return 0;
    }
    out << "Error: " << err.text() << std::endl;
    if (clock.Now() >= deadline) {
      out << "Node:  " << server << " is not reachable" << std::endl;
      return 13;
    }
    clock.SleepFor(std::chrono::seconds(kPauseSecs));
    if (const std::string held = ClusterOnNode(server, p); held == p.cluster_name) {
      out << "Cluster " << p.cluster_name << " already exists on node " << server
          << "; not issuing the create request again." << std::endl;
      return 0;
    } else if (!held.empty()) {
      out << "Node " << server << " already belongs to cluster " << held
          << ", not to cluster " << p.cluster_name << "; not creating it." << std::endl;
      return 13;
    }
    out << "Unable to issue cluster create request to the node " << server << std::endl;
    out << "Retrying after 20 seconds..." << std::endl;
  }
}

uint64_t MaxWaitTimeoutMinutes() {
  const auto room = utils::TimePoint::max() - utils::ProcessClock().Now();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::minutes>(room).count());
}

std::string WaitTimeoutTooLarge(uint64_t minutes) {
  return "wait_cluster_creation_timeout_minutes is too large: " + std::to_string(minutes) +
         " given, at most " + std::to_string(MaxWaitTimeoutMinutes()) + ".";
}

int WaitForClusterCreated(const std::string& server, const ClusterParams& p, std::ostream& out) {
  utils::Clock& clock = utils::ProcessClock();
  out << "Waiting for cluster create..." << std::endl;
  if (p.wait_timeout_minutes > MaxWaitTimeoutMinutes()) {
    out << WaitTimeoutTooLarge(p.wait_timeout_minutes) << std::endl;
    return 13;
  }
  const utils::TimePoint deadline =
      clock.Now() + std::chrono::minutes(static_cast<int64_t>(p.wait_timeout_minutes));
  while (true) {
    const std::vector<std::string> args = ClusterStatusArgs(server, p);
    out << "Issuing ivra_cli command: " << BracketList(args) << std::endl;
    utils::ExecResult run = utils::cli::LocalCliExec(args);
    if (run.err) out << run.err.text() << std::endl;
    auto [status, err] = ParseClusterStatusJson(run.output);
    if (err) out << err.text() << std::endl;
    if (status.is_service_state_synced) {
      // Printed with the configuration's secrets blanked.
      auto [printed, print_err] = status.RedactedJson();
      out << utils::json_record::CompactJson(printed) << std::endl;
      if (print_err) out << "Cluster configuration not printed: " << print_err.text() << std::endl;
      out << "Cluster creation completed." << std::endl;
      return 0;
    }
    if (clock.Now() >= deadline) {
      out << "Waiting for cluster create. Timed out." << std::endl;
      return 2;
    }
    clock.SleepFor(std::chrono::seconds(kPauseSecs));
    out << "Sleeping for 20 seconds..." << std::endl;
  }
}

std::pair<server::common::ClusterStatusResp, utils::Err> ParseClusterStatusJson(
    const std::string& output) {
  utils::cli::CliError ce = utils::cli::HasCliError(output);
  if (ce.is_error) {
    return {{}, utils::Err("Failed to get cluster status: errcode: " + std::to_string(ce.code) +
                           ", msg: " + ce.message)};
  }
  Json::Value value;
  std::string error;
  server::common::ClusterStatusResp status;
  if (!utils::json_record::ParseJsonText(output, &value, &error)) {
    LOG(ERROR) << "Error:" << error << " while unmarshalling server response.";
    return {{}, utils::Err("Failed to unmarshal cluster status response")};
  }
  auto [synced, synced_err] = server::common::ReadServiceStateSynced(value);
  if (synced_err) {
    LOG(ERROR) << "Error:" << synced_err.text() << " while unmarshalling server response.";
    return {{}, utils::Err("Failed to unmarshal cluster status response")};
  }
  if (utils::Err err = status.FromJson(value)) {
    LOG(WARNING) << "Status read in part: " << err.text();
    status = {};
    status.is_service_state_synced = synced;
    if (const Json::Value& name = value["clusterName"]; name.isString()) status.cluster_name = name.asString();
    if (const Json::Value& config = value["clusterConfig"]; config.isObject()) status.cluster_config = config;
  }
  return {status, {}};
}

}  // namespace velantra::kavix::cloud::azure::go
