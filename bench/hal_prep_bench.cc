// Disk preparation of a sparse image file through our code (the product
// model's HDD scheme: wipefs, the parted lines, partprobe, each partition
// formatted) beside a shell script running the same wipefs and parted lines
// on the same image. Formatting and the kernel's re-read are answered by
// the fake executor on our side, so both sides do the same real work.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "paired.h"
#include "util/hal/disk_prep.h"
#include "util/hal/hal_flags.h"
#include "util/hal/hal_testing.h"
#include "util/hal/product_helper.h"
#include "util/utils/clock.h"
#include "util/utils/exec_utils.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::bench {
namespace {

constexpr char kParted[] = "/usr/sbin/parted";
constexpr char kWipefs[] = "/usr/sbin/wipefs";

std::string ShellQuote(const std::string& w) {
  std::string out = "'";
  for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace
}  // namespace velantra::bench

int main(int argc, char** argv) {
  using namespace velantra;
  using namespace velantra::bench;
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  FLAGS_minloglevel = 2;
  for (const char* tool : {kParted, kWipefs}) {
    if (::access(tool, X_OK) != 0) {
      std::printf("disk preparation on an image: skipped, %s is not installed\n", tool);
      return 0;
    }
  }
  if (utils::ExecuteUtils().Execute("/usr/bin/sudo", {"-n", "true"}).err) {
    std::printf("disk preparation on an image: skipped, no password-less sudo\n");
    return 0;
  }
  hal::ResetProductModelDBForTesting();
  utils::testing::FakeExecScope scope;
  hal::testing::GoldenSupermicroNode(scope, UTILS_TESTDATA);
  hal::testing::FakePlatformScope platform("GenericChassisModel");
  utils::FakeClock clock;
  utils::SetProcessClockForTesting(&clock);
  scope.WriteNodeFile(FLAGS_database_dir + "/product_model.json", "{\"productModelId\": 326}");
  const std::string img = scope.root() + "/dev/sdb";
  scope.WriteNodeFile("/dev/sdb", "");
  std::filesystem::resize_file(img, 128ULL << 30);  // sparse; the scheme asks 65 GiB
  auto& exec = scope.exec();
  exec.PassThrough(kWipefs);
  exec.PassThrough(kParted);
  // The kernel's re-read stands in as the partition nodes parted reports;
  // read once, so later turns spend no extra parted run on our side.
  std::vector<std::string> parts;
  exec.AnswerProgram("/usr/sbin/partprobe", {.on_run = [&](const std::vector<std::string>&) {
    if (!parts.empty()) {
      for (const auto& n : parts) scope.WriteNodeFile("/dev/sdb" + n, "");
      return;
    }
    const auto report =
        utils::ExecuteUtils().Execute(kParted, {"-s", "-m", img, "unit", "MiB", "print"}).output;
    size_t pos = 0;
    while (pos < report.size()) {
      const size_t end = report.find('\n', pos);
      const std::string l = report.substr(pos, end - pos);
      if (!l.empty() && l[0] >= '1' && l[0] <= '9') {
        parts.push_back(l.substr(0, l.find(':')));
        scope.WriteNodeFile("/dev/sdb" + parts.back(), "");
      }
      pos = end == std::string::npos ? report.size() : end + 1;
    }
  }});
  exec.AnswerProgram("/usr/sbin/mkfs.ext4", {});
  exec.AnswerProgram("/usr/sbin/mkfs.xfs", {});

  // One run of ours gives the lines the script repeats.
  if (auto err = hal::prepareDiskDefault("/dev/sdb", "HddDisk")) {
    std::printf("disk preparation on an image: FAILED, %s\n", err.text().c_str());
    return 1;
  }
  const std::string script = scope.root() + "/prepare.sh";
  int script_lines = 0;
  std::string first_line;
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nset -e\n";
    for (const auto& run : exec.Runs()) {
      bool real = false;
      for (const auto& w : run) real |= w == kParted || w == kWipefs;
      // Our own read-backs ("print") are not part of the preparation.
      bool print = false;
      for (const auto& w : run) print |= w == "print";
      if (!real || print) continue;
      std::string line;
      for (const auto& w : run) line += ShellQuote(w) + " ";
      if (first_line.empty()) first_line = line;
      out << line << ">/dev/null\n";
      ++script_lines;
    }
  }
  std::printf("script: %d lines, the first: %s\n", script_lines, first_line.c_str());
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  utils::ExecuteUtils plain;
  bool ok = true;
  const Side ours = [&] {
    ok &= !hal::prepareDiskDefault("/dev/sdb", "HddDisk");
    return int64_t{1};
  };
  const Side peer = [&] {
    ok &= !plain.Execute("/bin/sh", {script}).err;
    return int64_t{1};
  };
  const PairedResult r = RunPaired(ours, peer, 5, 1.0);
  std::printf("%-52s %12s %12s  %s\n", "paired (ours vs shell script, A B A B)", "ours ms",
              "script ms", "ratio script/ours: median [range]");
  std::printf("%-52s %12.2f %12.2f  %.3f [%.3f-%.3f] x5 (%s)\n",
              ("HDD scheme on an image, " + std::to_string(script_lines) + " tool lines").c_str(),
              r.ours_ns / 1e6, r.peer_ns / 1e6, r.median, r.low, r.high,
              ok ? "all prepared" : "SOME FAILED");
  utils::SetProcessClockForTesting(nullptr);
  hal::ResetProductModelDBForTesting();
  return ok ? 0 : 1;
}
