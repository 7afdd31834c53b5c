// The self-monitor of Program::Init and the exclusivity lock on the
// executable.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/malloc_wrapper.h"
#include "open_util/base/sliding_window_stat.h"
#include "open_util/base/walltime.h"
#include "open_util/misc/metrics_exporter.h"
#include "open_util/misc/program.h"

DEFINE_int32(self_monitoring_ping_interval_secs, 10,
             "If the self monitoring relative URI is specified to periodically "
             "ping the child with HTTP GET requests, this specifies the "
             "interval after which such requests are to be sent.");
DEFINE_int32(self_monitoring_http_timeout_secs, 5,
             "Timeout a HTTP GET request sent to the child after this much "
             "time.");
DEFINE_int32(self_monitoring_kill_interval_secs, 1,
             "Specifies the interval after which such kill() is retried.");
DEFINE_int32(self_monitoring_http_retries, 1,
             "Number of times to retry the health monitoring HTTP request "
             "before restarting the child.");
DEFINE_bool(self_monitoring_http_client_ignore_connection_errors, true,
            "Sets the corresponding flag for the self monitoring http client. "
            "See http_client for detailed documentation.");
DEFINE_int32(self_monitoring_restart_gap_msecs, 250,
             "Rather than starting the next child immediately after detecting "
             "a death, a gap of this time time will be observed.");
DEFINE_int32(self_monitoring_coredump_threshold, 3,
             "If more than these many child processes are detected to die "
             "within 1 minute during self monitoring, then the next child will "
             "not be allowed to dump core.");
DEFINE_bool(self_monitoring_do_not_restart_after_sigsegv, false,
            "If true, the child will not be restarted after a SIGSEGV. This is "
            "needed to catch hard to reproduce issues. Without this flag, "
            "logs/cores will get rolled over.");
DEFINE_bool(self_monitoring_do_not_restart_after_child_exit, false,
            "If true, child will not be restarted after an exit. This is used "
            "to preserve logs for issues caught by ASAN. Note that child will "
            "be restarted after getting killed by a signal (as happens when it "
            "hits a CHECK failure).");
DEFINE_bool(self_monitoring_new_connection_per_healthcheck_ping, true,
            "When set, this will result in self monitoring parent to use a new "
            "TCP connection for every healthz request. This is more powerful "
            "and catches problems where the program stops accepting new "
            "connections due to all the threads being busy.");

namespace velantra::misc {

namespace {

bool g_raise_unresponsive_child_death_alert = false;

constexpr int64_t kDeathWindowUsecs = 60 * 1000 * 1000;

[[noreturn]] void HangForever() {
  for (;;) pause();
}

// Releases the exclusivity lock when the process exits.
struct FileUnlocker {
  int fd = -1;
  std::string path;
  ~FileUnlocker() {
    if (fd < 0) return;
    int res;
    do {
      res = flock(fd, LOCK_UN);
      LOG(INFO) << "Unlocking file " << path;
    } while (res != 0 && errno == EINTR);
    PCHECK(!res);
    close(fd);
  }
};

FileUnlocker& GetFileUnlocker() {
  static FileUnlocker unlocker;
  return unlocker;
}

}  // namespace

// Supervises the worker process: forks it, reaps it when it dies and starts
// the next one after a gap. Everything runs on the thread that called Init.
class SelfMonitoring {
 public:
  explicit SelfMonitoring(const Program::InitParams& params)
      : main_thread_id_(std::this_thread::get_id()),
        params_(params),
        death_stat_(kDeathWindowUsecs, 60) {}

  // Returns in the worker only.
  void Run();

 private:
  struct ChildInfo {
    explicit ChildInfo(int32_t p) : pid(p) {}
    int32_t pid;
    int32_t status = -1;
    int64_t first_kill_msecs = -1;
    int64_t num_failed_pings = 0;
  };

  void CheckMainThread() const {
    CHECK(std::this_thread::get_id() == main_thread_id_);
  }

  // Number of worker deaths in the last minute.
  int64_t DeathsInLastMinute(int64_t now_usecs) const {
    return death_stat_.Get(now_usecs);
  }

  void SetUpChild(int32_t parent_pid);
  // Waits for SIGCHLD until the current worker died; true then.
  bool WaitForChildDeath();
  // Handles one batch of SIGCHLD: true when the current worker died.
  bool HandleSigChild();

  const std::thread::id main_thread_id_;
  const Program::InitParams params_;
  SlidingWindowStat death_stat_;
  std::unique_ptr<ChildInfo> child_info_;
};

void SelfMonitoring::SetUpChild(int32_t parent_pid) {
  google::ShutdownGoogleLogging();
  Program::SetLoggingName(Program::ProgramName());
  Program::InitLoggingAndFailureHandler();
  PCHECK(!prctl(PR_SET_PDEATHSIG, SIGKILL));
  // The parent may have died before the death signal was armed.
  if (getppid() != parent_pid) _exit(1);
  LOG(INFO) << "Current process " << getpid() << " was forked by parent "
            << parent_pid;
  if (DeathsInLastMinute(WallTime::NowUsecs()) >=
      FLAGS_self_monitoring_coredump_threshold) {
    LOG(INFO) << "Disabling core dumps because of recent failures.";
    struct rlimit rlim;
    if (getrlimit(RLIMIT_CORE, &rlim) != 0) {
      PLOG(ERROR) << "Error disabling core dumps for child: " << getpid();
    } else {
      rlim.rlim_cur = 0;
      if (setrlimit(RLIMIT_CORE, &rlim) != 0) {
        PLOG(ERROR) << "Error disabling core dumps for child: " << getpid();
      }
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  child_info_.reset();
  MallocWrapper::CPUProfile::CPUProfilerRegisterThread();
  MetricsExporter::AddUptime(false, Program::ProgramName());
  MallocWrapper::Init();
}

bool SelfMonitoring::HandleSigChild() {
  CheckMainThread();
  VLOG(1) << "SigChildHandler";
  std::vector<std::pair<int32_t, int>> reaped;
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG | WUNTRACED | WCONTINUED);
    if (pid <= 0) break;
    LOG(INFO) << "waitpid() returned pid=" << pid;
    reaped.emplace_back(pid, status);
  }
  if (reaped.empty()) {
    LOG(WARNING) << "Spurious SIGCHLD!";
    return false;
  }
  for (const auto& [pid, status] : reaped) {
    if (!child_info_ || pid != child_info_->pid) {
      LOG(INFO) << "Unrecognized pid: " << pid;
      continue;
    }
    if (WIFSTOPPED(status)) {
      LOG(INFO) << "Child with pid " << pid
                << " was found to be stopped by signal " << WSTOPSIG(status)
                << " not spawning another child and waiting until the current "
                   "child is continued.";
      return false;
    }
    if (WIFCONTINUED(status)) {
      LOG(INFO) << "Child with pid " << pid << " was continued.";
      return false;
    }
    if (WIFSIGNALED(status)) {
      LOG(INFO) << "Child with pid " << pid
                << " was killed by signal: " << WTERMSIG(status);
      if (FLAGS_self_monitoring_do_not_restart_after_sigsegv &&
          WTERMSIG(status) == SIGSEGV) {
        LOG(ERROR) << "Hanging the parent process because child died with "
                      "SIGSEGV. Please restart the server with stop/start "
                      "scripts. This functionality is controlled by "
                      "FLAGS_self_monitoring_do_not_restart_after_sigsegv.";
        HangForever();
      }
    } else if (WIFEXITED(status)) {
      LOG(INFO) << "Child with pid " << pid << " exited with status "
                << WEXITSTATUS(status);
      if (FLAGS_self_monitoring_do_not_restart_after_child_exit) {
        LOG(ERROR) << "Hanging the parent process because child exited. "
                      "Please restart using start/stop scripts to come out of "
                      "this state. This functionality is controlled by "
                      "FLAGS_self_monitoring_do_not_restart_after_child_exit";
        HangForever();
      }
    } else {
      LOG(INFO) << "Unknown condition for child " << pid
                << ". Going ahead and spawning another child anyway.";
    }
    child_info_->status = status;
    return true;
  }
  return false;
}

bool SelfMonitoring::WaitForChildDeath() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  for (;;) {
    siginfo_t info;
    const int sig = sigwaitinfo(&set, &info);
    if (sig < 0) {
      if (errno == EINTR) continue;
      PLOG(FATAL) << "sigwaitinfo";
    }
    if (HandleSigChild()) return true;
  }
}

void SelfMonitoring::Run() {
  // SIGCHLD is taken synchronously by the parent's loop.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  PCHECK(sigprocmask(SIG_BLOCK, &set, nullptr) == 0);

  if (!params_.health_check_uri.empty()) {
    LOG(WARNING) << "Using " << params_.health_check_uri
                 << " for health checking is not available in this build; "
                    "only deaths of the child are detected.";
  }

  for (;;) {
    CheckMainThread();
    CHECK(!child_info_);
    LOG(INFO) << "Setting up the address space for a child.";
    const int32_t parent_pid = getpid();
    google::FlushLogFiles(google::GLOG_INFO);
    const pid_t child_pid = fork();
    PCHECK(child_pid >= 0);
    if (child_pid == 0) {
      SetUpChild(parent_pid);
      return;
    }
    CHECK_EQ(getpid(), parent_pid) << "This must run in the parent!";
    g_raise_unresponsive_child_death_alert = false;
    child_info_ = std::make_unique<ChildInfo>(child_pid);
    LOG(INFO) << "This process pid=" << getpid()
              << " forked a child process: pid=" << child_pid;
    google::FlushLogFiles(google::GLOG_INFO);

    WaitForChildDeath();
    CheckMainThread();

    const int64_t now = WallTime::NowUsecs();
    death_stat_.AddValue(1, now);
    int64_t gap_msecs = FLAGS_self_monitoring_restart_gap_msecs;
    if (DeathsInLastMinute(now) >= FLAGS_self_monitoring_coredump_threshold &&
        params_.crash_loop_restart_delay_secs > 0) {
      gap_msecs = params_.crash_loop_restart_delay_secs * 1000;
      LOG(INFO) << "Will restart child after(msecs) " << gap_msecs
                << " as it was detected to be crash looping";
    }
    const int32_t pid = child_info_->pid;
    const int status = child_info_->status;
    child_info_.reset();
    LOG(INFO) << "Reaped a crashed child process";
    if (params_.child_death_callback) params_.child_death_callback(pid, status);
    LOG(INFO) << "Sleeping " << gap_msecs
              << " ms before restarting the child process(s)...";
    WallTime::SleepMsecs(gap_msecs);
  }
}

void Program::RunSelfMonitoring(const InitParams& params) {
  // Lives on the main thread's stack for as long as the parent runs; the
  // worker leaves it behind when Run returns.
  SelfMonitoring monitor(params);
  monitor.Run();
}

bool Program::CanRaiseUnresponsiveChildDeathAlert() {
  return g_raise_unresponsive_child_death_alert;
}

void Program::EnsureExclusivity() {
  const char* const kPath = "/proc/self/exe";
  const int fd = open(kPath, O_RDONLY | O_CLOEXEC);
  PCHECK(fd > 0);
  FileUnlocker& unlocker = GetFileUnlocker();
  CHECK(unlocker.fd < 0) << "file_unlock_runner.IsEmpty() ";
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    PCHECK(errno == EWOULDBLOCK);
    LOG(ERROR) << "Another instance of this program is already running. "
                  "Retrying after 15 seconds.";
    WallTime::SleepMsecs(15000);
  }
  unlocker.fd = fd;
  unlocker.path = kPath;
}

}  // namespace velantra::misc
