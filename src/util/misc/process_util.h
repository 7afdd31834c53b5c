// Run an outside command to completion and report its outcome.

#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velantra::util::misc {

// Runs 'argv' (argv[0] is the program path; no search along PATH) and
// returns its exit status (128 + signal for a child ended by a signal; 127
// when the program could not be started). With 'capture' the child's
// standard output and error (and, for a non-empty 'input', its standard
// input) go through pipes; the texts land in 'out'/'err' when given. With
// 'use_shell' the elements are quoted one by one into a bash command line, so
// each still reaches the program as one argument. 'desc' names the command
// in the logs (default: the elements joined by blanks). 'env' (NAME=value)
// replaces the environment when given.
int UncheckedSystemCall(const std::vector<std::string>& argv,
                        bool capture = false, std::string input = "",
                        std::string* out = nullptr, std::string* err = nullptr,
                        bool skip_leading_empty = true, bool use_shell = false,
                        std::string desc = "",
                        const std::vector<std::string>* env = nullptr);

// 'program' itself when it holds a '/', else the first executable of that
// name along PATH; "" when there is none.
std::string FindProgramOnPath(const std::string& program);

// Runs 'argv' and ends the program unless it exits with status 0. 'text' is
// the standard input when capturing and names the command in the failure.
void CheckedSystemCall(const std::vector<std::string>& argv,
                       bool capture = false, std::string text = "");

// Runs 'cmd' through bash under "/usr/bin/timeout --kill-after K T". The
// command line is the caller's own text: it must not be built from outside
// input (use the argument-vector form below for that). Returns (stdout,
// stderr); 'exit_code' gets 124 when the command was stopped at the time
// limit, 137 when it had to be killed.
std::pair<std::string, std::string> TimedExecuteLinuxCommand(
    const std::string& cmd, int& exit_code, int timeout_secs,
    int kill_after_secs, bool fatal_on_timeout = false);

// The same with an argument vector: "/usr/bin/timeout" runs argv directly,
// no shell is involved.
std::pair<std::string, std::string> TimedExecuteLinuxCommandArgv(
    const std::vector<std::string>& argv, int& exit_code, int timeout_secs,
    int kill_after_secs, bool fatal_on_timeout = false);

}  // namespace velantra::util::misc
