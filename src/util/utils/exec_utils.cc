#include "util/utils/exec_utils.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/misc/subprocess.h"
#include "util/utils/duration.h"

DEFINE_string(post_execute_cmd_delay_duration, "0", "Delay duration after executing a command.");
DEFINE_int64(exec_output_limit_bytes, int64_t{64} << 20,
             "Most output of one command that is kept; the rest is read and counted, and the "
             "run fails.");

namespace {
bool ValidateDelay(const char*, const std::string& v) {
  return velantra::utils::ParseDuration(v).has_value();
}
const bool kDelayValidator =
    gflags::RegisterFlagValidator(&FLAGS_post_execute_cmd_delay_duration, &ValidateDelay);
bool ValidatePositive(const char*, int64_t v) { return v > 0; }
const bool kLimitValidator =
    gflags::RegisterFlagValidator(&FLAGS_exec_output_limit_bytes, &ValidatePositive);
}  // namespace

namespace velantra::utils {
namespace {

constexpr char kMask[] = "****";
constexpr char kPasswordPrefix[] = "--password=";

std::mutex g_mu;
std::shared_ptr<ExecuteUtilServicer> g_servicer;

std::string GoStyleErrno(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string Secs(Duration d) {
  std::ostringstream secs;
  secs << std::chrono::duration<double>(d).count();
  return secs.str();
}

// Termination forwarding. The handler only records the signal and wakes the
// runs through a pipe that is never drained, so every run sees it.
std::atomic<bool> g_forwarding{false};
std::atomic<int> g_term_signal{0};
std::atomic<int> g_active_runs{0};
std::atomic<int64_t> g_term_grace_nsecs{0};
int g_term_pipe[2] = {-1, -1};

void OnTerminationSignal(int sig) {
  const int saved_errno = errno;
  int none = 0;
  g_term_signal.compare_exchange_strong(none, sig);
  if (g_active_runs.load() == 0) {
    // Nothing to stop: end as the signal would have (delivered on return).
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  } else {
    char c = 1;
    (void)!::write(g_term_pipe[1], &c, 1);
  }
  errno = saved_errno;
}

[[noreturn]] void EndByTerminationSignal(int sig) {
  LOG(WARNING) << "Ending on signal " << sig << " after stopping the running commands.";
  google::FlushLogFiles(google::GLOG_INFO);
  std::cout.flush();
  std::fflush(nullptr);
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

// A run leaves; the last one out ends the process when a termination came.
void LeaveRun() {
  if (g_active_runs.fetch_sub(1) == 1 && g_term_signal.load() != 0) {
    EndByTerminationSignal(g_term_signal.load());
  }
}

// Whether the child has ended, without reaping it: while it is unreaped its
// pid, which names its process group, cannot be taken by another process.
bool ChildEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid != 0;
}

// A descriptor that turns readable when the child ends; -1 where the kernel
// has none (the loop then looks every few milliseconds).
int ChildEndFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

struct RunOutcome {
  std::string output;
  int64_t dropped_bytes = 0;
  size_t limit_bytes = 0;
  bool timed_out = false;
  int term_signal = 0;
};

// Reads the child's output until it and every holder of its output are done,
// the time limit passes, or a termination signal comes. Kills the group where
// the run is cut short; leaves the child unreaped.
RunOutcome ReadUntilDone(Subprocess& proc, const ExecOptions& options) {
  using SteadyClock = std::chrono::steady_clock;
  Clock& clock = ProcessClock();
  const pid_t pid = proc.pid();
  const bool limited = options.time_limit.count() > 0;
  const auto now0 = SteadyClock::now();
  const Duration real_limit = limited ? clock.RealDuration(options.time_limit) : Duration(0);
  const auto deadline = real_limit < SteadyClock::time_point::max() - now0
                            ? now0 + real_limit
                            : SteadyClock::time_point::max();
  const Duration output_grace = clock.RealDuration(options.output_grace);
  const auto cap = static_cast<size_t>(std::max<int64_t>(FLAGS_exec_output_limit_bytes, 1));

  RunOutcome out;
  out.limit_bytes = cap;
  const int fd = proc.stdoutFd();
  const int end_fd = ChildEndFd(pid);
  bool eof = false, ended = false;
  SteadyClock::time_point grace_end{}, term_end{};
  char buf[65536];
  while (true) {
    if (!ended && ChildEnded(pid)) {
      ended = true;
      grace_end = SteadyClock::now() + output_grace;
    }
    if (out.term_signal == 0 && g_forwarding.load() && g_term_signal.load() != 0) {
      out.term_signal = g_term_signal.load();
      ::kill(-pid, out.term_signal);
      term_end = SteadyClock::now() +
                 clock.RealDuration(Duration(g_term_grace_nsecs.load()));
    }
    if (eof && ended) break;
    const auto now = SteadyClock::now();
    SteadyClock::time_point until = SteadyClock::time_point::max();
    if (out.term_signal != 0) {
      until = term_end;
    } else {
      if (limited) until = deadline;
      if (ended) until = std::min(until, grace_end);
    }
    if (now >= until) {
      // A program that ended is not cut short for what its children hold.
      out.timed_out = out.term_signal == 0 && !ended && limited && now >= deadline;
      break;
    }
    int wait_ms = -1;
    if (until != SteadyClock::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
      wait_ms = static_cast<int>(std::min<int64_t>(left, 1 << 30));
    }
    struct pollfd p[3];
    int n = 0;
    int pipe_at = -1;
    if (!eof) {
      pipe_at = n;
      p[n++] = {fd, POLLIN, 0};
    }
    if (!ended) {
      if (end_fd >= 0) {
        p[n++] = {end_fd, POLLIN, 0};
      } else {
        wait_ms = wait_ms < 0 ? 10 : std::min(wait_ms, 10);
      }
    }
    if (g_forwarding.load() && out.term_signal == 0) p[n++] = {g_term_pipe[0], POLLIN, 0};
    int r = ::poll(p, static_cast<nfds_t>(n), wait_ms);
    if (r <= 0 || pipe_at < 0 || p[pipe_at].revents == 0) continue;
    ssize_t got = ::read(fd, buf, sizeof(buf));
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      eof = true;
      continue;
    }
    size_t room = cap - std::min(cap, out.output.size());
    size_t keep = std::min(room, static_cast<size_t>(got));
    out.output.append(buf, keep);
    out.dropped_bytes += got - static_cast<ssize_t>(keep);
  }
  if (end_fd >= 0) ::close(end_fd);
  if (out.timed_out || out.term_signal != 0) ::kill(-pid, SIGKILL);
  return out;
}

}  // namespace

std::string TrimWhitespace(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string MaskedCommandLine(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& secrets) {
  std::string line = program;
  for (const auto& a : args) {
    line += ' ';
    if (a.starts_with(kPasswordPrefix)) {
      line += std::string(kPasswordPrefix) + kMask;
    } else if (!a.empty() && std::find(secrets.begin(), secrets.end(), a) != secrets.end()) {
      line += kMask;
    } else {
      line += a;
    }
  }
  return line;
}

Duration PostExecuteDelay() {
  auto d = ParseDuration(FLAGS_post_execute_cmd_delay_duration);
  return d ? *d : Duration(0);
}

ExecResult ExecuteUtils::Execute(const std::string& program, const std::vector<std::string>& args,
                                 const ExecOptions& options) {
  const std::string masked = MaskedCommandLine(program, args, options.secrets);
  VLOG(2) << masked;

  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());

  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  Subprocess::Options opts;
  opts.stdin_fd(devnull >= 0 ? devnull : Subprocess::CLOSE_FD)
      .stdout_fd(Subprocess::PIPE)
      .fd(2, 1)  // one capture, in the order written
      .closeOtherFds()
      .newProcessGroup(true)
      .deathSignal(SIGKILL);
  if (program.find('/') == std::string::npos) opts.usePath();

  g_active_runs.fetch_add(1);
  if (g_forwarding.load() && g_term_signal.load() != 0) {
    const int sig = g_term_signal.load();
    if (devnull >= 0) ::close(devnull);
    LeaveRun();  // the last run out ends the process
    return {"", Err("Not running [" + masked + "]: ending on signal " + std::to_string(sig)), -1};
  }
  std::string output;
  std::string cause;
  int exit_status = -1;
  {
    Subprocess proc(argv, opts);
    if (devnull >= 0) ::close(devnull);
    if (proc.spawnErrno() != 0) {
      cause = "fork/exec " + program + ": " + GoStyleErrno(proc.spawnErrno());
      proc.closeAll();
      proc.wait();
    } else {
      RunOutcome run = ReadUntilDone(proc, options);
      output = std::move(run.output);
      proc.closeAll();
      ProcessReturnCode rc = proc.wait();
      if (rc.exited() && !run.timed_out && run.term_signal == 0) exit_status = rc.exitStatus();
      if (run.timed_out) {
        cause = "killed after a run time limit of " + Secs(options.time_limit) + " secs";
      } else if (run.term_signal != 0) {
        cause = "stopped on signal " + std::to_string(run.term_signal);
      } else if (rc.killed()) {
        cause = "signal " + std::to_string(rc.killSignal());
      } else if (rc.exitStatus() != 0) {
        cause = "exit status " + std::to_string(rc.exitStatus());
      }
      if (run.dropped_bytes > 0) {
        if (!cause.empty()) cause += "; ";
        cause += "output of " + std::to_string(output.size() + run.dropped_bytes) +
                 " bytes is over the limit of " + std::to_string(run.limit_bytes) +
                 " bytes, only the first " + std::to_string(output.size()) + " bytes are kept";
      }
    }
  }

  ExecResult result;
  result.output = TrimWhitespace(output);
  result.exit_status = exit_status;
  if (!cause.empty()) {
    result.err = Err("Failed to execute [" + masked + "], Error: " + cause +
                     ", Output: " + result.output);
    LOG(WARNING) << result.err.text();
  }
  LeaveRun();  // ends the process after a termination
  Duration delay = PostExecuteDelay();
  if (delay.count() > 0) ProcessClock().SleepFor(delay);
  return result;
}

void ForwardTerminationToRuns(Duration grace) {
  g_term_grace_nsecs.store(grace.count());
  static std::once_flag once;
  std::call_once(once, [] {
    PCHECK(::pipe2(g_term_pipe, O_CLOEXEC | O_NONBLOCK) == 0) << "termination pipe";
    struct sigaction sa {};
    sa.sa_handler = &OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    g_forwarding.store(true);
  });
}

std::shared_ptr<ExecuteUtilServicer> SharedExUtils() {
  std::lock_guard<std::mutex> l(g_mu);
  if (!g_servicer) g_servicer = std::make_shared<ExecuteUtils>();
  return g_servicer;
}

ExecuteUtilServicer& ExUtils() { return *SharedExUtils(); }

void SetExUtilsForTesting(std::shared_ptr<ExecuteUtilServicer> servicer) {
  std::lock_guard<std::mutex> l(g_mu);
  g_servicer = std::move(servicer);
}

ExecResult Execute(const std::string& program, const std::vector<std::string>& args,
                   const ExecOptions& options) {
  return SharedExUtils()->Execute(program, args, options);
}

}  // namespace velantra::utils
