#include "kavix/cloud/connectors/gcp/ops/gcp_authorize_op.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_test_env.h"
#include "open_util/base/log_capture_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::GcpTestEnv;
using testing::ReadTextFile;
using testing::Waiter;

class GcpAuthorizeOpTest : public ::testing::Test {
 protected:
  GcpAuthorizeOpTest()
      : saved_cmd_(FLAGS_kavix_cloud_gcp_gcloud_auth_cmd),
        saved_config_(FLAGS_kavix_cloud_gcp_gcloud_config_dir),
        dir_(::velantra::kavix::cloud::testing::MakeTempDir("gcp_authorize")) {
    FLAGS_kavix_cloud_gcp_gcloud_auth_cmd =
        std::string(GCLOUD_STAND_IN) + " auth activate-service-account";
    setenv("GCLOUD_STAND_IN_ARGS_FILE", (dir_ + "/args.txt").c_str(), 1);
  }
  ~GcpAuthorizeOpTest() override {
    FLAGS_kavix_cloud_gcp_gcloud_auth_cmd = saved_cmd_;
    FLAGS_kavix_cloud_gcp_gcloud_config_dir = saved_config_;
    unsetenv("GCLOUD_STAND_IN_ARGS_FILE");
    unsetenv("GCLOUD_STAND_IN_EXIT");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  struct Outcome {
    int32_t type = -1;
    std::string detail;
    std::vector<std::string> reports;
  };

  Outcome Run(const std::string& key_file_path) {
    auto runner = env_.NewRunner();
    auto reports = std::make_shared<std::vector<std::string>>();
    GcpAuthorizeOp::Params params;
    params.op_context = env_.NewOpContext(runner);
    params.connector_context = env_.NewContext(runner);
    params.progress_reporter = [reports](std::string t) { reports->push_back(std::move(t)); };
    params.key_file_path = key_file_path;
    auto op = std::make_shared<GcpAuthorizeOp>(std::move(params));
    Waiter<Outcome> done;
    GcpAuthorizeOp* raw = op.get();
    runner->Add([&, op] {
      op->Start([&done, raw, reports] { done.Set(Outcome{raw->error(), raw->error_detail(), *reports}); },
                true, op);
    });
    Outcome out;
    EXPECT_TRUE(done.Wait(&out, 60));
    return out;
  }

  const std::string saved_cmd_;
  const std::string saved_config_;
  const std::string dir_;
  GcpTestEnv env_;
};

TEST_F(GcpAuthorizeOpTest, ExitsAndKills) {
  struct Case {
    const char* exit;
    int32_t type;
    std::string detail;
  };
  const Case cases[] = {
      {"0", ErrorProto::kNoError, ""},
      {"1", ErrorProto::kCloudClusterCreateError, "Subprocess failed, exit code: 1"},
      {"127", ErrorProto::kCloudClusterCreateError, "Subprocess failed, exit code: 127"},
      {"kill", ErrorProto::kCloudClusterCreateError, "killed by signal 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exit);
    setenv("GCLOUD_STAND_IN_EXIT", c.exit, 1);
    LogCapture log;
    const Outcome out = Run("/k.json");
    EXPECT_EQ(out.type, c.type);
    if (c.type == ErrorProto::kNoError) {
      EXPECT_TRUE(out.reports.empty());
      EXPECT_EQ(out.detail, "");
      EXPECT_GE(log.Count("GCP authorize op stdout: gcloud stand-in: activating"), 1);
      EXPECT_GE(log.Count("GCP authorize op stderr: gcloud stand-in: on stderr"), 1);
    } else {
      EXPECT_NE(out.detail.find(c.detail), std::string::npos) << out.detail;
      ASSERT_EQ(out.reports.size(), 1U);
      EXPECT_EQ(out.reports[0], "GCP authorize op failed with error code: 22, details: " +
                                    out.detail);
    }
  }
}

TEST_F(GcpAuthorizeOpTest, KeyPathIsOneWordAndTheConfigFolderIsPrivate) {
  FLAGS_kavix_cloud_gcp_gcloud_config_dir = dir_ + "/gcloud config";
  const std::string path = dir_ + "/my key's \"file\" $(touch " + dir_ + "/owned); x.json";
  const Outcome out = Run(path);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(ReadTextFile(dir_ + "/args.txt"),
            "[auth]\n[activate-service-account]\n[--key-file]\n[" + path + "]\nCLOUDSDK_CONFIG=" +
                FLAGS_kavix_cloud_gcp_gcloud_config_dir + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/owned"));
  struct stat st;
  ASSERT_EQ(stat(FLAGS_kavix_cloud_gcp_gcloud_config_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);

  // An empty path still runs the command, with an empty last word.
  EXPECT_EQ(Run("").type, ErrorProto::kNoError);
  EXPECT_NE(ReadTextFile(dir_ + "/args.txt").find("[--key-file]\n[]\n"), std::string::npos);
}

TEST_F(GcpAuthorizeOpTest, AMissingToolFails) {
  FLAGS_kavix_cloud_gcp_gcloud_auth_cmd = dir_ + "/no-such-gcloud auth activate-service-account";
  const Outcome out = Run("/k.json");
  EXPECT_EQ(out.type, ErrorProto::kCloudClusterCreateError);
  EXPECT_EQ(out.detail, "Subprocess failed, exit code: 127");
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
