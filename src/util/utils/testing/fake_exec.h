// A command executor for unit tests: records every run as the real executor
// would start it (sudo and wrapper-script forms, the timeout form, pipelines
// as one run with "|" between the processes), answers from golden files
// keyed by that argument vector, passes chosen programs through to the real
// executor and fails the test on a run it has no answer for.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "open_util/base/log_capture_testing.h"
#include "util/utils/exec_utils.h"

namespace velantra::utils::testing {

struct FakeAnswer {
  std::string output;
  int exit_status = 0;
  bool hang = false;  // runs until released (past any time-out of the test)
  // Called with the run's argument vector while the run is going (before a
  // hang), to look at what the command would see.
  std::function<void(const std::vector<std::string>&)> on_run;
};

class FakeExecutor : public ExecuteUtilServicer {
 public:
  FakeExecutor();
  ~FakeExecutor() override;

  // The answer to a run whose argument vector (program first) is `argv`.
  void Answer(std::vector<std::string> argv, FakeAnswer answer);
  // Loads the answers of a golden file. Each entry is a line "$ " and the
  // command line (words split at blanks, '...' keeps blanks; "{root}" stands
  // for the node root, "|" between the processes of a pipeline), then
  // optionally "? exit N" or "? hang", then the output lines (a leading "\"
  // is dropped). Lines before the first entry are comments saying how the
  // file was made.
  void LoadGolden(const std::string& path);
  // Answers to the runs of `argv` in turn; the last one repeats.
  void AnswerInTurn(std::vector<std::string> argv, std::vector<FakeAnswer> answers);
  // The answer to every run of `program` (also under sudo or timeout) that
  // has no answer of its own, for arguments a test cannot know (temporary
  // names).
  void AnswerProgram(std::string program, FakeAnswer answer);
  // Runs of `program` (also under sudo or timeout) that have no answer go
  // to the real executor; with `local_path`, that word is replaced by it for
  // the real run (a node tool this machine keeps elsewhere), the recorded
  // run keeping the node's path.
  void PassThrough(std::string program, std::string local_path = "");
  // `secret` must not appear in any run's arguments (unless `in_argv` is
  // false) nor in any log line written while this executor lives.
  void ForbidSecret(std::string secret, bool in_argv = true);
  // Fails the test for each forbidden secret found; called by the scope.
  void CheckSecrets();

  std::vector<std::vector<std::string>> Runs();
  // The runs joined by blanks, in order.
  std::vector<std::string> CommandLines();
  void ClearRuns();
  // Lets every hanging run return (as killed).
  void ReleaseHangs();

  ExecResult Execute(const std::string& program, const std::vector<std::string>& args,
                     const ExecOptions& options = {}) override;
  PipelineResult ExecutePipedCommands(const std::vector<PreparedProcess>& processes,
                                      const ExecOptions& options = {}) override;

  // Splits a golden command line into words.
  static std::vector<std::string> SplitWords(const std::string& line);

 private:
  // The program a run starts under the executor's own prefixes.
  std::string ProgramOf(const std::vector<std::string>& argv);
  // Records the run and finds its answer (nullptr: none, the test failed).
  // With `*pass` set, `*real_argv` is the argument vector to run for real.
  std::optional<FakeAnswer> Lookup(const std::vector<std::string>& argv, bool* pass,
                                   std::vector<std::string>* real_argv);

  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::map<std::vector<std::string>, FakeAnswer> answers_;
  std::map<std::string, std::string> pass_through_;
  std::map<std::string, FakeAnswer> program_answers_;
  std::map<std::vector<std::string>, std::pair<std::vector<FakeAnswer>, size_t>> in_turn_;
  std::vector<std::pair<std::string, bool>> secrets_;
  std::vector<std::vector<std::string>> runs_;
  ExecuteUtils real_;
  LogCapture log_;
};

// Installs a FakeExecutor as ExUtils and a fresh scratch directory (with an
// empty "/tmp") as the node root while it lives; at its end hanging runs are released, the
// secrets checked and the real executor and root restored.
class FakeExecScope {
 public:
  FakeExecScope();
  ~FakeExecScope();
  FakeExecutor& exec() { return *exec_; }
  // The scratch root, without a trailing "/".
  const std::string& root() const { return root_; }
  // Writes `content` to the node path `node_path` under the root (parents made).
  void WriteNodeFile(const std::string& node_path, const std::string& content);

 private:
  std::shared_ptr<FakeExecutor> exec_;
  std::string root_;
};

}  // namespace velantra::utils::testing
