// Snapshot inspection, creation, update and deletion against the stand-in.

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/ops/compute_ops_testing.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::ErrorProto;
using Api = AzureConnectorInterface;

TagPair Tag(const std::string& k, const std::string& v) {
  return std::make_shared<std::pair<std::string, std::string>>(k, v);
}

bool NoTags(const std::string& body) { return body.find("\"tags\"") == std::string::npos; }

class SnapshotOpsTest : public testing::ComputeOpsTest {
 protected:
  std::string Sub() { return env_.stand_in().options().subscription_id; }

  Api::CreateSnapshotParams CreateParams(const std::string& name) {
    auto p = Params<Api::CreateSnapshotParams>();
    p.resource_group_name = "rg1";
    p.disk_id = "disk1";
    p.disk_location = "westus2";
    p.snapshot_uuid = name;
    p.create_option = "Copy";
    p.sku_name = "Standard_LRS";
    p.disk_size_gb = 64;
    return p;
  }

  base::Error Delete(const std::string& name) {
    auto p = Params<Api::ManagedSnapshotParams>();
    p.resource_group_name = "rg1";
    p.snapshot_id = name;
    return Call(&AzureConnector::DeleteSnapshot, std::move(p));
  }
};

TEST_F(SnapshotOpsTest, InspectionWaitsUntilSettled) {
  auto& s = env_.stand_in();
  s.PutComputeResource(Path("snapshots", "snap1"), R"({"properties":{"diskSizeGB":5}})");
  s.SetComputeStates(Path("snapshots", "snap1"), {"Creating", "Updating", "Succeeded"});
  auto p = Params<Api::ManagedSnapshotParams>();
  p.resource_group_name = "rg1";
  p.snapshot_id = "snap1";
  auto [e, info] = Call(&AzureConnector::GetSnapshotInfo, p);
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e.ToString();
  EXPECT_EQ(info->properties().disk_size_bytes(), int64_t{5} << 30);
  const auto gets = Calls("GET");
  ASSERT_EQ(gets.size(), 3u);
  EXPECT_NE(gets[0].target.find("/snapshots/snap1?api-version=2019-07-01"), std::string::npos);

  p.snapshot_id = "missing";
  EXPECT_EQ(Call(&AzureConnector::GetSnapshotInfo, p).first.type(), ErrorProto::kNonExistent);
  s.PutComputeResource(Path("snapshots", "odd"), "{}");
  s.SetComputeStates(Path("snapshots", "odd"), {"Deleting"});
  p.snapshot_id = "odd";
  auto [e2, odd] = Call(&AzureConnector::GetSnapshotInfo, p);
  EXPECT_EQ(e2.error_detail(),
            "Unknown status for snapshot creation for snapshot id: odd, status: Deleting");
}

TEST_F(SnapshotOpsTest, InspectionAndDeletionThatNeverSettleEndAtTheirDeadline) {
  auto& s = env_.stand_in();
  const int32_t saved = FLAGS_kavix_azure_connector_snapshot_poll_deadline_secs;
  // 3.6 s at this scale, 0.6 s per request: seven polls.
  FLAGS_kavix_azure_connector_snapshot_poll_deadline_secs = 3600;
  s.PutComputeResource(Path("snapshots", "slow"), "{}");
  s.SetComputeStates(Path("snapshots", "slow"), {"Creating"});
  auto p = ParamsOnRequestTime<Api::ManagedSnapshotParams>(600000);
  p.resource_group_name = "rg1";
  p.snapshot_id = "slow";
  size_t gets = Calls("GET").size();
  auto [e, info] = Call(&AzureConnector::GetSnapshotInfo, p);
  EXPECT_EQ(e.type(), ErrorProto::kTimeout) << e.ToString();
  EXPECT_EQ(e.error_detail(),
            "Snapshot creation is in process for snapshot id: slow; not finished after 3600 "
            "seconds");
  EXPECT_EQ(Calls("GET").size() - gets, 7u);

  s.SetComputeDeleteReply(Path("snapshots", "slow"), {202, false, {"InProgress"}, 0});
  gets = Calls("GET").size();
  const base::Error deleted = Call(&AzureConnector::DeleteSnapshot, p);
  EXPECT_EQ(deleted.type(), ErrorProto::kTimeout) << deleted.ToString();
  EXPECT_EQ(deleted.error_detail(),
            "Snapshot deletion is in process for snapshot: slow; not finished after 3600 seconds");
  EXPECT_EQ(Calls("GET").size() - gets, 7u);
  FLAGS_kavix_azure_connector_snapshot_poll_deadline_secs = saved;
}

TEST_F(SnapshotOpsTest, CreateBodies) {
  auto stack = Login(kAzureStackCommercial);
  const std::string disk_id =
      "/subscriptions/" + Sub() + "/resourceGroups/rg1/providers/Microsoft.Compute/disks/disk1";
  struct Case {
    std::string name;
    std::function<void(Api::CreateSnapshotParams*)> edit;
    std::string api;
    std::string body;
  };
  const Case cases[] = {
      {"copy-default-source", [](Api::CreateSnapshotParams*) {}, "2019-07-01",
       R"({"location":"westus2","sku":{"name":"Standard_LRS"},)"
       R"("properties":{"creationData":{"createOption":"Copy","sourceResourceId":")" +
           disk_id + R"("},"incremental":false}})"},
      {"copy-given-source",
       [](Api::CreateSnapshotParams* p) {
         p->source_resource_id = "/subscriptions/x/disks/other";
         p->incremental = true;
       },
       "2019-07-01",
       R"({"location":"westus2","sku":{"name":"Standard_LRS"},)"
       R"("properties":{"creationData":{"createOption":"Copy",)"
       R"("sourceResourceId":"/subscriptions/x/disks/other"},"incremental":true}})"},
      {"empty-with-access-and-tags",
       [](Api::CreateSnapshotParams* p) {
         p->create_option = "Empty";
         p->sku_name = "";
         p->disk_access_id = "/subscriptions/x/diskAccesses/da1";
         p->tags = {Tag("a", "1"), Tag("b", "2"), Tag("a", "3")};
       },
       "2019-07-01",
       R"({"location":"westus2","tags":{"a":"3","b":"2"},"sku":{"name":""},)"
       R"("properties":{"creationData":{"createOption":"Empty"},"diskSizeGB":64,)"
       R"("incremental":false,"diskAccessId":"/subscriptions/x/diskAccesses/da1",)"
       R"("networkAccessPolicy":"AllowPrivate"}})"},
      {"azure-stack",
       [stack](Api::CreateSnapshotParams* p) {
         p->connector_context = stack;
         p->op_context = nullptr;
         p->disk_access_id = "/subscriptions/x/diskAccesses/da1";
         p->create_option = "copy";
       },
       "2019-03-01",
       R"({"location":"westus2","sku":{"name":"Standard_LRS"},)"
       R"("properties":{"creationData":{"createOption":"copy"},"diskSizeGB":64}})"},
  };
  for (const auto& c : cases) {
    auto p = CreateParams(c.name);
    c.edit(&p);
    if (!p.op_context) p.op_context = env_.NewOpContext(p.connector_context->runner());
    const size_t puts = Calls("PUT").size();
    auto [e, result] = Call(&AzureConnector::CreateSnapshot, std::move(p));
    ASSERT_EQ(e.type(), ErrorProto::kNoError) << c.name << " " << e.ToString();
    // The stand-in answers 201 without a Location header.
    EXPECT_EQ(result->name(), c.name);
    ASSERT_EQ(Calls("PUT").size(), puts + 1) << c.name;
    const auto put = Calls("PUT").back();
    EXPECT_NE(put.target.find("/snapshots/" + c.name + "?api-version=" + c.api), std::string::npos)
        << put.target;
    // Tags are a map: members in any order; the rest byte for byte.
    if (NoTags(put.body)) EXPECT_EQ(put.body, c.body) << c.name;
    EXPECT_TRUE(SameJson(put.body, c.body)) << c.name;
  }
}

TEST_F(SnapshotOpsTest, ExistingSnapshotIsAdoptedOnlyFromTheSameSource) {
  auto& s = env_.stand_in();
  const std::string disk_id =
      "/subscriptions/" + Sub() + "/resourceGroups/rg1/providers/Microsoft.Compute/disks/disk1";
  // Ids compare without regard to case or the leading slash.
  s.PutComputeResource(Path("snapshots", "same"),
                       R"({"tags":{"kept":"1"},"properties":{"creationData":{"sourceResourceId":")" +
                           disk_id.substr(1) + R"("}}})");
  s.SetComputeStates(Path("snapshots", "same"), {"Creating", "Succeeded"});
  auto [e1, same] = Call(&AzureConnector::CreateSnapshot, CreateParams("same"));
  EXPECT_EQ(e1.type(), ErrorProto::kNoError) << e1.ToString();
  EXPECT_EQ(same->tags().at("kept"), "1");
  EXPECT_TRUE(Calls("PUT").empty());

  s.PutComputeResource(Path("snapshots", "other"),
                       R"({"properties":{"creationData":{"sourceResourceId":"/x/disks/d9"}}})");
  auto [e2, other] = Call(&AzureConnector::CreateSnapshot, CreateParams("other"));
  EXPECT_EQ(e2.type(), ErrorProto::kAlreadyExists);
  EXPECT_TRUE(Calls("PUT").empty());

  s.PutComputeResource(Path("snapshots", "failed"), "{}");
  s.SetComputeStates(Path("snapshots", "failed"), {"Failed", "Succeeded"});
  EXPECT_EQ(Call(&AzureConnector::CreateSnapshot, CreateParams("failed")).first.type(),
            ErrorProto::kNoError);
  EXPECT_EQ(Calls("PUT").size(), 1u);

  s.AddFault({"GET", "", "", 403, 1});
  EXPECT_EQ(Call(&AzureConnector::CreateSnapshot, CreateParams("denied")).first.type(),
            ErrorProto::kPermissionDenied);
  EXPECT_EQ(Calls("PUT").size(), 1u);
}

TEST_F(SnapshotOpsTest, UpdatePatchesTagsAndAccess) {
  auto& s = env_.stand_in();
  s.PutComputeResource(
      Path("snapshots", "snap1"),
      R"({"location":"westus2","tags":{"a":"1","b":"2"},"sku":{"name":"Standard_LRS"},)"
      R"("properties":{"creationData":{"createOption":"Copy","sourceResourceId":"/d/disk1"}}})");
  struct Case {
    TagPair tag;
    bool add;
    std::string sku;
    std::string access;
    bool allow_all;
    std::string body;
  };
  const Case cases[] = {
      {Tag("b", "9"), true, "Premium_LRS", "", true,
       R"({"sku":{"name":"Premium_LRS"},"tags":{"a":"1","b":"9"},"properties":{"creationData":)"
       R"({"createOption":"Copy","sourceResourceId":"/d/disk1"},"networkAccessPolicy":"AllowAll"},)"
       R"("location":"westus2"})"},
      {Tag("c", "3"), true, "", "/da/1", true,
       R"({"tags":{"a":"1","b":"9","c":"3"},"properties":{"creationData":)"
       R"({"createOption":"Copy","sourceResourceId":"/d/disk1"},"diskAccessId":"/da/1",)"
       R"("networkAccessPolicy":"AllowPrivate"},"location":"westus2"})"},
      {Tag("a", ""), false, "", "", false,
       R"({"tags":{"b":"9","c":"3"},"properties":{"creationData":)"
       R"({"createOption":"Copy","sourceResourceId":"/d/disk1"}},"location":"westus2"})"},
  };
  for (const auto& c : cases) {
    auto p = Params<Api::UpdateSnapshotParams>();
    p.resource_group_name = "rg1";
    p.snapshot_name = "snap1";
    p.sku_name = c.sku;
    p.tag = c.tag;
    p.add_tag = c.add;
    p.disk_access_id = c.access;
    p.allow_all_network_access = c.allow_all;
    auto [e, result] = Call(&AzureConnector::UpdateSnapshot, std::move(p));
    ASSERT_EQ(e.type(), ErrorProto::kNoError) << e.ToString();
    const auto patch = Calls("PATCH").back();
    EXPECT_NE(patch.target.find("/snapshots/snap1?api-version=2020-12-01"), std::string::npos);
    EXPECT_TRUE(SameJson(patch.body, c.body));
  }
  auto p = Params<Api::UpdateSnapshotParams>();
  p.resource_group_name = "rg1";
  p.snapshot_name = "missing";
  auto [e, result] = Call(&AzureConnector::UpdateSnapshot, std::move(p));
  EXPECT_EQ(e.type(), ErrorProto::kNonExistent);
  EXPECT_EQ(e.error_detail(), "Failed to fetch info of snapshot: missing, with error: kNonExistent");
  EXPECT_EQ(Calls("PATCH").size(), 3u);
}

TEST_F(SnapshotOpsTest, DeleteOutcomes) {
  auto& s = env_.stand_in();
  const struct {
    std::string name;
    bool exists;
    testing::AzureStandIn::DeleteReply reply;
    ErrorProto::Type error;
    size_t polls;
    std::string detail;
  } cases[] = {
      {"ok", true, {200, false, {}, 0}, ErrorProto::kNoError, 0, ""},
      {"gone", false, {}, ErrorProto::kNoError, 0, ""},
      {"accepted-empty", true, {204, false, {}, 0}, ErrorProto::kNoError, 0, ""},
      {"async", true, {202, false, {"InProgress", "InProgress", "Succeeded"}, 0},
       ErrorProto::kNoError, 3, ""},
      {"async-failed", true, {202, false, {"Failed"}, 0}, ErrorProto::kCloudInternalError, 1,
       "Snapshot deletion failed: "},
      {"async-odd", true, {202, false, {"inprogress"}, 0}, ErrorProto::kCloudInternalError, 1,
       "Unknown status for snapshot deletion for snapshot: async-odd, status: inprogress"},
      {"no-header", true, {202, false, {}, 0}, ErrorProto::kCloudInternalError, 0,
       "Unable to find Azure-Asyncoperation in the response."},
  };
  for (const auto& c : cases) {
    if (c.exists) s.PutComputeResource(Path("snapshots", c.name), "{}");
    s.SetComputeDeleteReply(Path("snapshots", c.name), c.reply);
    const size_t gets = Calls("GET").size();
    auto e = Delete(c.name);
    EXPECT_EQ(e.type(), c.error) << c.name << " " << e.ToString();
    EXPECT_EQ(e.error_detail().rfind(c.detail, 0), 0u) << c.name << " " << e.error_detail();
    EXPECT_EQ(Calls("GET").size() - gets, c.polls) << c.name;
  }
  EXPECT_NE(Calls("DELETE")[0].target.find("/snapshots/ok?api-version=2018-06-01"),
            std::string::npos);
  auto empty = Delete("");
  EXPECT_EQ(empty.type(), ErrorProto::kInvalidRequest);
  EXPECT_EQ(empty.error_detail(), "Snapshot id is empty.");
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
