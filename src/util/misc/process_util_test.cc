/*
 * Runs real system tools to check exit statuses, captured output, argument passing, log masking
 * and time limits. Tests that expect the program to end use death tests, which run the call in a
 * child process. The time-out cases really wait, a second or more each.
 */
#include "util/misc/process_util.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"

namespace velantra::util::misc {
namespace {

TEST(UncheckedSystemCall, LeadingEmptyAndOutputs) {
  // Starting from "stale" shows that the call overwrites both strings even when it captures
  // nothing.
  std::string out = "stale", err = "stale";
  EXPECT_EQ(UncheckedSystemCall({"", "", "/bin/true"}, false, "", &out, &err), 0);
  EXPECT_EQ(out, "");  // no capture: emptied
  EXPECT_EQ(err, "");
  // Without skipping, the empty program path cannot be started.
  EXPECT_EQ(UncheckedSystemCall({"", "/bin/true"}, false, "", nullptr, nullptr,
                                false),
            127);

  // `cat` ends only when its standard input is closed, so this also checks that the pipe is closed
  // after the input is written.
  EXPECT_EQ(UncheckedSystemCall({"/bin/sh", "-c", "cat; echo e >&2; exit 4"},
                                true, "input", &out, &err),
            4);
  EXPECT_EQ(out, "input");
  EXPECT_EQ(err, "e\n");
  // The shell kills itself with signal 9, reported as 128 + 9 = 137.
  EXPECT_EQ(UncheckedSystemCall({"/bin/sh", "-c", "kill -9 $$"}), 137);
  EXPECT_EQ(UncheckedSystemCall({"/nonexistent/tool"}, true), 127);
}

TEST(UncheckedSystemCall, StdinPipeOnlyWithInput) {
  std::string out;
  // With an empty input the child's standard input is the parent's, not a pipe.
  UncheckedSystemCall({"/bin/sh", "-c", "test -p /dev/stdin && echo pipe || echo other"},
                      true, "", &out);
  EXPECT_EQ(out, "other\n");
  UncheckedSystemCall({"/bin/sh", "-c", "test -p /dev/stdin && echo pipe || echo other"},
                      true, "x", &out);
  EXPECT_EQ(out, "pipe\n");
}

TEST(UncheckedSystemCall, ShellFormKeepsEachArgumentWhole) {
  // A blank, a quote, a command substitution, a command separator and an empty string: each would
  // be split, run or lost if it reached the shell unquoted.
  const std::vector<std::string> words = {"a b", "it's", "$(touch /tmp/x)", "; rm -rf /", ""};
  std::vector<std::string> argv = {"/usr/bin/printf", "[%s]"};
  argv.insert(argv.end(), words.begin(), words.end());
  std::string out;
  EXPECT_EQ(UncheckedSystemCall(argv, true, "", &out, nullptr, true, true, "printf"), 0);
  // printf repeats its format for each argument, so the brackets show where every argument begins
  // and ends. The final "[]" is the empty one.
  EXPECT_EQ(out, "[a b][it's][$(touch /tmp/x)][; rm -rf /][]");
}

TEST(UncheckedSystemCall, LogsNoSecretArguments) {
  // Must exist before the commands run in order to catch what they log.
  LogCapture logs;
  int code = -1;
  EXPECT_EQ(UncheckedSystemCall({"/bin/sh", "-c", "exit 2", "--ivra_password", "hunter2"}), 2);
  // The three calls cover a value in the next word, a value after '=' in a shell line, and the
  // argument-vector form.
  TimedExecuteLinuxCommand("/bin/false --api_key=s3cr3t", code, 10, 1, false);
  EXPECT_EQ(code, 1);
  TimedExecuteLinuxCommandArgv({"/bin/false", "--token", "t0k3n"}, code, 10, 1, false);
  EXPECT_EQ(code, 1);
  const std::string text = logs.text();
  // Shows that the command line was logged at all; otherwise the searches for the secrets below
  // would pass on an empty log.
  EXPECT_NE(text.find("--ivra_password <masked>"), std::string::npos) << text;
  for (const char* secret : {"hunter2", "s3cr3t", "t0k3n"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }
}

TEST(CheckedSystemCall, FatalOnFailure) {
  CheckedSystemCall({"/bin/true"});
  EXPECT_DEATH(CheckedSystemCall({"/bin/false"}), "Failed command: /bin/false status: 1");
}

TEST(TimedExecuteLinuxCommand, ExitCodesAndTimeouts) {
  int code = -1;
  auto [out, err] = TimedExecuteLinuxCommand("echo hi; echo bad >&2; exit 3", code, 10, 1, true);
  EXPECT_EQ(code, 3);  // not fatal: not a time-out
  EXPECT_EQ(out, "hi\n");
  EXPECT_EQ(err, "bad\n");

  // The limit of 1 second ends the sleep at the first signal, so the grace period does not come
  // into play.
  TimedExecuteLinuxCommand("sleep 30", code, 1, 1, false);
  EXPECT_EQ(code, 124);
  // Ignores the first signal and is killed after the grace period.
  TimedExecuteLinuxCommandArgv({"/bin/sh", "-c", "trap '' TERM; sleep 30"}, code, 1, 1, false);
  EXPECT_EQ(code, 137);
  EXPECT_DEATH(TimedExecuteLinuxCommand("sleep 30", code, 1, 1, true),
               "force terminated after 1 secs");

  // The argument form passes text through unchanged, no shell.
  std::tie(out, err) = TimedExecuteLinuxCommandArgv({"/bin/echo", "$HOME; x"}, code, 5, 1);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "$HOME; x\n");
}

}  // namespace
}  // namespace velantra::util::misc
