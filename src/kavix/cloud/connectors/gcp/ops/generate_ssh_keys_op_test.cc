#include "kavix/cloud/connectors/gcp/ops/generate_ssh_keys_op.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_test_rig.h"
#include "util/misc/process_util.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::MutationRig;
using testing::ReadTextFile;
namespace fs = std::filesystem;

class GenerateSSHKeysOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    dir_ = ::velantra::kavix::cloud::testing::MakeTempDir("ssh_keys_test");
    ::chmod(dir_.c_str(), 0700);
    saved_dir_ = FLAGS_gcp_restore_ssh_keys_filepath;
    saved_timeout_ = FLAGS_kavix_cloud_gcp_ssh_keygen_timeout_secs;
    FLAGS_gcp_restore_ssh_keys_filepath = dir_;
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
  }
  void TearDown() override {
    FLAGS_gcp_restore_ssh_keys_filepath = saved_dir_;
    FLAGS_kavix_cloud_gcp_ssh_keygen_timeout_secs = saved_timeout_;
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("FAKE_KEYGEN_MODE");
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  testing::OpOutcome Generate(const std::string& file, const std::string& user = "bob",
                              std::function<bool()> idle = [] { return false; }) {
    auto run = rig_.NewRun();
    GenerateSSHKeysOp::Params p;
    static_cast<GcpConnectorInterface::BaseParams&>(p) = run.base;
    p.username = user;
    p.key_file_name = file;
    auto out =
        rig_.Drive(run, std::make_shared<GenerateSSHKeysOp>(std::move(p)), std::move(idle));
    // The rig's operation context has no operation id to refresh.
    std::erase_if(out.reports, [](const std::string& r) { return r.starts_with("Auto refresh"); });
    return out;
  }

  // A generator of our own first on the search path, acting as
  // FAKE_KEYGEN_MODE says.
  void UseFakeKeygen(const std::string& mode) {
    const std::string bin = dir_ + "/bin";
    fs::create_directory(bin);
    std::ofstream(bin + "/ssh-keygen")
        << "#!/bin/sh\n"
           "case \"$FAKE_KEYGEN_MODE\" in\n"
           "  exit1) echo oops >&2; exit 1;;\n"
           "  kill) kill -9 $$;;\n"
           "  hang) exec sleep 60;;\n"
           "esac\n";
    fs::permissions(bin + "/ssh-keygen", fs::perms::owner_all);
    setenv("PATH", (bin + ":" + saved_path_).c_str(), 1);
    setenv("FAKE_KEYGEN_MODE", mode.c_str(), 1);
  }

  MutationRig rig_;
  std::string dir_;
  std::string saved_dir_;
  std::string saved_path_;
  int saved_timeout_ = 0;
};

TEST_F(GenerateSSHKeysOpTest, RealGeneratorWritesOwnerOnlyPairReplacingOldFiles) {
  if (util::misc::FindProgramOnPath("ssh-keygen").empty()) {
    GTEST_SKIP() << "ssh-keygen (openssh-client) is not installed";
  }
  std::ofstream(dir_ + "/id_x") << "stale";
  std::ofstream(dir_ + "/id_x.pub") << "stale";
  // Blanks and shell characters reach the generator as one argument.
  const std::string user = "ann o'neil $(id) ;x";
  auto out = Generate("id_x", user);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_TRUE(out.reports.empty());
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/id_x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_NE(ReadTextFile(dir_ + "/id_x").find("PRIVATE KEY"), std::string::npos);
  const std::string pub = ReadTextFile(dir_ + "/id_x.pub");
  EXPECT_TRUE(pub.starts_with("ssh-rsa ")) << pub;
  EXPECT_NE(pub.find(" " + user), std::string::npos) << pub;
}

TEST_F(GenerateSSHKeysOpTest, BadNamesAndUnsafeFolderRefusedBeforeAnyFileIsTouched) {
  UseFakeKeygen("exit1");
  fs::create_directory(dir_ + "/a");
  const std::vector<std::string> kept = {dir_ + "/a/b", dir_ + "/a/b.pub", dir_ + "/.pub",
                                         dir_ + "/..pub"};
  for (const auto& f : kept) std::ofstream(f) << "keep";
  for (const std::string name : {"", ".", "..", "a/b", "x\ny"}) {
    auto out = Generate(name);
    EXPECT_EQ(out.type, ErrorProto::kInvalidRequest) << "'" << name << "'";
    EXPECT_TRUE(out.reports.empty()) << name;
  }
  auto bad_user = Generate("id_u", "bob\nroot");
  EXPECT_EQ(bad_user.type, ErrorProto::kInvalidRequest);

  std::ofstream(dir_ + "/id_y") << "keep";
  ::chmod(dir_.c_str(), 0777);
  auto open_folder = Generate("id_y");
  EXPECT_EQ(open_folder.type, ErrorProto::kInvalidRequest);
  EXPECT_NE(open_folder.detail.find("written by other users"), std::string::npos)
      << open_folder.detail;
  ::chmod(dir_.c_str(), 0700);
  FLAGS_gcp_restore_ssh_keys_filepath = dir_ + "/missing";
  EXPECT_EQ(Generate("id_y").type, ErrorProto::kInvalidRequest);

  for (const auto& f : kept) EXPECT_EQ(ReadTextFile(f), "keep") << f;
  EXPECT_EQ(ReadTextFile(dir_ + "/id_y"), "keep");
}

TEST_F(GenerateSSHKeysOpTest, FailedRunsAreKeyGenerationFailures) {
  const struct {
    std::string mode;
    int32_t type;
    std::string detail;
  } cases[] = {
      // Status 1 is no "retry", 17 would be no "not found".
      {"exit1", ErrorProto::kCloudInternalError, "Subprocess exit code: 1"},
      {"kill", ErrorProto::kCloudInternalError, "killed by signal 9 "},
  };
  for (const auto& c : cases) {
    UseFakeKeygen(c.mode);
    auto out = Generate("id_f");
    EXPECT_EQ(out.type, c.type) << c.mode;
    EXPECT_EQ(out.detail, c.detail) << c.mode;
    ASSERT_EQ(out.reports.size(), 1u) << c.mode;
    EXPECT_EQ(out.reports[0], "SSH key generation failed with error code: " +
                                  std::to_string(c.type) + ", details: " + c.detail);
  }
}

TEST_F(GenerateSSHKeysOpTest, GeneratorThatHangsIsKilledAtTheLimit) {
  UseFakeKeygen("hang");
  FLAGS_kavix_cloud_gcp_ssh_keygen_timeout_secs = 60;
  auto out = Generate("id_h", "bob", [] { return true; });
  EXPECT_EQ(out.type, ErrorProto::kTimeout) << out.detail;
  EXPECT_NE(std::find(out.pauses.begin(), out.pauses.end(), 60000), out.pauses.end());
}

TEST_F(GenerateSSHKeysOpTest, MissingGeneratorIsAFailure) {
  setenv("PATH", (dir_ + "/nothing").c_str(), 1);
  auto out = Generate("id_m");
  EXPECT_EQ(out.type, ErrorProto::kCloudInternalError);
  EXPECT_EQ(out.detail, "ssh-keygen is not found");
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
