#include "util/utils/program_services.h"

#include <dirent.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include <glog/logging.h>

#include "util/utils/err.h"

#ifndef VELANTRA_SOFTWARE_VERSION
#define VELANTRA_SOFTWARE_VERSION "0.0.0_dev_00000000-unknown"
#endif
#ifndef VELANTRA_LAST_COMMIT_TIME
#define VELANTRA_LAST_COMMIT_TIME "unknown"
#endif

// Flags the node-side wrappers read; registered here so every program that
// links the wrappers accepts them.
DEFINE_bool(vlan_migration_to_ovs, true, "Map VLAN interfaces onto Open vSwitch bridges.");
DEFINE_int32(arping_cmd_quit_deadline_secs, 2, "Deadline of the duplicate-address arping run.");
DEFINE_int32(ndisc6_retry_count, 3, "Number of neighbour solicitations sent by ndisc6.");
DEFINE_int32(ndisc_cmd_quit_deadline_msecs, 2000, "Wait for a neighbour advertisement.");
DEFINE_int32(network_scan_timeout_sec, 300, "Time limit of the network hardware scan.");
DEFINE_bool(disk_whitelist, true,
            "Enable disk whitelist feature. Used to avoid skipping certain external disks such as "
            "AHV VE boot and data disks.");
DEFINE_int32(link_up_wait_attempts, 60, "Attempts to wait for a link to come up.");
DEFINE_int32(link_up_wait_time_secs, 1, "Pause between the link-up attempts.");

namespace {
// The cluster creator keeps its log files small; the flag itself belongs to
// the logging library.
const bool kMaxLogSizeDefault =
    !gflags::SetCommandLineOptionWithMode("max_log_size", "30", gflags::SET_FLAGS_DEFAULT).empty();
}  // namespace

namespace velantra::utils {

BuildInfoParts SplitSoftwareVersion(const std::string& v) {
  size_t a = v.find('_');
  size_t b = a == std::string::npos ? a : v.find('_', a + 1);
  if (a == std::string::npos || b == std::string::npos || a == 0 || b == a + 1 ||
      b + 1 >= v.size()) {
    throw FatalStop("Malformed software version: " + v);
  }
  return {v.substr(0, a), v.substr(a + 1, b - a - 1), v.substr(b + 1)};
}

std::string BuiltSoftwareVersion() { return VELANTRA_SOFTWARE_VERSION; }
std::string BuiltLastCommitTime() { return VELANTRA_LAST_COMMIT_TIME; }

BuildInfoParts BuildInfo() { return SplitSoftwareVersion(BuiltSoftwareVersion()); }

void MaybePrintVersionAndExit(const char* argv0) {
  if (!FLAGS_version) return;
  std::string base = argv0 ? argv0 : "";
  if (auto p = base.rfind('/'); p != std::string::npos) base = base.substr(p + 1);
  std::cout << base << " version " << BuiltSoftwareVersion() << "\n"
            << "\tlast-commit-time " << BuiltLastCommitTime() << "\n";
  std::cout.flush();
  google::FlushLogFiles(google::GLOG_INFO);
  std::exit(0);
}

namespace {
__attribute__((noreturn)) void FatalExit() {
  google::FlushLogFiles(google::GLOG_INFO);
  std::cout.flush();
  std::fflush(nullptr);
  _exit(255);
}
}  // namespace

void InstallFatalExitStatus() { google::InstallFailureFunction(&FatalExit); }

std::string StackOfAllThreads(size_t max_bytes) {
  std::string out = "thread " + std::to_string(::gettid()) + " (current):\n";
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** syms = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    out += "  ";
    out += syms ? syms[i] : "?";
    out += '\n';
  }
  std::free(syms);
  // Other threads: their ids and names (their stacks cannot be walked from
  // here without stopping them).
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::gettid()) continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      out += "thread " + std::string(e->d_name) + " (" + name + ")\n";
    }
    ::closedir(d);
  }
  if (out.size() > max_bytes) out.resize(max_bytes);
  return out;
}

namespace {
[[noreturn]] void HandleFault(const std::string& text) {
  LOG(ERROR) << "Fatal error: " << text;
  LOG(ERROR) << StackOfAllThreads(4096);
  google::FlushLogFiles(google::GLOG_INFO);
  LOG(FATAL) << text;
  std::abort();  // not reached: FATAL ends the process
}
}  // namespace

int RunWithFaultHandler(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    google::FlushLogFiles(google::GLOG_INFO);
    HandleFault(e.what());
  } catch (...) {
    google::FlushLogFiles(google::GLOG_INFO);
    HandleFault("unknown fault");
  }
}

}  // namespace velantra::utils
