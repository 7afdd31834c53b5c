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
};

class ExecuteUtilServicer {
 public:
  virtual ~ExecuteUtilServicer() = default;
  // Runs `program` with `args` directly (no shell), stdin empty, and waits.
  virtual ExecResult Execute(const std::string& program, const std::vector<std::string>& args,
                             const ExecOptions& options = {}) = 0;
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
void SetExUtilsForTesting(std::shared_ptr<ExecuteUtilServicer> servicer);

// Forwards to ExUtils().
ExecResult Execute(const std::string& program, const std::vector<std::string>& args,
                   const ExecOptions& options = {});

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
