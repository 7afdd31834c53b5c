// Network interface creation, lookup and deletion, and the availability set
// lookup, against the stand-in.

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/azure/ops/create_network_interface_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_network_interface_op.h"
#include "kavix/cloud/connectors/azure/ops/get_availability_set_op.h"
#include "kavix/cloud/connectors/azure/ops/get_network_interface_op.h"
#include "kavix/cloud/connectors/azure/ops/network_op_testing.h"
#include "open_util/base/log_capture_testing.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::ErrorProto;
using IpConfigs = std::vector<AzureConnectorInterface::IpConfiguration>;
// A listing reply, as far as the test reads it.
using NetworkInterfaceListing = ResourceGroupResponse;

class NetworkInterfaceTest : public NetworkOpTest {
 protected:
  // Accelerated networking follows the security group name: "nsg1" turns it on, while an empty
  // `nsg` leaves it off. The group's resource group is set in both cases, and the "plain" body
  // below shows that it adds nothing without a name.
  std::shared_ptr<CreateNetworkInterfaceOp> Create(const std::string& name, IpConfigs configs,
                                                   const std::string& nsg = "") {
    auto p = Params<AzureConnectorInterface::CreateNetworkInterfaceParams>();
    p.resource_group_name = "rg";
    p.location = "westus";
    p.name = name;
    p.nsg_name = nsg;
    p.nsg_resource_group_name = "nsgrg";
    p.enable_accelerated_networking = !nsg.empty();
    // The pointer is set even for an empty list, so the cases with no configurations pass an empty
    // vector and not a null one.
    p.ip_configurations = std::make_shared<IpConfigs>(std::move(configs));
    return std::make_shared<CreateNetworkInterfaceOp>(std::move(p));
  }
  std::shared_ptr<DeleteNetworkInterfaceOp> Delete(const std::string& name) {
    auto p = Params<AzureConnectorInterface::DeleteNetworkInterfaceParams>();
    p.resource_group_name = "rg";
    p.network_interface_name = name;
    return std::make_shared<DeleteNetworkInterfaceOp>(std::move(p));
  }
  // Gives a resource id without host or query. `tail` carries the type and name with no leading
  // slash, so "networkInterfaces/n" in group "rg" ends in
  // "/resourceGroups/rg/providers/Microsoft.Network/networkInterfaces/n". The ids are compared as
  // text, so their letter case matters.
  std::string Sid(const std::string& rg, const std::string& tail) {
    return "/subscriptions/" + Sub() + "/resourceGroups/" + rg + "/providers/Microsoft.Network/" +
           tail;
  }
};

TEST_F(NetworkInterfaceTest, CreateBodies) {
  // The "full" case refers to ip1, and a reference to a public IP that is not there fails the
  // creation, as CreateFailures shows. The virtual networks are not registered, and the creations
  // succeed without them.
  stand_in().PutNetworkResource("/resourceGroups/vrg/providers/Microsoft.Network/publicIPAddresses/ip1",
                                "{\"name\":\"ip1\"}");
  const std::string tags = "\"tags\":{\"provider\":\"" + AzureConnector::ProviderGuid() + "\"}";
  // The bodies are compared as text, so key order and spacing are part of what is checked. In
  // "full", c1 names ip1 and gets a publicIPAddress entry ahead of its subnet, while c2 has an
  // empty public IP and gets none. Both are marked primary and go out that way. In "none" the
  // ipConfigurations key is left out altogether, not sent as an empty array.
  struct Case {
    std::string name;
    IpConfigs configs;
    std::string nsg;
    std::string body;
  } cases[] = {
      {"plain",
       {{"c1", "vnet", "sub", "vrg", "", false}},
       "",
       "{\"location\":\"westus\",\"properties\":{\"ipConfigurations\":[{\"name\":\"c1\","
       "\"properties\":{\"subnet\":{\"id\":\"" +
           Sid("vrg", "virtualNetworks/vnet/subnets/sub") +
           "\"},\"primary\":false}}],\"enableAcceleratedNetworking\":false}," + tags + "}"},
      {"full",
       {{"c1", "vnet", "sub", "vrg", "ip1", true}, {"c2", "vnet", "sub2", "vrg", "", true}},
       "nsg1",
       "{\"location\":\"westus\",\"properties\":{\"ipConfigurations\":[{\"name\":\"c1\","
       "\"properties\":{\"publicIPAddress\":{\"id\":\"" +
           Sid("vrg", "publicIPAddresses/ip1") + "\"},\"subnet\":{\"id\":\"" +
           Sid("vrg", "virtualNetworks/vnet/subnets/sub") +
           "\"},\"primary\":true}},{\"name\":\"c2\",\"properties\":{\"subnet\":{\"id\":\"" +
           Sid("vrg", "virtualNetworks/vnet/subnets/sub2") +
           "\"},\"primary\":true}}],\"enableAcceleratedNetworking\":true,"
           "\"networkSecurityGroup\":{\"id\":\"" +
           Sid("nsgrg", "networkSecurityGroups/nsg1") + "\"}}," + tags + "}"},
      {"none", {}, "", "{\"location\":\"westus\",\"properties\":{\"enableAcceleratedNetworking\":false}," + tags + "}"},
  };
  for (const auto& c : cases) {
    auto op = Create(c.name, c.configs, c.nsg);
    const auto e = Run(op);
    ASSERT_EQ(e.type(), ErrorProto::kNoError) << c.name << " " << e;
    // The recorded calls pile up over the loop, so the last PUT is the one this case sent.
    const auto puts = Calls("PUT");
    ASSERT_FALSE(puts.empty());
    EXPECT_EQ(puts.back().body, c.body) << c.name;
    EXPECT_EQ(puts.back().target, Sid("rg", "networkInterfaces/" + c.name) +
                                      "?api-version=2018-08-01");
    ASSERT_TRUE(op->result());
    EXPECT_EQ(op->result()->network_interface_id, Sid("rg", "networkInterfaces/" + c.name));
  }
  // The subscription's NICs, across its groups.
  stand_in().PutNetworkResource("/resourceGroups/other/providers/Microsoft.Network/networkInterfaces/o",
                                "{\"name\":\"o\"}");
  // This request is built by hand and not by an operation, so it has to carry the context's access
  // token itself.
  auto rpc = context_->rest_client()->CreateCurlHttpRpc(nullptr);
  rpc->request()->set_url("https://management.azure.com/subscriptions/" + Sub() +
                          "/providers/Microsoft.Network/networkInterfaces?api-version=2018-08-01");
  rpc->request()->SetHeaderField("Authorization", "Bearer " + context_->access_token());
  testing::Waiter<bool> w;
  // The callback only signals the waiter. The reply is read from `rpc` afterwards, which therefore
  // has to stay in scope past the wait.
  rpc->request()->Send([&w] { w.Set(true); }, 10000);
  bool sent = false;
  ASSERT_TRUE(w.Wait(&sent));
  NetworkInterfaceListing listing;
  ASSERT_TRUE(JsonUtil::JsonStringToProto(rpc->response()->body_zcbuf()->ToString(), &listing));
  EXPECT_EQ(listing.value_size(), 4);
  // The lookup reads back what was made.
  auto p = Params<AzureConnectorInterface::GetNetworkInterfaceParams>();
  // The id field is given the bare name "full" here, not a full resource path.
  p.resource_group_name = "rg";
  p.network_interface_id = "full";
  auto get = std::make_shared<GetNetworkInterfaceOp>(std::move(p));
  ASSERT_EQ(Run(get).type(), ErrorProto::kNoError);
  const auto& nic = *get->result();
  EXPECT_EQ(nic.properties().ip_configurations_size(), 2);
  EXPECT_EQ(nic.properties().ip_configurations(0).properties().public_ip().id(),
            Sid("vrg", "publicIPAddresses/ip1"));
  EXPECT_EQ(nic.properties().mac_address(), "00-0D-3A-00-00-01");
  EXPECT_EQ(ProgressCount("Got network interface details for: full"), 1);
}

TEST_F(NetworkInterfaceTest, CreateFailures) {
  // A public IP the stand-in does not hold.
  auto missing_ip = Create("n1", {{"c1", "vnet", "sub", "vrg", "noip", true}});
  const auto e = Run(missing_ip);
  // The refused reference arrives as a permission error. The service's own code survives only in
  // the detail text, which is why that is searched too.
  EXPECT_EQ(e.type(), ErrorProto::kPermissionDenied);
  EXPECT_NE(e.error_detail().find("InvalidResourceReference"), std::string::npos);
  EXPECT_FALSE(missing_ip->result());
  // A 200 with an empty body counts as a failure and leaves the result null. A body without an id
  // is still a success with a result, so the operation does not insist on that field.
  struct Case {
    int status;
    std::string body;
    ErrorProto::Type type;
    bool result;
  } cases[] = {
      {200, "", ErrorProto::kInvalidRequest, false},
      {200, "{\"name\":\"n2\"}", ErrorProto::kNoError, true},
      // Another 2xx is read like 200 and 201.
      {202, "{\"id\":\"x\"}", ErrorProto::kNoError, true},
  };
  for (const auto& c : cases) {
    stand_in().ScriptNetworkReply("PUT", "/resourcegroups/rg/providers/microsoft.network/networkinterfaces/n2",
                                  c.status, c.body);
    auto op = Create("n2", {});
    EXPECT_EQ(Run(op).type(), c.type) << c.status << c.body;
    EXPECT_EQ(op->result() != nullptr, c.result) << c.status << c.body;
  }
  // Retryable answers go through the request helper's resends.
  stand_in().AddFault({"PUT", "/subscriptions/", "", 503, 2});
  // Success here means that the 503 answers were absorbed by resends and did not surface as the
  // operation's error.
  EXPECT_EQ(Run(Create("n3", {})).type(), ErrorProto::kNoError);
}

TEST_F(NetworkInterfaceTest, DeleteOutcomes) {
  const std::string base = "/resourcegroups/rg/providers/microsoft.network/networkinterfaces/";
  stand_in().PutNetworkResource(base + "accepted", "{}");
  stand_in().ScriptNetworkReply("DELETE", base + "ok200", 200, "{}");
  stand_in().ScriptNetworkReply("DELETE", base + "ok204", 204, "");
  stand_in().ScriptNetworkReply("DELETE", base + "noloc", 202, "");
  stand_in().ScriptNetworkReply("DELETE", base + "created", 201, "{\"a\":1}");
  // A 202 without a Location header ends with the message FinishOrFollow sets. A 201 is refused
  // with its status and body in the detail, even though it is a 2xx. The empty name is stopped by
  // the sanity check, whose detail quotes the failed condition.
  struct Case {
    std::string name;
    ErrorProto::Type type;
    std::string detail;
  } cases[] = {
      {"ok200", ErrorProto::kNoError, ""},
      {"ok204", ErrorProto::kNoError, ""},
      {"accepted", ErrorProto::kNoError, ""},
      {"noloc", ErrorProto::kCloudInternalError, "Unable to find location header in the response."},
      {"created", ErrorProto::kCloudInternalError,
       "Unable to complete the task. RPC status: 201,  Azure response: {\"a\":1}"},
      {"absent", ErrorProto::kNonExistent,
       "Unable to complete the task. RPC status: 404,  Azure response: {\"error\":{\"code\":"
       "\"ResourceNotFound\",\"message\":\"Resource 'absent' not found.\"}}"},
      {"", ErrorProto::kInvalidRequest,
       "Sanity check failed at line: !network_interface_name.empty()"},
  };
  for (const auto& c : cases) {
    const auto e = Run(Delete(c.name));
    EXPECT_EQ(e.type(), c.type) << c.name;
    EXPECT_EQ(e.error_detail(), c.detail) << c.name;
  }
  // The resource was stored as "{}", so an empty string differs from its content and means that it
  // is gone.
  EXPECT_EQ(stand_in().NetworkResource(base + "accepted"), "");
  // The first DELETE belongs to "ok200" because the table runs in order. Its path spelling and API
  // version differ from those of the creation, so the two expectations cannot share a helper such
  // as Sid.
  EXPECT_EQ(Calls("DELETE")[0].target,
            "/subscriptions/" + Sub() +
                "/resourcegroups/rg/providers/microsoft.Network/networkInterfaces/ok200"
                "?api-version=2018-11-01");
}

TEST_F(NetworkInterfaceTest, AvailabilitySetLookup) {
  stand_in().PutNetworkResource(
      "/resourceGroups/rg/providers/Microsoft.Compute/availabilitySets/as1",
      "{\"name\":\"as1\",\"location\":\"westus\",\"properties\":{\"platformFaultDomainCount\":2,"
      "\"platformUpdateDomainCount\":5,\"virtualMachines\":[]}}");
  // Each call makes a new operation, since a finished one is not run again here.
  auto lookup = [this](const std::string& name) {
    auto p = Params<AzureConnectorInterface::GetAvailabilitySetParams>();
    p.resource_group_name = "rg";
    p.name = name;
    return std::make_shared<GetAvailabilitySetOp>(std::move(p));
  };
  auto op = lookup("as1");
  ASSERT_EQ(Run(op).type(), ErrorProto::kNoError);
  EXPECT_EQ(op->result()->name(), "as1");
  EXPECT_EQ(op->result()->properties().platform_fault_domain_count(), 2);
  EXPECT_EQ(op->result()->properties().platform_update_domain_count(), 5);
  auto absent = lookup("nope");
  EXPECT_EQ(Run(absent).type(), ErrorProto::kNonExistent);
  // After a failed lookup the result is still there but is an empty message, unlike a failed
  // creation, whose result is null. Callers have to look at the error and not at the pointer.
  EXPECT_EQ(absent->result()->ByteSizeLong(), 0u);
  // Sent directly: a throttled answer is not sent again.
  stand_in().ClearLog();
  stand_in().AddFault({"GET", "/subscriptions/", "", 429, 1});
  EXPECT_EQ(Run(lookup("as1")).type(), ErrorProto::kRetry);
  // The log was cleared just before the throttled lookup, so one entry proves a single send.
  EXPECT_EQ(stand_in().Log().size(), 1u);
  // Two lookups of "as1" ran, one answered and one throttled, and both reported this line. It
  // therefore does not tell success from failure.
  EXPECT_EQ(ProgressCount("Got availability set details for: as1"), 2);
}

TEST_F(NetworkInterfaceTest, LogHoldsNoToken) {
  // The capture starts after the fixture has logged in, so it covers the creation and the
  // deletions below but not the login.
  LogCapture capture;
  stand_in().PutNetworkResource("/resourceGroups/vrg/providers/Microsoft.Network/publicIPAddresses/ip1", "{}");
  ASSERT_EQ(Run(Create("logged", {{"c1", "vnet", "sub", "vrg", "ip1", true}}, "nsg")).type(),
            ErrorProto::kNoError);
  EXPECT_EQ(Run(Delete("logged")).type(), ErrorProto::kNoError);
  // The second deletion finds nothing, which brings the output of a failing operation into the
  // captured text as well.
  EXPECT_EQ(Run(Delete("logged")).type(), ErrorProto::kNonExistent);
  const std::string text = capture.text();
  // Without this check an empty capture would let the token search below pass without having
  // looked at anything.
  EXPECT_FALSE(text.empty());
  for (const auto& token : stand_in().IssuedTokens()) {
    EXPECT_EQ(text.find(token), std::string::npos);
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
