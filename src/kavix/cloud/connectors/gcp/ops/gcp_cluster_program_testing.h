#pragma once

// Test fixture of the operations that run the cluster's programs: the
// program stand-ins scripted through the environment, the argv of each run
// as the stand-in recorded it, and runs on the rig's fake clock where a
// timer fires only when the operation waits for nothing else.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_cluster_program_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_test_rig.h"
#include "open_util/base/log_capture_testing.h"

namespace velantra::kavix::cloud::gcp::testing {

// The runs a program stand-in recorded in `argv_file`: each run's words
// NUL-ended, the run ended by one more NUL.
inline std::vector<std::vector<std::string>> ReadProgramRuns(const std::string& argv_file) {
  std::ifstream in(argv_file, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> run;
  std::string word;
  for (const char c : data) {
    if (c != '\0') {
      word += c;
    } else if (!word.empty()) {
      run.push_back(std::move(word));
      word.clear();
    } else {
      runs.push_back(std::move(run));
      run.clear();
    }
  }
  return runs;
}

// A test's own folder and the environment variables it set, both gone at
// its end.
class TestScratch {
 public:
  explicit TestScratch(const std::string& name)
      : dir_(::velantra::kavix::cloud::testing::MakeTempDir(name)) {}
  ~TestScratch() {
    for (const auto& n : env_names_) ::unsetenv(n.c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void Env(const std::string& name, const std::string& value) {
    env_names_.push_back(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::vector<std::string> env_names_;
};

inline constexpr char kClusterPassword[] = "p@ss 'w;rd' $HOME";

class ClusterProgramTest : public ::testing::Test {
 protected:
  using Strings = std::vector<std::string>;

  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "the GCP stand-in could not log in";
    scratch_ = std::make_unique<TestScratch>("cluster_program_test");
    dir_ = scratch_->dir();
    FLAGS_gcp_cluster_password = kClusterPassword;
    Env("VELANTRA_GCP_PROGRAM_ARGV_FILE", argv_file());
    Env("VELANTRA_GCP_PROGRAM_EXPECT_PASSWORD", kClusterPassword);
  }
  void TearDown() override { scratch_.reset(); }

  void Env(const std::string& name, const std::string& value) { scratch_->Env(name, value); }
  std::string argv_file() const { return dir_ + "/argv"; }

  // The argv of each run, in run order.
  std::vector<Strings> Runs() const { return ReadProgramRuns(argv_file()); }

  // Drives `op`; a timer fires only once the op reported `waiting_text`
  // more often than timers were fired (a retry pending), or, with
  // `fire_while_running`, as soon as the program has started.
  OpOutcome Drive(MutationRig::Run& run, std::shared_ptr<GcpConnectorBaseOp> op,
                  const std::string& waiting_text, bool fire_while_running = false) {
    bool deadline_fired = false;
    int retries_fired = 0;
    auto idle = [&] {
      if (fire_while_running && !deadline_fired && std::filesystem::exists(argv_file())) {
        deadline_fired = true;
        return true;
      }
      int waiting = 0;
      for (const auto& r : *run.reports) waiting += r == waiting_text;
      if (waiting > retries_fired) {
        ++retries_fired;
        return true;
      }
      return false;
    };
    auto out = rig_.Drive(run, std::move(op), idle);
    std::erase_if(out.reports, [](const std::string& r) { return r.starts_with("Auto refresh"); });
    return out;
  }

  gflags::FlagSaver saver_;
  LogCapture log_;
  MutationRig rig_;
  std::unique_ptr<TestScratch> scratch_;
  std::string dir_;
};

}  // namespace velantra::kavix::cloud::gcp::testing
