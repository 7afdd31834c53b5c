// Fan readings through our runner (sudo, timeout, the listing parsed and
// matched against the chassis's fan table) beside a bare loop of the same
// "ipmitool sdr entity 29" against the same simulated BMC, in a network
// namespace of its own. Needs root.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "ipmitool_swap.h"
#include "paired.h"
#include "util/hal/sensor_readings.h"
#include "util/ipmiutils/ipmi_sim_testing.h"
#include "util/utils/exec_utils.h"

namespace velantra::bench {
namespace {

// Starts a simulated BMC with two fans, points the process-wide executor at it through
// IpmitoolSwap, then times ReadFans against a bare ipmitool call and prints milliseconds per side
// and their ratio. The network namespace has to exist before the simulator starts, and the swap
// has to be in place before the first timed read. Lack of root or a simulator that does not start
// ends with a "skipped" line and status 0, while a wrong reading on either side gives status 1.
constexpr char kIp[] = "127.0.0.5";
constexpr char kPassword[] = "bench-pw.1";

}  // namespace
}  // namespace velantra::bench

int main(int argc, char** argv) {
  using namespace velantra;
  using namespace velantra::bench;
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  FLAGS_minloglevel = 2;
  // The uid test comes first, so unshare is not even tried without root. Child processes started
  // later inherit the new namespace, which lets the simulator and ipmitool share a loopback
  // address without touching the host's.
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) {
    std::printf("fan reading through the runner: skipped, a network namespace needs root\n");
    return 0;
  }
  char dir[] = "/tmp/hal_fan_bench.XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  // Fans of entity 29 reading `raw` hundred RPM.
  const auto Fan = [](int record, int number, int raw, const std::string& name) {
    // The factor 100 turns raw 46 into 4600 RPM, the text the timed side expects of the first fan.
    // Change the raw value of FAN1 and that check has to change with it.
    return ipmiutils::testing::SensorEmulation(record, number, 29, 0x04, 18, 100, raw, name);
  };
  ipmiutils::testing::IpmiSim sim;
  const std::string why_not = sim.Start(std::string(dir) + "/sim", kIp, kPassword,
                                        Fan(1, 0x30, 46, "FAN1") + Fan(2, 0x31, 52, "FAN2"));
  if (!why_not.empty()) {
    std::printf("fan reading through the runner: skipped, %s\n", why_not.c_str());
    return 0;
  }
  const std::string pw_file = std::string(dir) + "/pw";
  // The unnamed stream is destroyed at the end of the statement, so the password is flushed and
  // closed before any ipmitool opens the file.
  std::ofstream(pw_file) << kPassword;
  // The first word is the program and the rest are its arguments. IpmitoolSwap splices them in
  // that way, and the bare side copies from begin() + 1 for the same reason.
  const std::vector<std::string> remote = {sim.ipmitool(), "-I", "lanplus", "-H", kIp,
                                           "-U",           "admin", "-f", pw_file};
  utils::SetExUtilsForTesting(std::make_shared<IpmitoolSwap>(remote));
  std::vector<std::string> plain_args(remote.begin() + 1, remote.end());
  for (const char* w : {"sdr", "entity", "29"}) plain_args.push_back(w);
  utils::ExecuteUtils plain;
  const hal::FanReading& fans = *hal::SensorReadingOf("PlatformSuperServer")->fans;
  bool ok = true;
  const Side ours = [&] {
    auto info = hal::ReadFans(fans);
    // Accumulates with &=, so one bad turn among all the rounds is enough to fail the run.
    ok &= info && !info->FanList.empty() && info->FanList[0].Rpm == "4600 RPM";
    return int64_t{1};
  };
  const Side peer = [&] {
    auto r = plain.Execute(sim.ipmitool(), plain_args);
    ok &= !r.err && r.output.find("FAN1") != std::string::npos;
    return int64_t{1};
  };
  const PairedResult r = RunPaired(ours, peer, 5, 1.0);
  std::printf("%-52s %12s %12s  %s\n", "paired (our runner vs bare ipmitool, A B A B)", "ours ms",
              "bare ms", "ratio bare/ours: median [range]");
  std::printf("%-52s %12.2f %12.2f  %.3f [%.3f-%.3f] x5 (%s)\n", "fans, sdr entity 29",
              r.ours_ns / 1e6, r.peer_ns / 1e6, r.median, r.low, r.high,
              ok ? "all answered" : "SOME FAILED");
  utils::SetExUtilsForTesting(nullptr);
  sim.Stop();
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
