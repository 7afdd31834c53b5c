/*
 * Starts a child program, moves its pipe data in event driver callbacks and finishes once the
 * child is reaped. StartImpl publishes the descriptors and the count of open pipes under
 * state_lock_, then registers one handler per pipe. When that count reaches zero, the exit is
 * awaited on a pidfd, or by a blocking wait where there is none. A cancel watches the pidfd right
 * away, so the child's exit can end the operation while others hold the pipes. reap_started_, set
 * under the lock, keeps the reap to one path.
 */
#include "util/misc/subprocess_op.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "open_util/misc/mem_tracer.h"
#include "util/misc/secret_masking.h"

DEFINE_int32(util_misc_subproc_default_stdout_read_size, 1048576,
             "Maximum number of bytes attempted to read from the stdout of a "
             "child process");
DEFINE_int32(util_misc_subproc_default_stdout_print_size, 1024,
             "Maximum number of characters to print from the stdout of a "
             "child process");
DEFINE_int32(util_misc_subproc_default_stderr_read_size, 4096,
             "Maximum number of bytes attempted to read from the stderr of a "
             "child process");

namespace velantra::util::misc {
namespace {

// Returns a descriptor for the process, or -1 with errno set. StartImpl takes -1 as "no pidfd",
// and the operation then falls back to kill and a blocking wait.
int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

int PidfdSendSignal(int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

SubprocessOp::SubprocessOp(std::shared_ptr<const Context> context,
                           std::shared_ptr<thread::EventDriver> ed,
                           std::vector<std::string> argv,
                           OutputCallback stdout_cb, OutputCallback stderr_cb,
                           bool use_shell, std::string display_command,
                           bool auto_refresh_op_id,
                           std::shared_ptr<std::vector<std::string>> env,
                           bool new_process_group,
                           ZeroCopyBuffer::Ptr stdin_zcbuf,
                           bool keep_on_parent_death)
    : BaseOp(std::move(context), true),
      ed_(std::move(ed)),
      argv_(std::move(argv)),
      stdout_cb_(std::move(stdout_cb)),
      stderr_cb_(std::move(stderr_cb)),
      use_shell_(use_shell),
      display_command_(std::move(display_command)),
      auto_refresh_op_id_(auto_refresh_op_id),
      env_(std::move(env)),
      new_process_group_(new_process_group),
      stdin_zcbuf_(std::move(stdin_zcbuf)),
      keep_on_parent_death_(keep_on_parent_death) {
  CHECK(!argv_.empty()) << "Argument list cannot be empty";
  CHECK(ed_) << "EventDriver must be provided";
  VLOG(2) << "SubprocessOp" << "[" << this << "] constructed";
}

// The order matters. Handlers hold a raw this, so they are muted and awaited before what they use
// goes away; an unfinished child is then killed and waited for; the pidfd is closed last because
// SendSignal needs it.
SubprocessOp::~SubprocessOp() {
  VLOG(2) << "~SubprocessOp" << "[" << this << "] dtor called";
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  for (int* fd : {&stdin_fd_, &stdout_fd_, &stderr_fd_}) {
    if (*fd >= 0) ed_->UnregisterDescriptor(*fd);
  }
  if (!finished_ && sub_process_ && !reaped_) {
    // Also after an earlier cancellation: the child must not outlive the
    // operation unreaped.
    LOG(INFO) << "Killing subprocess.";
    SendSignal(SIGKILL);
    sub_process_->wait();
    reaped_ = true;
  }
  if (pidfd_ >= 0) {
    ed_->UnregisterDescriptor(pidfd_);
    close(pidfd_);
  }
}

void SubprocessOp::Trace(const std::string& text) {
  if (mem_tracer_) mem_tracer_->Print(0, text);
}

void SubprocessOp::StartImpl() {
  if (auto_refresh_op_id_) AutoRefreshOperationId(30, nullptr, nullptr, 0);
  post_finish_cbs_.push_back([this] {
    CancelAutoRefreshOperationid();
    int64_t id = op_id_.load();
    if (id >= 0 && context_->op_id_func) {
      context_->op_id_func(false, &id);
      op_id_.store(-1);
    }
  });

  // Chooses the text for the log, not what runs. A lone shell entry is a whole command line and is
  // masked as one; otherwise the arguments are separate words and are masked as a list.
  const std::string command =
      !display_command_.empty() ? display_command_
      : use_shell_ && argv_.size() == 1 ? RedactShellCommand(argv_[0])
                                        : RedactCommandLine(argv_);
  const std::string start_line =
      StringPrintf("%s: %s", "StartSubprocess", command.c_str());
  LOG(INFO) << start_line;
  Trace(start_line);

  const bool pipe_stdin = stdin_zcbuf_ && !stdin_zcbuf_->empty();
  Subprocess::Options options;
  if (pipe_stdin) options.stdin_fd(Subprocess::PIPE_TO_CHILD);
  options.stdout_fd(Subprocess::PIPE_FROM_CHILD).stderr_fd(Subprocess::PIPE_FROM_CHILD);
  options.deathSignal(keep_on_parent_death_ ? 0 : SIGHUP);
  options.newProcessGroup(new_process_group_);

  std::shared_ptr<Subprocess> child;
  if (use_shell_) {
    // A single entry is the caller's own command line; a list is quoted
    // word by word so that no argument is split or interpreted.
    std::string cmd;
    if (argv_.size() == 1) {
      cmd = argv_[0];
    } else {
      for (const std::string& arg : argv_) {
        if (!cmd.empty()) cmd.push_back(' ');
        cmd += ShellQuote(arg);
      }
    }
    child = std::make_shared<Subprocess>(cmd, options, env_.get());
  } else {
    child = std::make_shared<Subprocess>(argv_, options, nullptr, env_.get());
  }
  if (!child->returnCode().running()) {
    // No child could be made (out of descriptors or processes): the
    // operation ends with the failed start's exit status.
    const std::string msg = StringPrintf(
        "Subprocess could not start: %s", strerror(child->spawnErrno()));
    Trace(msg);
    {
      // There is no process to wait for, so the reap is marked as started and done: the destructor
      // then neither signals nor waits, and Cancel finds a status that isn't running.
      thread::ScopedSpinLocker sl(&state_lock_);
      CHECK(!sub_process_);
      sub_process_ = child;
      ret_code_ = std::make_shared<ProcessReturnCode>(child->returnCode());
      reaped_ = true;
      reap_started_ = true;
    }
    Finish();
    return;
  }
  // Non-blocking parent ends: one driver thread both feeds stdin and drains
  // stdout, and must never block on either.
  child->setAllNonBlocking();
  // Opened before the operation can reap the child, so the pid still names it even if it has
  // exited already.
  const int pidfd = PidfdOpen(child->pid());

  {
    // All state is set before the first registration, as a handler may run on a driver thread at
    // once. With the full count in place, an early end of stdout takes 2 to 1, not to 0, so no
    // reap starts before stderr is registered.
    thread::ScopedSpinLocker sl(&state_lock_);
    CHECK(!sub_process_);
    CHECK_EQ(num_descs_open_, 0);
    sub_process_ = child;
    num_descs_open_ = pipe_stdin ? 3 : 2;
    ret_code_ = std::make_shared<ProcessReturnCode>(child->returnCode());
    pidfd_ = pidfd;
    pid_ = child->pid();
    stdin_fd_ = pipe_stdin ? child->stdinFd() : -1;
    stdout_fd_ = child->stdoutFd();
    stderr_fd_ = child->stderrFd();
  }

  if (pipe_stdin) {
    std::function<void(uint32_t)> cb = [this](uint32_t events) {
      OnInputEvent(events);
    };
    muter_.Wrap(&cb);
    ed_->RegisterDescriptor(stdin_fd_, EPOLLOUT, std::move(cb));
  }
  // The braces copy both numbers before the loop starts, so a stdout handler that already set its
  // field to -1 does not disturb the registrations.
  for (const int fd : {stdout_fd_, stderr_fd_}) {
    std::function<void(uint32_t)> cb = [this, fd](uint32_t events) {
      OnOutputEvent(fd, events);
    };
    muter_.Wrap(&cb);
    ed_->RegisterDescriptor(fd, EPOLLIN, std::move(cb));
  }
}

// Passes on what one read call brings, then closes the pipe at end of file or on a real error. The
// callback runs without state_lock_, so it may call Pid or GetReturnCode.
void SubprocessOp::OnOutputEvent(int fd, uint32_t events) {
  Trace(StringPrintf("Received epoll event. fd=%d events=%u", fd, events));
  bool is_stdout;
  {
    thread::ScopedSpinLocker sl(&state_lock_);
    if (pipes_cut_) return;
    if (num_descs_open_ == 0) {
      const std::string msg =
          StringPrintf("Ignoring spurious events %u on fd %d", events, fd);
      LOG(ERROR) << msg;
      sl.Unlock();
      Trace(msg);
      return;
    }
    CHECK(fd == stdout_fd_ || fd == stderr_fd_) << fd;
    is_stdout = fd == stdout_fd_;
    ++busy_handlers_;
  }
  auto chunk = std::make_shared<ZeroCopyBuffer>();
  const int64_t read_size = is_stdout
                                ? FLAGS_util_misc_subproc_default_stdout_read_size
                                : FLAGS_util_misc_subproc_default_stderr_read_size;
  const bool ok = chunk->ReadFromDescriptor(fd, read_size, -1);
  const int err = errno;
  // A successful read of zero bytes means that every write end is closed. A pipe that is merely
  // drained fails with EAGAIN instead and stays registered.
  const bool eof = ok && chunk->empty();
  const bool failed = !ok && err != EAGAIN && err != EWOULDBLOCK;
  if (!chunk->empty()) {
    const OutputCallback& cb = is_stdout ? stdout_cb_ : stderr_cb_;
    if (cb) {
      Trace(StringPrintf(is_stdout
                             ? "Received epoll event for stdout. zcbuf size=%ld"
                             : "Received epoll event for stderr. zcbuf size=%ld",
                         static_cast<long>(chunk->size())));
      cb(chunk);
    }
  }
  // Comes after the callback, so the last chunk is delivered before the closing count can lead to
  // Finish.
  if (eof || failed) CleanupDescriptor(fd);
  HandlerDone();
}

// Ends the busy period begun in a pipe handler. For example, a cut during one output callback
// finds busy_handlers_ at 1 and leaves the reap; here it drops to 0 and the reap starts.
void SubprocessOp::HandlerDone() {
  bool reap;
  {
    thread::ScopedSpinLocker sl(&state_lock_);
    --busy_handlers_;
    reap = pipes_cut_ && busy_handlers_ == 0 && !reap_started_;
    if (reap) reap_started_ = true;
  }
  if (reap) ReapChildProcess();
}

// The field turns -1 under the lock, so a pipe leaves the count once: a second call for the same
// fd finds no match and returns.
void SubprocessOp::CleanupDescriptor(int fd) {
  {
    thread::ScopedSpinLocker sl(&state_lock_);
    if (fd == stdout_fd_) {
      stdout_fd_ = -1;
    } else if (fd == stderr_fd_) {
      stderr_fd_ = -1;
    } else {
      return;  // cut when the cancelled child ended
    }
  }
  Trace("Unregistering the epoll handler");
  ed_->UnregisterDescriptor(fd);
  DescriptorClosed();
}

void SubprocessOp::OnInputEvent(uint32_t events) {
  {
    thread::ScopedSpinLocker sl(&state_lock_);
    if (pipes_cut_ || stdin_fd_ < 0) return;
    ++busy_handlers_;
  }
  Trace(StringPrintf("Received input event. fd=%d events=%u", stdin_fd_, events));
  bool failed = false;
  if (stdin_zcbuf_ && !stdin_zcbuf_->empty()) {
    const auto [ok, written] = stdin_zcbuf_->WriteToDescriptor(stdin_fd_, -1);
    const int err = errno;
    VLOG(1) << "bytes: " << written << " status: " << (ok ? 1 : 0)
            << " input size: " << stdin_zcbuf_->size() << " errno: " << err;
    // A full pipe is no failure: the rest goes at the next event.
    failed = !ok && err != EAGAIN && err != EWOULDBLOCK;
    if (failed) {
      Trace(StringPrintf("Got error while writing the data, errno %d error %s",
                         err, strerror(err)));
    }
    // What the pipe accepted is dropped, so the next event goes on from there: if it took 65536 of
    // 1048576 bytes, 983040 remain.
    if (written > 0) stdin_zcbuf_->Erase(0, written);
  }
  const bool remaining = stdin_zcbuf_ && !stdin_zcbuf_->empty();
  // epoll reports EPOLLERR and EPOLLHUP without being asked, which is how a child that closed its
  // stdin shows up. Input it did not take is given up.
  if (!remaining || failed || (events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0) {
    CloseStdin();
  }
  HandlerDone();
}

// Closing the parent end gives the child its end of file; without it a program such as cat would
// keep waiting for input. Unregistering comes first, because a closed descriptor's number can be
// reused.
void SubprocessOp::CloseStdin() {
  int fd;
  {
    thread::ScopedSpinLocker sl(&state_lock_);
    fd = stdin_fd_;
    if (fd < 0) return;  // cut when the cancelled child ended
    stdin_fd_ = -1;
  }
  Trace("Unregistering the input handler");
  ed_->UnregisterDescriptor(fd);
  sub_process_->closeParentFd(0);
  DescriptorClosed();
}

// Runs once for each pipe that ends without a cut; with input the count goes 3, 2, 1, 0. At 0 what
// remains is the child's exit.
void SubprocessOp::DescriptorClosed() {
  bool all_closed;
  bool watch = false;
  {
    thread::ScopedSpinLocker sl(&state_lock_);
    --num_descs_open_;
    CHECK_GE(num_descs_open_, 0);
    all_closed = num_descs_open_ == 0;
    // Cancel tests and sets exit_watched_ under the same lock, so the pidfd is registered once,
    // whichever comes first.
    if (all_closed && pidfd_ >= 0 && !exit_watched_) watch = exit_watched_ = true;
    if (all_closed && pidfd_ < 0) reap_started_ = true;
  }
  if (!all_closed) return;
  if (pidfd_ < 0) {
    ReapChildProcess();
  } else if (watch) {
    WatchForExit();
  }
  // Otherwise the exit is watched already, since a cancel.
}

void SubprocessOp::WatchForExit() {
  // The pidfd turns readable when the child exits; no runner waits.
  std::function<void(uint32_t)> cb = [this](uint32_t) { OnChildExited(); };
  muter_.Wrap(&cb);
  ed_->RegisterDescriptor(pidfd_, EPOLLIN, std::move(cb));
}

void SubprocessOp::OnChildExited() {
  // A pidfd stays readable after the exit and could raise the event again, so it is unregistered
  // first.
  ed_->UnregisterDescriptor(pidfd_);
  std::vector<int> cut;
  bool reap;
  {
    thread::ScopedSpinLocker sl(&state_lock_);
    child_exited_ = true;
    // Without a cancel the exit is watched from a count of 0 on, so there is nothing to cut. After
    // one, output still in the pipes may be lost.
    if (cancelled_ && num_descs_open_ > 0) {
      // What still holds the pipes is not the child: stop waiting for their
      // end of file. The parent ends close with the runner object.
      pipes_cut_ = true;
      for (int* fd : {&stdin_fd_, &stdout_fd_, &stderr_fd_}) {
        if (*fd >= 0) cut.push_back(*fd);
        *fd = -1;
      }
      num_descs_open_ = 0;
    }
    reap = num_descs_open_ == 0 && busy_handlers_ == 0 && !reap_started_;
    if (reap) reap_started_ = true;
  }
  for (const int fd : cut) ed_->UnregisterDescriptor(fd);
  if (!cut.empty()) Trace("Child ended; its pipes are still held open elsewhere");
  if (reap) ReapChildProcess();
}

// Collects the exit status and finishes the operation. The caller must have set reap_started_, so
// that this happens once. With a pidfd the child has already exited; without one, wait blocks its
// thread until it does.
void SubprocessOp::ReapChildProcess() {
  std::function<void()> reap = [this] {
    Trace("Reaping subprocess");
    const ProcessReturnCode ret_code = sub_process_->wait();
    CHECK(!ret_code.notStarted());
    CHECK(!ret_code.running());
    CHECK(ret_code.killed() || ret_code.exited());
    {
      thread::ScopedSpinLocker sl(&state_lock_);
      // Stored before Finish, so the done callback reads the final status, such as exited with 3
      // after "exit 3".
      ret_code_ = std::make_shared<ProcessReturnCode>(ret_code);
      reaped_ = true;
    }
    Finish();
  };
  muter_.Wrap(&reap);
  if (runner_) {
    runner_->ExecuteOrAdd(std::move(reap));
  } else {
    reap();
  }
}

// True when the signal was sent to the child itself; the result for its group is ignored. Without
// a pidfd it goes by number, so a reaped child is refused: its pid may name another process.
bool SubprocessOp::SendSignal(int signal) {
  bool sent;
  if (pidfd_ >= 0) {
    sent = PidfdSendSignal(pidfd_, signal) == 0;
  } else {
    std::shared_ptr<Subprocess> child;
    {
      thread::ScopedSpinLocker sl(&state_lock_, false);
      if (reaped_) return false;
      child = sub_process_;
    }
    if (!child) return false;
    sent = ::kill(Pid(), signal) == 0;
  }
  // The child leads its own group: what it started gets the signal too. The
  // group id stays taken while any member lives, so it cannot name another.
  if (sent && new_process_group_) (void)::kill(-Pid(), signal);
  return sent;
}

// The first call uses up the one cancel even if it sends nothing, as before the start or after the
// end. True means that the signal was sent, not that the child has ended.
bool SubprocessOp::Cancel(int signal) {
  Trace("Canceling execution of remote command");
  std::shared_ptr<Subprocess> child;
  bool running = false;
  {
    thread::ScopedSpinLocker sl(&state_lock_);
    if (cancelled_) {
      sl.Unlock();
      Trace("Previous cancellation request pending");
      return false;
    }
    cancelled_ = true;
    child = sub_process_;
    running = ret_code_ && ret_code_->running() && !reaped_;
  }
  if (!child || !running) return false;
  if (signal == SIGKILL) {
    Trace("Killing subprocess");
  } else if (signal == SIGTERM) {
    Trace("Terminating subprocess");
  } else {
    Trace(StringPrintf("Sending signal %d to subprocess", signal));
  }
  if (!SendSignal(signal)) return false;
  bool watch = false;
  {
    thread::ScopedSpinLocker sl(&state_lock_);
    // Watching starts with the cancel, so the child's exit counts even while a grandchild keeps
    // the pipes open. Without a pidfd the operation still waits for the pipes to end.
    if (pidfd_ >= 0 && !exit_watched_ && !reap_started_) watch = exit_watched_ = true;
  }
  if (watch) WatchForExit();
  return true;
}

// Gives -1 before the start and after a failed one. The number is kept after the reap, when the
// system may give it to another process.
int SubprocessOp::Pid() const {
  thread::ScopedSpinLocker sl(&state_lock_, false);
  return pid_;
}

// A change of state puts a new object in ret_code_ and leaves the old one alone, so a pointer
// taken earlier keeps saying running; call again for the current state.
std::shared_ptr<ProcessReturnCode> SubprocessOp::GetReturnCode() const {
  thread::ScopedSpinLocker sl(&state_lock_, false);
  return ret_code_;
}

// std::make_shared needs a public constructor, while that of WrappedSubprocessOp is protected.
// This subclass passes the arguments through.
class WrappedSubprocessOp::Wrapper::MakeSharedEnablerOp
    : public WrappedSubprocessOp {
 public:
  template <typename... Args>
  explicit MakeSharedEnablerOp(Args&&... args)
      : WrappedSubprocessOp(std::forward<Args>(args)...) {}
};

WrappedSubprocessOp::WrappedSubprocessOp(
    std::shared_ptr<const Context> context,
    std::shared_ptr<thread::EventDriver> ed, std::vector<std::string> argv,
    OutputCallback stdout_cb, OutputCallback stderr_cb, bool use_shell,
    std::string display_command, bool auto_refresh_op_id,
    std::shared_ptr<std::vector<std::string>> env)
    : SubprocessOp(std::move(context), std::move(ed), std::move(argv),
                   std::move(stdout_cb), std::move(stderr_cb), use_shell,
                   std::move(display_command), auto_refresh_op_id,
                   std::move(env), /*new_process_group=*/false,
                   /*stdin_zcbuf=*/nullptr, /*keep_on_parent_death=*/false) {}

std::shared_ptr<WrappedSubprocessOp> WrappedSubprocessOp::CreatePtr(
    std::shared_ptr<const Context> context,
    std::shared_ptr<thread::EventDriver> ed, std::vector<std::string> argv,
    OutputCallback stdout_cb, OutputCallback stderr_cb, bool use_shell,
    std::string display_command, bool auto_refresh_op_id,
    std::shared_ptr<std::vector<std::string>> env) {
  return std::make_shared<Wrapper::MakeSharedEnablerOp>(
      std::move(context), std::move(ed), std::move(argv), std::move(stdout_cb),
      std::move(stderr_cb), use_shell, std::move(display_command),
      auto_refresh_op_id, std::move(env));
}

}  // namespace velantra::util::misc
