// Test helper: a state directory for the ivra_cli stand-in.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velantra::kavix::cloud::azure::go {

class StandinDir {
 public:
  // The stand-in checks that the nodes answer on `check_nodes_port` (0: no
  // check; a script's "check_nodes_port" still wins).
  explicit StandinDir(int check_nodes_port = 0) {
    std::string tmpl = ::testing::TempDir() + "/ivra_standin_XXXXXX";
    path_ = ::mkdtemp(tmpl.data());
    ::setenv("IVRA_CLI_STATE_DIR", path_.c_str(), 1);
    ::setenv("IVRA_CLI_CHECK_NODES_PORT", std::to_string(check_nodes_port).c_str(), 1);
  }
  ~StandinDir() {
    ::unsetenv("IVRA_CLI_CHECK_NODES_PORT");
    std::string cmd = "rm -rf '" + path_ + "'";
    (void)std::system(cmd.c_str());
  }
  void Script(const std::string& json) { std::ofstream(path_ + "/script.json") << json; }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    std::istringstream in(Read("calls.log"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace velantra::kavix::cloud::azure::go
