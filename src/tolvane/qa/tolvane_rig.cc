/*
 * Runs a small cluster of real server processes on loopback addresses and takes it through starts,
 * kills, pauses, wipes and moves. The constructor prepares certificates, key file, name map and
 * ports; StartCluster then forms node 1 alone, stores the cluster configuration through it and
 * brings in the others. State is observed from outside, through port files, HTTP pages, the
 * GetMaster RPC, server logs and a shared lease record file. Vectors indexed by node number hold
 * each process with its paused and expected-end flags, which Start, Kill, Pause and Resume update
 * and the waiting methods read.
 */
#include "tolvane/qa/tolvane_rig.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <glog/logging.h>

#include "configs/cluster_config.pb.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_testing.h"
#include "open_util/thread/event_driver.h"
#include "tolvane/base/error.h"
#include "tolvane/base/grpc_transport.h"
#include "tolvane/base/testing/grpc_testing.h"
#include "tolvane/base/testing/loopback_testing.h"
#include "tolvane/server/address_manager/address_manager.h"
#include "tolvane/server/controller.h"
#include "tolvane/server/log_key.h"
#include "tolvane/server/stub/tolvane.pb.h"

namespace velantra::tolvane::qa {

namespace {

// Every node's certificate also carries the cluster's shared name, which
// clients that know no per-node name expect.
constexpr char kNodeCn[] = "node.tolvane.test";
// Bounds each GetMaster call, so that a node which takes the connection but does not answer cannot
// hold up a polling pass for long.
constexpr int kGetMasterTimeoutMsecs = 2000;

}  // namespace

// Nodes are numbered from 1, so the per-node vectors have one extra element and slot 0 stays
// unused. No server is started here; that is left to Start or StartCluster.
TolvaneRig::TolvaneRig(RigOptions options)
    : options_(std::move(options)),
      processes_(options_.num_nodes + 1),
      paused_(options_.num_nodes + 1, false),
      end_expected_(options_.num_nodes + 1, false),
      started_(options_.num_nodes + 1),
      addresses_(options_.num_nodes + 1) {
  CHECK_GE(options_.num_nodes, 1);
  CHECK_LE(options_.num_nodes, 9);
  const std::string tls_dir = dir() + "/tls";
  std::filesystem::create_directories(tls_dir);
  std::filesystem::create_directories(dir() + "/zeroconf");
  tls_ = std::make_unique<tolvane::testing::TlsFiles>(tls_dir);
  for (int node = 1; node <= options_.num_nodes; ++node) {
    // The file stem must match the .crt and .key names that NodeFlags passes. Both names go in as
    // DNS entries: GetMaster expects the per-node name, Cli the shared one.
    tls_->Issue("node" + std::to_string(node), NodeCn(node), false,
                "DNS:" + NodeCn(node) + ",DNS:" + kNodeCn);
  }
  tls_->Issue("client", "client.tolvane.test");
  std::string error;
  CHECK(server::CreateLogKeyFile(dir() + "/wal_key", &error)) << error;
  CHECK_LE(options_.num_nodes + options_.spare_addresses, 9);
  std::vector<std::string> addresses;
  for (int node = 1; node <= options_.num_nodes; ++node) {
    addresses_[node] = "127.0.0." + std::to_string(node);
    addresses.push_back(Address(node));
    std::filesystem::create_directories(NodeDir(node));
  }
  for (int i = 0; i < options_.spare_addresses; ++i) addresses.push_back(SpareAddress(i));
  // Needs addresses_ filled in, since the map is built from Address(node).
  WriteCommonNameMap();
  // One port number serves all nodes, which differ by address alone, so it has to be free on each
  // address. The spare ones are included so that a node can later move there and keep its ports.
  // The second call excludes port_ because nothing is bound to it yet and it could be picked
  // again.
  port_ = FreePortOnAll(addresses);
  grpc_port_ = FreePortOnAll(addresses, {port_});
  ed_ = std::make_shared<thread::EventDriver>(2, "tolvane_rig");
}

TolvaneRig::~TolvaneRig() {
  // The processes are killed and reaped before the logs are copied below, so the copies cannot
  // miss later output.
  for (auto& process : processes_) {
    if (process) process->Kill();
  }
  ed_->Shutdown();
  // For debugging a run: TOLVANE_RIG_KEEP_LOGS=DIR keeps each node's log and the lease records.
  if (const char* keep = getenv("TOLVANE_RIG_KEEP_LOGS"); keep && *keep) {
    // Numbers the rigs of this test process, so that several rigs in one run write to rig1, rig2
    // and so on. Errors are ignored because a node that was never started has no log, and a
    // destructor must not throw.
    static std::atomic<int> rigs{0};
    const std::string to = std::string(keep) + "/rig" + std::to_string(++rigs);
    std::error_code ignored;
    std::filesystem::create_directories(to, ignored);
    for (int node = 1; node <= num_nodes(); ++node) {
      std::filesystem::copy_file(NodeDir(node) + "/server.log",
                                 to + "/node" + std::to_string(node) + ".log",
                                 std::filesystem::copy_options::overwrite_existing, ignored);
    }
    std::filesystem::copy_file(dir() + "/master_leases", to + "/master_leases",
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
}

std::string TolvaneRig::NodeCn(int node) {
  return "node" + std::to_string(node) + ".tolvane.test";
}

void TolvaneRig::WriteCommonNameMap() const {
  std::string json = "{";
  for (int node = 1; node <= num_nodes(); ++node) {
    if (node > 1) json += ", ";
    json += "\"" + Address(node) + "\": \"" + NodeCn(node) + "\"";
  }
  json += "}\n";
  // Servers read it at any time: replace it whole.
  const std::string path = CommonNameMapPath();
  {
    std::ofstream out(path + ".tmp", std::ios::trunc);
    out << json;
    CHECK(out.good()) << path;
  }
  std::filesystem::rename(path + ".tmp", path);
}

std::string TolvaneRig::NodeDir(int node) const { return dir() + "/node" + std::to_string(node); }

// The program path comes first because Process takes args[0] as the program. Ports, name map, key
// file and lease record file are common to all nodes; the port file and the data folders are per
// node. The zeroconf folder is either shared or per node, as shared_zeroconf_ says when the node
// starts, so changing that flag affects later starts and not running servers.
std::vector<std::string> TolvaneRig::NodeFlags(int node) const {
  const std::string node_dir = NodeDir(node);
  const std::string tls_dir = dir() + "/tls";
  std::vector<std::string> flags = {
      ServerProgramPath(),
      "--tolvane_bind_address=" + Address(node),
      "--tolvane_server_port=" + std::to_string(port_),
      "--tolvane_server_grpc_port=" + std::to_string(grpc_port_),
      "--tolvane_server_port_file=" + node_dir + "/ports",
      "--tolvane_grpc_credentials_dir=" + tls_dir,
      "--tolvane_node_cert_file_name=node" + std::to_string(node) + ".crt",
      "--tolvane_node_key_file_name=node" + std::to_string(node) + ".key",
      "--tolvane_node_ip_cn_map_json_file_name=" + CommonNameMapPath(),
      "--tolvane_enforce_secure_grpc_marker_file=" + tls_dir + "/none",
      std::string("--grpc_server_default_cn=") + kNodeCn,
      "--tolvane_node_id=" + std::to_string(node),
      "--tolvane_cluster_id=" + std::to_string(options_.cluster_id),
      "--tolvane_node_data_dir=" + node_dir,
      "--tolvane_data_dir=" + DataDir(node),
      "--tolvane_wal_key_file=" + dir() + "/wal_key",
      "--tolvane_zeroconf_directory=" + (shared_zeroconf_ ? dir() : node_dir) + "/zeroconf",
      "--tolvane_new_cluster_target_view_size=" + std::to_string(options_.num_nodes),
      "--tolvane_test_master_lease_record_file=" + dir() + "/master_leases",
      // Shorter leases and health passes than a deployment's, so that
      // formation and failover take seconds.
      "--tolvane_process_restart_time_ms=" + std::to_string(options_.restart_time_ms),
      "--tolvane_network_rtt_ms=" + std::to_string(options_.network_rtt_ms),
      "--logtostderr",
  };
  // The caller's flags go after the rig's own.
  flags.insert(flags.end(), options_.extra_flags.begin(), options_.extra_flags.end());
  return flags;
}

// The node must not be running. With `form` the server is told to form a new cluster, which
// StartCluster asks of node 1 alone. Returns once the process is spawned; use WaitForServing to
// learn when it answers.
void TolvaneRig::Start(int node, bool form) {
  CHECK(node >= 1 && node <= num_nodes()) << node;
  CHECK(!processes_[node] || !processes_[node]->Running()) << "node " << node << " runs";
  // Has to come before the new start marker is written and the old Process is dropped: it asks
  // that Process whether it ended, and LastFatal looks behind the newest marker, which would
  // otherwise belong to the new, still empty run.
  NoteSelfEnd(node);
  std::vector<std::string> args = NodeFlags(node);
  if (form) args.push_back("--tolvane_form_cluster");
  // WaitForServing takes this file as the sign of readiness, so one left by the previous run would
  // make it succeed too early.
  std::filesystem::remove(NodeDir(node) + "/ports");
  const std::string log = NodeDir(node) + "/server.log";
  {
    // Restarts append to the one log; mark where each begins.
    FILE* f = fopen(log.c_str(), "a");
    if (f) {
      fprintf(f, "==== rig: start of node %d%s ====\n", node, form ? " (forming)" : "");
      fclose(f);
    }
  }
  processes_[node].reset();
  processes_[node] = std::make_unique<Process>(std::move(args), log);
  paused_[node] = false;
  // An expected end covers one run; the new run counts as a self-end again if it stops unasked.
  end_expected_[node] = false;
  started_[node] = std::chrono::steady_clock::now();
}

void TolvaneRig::Kill(int node) {
  if (processes_[node]) {
    // A run that had already ended by itself counts as such.
    NoteSelfEnd(node);
    // The Process object stays in its slot after the kill, so Running(node) gives false through it
    // until Start replaces it.
    processes_[node]->Kill();
  }
  paused_[node] = false;
  // Keeps NoteSelfEnd from reporting the rig's own SIGKILL as an end of the server's making.
  end_expected_[node] = true;
}

// Call it before the node is likely to exit, and after Start, which clears the mark again. An end
// already recorded stays in the list.
void TolvaneRig::MayEndItself(int node) { end_expected_[node] = true; }

// Records a run that stopped without Kill or MayEndItself having announced it. Setting the flag
// keeps repeated calls from adding the same run twice.
void TolvaneRig::NoteSelfEnd(int node) {
  if (!processes_[node] || end_expected_[node] || processes_[node]->Running()) return;
  end_expected_[node] = true;  // noted once
  self_ends_.push_back("node " + std::to_string(node) + " (" + LastFatal(node) + ")");
}

// Looks at all nodes once more, then lists every end recorded since the rig was made; nothing
// clears the list. An empty string means there was none, otherwise the text reads like "1 survivor
// run(s) ended by themselves: node 2 (no fatal line);".
std::string TolvaneRig::SelfEnds() {
  for (int node = 1; node <= num_nodes(); ++node) NoteSelfEnd(node);
  if (self_ends_.empty()) return std::string();
  std::string out = std::to_string(self_ends_.size()) + " survivor run(s) ended by themselves:";
  for (const std::string& line : self_ends_) out += " " + line + ";";
  return out;
}

// Searches one run of the appended log, bounded by start markers: runs_back 0 is the newest run, 1
// the one before it. With markers at offsets 0 and 500, runs_back 1 searches from 0 and accepts a
// match below 500. Asking for more runs than there are ends at the earliest one.
std::string TolvaneRig::LastFatal(int node, int runs_back) const {
  const std::string log = Log(node);
  constexpr char kStart[] = "==== rig: start of node";
  size_t from = log.rfind(kStart);
  size_t to = std::string::npos;
  for (int i = 0; i < runs_back && from != std::string::npos && from > 0; ++i) {
    to = from;
    from = log.rfind(kStart, from - 1);
  }
  if (from == std::string::npos) from = 0;
  // The newline ties the match to the start of a line, and the + 1 below drops it again; glog
  // marks fatal lines with a leading F. A match at or past `to` belongs to a later run and is
  // refused.
  const size_t at = log.find("\nF20", from);
  if (at == std::string::npos || at >= to) return "no fatal line";
  // Cuts the line at 300 characters. If the log ends without a newline, find gives npos and the
  // same limit applies.
  return log.substr(at + 1, std::min<size_t>(log.find('\n', at + 1) - at - 1, 300));
}

// Collects lines from all runs in the log, oldest first. Adding 2 drops the "] " that closes the
// log prefix, so each entry starts with "Session".
std::vector<std::string> TolvaneRig::SessionSetUps(int node) const {
  std::vector<std::string> lines;
  std::istringstream in(Log(node));
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("] Session ");
    if (at != std::string::npos && line.find(" set up in ", at) != std::string::npos) {
      lines.push_back(line.substr(at + 2));
    }
  }
  return lines;
}

void TolvaneRig::Pause(int node) {
  CHECK(processes_[node]);
  processes_[node]->Signal(SIGSTOP);
  // The rig has to remember this itself, because Running() stays true for a stopped process.
  // WaitForOneMaster and Cli read the flag to pass over a node that could not answer.
  paused_[node] = true;
}

void TolvaneRig::Resume(int node) {
  CHECK(processes_[node]);
  processes_[node]->Signal(SIGCONT);
  paused_[node] = false;
}

// Kills first so that no process writes to the folder while it is removed. The node stays down; a
// later Start runs it without its old data.
void TolvaneRig::Wipe(int node) {
  Kill(node);
  std::filesystem::remove_all(DataDir(node));
}

// Gives up early when the process ends, so a crash at start does not use up the whole time-out.
// Relies on Start having removed the old port file.
bool TolvaneRig::WaitForServing(int node, int timeout_secs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_secs);
  while (std::chrono::steady_clock::now() < end && Running(node)) {
    if (std::filesystem::exists(NodeDir(node) + "/ports")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool TolvaneRig::Running(int node) { return processes_[node] && processes_[node]->Running(); }

// timeout_secs applies to each wait separately, so the whole call can take several times as long.
// On failure `error` gets the reason with the log tails, and the nodes already started keep
// running.
bool TolvaneRig::StartCluster(std::string* error, int timeout_secs) {
  // A node writes its port file once it has exported its services; asked
  // before, it answers that the service is not found or refuses the
  // connection.
  auto serving = [&](int node) {
    if (WaitForServing(node, timeout_secs)) return true;
    *error = "Node " + std::to_string(node) + (Running(node) ? " did not serve in time" : " ended") +
             " while the cluster started.\n" + Logs();
    return false;
  };
  Start(1, /*form=*/true);
  if (!serving(1)) return false;
  // Only node 1 is up at this point, so any other result, including the -1 of a time-out, is a
  // failure.
  if (WaitForOneMaster(timeout_secs) != 1) {
    *error = "The forming node did not become master.\n" + Logs();
    return false;
  }
  // Goes through node 1, which must already be master, and stores addresses and ports of nodes
  // that are not yet started. The others are then all started before any is waited for, so that
  // they come up side by side.
  if (!WriteClusterConfig(error)) return false;
  for (int node = 2; node <= num_nodes(); ++node) Start(node);
  for (int node = 2; node <= num_nodes(); ++node) {
    if (!serving(node)) return false;
  }
  if (!WaitForViewSize(1, num_nodes(), timeout_secs)) {
    *error = std::string("The view did not take in every node") +
             (Running(1) ? "" : " (the forming node ended)") + ".\n" + Logs();
    return false;
  }
  return true;
}

// Reads the members from the node's status page. In "View: [1, 2, 3]" the opening text is 7
// characters long, so the substring is "1, 2, 3"; stoll skips the blank after each comma. Items
// that are not numbers are dropped, and a reply without the list gives an empty result, so empty
// can also mean that the node did not answer.
std::vector<int64_t> TolvaneRig::ViewMembers(int node) {
  std::vector<int64_t> members;
  const std::string page = tolvane::testing::HttpGet(Address(node), port_, "/", 2000);
  const size_t start = page.find("View: [");
  if (start == std::string::npos) return members;
  const size_t end = page.find(']', start);
  if (end == std::string::npos) return members;
  std::stringstream list(page.substr(start + 7, end - start - 7));
  std::string item;
  while (std::getline(list, item, ',')) {
    try {
      members.push_back(std::stoll(item));
    } catch (...) {
    }
  }
  return members;
}

// Asks for exactly `size` members in this one node's view; a larger view does not count, and other
// nodes may still see another one.
bool TolvaneRig::WaitForViewSize(int node, int size, int timeout_secs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_secs);
  while (std::chrono::steady_clock::now() < end && Running(node)) {
    if (static_cast<int>(ViewMembers(node).size()) == size) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// Describes all nodes at their current addresses and stores the result through the CLI, so at
// least one server must be able to take the write. The fault tolerance rounds down: 5 nodes give
// 2, 4 nodes give 1, and a single node gives 0.
bool TolvaneRig::WriteClusterConfig(std::string* error) {
  configs::ClusterConfigProto config;
  config.set_cluster_id(options_.cluster_id);
  config.set_cluster_incarnation_id(1);
  // The view size follows the fault tolerance asked for: 2f + 1 nodes.
  config.set_metadata_fault_tolerance_factor((num_nodes() - 1) / 2);
  for (int node = 1; node <= num_nodes(); ++node) {
    auto* entry = config.add_node_vec();
    entry->set_id(node);
    entry->set_ip(Address(node));
    entry->set_node_incarnation_id(1);
    entry->mutable_node_config_proto()->set_tolvane_port(port_);
    // A chassis and a rack per node, so that placement lets the view take
    // every node.
    entry->set_chassis_id(node);
    entry->set_hostname("rig-node-" + std::to_string(node));
    auto* chassis = config.add_chassis_vec();
    chassis->set_id(node);
    chassis->set_serial("rig-chassis-" + std::to_string(node));
    chassis->set_rack_id(node);
    auto* rack = config.add_rack_vec();
    rack->set_id(node);
    rack->set_name("rig-rack-" + std::to_string(node));
  }
  const std::string path = dir() + "/cluster_config.bin";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << config.SerializeAsString();
  }
  // A rewrite replaces the current version by compare-and-swap, as the
  // cluster's manager does; -1 creates the key.
  int64_t version = -1;
  const ProgramRun current = Cli({"get", "cluster_config"});
  // Searches from the end, so that a similar line within the printed value is not taken for the
  // version. The pattern is 9 characters long, and stoll stops after the digits: "\nversion 4"
  // gives 4. If the read fails, for instance before the first write, version stays -1.
  const size_t at = current.out.rfind("\nversion ");
  if (current.exit_code == 0 && at != std::string::npos) {
    version = std::stoll(current.out.substr(at + 9));
  }
  std::vector<std::string> words = {"put-file", "cluster_config", path};
  // Without a known version the argument is left out altogether; -1 itself is not passed on.
  if (version >= 0) words.push_back(std::to_string(version));
  const ProgramRun run = Cli(words);
  if (run.exit_code != 0) {
    *error = "Writing the cluster configuration failed: " + run.err + "\n" + Logs();
    return false;
  }
  return true;
}

// The node is down while the map and the configuration are rewritten, so another node has to be
// running to take the write. Use an address from SpareAddress, since the ports were checked on
// those. If a step fails, the node keeps its new address and is not put back.
bool TolvaneRig::Move(int node, const std::string& address, std::string* error) {
  Kill(node);
  addresses_[node] = address;
  WriteCommonNameMap();
  if (!WriteClusterConfig(error)) return false;
  Start(node);
  if (!WaitForServing(node, 30)) {
    *error = "Node " + std::to_string(node) + " did not serve at " + address + ".\n" + Logs();
    return false;
  }
  return true;
}

// Empties the shared folder and leaves the per-node ones alone. The folder itself stays, and so
// would a subfolder that is not empty.
void TolvaneRig::ClearZeroconf() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir() + "/zeroconf", ignored)) {
    std::filesystem::remove(entry.path(), ignored);
  }
}

// Reads the file from disk, so it also works for a node that is down. A file that cannot be loaded
// gives an empty map.
std::map<int64_t, std::string> TolvaneRig::EndpointMap(int node) const {
  std::map<int64_t, std::string> out;
  const auto proto = server::LoadEndpointFile(DataDir(node) + server::kEndpointInfoFileName);
  if (proto) out.insert(proto->endpoint_map().begin(), proto->endpoint_map().end());
  return out;
}

// Returns "ip:port", or an empty string if the reply is not a 200, has no body, does not parse or
// names no master. The body starts after the blank line, 4 bytes past `body`.
std::string TolvaneRig::LookupMasterPage(int node) {
  const std::string reply =
      tolvane::testing::HttpGet(Address(node), port_, "/lookup_master", 2000);
  const size_t body = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos) return std::string();
  server::stub::TolvaneMasterInfo info;
  if (!info.ParseFromString(reply.substr(body + 4)) || info.ip_address().empty()) {
    return std::string();
  }
  return info.ip_address() + ":" + std::to_string(info.port());
}

// Asks one node whom it takes for master, and checks the certificate against that node's own name.
// A failed call leaves ok unset and puts the error type and detail in `error`.
MasterAnswer TolvaneRig::GetMaster(int node) {
  MasterAnswer answer;
  auto transport = std::make_shared<TolvaneGrpcClientTransport>(
      Address(node) + ":" + std::to_string(grpc_port_), 1,
      tolvane::testing::ClientCredentials(*tls_, "client"),
      tolvane::testing::TargetNameArgs(NodeCn(node)));
  net::ProtoRpcClient client(transport);
  server::stub::RpcService::Stub stub(&client);
  server::stub::GetMasterArg arg;
  arg.set_previous_incarnation_id(-1);
  server::stub::GetMasterResult result;
  auto rpc = net::ProtoRpc::CreatePtr(false);
  rpc->mutable_request()->SetTimeoutMsecs(kGetMasterTimeoutMsecs);
  net::testing::CallWaiter waiter;
  stub.GetMaster(rpc.get(), &arg, &result, waiter.closure());
  // The call runs asynchronously on objects of this stack frame, so the method must not return
  // before it completes; the time-out set above bounds the wait.
  waiter.Wait();
  const auto [type, detail] = Error::ProtoRpcErrorConverter(rpc.get());
  if (type != ErrorProto::kNoError) {
    answer.error = std::string(Error::ToString(type)) + ": " + detail;
    return answer;
  }
  answer.ok = true;
  answer.ip = result.ip_address();
  answer.port = result.port();
  answer.incarnation_id = result.incarnation_id();
  // Matches on current addresses: after a Move, an answer that still gives the old address finds
  // no node, and WaitForOneMaster then asks again.
  for (int i = 1; i <= num_nodes(); ++i) {
    if (answer.ip == Address(i)) answer.node_id = i;
  }
  return answer;
}

// Polls until, within one pass, all running and unpaused nodes name the same master with the same
// incarnation. The incarnation must be strictly greater than above_incarnation: with 5, an answer
// of 5 is the old mastership and 6 is accepted. The deadline is tested between passes, so a pass
// with slow nodes can overrun it. Returns the node number, or -1, in which case `out` is
// untouched.
int TolvaneRig::WaitForOneMaster(int timeout_secs, int64_t above_incarnation,
                                 MasterAnswer* out) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_secs);
  while (std::chrono::steady_clock::now() < end) {
    std::optional<MasterAnswer> agreed;
    bool all = true;
    int asked = 0;
    for (int node = 1; node <= num_nodes() && all; ++node) {
      if (!Running(node) || paused_[node]) continue;
      ++asked;
      MasterAnswer answer = GetMaster(node);
      if (!answer.ok || answer.node_id < 0 || answer.incarnation_id <= above_incarnation ||
          (agreed && (agreed->node_id != answer.node_id ||
                      agreed->incarnation_id != answer.incarnation_id))) {
        all = false;
        break;
      }
      agreed = answer;
    }
    // Survivors can agree on a master that has since been killed or paused, so the named node
    // itself must be up as well.
    if (all && asked > 0 && agreed && Running(agreed->node_id) && !paused_[agreed->node_id]) {
      if (out) *out = *agreed;
      return static_cast<int>(agreed->node_id);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return -1;
}

// Waits in slices of about a second, to look between them for survivors that died. `down` is the
// node taken out on purpose, whose absence is no reason to stop. Makes at least one attempt even
// with a time-out of zero.
int TolvaneRig::WaitForNewMaster(int down, int64_t above_incarnation, MasterAnswer* answer,
                                 int timeout_secs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_secs);
  do {
    const int next = WaitForOneMaster(1, above_incarnation, answer);
    if (next > 0) return next;
    // A survivor that ended by itself is not waited for: `SelfEnds()`
    // names it.
    for (int node = 1; node <= num_nodes(); ++node) {
      if (node != down && processes_[node] && !end_expected_[node] && !Running(node)) return -1;
    }
  } while (std::chrono::steady_clock::now() < end);
  return -1;
}

// Passes over nodes that are down or paused; if none is left, the loop stops at the last node and
// the command is tried there anyway. The calls share one scratch folder, so they must not run at
// the same time.
ProgramRun TolvaneRig::Cli(const std::vector<std::string>& words, int timeout_secs) {
  const std::string tls_dir = dir() + "/tls";
  // A user names one server of the cluster: the first that runs.
  int node = 1;
  while (node < num_nodes() && (!Running(node) || paused_[node])) ++node;
  std::vector<std::string> args =
      CliCommand({Address(node), port_, grpc_port_, tls_dir, "client", kNodeCn, timeout_secs});
  args.insert(args.end(), words.begin(), words.end());
  std::filesystem::create_directories(dir() + "/cli");
  // The extra 10 seconds let the CLI reach its own time-out and print its error before RunProgram
  // kills it.
  return RunProgram(args, dir() + "/cli", timeout_secs + 10);
}

// Returns an empty string if no two nodes' lease periods overlap, otherwise a description of the
// first overlap found. `periods` gets the number of merged periods, so a test can tell a clean
// result from a missing or empty record file, which gives 0.
std::string TolvaneRig::CheckNoTwoMasters(int* periods) const {
  struct Interval {
    int64_t node;
    int64_t from;
    int64_t until;
  };
  // Per node, the recorded extensions merged into mastership periods.
  std::map<int64_t, std::vector<Interval>> by_node;
  std::ifstream in(dir() + "/master_leases");
  Interval record{};
  while (in >> record.node >> record.from >> record.until) by_node[record.node].push_back(record);
  std::vector<Interval> merged;
  for (auto& [node, records] : by_node) {
    // Sorting by start lets one pass merge the records: [0, 10), [8, 18) and [30, 40) of one node
    // become [0, 18) and [30, 40), two periods.
    std::sort(records.begin(), records.end(),
              [](const Interval& a, const Interval& b) { return a.from < b.from; });
    Interval current = records.front();
    for (size_t i = 1; i < records.size(); ++i) {
      // Records that just touch are joined as well. The max keeps the later end when a record lies
      // wholly within the current period.
      if (records[i].from <= current.until) {
        current.until = std::max(current.until, records[i].until);
      } else {
        merged.push_back(current);
        current = records[i];
      }
    }
    merged.push_back(current);
  }
  if (periods) *periods = static_cast<int>(merged.size());
  for (size_t i = 0; i < merged.size(); ++i) {
    for (size_t j = i + 1; j < merged.size(); ++j) {
      const Interval& a = merged[i];
      const Interval& b = merged[j];
      if (a.node == b.node) continue;
      // Periods are half-open, so a handover at the same instant is no overlap: [0, 18) and [18,
      // 25) pass, while [0, 18) and [17, 25) are reported.
      if (a.from < b.until && b.from < a.until) {
        return "nodes " + std::to_string(a.node) + " and " + std::to_string(b.node) +
               " both held a master lease: [" + std::to_string(a.from) + ", " +
               std::to_string(a.until) + ") and [" + std::to_string(b.from) + ", " +
               std::to_string(b.until) + ") (steady usecs)";
      }
    }
  }
  return std::string();
}

// Gives the earliest recorded lease start of the node at or after `after`, or nullopt if there is
// none. It reads the single records, not merged periods, so a renewal recorded with its own start
// also counts for a node that was already master.
std::optional<std::chrono::steady_clock::time_point> TolvaneRig::MasterSince(
    int node, std::chrono::steady_clock::time_point after) const {
  // The nodes stamp the records with the same steady clock as ours.
  const int64_t after_usecs =
      std::chrono::duration_cast<std::chrono::microseconds>(after.time_since_epoch()).count();
  std::optional<int64_t> first;
  std::ifstream in(dir() + "/master_leases");
  int64_t id = 0;
  int64_t from = 0;
  int64_t until = 0;
  while (in >> id >> from >> until) {
    // Keeps the minimum, because nothing here relies on the records being in order of time.
    if (id == node && from >= after_usecs && (!first || from < *first)) first = from;
  }
  if (!first) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::microseconds(*first));
}

// Holds the output of all the node's runs, as restarts append to the same file.
std::string TolvaneRig::Log(int node) const {
  return tolvane::testing::ReadWholeFile(NodeDir(node) + "/server.log");
}

// Meant for error texts: the end of each node's log under a heading with its number and address,
// cut to bytes_per_node so that long runs stay readable.
std::string TolvaneRig::Logs(size_t bytes_per_node) const {
  std::string out;
  for (int node = 1; node <= num_nodes(); ++node) {
    out += "==== node " + std::to_string(node) + " (" + Address(node) + ") log tail ====\n";
    out += Tail(Log(node), bytes_per_node) + "\n";
  }
  return out;
}

}  // namespace velantra::tolvane::qa
