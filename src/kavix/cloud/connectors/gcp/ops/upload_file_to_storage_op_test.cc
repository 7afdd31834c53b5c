#include "kavix/cloud/connectors/gcp/ops/upload_file_to_storage_op.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_test_rig.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in_netns.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::MutationRig;
using testing::ReadTextFile;

// Whether `pid` still runs (a zombie counts as gone).
bool Running(int pid) {
  const std::string stat = ReadTextFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

class UploadFileToStorageOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    dir_ = ::velantra::kavix::cloud::testing::MakeTempDir("gsutil_test");
    saved_cmd_ = FLAGS_kavix_cloud_gcp_gsutil_copy_cmd;
    saved_timeout_ = FLAGS_kavix_cloud_gcp_gsutil_timeout_secs;
    FLAGS_kavix_cloud_gcp_gsutil_copy_cmd = std::string(GSUTIL_STAND_IN) + " cp";
    std::ofstream(dir_ + "/token") << rig_.Context()->access_token();
    setenv("GSUTIL_STANDIN_ARGV_FILE", (dir_ + "/argv").c_str(), 1);
    setenv("GSUTIL_STANDIN_PID_FILE", (dir_ + "/pids").c_str(), 1);
    setenv("GSUTIL_STANDIN_TOKEN_FILE", (dir_ + "/token").c_str(), 1);
    setenv("GSUTIL_STANDIN_CA_FILE", rig_.stand_in().ca_file().c_str(), 1);
    setenv("GSUTIL_STANDIN_CONNECT_TO", rig_.stand_in().ConnectToList().c_str(), 1);
  }
  void TearDown() override {
    FLAGS_kavix_cloud_gcp_gsutil_copy_cmd = saved_cmd_;
    FLAGS_kavix_cloud_gcp_gsutil_timeout_secs = saved_timeout_;
    for (const char* name : {"GSUTIL_STANDIN_ARGV_FILE", "GSUTIL_STANDIN_PID_FILE",
                             "GSUTIL_STANDIN_TOKEN_FILE", "GSUTIL_STANDIN_CA_FILE",
                             "GSUTIL_STANDIN_CONNECT_TO", "GSUTIL_STANDIN_SCRIPT"}) {
      unsetenv(name);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  testing::OpOutcome Upload(const std::string& path, const std::string& object,
                            std::function<bool()> idle = [] { return false; }) {
    std::filesystem::remove(dir_ + "/argv");
    std::filesystem::remove(dir_ + "/pids");
    auto run = rig_.NewRun();
    UploadFileToStorageOp::Params p;
    static_cast<GcpConnectorInterface::BaseParams&>(p) = run.base;
    p.bucket = "bkt";
    p.local_file_path = path;
    p.object_name = object;
    return rig_.Drive(run, std::make_shared<UploadFileToStorageOp>(std::move(p)), std::move(idle));
  }

  std::string WriteFile(const std::string& name, const std::string& data) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }

  MutationRig rig_;
  std::string dir_;
  std::string saved_cmd_;
  int saved_timeout_ = 0;
};

TEST_F(UploadFileToStorageOpTest, AwkwardPathAndObjectArriveAsOneWordEach) {
  const std::string path = WriteFile("disk a'b\"c $HOME;true `x`.img", "raw disk bytes");
  const std::string object = "images/v 1/$(id);'x\".raw";
  const auto out = Upload(path, object);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_TRUE(out.detail.empty());
  EXPECT_EQ(ReadTextFile(dir_ + "/argv"), "[cp]\n[" + path + "]\n[gs://bkt/" + object + "]\n--end--\n");
  EXPECT_EQ(rig_.stand_in().mutate().GetObject("bkt", object).value_or("<none>"), "raw disk bytes");
  for (const auto& r : out.reports) EXPECT_EQ(r.find("File uploader failed"), std::string::npos) << r;
}

TEST_F(UploadFileToStorageOpTest, HowTheToolEndsDecidesTheOutcome) {
  const std::string path = WriteFile("disk.img", "x");
  struct Case {
    const char* script;
    std::string cmd;  // empty: the stand-in
    ErrorProto::Type type;
    std::string detail;
  };
  const Case cases[] = {
      {"1", "", ErrorProto::kCloudClusterCreateError, "Subprocess failed, exit code: 1"},
      {"13", "", ErrorProto::kCloudClusterCreateError, "Subprocess failed, exit code: 13"},
      {"0", "/nonexistent/gsutil cp", ErrorProto::kCloudClusterCreateError,
       "Subprocess failed, exit code: 127"},
      {"kill", "", ErrorProto::kCloudClusterCreateError, "9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script + (" " + c.cmd));
    setenv("GSUTIL_STANDIN_SCRIPT", c.script, 1);
    FLAGS_kavix_cloud_gcp_gsutil_copy_cmd =
        c.cmd.empty() ? std::string(GSUTIL_STAND_IN) + " cp" : c.cmd;
    const auto out = Upload(path, "o-" + std::string(c.script));
    EXPECT_EQ(out.type, c.type) << out.detail;
    EXPECT_NE(out.detail.find(c.detail), std::string::npos) << out.detail;
    int failed_reports = 0;
    for (const auto& r : out.reports) {
      failed_reports += r == "File uploader failed with error code: 22, details: " + out.detail;
    }
    EXPECT_EQ(failed_reports, 1);
    EXPECT_FALSE(rig_.stand_in().mutate().GetObject("bkt", "o-" + std::string(c.script)));
  }
}

TEST_F(UploadFileToStorageOpTest, AHungToolIsKilledWithItsProcessGroupAtTheTimeOut) {
  setenv("GSUTIL_STANDIN_SCRIPT", "hang", 1);
  FLAGS_kavix_cloud_gcp_gsutil_timeout_secs = 120;
  const std::string pids_file = dir_ + "/pids";
  // Fake time moves on to the time-out once the tool and its child run.
  const auto out = Upload(WriteFile("disk.img", "x"), "o", [&] {
    return ::velantra::kavix::cloud::testing::SplitText(ReadTextFile(pids_file), '\n', true).size() == 2;
  });
  EXPECT_EQ(out.type, ErrorProto::kTimeout) << out.detail;
  EXPECT_EQ(out.detail, "File uploader did not finish within 120 seconds");
  EXPECT_EQ(out.pauses, std::vector<int>{120000});
  const auto pids = ::velantra::kavix::cloud::testing::SplitText(ReadTextFile(pids_file), '\n', true);
  ASSERT_EQ(pids.size(), 2U);
  for (const auto& pid : pids) {
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
      gone = !Running(std::stoi(pid));
      if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone) << "process " << pid << " outlived the time-out";
  }
}

TEST_F(UploadFileToStorageOpTest, UsageOtherThanCopyIsRefusedByTheStandIn) {
  // The stand-in takes only "cp <file> gs://<bucket>/<object>".
  FLAGS_kavix_cloud_gcp_gsutil_copy_cmd = std::string(GSUTIL_STAND_IN) + " mv";
  const auto out = Upload(WriteFile("disk.img", "x"), "o");
  EXPECT_EQ(out.detail, "Subprocess failed, exit code: 64");
}

// The real storage tool, offline: it runs with the stand-in program in a
// namespace with only loopback, reaches the storage host there by its
// /etc/hosts, checks the stand-in's certificate with its CA (the token
// fetch reads that CA from HTTPLIB2_CA_CERTS, not from its options) and
// logs in with a key file against the stand-in's token endpoint.
TEST_F(UploadFileToStorageOpTest, RealGsutilUploadsToTheStandIn) {
  if (std::system("command -v gsutil > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "gsutil (google-cloud-cli) is not installed";
  }
  testing::StandInProgramInNetns stand_in;
  const std::string why = stand_in.Start(GCP_STAND_IN_PROGRAM, dir_, rig_.env().account());
  if (why.starts_with("cannot make")) GTEST_SKIP() << why;
  ASSERT_EQ(why, "");
  Json::Value key;
  key["type"] = "service_account";
  key["project_id"] = testing::GcpTestEnv::kProject;
  key["private_key_id"] = "standin-key-1";
  key["private_key"] = rig_.env().account().private_pem();
  key["client_email"] = rig_.env().account().email();
  key["client_id"] = "100000000000000000001";
  key["token_uri"] = stand_in.token_url();
  std::ofstream(dir_ + "/key.json") << Json::writeString(Json::StreamWriterBuilder(), key);
  std::filesystem::create_directories(dir_ + "/tmp");
  // Its token cache goes under TMPDIR, its state and settings here.
  FLAGS_kavix_cloud_gcp_gsutil_copy_cmd =
      stand_in.ns() + "env TMPDIR=" + dir_ + "/tmp HOME=" + dir_ + " CLOUDSDK_CONFIG=" + dir_ +
      "/cloudsdk BOTO_CONFIG=/dev/null CLOUDSDK_CORE_DISABLE_PROMPTS=1"
      " CLOUDSDK_CORE_DISABLE_USAGE_REPORTING=true"
      " CLOUDSDK_COMPONENT_MANAGER_DISABLE_UPDATE_CHECK=true HTTPLIB2_CA_CERTS=" +
      stand_in.ca_file() + " gsutil -o Credentials:gs_service_key_file=" + dir_ +
      "/key.json -o OAuth2:provider_token_uri=" + stand_in.token_url() +
      " -o Boto:ca_certificates_file=" + stand_in.ca_file() +
      " -o Boto:https_validate_certificates=True -o GSUtil:prefer_api=xml"
      " -o Credentials:gs_host=storage.googleapis.com -o Credentials:gs_port=" + stand_in.port() +
      " -o GSUtil:state_dir=" + dir_ + "/state -o GSUtil:software_update_check_period=0"
      " -o Boto:num_retries=1 cp";
  const std::string data = "raw disk bytes\n";
  const auto out = Upload(WriteFile("disk a.img", data), "images/disk 1.raw");
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  int puts = 0;
  for (const auto& line : ::velantra::kavix::cloud::testing::SplitText(
           ReadTextFile(stand_in.request_log()), '\n', true)) {
    Json::Value v;
    ASSERT_TRUE(Json::Reader().parse(line, v)) << line;
    if (v["method"].asString() != "PUT") continue;
    ++puts;
    EXPECT_EQ(v["url"].asString(), "https://storage.googleapis.com/bkt/images/disk%201.raw");
    EXPECT_EQ(v["body"].asString(), data);
    EXPECT_EQ(v["status"].asInt(), 200);
  }
  EXPECT_EQ(puts, 1) << ReadTextFile(stand_in.request_log());
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
