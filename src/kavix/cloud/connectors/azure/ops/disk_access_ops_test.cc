// Disk access creation (with a private endpoint made through a fake of the
// facade's endpoint calls) and deletion against the stand-in.

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/ops/compute_ops_testing.h"
#include "kavix/cloud/connectors/azure/ops/create_disk_access_op.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::Error;
using base::ErrorProto;
using Api = AzureConnectorInterface;

TagPair Tag(const std::string& k, const std::string& v) {
  return std::make_shared<std::pair<std::string, std::string>>(k, v);
}

constexpr char kPeId[] = "/subscriptions/s/resourceGroups/rg1/providers/Microsoft.Network/"
                         "privateEndpoints/pe1";

class DiskAccessOpsTest : public testing::ComputeOpsTest {
 protected:
  // The endpoint side: records its calls; `create_error` fails creation.
  struct FakeEndpoints {
    std::mutex mu;
    std::vector<Api::CreatePrivateEndpointParams> created;
    std::vector<Api::DeletePrivateEndpointParams> deleted;
    Error create_error;
  };

  CreateDiskAccessOp::PrivateEndpointCalls Calls(std::shared_ptr<FakeEndpoints> fake) {
    CreateDiskAccessOp::PrivateEndpointCalls calls;
    calls.create = [fake](Api::CreatePrivateEndpointParams p,
                          Api::ResultCallback<Api::CreatePrivateEndpointResult> done) {
      Error error;
      {
        std::lock_guard<std::mutex> l(fake->mu);
        fake->created.push_back(p);
        error = fake->create_error;
      }
      auto result = std::make_shared<Api::CreatePrivateEndpointResult>();
      if (error.type() == ErrorProto::kNoError) {
        result->private_endpoint_id = kPeId;
        result->fqdn = "da1.privatelink.blob.core.windows.net";
        result->private_ip_address = "10.0.0.5";
      }
      done(error, result);
    };
    calls.remove = [fake](Api::DeletePrivateEndpointParams p, Api::ErrorCallback done) {
      {
        std::lock_guard<std::mutex> l(fake->mu);
        fake->deleted.push_back(p);
      }
      done(Error());
    };
    return calls;
  }
  using ComputeOpsTest::Calls;

  Api::CreateDiskAccessParams AccessParams(const std::string& name, bool endpoint) {
    auto p = Params<Api::CreateDiskAccessParams>();
    p.name = name;
    p.resource_group_name = "rg1";
    p.location = "westus2";
    p.tags = {Tag("k", "1"), Tag("k", "2")};
    p.create_private_endpoint = endpoint;
    p.private_endpoint_params.name = "pe1";
    p.private_endpoint_params.vnet_name = "vnet1";
    p.private_endpoint_params.subnet_name = "sub1";
    p.private_endpoint_params.resource_group_name = "ignored";
    p.private_endpoint_params.tags = {Tag("dropped", "1")};
    return p;
  }

  std::shared_ptr<CreateDiskAccessOp> Run(Api::CreateDiskAccessParams p,
                                          std::shared_ptr<FakeEndpoints> fake) {
    auto op = std::make_shared<CreateDiskAccessOp>(std::move(p), Calls(std::move(fake)));
    ComputeOpsTest::Run(op);
    return op;
  }

  static std::string Connection(const std::string& state, const std::string& status) {
    return R"([{"properties":{"provisioningState":")" + state +
           R"(","privateEndpoint":{"id":"pe"},"privateLinkServiceConnectionState":{"status":")" +
           status + R"("}}}])";
  }

  std::string DiskAccessId(const std::string& name) {
    return "/subscriptions/" + env_.stand_in().options().subscription_id + Path("diskAccesses", name);
  }
};

TEST_F(DiskAccessOpsTest, CreatedWithoutEndpointThroughTheFacade) {
  env_.stand_in().SetComputeStates(Path("diskAccesses", "da1"), {"Creating", "Creating", "Succeeded"});
  auto [e, result] = Call(&AzureConnector::CreateDiskAccess, AccessParams("da1", false));
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e.ToString();
  EXPECT_EQ(result->disk_access_id, DiskAccessId("da1"));
  EXPECT_TRUE(result->private_endpoint_id.empty());
  const auto puts = Calls("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_NE(puts[0].target.find("/diskAccesses/da1?api-version=2020-12-01"), std::string::npos);
  EXPECT_EQ(puts[0].body, R"({"location":"westus2","tags":{"k":"2"}})");
  EXPECT_EQ(Calls("GET").size(), 2u);  // the PUT's reply is Creating, then two reads
}

TEST_F(DiskAccessOpsTest, EndpointConnectionAwaitedUntilApproved) {
  auto& s = env_.stand_in();
  s.SetDiskAccessConnections(Path("diskAccesses", "da1"),
                             {"[]", Connection("Updating", "Approved"),
                              Connection("Succeeded", "Approved")});
  auto fake = std::make_shared<FakeEndpoints>();
  auto op = Run(AccessParams("da1", true), fake);
  ASSERT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  ASSERT_EQ(fake->created.size(), 1u);
  const auto& pe = fake->created[0];
  EXPECT_EQ(pe.name, "pe1");
  EXPECT_EQ(pe.vnet_name, "vnet1");
  EXPECT_EQ(pe.private_link_service_id, DiskAccessId("da1"));
  EXPECT_EQ(pe.resource_group_name, "rg1");
  EXPECT_EQ(pe.location, "westus2");
  ASSERT_EQ(pe.tags.size(), 2u);
  EXPECT_EQ(pe.tags[1]->second, "2");
  EXPECT_TRUE(pe.op_context && pe.connector_context && pe.progress_reporter);
  EXPECT_EQ(op->result()->private_endpoint_id, kPeId);
  EXPECT_EQ(op->result()->private_ip_address, "10.0.0.5");
  EXPECT_TRUE(fake->deleted.empty());
  EXPECT_TRUE(Calls("DELETE").empty());
}

TEST_F(DiskAccessOpsTest, FailuresRemoveWhatWasMade) {
  gflags::FlagSaver saver;
  FLAGS_kavix_cloud_azure_disk_access_poll_deadline_secs = 12;
  auto& s = env_.stand_in();
  const struct {
    std::string name;
    std::vector<std::string> states;
    std::vector<std::string> connections;
    ErrorProto::Type create_error;
    ErrorProto::Type error;
    std::string detail;
    bool endpoint_deleted;
  } cases[] = {
      {"pending", {"Succeeded"}, {Connection("Updating", "Pending")}, ErrorProto::kNoError,
       ErrorProto::kCloudInternalError,
       "Private endpoint connection status is not approved,  'connection status is': Pending",
       true},
      {"two-connections", {"Succeeded"},
       {R"([{"properties":{}},{"properties":{}}])"}, ErrorProto::kNoError,
       ErrorProto::kInvalidRequest,
       "Sanity check failed at line: "
       "response.properties().private_endpoint_connections().size() == 1",
       true},
      {"endpoint-failed", {"Succeeded"}, {}, ErrorProto::kPermissionDenied,
       ErrorProto::kPermissionDenied, "no rights", false},
      // Made, never reported ready: removed by name.
      {"da-failed", {"Creating", "Failed"}, {}, ErrorProto::kNoError,
       ErrorProto::kCloudInternalError, "Unable to create disk access.", false},
      {"da-slow", {"Creating"}, {}, ErrorProto::kNoError, ErrorProto::kTimeout,
       "Disk access da-slow still not ready after 12 seconds", false},
  };
  for (const auto& c : cases) {
    s.SetComputeStates(Path("diskAccesses", c.name), c.states);
    if (!c.connections.empty()) s.SetDiskAccessConnections(Path("diskAccesses", c.name), c.connections);
    auto fake = std::make_shared<FakeEndpoints>();
    if (c.create_error != ErrorProto::kNoError) fake->create_error = Error(c.create_error, "no rights");
    const size_t deletes = Calls("DELETE").size();
    auto op = Run(AccessParams(c.name, true), fake);
    EXPECT_EQ(op->error(), c.error) << c.name;
    EXPECT_EQ(op->error_detail(), c.detail) << c.name;
    ASSERT_EQ(fake->deleted.size(), c.endpoint_deleted ? 1u : 0u) << c.name;
    if (c.endpoint_deleted) {
      // The endpoint this operation made, with its DNS record's name and IP.
      EXPECT_EQ(fake->deleted[0].name, "pe1");
      EXPECT_EQ(fake->deleted[0].resource_group_name, "rg1");
      EXPECT_EQ(fake->deleted[0].fqdn, "da1.privatelink.blob.core.windows.net");
      EXPECT_EQ(fake->deleted[0].private_ip_address, "10.0.0.5");
    }
    ASSERT_EQ(Calls("DELETE").size(), deletes + 1) << c.name;
    EXPECT_NE(Calls("DELETE").back().target.find("/diskAccesses/" + c.name + "?api-version=2020-12-01"),
              std::string::npos);
    EXPECT_TRUE(s.ComputeResource(Path("diskAccesses", c.name)).empty()) << c.name;
  }
}

TEST_F(DiskAccessOpsTest, ChecksComeFirstAndDeleteNothing) {
  auto fake = std::make_shared<FakeEndpoints>();
  auto p = AccessParams("", true);
  p.location.clear();
  auto op = Run(std::move(p), fake);
  EXPECT_EQ(op->error(), ErrorProto::kInvalidRequest);
  EXPECT_EQ(op->error_detail(), "Sanity check failed at line: !params_.name.empty()");
  EXPECT_TRUE(env_.stand_in().ComputeCalls().empty());
}

TEST_F(DiskAccessOpsTest, DeleteCountsGoneAndAcceptedAsDone) {
  auto& s = env_.stand_in();
  auto p = Params<Api::DeleteDiskAccessParams>();
  p.name = "never";
  p.resource_group_name = "rg1";
  EXPECT_EQ(Call(&AzureConnector::DeleteDiskAccess, p).type(), ErrorProto::kNoError);
  s.PutComputeResource(Path("diskAccesses", "da1"), "{}");
  s.SetComputeDeleteReply(Path("diskAccesses", "da1"), {202, false, {}, 0});
  p.name = "da1";
  EXPECT_EQ(Call(&AzureConnector::DeleteDiskAccess, p).type(), ErrorProto::kNoError);
  EXPECT_EQ(Calls("GET").size(), 0u);
  p.name.clear();
  p.resource_group_name.clear();
  auto e = Call(&AzureConnector::DeleteDiskAccess, p);
  EXPECT_EQ(e.type(), ErrorProto::kInvalidRequest);
  EXPECT_EQ(e.error_detail(), "Sanity check failed at line: !params_.name.empty()");
  EXPECT_EQ(Calls("DELETE").size(), 2u);
}

// Through the facade, whose endpoint calls are the network family's
// operations on the stand-in.
TEST_F(DiskAccessOpsTest, FacadeMakesAndRemovesARealEndpoint) {
  auto& s = env_.stand_in();
  s.SetDiskAccessConnections(Path("diskAccesses", "da1"),
                             {"[]", Connection("Succeeded", "Approved")});
  auto [e, result] = Call(&AzureConnector::CreateDiskAccess, AccessParams("da1", true));
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e.ToString();
  const std::string endpoint = "/resourceGroups/rg1/providers/Microsoft.Network/privateEndpoints/pe1";
  EXPECT_EQ(result->private_endpoint_id,
            "/subscriptions/" + s.options().subscription_id + endpoint);
  EXPECT_FALSE(s.NetworkResource(endpoint).empty());

  s.SetDiskAccessConnections(Path("diskAccesses", "da2"),
                             {"[]", Connection("Succeeded", "Pending")});
  auto p = AccessParams("da2", true);
  p.private_endpoint_params.name = "pe2";
  auto [e2, result2] = Call(&AzureConnector::CreateDiskAccess, std::move(p));
  EXPECT_EQ(e2.type(), ErrorProto::kCloudInternalError);
  EXPECT_TRUE(s.NetworkResource(
                   "/resourceGroups/rg1/providers/Microsoft.Network/privateEndpoints/pe2")
                  .empty());
  EXPECT_TRUE(s.ComputeResource(Path("diskAccesses", "da2")).empty());
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
