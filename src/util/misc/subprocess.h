// Child-process runner: starts one child from an argument vector or a bash
// command line, connects chosen child descriptors to pipes, and lets the
// parent poll, wait for and signal the child. Everything runs on the calling
// thread; nothing here owns a thread.
//
// A child that cannot be prepared or started does not take the calling
// program down: the constructor logs the error, remembers it (see
// spawnErrno()) and leaves the child unreaped, so wait() reports its exit
// status, 126 (preparation failed) or 127 (the program did not start).
// When the parent itself cannot prepare the start (out of descriptors or
// processes) no child exists; wait() and poll() then report exit status 126
// at once, signals are not sent, and there are no pipes.

#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/container/flat_map.hpp>

#include "open_util/base/zero_copy_buffer.h"

// A child's wait status and its interpretation.
class ProcessReturnCode {
 public:
  enum State {
    NOT_STARTED = 0,
    RUNNING = 1,
    EXITED = 2,
    KILLED = 3,
  };

  static ProcessReturnCode MakeNotStarted() { return ProcessReturnCode(-2); }
  static ProcessReturnCode MakeRunning() { return ProcessReturnCode(-1); }

  explicit ProcessReturnCode(int raw_status) : rawStatus_(raw_status) {}

  State state() const;
  bool notStarted() const { return state() == NOT_STARTED; }
  bool running() const { return state() == RUNNING; }
  bool exited() const { return state() == EXITED; }
  bool killed() const { return state() == KILLED; }

  // Exit status; for a killed child 128 plus the signal number.
  int exitStatus() const;
  int killSignal() const;
  bool coreDumped() const;
  int rawStatus() const { return rawStatus_; }

  std::string str() const;

  // Ends the program unless the state is 'expected'.
  void enforce(State expected) const;

 private:
  int rawStatus_;
};

class Subprocess {
 public:
  static constexpr int CLOSE_FD = -1;
  static constexpr int PIPE = -2;
  static constexpr int PIPE_TO_CHILD = -3;
  static constexpr int PIPE_FROM_CHILD = -4;

  class Options {
   public:
    Options() {}  // user-provided: usable in default arguments below

    // Sets the action of child descriptor 'fd'. PIPE is only valid for 0
    // (becomes PIPE_TO_CHILD) and 1, 2 (become PIPE_FROM_CHILD).
    Options& fd(int fd, int action);
    Options& stdin_fd(int action) { return fd(0, action); }
    Options& stdout_fd(int action) { return fd(1, action); }
    Options& stderr_fd(int action) { return fd(2, action); }
    Options& pipeStdin() { return fd(0, PIPE); }
    Options& pipeStdout() { return fd(1, PIPE); }
    Options& pipeStderr() { return fd(2, PIPE); }

    Options& closeOtherFds() { return closeUnlistedFds(true); }
    Options& closeUnlistedFds(bool v) {
      closeUnlistedFds_ = v;
      return *this;
    }
    Options& usePath() {
      usePath_ = true;
      return *this;
    }
    Options& workingDir(std::string dir) {
      workingDir_ = std::move(dir);
      return *this;
    }
    // Signal the child gets when the thread that created it ends (0: none).
    // The kernel ties this to the creating thread, not the process: start
    // children that outlive a short-lived thread with 0, or from a thread
    // that lives as long as the child should.
    Options& deathSignal(int sig) {
      deathSignal_ = sig;
      return *this;
    }
    Options& newProcessGroup(bool v) {
      newProcessGroup_ = v;
      return *this;
    }

    // Actions of 'other' override ours; booleans are OR-ed; workingDir and
    // deathSignal stay ours.
    Options& operator|=(const Options& other);
    Options operator|(const Options& other) const {
      Options r = *this;
      r |= other;
      return r;
    }

    const boost::container::flat_map<int, int>& fdActions() const {
      return fdActions_;
    }
    bool closeUnlistedFdsSet() const { return closeUnlistedFds_; }
    bool usePathSet() const { return usePath_; }
    int deathSignalValue() const { return deathSignal_; }

   private:
    friend class Subprocess;

    boost::container::flat_map<int, int> fdActions_;
    bool closeUnlistedFds_ = false;
    bool usePath_ = false;
    std::string workingDir_;
    int deathSignal_ = 1;  // SIGHUP
    bool newProcessGroup_ = false;
  };

  struct PipeInfo {
    int parentFd = -1;
    int childFd = -1;
    int direction = PIPE_FROM_CHILD;
    bool enabled = true;
    bool closed = false;
  };

  // Starts 'argv' (argv[0] is the program path unless 'executable' is given).
  // 'env' (NAME=value strings) replaces the parent's environment when given.
  explicit Subprocess(const std::vector<std::string>& argv,
                      const Options& options = Options(),
                      const char* executable = nullptr,
                      const std::vector<std::string>* env = nullptr);

  // Runs "/bin/bash" "-c" 'cmd'. Only for text the caller wrote itself:
  // anything taken from outside must be quoted (see ShellQuote) or passed
  // through the argument-vector form.
  explicit Subprocess(const std::string& cmd,
                      const Options& options = Options(),
                      const std::vector<std::string>* env = nullptr);

  ~Subprocess();

  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }
  const ProcessReturnCode& returnCode() const { return returnCode_; }

  // errno of a failed preparation or exec, 0 when the program started.
  int spawnErrno() const { return spawnErrno_; }
  // The child's exit code for that failure: 126 or 127; 0 when it started.
  int spawnErrorCode() const { return spawnErrorCode_; }

  ProcessReturnCode poll();
  ProcessReturnCode wait();
  bool pollChecked();
  void waitChecked();
  void sendSignal(int signal);
  void terminate() { sendSignal(15); }
  void kill() { sendSignal(9); }

  // Pipes.
  const std::vector<PipeInfo>& pipes() const { return pipes_; }
  int findByChildFd(int child_fd) const;
  int parentFdFor(int child_fd) const {
    return pipes_[findByChildFd(child_fd)].parentFd;
  }
  int stdinFd() const { return parentFdFor(0); }
  int stdoutFd() const { return parentFdFor(1); }
  int stderrFd() const { return parentFdFor(2); }
  void closeParentFd(int child_fd);
  void enableNotifications(int child_fd, bool enabled);
  bool notificationsEnabled(int child_fd) const;
  int numOpenFdsInPipes() const;
  void closeAll();

  // Pipe loop. Callbacks get (parentFd, childFd) and return true when the
  // pipe is finished and is to be closed. Runs until every pipe is closed;
  // does not reap the child.
  using FdCallback = std::function<bool(int parent_fd, int child_fd)>;
  void communicate(FdCallback read_callback, FdCallback write_callback);

  // Writes 'input' to the child's standard input (when not empty; a pipe on
  // descriptor 0 is then required), then closes it, and collects standard
  // output and standard error until the child closes them. A child that stops
  // reading its input early ends the input; the outputs are still collected.
  std::pair<std::string, std::string> communicate(const std::string& input = "");

  // The same over buffers: the bytes written are erased from the front of
  // 'input' (may be null: no input). Returns (stdout, stderr).
  std::pair<velantra::ZeroCopyBuffer::Ptr, velantra::ZeroCopyBuffer::Ptr>
  communicateZCBuf(const velantra::ZeroCopyBuffer::Ptr& input);

  void setAllNonBlocking();

  // Runs 'cmd' through bash with default options and waits; ends the
  // program unless it exits with status 0.
  static void RunCommandAndCheckSuccess(const std::string& cmd);
  // Same, but returns whether the exit status was 0.
  static bool RunCommandAndReturnTrueOnSuccess(const std::string& cmd);

 private:
  void spawn(std::unique_ptr<const char*[]> argv, const char* executable,
             const Options& options, const std::vector<std::string>* env);
  // False when the start failed in the parent (see startFailed).
  bool spawnInternal(std::unique_ptr<const char*[]> argv,
                     const char* executable, Options& options,
                     const std::vector<std::string>* env, int err_fd);
  void startFailed(const char* step, int err, const char* executable);
  void readChildExecStatus(int err_fd, const char* executable);
  void closeChecked(int fd, PipeInfo* pipe);

  pid_t pid_ = -1;
  ProcessReturnCode returnCode_ = ProcessReturnCode::MakeNotStarted();
  std::vector<PipeInfo> pipes_;
  int spawnErrno_ = 0;
  int spawnErrorCode_ = 0;
  bool startFailed_ = false;
};

// Quotes 'word' as one bash word: enclosed in single quotes, an embedded
// single quote written as '\''.
std::string ShellQuote(const std::string& word);
