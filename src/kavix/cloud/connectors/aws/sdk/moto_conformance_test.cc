// The same requests through our layer and through boto3 against one
// moto_server give equal results. moto serves the certificate of our test
// CA for the real host names, so our layer reaches it through the
// connect-to list with verification on.
#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/https_test_server_testing.h"
#include "kavix/cloud/connectors/aws/sdk/moto_server_testing.h"
#include "util/base/json_util.h"
#include "util/net/curl/curl_http_client_interface.h"

namespace Aws {
namespace {

// Runs after the prelude, which supplies `kw`. It starts three instances and stops the third, so
// the listing covers more than one state, and it prints one JSON object for the test to compare.
// The instances stay in moto, where our client then reads the same ones. Statuses are sorted by id
// because the order of the reply is not part of the comparison.
constexpr char kBoto3Peer[] = R"PY(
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

// boto3 goes first, since its script creates the instances; our layer then makes the same read and
// its own AssumeRole call, and the two sets of results are compared field by field. A missing moto
// or boto3 skips the test instead of failing it.
TEST(MotoConformanceTest, DescribeInstanceStatusAndAssumeRoleAgreeWithBoto3) {
  // Restores the connect-to flag on leaving the test, on early exits too, so later tests in the
  // process are not redirected.
  gflags::FlagSaver flags;
  // Only its certificate and key are used: moto serves them.
  Testing::HttpsTestServer ca({"ec2.us-east-1.amazonaws.com", "sts.us-east-1.amazonaws.com"},
                              [](const Testing::ServedRequest&) { return Testing::ServedReply{}; });
  const std::string key_file = Testing::TempPath("moto_key.pem");
  ca.WriteKeyFile(key_file);
  std::string why_not;
  Testing::MotoServer moto(ca.ca_file(), key_file, &why_not);
  if (!why_not.empty()) {
    unlink(key_file.c_str());
    GTEST_SKIP() << why_not;
  }
  ASSERT_TRUE(moto.WaitReady()) << "moto_server did not come up: " << moto.LastLogLine();
  // The key file is removed only after the server is up, since moto has to read it while starting;
  // the skip path above removes it separately.
  unlink(key_file.c_str());

  const std::string script = Testing::TempPath("boto3_peer.py");
  std::ofstream(script) << Testing::kBoto3Prelude << kBoto3Peer;
  int status = 0;
  // Merging stderr into the output puts a Python traceback into the failure messages below.
  const std::string out = Testing::RunCommand(
      "python3 " + script + " " + std::to_string(moto.port()) + " 2>&1", &status);
  unlink(script.c_str());
  // Tested before the assertion on zero, which would otherwise turn a missing module into a
  // failure.
  if (status == 3) GTEST_SKIP() << "boto3 is not installed for python3";
  ASSERT_EQ(status, 0) << out;
  Json::Value theirs;
  ASSERT_TRUE(velantra::JsonUtil::ConvertStringToJSON(out, &theirs)) << out;

  char connect_to[256];
  snprintf(connect_to, sizeof(connect_to),
           "ec2.us-east-1.amazonaws.com:443:127.0.0.1:%d,sts.us-east-1.amazonaws.com:443:127.0.0.1:%d",
           moto.port(), moto.port());
  // Sends connections for the two real host names to moto's local port, while the client still
  // asks for, and verifies, the AWS names.
  FLAGS_curl_http_default_connect_to = connect_to;
  Client::ClientConfiguration config;
  config.caFile = ca.ca_file();
  const Auth::AWSCredentials keys("testing", "testing");

  EC2::EC2Client ec2(keys, config);
  EC2::DescribeInstanceStatusRequest request;
  // EC2 reports only running instances by default; without this the stopped one would be missing
  // and the count would be 2.
  request.IncludeAllInstances = true;
  const auto described = ec2.DescribeInstanceStatus(request);
  ASSERT_TRUE(described.IsSuccess()) << described.GetError().ToString();
  auto ours = described.GetResult().InstanceStatuses;
  // The script sorted by id as well, so index i means the same instance on both sides.
  std::sort(ours.begin(), ours.end(),
            [](const auto& a, const auto& b) { return a.InstanceId < b.InstanceId; });
  ASSERT_EQ(ours.size(), theirs["statuses"].size());
  // Equal sizes alone would also hold for two empty lists, which would compare nothing.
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
    // Builds the same "name=status" strings as the script, so a detail compares as one value.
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
  // Compares the parts that do not change between calls: the four-character prefix, the total
  // length, and the tail from the colon on, here ":session-1".
  EXPECT_EQ(role_id.substr(0, 4), their_id.substr(0, 4));
  EXPECT_EQ(role_id.size(), their_id.size());
  EXPECT_EQ(role_id.substr(role_id.find(':')), their_id.substr(their_id.find(':')));
  EXPECT_EQ(assumed.GetResult().Credentials.GetAWSAccessKeyId().substr(0, 4),
            theirs["key_prefix"].asString());
  // Each side made its own AssumeRole call, and an expiry counts from its call. Calls 5 seconds
  // apart give expiries about 5 seconds apart, well inside the 120 allowed.
  EXPECT_NEAR(static_cast<double>(assumed.GetResult().Credentials.GetExpiration().Seconds()),
              theirs["expiry"].asDouble(), 120);
}

}  // namespace
}  // namespace Aws
