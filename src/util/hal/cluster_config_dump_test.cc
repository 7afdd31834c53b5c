/*
 * Runs GetClusterConfig against a fake script, once with a good dump, once with exit status 3 and
 * once with bytes that cannot be parsed. The fake checks the permissions while the file still
 * exists and passes its path back, so that the test can confirm afterwards that the directory is
 * gone.
 */
#include "util/hal/cluster_config_dump.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using utils::testing::FakeExecScope;

constexpr char kSecret[] = "kms-key-7f3c9a";

// The dump script's stand-in: checks what it is handed and writes `dump`.
utils::testing::FakeAnswer Script(std::string dump, int status, std::string* file_seen) {
  return {.output = "", .exit_status = status,
          .on_run = [dump, file_seen](const std::vector<std::string>& argv) {
            // The path is the script's only argument and so the last element of argv.
            const std::string file = argv.back();
            *file_seen = file;
            struct stat st{}, dst{};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            ASSERT_EQ(::stat(std::filesystem::path(file).parent_path().c_str(), &dst), 0);
            EXPECT_EQ(dst.st_mode & 0777, 0700u);
            std::ofstream(file) << dump;
          }};
}

TEST(ClusterConfigDumpTest, PrivateFileRemovedOnEveryPath) {
  struct Case {
    std::string dump;
    int status;
    bool ok;
  } cases[] = {
      {"cluster_name: \"c1\" internal_kms_tolvane_key: \"" + std::string(kSecret) + "\"", 0, true},
      {"", 3, false},
      {"not a record {", 0, false},
  };
  for (const auto& c : cases) {
    FakeExecScope scope;
    scope.exec().ForbidSecret(kSecret);
    std::string file;
    scope.exec().AnswerProgram(FLAGS_cluster_config_dump_script, Script(c.dump, c.status, &file));
    auto [config, err] = GetClusterConfig();
    EXPECT_EQ(!err, c.ok) << err.text();
    if (c.ok) {
      EXPECT_EQ(config.cluster_name(), "c1");
      EXPECT_EQ(config.internal_kms_tolvane_key(), kSecret);
    }
    // The path is set only when the fake script has run; without this check the tests below would
    // look at an empty path.
    ASSERT_FALSE(file.empty());
    // rfind with position 0 matches only at the start, so the file must lie under the fake node's
    // own /tmp.
    EXPECT_EQ(file.rfind(scope.root() + "/tmp/cluster-config.", 0), 0u) << file;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file).parent_path())) << c.dump;
  }
}

}  // namespace
}  // namespace velantra::hal
