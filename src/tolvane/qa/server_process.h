// Helpers for tests that run coordination server processes: fork/exec of
// the programs of the build with their output in a file, signals, bounded
// waits, and free ports on the loopback addresses the processes bind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velantra::tolvane::qa {

// The tolvane_server and tolvane_cli programs of this build tree (under
// $TOLVANE_QA_SRC_DIR, the tree's src folder, when set).
std::string ServerProgramPath();
std::string CliProgramPath();

// One child process running `args` (args[0] is the program), its stdout
// and stderr appended to `log_path`. Killed with SIGKILL when destroyed.
class Process {
 public:
  Process(std::vector<std::string> args, std::string log_path);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Whether the child still runs (a stopped child counts as running).
  bool Running();
  // Sends `signal` if the child runs.
  void Signal(int signal);
  // SIGKILL and reap.
  void Kill();
  // SIGTERM, then SIGKILL after `grace_ms`; the wait status.
  int Stop(int grace_ms = 10000);
  // The wait status once exited, -1 while running or never started.
  int exit_status() const { return exit_status_; }
  std::string Log() const;

 private:
  bool Reap(bool block);

  const std::string log_path_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
};

// A TCP port free on every one of `addresses` (dotted IPv4), different
// from each of `not_these`.
int FreePortOnAll(const std::vector<std::string>& addresses, const std::vector<int>& not_these = {});

// The tolvane_cli command line (program and flags) for a server at
// address:port with gRPC on grpc_port, TLS files <cert>.crt/.key and the CA
// in tls_dir, the server certificate's name server_cn.
struct CliTarget {
  std::string address;
  int port = 0;
  int grpc_port = 0;
  std::string tls_dir;
  std::string cert;
  std::string server_cn;
  int timeout_secs = 15;
};
std::vector<std::string> CliCommand(const CliTarget& target);

// A program run to its end (bounded): exit code (-1 after a signal or the
// time-out), stdout and stderr.
struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};
ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& scratch_dir,
                      int timeout_secs = 30);

// The last `max_bytes` of a file, for failure messages.
std::string Tail(const std::string& text, size_t max_bytes = 6000);

}  // namespace velantra::tolvane::qa
