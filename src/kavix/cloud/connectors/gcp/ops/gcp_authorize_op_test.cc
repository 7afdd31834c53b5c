#include "kavix/cloud/connectors/gcp/ops/gcp_authorize_op.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_test_env.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::GcpTestEnv;
using testing::ReadTextFile;
using testing::Waiter;

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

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

// The real command-line tool, offline: a network namespace with only
// loopback holds the stand-in program and the tool, which activates the
// account against the stand-in's token endpoint (its key file's token_uri)
// with the stand-in's CA.
TEST_F(GcpAuthorizeOpTest, RealGcloudActivatesAgainstTheStandIn) {
  if (std::system("command -v gcloud > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "gcloud (google-cloud-cli) is not installed";
  }
  if (!env_.account().ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
  const std::string ns_pid_file = dir_ + "/ns.pid";
  if (std::system(("(unshare -rn sh -c 'ip link set lo up && echo $$ > " + ns_pid_file +
                   " && exec sleep 300' > /dev/null 2>&1 &)")
                      .c_str()) != 0) {
    GTEST_SKIP() << "cannot make a network namespace (unshare -rn)";
  }
  std::string ns_pid;
  for (int i = 0; i < 200 && ns_pid.empty(); ++i) {
    ns_pid = ReadTextFile(ns_pid_file);
    if (ns_pid.empty()) usleep(10000);
  }
  while (!ns_pid.empty() && ns_pid.back() == '\n') ns_pid.pop_back();
  if (ns_pid.empty()) GTEST_SKIP() << "cannot make a network namespace (unshare -rn)";
  const std::string ns = "nsenter -t " + ns_pid + " -U -n --preserve-credentials ";
  WriteText(dir_ + "/pub.pem", env_.account().public_pem());
  const std::string standin_dir = dir_ + "/standin";
  ASSERT_EQ(std::system(("mkdir -p " + standin_dir + " && " + ns + GCP_STAND_IN_PROGRAM +
                         " --gcp_stand_in_dir=" + standin_dir + " --gcp_stand_in_accounts=" +
                         env_.account().email() + "=" + dir_ + "/pub.pem > " + dir_ +
                         "/standin.out 2> " + dir_ + "/standin.err & echo $! > " + dir_ +
                         "/standin.pid")
                            .c_str()),
            0);
  std::string token_uri;
  for (int i = 0; i < 500 && token_uri.empty(); ++i) {
    const std::string out = ReadTextFile(dir_ + "/standin.out");
    const size_t at = out.find("token_url_loopback=");
    if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
      token_uri = out.substr(at + 19, out.find('\n', at) - at - 19);
    } else {
      usleep(10000);
    }
  }
  ASSERT_FALSE(token_uri.empty()) << ReadTextFile(dir_ + "/standin.err");

  Json::Value key;
  key["type"] = "service_account";
  key["project_id"] = GcpTestEnv::kProject;
  key["private_key_id"] = "standin-key-1";
  key["private_key"] = env_.account().private_pem();
  key["client_email"] = env_.account().email();
  key["client_id"] = "100000000000000000001";
  key["token_uri"] = token_uri;
  const std::string key_file = dir_ + "/service account key.json";
  WriteText(key_file, Json::writeString(Json::StreamWriterBuilder(), key));
  const std::pair<const char*, std::string> env_vars[] = {
      {"CLOUDSDK_CORE_CUSTOM_CA_CERTS_FILE", standin_dir + "/ca.pem"},
      {"REQUESTS_CA_BUNDLE", standin_dir + "/ca.pem"},
      {"CLOUDSDK_CORE_DISABLE_PROMPTS", "1"},
      {"CLOUDSDK_CORE_DISABLE_USAGE_REPORTING", "true"},
      {"CLOUDSDK_COMPONENT_MANAGER_DISABLE_UPDATE_CHECK", "true"}};
  for (const auto& [name, value] : env_vars) setenv(name, value.c_str(), 1);
  FLAGS_kavix_cloud_gcp_gcloud_auth_cmd = ns + "gcloud auth activate-service-account";
  FLAGS_kavix_cloud_gcp_gcloud_config_dir = dir_ + "/gcloud";

  LogCapture log;
  const Outcome out = Run(key_file);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_GE(log.Count("Activated service account credentials for: [" + env_.account().email() +
                      "]"),
            1);
  const std::string listed = dir_ + "/listed.txt";
  EXPECT_EQ(std::system((ns + "env CLOUDSDK_CONFIG='" + FLAGS_kavix_cloud_gcp_gcloud_config_dir +
                         "' gcloud auth list --format='value(account)' > " + listed + " 2>&1")
                            .c_str()),
            0);
  EXPECT_NE(ReadTextFile(listed).find(env_.account().email()), std::string::npos)
      << ReadTextFile(listed);
  struct stat st;
  ASSERT_EQ(stat(FLAGS_kavix_cloud_gcp_gcloud_config_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  // The key the tool was given reaches none of our log lines.
  for (const auto& line : Split(env_.account().private_pem(), "\n", true, true)) {
    if (line.find("PRIVATE KEY") == std::string::npos) {
      EXPECT_EQ(log.text().find(line), std::string::npos);
    }
  }

  for (const auto& [name, value] : env_vars) unsetenv(name);
  std::system(("kill $(cat " + dir_ + "/standin.pid) " + ns_pid + " 2> /dev/null").c_str());
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
