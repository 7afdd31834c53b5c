/*
 * Stands in for the command executor in tests: Lookup records a run and picks its answer, which
 * Execute or ExecutePipedCommands turns into the result the caller sees. Answers are registered
 * before the run, by hand or from a golden file, and are tried from the exact argument vector down
 * to the bare program name. One mutex guards the answer maps, the recorded runs, the secrets and
 * the release flag; it is not recursive, so a method that holds it must not call another that
 * locks. FakeExecScope installs the executor together with a scratch node root and undoes both at
 * its end.
 */
#include "util/utils/testing/fake_exec.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <glog/logging.h>
#include <gtest/gtest.h>

#include "util/utils/node_root.h"

namespace velantra::utils::testing {
namespace {

// Words are not quoted, so {"a b"} and {"a", "b"} give the same text; a test that cares about word
// boundaries has to compare Runs() instead.
std::string Join(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

// A hanging run still ends after this long, so a test that forgot to
// release it does not hold the process.
constexpr auto kHangBound = std::chrono::seconds(120);

}  // namespace

FakeExecutor::FakeExecutor() = default;
FakeExecutor::~FakeExecutor() { ReleaseHangs(); }

void FakeExecutor::Answer(std::vector<std::string> argv, FakeAnswer answer) {
  std::lock_guard<std::mutex> l(mu_);
  // A second answer for the same vector replaces the first. Lookup hands out copies, so a run
  // already under way keeps the answer it got.
  answers_[std::move(argv)] = std::move(answer);
}

// `in_word` says that a word has begun even if it has no characters yet, `quoted` that blanks are
// literal. The line a 'b c' '' gives "a", "b c" and an empty third word; x'y z' gives the single
// word "xy z".
std::vector<std::string> FakeExecutor::SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string cur;
  bool in_word = false, quoted = false;
  for (char c : line) {
    if (quoted) {
      if (c == '\'') {
        quoted = false;
      } else {
        cur += c;
      }
    } else if (c == '\'') {
      quoted = in_word = true;
    } else if (c == ' ') {
      // After the first blank `in_word` is false, so further blanks in a row add no empty words.
      if (in_word) words.push_back(cur);
      cur.clear();
      in_word = false;
    } else {
      cur += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(cur);
  return words;
}

void FakeExecutor::LoadGolden(const std::string& path) {
  std::ifstream in(path);
  // ASSERT_TRUE returns from this method only: the test is marked failed, but the caller carries
  // on without the file's answers.
  ASSERT_TRUE(in) << "golden file " << path;
  std::string root = NodeRoot();
  // Cleared so that "{root}/tmp" becomes "/tmp" and not "//tmp".
  if (root == "/") root.clear();
  std::vector<std::string> argv;
  FakeAnswer answer;
  bool have = false, first_output_line = true;
  // Stores the entry collected so far, if one has begun, and resets `answer` so that its output,
  // exit status or hang does not leak into the next entry.
  auto flush = [&] {
    if (have) Answer(argv, answer);
    answer = {};
    have = false;
  };
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("$ ")) {
      flush();
      std::string cmd = line.substr(2);
      // Replaced before the split into words, so a root that contains a blank stays one word only
      // where the golden line quotes it.
      for (size_t at; (at = cmd.find("{root}")) != std::string::npos;) cmd.replace(at, 6, root);
      argv = SplitWords(cmd);
      have = true;
      first_output_line = true;
      continue;
    }
    if (!have) continue;  // comments before the first entry
    // Directives count only ahead of the output; once an output line was seen, a line starting
    // with "? " is output as well. The flag stays set here, so several directives may follow each
    // other.
    if (first_output_line && line.starts_with("? ")) {
      if (line == "? hang") {
        answer.hang = true;
      } else if (line.starts_with("? exit ")) {
        answer.exit_status = std::stoi(line.substr(7));
      }
      continue;
    }
    first_output_line = false;
    // Only one backslash goes, which lets output begin with a marker: "\$ x" is stored as "$ x".
    if (line.starts_with("\\")) line.erase(0, 1);
    answer.output += line + "\n";
  }
  // The last entry has no "$ " line after it to store it.
  flush();
}

void FakeExecutor::PassThrough(std::string program, std::string local_path) {
  std::lock_guard<std::mutex> l(mu_);
  pass_through_[std::move(program)] = std::move(local_path);
}

void FakeExecutor::ForbidSecret(std::string secret, bool in_argv) {
  std::lock_guard<std::mutex> l(mu_);
  secrets_.emplace_back(std::move(secret), in_argv);
}

void FakeExecutor::CheckSecrets() {
  std::lock_guard<std::mutex> l(mu_);
  const std::string logged = log_.text();
  for (const auto& [secret, in_argv] : secrets_) {
    // A substring search, so the secret "abc" is also found inside "--key=abc". An empty secret
    // would match everything.
    if (logged.find(secret) != std::string::npos) {
      ADD_FAILURE() << "a secret was logged: " << logged;
    }
    if (!in_argv) continue;
    for (const auto& run : runs_) {
      for (const auto& a : run) {
        if (a.find(secret) != std::string::npos) {
          // Names just the first word of the run, since the whole line would repeat the secret.
          ADD_FAILURE() << "a secret is on a command line (" << run.front() << " ...)";
        }
      }
    }
  }
}

std::vector<std::vector<std::string>> FakeExecutor::Runs() {
  std::lock_guard<std::mutex> l(mu_);
  return runs_;
}

std::vector<std::string> FakeExecutor::CommandLines() {
  std::vector<std::string> out;
  // Runs() takes the lock and returns a copy, so this method must not hold the mutex itself.
  for (const auto& r : Runs()) out.push_back(Join(r));
  return out;
}

void FakeExecutor::ClearRuns() {
  std::lock_guard<std::mutex> l(mu_);
  // Forgets the record only; the position within AnswerInTurn sequences stays where it is.
  runs_.clear();
}

void FakeExecutor::ReleaseHangs() {
  std::lock_guard<std::mutex> l(mu_);
  // Stays set from here on, so a hanging answer used later returns at once.
  released_ = true;
  cv_.notify_all();
}

void FakeExecutor::AnswerInTurn(std::vector<std::string> argv, std::vector<FakeAnswer> answers) {
  std::lock_guard<std::mutex> l(mu_);
  // The 0 is the index of the next answer, so registering the same vector again restarts its
  // sequence.
  in_turn_[std::move(argv)] = {std::move(answers), 0};
}

void FakeExecutor::AnswerProgram(std::string program, FakeAnswer answer) {
  std::lock_guard<std::mutex> l(mu_);
  program_answers_[std::move(program)] = std::move(answer);
}

// Steps over the prefixes in the order wrapper script, sudo, timeout. For {kSudo, "-n", kTimeout,
// "--kill-after=5", "30", "ls"} the index goes 1, 2, 3, 4, 5 and the result is "ls". A vector that
// ends within the prefixes gives "".
std::string FakeExecutor::ProgramOf(const std::vector<std::string>& argv) {
  size_t i = 0;
  const std::string wrapper = NodePath(kSudoWrapperScript);
  if (i < argv.size() && argv[i] == wrapper) ++i;
  if (i < argv.size() && argv[i] == kSudo) {
    ++i;
    if (i < argv.size() && argv[i] == "-n") ++i;
  }
  if (i < argv.size() && argv[i] == kTimeout) {
    i += 1;
    if (i < argv.size() && argv[i].starts_with("--kill-after=")) ++i;
    ++i;  // the limit
  }
  return i < argv.size() ? argv[i] : "";
}

std::optional<FakeAnswer> FakeExecutor::Lookup(const std::vector<std::string>& argv, bool* pass,
                                               std::vector<std::string>* real_argv) {
  std::lock_guard<std::mutex> l(mu_);
  // Recorded before the search, so runs without an answer and runs passed through show up in
  // Runs() too.
  runs_.push_back(argv);
  // An answer of the test wins over passing the program through.
  const std::string program = ProgramOf(argv);
  *pass = false;
  if (auto it = in_turn_.find(argv); it != in_turn_.end() && !it->second.first.empty()) {
    auto& [answers, next] = it->second;
    // The index is capped at the last answer: with two answers, four runs get 0, 1, 1, 1. The
    // check for an empty list above keeps size() - 1 from wrapping.
    const FakeAnswer& a = answers[std::min(next, answers.size() - 1)];
    ++next;
    return a;
  }
  if (auto it = answers_.find(argv); it != answers_.end()) return it->second;
  if (auto it = program_answers_.find(program); it != program_answers_.end()) return it->second;
  auto it = pass_through_.find(program);
  *pass = it != pass_through_.end();
  if (*pass) {
    *real_argv = argv;
    if (!it->second.empty()) {
      std::replace(real_argv->begin(), real_argv->end(), program, it->second);
    }
  }
  return std::nullopt;
}

ExecResult FakeExecutor::Execute(const std::string& program, const std::vector<std::string>& args,
                                 const ExecOptions& options) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  // Log lines and errors below use this masked form, while `argv` keeps the real words because
  // answers are matched on them.
  const std::string masked = MaskedCommandLine(program, args, options.secrets);
  bool pass = false;
  std::vector<std::string> real;
  std::optional<FakeAnswer> answer = Lookup(argv, &pass, &real);
  if (pass) return real_.Execute(real[0], {real.begin() + 1, real.end()}, options);
  VLOG(2) << masked;
  ExecResult r;
  if (!answer) {
    ADD_FAILURE() << "the fake executor has no answer for: " << masked;
    r.exit_status = -1;
    r.err = Err("Failed to execute [" + masked + "], Error: no answer in the fake, Output: ");
    return r;
  }
  // Lookup has released the mutex by now, so the callback may call methods of this executor.
  if (answer->on_run) answer->on_run(argv);
  if (answer->hang) {
    std::unique_lock<std::mutex> l(mu_);
    // Waiting gives up the mutex, which lets ReleaseHangs take it. Release and the expired bound
    // end in the same killed result, whatever output the answer holds.
    cv_.wait_for(l, kHangBound, [&] { return released_; });
    r.exit_status = -1;
    r.err = Err("Failed to execute [" + masked + "], Error: signal 9, Output: ");
    return r;
  }
  r.output = TrimWhitespace(answer->output);
  r.exit_status = answer->exit_status;
  if (answer->exit_status != 0) {
    r.err = Err("Failed to execute [" + masked + "], Error: exit status " +
                std::to_string(answer->exit_status) + ", Output: " + r.output);
    LOG(WARNING) << r.err.text();
  }
  return r;
}

PipelineResult FakeExecutor::ExecutePipedCommands(const std::vector<PreparedProcess>& processes,
                                                  const ExecOptions& options) {
  // The pipeline becomes one vector, such as {"a", "x", "|", "b"}. ProgramOf sees its first
  // program only, so answers by program and pass-through go by the first process.
  std::vector<std::string> argv;
  std::string line;
  for (const auto& p : processes) {
    if (!argv.empty()) argv.push_back("|");
    argv.push_back(p.program);
    argv.insert(argv.end(), p.args.begin(), p.args.end());
    if (!line.empty()) line += " | ";
    line += MaskedCommandLine(p.program, p.args, options.secrets);
  }
  bool pass = false;
  std::vector<std::string> real;
  std::optional<FakeAnswer> answer = Lookup(argv, &pass, &real);
  if (pass) return real_.ExecutePipedCommands(processes, options);
  VLOG(1) << "Executing... " << line;
  PipelineResult r;
  if (!answer) {
    ADD_FAILURE() << "the fake executor has no answer for the pipeline: " << line;
    r.err = Err("Failed to execute the command \"" + line + "\" with error: no answer");
    return r;
  }
  if (answer->exit_status != 0 || answer->hang) {
    r.failed_program = processes.empty() ? "" : processes.back().program;
    r.err = Err("Failed to execute the command \"" + line + "\" with error: exit status " +
                std::to_string(answer->exit_status));
    return r;
  }
  r.output = TrimWhitespace(answer->output);
  return r;
}

FakeExecScope::FakeExecScope() : exec_(std::make_shared<FakeExecutor>()) {
  // mkdtemp replaces the six X in this buffer in place, so `tmpl` holds the real directory name
  // afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "noderoot.XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  EXPECT_NE(made, nullptr) << "scratch root";
  root_ = tmpl;
  std::filesystem::create_directories(root_ + "/tmp");  // the node's temporary directory
  SetNodeRootForTesting(root_);
  SetExUtilsForTesting(exec_);
}

FakeExecScope::~FakeExecScope() {
  // Hanging runs are released first so that threads blocked in them can finish before the executor
  // and root are taken away.
  exec_->ReleaseHangs();
  exec_->CheckSecrets();
  SetExUtilsForTesting(nullptr);
  SetNodeRootForTesting("");
  std::error_code ec;
  // The error_code form reports a failed removal without throwing, as an exception leaving a
  // destructor would end the process.
  std::filesystem::remove_all(root_, ec);
}

void FakeExecScope::WriteNodeFile(const std::string& node_path, const std::string& content) {
  // Plain concatenation, so `node_path` must start with "/".
  std::filesystem::path p = root_ + node_path;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace velantra::utils::testing
