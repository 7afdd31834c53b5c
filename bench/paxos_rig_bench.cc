// Three Paxos replicas as separate processes (paxos_replica) on 127.0.0.1..3,
// each with its own data directory on the disk under --paxos_rig_bench_dir,
// fsync on, talking SunRPC or gRPC with mutual TLS (certificates made by
// openssl at start). Prints two tables:
//
// - Submit throughput and latency on the master for every size x submitter
//   count, with and without paxos_start_next_round_before_mark_chosen_completion:
//   values/s, MB/s, p50/p99/p999 of submit-to-chosen, fsync + fdatasync calls
//   per chosen instance summed over the three replicas and on the master
//   alone (instances include the lease renewals chosen meanwhile).
// - Failover: the master is sent SIGKILL or SIGSTOP; time until one of the
//   others says it is master, and until a value submitted there is chosen.
//
// Counts are bounded by flags; tmpfs figures mean nothing.
#include <arpa/inet.h>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "open_util/storage/storage_testing.h"
#include "peer_spawn.h"
#include "tolvane/base/testing/tls_files_testing.h"

DEFINE_string(paxos_rig_bench_dir, "", "Parent of the replicas' directories (default: TMPDIR or /tmp).");
DEFINE_string(paxos_rig_bench_replica, "",
              "The paxos_replica program (default: the one beside this program).");
DEFINE_string(paxos_rig_bench_sizes, "256,4096,65536,1048576", "Value sizes in bytes.");
DEFINE_string(paxos_rig_bench_submitters, "1,4,16,64", "Concurrent submitters on the master.");
DEFINE_int32(paxos_rig_bench_values, 1000, "Values per cell below 1 MiB (at least one per submitter).");
DEFINE_int32(paxos_rig_bench_large_values, 64, "Values per cell at 1 MiB and above.");
DEFINE_string(paxos_rig_bench_pipelining, "off,on",
              "Runs of the grid, in order: paxos_start_next_round_before_mark_chosen_completion "
              "off, on (empty: none).");
DEFINE_int32(paxos_rig_bench_failovers, 3, "Failover trials per signal (SIGKILL, SIGSTOP).");
DEFINE_string(paxos_rig_bench_transports, "sunrpc,grpc",
              "Paxos transports of the grid: sunrpc, grpc (mutual TLS).");

namespace velantra::tolvane::paxos_rig_bench {
namespace {

using Clock = std::chrono::steady_clock;

// The certificates are issued under this name and the replicas get it as --grpc_server_default_cn,
// so both sides have to use this one constant.
constexpr char kCn[] = "paxos-rig.test";

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Empty items are skipped, so "256,,4096" gives {256, 4096}. An item that does not start with a
// number makes std::stoll throw.
std::vector<int64_t> ParseList(const std::string& text) {
  std::vector<int64_t> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(std::stoll(item));
  }
  return out;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

std::string NodeAddress(int node) { return "127.0.0." + std::to_string(node); }

// A port free on 127.0.0.1..n at once (the nodes share port numbers).
int FreePort(int n) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    CHECK_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), len), 0);
    // Overwrites addr with the bound address, port included. The loop below relies on that port
    // staying in addr while it changes the IP.
    getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    close(probe);
    const int port = ntohs(addr.sin_port);
    bool free = true;
    for (int node = 2; node <= n && free; ++node) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      inet_pton(AF_INET, NodeAddress(node).c_str(), &addr.sin_addr);
      free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
      close(fd);
    }
    if (free) return port;
  }
  // A fatal log ends the process, which is why no return value follows.
  LOG(FATAL) << "no port free on every node address";
}

// One line to a replica's control port and its answer; empty on no answer
// within timeout_ms (a stopped or dead replica).
std::string AskNode(int node, int port, const std::string& line, int timeout_ms) {
  // Each question uses a connection of its own, so a late answer to one that timed out cannot be
  // taken for the answer to the next.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, NodeAddress(node).c_str(), &addr.sin_addr);
  std::string reply;
  // A refused connection, as from a replica that is not listening yet, leaves reply empty. A
  // stopped replica is different: its kernel still completes the handshake and takes the bytes, so
  // it is the poll below that notices the silence.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    const std::string out = line + "\n";
    if (write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size())) {
      // One deadline covers the whole answer, however many reads it takes.
      const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
      char chunk[4096];
      while (reply.find('\n') == std::string::npos) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        // left is checked first because poll takes a negative timeout as "wait forever".
        if (left <= 0 || poll(&p, 1, left) <= 0) {
          reply.clear();
          break;
        }
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n <= 0) {
          reply.clear();
          break;
        }
        reply.append(chunk, static_cast<size_t>(n));
      }
    }
  }
  close(fd);
  const size_t nl = reply.find('\n');
  // An answer that is an empty line, such as a view without nodes, looks the same to the caller as
  // no answer.
  return nl == std::string::npos ? std::string() : reply.substr(0, nl);
}

// Tests pred at once and then after each sleep, and looks at the clock only after a failed test. A
// running pred is not interrupted, so the wait can exceed timeout_ms by the time of one pred call
// plus one sleep.
template <typename Pred>
bool WaitUntil(Pred pred, int timeout_ms, int poll_ms = 20) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
  return true;
}

// Replica processes 1..n; node 1 forms the group and the others join it as
// spares, one at a time, as in a real cluster's growth.
class RigCluster {
 public:
  // Works in a fixed order: directory, ports, certificates, then processes, since each replica
  // gets the earlier results as flags. The processes are only started here; they become a group in
  // Form().
  RigCluster(const std::string& parent, int n, bool pipelining, bool grpc)
      : dir_(MakeDir(parent)), n_(n), pids_(static_cast<size_t>(n) + 1, -1) {
    std::vector<int> ports;
    // FreePort releases the port it found, so a later call may return the same one; duplicates are
    // dropped until there are three. They serve Paxos, control and gRPC, and the third is picked
    // even when gRPC is off.
    while (ports.size() < 3) {
      const int port = FreePort(n);
      if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
    }
    paxos_port_ = ports[0];
    control_port_ = ports[1];
    std::vector<std::string> tls_args;
    if (grpc) {
      // One CA; each node its own key, all under the name the clients expect.
      const std::string tls = File("tls");
      // The nodes' private keys are read from this directory, so access is limited to the owner.
      mkdir(tls.c_str(), 0700);
      tolvane::testing::TlsFiles files(tls);
      // The replica looks for node<id>.crt and node<id>.key, so the name issued here has to keep
      // that form.
      for (int node = 1; node <= n_; ++node) files.Issue("node" + std::to_string(node), kCn);
      tls_args = {"--paxos_replica_tls_dir=" + tls,
                  "--paxos_replica_grpc_port=" + std::to_string(ports[2]),
                  std::string("--grpc_server_default_cn=") + kCn};
    }
    for (int node = 1; node <= n_; ++node) {
      const std::string data = File("node" + std::to_string(node));
      std::vector<std::string> args = {
          Replica(), "--paxos_replica_node_id=" + std::to_string(node),
          "--paxos_replica_nodes=" + std::to_string(n_),
          "--paxos_replica_port=" + std::to_string(paxos_port_),
          "--paxos_replica_control_port=" + std::to_string(control_port_),
          "--paxos_replica_dir=" + data,
          std::string("--paxos_replica_form_cluster=") + (node == 1 ? "true" : "false"),
          std::string("--paxos_start_next_round_before_mark_chosen_completion=") +
              (pipelining ? "true" : "false")};
      args.insert(args.end(), tls_args.begin(), tls_args.end());
      // Replicas log to stderr and LastFatal() reads node<id>.log through log(), so both must
      // build the same path.
      pids_[static_cast<size_t>(node)] = velantra::bench::StartPeer(
          args, "/dev/null", File("node" + std::to_string(node) + ".log"));
      CHECK_GT(pids_[static_cast<size_t>(node)], 0) << "cannot start " << Replica();
    }
  }
  ~RigCluster() {
    // SIGKILL also ends a replica that is stopped, and Kill waits for the process. No replica is
    // therefore left writing into the tree when it is removed. Nodes already reaped are skipped.
    for (int node = 1; node <= n_; ++node) Kill(node, SIGKILL);
    storage::TempDir::RemoveTree(dir_);
  }

  static std::string Replica() {
    if (!FLAGS_paxos_rig_bench_replica.empty()) return FLAGS_paxos_rig_bench_replica;
    char self[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
    CHECK_GT(len, 0);
    std::string path(self, static_cast<size_t>(len));
    return path.substr(0, path.rfind('/')) + "/paxos_replica";
  }

  std::string Ask(int node, const std::string& line, int timeout_ms = 5000) {
    // A reaped node has pid -1 and is answered for at once, without a connection. The same holds
    // for node 0, the value Master() returns for "none", because slot 0 is never filled.
    if (pids_[static_cast<size_t>(node)] < 0) return "";
    return AskNode(node, control_port_, line, timeout_ms);
  }
  // Meant for commands that answer with a bare number; -1 stands for no answer. An ERR text would
  // make std::stoll throw.
  int64_t Number(int node, const std::string& line) {
    const std::string reply = Ask(node, line);
    return reply.empty() ? -1 : std::stoll(reply);
  }

  // Node 1 masters a one-node view, then grows it to n.
  bool Form() {
    // The replica may still be starting, so connections can fail at first; each failed question
    // counts as "not yet" until 60 s have passed.
    if (!WaitUntil([&] { return Ask(1, "ismaster", 500) == "1"; }, 60000)) return false;
    // The target goes up before a spare is offered, so that the view has room to grow when the
    // first spare appears.
    if (Ask(1, "target " + std::to_string(n_)) != "OK") return false;
    for (int node = 2; node <= n_; ++node) {
      Ask(1, "spare " + std::to_string(node));
      // The view answer lists node ids, so its word count is the view size: after spare 2 is
      // offered, "1 2" ends the wait. No answer counts as zero words and the wait goes on. The
      // next spare is offered only after this one is in.
      if (!WaitUntil([&] { return Words(Ask(1, "view")).size() == static_cast<size_t>(node); },
                     120000)) {
        return false;
      }
    }
    // -1 withdraws the offer, as the last spare is a voting member by now.
    Ask(1, "spare -1");
    return true;
  }

  // The live node that says it is master, or 0.
  int Master(int skip = 0) {
    // Nodes are asked in id order and the first "1" wins. A silent node costs up to 300 ms, which
    // is why a failover trial passes the signalled node as skip.
    for (int node = 1; node <= n_; ++node) {
      if (node != skip && Ask(node, "ismaster", 300) == "1") return node;
    }
    return 0;
  }

  void Kill(int node, int sig) {
    const pid_t pid = pids_[static_cast<size_t>(node)];
    if (pid < 0) return;
    kill(pid, sig);
    // Only SIGKILL is followed by a wait and clears the pid. After SIGSTOP or SIGCONT the process
    // still exists, and its pid is needed to ask, continue or kill it later. Clearing the pid once
    // reaped keeps a later signal from reaching an unrelated process that got the same number.
    if (sig == SIGKILL) {
      waitpid(pid, nullptr, 0);
      pids_[static_cast<size_t>(node)] = -1;
    }
  }
  // Whether the process has ended (it is reaped then).
  bool Exited(int node) {
    const pid_t pid = pids_[static_cast<size_t>(node)];
    if (pid < 0) return true;
    // With WNOHANG, waitpid returns 0 while the process lives and its pid once it has ended. The
    // pid is then cleared, as in Kill, because it can be reaped just once.
    if (waitpid(pid, nullptr, WNOHANG) != pid) return false;
    pids_[static_cast<size_t>(node)] = -1;
    return true;
  }

  // The message of the node's last fatal log line, or empty.
  std::string LastFatal(int node) const {
    std::ifstream in(log(node));
    std::string line, last;
    while (std::getline(in, line)) {
      // glog starts a fatal line with F and the digits of its timestamp, which tells it from other
      // text that begins with F. The cut at the first "] " drops the prefix: "F... a.cc:12] no
      // quorum" gives "no quorum".
      if (line.size() > 1 && line[0] == 'F' && isdigit(static_cast<unsigned char>(line[1]))) {
        last = line;
      }
    }
    const size_t end = last.find("] ");
    return end == std::string::npos ? last : last.substr(end + 2);
  }

  int size() const { return n_; }
  std::string log(int node) const { return File("node" + std::to_string(node) + ".log"); }

 private:
  static std::string MakeDir(const std::string& parent) {
    std::string templ = parent + "/paxos_rig_bench.XXXXXX";
    // mkdtemp writes the chosen suffix over the X characters in place, so templ holds the real
    // path afterwards.
    CHECK(mkdtemp(templ.data()) != nullptr) << templ;
    return templ;
  }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }

  const std::string dir_;
  const int n_;
  int paxos_port_ = 0;
  int control_port_ = 0;
  // Indexed by node id, hence n + 1 slots with slot 0 staying -1. A value of -1 means not started
  // or already reaped; Ask, Kill and Exited all test for it first.
  std::vector<pid_t> pids_;
};

// Runs each size and submitter count on one group as long as cells succeed, so later cells meet
// the data of earlier ones. A failed cell drops the group and the next cell forms a new one; if
// that fails, the rest of the grid is skipped.
void RunGrid(const std::string& parent, bool pipelining, bool grpc) {
  const char* transport = grpc ? "gRPC with mutual TLS" : "SunRPC";
  const char* mode = pipelining ? "on" : "off";
  // A fresh group, formed; null when it does not form.
  auto fresh = [&]() -> std::unique_ptr<RigCluster> {
    const auto t0 = Clock::now();
    auto cluster = std::make_unique<RigCluster>(parent, 3, pipelining, grpc);
    if (!cluster->Form()) {
      printf("%s, pipelining %s: the group did not form\n", transport, mode);
      return nullptr;
    }
    printf("(%s, pipelining %s: 3 replicas formed in %.1f s)\n", transport, mode,
           MsSince(t0) / 1000);
    return cluster;
  };
  printf("\n%s, pipelining %s\n", transport, mode);
  std::unique_ptr<RigCluster> cluster = fresh();
  if (!cluster) return;
  printf("%9s %4s %7s %10s %9s %9s %9s %9s %9s %11s %11s\n", "bytes", "K", "values",
         "values/s", "MB/s", "p50_ms", "p99_ms", "p999_ms", "max_ms", "fsyncs/inst", "master/inst");
  // Looked up once per group, not per cell. Should mastership move, the old master answers "ERR
  // not master", the cell is reported as failed and a new group follows.
  int master = cluster->Master();
  for (int64_t bytes : ParseList(FLAGS_paxos_rig_bench_sizes)) {
    for (int64_t k : ParseList(FLAGS_paxos_rig_bench_submitters)) {
      if (!cluster) {
        // The last cell stopped a replica: the rest run on a new group.
        if (!(cluster = fresh())) return;
        master = cluster->Master();
      }
      // With the default flags, 4096 bytes give 1000 values and 1048576 bytes give 64. A larger k
      // raises the count to k.
      const int64_t count = std::max<int64_t>(
          bytes >= (1 << 20) ? FLAGS_paxos_rig_bench_large_values : FLAGS_paxos_rig_bench_values,
          k);
      // Indexed by node id; slot 0 stays unused.
      std::vector<int64_t> before(4), after(4);
      // The sync counters are read before the first instance number and, after the run, behind the
      // second. The span of the syncs thus encloses the span of the instances they are divided by.
      for (int node = 1; node <= 3; ++node) before[node] = cluster->Number(node, "fsyncs");
      const int64_t chosen_before = cluster->Number(master, "maxchosen");
      // The replica answers after its submitters have finished, so this call lasts as long as the
      // cell. The 600 s limit is for all values together; the replica itself gives up when a
      // single value takes 60 s.
      const std::string reply = cluster->Ask(
          master, "submit " + std::to_string(bytes) + " " + std::to_string(count) + " " +
                      std::to_string(k),
          600000);
      const int64_t chosen_after = cluster->Number(master, "maxchosen");
      for (int node = 1; node <= 3; ++node) after[node] = cluster->Number(node, "fsyncs");
      const auto w = Words(reply);
      // Success is exactly seven words: OK, values done, elapsed time, p50, p99, p999 and max, the
      // times in microseconds. ERR answers and an empty reply fail this test.
      if (w.size() != 7 || w[0] != "OK") {
        printf("%9ld %4ld  failed: %s\n", bytes, k, reply.empty() ? "no answer" : reply.c_str());
        for (int node = 1; node <= 3; ++node) {
          const std::string fatal = cluster->LastFatal(node);
          if (!fatal.empty()) printf("  node %d stopped: %s\n", node, fatal.c_str());
        }
        // Destroying the group deletes its directory with the logs, so the fatal lines have to be
        // printed before this.
        cluster.reset();
        continue;
      }
      const double done = std::stod(w[1]), elapsed_s = std::stod(w[2]) / 1e6;
      int64_t syncs = 0;
      for (int node = 1; node <= 3; ++node) syncs += after[node] - before[node];
      // At least 1, so that the divisions below hold when no instance number was obtained or none
      // advanced.
      const double instances =
          static_cast<double>(std::max<int64_t>(1, chosen_after - chosen_before));
      // MB is 10^6 bytes: 1000 values of 4096 bytes in 2 s print as 500.0 values/s and 2.05 MB/s.
      // Latencies go from microseconds to milliseconds. 3000 syncs over 1010 instances print as
      // 2.97.
      printf("%9ld %4ld %7.0f %10.1f %9.2f %9.2f %9.2f %9.2f %9.2f %11.2f %11.2f\n", bytes, k, done,
             done / elapsed_s, done * static_cast<double>(bytes) / elapsed_s / 1e6,
             std::stod(w[3]) / 1000, std::stod(w[4]) / 1000, std::stod(w[5]) / 1000,
             std::stod(w[6]) / 1000, static_cast<double>(syncs) / instances,
             static_cast<double>(after[master] - before[master]) / instances);
      // Redirected output is buffered, and a cell can take minutes; the flush shows each row as
      // soon as it is done.
      fflush(stdout);
    }
  }
}

// One failover trial: the master gets sig; the time until another node is
// master and until a value submitted there is chosen.
void RunFailover(const std::string& parent, int sig) {
  // Each trial forms its own group, with SunRPC and pipelining off, because the signal leaves the
  // group without its old master or with a changed one.
  RigCluster cluster(parent, 3, false, false);
  if (!cluster.Form()) {
    printf("%-8s the group did not form\n", sig == SIGKILL ? "SIGKILL" : "SIGSTOP");
    return;
  }
  const int old_master = cluster.Master();
  // Twenty values from one submitter put the group to work before the signal. The answer is not
  // looked at.
  cluster.Ask(old_master, "submit 256 20 1", 60000);
  // The clock starts before the signal, so for SIGKILL the wait for the process to end is part of
  // both times.
  const auto t0 = Clock::now();
  cluster.Kill(old_master, sig);
  int master = 0;
  // The predicate stores the node it finds, and master stays 0 if none appears within 60 s. The
  // result is as coarse as the 5 ms pause plus the time the questions take.
  WaitUntil([&] { return (master = cluster.Master(old_master)) != 0; }, 60000, 5);
  const double master_ms = MsSince(t0);
  // The answer comes after the value's outcome, so the time taken next covers both the election
  // and the first value.
  std::string reply = master ? cluster.Ask(master, "submit 256 1 1", 60000) : "";
  const double chosen_ms = MsSince(t0);
  std::string old_state = "killed";
  if (sig == SIGSTOP) {
    // Continued after its lease ran out it must not act as master.
    cluster.Kill(old_master, SIGCONT);
    // The continued process gets time to run and notice its state before it is asked.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Exited is tested first because it tells a process that ended from one that is alive but
    // silent; Ask would return an empty string for both.
    const std::string is = cluster.Exited(old_master) ? "exited"
                                                      : cluster.Ask(old_master, "ismaster", 2000);
    old_state = is == "exited" ? "continued: exited"
                : is == "1"    ? "continued: still says master"
                : is == "0"    ? "continued: not master"
                               : "continued: no answer";
  }
  const std::string fatal = cluster.LastFatal(old_master);
  if (!fatal.empty()) old_state += " (\"" + fatal + "\")";
  // -1 in a time column means the event was not seen: no new master, or no OK answer for the
  // value.
  printf("%-8s %6d %6d %14.0f %18.0f   %s\n", sig == SIGKILL ? "SIGKILL" : "SIGSTOP", old_master,
         master, master ? master_ms : -1.0,
         Words(reply).size() == 7 && Words(reply)[0] == "OK" ? chosen_ms : -1.0,
         old_state.c_str());
  fflush(stdout);
}

}  // namespace
}  // namespace velantra::tolvane::paxos_rig_bench

int main(int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  FLAGS_logtostderr = true;
  google::InitGoogleLogging(argv[0]);
  using namespace velantra::tolvane::paxos_rig_bench;
  // An empty TMPDIR counts as unset.
  const std::string parent = FLAGS_paxos_rig_bench_dir.empty()
                                 ? (getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp")
                                 : FLAGS_paxos_rig_bench_dir;
  struct statfs st;
  // tmpfs keeps files in memory, so an fsync there costs no disk write. If statfs fails, the path
  // is printed without the remark.
  const bool tmpfs =
      statfs(parent.c_str(), &st) == 0 && static_cast<uint64_t>(st.f_type) == 0x01021994;
  printf("replica directories in %s%s; replica program %s\n", parent.c_str(),
         tmpfs ? " (tmpfs: figures mean nothing)" : "", RigCluster::Replica().c_str());
  // Names are taken in the order given and unknown ones are skipped without a message. The mode
  // list is parsed anew for each transport, since getline uses up its stream. The defaults give
  // four grids: sunrpc off, sunrpc on, grpc off, grpc on.
  std::stringstream transports(FLAGS_paxos_rig_bench_transports);
  for (std::string transport; std::getline(transports, transport, ',');) {
    if (transport != "sunrpc" && transport != "grpc") continue;
    std::stringstream modes(FLAGS_paxos_rig_bench_pipelining);
    for (std::string mode; std::getline(modes, mode, ',');) {
      if (mode == "on" || mode == "off") RunGrid(parent, mode == "on", transport == "grpc");
    }
  }
  if (FLAGS_paxos_rig_bench_failovers > 0) {
    printf("\nfailover (ms from the signal to the master)\n%-8s %6s %6s %14s %18s   %s\n", "signal",
           "old", "new", "new_master_ms", "first_chosen_ms", "old master");
    // The signals alternate, so the default of 3 gives six rows, each from a group of its own.
    for (int i = 0; i < FLAGS_paxos_rig_bench_failovers; ++i) {
      RunFailover(parent, SIGKILL);
      RunFailover(parent, SIGSTOP);
    }
  }
  return 0;
}
