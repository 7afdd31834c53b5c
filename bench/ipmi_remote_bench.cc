// Remote BMC commands through our runner (sudo, timeout, a password file
// per command) beside a plain loop of the same ipmitool command against the
// same simulated BMC, in a network namespace of its own. Needs root.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "ipmitool_swap.h"
#include "paired.h"
#include "util/ipmiutils/ipmi_sim_testing.h"
#include "util/ipmiutils/ipmitool_remote.h"
#include "util/utils/exec_utils.h"

namespace velantra::bench {
namespace {

// Times "power status" sent through RemoteIpmi against a direct ipmitool call with a comparable
// command line, both to one simulated BMC. The runner finds the simulator's ipmitool through the
// process-wide executor swap, while the plain side uses its own ExecuteUtils and names the program
// itself. Setup runs in a fixed order: namespace, simulator, swap, then the timed pairs.
constexpr char kIp[] = "127.0.0.5";
constexpr char kPassword[] = "bench-pw.1";

}  // namespace
}  // namespace velantra::bench

int main(int argc, char** argv) {
  using namespace velantra;
  using namespace velantra::bench;
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  FLAGS_minloglevel = 2;
  // Must come before the simulator starts, since a child process gets the namespace its parent has
  // at that moment.
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) {
    std::printf("remote IPMI through the runner: skipped, a network namespace needs root\n");
    return 0;
  }
  char dir[] = "/tmp/ipmi_remote_bench.XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  ipmiutils::testing::IpmiSim sim;
  const std::string why_not = sim.Start(std::string(dir) + "/sim", kIp, kPassword);
  if (!why_not.empty()) {
    std::printf("remote IPMI through the runner: skipped, %s\n", why_not.c_str());
    return 0;
  }
  // A single word replaces just the program name. With nothing after words_[0], the swap adds no
  // arguments, and the address, user and password come from the RemoteIpmi object instead.
  utils::SetExUtilsForTesting(
      std::make_shared<IpmitoolSwap>(std::vector<std::string>{sim.ipmitool()}));
  const ipmiutils::RemoteIpmi bmc = ipmiutils::NewRemoteIpmi(kIp, "admin", kPassword);
  // Written once and reused by each plain call, so the cost of a password file per command shows
  // up on our side alone.
  const std::string pw_file = std::string(dir) + "/pw";
  std::ofstream(pw_file) << kPassword;
  utils::ExecuteUtils plain;
  const std::vector<std::string> plain_args = {"-I", "lanplus", "-H", kIp,       "-N",    "5",
                                               "-U", "admin",   "-f", pw_file, "power", "status"};
  bool ok = true;
  const Side ours = [&] {
    // The second member of the result is the error, so this tests that the command succeeded and
    // does not look at the power state it returned.
    ok &= !bmc.Run({"power", "status"}).second;
    return int64_t{1};
  };
  const Side peer = [&] {
    ok &= !plain.Execute(sim.ipmitool(), plain_args).err;
    return int64_t{1};
  };
  const PairedResult r = RunPaired(ours, peer, 5, 1.0);
  std::printf("%-52s %12s %12s  %s\n", "paired (our runner vs plain ipmitool, A B A B)",
              "ours ms", "plain ms", "ratio plain/ours: median [range]");
  std::printf("%-52s %12.2f %12.2f  %.3f [%.3f-%.3f] x5 (%s)\n", "power status, remote frame",
              r.ours_ns / 1e6, r.peer_ns / 1e6, r.median, r.low, r.high,
              ok ? "all answered" : "SOME FAILED");
  // Turns nanoseconds per command into a rate: 50 ms is 50,000,000 ns, which prints as 20.0
  // requests/s.
  std::printf("requests/s: ours %.1f, plain %.1f\n", 1e9 / r.ours_ns, 1e9 / r.peer_ns);
  // Uninstall the swap before stopping the simulator, so that the process-wide executor no longer
  // leads to a BMC that is gone.
  utils::SetExUtilsForTesting(nullptr);
  sim.Stop();
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
