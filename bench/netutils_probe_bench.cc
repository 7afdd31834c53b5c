// Address validation of the node network set-up with the real arping and
// ndisc6 against a peer in a network namespace, beside the same calls
// answered at once with the output the real tools gave (what the probes
// cost in wall time over our own code). Needs root for the namespaces.
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "paired.h"
#include "util/misc/subprocess.h"
#include "util/netutils/net_generic.h"
#include "util/utils/exec_utils.h"

namespace velantra::bench {
namespace {

using utils::ExecResult;
using utils::ExecuteUtils;

// Real runs, keeping the last answer. The node keeps both tools in
// /usr/sbin; Debian in /usr/bin.
class Recorder : public ExecuteUtils {
 public:
  // Only the arguments are searched, not `program`, so a tool is redirected when its path is
  // passed to another program that launches it. An argument must match the whole path.
  ExecResult Execute(const std::string& program, const std::vector<std::string>& args,
                     const utils::ExecOptions& options = {}) override {
    std::vector<std::string> a = args;
    for (auto& w : a) {
      if (w == "/usr/sbin/arping") w = "/usr/bin/arping";
      if (w == "/usr/sbin/ndisc6") w = "/usr/bin/ndisc6";
    }
    // The qualified call reaches the base class, which really runs the program; an unqualified one
    // would recurse into this override. Each call overwrites `last`, so after several commands
    // only the final answer remains.
    last = ExecuteUtils::Execute(program, a, options);
    return last;
  }
  ExecResult last;
};

// Every run answered at once with a recorded answer.
class Replayer : public utils::ExecuteUtilServicer {
 public:
  explicit Replayer(ExecResult answer) : answer_(std::move(answer)) {}
  ExecResult Execute(const std::string&, const std::vector<std::string>&,
                     const utils::ExecOptions& = {}) override {
    // The command is ignored, so every command of a replayed validation gets this same answer.
    return answer_;
  }

 private:
  ExecResult answer_;
};

// Uses an `ExecuteUtils` of its own, so set-up commands bypass the servicer installed for the
// probes. Errors go to stderr, apart from the table on stdout.
bool Run(const std::string& program, const std::vector<std::string>& args) {
  ExecuteUtils real;
  ExecResult r = real.Execute(program, args);
  if (r.err) std::fprintf(stderr, "%s: %s\n", program.c_str(), r.err.text().c_str());
  return !r.err;
}

// eth1 here, its peer holding 10.9.0.2 and fd00::2 in a namespace of its own.
std::string SetUpNamespaces(std::unique_ptr<Subprocess>* peer) {
  // An empty result means success; otherwise it is the reason `main` prints for skipping.
  // Privileges and tools are checked before anything is changed.
  if (::geteuid() != 0) return "network namespaces need root";
  for (const char* tool : {"/usr/bin/arping", "/usr/bin/ndisc6", "/usr/sbin/ip", "/usr/bin/sudo"}) {
    if (::access(tool, X_OK) != 0) return std::string(tool) + " is missing";
  }
  // Moves the calling thread into a fresh network namespace, which the children it starts inherit.
  // The `eth1` made below therefore cannot clash with one of the machine's own.
  if (::unshare(CLONE_NEWNET) != 0) return "unshare(CLONE_NEWNET) failed";
  *peer = std::make_unique<Subprocess>(
      std::vector<std::string>{"/usr/bin/unshare", "-n", "/bin/sleep", "600"});
  // Gives the child time to enter its own namespace. Before that its pid still leads to ours, and
  // `peer1` would not leave it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // `unshare` without forking executes `sleep` in the same process, so this pid keeps naming the
  // peer's namespace for as long as the sleep lasts, 600 seconds at most.
  const std::string pid = std::to_string((*peer)->pid());
  const std::string ns = "/usr/bin/nsenter";
  // The order matters and the chain stops at the first failure: the pair must exist before one end
  // can move, and `peer1` must have moved before `nsenter` can configure it there. `nodad` skips
  // duplicate address detection, which would otherwise hold the IPv6 addresses tentative for a
  // while.
  const bool ok =
      Run("/usr/sbin/ip", {"link", "set", "lo", "up"}) &&
      Run("/usr/sbin/ip", {"link", "add", "eth1", "type", "veth", "peer", "name", "peer1"}) &&
      Run("/usr/sbin/ip", {"link", "set", "peer1", "netns", pid}) &&
      Run(ns, {"-t", pid, "-n", "/usr/sbin/ip", "addr", "add", "10.9.0.2/24", "dev", "peer1"}) &&
      Run(ns, {"-t", pid, "-n", "/usr/sbin/ip", "-6", "addr", "add", "fd00::2/64", "dev", "peer1",
               "nodad"}) &&
      Run(ns, {"-t", pid, "-n", "/usr/sbin/ip", "link", "set", "peer1", "up"}) &&
      Run("/usr/sbin/ip", {"-6", "addr", "add", "fd00::1/64", "dev", "eth1", "nodad"}) &&
      Run("/usr/sbin/ip", {"link", "set", "eth1", "up"});
  if (!ok) return "the veth pair could not be set up";
  std::this_thread::sleep_for(std::chrono::seconds(1));  // carrier
  return "";
}

}  // namespace
}  // namespace velantra::bench

int main(int argc, char** argv) {
  using namespace velantra;
  using namespace velantra::bench;
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  FLAGS_minloglevel = 2;
  std::unique_ptr<Subprocess> peer;
  const std::string why_not = SetUpNamespaces(&peer);
  if (!why_not.empty()) {
    std::printf("network validation with arping/ndisc6: skipped, %s\n", why_not.c_str());
    // A skipped run exits with 0, so a machine without root or the tools does not count as a
    // failure.
    return 0;
  }
  struct Case {
    const char* name;
    const char* ip;
  };
  std::printf("%-52s %12s %12s  %s\n", "paired (real probe vs instant answer, A B A B)",
              "real ns", "instant ns", "ratio instant/real: median [range]");
  for (const Case& c : {Case{"IPv4 address held by the peer (arping)", "10.9.0.2"},
                        Case{"IPv4 address free (arping)", "10.9.0.3"},
                        Case{"IPv6 address held by the peer (ndisc6)", "fd00::2"},
                        Case{"IPv6 address free (ndisc6)", "fd00::3"}}) {
    auto recorder = std::make_shared<Recorder>();
    utils::SetExUtilsForTesting(recorder);
    // This untimed real run has to come before the replayer is built, since it fills
    // `recorder->last`. Its verdict is also the one printed at the end of the row.
    const auto first = netutils::CheckForDuplicateIp("eth1", c.ip);
    auto replayer = std::make_shared<Replayer>(recorder->last);
    // Each side installs its own servicer on every call, because the turns alternate and both
    // sides go through the same global hook. Returning 1 makes the figures time per validation.
    const Side real = [&] {
      utils::SetExUtilsForTesting(recorder);
      (void)netutils::CheckForDuplicateIp("eth1", c.ip);
      return int64_t{1};
    };
    const Side instant = [&] {
      utils::SetExUtilsForTesting(replayer);
      (void)netutils::CheckForDuplicateIp("eth1", c.ip);
      return int64_t{1};
    };
    // A turn checks the clock only after a call, so a probe longer than 10 ms runs once per turn
    // while the instant side repeats. The ratio is instant over real: 20,000 ns against 1 s gives
    // 0.000020, hence the six decimals.
    const PairedResult r = RunPaired(real, instant, 3, 0.01);
    std::printf("%-52s %12.0f %12.0f  %.6f [%.6f-%.6f] x3 (%s)\n", c.name, r.ours_ns, r.peer_ns,
                r.median, r.low, r.high, first.first ? "refused" : "accepted");
  }
  utils::SetExUtilsForTesting(nullptr);
  // Without the kill, the wait would last until the peer's sleep ran out.
  peer->kill();
  peer->wait();
  return 0;
}
