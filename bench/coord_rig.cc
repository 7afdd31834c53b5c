// A 3-node cluster of ours for bench/coord_peers.sh: starts the rig's
// tolvane_server processes on 127.0.0.1-3 (data under $TMPDIR, every log
// write synced as in a deployment), waits until one master serves a full
// view, writes what a load generator needs into --info_file, and keeps the
// cluster up until SIGTERM or SIGINT. The nodes die with this process.
// Run bare (as scripts/bench does) it does nothing; --run starts it.
#include <dirent.h>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "coord_bench_common.h"
#include "tolvane/qa/tolvane_rig.h"

DEFINE_bool(run, false, "Start the cluster (needs the tolvane_server build)");
DEFINE_string(info_file, "", "Written once the cluster serves: key=value lines (see below)");
DEFINE_int32(nodes, 3, "Nodes of the cluster");
DEFINE_int64(restart_time_ms, 5000, "The nodes' restart time; the lease is it plus the rtt");
DEFINE_int64(network_rtt_ms, 2000, "The nodes' network round trip allowance");
DEFINE_int32(start_secs, 120, "How long the cluster may take to form");

namespace velantra::bench {
namespace {

namespace qa = tolvane::qa;

// The rig's nodes: the children of this process, by the node id on their
// command line.
std::map<int, pid_t> Nodes() {
  std::map<int, pid_t> out;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string dir = "/proc/" + std::string(e->d_name);
    std::ifstream stat(dir + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != self) {
      continue;
    }
    std::ifstream cmdline(dir + "/cmdline");
    std::string arg;
    const std::string flag = "--tolvane_node_id=";
    while (std::getline(cmdline, arg, '\0')) {
      if (arg.rfind(flag, 0) == 0) out[std::atoi(arg.c_str() + flag.size())] = pid;
    }
  }
  closedir(proc);
  return out;
}

int Main(const std::string& self_dir) {
  if (!FLAGS_run) {
    std::printf("coord_rig: --run starts a cluster of ours for bench/coord_peers.sh\n");
    return 0;
  }
  if (FLAGS_info_file.empty()) {
    std::fprintf(stderr, "coord_rig: --info_file is needed\n");
    return 1;
  }
  // Blocked before any thread starts, so only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  UseRigSources(self_dir);
  qa::RigOptions options;
  options.num_nodes = FLAGS_nodes;
  options.restart_time_ms = FLAGS_restart_time_ms;
  options.network_rtt_ms = FLAGS_network_rtt_ms;
  qa::TolvaneRig rig(options);
  std::string error;
  if (!rig.StartCluster(&error, FLAGS_start_secs)) {
    std::fprintf(stderr, "coord_rig: the cluster did not form: %s\n", error.c_str());
    return 1;
  }
  const int master = rig.WaitForOneMaster(FLAGS_start_secs);
  if (master < 0 || !rig.WaitForViewSize(master, rig.num_nodes(), FLAGS_start_secs)) {
    std::fprintf(stderr, "coord_rig: no master with a full view\n%s\n", rig.Logs().c_str());
    return 1;
  }
  std::string endpoints, data;
  for (int n = 1; n <= rig.num_nodes(); ++n) {
    endpoints += (n > 1 ? "," : "") + rig.Address(n) + ":" + std::to_string(rig.port());
    data += (n > 1 ? "," : "") + rig.DataDir(n);
  }
  const std::map<int, pid_t> nodes = Nodes();
  std::string pids;
  for (int n = 1; n <= rig.num_nodes(); ++n) {
    const auto it = nodes.find(n);
    if (it == nodes.end()) {
      std::fprintf(stderr, "coord_rig: node %d's process not found\n", n);
      return 1;
    }
    pids += (n > 1 ? "," : "") + std::to_string(it->second);
  }
  // Written whole under another name, then renamed: a reader never sees
  // half of it.
  const std::string part = FLAGS_info_file + ".part";
  {
    std::ofstream out(part);
    out << "endpoints=" << endpoints << "\n"
        << "grpc_port=" << rig.grpc_port() << "\n"
        << "certs=" << rig.dir() << "/tls\n"
        << "cert=client\n"
        << "master=" << rig.Address(master) << "\n"
        << "pids=" << pids << "\n"
        << "data=" << data << "\n"
        << "lease_ms=" << rig.lease_ms() << "\n";
  }
  std::filesystem::rename(part, FLAGS_info_file);
  int sig = 0;
  sigwait(&stop, &sig);
  // A node that ended by itself during the run fails it.
  int down = 0;
  for (int n = 1; n <= rig.num_nodes(); ++n) down += !rig.Running(n);
  if (down) std::fprintf(stderr, "coord_rig: %d node(s) had exited\n%s\n", down, rig.Logs().c_str());
  return down ? 1 : 0;
}

}  // namespace
}  // namespace velantra::bench

int main(int argc, char** argv) {
  const std::string self = velantra::bench::InitCoordBench(&argc, &argv);
  return velantra::bench::Main(self);
}
