// Start-up of every program: flags (also from the environment), logging with
// a failure handler that runs the installed failure functors before the
// abort, the uncaught-exception handler, SIGPIPE ignored, the open-file limit
// raised, module initialisers run once and, when enabled, self-monitoring by
// a parent that restarts the worker after each death. Also the identity of
// the running program and its restart-state file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <gflags/gflags_declare.h>

#include "open_util/misc/program.pb.h"

DECLARE_bool(self_monitoring_enabled);
DECLARE_bool(allow_program_multiple_instances);
DECLARE_int32(self_monitoring_ping_interval_secs);
DECLARE_int32(self_monitoring_http_timeout_secs);
DECLARE_int32(self_monitoring_kill_interval_secs);
DECLARE_int32(self_monitoring_http_retries);
DECLARE_int32(self_monitoring_restart_gap_msecs);
DECLARE_int32(self_monitoring_coredump_threshold);
DECLARE_bool(self_monitoring_do_not_restart_after_sigsegv);
DECLARE_bool(self_monitoring_do_not_restart_after_child_exit);
DECLARE_int32(program_failure_functors_timeout_secs);

namespace velantra::misc {

class Program {
 public:
  struct InitParams {
    InitParams();

    // The caller allows self-monitoring; it runs only when this and the flag
    // self_monitoring_enabled are both set.
    bool self_monitoring_permitted;
    // Absolute URI (literal IP host) the monitor pings with GET; empty means
    // death detection only.
    std::string health_check_uri;
    // Called in the monitoring parent after each death of the worker with
    // its pid and raw wait status.
    std::function<void(int pid, int status)> child_death_callback;
    // Restart delay used while the worker is crash looping; <= 0 turns the
    // longer delay off.
    int64_t crash_loop_restart_delay_secs;
    // Refuse to run unless the effective user is root or a "velantra*" user.
    bool restrict_effective_user;
    // Called by the monitor with (pid, signal) right before it kills an
    // unresponsive worker.
    std::function<void(int pid, int signal)> pre_kill_callback;
  };

  // Parses the flags (removing them from argv), sets up logging and failure
  // handling and runs the module initialisers. Called once from main before
  // other threads exist. With self-monitoring only the forked worker returns.
  static void Init(int* argc, char*** argv, InitParams params = InitParams(),
                   const std::string& build_version = std::string(),
                   const std::string& build_last_commit_time = std::string(),
                   const std::string& software_version = std::string());

  // Initialises logging under the current logging name with the crash-signal
  // handler and the failure function.
  static void InitLoggingAndFailureHandler();

  static const std::string& BuildVersion();
  static const std::string& BuildLastCommitTime();
  static const std::string& SoftwareVersion();
  static const std::string& ToolchainVersionDir();
  static const std::string& ProgramName();
  static const std::string& HostName();
  static const std::string& UserName();
  static const std::string& EffectiveUserName();

  // In the monitoring parent, while child_death_callback runs: whether the
  // monitor killed that worker for not answering.
  static bool CanRaiseUnresponsiveChildDeathAlert();

  // Adds a functor that the failure handler runs, in installation order, on
  // the first fatal error. With unique, a functor whose name is the same
  // string object as an installed one's is dropped. name must live for the
  // whole process (a literal).
  static void InstallFailureFunctor(std::function<void()> functor,
                                    const char* name, bool unique);

  // Ends the process at once with SIGKILL: no failure functor, no core, no
  // exit handler. The reason goes to the log and to stderr.
  [[noreturn]] static void GracefulExit(const std::string& reason);

  // Restart-state file: <log_dir>/<program>_restart_state_0.proto.
  static std::string RestartStateFilePath();
  static void RecordRestartReason(RestartStateProto_RestartReason reason,
                                  const std::string& reason_string);
  static void ClearLastRestartReason();
  static std::pair<RestartStateProto_RestartReason, std::string>
  ReadLastRestartReason();
  // Written crash-safely (temporary file, sync, rename); false when any step
  // fails, the old file then stays as it was.
  static bool WriteRestartStateProto(const std::string& path,
                                     const RestartStateProto& state);
  // Empty state when the path is empty, the file is missing or unparsable.
  static RestartStateProto ReadRestartStateProto(const std::string& path);

  // For tests: the number of functors installed and not yet run.
  static int NumFailureFunctorsForTesting();

 private:
  friend class SelfMonitoring;

  static void InitOnce();
  static void EnsureExclusivity();
  static void RunSelfMonitoring(const InitParams& params);
  static void SetLoggingName(const std::string& name);
};

}  // namespace velantra::misc
