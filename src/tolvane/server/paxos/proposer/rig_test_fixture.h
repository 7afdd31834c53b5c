// A test fixture over ProposerRig: a per-test data directory under the
// working directory, threadsafe death tests, and the clock and flags put
// back afterwards.
#pragma once

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include <memory>
#include <string>

#include "open_util/storage/storage_testing.h"
#include "tolvane/server/paxos/paxos_clock.h"
#include "tolvane/server/paxos/proposer/proposer_testing.h"

namespace velantra::tolvane::server_paxos::testing {

class RigTest : public ::testing::Test {
 protected:
  explicit RigTest(std::string dir_prefix) : dir_prefix_(std::move(dir_prefix)) {}

  void SetUp() override {
    saved_style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = Cwd() + "/" + dir_prefix_ + "." + std::to_string(getpid()) + "." + info->name();
    storage::TempDir::RemoveTree(path_);
    PaxosUtils::MaybeCreateDir(path_);
  }
  void TearDown() override {
    rig_.reset();
    PaxosClock::ResetForTest();
    GTEST_FLAG_SET(death_test_style, saved_style_);
    storage::TempDir::RemoveTree(path_);
    RemoveDeadChildrenDirs();
  }

  // A death test's child re-runs the test under its own pid and dies
  // before its TearDown: its directory is removed here.
  void RemoveDeadChildrenDirs() {
    const std::string head = dir_prefix_ + ".";
    const std::string tail =
        std::string(".") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Cwd(), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() <= head.size() + tail.size() || name.rfind(head, 0) != 0 ||
          name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
        continue;
      }
      const std::string pid_text =
          name.substr(head.size(), name.size() - head.size() - tail.size());
      if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
      if (pid != getpid() && kill(pid, 0) != 0) storage::TempDir::RemoveTree(entry.path().string());
    }
  }

  const std::string dir_prefix_;
  std::string saved_style_;
  std::string path_;
  std::unique_ptr<ProposerRig> rig_;
  gflags::FlagSaver flag_saver_;
};

}  // namespace velantra::tolvane::server_paxos::testing
