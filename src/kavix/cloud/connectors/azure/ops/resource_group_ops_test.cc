// Resource group check and creation against the stand-in.

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/azure/ops/check_cloud_service_op.h"
#include "kavix/cloud/connectors/azure/ops/create_cloud_service_op.h"
#include "kavix/cloud/connectors/azure/ops/network_op_testing.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "open_util/base/walltime.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::ErrorProto;

class ResourceGroupTest : public NetworkOpTest {
 protected:
  base::Error Check(const std::string& name, bool must_exist) {
    CheckCloudServiceOp::Params p;
    p.context = env_->NewOpContext(runner_);
    p.connector_context = context_;
    p.resource_group_name = name;
    p.use_existing_resource_group = must_exist;
    p.progress_reporter = [](std::string) {};
    last_check_ = std::make_shared<CheckCloudServiceOp>(std::move(p));
    return Run(last_check_);
  }
  std::shared_ptr<CreateCloudServiceOp> Create(const std::string& name,
                                               std::vector<TagPair> tags = {}) {
    auto p = Params<AzureConnectorInterface::CreateResourceGroupParams>();
    p.location = "westus";
    p.resource_group_name = name;
    p.tags = std::move(tags);
    return std::make_shared<CreateCloudServiceOp>(std::move(p));
  }
  std::shared_ptr<CheckCloudServiceOp> last_check_;
};

TEST_F(ResourceGroupTest, CheckTable) {
  stand_in().PutNetworkResource("/resourceGroups/present", "{\"id\":\"/x/present\",\"name\":\"present\"}");
  stand_in().PutNetworkResource("/resourceGroups/noid", "{\"name\":\"noid\"}");
  const std::string conflict =
      "Cloud cluster has a conflict with existing azure cloud service. Try a different name for "
      "the cloud cluster.";
  const std::string missing =
      "The given resource group does not exist.Provide a valid resource group name";
  struct Case {
    std::string name;
    bool must_exist;
    ErrorProto::Type type;
    std::string detail;
  } cases[] = {
      {"absent", false, ErrorProto::kNoError, ""},
      {"absent", true, ErrorProto::kNonExistent, missing},
      {"present", false, ErrorProto::kAlreadyExists, conflict},
      {"present", true, ErrorProto::kNoError, ""},
      {"noid", false, ErrorProto::kNoError, ""},
      {"noid", true, ErrorProto::kNoError, ""},
  };
  for (const auto& c : cases) {
    stand_in().ClearLog();
    const auto e = Check(c.name, c.must_exist);
    EXPECT_EQ(e.type(), c.type) << c.name << " " << c.must_exist;
    EXPECT_EQ(e.error_detail(), c.detail) << c.name << " " << c.must_exist;
    const auto log = stand_in().Log();
    ASSERT_EQ(log.size(), 1u);
    // One slash after the endpoint.
    EXPECT_EQ(log[0].target,
              "/subscriptions/" + Sub() + "/resourcegroups/" + c.name + "?api-version=2015-01-01");
  }
}

TEST_F(ResourceGroupTest, CheckRetriesRetryableRepliesOnly) {
  const std::string prefix = "/subscriptions/" + Sub() + "/resourcegroups/rg";
  stand_in().ClearLog();
  // Four 503s: retried after 5, 8, 16 and 30 s (scaled to ms).
  stand_in().AddFault({"GET", prefix, "", 503, 4});
  const int64_t start = WallTime::NowUsecs();
  EXPECT_EQ(Check("rg", false).type(), ErrorProto::kNoError);
  EXPECT_GE(WallTime::NowUsecs() - start, (5 + 8 + 16 + 30) * 1000);
  EXPECT_EQ(last_check_->retries(), 4);
  EXPECT_EQ(stand_in().Log().size(), 5u);
  // Eight in a row use up the seven retries.
  stand_in().ClearLog();
  stand_in().AddFault({"GET", prefix, "", 503, 8});
  EXPECT_EQ(Check("rg", false).type(), ErrorProto::kRetry);
  EXPECT_EQ(stand_in().Log().size(), 8u);
  // A refusal is final.
  stand_in().ClearLog();
  stand_in().AddFault({"GET", prefix, "", 403, 1});
  const auto refused = Check("rg", false);
  EXPECT_EQ(refused.type(), ErrorProto::kPermissionDenied);
  EXPECT_EQ(stand_in().Log().size(), 1u);
  // An empty name would read the group collection.
  EXPECT_EQ(Check("", false).error_detail(),
            "Sanity check failed at line: !resource_group_name.empty()");
}

TEST_F(ResourceGroupTest, CreateSendsMergedTags) {
  const std::string saved = FLAGS_kavix_cloud_azure_resource_group_tags;
  FLAGS_kavix_cloud_azure_resource_group_tags = "env:prod, team : storage ,, bad,a:b:c,x::y";
  auto op = Create("rg1", {std::make_shared<std::pair<std::string, std::string>>("env", "test")});
  const auto e = Run(op);
  FLAGS_kavix_cloud_azure_resource_group_tags = saved;
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e;
  const auto puts = Calls("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].target,
            "/subscriptions/" + Sub() + "/resourcegroups/rg1?api-version=2015-01-01");
  // Map keys come in no fixed order: compared as parsed.
  CreateResourceGroupRequest sent;
  ASSERT_TRUE(JsonUtil::JsonStringToProto(puts[0].body, &sent, false)) << puts[0].body;
  EXPECT_EQ(puts[0].body.rfind("{\"location\":\"westus\",\"tags\":{", 0), 0u) << puts[0].body;
  const std::map<std::string, std::string> want = {
      {"env", "test"}, {"provider", AzureConnector::ProviderGuid()}, {"team", "storage"},
      {"x", "y"}};
  const std::map<std::string, std::string> got(sent.tags().begin(), sent.tags().end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(ProgressCount("Incorrect Tag given.The FLAGS_kavix_cloud_azure_resource_group_"
                          "tagsshould follow format tag_key1:tag_value1,tag_key2:tag_value2"),
            2);
  EXPECT_EQ(ProgressCount("Resource group: rg1 created."), 1);
  EXPECT_EQ(op->result()->name(), "rg1");
  EXPECT_EQ(op->result()->properties().provisioningstate(), "Succeeded");
  // The group reads back from the one-slash URL.
  EXPECT_EQ(Check("rg1", true).type(), ErrorProto::kNoError);
}

TEST_F(ResourceGroupTest, TagMergeTable) {
  const std::string guid = AzureConnector::ProviderGuid();
  auto pair = [](const char* k, const char* v) {
    return std::make_shared<std::pair<std::string, std::string>>(k, v);
  };
  struct Case {
    std::string flag;
    std::vector<TagPair> tags;
    std::map<std::string, std::string> want;
    std::vector<std::string> bad;
  } cases[] = {
      {"", {}, {{"provider", guid}}, {}},
      {"provider:mine", {}, {{"provider", "mine"}}, {}},
      {"", {pair("provider", "caller")}, {{"provider", "caller"}}, {}},
      {"a:1,b:2", {pair("a", "3")}, {{"a", "3"}, {"b", "2"}, {"provider", guid}}, {}},
      {" k : v ", {}, {{"k", "v"}, {"provider", guid}}, {}},
      {"lonely,:v", {}, {{"provider", guid}}, {"lonely", ":v"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> bad;
    EXPECT_EQ(CreateCloudServiceOp::MergeTags(c.flag, c.tags, &bad), c.want) << c.flag;
    EXPECT_EQ(bad, c.bad) << c.flag;
  }
}

TEST_F(ResourceGroupTest, ExistingGroupIsNotPut) {
  stand_in().PutNetworkResource("/resourceGroups/old", "{\"id\":\"/x/old\",\"name\":\"old\"}");
  auto op = Create("old");
  EXPECT_EQ(Run(op).type(), ErrorProto::kNoError);
  EXPECT_TRUE(Calls("PUT").empty());
  EXPECT_EQ(op->result()->ShortDebugString(), "name: \"old\"");
  EXPECT_EQ(ProgressCount("Resource Group old already exists."), 1);
}

TEST_F(ResourceGroupTest, AcceptedGroupIsPolledUntilProvisioned) {
  stand_in().SetResourceGroupStates("slow", {"Accepted", "Accepted", "Succeeded"});
  auto op = Create("slow");
  EXPECT_EQ(Run(op).type(), ErrorProto::kNoError);
  EXPECT_EQ(op->result()->properties().provisioningstate(), "Succeeded");
  // The check's GET, the PUT, then two reads.
  EXPECT_EQ(Calls("GET").size(), 3u);
  // A group that fails to provision, and one that never finishes.
  stand_in().SetResourceGroupStates("bad", {"Accepted", "Failed"});
  const auto failed = Run(Create("bad"));
  EXPECT_EQ(failed.type(), ErrorProto::kCloudInternalError);
  EXPECT_EQ(failed.error_detail(), "Resource group bad ended in provisioning state Failed");
  const int32_t saved = FLAGS_kavix_cloud_azure_resource_group_wait_secs;
  FLAGS_kavix_cloud_azure_resource_group_wait_secs = 20;  // 20 ms scaled
  stand_in().SetResourceGroupStates("stuck", {"Accepted"});
  EXPECT_EQ(Run(Create("stuck")).type(), ErrorProto::kTimeout);
  FLAGS_kavix_cloud_azure_resource_group_wait_secs = saved;
}

TEST_F(ResourceGroupTest, CreateFailures) {
  const std::string path = "/resourcegroups/rg";
  struct Case {
    int status;
    std::string body;
    ErrorProto::Type type;
    std::string detail;
  } cases[] = {
      {409, "{}", ErrorProto::kAlreadyExists,
       "Unable to complete the task. RPC status: 409,  Azure response: {}"},
      {200, "", ErrorProto::kInvalidRequest, "Got no response for a request sent to Azure."},
      {201, "{\"id\":\"i\",\"name\":\"rg\",\"properties\":{\"provisioningState\":\"Succeeded\"}}",
       ErrorProto::kCloudInternalError, "Unable to find appropriate fields in the result_->"},
  };
  for (const auto& c : cases) {
    stand_in().ScriptNetworkReply("PUT", path, c.status, c.body);
    const int before = Calls("PUT").size();
    const auto e = Run(Create("rg"));
    EXPECT_EQ(e.type(), c.type) << c.status;
    EXPECT_EQ(e.error_detail(), c.detail) << c.status;
    EXPECT_EQ(Calls("PUT").size() - before, 1u) << "not retried: " << c.status;
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
