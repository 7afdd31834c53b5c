#include "util/utils/cli/cli_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

namespace velantra::utils::cli {
namespace {

class RecordingExec : public ExecuteUtilServicer {
 public:
  ExecResult Execute(const std::string& program, const std::vector<std::string>& args,
                     const ExecOptions& options) override {
    program_ = program;
    args_ = args;
    options_ = options;
    return {"out", {}};
  }
  std::string program_;
  std::vector<std::string> args_;
  ExecOptions options_;
};

TEST(HasCliErrorTest, Table) {
  struct Case {
    const char* output;
    CliError want;
  } cases[] = {
      {"", {}},
      {" \n\t ", {}},
      {"null", {}},
      {"[]", {}},
      {"[{\"a\": 1}, {}]", {}},
      {"{}", {}},
      {"{\"message\": \"m\", \"errorCode\": 0}", {}},
      {"{\"message\": \"m\", \"errorCode\": 7}", {"m", 7, true}},
      {"{\"MESSAGE\": \"m\", \"errorcode\": 7, \"other\": [1]}", {"m", 7, true}},
      {"{\"message\": 5, \"errorCode\": 7}", {}},
      {"{\"errorCode\": \"7\"}", {}},
      {"oops", {"Wrong parameters for CLI: oops", -1, true}},
      {"[1, 2]", {"Wrong parameters for CLI: [1, 2]", -1, true}},
      {"\"text\"", {"Wrong parameters for CLI: \"text\"", -1, true}},
      {"{\"errorCode\": 7} trailing", {"Wrong parameters for CLI: {\"errorCode\": 7} trailing", -1, true}},
  };
  for (const auto& c : cases) {
    CliError got = HasCliError(c.output);
    EXPECT_EQ(got.is_error, c.want.is_error) << c.output;
    EXPECT_EQ(got.code, c.want.code) << c.output;
    EXPECT_EQ(got.message, c.want.message) << c.output;
  }
}

class LocalCliExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rec_ = std::make_shared<RecordingExec>();
    SetExUtilsForTesting(rec_);
    ::unsetenv("IVRA_PASSWORD");
  }
  void TearDown() override {
    SetExUtilsForTesting(nullptr);
    FLAGS_ivra_password = "";
    FLAGS_ivra_password_file = "";
    ::unsetenv("IVRA_PASSWORD");
  }
  std::shared_ptr<RecordingExec> rec_;
};

TEST_F(LocalCliExecTest, PrefixesPathFormatAndLogin) {
  EXPECT_EQ(FLAGS_ivra_cli_file_path, "/home/velantra/software/trevo/bin/ivra_cli");
  ExecResult r = LocalCliExec({"a", "b", "c", "d", "e"});
  EXPECT_EQ(r.output, "out");
  EXPECT_EQ(rec_->program_, FLAGS_ivra_cli_file_path);
  ASSERT_EQ(rec_->args_.size(), 8u);  // nine with the program
  EXPECT_EQ(rec_->args_[0], "--output=prettyjson");
  EXPECT_EQ(rec_->args_[1], "--username=admin");
  EXPECT_EQ(rec_->args_[2], "--password=vrelk");
  EXPECT_EQ(rec_->args_[7], "e");
  EXPECT_EQ(rec_->options_.secrets, std::vector<std::string>{"vrelk"});
  EXPECT_EQ(rec_->options_.time_limit, std::chrono::seconds(120));
}

TEST_F(LocalCliExecTest, PasswordFromFlagFileOrEnvironment) {
  ::setenv("IVRA_PASSWORD", "from-env", 1);
  LocalCliExec({});
  EXPECT_EQ(rec_->args_[2], "--password=from-env");

  std::string path = ::testing::TempDir() + "/ivra_pw";
  { std::ofstream(path) << "from-file\n"; }
  ::chmod(path.c_str(), 0644);
  FLAGS_ivra_password_file = path;
  ExecResult r = LocalCliExec({});
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.text().find("mode 0600"), std::string::npos);
  ::chmod(path.c_str(), 0600);
  LocalCliExec({});
  EXPECT_EQ(rec_->args_[2], "--password=from-file");

  FLAGS_ivra_password = "from-flag";
  LocalCliExec({});
  EXPECT_EQ(rec_->args_[2], "--password=from-flag");
  ::unlink(path.c_str());
}

TEST(LocalCliExecRealTest, MissingProgramFails) {
  std::string saved = FLAGS_ivra_cli_file_path;
  FLAGS_ivra_cli_file_path = "/nonexistent/ivra_cli";
  ExecResult r = LocalCliExec({"cluster", "status"});
  FLAGS_ivra_cli_file_path = saved;
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(r.err.text().starts_with("Failed to execute [/nonexistent/ivra_cli "
                                       "--output=prettyjson --username=admin --password=****"))
      << r.err.text();
  EXPECT_EQ(r.err.text().find("vrelk"), std::string::npos);
}

}  // namespace
}  // namespace velantra::utils::cli
