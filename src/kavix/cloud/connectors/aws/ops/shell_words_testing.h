#pragma once

// The words bash makes of a command line, for tests of the lines sent to
// a node's shell.

#include <cstdio>
#include <string>
#include <vector>

#include "util/misc/subprocess.h"

namespace velantra::kavix::cloud::aws::testing {

// The words bash makes of `line`, one per entry, after `prelude` ran (say,
// the assignments of the variables the line reads).
inline std::vector<std::string> BashWords(const std::string& line, const std::string& prelude = "") {
  const std::string script = prelude + "printf '%s\\n' " + line;
  const std::string cmd = "bash -c " + ::ShellQuote(script);
  std::vector<std::string> words;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return words;
  char buf[4096];
  std::string out;
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  pclose(f);
  size_t from = 0;
  for (size_t at; (at = out.find('\n', from)) != std::string::npos; from = at + 1) {
    words.push_back(out.substr(from, at - from));
  }
  return words;
}

}  // namespace velantra::kavix::cloud::aws::testing
