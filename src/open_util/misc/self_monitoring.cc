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
#include "open_util/base/monotonic_time.h"
#include "open_util/base/walltime.h"
#include "open_util/misc/metrics_exporter.h"
#include "open_util/misc/program.h"
#include "open_util/net/http_client.h"
#include "open_util/net/http_connection.h"
#include "open_util/net/http_rpc.h"
#include "open_util/net/ip6_address.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/thread_id.h"
#include "open_util/w3/http_uri.h"

// Two other times are derived from this one: the http client's idle time-out is twice it, and the
// change from SIGABRT to SIGKILL comes three times it after the first kill, so 20 and 30 seconds
// by default.
DEFINE_int32(self_monitoring_ping_interval_secs, 10,
             "If the self monitoring relative URI is specified to periodically "
             "ping the child with HTTP GET requests, this specifies the "
             "interval after which such requests are to be sent.");
DEFINE_int32(self_monitoring_http_timeout_secs, 5,
             "Timeout a HTTP GET request sent to the child after this much "
             "time.");
// After a kill() the next health check goes out once this time has passed, and only its failure
// leads to the next kill(). The real gap therefore includes the time that check takes.
DEFINE_int32(self_monitoring_kill_interval_secs, 1,
             "Specifies the interval after which such kill() is retried.");
// With 1, the first failure is retried at once and the second one in a row leads to the kill.
DEFINE_int32(self_monitoring_http_retries, 1,
             "Number of times to retry the health monitoring HTTP request "
             "before restarting the child.");
DEFINE_bool(self_monitoring_http_client_ignore_connection_errors, true,
            "Sets the corresponding flag for the self monitoring http client. "
            "See http_client for detailed documentation.");
// Used for ordinary deaths. While the worker is crash looping, a positive
// crash_loop_restart_delay_secs takes its place.
DEFINE_int32(self_monitoring_restart_gap_msecs, 250,
             "Rather than starting the next child immediately after detecting "
             "a death, a gap of this time time will be observed.");
// Compared with >=, so by default the third death within the minute already counts. The same
// number also switches Run to the crash loop delay.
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

// pause() returns after a handled signal, hence the loop. SigChildHandler calls this on the event
// loop's thread, so health checks and restarts stop as well.
[[noreturn]] void HangForever() {
  for (;;) pause();
}

// Releases the exclusivity lock when the process exits. A forked worker
// shares the locked open file, and unlocking it there would release the
// monitor's lock too: only the process that took the lock releases it.
struct FileUnlocker {
  int fd = -1;
  pid_t owner_pid = -1;
  std::string path;
  // Runs at normal process exit, as the object is a function-local static. A negative fd means
  // that no lock was taken.
  ~FileUnlocker() {
    if (fd < 0) return;
    if (getpid() != owner_pid) {
      // Closing an inherited descriptor leaves the lock in place while the monitor still has its
      // own; an explicit LOCK_UN would drop it for both.
      close(fd);
      return;
    }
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

// Supervises the worker process: forks it, watches it through SIGCHLD and
// optional HTTP health checks, kills it when it stops answering and starts
// the next one after each death. Everything runs on the thread that called
// Init: the event driver has no workers and its loop runs inside Listen.
class SelfMonitoring {
 public:
  explicit SelfMonitoring(const Program::InitParams& params)
      : main_thread_id_(std::this_thread::get_id()),
        params_(params),
        death_stat_(kDeathWindowUsecs, 60) {}

  // Returns in the worker only.
  void Run();

 private:
  // State of one worker, replaced as a whole for each fork so that no count, time or timer id
  // carries over to the next. In the numeric fields -1 means not set yet.
  struct ChildInfo {
    explicit ChildInfo(int32_t p) : pid(p) {}
    int32_t pid;
    int32_t status = -1;
    // Monotonic time of the first kill, so changes to the wall clock cannot bring SIGKILL forward
    // or put it off.
    int64_t first_kill_msecs = -1;
    // Failures in a row; one good answer sets it back to 0.
    int64_t num_failed_pings = 0;
    // The callbacks reach the current worker through child_info_. Wrapping them here lets Run
    // silence those of a dead worker before a new one takes its place.
    thread::CallbackMuter muter;
    std::unique_ptr<net::HttpClient> http_client;
    std::function<void()> health_check_cb;
    // Is -1 while no check is scheduled, for instance while a request is in flight.
    int64_t health_check_timer_id = -1;
    std::unique_ptr<w3::HttpUri> uri;
  };

  // The members have no lock; they rely on being used from this one thread.
  void CheckMainThread() const {
    CHECK(std::this_thread::get_id() == main_thread_id_);
  }

  // Number of worker deaths in the last minute.
  int64_t DeathsInLastMinute(int64_t now_usecs) const {
    return death_stat_.Get(now_usecs);
  }

  void SetUpChild(int32_t parent_pid);
  void SigChildHandler();
  void ConfigureHealthChecks();
  void SendHealthCheck();
  void HealthCheckDone(const net::HttpRpc::Ptr& rpc);
  void ArmHealthCheck(int64_t delay_msecs);
  void KillUnresponsiveChild();

  const std::thread::id main_thread_id_;
  const Program::InitParams params_;
  SlidingWindowStat death_stat_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::unique_ptr<ChildInfo> child_info_;
};

// Turns the forked copy into a worker: it reopens the logs, ties the worker's life to the parent's
// and gives up the monitor's event driver and signal mask. Afterwards Run returns and start-up
// goes on.
void SelfMonitoring::SetUpChild(int32_t parent_pid) {
  google::ShutdownGoogleLogging();
  Program::SetLoggingName(Program::ProgramName());
  Program::InitLoggingAndFailureHandler();
  // Linux sends this signal when the thread that forked ends, not just the process. Here that is
  // the main thread, which stays in Run.
  PCHECK(!prctl(PR_SET_PDEATHSIG, SIGKILL));
  // The parent may have died before the death signal was armed.
  if (getppid() != parent_pid) _exit(1);
  LOG(INFO) << "Current process " << getpid() << " was forked by parent "
            << parent_pid;
  // The fork copied death_stat_, and the parent counts a death before forking again, so the worker
  // sees how often its predecessors died.
  if (DeathsInLastMinute(WallTime::NowUsecs()) >=
      FLAGS_self_monitoring_coredump_threshold) {
    LOG(INFO) << "Disabling core dumps because of recent failures.";
    struct rlimit rlim;
    if (getrlimit(RLIMIT_CORE, &rlim) != 0) {
      PLOG(ERROR) << "Error disabling core dumps for child: " << getpid();
    } else {
      // Only the soft limit drops to 0. The hard limit stays, so core dumps can be turned on again
      // later without privileges.
      rlim.rlim_cur = 0;
      if (setrlimit(RLIMIT_CORE, &rlim) != 0) {
        PLOG(ERROR) << "Error disabling core dumps for child: " << getpid();
      }
    }
  }
  MallocWrapper::CPUProfile::CPUProfilerRegisterThread();
  MetricsExporter::AddUptime(false, Program::ProgramName());
  // The monitor's driver belongs to the parent.
  ed_->UnregisterSignal(SIGCHLD);
  child_info_.reset();
  ed_.reset();
  // Reading SIGCHLD through a signalfd needs the signal blocked, and the mask is inherited across
  // fork. Left blocked, it would not reach a handler the worker installs for its own children.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  MallocWrapper::Init();
}

// Several SIGCHLDs can merge into one, so waitpid is repeated until nothing is left before the
// batch is handled. The worker's death makes Listen return, which puts Run back in charge; stops
// and continues are only logged.
void SelfMonitoring::SigChildHandler() {
  CheckMainThread();
  VLOG(1) << "SigChildHandler";
  std::vector<std::pair<int32_t, int>> reaped;
  for (;;) {
    int status = 0;
    // WNOHANG keeps the event loop from blocking. The -1 also collects children other than the
    // worker, and the last two flags report stops and continues, which must not be taken for a
    // death.
    const pid_t pid = waitpid(-1, &status, WNOHANG | WUNTRACED | WCONTINUED);
    // Zero means that no child has news, -1 for example that none is left.
    if (pid <= 0) break;
    LOG(INFO) << "waitpid() returned pid=" << pid;
    reaped.emplace_back(pid, status);
  }
  if (reaped.empty()) {
    LOG(WARNING) << "Spurious SIGCHLD!";
    return;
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
      // A death reaped later in this batch has no SIGCHLD of its own left.
      continue;
    }
    if (WIFCONTINUED(status)) {
      LOG(INFO) << "Child with pid " << pid << " was continued.";
      continue;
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
    // A check that is still scheduled must not fire for a dead worker. One already in flight has
    // no timer id; Run mutes its callback instead.
    if (child_info_->health_check_timer_id != -1) {
      ed_->Cancel(child_info_->health_check_timer_id);
      child_info_->health_check_timer_id = -1;
    }
    // Run picks this up after Listen returns and passes it to the death callback.
    child_info_->status = status;
    ed_->UnblockListen(-1, thread::ThreadId::Self().value());
    return;
  }
}

// Callers come here only when no check is scheduled, so there is at most one timer to cancel. A
// delay of 0 still goes through the event loop rather than calling directly.
void SelfMonitoring::ArmHealthCheck(int64_t delay_msecs) {
  child_info_->health_check_timer_id =
      ed_->Add(child_info_->health_check_cb, static_cast<int>(delay_msecs));
}

void SelfMonitoring::ConfigureHealthChecks() {
  LOG(INFO) << "Using " << params_.health_check_uri << " for health checking.";
  CHECK(child_info_);
  child_info_->uri = std::make_unique<w3::HttpUri>();
  child_info_->uri->Reset(params_.health_check_uri);
  net::HttpClient::Params client_params;
  // Longer than the gap between pings, so that a connection can last from one ping to the next
  // when it is not renewed each time.
  client_params.idle_timeout_secs = 2 * FLAGS_self_monitoring_ping_interval_secs;
  client_params.ignore_connection_errors =
      FLAGS_self_monitoring_http_client_ignore_connection_errors;
  child_info_->http_client = std::make_unique<net::HttpClient>(
      ed_, net::Ip6Address(child_info_->uri->host), child_info_->uri->port,
      client_params);
  // Wrapped once here; each later ArmHealthCheck schedules the wrapped function.
  child_info_->health_check_cb = [this] { SendHealthCheck(); };
  child_info_->muter.Wrap(&child_info_->health_check_cb);
  // The first check comes a full interval after the fork, which gives the worker time to start up.
  ArmHealthCheck(FLAGS_self_monitoring_ping_interval_secs * 1000LL);
}

void SelfMonitoring::SendHealthCheck() {
  CHECK(child_info_);
  // The timer has just fired, so its id is stale and must not be cancelled by SigChildHandler.
  child_info_->health_check_timer_id = -1;
  if (FLAGS_self_monitoring_new_connection_per_healthcheck_ping) {
    child_info_->http_client->TerminateConnection(
        net::HttpConnection::TerminateReason::kShuttingDown);
  }
  net::HttpRpc::Ptr rpc = child_info_->http_client->CreateHttpRpc();
  rpc->set_type(net::HttpRpc::kGet);
  rpc->request()->set_uri(child_info_->uri->path.empty()
                              ? std::string("/")
                              : child_info_->uri->path);
  // The callback holds rpc by value, so the response is still there when HealthCheckDone reads it.
  std::function<void()> done = [this, rpc] { HealthCheckDone(rpc); };
  child_info_->muter.Wrap(&done);
  rpc->SendRequest(done, FLAGS_self_monitoring_http_timeout_secs * 1000);
}

void SelfMonitoring::HealthCheckDone(const net::HttpRpc::Ptr& rpc) {
  CheckMainThread();
  CHECK(child_info_);
  // Counted as failed first, then cleared only for a parsed response with kOk. Any other status
  // code counts just like no answer.
  ++child_info_->num_failed_pings;
  if (rpc->rpc_status() == net::HttpRpc::kResponseParsed &&
      rpc->response()->status_code() == net::HttpRpc::Response::kOk) {
    child_info_->num_failed_pings = 0;
  } else if (rpc->rpc_status() != net::HttpRpc::kResponseParsed) {
    LOG(WARNING) << "Health check request failed. RpcStatus: "
                 << rpc->rpc_status();
  } else {
    LOG(WARNING) << "Health check request failed. Http response code: "
                 << rpc->response()->status_code();
  }
  // With the default of 1 retry the limit is 2: a first failure gives 1 < 2 and a new check
  // without delay, a second gives 2 and goes on to the kill. A good answer waits the full ping
  // interval.
  if (child_info_->num_failed_pings < FLAGS_self_monitoring_http_retries + 1) {
    ArmHealthCheck(child_info_->num_failed_pings == 0
                       ? FLAGS_self_monitoring_ping_interval_secs * 1000LL
                       : 0);
    return;
  }
  KillUnresponsiveChild();
}

// Sends one signal per call. The worker stays the current one until its SIGCHLD is handled, so
// this comes round again after each failed check while it lives.
void SelfMonitoring::KillUnresponsiveChild() {
  const int32_t pid = child_info_->pid;
  // A stopped process does not act on SIGABRT until it is continued.
  kill(pid, SIGCONT);
  const int64_t now_msecs = MonotonicTime::Now() / 1000000;
  int signal_number = SIGABRT;
  if (child_info_->first_kill_msecs == -1) {
    child_info_->first_kill_msecs = now_msecs;
  } else if (now_msecs - child_info_->first_kill_msecs >=
             3LL * FLAGS_self_monitoring_ping_interval_secs * 1000) {
    // SIGABRT comes first because it can leave a core dump; a worker may catch or block it, but
    // not SIGKILL. With a ping interval of 10 the change comes 30 seconds after the first attempt.
    signal_number = SIGKILL;
  }
  // Called before the signal goes out, while the process can still be examined.
  if (params_.pre_kill_callback) {
    LOG(INFO) << "Invoking pre-kill callback for child: " << pid;
    params_.pre_kill_callback(pid, signal_number);
  }
  LOG(WARNING) << "Killing process pid=" << pid
               << " with signal=" << signal_number << " because it did not "
               << "respond " << child_info_->num_failed_pings << " times.";
  // A failure is only logged, as the next round tries again.
  if (kill(pid, signal_number) != 0) {
    PLOG(WARNING) << "kill(" << signal_number << ") for child with pid=" << pid
                  << " failed.";
  }
  g_raise_unresponsive_child_death_alert = true;
  // Goes through another health check instead of straight to the next kill, so a worker that
  // answers again is left running. The failure count is kept, so a single further failure is
  // enough.
  ArmHealthCheck(FLAGS_self_monitoring_kill_interval_secs * 1000LL);
}

// One turn of the loop is one worker's life: fork, watch it inside Listen, clean up, wait, start
// over. The parent does not leave the loop, while the child leaves it right after the fork.
void SelfMonitoring::Run() {
  ed_ = std::make_shared<thread::EventDriver>(0, "self_monitoring");
  // Registered before the first fork, so that a worker dying at once is still noticed when Listen
  // starts.
  ed_->RegisterSignal(SIGCHLD,
                      [this](const signalfd_siginfo*) { SigChildHandler(); });
  for (;;) {
    CheckMainThread();
    CHECK(!child_info_);
    LOG(INFO) << "Setting up the address space for a child.";
    const int32_t parent_pid = getpid();
    // Lines still in the log buffers would be copied by the fork and could be written by both
    // processes.
    google::FlushLogFiles(google::GLOG_INFO);
    const pid_t child_pid = fork();
    PCHECK(child_pid >= 0);
    if (child_pid == 0) {
      SetUpChild(parent_pid);
      return;
    }
    CHECK_EQ(getpid(), parent_pid) << "This must run in the parent!";
    // Cleared only after the fork: the new worker inherits the old value and can tell whether its
    // predecessor was killed for not answering.
    g_raise_unresponsive_child_death_alert = false;
    // Has to be in place before Listen, since SigChildHandler skips pids that do not match it.
    child_info_ = std::make_unique<ChildInfo>(child_pid);
    LOG(INFO) << "This process pid=" << thread::ThreadId::KernelVal()
              << " forked a child process: pid=" << child_pid;
    google::FlushLogFiles(google::GLOG_INFO);
    if (!params_.health_check_uri.empty()) ConfigureHealthChecks();

    ed_->Listen();
    CheckMainThread();
    // Copied out, because child_info_ is gone by the time the death callback needs them.
    const int32_t pid = child_info_->pid;
    const int status = child_info_->status;
    // Late completions of the dead worker's checks must not touch the next.
    child_info_->muter.MuteCallbacks();
    child_info_->muter.WaitForCompletion(__FILE__, __LINE__);
    // Destroyed after the muting, so a request it still holds cannot call back into this object.
    child_info_->http_client.reset();

    const int64_t now = WallTime::NowUsecs();
    // Counted before the check below, so the present death is included: with a threshold of 3, the
    // third one within 60 seconds already brings the longer delay.
    death_stat_.AddValue(1, now);
    int64_t gap_msecs = FLAGS_self_monitoring_restart_gap_msecs;
    if (DeathsInLastMinute(now) >= FLAGS_self_monitoring_coredump_threshold &&
        params_.crash_loop_restart_delay_secs > 0) {
      gap_msecs = params_.crash_loop_restart_delay_secs * 1000;
      LOG(INFO) << "Will restart child after(msecs) " << gap_msecs
                << " as it was detected to be crash looping";
    }
    // The CHECK at the top of the loop expects no worker to be set.
    child_info_.reset();
    LOG(INFO) << "Reaped a crashed child process";
    // Runs before the next fork clears the alert flag, so the callback can still ask whether this
    // worker was killed for not answering.
    if (params_.child_death_callback) params_.child_death_callback(pid, status);
    LOG(INFO) << "Sleeping " << gap_msecs
              << " ms before restarting the child process(s)...";
    // Blocks the thread and with it the event loop, which has no worker to watch right now.
    WallTime::SleepMsecs(gap_msecs);
  }
}

void Program::RunSelfMonitoring(const InitParams& params) {
  // Lives on the main thread's stack for as long as the parent runs; the
  // worker leaves it behind when Run returns.
  SelfMonitoring monitor(params);
  // In the worker this returns and monitor is destroyed there too; SetUpChild has already released
  // the event driver.
  monitor.Run();
}

// In a worker the value is the one copied at its fork, so it describes the worker before it. In
// the parent it describes the current or just ended one.
bool Program::CanRaiseUnresponsiveChildDeathAlert() {
  return g_raise_unresponsive_child_death_alert;
}

// Takes an exclusive flock on the running executable, waiting as long as another process holds it.
// The lock belongs to the file itself, so a copy of the program elsewhere does not count as the
// same one.
void Program::EnsureExclusivity() {
  const char* const kPath = "/proc/self/exe";
  const int fd = open(kPath, O_RDONLY | O_CLOEXEC);
  PCHECK(fd > 0);
  FileUnlocker& unlocker = GetFileUnlocker();
  // A second call would open the file separately, conflict with this process's own lock and wait
  // forever.
  CHECK(unlocker.fd < 0) << "file_unlock_runner.IsEmpty() ";
  for (;;) {
    // LOCK_NB makes a held lock return at once, so that the wait can be logged between attempts.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    PCHECK(errno == EWOULDBLOCK);
    LOG(ERROR) << "Another instance of this program is already running. "
                  "Retrying after 15 seconds.";
    WallTime::SleepMsecs(15000);
  }
  // Stored only once the lock is held, so an exit during the wait does not try to release it.
  unlocker.fd = fd;
  unlocker.owner_pid = getpid();
  unlocker.path = kPath;
}

}  // namespace velantra::misc
