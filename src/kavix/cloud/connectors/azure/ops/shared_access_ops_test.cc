// Shared access grant and revocation against the stand-in, and the SAS URL
// kept out of every log line.

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/ops/compute_ops_testing.h"
#include "open_util/base/log_capture_testing.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::ErrorProto;
using testing::AzureStandIn;
using Api = AzureConnectorInterface;

class SharedAccessOpsTest : public testing::ComputeOpsTest {
 protected:
  SharedAccessOpsTest() {
    env_.stand_in().PutComputeResource(Path("snapshots", "snap1"), "{}");
    env_.stand_in().PutComputeResource(Path("disks", "disk1"), "{}");
  }

  std::pair<base::Error, std::shared_ptr<Api::GetSASUrlResult>> Grant(const std::string& name,
                                                                     bool is_disk = false) {
    auto p = Params<Api::GetSASUrlParams>();
    p.resource_group_name = "rg1";
    p.snapshot_id = name;
    p.access_level = is_disk ? "Write" : "Read";
    p.duration_in_seconds = 3600;
    p.is_disk = is_disk;
    return Call(&AzureConnector::GetSASUrl, std::move(p));
  }

  base::Error Revoke(const std::string& name, bool is_disk = false) {
    auto p = Params<Api::ManagedSnapshotParams>();
    p.resource_group_name = "rg1";
    p.snapshot_id = name;
    p.is_disk = is_disk;
    return Call(&AzureConnector::RevokeAccess, std::move(p));
  }

  static AzureStandIn::AccessScript Script(int status, std::vector<std::string> statuses,
                                           std::string header = "Azure-AsyncOperation") {
    AzureStandIn::AccessScript s;
    s.status = status;
    s.async_statuses = std::move(statuses);
    s.header = std::move(header);
    return s;
  }
};

TEST_F(SharedAccessOpsTest, GrantPollsUntilTheUrlComes) {
  auto& s = env_.stand_in();
  s.SetGrantScript(Path("snapshots", "snap1"),
                   Script(202, {"InProgress", "InProgress", "InProgress", "Succeeded"},
                          "azure-asyncoperation"));
  auto [e, result] = Grant("snap1");
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e.ToString();
  ASSERT_EQ(s.IssuedSasUrls().size(), 1u);
  EXPECT_EQ(result->sas_url, s.IssuedSasUrls()[0]);
  const auto posts = Calls("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].target.find("/snapshots/snap1/beginGetAccess?api-version=2019-03-01"),
            std::string::npos);
  EXPECT_EQ(posts[0].body, R"({"access":"Read","durationInSeconds":3600})");
  EXPECT_EQ(Calls("GET").size(), 4u);
  EXPECT_TRUE(s.AccessOpen(Path("snapshots", "snap1")));

  auto [e2, disk] = Grant("disk1", true);
  EXPECT_EQ(e2.type(), ErrorProto::kNoError);
  EXPECT_NE(Calls("POST").back().target.find("/disks/disk1/beginGetAccess"), std::string::npos);
  EXPECT_EQ(Calls("POST").back().body, R"({"access":"Write","durationInSeconds":3600})");
}

TEST_F(SharedAccessOpsTest, GrantAndRevokeThatStayInProgressEndAtTheirDeadline) {
  auto& s = env_.stand_in();
  const int32_t saved = FLAGS_kavix_azure_connector_shared_access_poll_deadline_secs;
  // 3600 s is 3.6 s at this scale; each request moves time by 0.6 s: the
  // seventh status poll is the last one that starts within the deadline.
  FLAGS_kavix_azure_connector_shared_access_poll_deadline_secs = 3600;
  s.SetGrantScript(Path("snapshots", "snap1"), Script(202, {"InProgress"}));
  auto p = ParamsOnRequestTime<Api::GetSASUrlParams>(600000);
  p.resource_group_name = "rg1";
  p.snapshot_id = "snap1";
  p.access_level = "Read";
  p.duration_in_seconds = 3600;
  size_t gets = Calls("GET").size();
  auto [e, result] = Call(&AzureConnector::GetSASUrl, std::move(p));
  EXPECT_EQ(e.type(), ErrorProto::kTimeout) << e.ToString();
  EXPECT_EQ(e.error_detail(),
            "SAS url generation is in process for snapshot: snap1; not finished after 3600 "
            "seconds");
  EXPECT_EQ(Calls("GET").size() - gets, 7u);

  s.SetRevokeScript(Path("snapshots", "snap1"), Script(202, {"InProgress"}));
  auto r = ParamsOnRequestTime<Api::ManagedSnapshotParams>(600000);
  r.resource_group_name = "rg1";
  r.snapshot_id = "snap1";
  gets = Calls("GET").size();
  const base::Error revoked = Call(&AzureConnector::RevokeAccess, std::move(r));
  EXPECT_EQ(revoked.type(), ErrorProto::kTimeout) << revoked.ToString();
  EXPECT_EQ(revoked.error_detail(),
            "Revoke access is in process for snapshot: snap1; not finished after 3600 seconds");
  EXPECT_EQ(Calls("GET").size() - gets, 7u);
  FLAGS_kavix_azure_connector_shared_access_poll_deadline_secs = saved;
}

TEST_F(SharedAccessOpsTest, FailedGrantIsRevoked) {
  auto& s = env_.stand_in();
  const struct {
    std::string name;
    AzureStandIn::AccessScript script;
    AzureStandIn::Fault fault;  // on the status URL
    ErrorProto::Type error;
    std::string detail;
    bool revoked;
  } cases[] = {
      {"failed", Script(202, {"Failed"}), {}, ErrorProto::kCloudInternalError,
       "Create SAS url failed: ", true},
      {"poll-404", Script(202, {"InProgress"}),
       {"GET", "/subscriptions/", "", 404, 1}, ErrorProto::kNonExistent, "", true},
      {"poll-503", Script(202, {"InProgress"}),
       {"GET", "/subscriptions/", "", 503, 1}, ErrorProto::kRetry, "", true},
      {"no-sas", [] {
         auto sc = Script(202, {"Succeeded"});
         sc.default_sas = false;
         return sc;
       }(),
       {}, ErrorProto::kCloudInternalError,
       "Shared access granted without a SAS url for snapshot: no-sas", true},
      {"odd", Script(202, {"succeeded"}), {}, ErrorProto::kCloudInternalError,
       "Unknown status for SAS url generation for snapshot: odd, status: succeeded", true},
      {"no-header", Script(202, {}), {}, ErrorProto::kCloudInternalError,
       "Unable to find Azure-Asyncoperation in the response.", false},
  };
  for (const auto& c : cases) {
    s.PutComputeResource(Path("snapshots", c.name), "{}");
    s.SetGrantScript(Path("snapshots", c.name), c.script);
    if (!c.fault.method.empty()) s.AddFault(c.fault);
    const size_t posts = Calls("POST").size();
    auto [e, result] = Grant(c.name);
    s.ClearFaults();
    EXPECT_EQ(e.type(), c.error) << c.name << " " << e.ToString();
    EXPECT_EQ(e.error_detail().rfind(c.detail, 0), 0u) << c.name << " " << e.error_detail();
    EXPECT_TRUE(result->sas_url.empty()) << c.name;
    const auto all = Calls("POST");
    const bool revoked = all.size() == posts + 2 &&
                         all.back().target.find("/snapshots/" + c.name + "/endGetAccess") !=
                             std::string::npos;
    EXPECT_EQ(revoked, c.revoked) << c.name;
    EXPECT_EQ(s.AccessOpen(Path("snapshots", c.name)), !c.revoked) << c.name;
  }
}

TEST_F(SharedAccessOpsTest, RevokeOutcomes) {
  auto& s = env_.stand_in();
  const struct {
    std::string name;
    AzureStandIn::AccessScript script;
    ErrorProto::Type error;
    size_t polls;
    std::string detail;
  } cases[] = {
      {"ok", Script(200, {"Failed"}), ErrorProto::kNoError, 0, ""},
      {"async", Script(202, {"InProgress", "InProgress", "Succeeded"}, "AZURE-ASYNCOPERATION"),
       ErrorProto::kNoError, 3, ""},
      {"async-failed", Script(202, {"Failed"}), ErrorProto::kCloudInternalError, 1,
       "Revoke access failed: "},
      {"no-status", Script(202, {"!none"}), ErrorProto::kCloudInternalError, 1,
       "Unknown status for revoke access for snapshot: no-status, status: "},
      {"204-bare", Script(204, {}), ErrorProto::kCloudInternalError, 0,
       "Unable to find Azure-Asyncoperation in the response."},
  };
  for (const auto& c : cases) {
    s.PutComputeResource(Path("snapshots", c.name), "{}");
    s.SetRevokeScript(Path("snapshots", c.name), c.script);
    const size_t gets = Calls("GET").size();
    auto e = Revoke(c.name);
    EXPECT_EQ(e.type(), c.error) << c.name << " " << e.ToString();
    EXPECT_EQ(e.error_detail().rfind(c.detail, 0), 0u) << c.name << " " << e.error_detail();
    EXPECT_EQ(Calls("GET").size() - gets, c.polls) << c.name;
  }
  const auto first = Calls("POST")[0];
  EXPECT_NE(first.target.find("/snapshots/ok/endGetAccess?api-version=2019-07-01"),
            std::string::npos);
  EXPECT_TRUE(first.body.empty());
  EXPECT_EQ(first.headers.at("content-type"), "application/json");
  EXPECT_EQ(Revoke("disk1", true).type(), ErrorProto::kNoError);
  EXPECT_NE(Calls("POST").back().target.find("/disks/disk1/endGetAccess"), std::string::npos);
}

TEST_F(SharedAccessOpsTest, LogsHoldNoTokenOrSasUrl) {
  gflags::FlagSaver saver;
  SetVerboseLogLevelForTesting(3);
  LogCapture capture;
  auto& s = env_.stand_in();
  s.SetGrantScript(Path("snapshots", "snap1"), Script(202, {"InProgress", "Succeeded"}));
  EXPECT_EQ(Grant("snap1").first.type(), ErrorProto::kNoError);
  s.PutComputeResource(Path("snapshots", "bad"), "{}");
  s.SetGrantScript(Path("snapshots", "bad"), Script(202, {"Failed"}));
  EXPECT_EQ(Grant("bad").first.type(), ErrorProto::kCloudInternalError);
  EXPECT_EQ(Revoke("snap1").type(), ErrorProto::kNoError);
  const std::string text = capture.text();
  ASSERT_GE(s.IssuedSasUrls().size(), 2u);
  for (const auto& sas : s.IssuedSasUrls()) {
    EXPECT_EQ(text.find(sas.substr(sas.find("sig=") + 4)), std::string::npos) << sas;
  }
  for (const auto& token : s.IssuedTokens()) {
    EXPECT_EQ(text.find(token), std::string::npos);
  }
  EXPECT_NE(text.find("Creation of SAS url is succeeded."), std::string::npos);
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
