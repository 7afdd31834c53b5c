// Test helper for runs of outside programs.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace velantra::utils {

// Whether process `pid` is running (a zombie is not).
inline bool ProcessAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

}  // namespace velantra::utils
