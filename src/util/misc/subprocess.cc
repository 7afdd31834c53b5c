/*
 * Starts a child with vfork and exec, connects its descriptors to pipes and reports how it ended.
 * Both constructors build a null-terminated argument array for spawn(), which opens a
 * close-on-exec status pipe, has spawnInternal() create the data pipes and the child, and then
 * reads the status pipe: end of file means the exec worked, two ints mean it failed. pipes_ keeps
 * the parent's ends in order of child descriptor, and returnCode_ holds the state that poll(),
 * wait() and sendSignal() check. With pipes in use, communicate() comes before the call that reaps
 * the child.
 */
#include "util/misc/subprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <glog/logging.h>

#include "util/misc/secret_masking.h"

extern char** environ;

namespace {

std::string ErrnoText(int err) {
  char buf[100];
  // GNU strerror_r returns a pointer that may or may not be 'buf'.
  const char* text = strerror_r(err, buf, sizeof(buf));
  return text;
}

// Runs 'fn' when leaving the scope unless dismissed.
template <typename F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F fn) : fn_(std::move(fn)) {}
  ~ScopeGuard() {
    if (armed_) fn_();
  }
  void Dismiss() { armed_ = false; }

 private:
  F fn_;
  bool armed_ = true;
};

// Reports a failure to the parent through the status pipe and exits. Only
// async-signal-safe calls: this runs in a vfork child.
[[noreturn]] void childError(int err_fd, int code, int err) {
  // readChildExecStatus() reads the same two ints in the same order. Eight bytes are far below the
  // size up to which pipe writes are atomic, so the parent does not see half a record.
  int data[2] = {code, err};
  ssize_t r;
  do {
    r = ::write(err_fd, data, sizeof(data));
  } while (r == -1 && errno == EINTR);
  // _exit rather than exit: the child still shares the parent's memory, and exit would run the
  // parent's exit handlers and flush its stdio buffers.
  _exit(code);
}

// Gives 'fd' a number, close-on-exec, that no action names, when it has one
// that an action names. Pipes made while low numbers are free can land on
// such child descriptors, where the child's dup2 or close on that descriptor
// would replace them, and a pipe already on its own child descriptor would
// keep its close-on-exec flag.
// -1 with errno set (and `fd` closed) when no descriptor is left.
int MoveOffActionFds(int fd, const boost::container::flat_map<int, int>& actions) {
  // Example: fd is 1, the actions name 0, 1 and 2, and descriptors 2 and 3 are free. The first
  // duplicate may land on 2, which is also named, so floor becomes 3 and the next one lands on 3.
  // Descriptors 2 and 1 are then closed and 3 is returned. A descriptor that no action names comes
  // back unchanged.
  int moved = fd;
  int floor = 0;
  while (actions.count(moved) != 0) {
    const int next = ::fcntl(fd, F_DUPFD_CLOEXEC, floor);
    if (next < 0) {
      const int err = errno;
      if (moved != fd) ::close(moved);
      ::close(fd);
      errno = err;
      return -1;
    }
    if (moved != fd) PCHECK(::close(moved) == 0) << "::close(moved)";
    moved = next;
    floor = next + 1;
  }
  if (moved != fd) PCHECK(::close(fd) == 0) << "::close(fd)";
  return moved;
}

// Exit codes of a child that never reached its program. A program may exit with 126 or 127 by
// itself, so the wait status alone cannot tell the cases apart; spawnErrno_ is nonzero only for a
// reported start failure.
constexpr int kPrepareFailed = 126;
constexpr int kExecFailed = 127;

}  // namespace

// ---------------------------------------------------------------------------
// ProcessReturnCode

ProcessReturnCode::State ProcessReturnCode::state() const {
  // The two markers must be tested before the wait macros. The low seven bits of -2 are 126, so
  // WIFSIGNALED would take a child that was not started for one killed by signal 126.
  if (rawStatus_ == -2) return NOT_STARTED;
  if (rawStatus_ == -1) return RUNNING;
  if (WIFEXITED(rawStatus_)) return EXITED;
  if (WIFSIGNALED(rawStatus_)) return KILLED;
  LOG(FATAL) << "Invalid ProcessReturnCode " << rawStatus_;
  return NOT_STARTED;
}

void ProcessReturnCode::enforce(State expected) const {
  State s = state();
  CHECK_EQ(static_cast<int>(s), static_cast<int>(expected))
      << "Bad use of ProcessReturnCode; state is " << s << " expected "
      << expected;
}

int ProcessReturnCode::killSignal() const {
  enforce(KILLED);
  return WTERMSIG(rawStatus_);
}

bool ProcessReturnCode::coreDumped() const {
  enforce(KILLED);
  return WCOREDUMP(rawStatus_);
}

int ProcessReturnCode::exitStatus() const {
  // Follows the shell's convention: a child killed by signal 9 gives 137, one killed by signal 15
  // gives 143. A raw status of 768, which is 3 shifted left by 8, gives 3. A child that is running
  // or not started ends the program in enforce().
  if (state() == KILLED) return 128 + killSignal();
  enforce(EXITED);
  return WEXITSTATUS(rawStatus_);
}

std::string ProcessReturnCode::str() const {
  char buf[64];
  switch (state()) {
    case NOT_STARTED:
      return "not started";
    case RUNNING:
      return "running";
    case EXITED:
      snprintf(buf, sizeof(buf), "exited with status %d", exitStatus());
      return buf;
    case KILLED:
      snprintf(buf, sizeof(buf), "killed by signal %d %s", killSignal(),
               coreDumped() ? " (core dumped)" : "");
      return buf;
  }
  return "";
}

// ---------------------------------------------------------------------------
// Options

Subprocess::Options& Subprocess::Options::fd(int fd, int action) {
  if (action == PIPE) {
    if (fd == 0) {
      action = PIPE_TO_CHILD;
    } else if (fd == 1 || fd == 2) {
      action = PIPE_FROM_CHILD;
    } else {
      LOG(FATAL) << "Only fds 0, 1, 2 are valid for action=PIPE: " << fd;
    }
  }
  // A later call for the same descriptor replaces the earlier action. Values from 0 up are parent
  // descriptors to be duplicated onto fd; the negative ones are the constants of Subprocess.
  fdActions_[fd] = action;
  return *this;
}

Subprocess::Options& Subprocess::Options::operator|=(const Options& other) {
  for (const auto& [fd, action] : other.fdActions_) fdActions_[fd] = action;
  closeUnlistedFds_ |= other.closeUnlistedFds_;
  usePath_ |= other.usePath_;
  newProcessGroup_ |= other.newProcessGroup_;
  return *this;
}

// ---------------------------------------------------------------------------
// Subprocess

Subprocess::Subprocess(const std::vector<std::string>& argv,
                       const Options& options, const char* executable,
                       const std::vector<std::string>* env) {
  CHECK(!argv.empty()) << "argv cannot be empty";
  if (executable == nullptr) executable = argv[0].c_str();
  // The array borrows the strings of argv, which is enough because the child has left this memory
  // by exec or exit before spawn() returns. The extra null entry is where exec stops reading.
  auto args = std::make_unique<const char*[]>(argv.size() + 1);
  for (size_t i = 0; i < argv.size(); ++i) args[i] = argv[i].c_str();
  args[argv.size()] = nullptr;
  spawn(std::move(args), executable, options, env);
}

Subprocess::Subprocess(const std::string& cmd, const Options& options,
                       const std::vector<std::string>* env) {
  // The shell path is absolute, so a PATH search has no use here. The whole command travels as one
  // argument after -c, and bash alone splits it into words.
  CHECK(!options.usePath_) << "usePath() not allowed when running in shell";
  static const char kShell[] = "/bin/bash";
  auto args = std::make_unique<const char*[]>(4);
  args[0] = kShell;
  args[1] = "-c";
  args[2] = cmd.c_str();
  args[3] = nullptr;
  spawn(std::move(args), kShell, options, env);
}

Subprocess::~Subprocess() {
  // With pipes still open the child must have been reaped, otherwise the program ends here. After
  // communicate() has closed all pipes, forgetting wait() costs only a warning, but the child then
  // stays unreaped. A failed start counts as exited and passes.
  if (numOpenFdsInPipes() > 0) {
    CHECK_NE(static_cast<int>(returnCode_.state()),
             static_cast<int>(ProcessReturnCode::RUNNING))
        << "Subprocess destroyed without reaping child";
    closeAll();
  } else if (returnCode_.state() == ProcessReturnCode::RUNNING) {
    LOG(WARNING) << "Subprocess destroyed without reaping child";
  }
}

void Subprocess::spawn(std::unique_ptr<const char*[]> argv,
                       const char* executable, const Options& options_in,
                       const std::vector<std::string>* env) {
  if (options_in.usePath_ && env != nullptr) {
    LOG(FATAL) << "usePath() not allowed when overriding environment";
  }
  // A private copy, because spawnInternal() overwrites the pipe actions with real descriptor
  // numbers.
  Options options(options_in);

  // Covers each early return below: the parent's ends are closed and pipes_ is emptied, so an
  // object whose start failed has no pipes. It is dismissed only at the end, once a child exists
  // to use them.
  ScopeGuard pipes_closer([this] {
    for (auto& p : pipes_) {
      if (!p.closed) PCHECK(::close(p.parentFd) == 0) << "::close(p.parentFd)";
    }
    pipes_.clear();
  });

  int exec_status_fds[2];
  if (pipe2(exec_status_fds, O_CLOEXEC) != 0) {
    startFailed("creating the status pipe", errno, executable);
    return;
  }
  // Only the write end has to keep clear of the action descriptors, since the child reports
  // through it after its dup2 and close calls have begun. The read end is used by the parent
  // alone.
  exec_status_fds[1] = MoveOffActionFds(exec_status_fds[1], options.fdActions_);
  if (exec_status_fds[1] < 0) {
    const int err = errno;
    ::close(exec_status_fds[0]);
    startFailed("moving the status pipe", err, executable);
    return;
  }
  ScopeGuard status_closer([&] {
    PCHECK(::close(exec_status_fds[0]) == 0) << "::close(execStatusFds[0])";
    if (exec_status_fds[1] >= 0) {
      PCHECK(::close(exec_status_fds[1]) == 0) << "::close(execStatusFds[1])";
    }
  });

  if (!spawnInternal(std::move(argv), executable, options, env,
                     exec_status_fds[1])) {
    return;
  }

  // The child makes the same change itself in prepareChild(), before vfork lets the parent go on,
  // so this call usually has nothing left to do and its result is ignored.
  if (options.newProcessGroup_) {
    (void)setpgid(pid_, pid_);
  }

  // The parent's copy of the write end has to go before the read below. While it is open the read
  // could not reach end of file, and a successful exec would leave the parent waiting forever.
  PCHECK(::close(exec_status_fds[1]) == 0) << "::close(execStatusFds[1])";
  // Tells status_closer that this end is already closed; a second close would fail its PCHECK.
  exec_status_fds[1] = -1;

  readChildExecStatus(exec_status_fds[0], executable);
  // Reached even when the child reported a failed exec. The child did exist then, so the pipes
  // stay and communicate() and wait() work as they do for a program that exits at once.
  pipes_closer.Dismiss();
}

namespace {

// Prepares the vfork child before the exec. Returns 0 or an errno value.
// Only system calls on data prepared before vfork: no allocation, no locks.
int prepareChild(const boost::container::flat_map<int, int>& actions,
                 const sigset_t* old_signals, const char* working_dir,
                 int err_fd, pid_t parent_pid, int death_signal,
                 bool close_unlisted, bool new_group) {
  // Ignored signals stay ignored across exec, so each is set back to its default. This must
  // precede the unblocking below, or a pending signal could run one of the parent's handlers in
  // the shared memory. SIGKILL and SIGSTOP refuse the change, which does no harm as they are
  // always at their default.
  for (int sig = 1; sig <= 64; ++sig) {
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = SIG_DFL;
    // Raw syscall: glibc refuses the signals it reserves for itself.
    (void)syscall(SYS_rt_sigaction, sig, &sa, nullptr, 8);
  }

  // The program starts with no signal blocked. The spawning thread's mask
  // is no guide: pool workers block every asynchronous signal, and a child
  // inheriting that would ignore SIGTERM and its death signal.
  sigset_t none;
  sigemptyset(&none);
  (void)old_signals;
  int r = pthread_sigmask(SIG_SETMASK, &none, nullptr);
  if (r != 0) return r;

  // Comes before the exec, so a relative program path is looked up from the new directory, not
  // from the parent's.
  if (working_dir != nullptr && ::chdir(working_dir) == -1) return errno;

  // Actions run in ascending order of child descriptor. By now spawnInternal() has replaced the
  // pipe constants, so a value is either CLOSE_FD or a descriptor to copy. dup2 clears
  // close-on-exec on the copy, which is what lets it survive the exec.
  for (const auto& [fd, action] : actions) {
    if (action == Subprocess::CLOSE_FD) {
      if (::close(fd) == -1) return errno;
    } else if (action != fd) {
      if (::dup2(action, fd) == -1) return errno;
    }
  }

  if (close_unlisted) {
    // Close every descriptor from 3 up that has no action, sparing the
    // status pipe so that later failures still reach the parent.
    int max_fd = getdtablesize() - 1;
    auto it = actions.lower_bound(3);
    int from = 3;
    // Example: with lo 3, hi 20 and the status pipe on 7, the first round closes 3 to 6, the
    // second steps over 7 and the third closes 8 to 20. Where the kernel lacks close_range, the
    // descriptors are closed one at a time and errors for unused numbers are ignored.
    auto close_span = [&](int lo, int hi) {  // [lo, hi]
      while (lo <= hi) {
        if (lo == err_fd) {
          ++lo;
          continue;
        }
        int end = (err_fd > lo && err_fd <= hi) ? err_fd - 1 : hi;
        if (syscall(SYS_close_range, lo, end, 0) != 0) {
          for (int fd = lo; fd <= end; ++fd) (void)::close(fd);
        }
        lo = end + 1;
      }
    };
    // Closes the gaps between listed descriptors. With actions for 0, 1 and 5 the search starts at
    // 5, so 3 to 4 are closed here, from becomes 6, and the call after the loop closes 6 to
    // max_fd.
    for (; it != actions.end() && from <= max_fd; ++it) {
      if (it->first > from) close_span(from, std::min(it->first - 1, max_fd));
      from = it->first + 1;
    }
    if (from <= max_fd) close_span(from, max_fd);
  }

  if (death_signal != 0) {
    if (prctl(PR_SET_PDEATHSIG, death_signal, 0, 0, 0) == -1) return errno;
    // The parent may have ended before the death signal was armed.
    if (getppid() != parent_pid) ::kill(getpid(), death_signal);
  }

  // Makes the child leader of a group whose id is its own pid, so a signal sent to that group also
  // reaches the descendants that stay in it.
  if (new_group && setpgrp() == -1) return errno;
  return 0;
}

// Everything the vfork child needs, prepared before vfork.
struct ChildSetup {
  const boost::container::flat_map<int, int>* actions;
  const sigset_t* old_signals;
  const char* working_dir;
  int err_fd;
  pid_t parent_pid;
  int death_signal;
  bool close_unlisted;
  bool new_group;
  bool use_path;
  const char* executable;
  char* const* argv;
  char* const* envp;
};

// Kept out of line so that the caller's frame holds nothing the child could
// clobber.
__attribute__((noinline)) pid_t VforkChild(const ChildSetup* s) {
  // The child borrows the parent's memory, so everything it does up to the exec has to avoid
  // allocation, locks and changes to the parent's data.
  pid_t pid = vfork();
  if (pid == 0) {
    int err = prepareChild(*s->actions, s->old_signals, s->working_dir,
                           s->err_fd, s->parent_pid, s->death_signal,
                           s->close_unlisted, s->new_group);
    if (err != 0) childError(s->err_fd, kPrepareFailed, err);
    // execvp takes the environment from environ and not from envp; spawn() therefore refuses
    // usePath() together with an environment of the caller's.
    if (s->use_path) {
      ::execvp(s->executable, s->argv);
    } else {
      ::execve(s->executable, s->argv, s->envp);
    }
    childError(s->err_fd, kExecFailed, errno);
  }
  return pid;
}

}  // namespace

void Subprocess::startFailed(const char* step, int err, const char* executable) {
  // No child exists: report what a child that failed its preparation
  // reports, without one.
  LOG(ERROR) << "Error preparing to execute " << executable << " (" << step
             << "): " << ErrnoText(err);
  spawnErrno_ = err;
  spawnErrorCode_ = kPrepareFailed;
  startFailed_ = true;
  pid_ = -1;
  // An ordinary wait status for a child that did not exist: 126 shifted left by 8 is 32256, which
  // state() reads as exited and exitStatus() turns back into 126.
  returnCode_ = ProcessReturnCode(W_EXITCODE(kPrepareFailed, 0));
}

bool Subprocess::spawnInternal(std::unique_ptr<const char*[]> argv,
                               const char* executable, Options& options,
                               const std::vector<std::string>* env,
                               int err_fd) {
  // The parent's copies of the child's pipe ends, closed on every way out. If the parent kept the
  // write end of the child's output, its own read end would never reach end of file.
  std::vector<int> child_fds;
  ScopeGuard child_fds_closer([&] {
    for (int cfd : child_fds) PCHECK(::close(cfd) == 0) << "::close(cfd)";
  });

  for (auto& [fd, action] : options.fdActions_) {
    if (action != PIPE_TO_CHILD && action != PIPE_FROM_CHILD) continue;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      startFailed("creating a pipe", errno, executable);
      return false;
    }
    PipeInfo info;
    info.childFd = fd;
    info.direction = action;
    int child_end;
    if (action == PIPE_TO_CHILD) {
      info.parentFd = fds[1];
      child_end = fds[0];
    } else {
      info.parentFd = fds[0];
      child_end = fds[1];
    }
    // Recorded before the move, so that the guard in spawn() closes the parent's end if the move
    // fails. The map iterates in key order, which leaves pipes_ sorted by childFd as
    // findByChildFd() requires.
    pipes_.push_back(info);
    child_end = MoveOffActionFds(child_end, options.fdActions_);
    if (child_end < 0) {
      startFailed("moving a pipe", errno, executable);
      return false;
    }
    // Written through the reference into the map: the pipe constant becomes the descriptor that
    // the child passes to dup2.
    action = child_end;
    child_fds.push_back(child_end);
  }

  std::unique_ptr<const char*[]> env_array;
  if (env != nullptr) {
    env_array = std::make_unique<const char*[]>(env->size() + 1);
    for (size_t i = 0; i < env->size(); ++i) env_array[i] = (*env)[i].c_str();
    env_array[env->size()] = nullptr;
  }

  sigset_t all_blocked;
  sigset_t old_signals;
  PCHECK(!sigfillset(&all_blocked)) << "!sigfillset(&allBlocked)";
  // No handler may run in the child while it shares this memory, so all signals stay blocked on
  // this thread across vfork. The guard puts the old mask back in the parent; the child sets an
  // empty mask for itself.
  int r = pthread_sigmask(SIG_SETMASK, &all_blocked, &old_signals);
  CHECK(!r) << "!pthread_sigmask(SIG_SETMASK, &allBlocked, &oldSignals): "
            << ErrnoText(r);
  ScopeGuard mask_restorer([&] {
    int rr = pthread_sigmask(SIG_SETMASK, &old_signals, nullptr);
    CHECK(!rr) << "!pthread_sigmask(SIG_SETMASK, &oldSignals, nullptr): "
               << ErrnoText(rr);
  });

  ChildSetup setup;
  setup.actions = &options.fdActions_;
  setup.old_signals = &old_signals;
  setup.working_dir =
      options.workingDir_.empty() ? nullptr : options.workingDir_.c_str();
  setup.err_fd = err_fd;
  setup.parent_pid = getpid();
  setup.death_signal = options.deathSignal_;
  setup.close_unlisted = options.closeUnlistedFds_;
  setup.new_group = options.newProcessGroup_;
  setup.use_path = options.usePath_;
  setup.executable = executable;
  setup.argv = const_cast<char* const*>(argv.get());
  setup.envp = env != nullptr ? const_cast<char* const*>(env_array.get()) : environ;

  pid_t pid = VforkChild(&setup);
  if (pid == -1) {
    startFailed("vfork", errno, executable);
    return false;
  }
  // Set even if the child has already failed and exited. It still has to be reaped, and poll() and
  // wait() insist on the running state.
  pid_ = pid;
  returnCode_ = ProcessReturnCode::MakeRunning();
  return true;
}

void Subprocess::readChildExecStatus(int err_fd, const char* executable) {
  // vfork returned only after the exec or the exit, so the answer is already settled and this read
  // does not wait for the program's work.
  int data[2];
  ssize_t r;
  do {
    r = ::read(err_fd, data, sizeof(data));
  } while (r == -1 && errno == EINTR);
  if (r == 0) return;  // The exec closed the write end: the program runs.
  // Without a full record the cause is unknown: spawnErrno_ stays 0 and the child's wait status is
  // the only remaining evidence.
  if (r != static_cast<ssize_t>(sizeof(data))) {
    LOG(ERROR) << "unexpected error trying to read from child error pipe "
               << "rc=" << r << ", errno=" << errno;
    return;
  }
  spawnErrorCode_ = data[0];
  spawnErrno_ = data[1];
  // The child has exited with the code; it stays unreaped so that wait()
  // and poll() report it like any other exit.
  LOG(ERROR) << (data[0] == kExecFailed ? "Failed to execute "
                                        : "Error preparing to execute ")
             << executable << ": " << ErrnoText(data[1]);
}

ProcessReturnCode Subprocess::poll() {
  if (startFailed_) return returnCode_;
  // Once the child has been reaped, another poll() or wait() ends the program; the stored result
  // remains available from returnCode(). After a failed start both may be called repeatedly.
  returnCode_.enforce(ProcessReturnCode::RUNNING);
  int status;
  pid_t found = ::waitpid(pid_, &status, WNOHANG);
  PCHECK(found != -1) << "waitpid on " << pid_ << " failed.";
  if (found != 0) {
    returnCode_ = ProcessReturnCode(status);
    // The kernel may give a reaped pid to another process, so it is forgotten at once.
    pid_ = -1;
  }
  return returnCode_;
}

ProcessReturnCode Subprocess::wait() {
  if (startFailed_) return returnCode_;
  returnCode_.enforce(ProcessReturnCode::RUNNING);
  int status;
  pid_t found;
  do {
    found = ::waitpid(pid_, &status, 0);
  } while (found == -1 && errno == EINTR);
  PCHECK(found != -1) << "waitpid on " << pid_ << " failed.";
  returnCode_ = ProcessReturnCode(status);
  pid_ = -1;
  return returnCode_;
}

bool Subprocess::pollChecked() {
  // False means still running. A child that was killed or exited with a nonzero status ends the
  // program instead of giving false.
  if (poll().state() == ProcessReturnCode::RUNNING) return false;
  ProcessReturnCode returnCode = returnCode_;
  CHECK(returnCode.state() == ProcessReturnCode::EXITED);
  CHECK(returnCode.exitStatus() == 0);
  return true;
}

void Subprocess::waitChecked() {
  wait();
  ProcessReturnCode returnCode = returnCode_;
  CHECK(returnCode.state() == ProcessReturnCode::EXITED);
  CHECK(returnCode.exitStatus() == 0);
}

void Subprocess::sendSignal(int signal) {
  if (startFailed_) return;  // no child to signal
  returnCode_.enforce(ProcessReturnCode::RUNNING);
  // A child that has exited but is not yet reaped keeps its pid, so the signal call still succeeds
  // and has no effect.
  PCHECK(!::kill(pid_, signal)) << "!::kill(pid_, signal)";
}

int Subprocess::findByChildFd(int child_fd) const {
  for (size_t i = 0; i < pipes_.size(); ++i) {
    const PipeInfo& p = pipes_[i];
    if (p.closed) continue;
    // pipes_ is sorted by childFd, so the search can stop at the first larger number. With pipes
    // on 1 and 2, asking for 0 stops at 1 and ends the program, as does asking for a pipe already
    // closed.
    if (p.childFd >= child_fd) {
      if (p.childFd == child_fd) return static_cast<int>(i);
      break;
    }
  }
  LOG(FATAL) << "child fd not found " << child_fd;
  return -1;
}

void Subprocess::closeChecked(int fd, PipeInfo* pipe) {
  PCHECK(!::close(fd)) << "!::close(fd)";
  // The entry is marked and not erased, so indexes into pipes_ held by communicate() stay valid.
  pipe->closed = true;
}

void Subprocess::closeParentFd(int child_fd) {
  PipeInfo& p = pipes_[findByChildFd(child_fd)];
  closeChecked(p.parentFd, &p);
}

void Subprocess::enableNotifications(int child_fd, bool enabled) {
  pipes_[findByChildFd(child_fd)].enabled = enabled;
}

bool Subprocess::notificationsEnabled(int child_fd) const {
  return pipes_[findByChildFd(child_fd)].enabled;
}

int Subprocess::numOpenFdsInPipes() const {
  return static_cast<int>(std::count_if(
      pipes_.begin(), pipes_.end(), [](const PipeInfo& p) { return !p.closed; }));
}

void Subprocess::closeAll() {
  for (auto& p : pipes_) {
    if (!p.closed) closeChecked(p.parentFd, &p);
  }
  pipes_.clear();
}

// ---------------------------------------------------------------------------
// Pipe loop

void Subprocess::setAllNonBlocking() {
  // The callbacks of both communicate() variants read or write until EAGAIN. On a blocking pipe
  // they could hang on one stream while the child waits on another. The flag belongs to the
  // parent's end only; the child's end remains blocking.
  for (const auto& p : pipes_) {
    if (p.closed) continue;
    int flags = ::fcntl(p.parentFd, F_GETFL);
    CHECK(flags != -1) << "fcntl failed.";
    int r = ::fcntl(p.parentFd, F_SETFL, flags | O_NONBLOCK);
    CHECK(r != -1) << "fcntl failed.";
  }
}

void Subprocess::communicate(FdCallback read_callback,
                             FdCallback write_callback) {
  if (startFailed_) return;
  returnCode_.enforce(ProcessReturnCode::RUNNING);
  setAllNonBlocking();

  std::vector<pollfd> fds;
  std::vector<size_t> to_close;
  fds.reserve(numOpenFdsInPipes());
  to_close.reserve(numOpenFdsInPipes());

  while (numOpenFdsInPipes() > 0) {
    fds.clear();
    to_close.clear();
    for (const auto& p : pipes_) {
      if (p.closed) continue;
      pollfd pfd;
      pfd.fd = p.parentFd;
      // Even with no events requested, poll still reports hang-ups and errors, so a disabled pipe
      // is noticed when the other side closes.
      pfd.events = !p.enabled                          ? 0
                   : p.direction == PIPE_TO_CHILD ? POLLOUT
                                                       : POLLIN;
      pfd.revents = 0;
      fds.push_back(pfd);
    }

    int r;
    do {
      r = ::poll(fds.data(), fds.size(), -1);
    } while (r == -1 && errno == EINTR);
    PCHECK(r != -1) << "r != -1";

    // k counts only open pipes, in the order in which fds was filled: with pipe 0 closed, fds[0]
    // belongs to pipes_[1]. Closing waits until after this loop, since changing closed here would
    // break that pairing.
    size_t k = 0;
    for (size_t i = 0; i < pipes_.size(); ++i) {
      const PipeInfo& p = pipes_[i];
      if (p.closed) continue;
      short ev = fds[k++].revents;
      bool closing = false;
      if (!p.enabled) ev &= ~(POLLIN | POLLOUT | POLLHUP);
      // A hang-up on a disabled pipe is turned into an error, which closes the pipe further down
      // without calling its callback.
      if (!p.enabled && (fds[k - 1].revents & POLLHUP)) ev |= POLLERR;
      if ((ev & POLLOUT) && write_callback(p.parentFd, p.childFd)) {
        closing = true;
      }
      // A hang-up alone also calls the reader, which then sees the end.
      if ((ev & (POLLIN | POLLHUP)) && !closing &&
          p.direction == PIPE_FROM_CHILD &&
          read_callback(p.parentFd, p.childFd)) {
        closing = true;
      }
      // A hang-up closes the pipe even if the reader returned false, so a read callback must take
      // everything available in one call, as DrainInto() and HandleRead() do.
      if ((ev & (POLLHUP | POLLERR)) && !closing) closing = true;
      if (closing) to_close.push_back(i);
    }
    for (auto it = to_close.rbegin(); it != to_close.rend(); ++it) {
      PipeInfo& p = pipes_[*it];
      closeChecked(p.parentFd, &p);
    }
  }
}

namespace {

// Drains 'fd' into 'out'. Returns true at end of file.
bool DrainInto(int fd, std::string* out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n > 0) {
      out->append(buf, n);
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    PCHECK(errno == EAGAIN) << "errno == EAGAIN";
    return false;
  }
}

// Blocks SIGPIPE on this thread while writing to a pipe whose reader may
// have gone, so the write fails with EPIPE instead of ending the process; a
// SIGPIPE raised meanwhile is consumed.
class ScopedSigpipeBlock {
 public:
  ScopedSigpipeBlock() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was pending before this scope belongs to someone else; the destructor then
    // leaves it in place.
    was_pending_ = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_set_);
  }
  ~ScopedSigpipeBlock() {
    // Callers examine errno from the write after this destructor has run, so it must survive the
    // calls below.
    int saved = errno;
    if (!was_pending_) {
      timespec zero = {0, 0};
      // The zero timeout takes a pending SIGPIPE or returns at once. This has to happen before the
      // mask is restored, or the signal would be delivered after all.
      while (sigtimedwait(&pipe_set_, nullptr, &zero) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_set_, nullptr);
    errno = saved;
  }

 private:
  sigset_t pipe_set_;
  sigset_t old_set_;
  bool was_pending_ = false;
};

ssize_t WriteNoSigpipe(int fd, const char* data, size_t len) {
  ScopedSigpipeBlock block;
  return ::write(fd, data, len);
}

// Reads what is available into 'buf'. True at end of file.
bool HandleRead(int fd, const velantra::ZeroCopyBuffer::Ptr& buf) {
  for (;;) {
    const int64_t before = buf->size();
    if (!buf->ReadFromDescriptor(fd, 65536, -1)) {
      if (errno == EINTR) continue;
      PCHECK(errno == EAGAIN) << "errno == EAGAIN";
      return false;
    }
    // A successful read that adds nothing is the end of the stream. EAGAIN returns false instead,
    // which keeps the pipe open for the next round.
    const int64_t bytes_read = buf->size() - before;
    CHECK_GE(bytes_read, 0);
    if (bytes_read == 0) return true;
  }
}

}  // namespace

std::pair<std::string, std::string> Subprocess::communicate(
    const std::string& input) {
  if (startFailed_) return {};
  // Called only for its check: input without an open pipe on descriptor 0 ends the program before
  // anything is written.
  if (!input.empty()) findByChildFd(0);
  std::pair<std::string, std::string> out;
  size_t written = 0;

  auto read_cb = [&](int parent_fd, int child_fd) {
    if (child_fd == 1) return DrainInto(parent_fd, &out.first);
    if (child_fd == 2) return DrainInto(parent_fd, &out.second);
    // Output on other descriptors is read and dropped, so the child does not block on a full pipe.
    std::string ignored;
    return DrainInto(parent_fd, &ignored);
  };
  auto write_cb = [&](int parent_fd, int child_fd) {
    if (child_fd != 0) return true;
    // written persists between calls. If the pipe takes 65536 of 100000 bytes and then reports
    // EAGAIN, the next call continues with the remaining 34464. Empty input skips the loop, and
    // returning true closes the pipe, so the child sees end of file at once.
    while (written < input.size()) {
      ssize_t n = WriteNoSigpipe(parent_fd, input.data() + written,
                                 input.size() - written);
      if (n > 0) {
        written += n;
        continue;
      }
      if (n == -1 && errno == EINTR) continue;
      if (n == -1 && errno == EAGAIN) return false;
      if (n == -1 && errno == EPIPE) {
        // The child closed its input: the rest cannot be delivered.
        VLOG(1) << "Child " << pid_ << " closed its standard input with "
                << (input.size() - written) << " bytes unwritten";
        return true;
      }
      PCHECK(false) << "write to child " << pid_ << " failed";
    }
    return true;
  };
  communicate(read_cb, write_cb);
  return out;
}

std::pair<velantra::ZeroCopyBuffer::Ptr, velantra::ZeroCopyBuffer::Ptr>
Subprocess::communicateZCBuf(const velantra::ZeroCopyBuffer::Ptr& input) {
  auto out = std::make_shared<velantra::ZeroCopyBuffer>();
  auto err = std::make_shared<velantra::ZeroCopyBuffer>();
  if (startFailed_) return {out, err};
  if (input) findByChildFd(0);
  auto read_cb = [&](int parent_fd, int child_fd) {
    if (child_fd == 1) return HandleRead(parent_fd, out);
    if (child_fd == 2) return HandleRead(parent_fd, err);
    auto ignored = std::make_shared<velantra::ZeroCopyBuffer>();
    return HandleRead(parent_fd, ignored);
  };
  auto write_cb = [&](int parent_fd, int child_fd) {
    if (child_fd != 0 || !input) return true;
    while (input->size() > 0) {
      std::pair<bool, int64_t> r;
      {
        ScopedSigpipeBlock block;
        r = input->WriteToDescriptor(parent_fd, -1);
      }
      const int saved = errno;
      // Bytes already written are erased before the failure check, because a call may deliver part
      // of the data and then report EAGAIN; keeping them would send them twice.
      if (r.second > 0) {
        CHECK_LE(r.second, input->size());
        input->Erase(0, r.second, nullptr);
      }
      if (!r.first) {
        if (saved == EAGAIN) return false;
        if (saved == EPIPE) {
          VLOG(1) << "Child " << pid_ << " closed its standard input with "
                  << input->size() << " bytes unwritten";
          return true;
        }
        errno = saved;
        PCHECK(false) << "write to child " << pid_ << " failed";
      }
    }
    return true;
  };
  communicate(read_cb, write_cb);
  return {out, err};
}

void Subprocess::RunCommandAndCheckSuccess(const std::string& cmd) {
  Subprocess proc(cmd);
  proc.waitChecked();
}

bool Subprocess::RunCommandAndReturnTrueOnSuccess(const std::string& cmd) {
  Subprocess proc(cmd);
  ProcessReturnCode rc = proc.wait();
  // A killed child yields at least 129 and a failed start 126 or 127, so these also return false.
  if (rc.exitStatus() == 0) return true;
  LOG(WARNING) << "Command " << velantra::util::misc::RedactShellCommand(cmd) << " failed with exit status "
               << rc.exitStatus();
  return false;
}

std::string ShellQuote(const std::string& word) {
  std::string out;
  out.reserve(word.size() + 2);
  out.push_back('\'');
  for (char c : word) {
    if (c == '\'') {
      // Bash has no escape inside single quotes, so the quote is closed, an escaped one is added
      // and a new quote opened: it's becomes 'it'\''s'. An empty word becomes '', which bash still
      // counts as an argument.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}
