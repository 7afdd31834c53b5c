// Test fixture of the node network operations: a fake executor and a
// scratch node root, with the file tools run for real and ifdown/ifup
// answered.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/utils/exec_utils.h"
#include "util/utils/file_util.h"
#include "util/utils/net_probe.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::netutils::testing {

inline const std::string kNetworkScripts = "/etc/sysconfig/network-scripts";
inline const std::string kSudoPrefix = "/usr/bin/sudo -n ";

class NodeNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root write's copy and rename, and the checkpoint's touch and rm,
    // run for real under the scratch root.
    for (const char* p : {"/usr/bin/touch", "/bin/rm", "/bin/cp", "/usr/bin/mv", "chmod"}) {
      fake_.PassThrough(p);
    }
    utils::CreateDir("/home/velantra/data/kavix");
    fake_.AnswerProgram("/usr/sbin/ifdown", {});
    fake_.AnswerProgram("/usr/sbin/ifup", {});
  }
  void TearDown() override { utils::ClearInterfaceBridgesForTesting(); }
  void Write(const std::string& dev, const std::string& text) {
    scope_.WriteNodeFile(kNetworkScripts + "/ifcfg-" + dev, text);
  }
  std::string Read(const std::string& dev) {
    return utils::ReadFile(kNetworkScripts + "/ifcfg-" + dev).first;
  }

  utils::testing::FakeExecScope scope_;
  utils::testing::FakeExecutor& fake_ = scope_.exec();
};

// In a test's network namespace: a veth end "bond0" holding 10.1.1.5/24, up
// (its peer "p0" too), then the `extra` ip commands. True when all ran.
inline bool MakeVethBond0(const std::vector<std::vector<std::string>>& extra = {}) {
  utils::ExecuteUtils real;
  std::vector<std::vector<std::string>> steps = {
      {"link", "add", "bond0", "type", "veth", "peer", "name", "p0"},
      {"addr", "add", "10.1.1.5/24", "dev", "bond0"},
      {"link", "set", "bond0", "up"},
      {"link", "set", "p0", "up"}};
  steps.insert(steps.end(), extra.begin(), extra.end());
  for (const auto& args : steps) {
    auto r = real.Execute("/usr/sbin/ip", args);
    if (r.err) {
      ADD_FAILURE() << r.err.text();
      return false;
    }
  }
  return true;
}

}  // namespace velantra::netutils::testing
