// Test fixture of the node network operations: a fake executor and a
// scratch node root, with the file tools run for real and ifdown/ifup
// answered.
#pragma once

#include <string>

#include <gtest/gtest.h>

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

}  // namespace velantra::netutils::testing
