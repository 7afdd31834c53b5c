// A cluster of real tolvane_server processes on one machine for tests:
// node i (1-based) binds 127.0.0.i, all nodes share the SunRPC/HTTP port
// and the gRPC port (picked free when the rig is made), one zeroconf
// directory and one throwaway PKI. Node 1 forms the replicated cluster;
// the others join as spares and the master's view health pass adds them.
//
// Faults: SIGKILL and restart, SIGSTOP/SIGCONT, a wiped data directory.
// Every node's log is kept in its directory; `Logs()` gives their tails
// for failure messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "open_util/storage/storage_testing.h"
#include "tolvane/base/testing/tls_files_testing.h"
#include "tolvane/qa/server_process.h"

namespace velantra::thread {
class EventDriver;
}

namespace velantra::tolvane::qa {

struct RigOptions {
  int num_nodes = 3;
  int64_t cluster_id = 42;
  // The lease is their sum (a deployment's: 5000 + 2000).
  int64_t restart_time_ms = 2000;
  int64_t network_rtt_ms = 1000;
  // Flags every node gets after the rig's own.
  std::vector<std::string> extra_flags;
  // Loopback addresses past the nodes' own (127.0.0.<num_nodes + 1> on)
  // on which the shared ports are free too, for nodes moved there.
  int spare_addresses = 0;
};

// One node's answer to GetMaster.
struct MasterAnswer {
  bool ok = false;
  std::string error;  // the error and its detail when not ok
  std::string ip;
  int port = 0;
  int64_t incarnation_id = -1;
  int64_t node_id = -1;  // from the address, -1 when it is no rig node's
};

class TolvaneRig {
 public:
  explicit TolvaneRig(RigOptions options = RigOptions());
  ~TolvaneRig();
  TolvaneRig(const TolvaneRig&) = delete;
  TolvaneRig& operator=(const TolvaneRig&) = delete;

  int num_nodes() const { return options_.num_nodes; }
  int port() const { return port_; }
  int grpc_port() const { return grpc_port_; }
  const std::string& dir() const { return dir_.path(); }
  // The node's address: 127.0.0.<node> until it is moved.
  const std::string& Address(int node) const { return addresses_[node]; }
  // The first spare address, 127.0.0.<num_nodes + 1 + index>.
  std::string SpareAddress(int index = 0) const {
    return "127.0.0." + std::to_string(num_nodes() + 1 + index);
  }
  std::string NodeDir(int node) const;
  // Node i presents tls/node<i>.crt, named NodeCn(i) (and the cluster's
  // shared name); the IP-to-common-name file maps each node's current
  // address to its name.
  static std::string NodeCn(int node);
  std::string CommonNameMapPath() const { return dir() + "/tls/ip_cn.json"; }
  const tolvane::testing::TlsFiles& tls() const { return *tls_; }
  std::string DataDir(int node) const { return NodeDir(node) + "/data"; }

  // Starts node 1 forming the cluster, waits until it is master, writes
  // the cluster configuration, starts the others and waits until the view
  // holds every node. False (with the logs in `error`) when that does not
  // happen within `timeout_secs`.
  bool StartCluster(std::string* error, int timeout_secs = 60);

  // Writes the cluster configuration key as the cluster's manager would:
  // every rig node with its address. The master's view health pass takes
  // spares from it.
  bool WriteClusterConfig(std::string* error);

  // Starts (or restarts) one node; `form` only for the first start of the
  // forming node.
  void Start(int node, bool form = false);
  void Kill(int node);
  void Restart(int node) {
    Kill(node);
    Start(node);
  }
  void Pause(int node);
  void Resume(int node);
  // Kills the node and removes its data directory (not its identity: the
  // node id stays).
  void Wipe(int node);
  bool Running(int node);
  // The process id of the node's current run, -1 when it has none.
  int Pid(int node) const { return processes_[node] ? processes_[node]->pid() : -1; }
  // Waits until the node serves (its port file is written).
  bool WaitForServing(int node, int timeout_secs);
  // The lease length the nodes run with, in milliseconds.
  int64_t lease_ms() const { return options_.restart_time_ms + options_.network_rtt_ms; }
  bool Paused(int node) const { return paused_[node]; }
  // How long ago the node was last started.
  std::chrono::milliseconds SinceStart(int node) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started_[node]);
  }

  // Moves a node as a deployment does: the node is stopped, the cluster
  // configuration names its new address, and it starts again there.
  bool Move(int node, const std::string& address, std::string* error);

  // Whether nodes started from now on share the rig's zeroconf directory;
  // without it each gets an empty one of its own, so nobody sees another
  // node's records and lookups go through the address manager.
  void set_shared_zeroconf(bool shared) { shared_zeroconf_ = shared; }
  // Removes every record from the shared zeroconf directory.
  void ClearZeroconf();

  // The node's endpoint map as its endpoint file holds it (node id to
  // endpoint text); empty when there is no readable file.
  std::map<int64_t, std::string> EndpointMap(int node) const;
  // The master the node's /lookup_master page names ("ip:port"), empty
  // when it names none.
  std::string LookupMasterPage(int node);

  // GetMaster over gRPC to one node, with a short deadline.
  MasterAnswer GetMaster(int node);

  // Waits until every running, unpaused node names the same master, which
  // is one of them, with an incarnation above `above_incarnation`; its
  // node number, or -1 after `timeout_secs`.
  int WaitForOneMaster(int timeout_secs, int64_t above_incarnation = 0,
                       MasterAnswer* answer = nullptr);
  // The same for up to `timeout_secs`. No node is started again: once a
  // node other than `down` (0: none) ended by itself, -1 at once, and the
  // node stays down and shows in `SelfEnds()`.
  int WaitForNewMaster(int down, int64_t above_incarnation, MasterAnswer* answer = nullptr,
                       int timeout_secs = 60);

  // The node's current run may end by itself without counting in
  // `SelfEnds()`: the test's own fault is its subject (a master continued
  // after its lease ran out, a master left without a majority). Cleared
  // when the node is started again.
  void MayEndItself(int node);
  // Every run of a node that ended without the rig killing it and without
  // `MayEndItself`, counted and named with the run's first fatal line;
  // empty when there was none.
  std::string SelfEnds();
  // The first fatal line of the node's latest run (`runs_back` 1: the run
  // before it), "no fatal line" when there is none.
  std::string LastFatal(int node, int runs_back = 0) const;
  // The session set-up lines of the node's own coordination client (where
  // each set-up's time went), oldest first.
  std::vector<std::string> SessionSetUps(int node) const;

  // The voters of the Paxos view as the node's status page shows it
  // (empty when it cannot be read).
  std::vector<int64_t> ViewMembers(int node);
  // Waits until `node`'s view has `size` voters; false after `timeout_secs`
  // or once the node has ended.
  bool WaitForViewSize(int node, int size, int timeout_secs);

  // tolvane_cli against the cluster as a user runs it: the address of the
  // first node that runs, the shared ports and the client certificate.
  ProgramRun Cli(const std::vector<std::string>& words, int timeout_secs = 30);

  // Every node records the steady-clock intervals in which it may act as
  // master; empty when no two nodes' intervals overlap, else the first
  // overlap found. Also the number of mastership periods seen.
  std::string CheckNoTwoMasters(int* periods = nullptr) const;
  // When the node's first mastership that began after `after` began, from
  // the same records; nullopt when there is none.
  std::optional<std::chrono::steady_clock::time_point> MasterSince(
      int node, std::chrono::steady_clock::time_point after) const;

  // The tail of each node's log, for failure messages.
  std::string Logs(size_t bytes_per_node = 4000) const;
  std::string Log(int node) const;

 private:
  std::vector<std::string> NodeFlags(int node) const;
  void WriteCommonNameMap() const;
  // Notes a run that ended without the rig's kill or `MayEndItself`.
  void NoteSelfEnd(int node);

  const RigOptions options_;
  storage::TempDir dir_;
  std::unique_ptr<tolvane::testing::TlsFiles> tls_;
  int port_ = 0;
  int grpc_port_ = 0;
  std::vector<std::unique_ptr<Process>> processes_;  // index 0 unused
  std::vector<bool> paused_;
  // Per node: the rig killed the current run, or it may end by itself.
  std::vector<bool> end_expected_;
  std::vector<std::string> self_ends_;  // one line per run that ended itself
  std::vector<std::chrono::steady_clock::time_point> started_;
  std::vector<std::string> addresses_;  // index 0 unused
  bool shared_zeroconf_ = true;
  std::shared_ptr<thread::EventDriver> ed_;
};

}  // namespace velantra::tolvane::qa
