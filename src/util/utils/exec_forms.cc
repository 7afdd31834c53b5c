// The sudo, timed, retry and pipeline forms of the executor.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <glog/logging.h>

#include "util/misc/subprocess.h"
#include "util/utils/exec_utils.h"
#include "util/utils/ip_util.h"
#include "util/utils/node_root.h"

namespace velantra::utils {
namespace {

// The program and arguments actually started for a run as root.
std::pair<std::string, std::vector<std::string>> SudoForm(const std::string& program,
                                                          const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  std::string started;
  const std::string wrapper = NodePath(kSudoWrapperScript);
  if (RegularFileExists(kSudoWrapperScript)) {
    started = wrapper;
    argv = {kSudo, "-n"};
  } else {
    started = kSudo;
    argv = {"-n"};
  }
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return {started, argv};
}

std::string StrError(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

ExecResult ExecuteUtilServicer::SudoExecute(const std::string& program,
                                            const std::vector<std::string>& args,
                                            const ExecOptions& options) {
  auto [started, argv] = SudoForm(program, args);
  return Execute(started, argv, options);
}

std::string ExecuteUtilServicer::SudoExecuteOrPanic(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    const ExecOptions& options) {
  ExecResult r = SudoExecute(program, args, options);
  if (r.err) throw FatalStop(r.err.text());
  return r.output;
}

ExecResult ExecuteUtilServicer::SudoTimedExecute(int limit_secs, const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const ExecOptions& options) {
  return TimedExecuteCmd(limit_secs, program, true, true, args, options);
}

ExecResult ExecuteUtilServicer::TimedExecute(int limit_secs, const std::string& program,
                                             const std::vector<std::string>& args,
                                             const ExecOptions& options) {
  return TimedExecuteCmd(limit_secs, program, false, true, args, options);
}

ExecResult TimedExecuteCmd(int limit_secs, const std::string& program, bool superuser,
                           bool logging, const std::vector<std::string>& args,
                           const ExecOptions& options) {
  std::vector<std::string> timed = {"--kill-after=5", std::to_string(limit_secs), program};
  timed.insert(timed.end(), args.begin(), args.end());
  std::string shown;
  if (superuser) {
    auto [started, argv] = SudoForm(kTimeout, timed);
    shown = MaskedCommandLine(started, argv, options.secrets);
  } else {
    shown = MaskedCommandLine(kTimeout, timed, options.secrets);
  }

  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    ExecResult result;
  };
  auto state = std::make_shared<State>();
  ExecOptions inner = options;
  // A bound for the task left behind: timeout(1) has killed the program
  // after limit + 5 s; this only catches a hung sudo or wrapper.
  if (inner.time_limit.count() == 0) inner.time_limit = Seconds(limit_secs + 30.0);
  std::thread([state, servicer = SharedExUtils(), superuser, timed, inner] {
    ExecResult r = superuser ? servicer->SudoExecute(kTimeout, timed, inner)
                             : servicer->Execute(kTimeout, timed, inner);
    std::lock_guard<std::mutex> l(state->mu);
    state->result = std::move(r);
    state->done = true;
    state->cv.notify_all();
  }).detach();

  const int wait_secs = limit_secs + 10;
  const auto deadline =
      std::chrono::steady_clock::now() + ProcessClock().RealDuration(Seconds(wait_secs));
  std::unique_lock<std::mutex> l(state->mu);
  if (state->cv.wait_until(l, deadline, [&] { return state->done; })) {
    return std::move(state->result);
  }
  ExecResult overrun;
  overrun.err = Err("Timeout exceeded " + std::to_string(wait_secs) + " secs running " + shown +
                    "\n");
  if (logging) LOG(WARNING) << overrun.err.text();
  return overrun;
}

std::string SudoTimedExecuteOrPanic(int limit_secs, const std::string& program,
                                    const std::vector<std::string>& args,
                                    const ExecOptions& options) {
  ExecResult r = SudoTimedExecute(limit_secs, program, args, options);
  if (r.err) throw FatalStop(r.err.text());
  return r.output;
}

ExecResult SudoExecuteWithRetry(int pause_secs, int attempts, const std::string& program,
                                const std::vector<std::string>& args,
                                const ExecOptions& options) {
  ExecResult r;
  for (int i = 0; i < std::max(attempts, 1); ++i) {
    r = SudoExecute(program, args, options);
    if (!r.err) break;
    if (i + 1 < attempts) ProcessClock().SleepFor(Seconds(pause_secs));
  }
  return r;
}

Err SudoRemove(const std::vector<std::string>& node_paths) {
  std::vector<std::string> args = {"--one-file-system", "-f"};
  for (const auto& p : node_paths) args.push_back(NodePath(p));
  return SudoExecute("/bin/rm", args).err;
}

PipelineResult ExecuteUtilServicer::ExecutePipedCommands(
    const std::vector<PreparedProcess>& processes, const ExecOptions& options) {
  std::string line;
  for (const auto& p : processes) {
    if (!line.empty()) line += " | ";
    line += MaskedCommandLine(p.program, p.args, options.secrets);
  }
  VLOG(1) << "Executing... " << line;
  PipelineResult result;
  auto fail = [&](const std::string& program, const std::string& cause) {
    result.output.clear();
    result.failed_program = program;
    result.err = Err("Failed to execute the command \"" + line + "\" with error: " + cause);
    return result;
  };
  if (processes.empty()) return fail("", "no process to run");

  const int devnull_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int devnull_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<std::unique_ptr<Subprocess>> started;
  std::string failed, cause;
  int next_stdin = devnull_in;
  for (const auto& p : processes) {
    std::vector<std::string> argv = {p.program};
    argv.insert(argv.end(), p.args.begin(), p.args.end());
    Subprocess::Options o;
    o.stdin_fd(next_stdin >= 0 ? next_stdin : Subprocess::CLOSE_FD)
        .stdout_fd(Subprocess::PIPE)
        .stderr_fd(devnull_out >= 0 ? devnull_out : Subprocess::CLOSE_FD)
        .closeOtherFds()
        .newProcessGroup(true)
        .deathSignal(SIGKILL);
    if (p.program.find('/') == std::string::npos) o.usePath();
    auto proc = std::make_unique<Subprocess>(argv, o);
    // The previous process's output now belongs to this one alone.
    if (!started.empty()) started.back()->closeParentFd(1);
    if (proc->spawnErrno() != 0) {
      failed = p.program;
      cause = "fork/exec " + p.program + ": " + StrError(proc->spawnErrno());
      proc->closeAll();
      proc->wait();
      break;
    }
    next_stdin = proc->stdoutFd();
    started.push_back(std::move(proc));
  }
  if (devnull_in >= 0) ::close(devnull_in);
  if (devnull_out >= 0) ::close(devnull_out);

  std::string output;
  int last_status = -1;
  if (failed.empty()) {
    Subprocess& last = *started.back();
    const bool limited = options.time_limit.count() > 0;
    const auto deadline = std::chrono::steady_clock::now() +
                          ProcessClock().RealDuration(options.time_limit);
    const int fd = last.stdoutFd();
    char buf[65536];
    bool timed_out = false;
    while (true) {
      int wait_ms = -1;
      if (limited) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
          timed_out = true;
          break;
        }
        wait_ms = static_cast<int>(std::min<int64_t>(left + 1, 1 << 30));
      }
      pollfd pfd{fd, POLLIN, 0};
      int r = ::poll(&pfd, 1, wait_ms);
      if (r < 0 && errno != EINTR) break;
      if (r <= 0) continue;
      ssize_t got = ::read(fd, buf, sizeof(buf));
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      output.append(buf, static_cast<size_t>(got));
    }
    if (timed_out) {
      failed = processes.back().program;
      cause = "killed after a run time limit of " +
              std::to_string(std::chrono::duration<double>(options.time_limit).count()) + " secs";
      ::kill(-last.pid(), SIGKILL);
    }
    last.closeAll();
    ProcessReturnCode rc = last.wait();
    if (failed.empty()) {
      if (rc.killed()) {
        cause = "signal " + std::to_string(rc.killSignal());
      } else if (rc.exitStatus() != 0) {
        cause = "exit status " + std::to_string(rc.exitStatus());
      }
      if (!cause.empty()) failed = processes.back().program;
    }
    last_status = rc.exited() ? rc.exitStatus() : -1;
  }
  // Every way out: the started processes are killed and reaped.
  for (auto& p : started) {
    if (p->returnCode().running()) {
      ::kill(-p->pid(), SIGKILL);
      p->closeAll();
      p->wait();
    }
  }
  if (!failed.empty()) return fail(failed, cause);
  (void)last_status;
  result.output = TrimWhitespace(output);
  return result;
}

ExecResult SudoExecute(const std::string& program, const std::vector<std::string>& args,
                       const ExecOptions& options) {
  return SharedExUtils()->SudoExecute(program, args, options);
}
std::string SudoExecuteOrPanic(const std::string& program, const std::vector<std::string>& args,
                               const ExecOptions& options) {
  return SharedExUtils()->SudoExecuteOrPanic(program, args, options);
}
ExecResult SudoTimedExecute(int limit_secs, const std::string& program,
                            const std::vector<std::string>& args, const ExecOptions& options) {
  return SharedExUtils()->SudoTimedExecute(limit_secs, program, args, options);
}
ExecResult TimedExecute(int limit_secs, const std::string& program,
                        const std::vector<std::string>& args, const ExecOptions& options) {
  return SharedExUtils()->TimedExecute(limit_secs, program, args, options);
}
PipelineResult ExecutePipedCommands(const std::vector<PreparedProcess>& processes,
                                    const ExecOptions& options) {
  return SharedExUtils()->ExecutePipedCommands(processes, options);
}

}  // namespace velantra::utils
