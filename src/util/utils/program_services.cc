/*
 * Gives a program its version text, its fatal exit status and its report when it fails. The
 * version string is fixed at compile time by two macros and split on demand. An exception leaving
 * the body given to RunWithFaultHandler ends in HandleFault, which logs the text and the stacks
 * before the FATAL entry; status 255 comes from FatalExit, so InstallFatalExitStatus has to be
 * called before that point. The stack dump signals the other threads one by one and shares a
 * single global pointer with the signal handler.
 */
#include "util/utils/program_services.h"

#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <vector>

#include <glog/logging.h>

#include "util/utils/err.h"

#ifndef VELANTRA_SOFTWARE_VERSION
// The fallback keeps the three-part form, so BuildInfo splits it into "0.0.0", "dev" and
// "00000000-unknown" instead of stopping.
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
  // All three parts must be non-empty: "_qa_x" fails on a == 0, "1.0__x" on b == a + 1 and
  // "1.0_qa_" on the last test. Further underscores stay in the third part.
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
  // The flag has its value only once gflags has parsed the command line, so call this after
  // parsing.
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
  // _exit runs no exit handlers and flushes no stdio buffers, hence the explicit flushes above.
  _exit(255);
}
}  // namespace

void InstallFatalExitStatus() { google::InstallFailureFunction(&FatalExit); }

namespace {

constexpr int kMaxFrames = 48;

// One other thread's stack, filled by that thread in a signal handler.
struct StackCapture {
  void* frames[kMaxFrames];
  int n = 0;
  std::atomic<bool> done{false};
};
// Where the handler finds its target. It is null between requests, which CaptureHandler takes as
// nothing to do.
std::atomic<StackCapture*> g_capture{nullptr};

void CaptureHandler(int) {
  StackCapture* c = g_capture.load();
  if (c == nullptr) return;
  c->n = ::backtrace(c->frames, kMaxFrames);
  // Stored last, because the dumping thread reads frames and n only after it sees done.
  c->done.store(true);
}

void AppendFrames(std::string* out, void* const* frames, int n) {
  // The result may be null, in which case each frame prints as "?". Otherwise it is one malloc
  // block holding all the strings, so a single free releases it.
  char** syms = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    *out += "  ";
    *out += syms ? syms[i] : "?";
    *out += '\n';
  }
  std::free(syms);
}

std::string ThreadName(const std::string& tid) {
  std::ifstream comm("/proc/self/task/" + tid + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

std::string StackOfAllThreads(size_t max_bytes) {
  static std::mutex mu;  // one dump at a time
  std::lock_guard<std::mutex> lock(mu);
  const pid_t self = ::gettid();
  std::string out = "thread " + std::to_string(self) + " (current):\n";
  void* frames[kMaxFrames];
  // Loading the unwinder may allocate memory, which a signal handler must not do, so it has to
  // happen before the first signal goes out.
  AppendFrames(&out, frames, ::backtrace(frames, kMaxFrames));  // also loads the unwinder

  std::vector<std::string> others;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      // The name test drops "." and ".."; the calling thread is left out because its stack is
      // already in the text.
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != self) others.push_back(e->d_name);
    }
    ::closedir(d);
  }
  const int sig = SIGRTMIN + 5;
  struct sigaction sa {}, old {};
  sa.sa_handler = &CaptureHandler;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART lets many system calls that the signal interrupts in other threads resume instead
  // of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, &old);
  for (const auto& tid : others) {
    // Checked between threads only, so one thread's frames can pass the limit; the resize at the
    // end cuts the text to max_bytes.
    if (out.size() >= max_bytes) break;
    out += "thread " + tid + " (" + ThreadName(tid) + "):\n";
    // On the heap rather than the stack, since the handler may run after this loop has moved on.
    auto* capture = new StackCapture();
    g_capture.store(capture);
    bool sent = ::syscall(SYS_tgkill, ::getpid(), std::atoi(tid.c_str()), sig) == 0;
    // Waits at most about 100 ms per thread (100 sleeps of 1 ms). A failed tgkill, as for a thread
    // that has already ended, skips the wait.
    for (int i = 0; sent && i < 100 && !capture->done.load(); ++i) ::usleep(1000);
    g_capture.store(nullptr);
    if (capture->done.load()) {
      AppendFrames(&out, capture->frames, capture->n);
      delete capture;
    } else {
      out += "  (stack not available)\n";
      // A late handler may still write into it; leave it.
    }
  }
  ::sigaction(sig, &old, nullptr);
  if (out.size() > max_bytes) out.resize(max_bytes);
  return out;
}

namespace {
[[noreturn]] void HandleFault(const std::string& text) {
  LOG(ERROR) << "Fatal error: " << text;
  // When called from a catch block the stack is already unwound, so the current thread's frames
  // show the handler and not the throw.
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
    // HandleFault does not return, which is why neither catch block yields a status.
    HandleFault(e.what());
  } catch (...) {
    google::FlushLogFiles(google::GLOG_INFO);
    HandleFault("unknown fault");
  }
}

}  // namespace velantra::utils
