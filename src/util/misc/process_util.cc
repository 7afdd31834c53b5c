/*
 * Runs child processes to completion and reports their exit status and output. UncheckedSystemCall
 * starts a command directly or through a shell, and CheckedSystemCall ends the program when that
 * returns non-zero. The two timed forms put the timeout tool in front of the command and share
 * RunTimed, which turns its exit codes into messages. Command lines are passed through the masking
 * functions for the log, while the child gets the real text.
 */
#include "util/misc/process_util.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <glog/logging.h>

#include "util/misc/secret_masking.h"
#include "util/misc/subprocess.h"

namespace velantra::util::misc {

namespace {

// An absolute path, because the argument-vector form starts the program without a search along
// PATH.
constexpr char kTimeoutTool[] = "/usr/bin/timeout";
constexpr char kTimedTag[] = "TimedExecuteLinuxCommand";

// Command lines are logged with secret option values and signatures masked.
std::string JoinWords(const std::vector<std::string>& words) {
  return RedactCommandLine(words);
}

// Shared tail of both TimedExecuteLinuxCommand forms.
std::pair<std::string, std::string> RunTimed(Subprocess* proc,
                                             const std::string& line,
                                             int& exit_code, int timeout_secs,
                                             int kill_after_secs,
                                             bool fatal_on_timeout) {
  // The pipes are drained before the wait. In the other order, a child that fills a pipe would
  // block on its write while this side waits for it to exit.
  auto texts = proc->communicate();
  exit_code = proc->wait().exitStatus();
  if (exit_code != 0) {
    LOG(ERROR) << kTimedTag << line << ": command failed with exit code "
               << exit_code << ": Error: " << texts.second;
    std::string msg;
    // The timeout tool exits with 124 when the time limit was hit. 137 is 128 + 9, the status that
    // goes with SIGKILL, sent when the command outlives the grace period too.
    if (exit_code == 124) {
      msg = std::string(kTimedTag) + ": command " + line +
            " force terminated after " + std::to_string(timeout_secs) + " secs";
    } else if (exit_code == 137) {
      msg = std::string(kTimedTag) + ": command " + line +
            " did not force terminate after " + std::to_string(timeout_secs) +
            " secs" + " and was force killed after " +
            std::to_string(kill_after_secs) + " secs";
    }
    // The message is set for the two time-out codes only, so fatal_on_timeout does not end the
    // program for an ordinary failure such as exit code 3.
    if (!msg.empty()) {
      if (fatal_on_timeout) {
        LOG(FATAL) << msg;
      } else {
        LOG(ERROR) << msg;
      }
    }
  }
  return texts;
}

Subprocess::Options OutputPipes() {
  return Subprocess::Options().fd(2, Subprocess::PIPE) |
         Subprocess::Options().fd(1, Subprocess::PIPE);
}

}  // namespace

int UncheckedSystemCall(const std::vector<std::string>& argv_in, bool capture,
                        std::string input, std::string* out, std::string* err,
                        bool skip_leading_empty, bool use_shell,
                        std::string desc,
                        const std::vector<std::string>* env) {
  std::vector<std::string> trimmed;
  // Points at the caller's vector unless leading empty elements have to go, so the usual case
  // copies nothing. `trimmed` is declared at this level because the pointer may refer to it until
  // the end of the call.
  const std::vector<std::string>* argv = &argv_in;
  if (skip_leading_empty && !argv_in.empty() && argv_in[0].empty()) {
    size_t first = 0;
    while (first < argv_in.size() && argv_in[first].empty()) ++first;
    trimmed.assign(argv_in.begin() + first, argv_in.end());
    argv = &trimmed;
  }

  Subprocess::Options options;
  if (capture) {
    // Without input there is no pipe, and the child shares this process's standard input.
    if (!input.empty()) options.fd(0, Subprocess::PIPE_TO_CHILD);
    options.fd(1, Subprocess::PIPE_FROM_CHILD);
    options.fd(2, Subprocess::PIPE_FROM_CHILD);
  }

  std::shared_ptr<Subprocess> proc;
  if (use_shell) {
    std::string line;
    for (const auto& word : *argv) {
      if (!line.empty()) line.push_back(' ');
      // Quoting word by word keeps blanks, quotes and "$(...)" inside an argument from being read
      // by the shell.
      line += ShellQuote(word);
    }
    proc = std::make_shared<Subprocess>(line, options, env);
  } else {
    proc = std::make_shared<Subprocess>(*argv, options, nullptr, env);
  }

  std::pair<std::string, std::string> texts;
  // Without capture there are no pipes: `input` is not used, and the texts stay empty, so `out`
  // and `err` are overwritten with "".
  if (capture) texts = proc->communicate(input);
  ProcessReturnCode rc = proc->wait();

  // A `desc` given by the caller is logged as it stands; the masking applies to the joined
  // arguments.
  const std::string name = desc.empty() ? JoinWords(*argv) : desc;
  const int status = rc.exitStatus();
  // Built by concatenation: outputs may be long and hold '%'.
  const std::string summary = "command: " + name +
                              " status: " + std::to_string(status) +
                              " returncode_str: " + rc.str() +
                              " stdout: " + texts.first +
                              " stderr: " + texts.second;
  VLOG(1) << "Executed: " << summary;
  if (status != 0) LOG(ERROR) << "Failed " << summary;
  // The texts are moved out, so this has to come after the summary that copies them.
  if (out != nullptr) *out = std::move(texts.first);
  if (err != nullptr) *err = std::move(texts.second);
  return status;
}

void CheckedSystemCall(const std::vector<std::string>& argv, bool capture,
                       std::string text) {
  // Leading empty elements are skipped and no shell is used. `text` reaches the child only when
  // capturing, but it replaces the command in the failure message either way.
  int exit_status = UncheckedSystemCall(argv, capture, text, nullptr, nullptr,
                                        true, false, "", nullptr);
  CHECK_EQ(0, exit_status) << "Failed command: "
                           << (text.empty() ? JoinWords(argv) : text)
                           << " status: " << exit_status;
}

std::pair<std::string, std::string> TimedExecuteLinuxCommand(
    const std::string& cmd, int& exit_code, int timeout_secs,
    int kill_after_secs, bool fatal_on_timeout) {
  // With a grace period of 1 and a limit of 10, "/bin/false" becomes "/usr/bin/timeout
  // --kill-after 1 10 /bin/false".
  const std::string line = std::string(kTimeoutTool) + " --kill-after " +
                           std::to_string(kill_after_secs) + " " +
                           std::to_string(timeout_secs) + " " + cmd;
  // Only the log and the messages get the masked form; the process is started from `line`.
  const std::string shown = RedactShellCommand(line);
  LOG(INFO) << kTimedTag << ": Running " << shown;
  Subprocess proc(line, OutputPipes());
  return RunTimed(&proc, shown, exit_code, timeout_secs, kill_after_secs,
                  fatal_on_timeout);
}

std::pair<std::string, std::string> TimedExecuteLinuxCommandArgv(
    const std::vector<std::string>& argv, int& exit_code, int timeout_secs,
    int kill_after_secs, bool fatal_on_timeout) {
  // The grace period follows its option, and the limit must be the first plain argument, because
  // the tool takes what comes after it as the command.
  std::vector<std::string> full = {kTimeoutTool, "--kill-after",
                                   std::to_string(kill_after_secs),
                                   std::to_string(timeout_secs)};
  full.insert(full.end(), argv.begin(), argv.end());
  const std::string line = JoinWords(full);
  LOG(INFO) << kTimedTag << ": Running " << line;
  Subprocess proc(full, OutputPipes());
  return RunTimed(&proc, line, exit_code, timeout_secs, kill_after_secs,
                  fatal_on_timeout);
}

std::string FindProgramOnPath(const std::string& program) {
  if (program.empty()) return "";
  // A name with a '/' is returned as given, without a check that it exists.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t begin = 0;
  // For "/bin:/usr/bin" (13 bytes) the entries are 0 to 4 and 5 to 13; `begin` then becomes 14 and
  // ends the loop. An unset PATH counts as one empty entry, and the result is "".
  while (begin <= dirs.size()) {
    size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry is the current folder, which is never searched here.
    if (end > begin) {
      const std::string candidate = dirs.substr(begin, end - begin) + "/" + program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    begin = end + 1;
  }
  return "";
}

}  // namespace velantra::util::misc
