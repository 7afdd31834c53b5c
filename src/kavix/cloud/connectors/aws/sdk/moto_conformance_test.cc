// The same requests through our layer and through boto3 against one
// moto_server give equal results. moto serves the certificate of our test
// CA for the real host names, so our layer reaches it through the
// connect-to list with verification on.
#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <chrono>
#include <thread>

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/https_test_server_testing.h"
#include "util/base/json_util.h"
#include "util/net/curl/curl_http_client_interface.h"

extern char** environ;

namespace Aws {
namespace {

constexpr char kBoto3Peer[] = R"PY(
import json, sys
try:
    import boto3, urllib3
except ImportError:
    sys.exit(3)
urllib3.disable_warnings()
kw = dict(endpoint_url="https://127.0.0.1:" + sys.argv[1], region_name="us-east-1",
          verify=False, aws_access_key_id="testing", aws_secret_access_key="testing")
ec2 = boto3.client("ec2", **kw)
image = ec2.describe_images(Owners=["amazon"])["Images"][0]["ImageId"]
ids = [i["InstanceId"] for i in ec2.run_instances(ImageId=image, MinCount=3, MaxCount=3)["Instances"]]
ec2.stop_instances(InstanceIds=ids[2:])
statuses = []
for s in ec2.describe_instance_status(IncludeAllInstances=True)["InstanceStatuses"]:
    statuses.append({
        "id": s["InstanceId"], "az": s.get("AvailabilityZone", ""),
        "code": s["InstanceState"]["Code"], "state": s["InstanceState"]["Name"],
        "system": s["SystemStatus"]["Status"], "instance": s["InstanceStatus"]["Status"],
        "details": [d["Name"] + "=" + d["Status"] for d in s["SystemStatus"].get("Details", [])]})
a = boto3.client("sts", **kw).assume_role(
    RoleArn="arn:aws:iam::123456789012:role/conformance", RoleSessionName="session-1")
print(json.dumps({"statuses": sorted(statuses, key=lambda s: s["id"]),
                  "arn": a["AssumedRoleUser"]["Arn"],
                  "role_id": a["AssumedRoleUser"]["AssumedRoleId"],
                  "key_prefix": a["Credentials"]["AccessKeyId"][:4],
                  "expiry": int(a["Credentials"]["Expiration"].timestamp())}))
)PY";

class MotoServer {
 public:
  // Empty `why_not` when it runs.
  MotoServer(const std::string& cert_file, const std::string& key_file, std::string* why_not) {
    int status = 0;
    Testing::RunCommand("command -v moto_server >/dev/null 2>&1", &status);
    if (status != 0) {
      *why_not = "moto_server is not installed";
      return;
    }
    uint16_t port = 0;
    const int fd = velantra::net::testing::ListenLoopback(&port);
    close(fd);
    port_ = port;
    log_ = Testing::TempPath("moto_server.log");
    const std::string port_text = std::to_string(port_);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = {"moto_server", "-H", "127.0.0.1", "-p", port_text,
                                     "-c", cert_file, "-k", key_file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "moto_server", &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      *why_not = "moto_server did not start";
    }
    posix_spawn_file_actions_destroy(&actions);
  }

  ~MotoServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > until) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (!log_.empty()) unlink(log_.c_str());
  }

  // Waits, at most 60 s, until it takes connections.
  bool WaitReady() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(port_));
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
      close(fd);
      if (up) return true;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  int port() const { return port_; }
  const std::string& log_file() const { return log_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_;
};

TEST(MotoConformanceTest, DescribeInstanceStatusAndAssumeRoleAgreeWithBoto3) {
  gflags::FlagSaver flags;
  // Only its certificate and key are used: moto serves them.
  Testing::HttpsTestServer ca({"ec2.us-east-1.amazonaws.com", "sts.us-east-1.amazonaws.com"},
                              [](const Testing::ServedRequest&) { return Testing::ServedReply{}; });
  const std::string key_file = Testing::TempPath("moto_key.pem");
  ca.WriteKeyFile(key_file);
  std::string why_not;
  MotoServer moto(ca.ca_file(), key_file, &why_not);
  if (!why_not.empty()) {
    unlink(key_file.c_str());
    GTEST_SKIP() << why_not;
  }
  ASSERT_TRUE(moto.WaitReady()) << "moto_server did not come up; log " << moto.log_file();
  unlink(key_file.c_str());

  const std::string script = Testing::TempPath("boto3_peer.py");
  std::ofstream(script) << kBoto3Peer;
  int status = 0;
  const std::string out = Testing::RunCommand(
      "python3 " + script + " " + std::to_string(moto.port()) + " 2>&1", &status);
  unlink(script.c_str());
  if (status == 3) GTEST_SKIP() << "boto3 is not installed for python3";
  ASSERT_EQ(status, 0) << out;
  Json::Value theirs;
  ASSERT_TRUE(velantra::JsonUtil::ConvertStringToJSON(out, &theirs)) << out;

  char connect_to[256];
  snprintf(connect_to, sizeof(connect_to),
           "ec2.us-east-1.amazonaws.com:443:127.0.0.1:%d,sts.us-east-1.amazonaws.com:443:127.0.0.1:%d",
           moto.port(), moto.port());
  FLAGS_curl_http_default_connect_to = connect_to;
  Client::ClientConfiguration config;
  config.caFile = ca.ca_file();
  const Auth::AWSCredentials keys("testing", "testing");

  EC2::EC2Client ec2(keys, config);
  EC2::DescribeInstanceStatusRequest request;
  request.IncludeAllInstances = true;
  const auto described = ec2.DescribeInstanceStatus(request);
  ASSERT_TRUE(described.IsSuccess()) << described.GetError().ToString();
  auto ours = described.GetResult().InstanceStatuses;
  std::sort(ours.begin(), ours.end(),
            [](const auto& a, const auto& b) { return a.InstanceId < b.InstanceId; });
  ASSERT_EQ(ours.size(), theirs["statuses"].size());
  ASSERT_EQ(ours.size(), 3u);
  for (size_t i = 0; i < ours.size(); ++i) {
    const Json::Value& t = theirs["statuses"][static_cast<int>(i)];
    EXPECT_EQ(ours[i].InstanceId, t["id"].asString());
    EXPECT_EQ(ours[i].AvailabilityZone, t["az"].asString());
    EXPECT_EQ(ours[i].InstanceStateCode, t["code"].asInt());
    EXPECT_EQ(ours[i].InstanceStateName, t["state"].asString());
    EXPECT_EQ(ours[i].SystemStatus.Status, t["system"].asString());
    EXPECT_EQ(ours[i].InstanceStatusChecks.Status, t["instance"].asString());
    std::vector<std::string> details;
    for (const auto& d : ours[i].SystemStatus.Details) details.push_back(d.Name + "=" + d.Status);
    ASSERT_EQ(details.size(), t["details"].size());
    for (size_t j = 0; j < details.size(); ++j) {
      EXPECT_EQ(details[j], t["details"][static_cast<int>(j)].asString());
    }
  }

  STS::STSClient sts(keys, config);
  STS::AssumeRoleRequest assume;
  assume.RoleArn = "arn:aws:iam::123456789012:role/conformance";
  assume.RoleSessionName = "session-1";
  const auto assumed = sts.AssumeRole(assume);
  ASSERT_TRUE(assumed.IsSuccess()) << assumed.GetError().ToString();
  EXPECT_EQ(assumed.GetResult().AssumedRoleArn, theirs["arn"].asString());
  // The role id's unique part is new at every call; its form is not.
  const std::string role_id = assumed.GetResult().AssumedRoleId;
  const std::string their_id = theirs["role_id"].asString();
  EXPECT_EQ(role_id.substr(0, 4), their_id.substr(0, 4));
  EXPECT_EQ(role_id.size(), their_id.size());
  EXPECT_EQ(role_id.substr(role_id.find(':')), their_id.substr(their_id.find(':')));
  EXPECT_EQ(assumed.GetResult().Credentials.GetAWSAccessKeyId().substr(0, 4),
            theirs["key_prefix"].asString());
  EXPECT_NEAR(static_cast<double>(assumed.GetResult().Credentials.GetExpiration().Seconds()),
              theirs["expiry"].asDouble(), 120);
}

}  // namespace
}  // namespace Aws
