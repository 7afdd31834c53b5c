// The process-wide command executor through which the cluster creator runs
// every outside program.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "util/utils/clock.h"
#include "util/utils/err.h"

namespace velantra::utils {

struct ExecOptions {
  // Arguments equal to one of these are shown masked.
  std::vector<std::string> secrets;
  // When above zero, a run still going after this long (on the process
  // clock) is killed, with its process group, and fails. The limit covers
  // the whole run, also the wait after the program closed its output.
  Duration time_limit{0};
  // Once the program has ended, how long output of children that still hold
  // its output open is read before the run ends without them.
  Duration output_grace{std::chrono::seconds(2)};
};

struct ExecResult {
  std::string output;  // stdout and stderr in the order written, trimmed
  Err err;
  // The program's exit status; -1 when it did not start, was ended by a
  // signal or cut short.
  int exit_status = 0;
};

// One process of a pipeline: a program (looked up on the search path when
// it has no "/") with its arguments.
struct PreparedProcess {
  std::string program;
  std::vector<std::string> args;
};

struct PipelineResult {
  std::string output;          // the last process's output, trimmed
  std::string failed_program;  // on failure: the one that could not start, else the last
  Err err;
};

class ExecuteUtilServicer {
 public:
  virtual ~ExecuteUtilServicer() = default;
  // Runs `program` with `args` directly (no shell), stdin empty, and waits.
  virtual ExecResult Execute(const std::string& program, const std::vector<std::string>& args,
                             const ExecOptions& options = {}) = 0;

  // The forms below are built on Execute, so a replacement that only
  // answers Execute sees every command line as it is started.

  // As root without a prompt: "/usr/bin/sudo -n program args", or, while
  // the node's wrapper script exists, "<script> /usr/bin/sudo -n program
  // args".
  virtual ExecResult SudoExecute(const std::string& program, const std::vector<std::string>& args,
                                 const ExecOptions& options = {});
  // SudoExecute; a failed run is a fatal stop with the error's text.
  virtual std::string SudoExecuteOrPanic(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const ExecOptions& options = {});
  // TimedExecuteCmd with superuser on / off and logging on.
  virtual ExecResult SudoTimedExecute(int limit_secs, const std::string& program,
                                      const std::vector<std::string>& args,
                                      const ExecOptions& options = {});
  virtual ExecResult TimedExecute(int limit_secs, const std::string& program,
                                  const std::vector<std::string>& args,
                                  const ExecOptions& options = {});
  // Runs the processes with each one's output piped into the next one's
  // input; the standard error of all of them is dropped. Only
  // `options.secrets` and `options.time_limit` (when above zero, the whole
  // pipeline is killed after it) are used.
  virtual PipelineResult ExecutePipedCommands(const std::vector<PreparedProcess>& processes,
                                              const ExecOptions& options = {});
};

// Output beyond flag exec_output_limit_bytes is read and counted but not
// kept, and the run fails saying so.
class ExecuteUtils : public ExecuteUtilServicer {
 public:
  ExecResult Execute(const std::string& program, const std::vector<std::string>& args,
                     const ExecOptions& options = {}) override;
};

// The process's executor; tests may replace it before use.
ExecuteUtilServicer& ExUtils();
std::shared_ptr<ExecuteUtilServicer> SharedExUtils();
void SetExUtilsForTesting(std::shared_ptr<ExecuteUtilServicer> servicer);

// Forward to ExUtils().
ExecResult Execute(const std::string& program, const std::vector<std::string>& args,
                   const ExecOptions& options = {});
ExecResult SudoExecute(const std::string& program, const std::vector<std::string>& args,
                       const ExecOptions& options = {});
std::string SudoExecuteOrPanic(const std::string& program, const std::vector<std::string>& args,
                               const ExecOptions& options = {});
ExecResult SudoTimedExecute(int limit_secs, const std::string& program,
                            const std::vector<std::string>& args, const ExecOptions& options = {});
ExecResult TimedExecute(int limit_secs, const std::string& program,
                        const std::vector<std::string>& args, const ExecOptions& options = {});
PipelineResult ExecutePipedCommands(const std::vector<PreparedProcess>& processes,
                                    const ExecOptions& options = {});

// SudoTimedExecute; a failed run or an overrun is a fatal stop with the
// error's text.
std::string SudoTimedExecuteOrPanic(int limit_secs, const std::string& program,
                                    const std::vector<std::string>& args,
                                    const ExecOptions& options = {});

// The timed run: "/usr/bin/timeout --kill-after=5 <limit> program args"
// through ExUtils' SudoExecute (superuser) or Execute, on a task of its own.
// Its result is awaited for limit + 10 s on the process clock; after that
// the error "Timeout exceeded <limit + 10> secs running <command line>\n"
// (logged at WARNING with `logging`) with empty output, and the task's later
// result is dropped.
ExecResult TimedExecuteCmd(int limit_secs, const std::string& program, bool superuser,
                           bool logging, const std::vector<std::string>& args,
                           const ExecOptions& options = {});

// SudoExecute up to `attempts` times until one succeeds, pausing
// `pause_secs` after each failed attempt but the last; the last attempt's
// result.
ExecResult SudoExecuteWithRetry(int pause_secs, int attempts, const std::string& program,
                                const std::vector<std::string>& args,
                                const ExecOptions& options = {});

// "/bin/rm --one-file-system -f" of the node paths, as root (a missing file
// is no error).
Err SudoRemove(const std::vector<std::string>& node_paths);

// The node's sudo wrapper script.
inline constexpr char kSudoWrapperScript[] = "/home/velantra/bin/sudo_wrapper.sh";
inline constexpr char kSudo[] = "/usr/bin/sudo";
inline constexpr char kTimeout[] = "/usr/bin/timeout";

// The command line as it may be shown: program and arguments joined by
// blanks, "--password=" values and the secrets replaced by "****".
std::string MaskedCommandLine(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& secrets = {});

// From now on SIGTERM and SIGINT that arrive while runs are going are sent
// on to the runs' process groups; after `grace` (on the process clock) the
// groups are killed, and then the process ends by that signal. Outside a run
// the signals act as they did before.
void ForwardTerminationToRuns(Duration grace);

// The value of flag post_execute_cmd_delay_duration.
Duration PostExecuteDelay();

std::string TrimWhitespace(const std::string& s);

}  // namespace velantra::utils
