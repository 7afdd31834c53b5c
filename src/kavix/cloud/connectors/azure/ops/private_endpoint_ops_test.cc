// Private endpoint creation and deletion with their DNS records, against
// the stand-in.

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/ops/create_private_endpoint_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_private_endpoint_op.h"
#include "kavix/cloud/connectors/azure/ops/network_op_testing.h"
#include "open_util/base/zero_copy_buffer.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::ErrorProto;
using testing::AzureStandIn;

// The DNS zone flag is global to the process, so the fixture saves it and puts it back; otherwise
// a test that calls SetZone would turn on the record steps in later tests.
class PrivateEndpointTest : public NetworkOpTest {
 protected:
  PrivateEndpointTest() : saved_zone_(FLAGS_private_dns_zone_id) {}
  ~PrivateEndpointTest() override { FLAGS_private_dns_zone_id = saved_zone_; }

  // The group and zone named here have to match RecordPath, or the records the tests store would
  // not be the ones the operations look up.
  void SetZone() {
    FLAGS_private_dns_zone_id = "/subscriptions/" + Sub() +
                                "/resourceGroups/dnsrg/providers/Microsoft.Network/"
                                "privateDnsZones/privatelink.blob.core.windows.net";
  }
  // Stored resources are named without the subscription, so tests that compare a request's target
  // put "/subscriptions/" and the id in front.
  std::string RecordPath(const std::string& name) {
    return "/resourceGroups/dnsrg/providers/Microsoft.Network/privateDnsZones/"
           "privatelink.blob.core.windows.net/A/" + name;
  }
  std::string EndpointPath(const std::string& name) {
    return "/resourceGroups/rg/providers/Microsoft.Network/privateEndpoints/" + name;
  }
  // Builds a record with one entry per address; two addresses give the form that deletion refuses.
  static std::string Record(const std::vector<std::string>& ips) {
    std::string a;
    for (const auto& ip : ips) a += (a.empty() ? "" : ",") + ("{\"ipv4Address\":\"" + ip + "\"}");
    return "{\"name\":\"r\",\"properties\":{\"ttl\":3600,\"aRecords\":[" + a + "]}}";
  }
  std::shared_ptr<CreatePrivateEndpointOp> Create(const std::string& name) {
    auto p = Params<AzureConnectorInterface::CreatePrivateEndpointParams>();
    p.name = name;
    p.resource_group_name = "rg";
    p.location = "westus";
    p.vnet_name = "vnet";
    p.subnet_name = "sub";
    p.private_link_service_id = "/subscriptions/x/diskAccesses/da";
    // The key "k" is given twice to show in the request body that the later value wins.
    p.tags = {std::make_shared<std::pair<std::string, std::string>>("k", "v1"),
              std::make_shared<std::pair<std::string, std::string>>("k", "v2")};
    return std::make_shared<CreatePrivateEndpointOp>(std::move(p));
  }
  // The address is what the record is compared with before it is deleted; an empty FQDN skips the
  // record step altogether.
  std::shared_ptr<DeletePrivateEndpointOp> Delete(const std::string& name,
                                                  const std::string& fqdn,
                                                  const std::string& ip) {
    auto p = Params<AzureConnectorInterface::DeletePrivateEndpointParams>();
    p.name = name;
    p.resource_group_name = "rg";
    p.fqdn = fqdn;
    p.private_ip_address = ip;
    return std::make_shared<DeletePrivateEndpointOp>(std::move(p));
  }
  // Calls whose target contains `part`.
  std::vector<AzureStandIn::NetworkCall> CallsTo(const std::string& part) {
    // Methods are mixed and the order of sending is kept, so tests can check a sequence such as
    // GET, PUT, GET.
    std::vector<AzureStandIn::NetworkCall> out;
    for (auto& c : Calls("")) {
      if (c.target.find(part) != std::string::npos) out.push_back(c);
    }
    return out;
  }

  const std::string saved_zone_;
};

TEST_F(PrivateEndpointTest, CreateWaitsForApprovalWithoutZone) {
  // One state is served per poll. The first two each have one part still "Updating", so the
  // operation may finish only on the third, where both parts have succeeded and the connection is
  // approved.
  stand_in().SetPrivateEndpointStates(
      "pe1", {{"Updating", "Succeeded", "Approved"}, {"Succeeded", "Updating", "Approved"},
              {"Succeeded", "Succeeded", "Approved"}});
  auto op = Create("pe1");
  ASSERT_EQ(Run(op).type(), ErrorProto::kNoError);
  EXPECT_EQ(op->result()->private_endpoint_id,
            "/subscriptions/" + Sub() + EndpointPath("pe1"));
  // The name is the endpoint's name plus the blob zone's suffix, and is filled in even with no
  // zone configured.
  EXPECT_EQ(op->result()->fqdn, "pe1.privatelink.blob.core.windows.net");
  EXPECT_EQ(op->result()->private_ip_address, "10.1.0.4");
  const auto puts = Calls("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].target, "/subscriptions/" + Sub() + EndpointPath("pe1") +
                                "?api-version=2021-03-01");
  // The repeated tag appears once with its last value, and the connection is named after the
  // endpoint with "plsc" added.
  EXPECT_EQ(puts[0].body,
            "{\"location\":\"westus\",\"tags\":{\"k\":\"v2\"},\"properties\":{"
            "\"privateLinkServiceConnections\":[{\"name\":\"pe1plsc\",\"properties\":{"
            "\"privateLinkServiceId\":\"/subscriptions/x/diskAccesses/da\",\"groupIds\":["
            "\"disks\"]}}],\"subnet\":{\"id\":\"/subscriptions/" +
                Sub() +
                "/resourceGroups/rg/providers/Microsoft.Network/virtualNetworks/vnet/subnets/"
                "sub\"}}}");
  // One read for each of the three states: polling stops at the first complete one.
  EXPECT_EQ(Calls("GET").size(), 3u);
  EXPECT_TRUE(CallsTo("/A/").empty());
}

TEST_F(PrivateEndpointTest, CreateMakesTheRecordWithIfNoneMatchOnThePutOnly) {
  SetZone();
  auto op = Create("pe1");
  ASSERT_EQ(Run(op).type(), ErrorProto::kNoError) << op->error_detail();
  // The record is looked up, created because it is missing, and then read back.
  const auto dns = CallsTo("/A/pe1");
  ASSERT_EQ(dns.size(), 3u);
  EXPECT_EQ(dns[0].method, "GET");
  EXPECT_EQ(dns[1].method, "PUT");
  EXPECT_EQ(dns[2].method, "GET");
  // On a GET the header would turn an existing record into a 304 without a body, so it belongs on
  // the PUT alone, where it keeps the request from overwriting a record made in the meantime.
  EXPECT_EQ(dns[0].headers.count("if-none-match"), 0u);
  EXPECT_EQ(dns[1].headers.at("if-none-match"), "*");
  EXPECT_EQ(dns[2].headers.count("if-none-match"), 0u);
  EXPECT_EQ(dns[1].target, "/subscriptions/" + Sub() + RecordPath("pe1").substr(0) +
                               "?api-version=2018-09-01");
  EXPECT_EQ(dns[1].body, "{\"properties\":{\"ttl\":3600,\"aRecords\":[{\"ipv4Address\":"
                         "\"10.1.0.4\"}]}}");
  EXPECT_NE(stand_in().NetworkResource(RecordPath("pe1")).find("10.1.0.4"), std::string::npos);
}

TEST_F(PrivateEndpointTest, CreateWithAnExistingRecord) {
  SetZone();
  // A record that already holds the endpoint's address counts as done, so no record is written.
  stand_in().PutNetworkResource(RecordPath("same"), Record({"10.1.0.4"}));
  EXPECT_EQ(Run(Create("same")).type(), ErrorProto::kNoError);
  EXPECT_TRUE(Calls("PUT").size() == 1u);  // the endpoint's only
  stand_in().PutNetworkResource(RecordPath("other"), Record({"10.9.9.9"}));
  auto op = Create("other");
  const auto e = Run(op);
  EXPECT_EQ(e.type(), ErrorProto::kNameAlreadyExists);
  EXPECT_EQ(e.error_detail(),
            "Couldnt create dns record fqdn with different ip already present fqdn name : "
            "other.privatelink.blob.core.windows.net ip in record :10.9.9.9 ip in PE :10.1.0.4");
  // Confirmed already: the endpoint stays.
  EXPECT_NE(stand_in().NetworkResource(EndpointPath("other")), "");
  EXPECT_TRUE(Calls("DELETE").empty());
}

TEST_F(PrivateEndpointTest, CreateFailuresBeforeConfirmationDeleteTheEndpoint) {
  // Provisioning is complete here but the connection is not approved. That is an error at once and
  // not a reason to keep polling.
  stand_in().SetPrivateEndpointStates("pending", {{"Succeeded", "Succeeded", "Pending"}});
  auto pending = Create("pending");
  const auto e = Run(pending);
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError);
  EXPECT_EQ(e.error_detail(),
            "Private link service connection status is not approved,'connection status' is: "
            "Pending");
  // The endpoint this run created is removed again, so a failed creation leaves nothing behind.
  EXPECT_EQ(stand_in().NetworkResource(EndpointPath("pending")), "");
  ASSERT_EQ(Calls("DELETE").size(), 1u);

  // Two connections fail the sanity check; the endpoint goes too.
  stand_in().PutNetworkResource(EndpointPath("two"), "{}");
  // The scripted reply answers the read that follows the PUT with two connections where exactly
  // one is required.
  stand_in().ScriptNetworkReply(
      "GET", "/resourcegroups/rg/providers/microsoft.network/privateendpoints/two", 200,
      "{\"id\":\"i\",\"properties\":{\"privateLinkServiceConnections\":[{\"properties\":{}},"
      "{\"properties\":{}}]}}");
  const auto two = Run(Create("two"));
  EXPECT_EQ(two.error_detail(),
            "Sanity check failed at line: "
            "response.properties().private_link_service_connections().size() == 1");
  EXPECT_EQ(stand_in().NetworkResource(EndpointPath("two")), "");

  // Polls end at the deadline.
  const int32_t saved = FLAGS_kavix_cloud_azure_private_endpoint_wait_secs;
  FLAGS_kavix_cloud_azure_private_endpoint_wait_secs = 30;  // 30 ms scaled
  // This state never completes, so only the deadline can end the polling.
  stand_in().SetPrivateEndpointStates("slow", {{"Updating", "Updating", "Approved"}});
  EXPECT_EQ(Run(Create("slow")).type(), ErrorProto::kTimeout);
  // The fixture restores only the zone flag, so this one is put back by hand.
  FLAGS_kavix_cloud_azure_private_endpoint_wait_secs = saved;

  // Refused parameters and zone ids send nothing of their own.
  EXPECT_EQ(Run(Create("")).error_detail(), "Sanity check failed at line: !params_.name.empty()");
  // The text after "?" would become part of every record URL built from the zone, so the id is
  // refused.
  FLAGS_private_dns_zone_id = "subscriptions/x/resourceGroups/r/providers/Microsoft.Network/"
                              "privateDnsZones/z?api-version=1&x=";
  EXPECT_EQ(Run(Create("badzone")).type(), ErrorProto::kInvalidRequest);
  // The zone is checked before the endpoint is confirmed, and no endpoint remains.
  EXPECT_EQ(stand_in().NetworkResource(EndpointPath("badzone")), "");
}

TEST_F(PrivateEndpointTest, StandInKeepsHttpsIfNoneMatchRule) {
  stand_in().PutNetworkResource(RecordPath("r1"), Record({"10.1.0.4"}));
  // Sends one request directly, without an operation, so the raw HTTP status can be checked.
  auto call = [this](util::net::TypeProto method, const std::string& name, bool if_none_match) {
    auto rpc = context_->rest_client()->CreateCurlHttpRpc(nullptr);
    rpc->set_type(method);
    rpc->request()->set_url("https://management.azure.com/subscriptions/" + Sub() +
                            RecordPath(name) + "?api-version=2018-09-01");
    rpc->request()->SetHeaderField("Authorization", "Bearer " + context_->access_token());
    if (if_none_match) rpc->request()->SetHeaderField("If-None-Match", "*");
    if (method == util::net::kPut) {
      rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(Record({"10.1.0.9"})));
    }
    // The callback refers to this local object, so the wait has to finish before the lambda
    // returns.
    testing::Waiter<bool> w;
    rpc->request()->Send([&w] { w.Set(true); }, 10000);
    bool done = false;
    EXPECT_TRUE(w.Wait(&done));
    return rpc->response()->http_status();
  };
  // With "*" the header means "only if nothing exists": a GET of an existing record gives 304 and
  // a PUT gives 412, while a PUT of the missing r2 creates it with 201. Without the header the
  // same PUT replaces r1.
  EXPECT_EQ(call(util::net::kGet, "r1", true), 304);
  EXPECT_EQ(call(util::net::kGet, "r1", false), 200);
  EXPECT_EQ(call(util::net::kPut, "r1", true), 412);
  EXPECT_EQ(call(util::net::kPut, "r2", true), 201);
  EXPECT_EQ(call(util::net::kPut, "r1", false), 200);
  // Of the PUTs to r1 only the last was accepted, so the new address comes from that one.
  EXPECT_NE(stand_in().NetworkResource(RecordPath("r1")).find("10.1.0.9"), std::string::npos);
}

TEST_F(PrivateEndpointTest, ZonePathForms) {
  // An empty flag is valid and means no zone. Leading slashes are dropped and the fixed segments
  // match in either case, but the path keeps its spelling. A "..", a "#" or missing segments are
  // refused, since they would change or cut short the URL.
  struct Case {
    std::string flag;
    bool ok;
    std::string path;
  } cases[] = {
      {"", true, ""},
      {"subscriptions/s/resourceGroups/g/providers/Microsoft.Network/privateDnsZones/a.b", true,
       "subscriptions/s/resourceGroups/g/providers/Microsoft.Network/privateDnsZones/a.b"},
      {"//subscriptions/s/resourcegroups/g/providers/microsoft.network/privatednszones/z", true,
       "subscriptions/s/resourcegroups/g/providers/microsoft.network/privatednszones/z"},
      {"subscriptions/s/resourceGroups/g/providers/Microsoft.Network/privateDnsZones/../x", false,
       ""},
      {"subscriptions/s/resourceGroups/g/providers/Microsoft.Network/privateDnsZones/z#", false,
       ""},
      {"subscriptions/s/resourceGroups/g", false, ""},
  };
  for (const auto& c : cases) {
    // The path starts as "x" so that the empty flag has to clear it; a path left untouched would
    // fail the comparison.
    std::string path = "x", detail;
    EXPECT_EQ(PrivateDnsZonePath(c.flag, &path, &detail), c.ok) << c.flag;
    if (c.ok) {
      EXPECT_EQ(path, c.path) << c.flag;
    }
  }
}

TEST_F(PrivateEndpointTest, DeleteWithoutZone) {
  stand_in().PutNetworkResource(EndpointPath("pe"), "{}");
  // An FQDN and an address are given, but without a zone they cause no record request.
  EXPECT_EQ(Run(Delete("pe", "pe.zone", "10.1.0.4")).type(), ErrorProto::kNoError);
  EXPECT_EQ(stand_in().NetworkResource(EndpointPath("pe")), "");
  // Gone already.
  EXPECT_EQ(Run(Delete("pe", "", "")).type(), ErrorProto::kNoError);
  // The second request was sent although the endpoint was gone, and its absence counted as
  // success.
  EXPECT_EQ(Calls("DELETE").size(), 2u);
  // Deletion here needs no reads: it neither looks up the endpoint first nor polls it afterwards.
  EXPECT_TRUE(Calls("GET").empty());
  EXPECT_EQ(Run(Delete("", "", "")).error_detail(),
            "Sanity check failed at line: !params_.name.empty()");
}

TEST_F(PrivateEndpointTest, DeleteWithZone) {
  SetZone();
  // Only a record with exactly the endpoint's address is deleted. One with another address is left
  // alone without an error, and one with two addresses is an error and stays. A missing record is
  // fine; its record_kept is false because nothing was stored.
  struct Case {
    std::string name;
    std::string record;  // empty: none
    ErrorProto::Type type;
    bool record_kept;
    std::string detail;
  } cases[] = {
      {"same", Record({"10.1.0.4"}), ErrorProto::kNoError, false, ""},
      {"other", Record({"10.9.9.9"}), ErrorProto::kNoError, true, ""},
      {"twice", Record({"10.1.0.4", "10.1.0.5"}), ErrorProto::kInvalidRequest, true,
       "Sanity check failed at line: response.properties().a_records().size() == 1"},
      {"norecord", "", ErrorProto::kNoError, false, ""},
  };
  for (const auto& c : cases) {
    stand_in().PutNetworkResource(EndpointPath(c.name), "{}");
    if (!c.record.empty()) stand_in().PutNetworkResource(RecordPath(c.name), c.record);
    const auto e = Run(Delete(c.name, c.name + ".privatelink.blob.core.windows.net", "10.1.0.4"));
    EXPECT_EQ(e.type(), c.type) << c.name;
    EXPECT_EQ(e.error_detail(), c.detail) << c.name;
    EXPECT_EQ(stand_in().NetworkResource(RecordPath(c.name)) != "", c.record_kept) << c.name;
    // The endpoint is gone in every case, including "twice", where the record step fails.
    EXPECT_EQ(stand_in().NetworkResource(EndpointPath(c.name)), "") << c.name;
  }
  // The record is read before it is deleted, because the decision depends on the address in it.
  const auto reads = CallsTo("/A/same");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].method, "GET");
  // Deletion uses a later API version for records than creation, which sends 2018-09-01.
  EXPECT_EQ(reads[0].target, "/subscriptions/" + Sub() + RecordPath("same") +
                                 "?api-version=2020-06-01");
  EXPECT_EQ(reads[1].method, "DELETE");
  // No FQDN (the disk access clean-up): no record is looked for.
  EXPECT_EQ(Run(Delete("nofqdn", "", "")).type(), ErrorProto::kNoError);
  // A lookup with an empty record name would have had the query right after "/A/", which is what
  // this searches for.
  EXPECT_TRUE(CallsTo("/A/?").empty());
}

TEST_F(PrivateEndpointTest, DeleteReportsTheFirstErrorAfterTryingBoth) {
  SetZone();
  stand_in().PutNetworkResource(EndpointPath("pe"), "{}");
  stand_in().PutNetworkResource(RecordPath("pe"), Record({"10.1.0.4"}));
  // The endpoint's deletion is made to fail with 409 while the record's can succeed, so the test
  // can tell whether the record step still runs and which error is returned.
  stand_in().ScriptNetworkReply(
      "DELETE", "/resourcegroups/rg/providers/microsoft.network/privateendpoints/pe", 409,
      "{\"error\":{\"code\":\"InUse\"}}");
  const auto e = Run(Delete("pe", "pe.privatelink.blob.core.windows.net", "10.1.0.4"));
  EXPECT_EQ(e.type(), ErrorProto::kAlreadyExists);
  EXPECT_EQ(e.error_detail(),
            "Unable to complete the task. RPC status: 409,  Azure response: "
            "{\"error\":{\"code\":\"InUse\"}}");
  // The record step still ran.
  EXPECT_EQ(stand_in().NetworkResource(RecordPath("pe")), "");
  // A record read refused: reported, not cleared.
  stand_in().PutNetworkResource(RecordPath("pe2"), Record({"10.1.0.4"}));
  // The 403 hits the record read, so the address cannot be compared and the record has to stay.
  stand_in().AddFault({"GET", "/subscriptions/" + Sub() + "/resourcegroups/dnsrg", "", 403, 1});
  // No endpoint "pe2" was stored, and deleting a missing one is no error, so the reported failure
  // comes from the record step.
  EXPECT_EQ(Run(Delete("pe2", "pe2.privatelink.blob.core.windows.net", "10.1.0.4")).type(),
            ErrorProto::kPermissionDenied);
  EXPECT_NE(stand_in().NetworkResource(RecordPath("pe2")), "");
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
