#pragma once

// Runs one child program as an asynchronous operation: its stdout and stderr
// are handed to callbacks chunk by chunk as they arrive, optional bytes are
// written to its stdin, and the operation finishes once the child closed
// its pipes and was reaped. Read the outcome with GetReturnCode in the done
// callback.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/misc/base_op.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/spin_lock.h"
#include "util/misc/subprocess.h"

DECLARE_int32(util_misc_subproc_default_stdout_read_size);
DECLARE_int32(util_misc_subproc_default_stdout_print_size);
DECLARE_int32(util_misc_subproc_default_stderr_read_size);

namespace velantra::util::misc {

class SubprocessOp : public velantra::misc::BaseOp {
 public:
  using OutputCallback = std::function<void(std::shared_ptr<const ZeroCopyBuffer>)>;

  // `argv` must not be empty; its first entry is the program's path (PATH
  // is not searched). With `use_shell` the arguments run as one "/bin/bash
  // -c" line; each is quoted unless `argv` is a single, caller-written
  // command line. The start line logs `display_command`, or else the
  // arguments with secret-looking values masked.
  SubprocessOp(std::shared_ptr<const Context> context,
               std::shared_ptr<thread::EventDriver> ed,
               std::vector<std::string> argv, OutputCallback stdout_cb,
               OutputCallback stderr_cb, bool use_shell,
               std::string display_command, bool auto_refresh_op_id,
               std::shared_ptr<std::vector<std::string>> env,
               bool new_process_group, ZeroCopyBuffer::Ptr stdin_zcbuf,
               bool keep_on_parent_death);
  ~SubprocessOp() override;

  // Sends `signal` to the running child, once per operation; true when it
  // was sent.
  bool Cancel(int signal);
  // SIGKILL when `kill`, else SIGTERM.
  bool Cancel(bool kill) { return Cancel(kill ? 9 : 15); }

  int Pid() const;
  // Null before the start, running until the reap, then exited or killed.
  std::shared_ptr<ProcessReturnCode> GetReturnCode() const;

 protected:
  void StartImpl() override;

 private:
  void Trace(const std::string& text);
  void OnOutputEvent(int fd, uint32_t events);
  void OnInputEvent(uint32_t events);
  void OnChildExited();
  void CleanupDescriptor(int fd);
  void CloseStdin();
  void DescriptorClosed();
  void WatchForExit();
  // A pipe handler ends; the last one after the pipes were cut reaps.
  void HandlerDone();
  void ReapChildProcess();
  bool SendSignal(int signal);

  const std::shared_ptr<thread::EventDriver> ed_;
  const std::vector<std::string> argv_;
  const OutputCallback stdout_cb_;
  const OutputCallback stderr_cb_;
  const bool use_shell_;
  const std::string display_command_;
  const bool auto_refresh_op_id_;
  const std::shared_ptr<std::vector<std::string>> env_;
  const bool new_process_group_;
  ZeroCopyBuffer::Ptr stdin_zcbuf_;
  const bool keep_on_parent_death_;

  mutable thread::SpinLock state_lock_{""};
  std::shared_ptr<Subprocess> sub_process_;
  std::shared_ptr<ProcessReturnCode> ret_code_;
  int num_descs_open_ = 0;
  bool cancelled_ = false;
  // Descriptors registered with ed_ (parent ends), -1 when not.
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  // The child's pidfd: tells of its exit without blocking a runner, and
  // signals it without racing the reap. -1 where the kernel has none.
  int pidfd_ = -1;
  int pid_ = -1;
  bool reaped_ = false;
  // A cancelled operation completes when its child ends, even while others
  // (a grandchild) still hold the pipes: the pidfd is watched from the
  // cancel on, and at the child's exit the pipes are cut.
  bool exit_watched_ = false;
  bool child_exited_ = false;
  bool pipes_cut_ = false;
  bool reap_started_ = false;
  // Pipe handlers running now.
  int busy_handlers_ = 0;
};

// A SubprocessOp without stdin, process group or death-signal choices,
// built only in shared ownership.
class WrappedSubprocessOp : public SubprocessOp {
 public:
  static std::shared_ptr<WrappedSubprocessOp> CreatePtr(
      std::shared_ptr<const Context> context,
      std::shared_ptr<thread::EventDriver> ed, std::vector<std::string> argv,
      OutputCallback stdout_cb, OutputCallback stderr_cb, bool use_shell,
      std::string display_command, bool auto_refresh_op_id,
      std::shared_ptr<std::vector<std::string>> env);

  struct Wrapper {
    class MakeSharedEnablerOp;
  };

 protected:
  WrappedSubprocessOp(std::shared_ptr<const Context> context,
                      std::shared_ptr<thread::EventDriver> ed,
                      std::vector<std::string> argv, OutputCallback stdout_cb,
                      OutputCallback stderr_cb, bool use_shell,
                      std::string display_command, bool auto_refresh_op_id,
                      std::shared_ptr<std::vector<std::string>> env);
};

}  // namespace velantra::util::misc
