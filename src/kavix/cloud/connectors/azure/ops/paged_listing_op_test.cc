// The resource listings against the stand-in: pages, failures, the access
// check of `validate`.

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/ops/list_availability_sets_op.h"
#include "kavix/cloud/connectors/azure/ops/list_network_security_groups_op.h"
#include "kavix/cloud/connectors/azure/ops/list_resource_groups_op.h"
#include "kavix/cloud/connectors/azure/ops/list_subnets_op.h"
#include "kavix/cloud/connectors/azure/ops/list_virtual_networks_op.h"
#include "kavix/cloud/connectors/azure/ops/network_op_testing.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::ErrorProto;
using Results = AzureConnectorInterface::ListEntityResults;

// Each test starts with three virtual networks in group "rg", all in westus, so a listing that is
// not scripted has v1, v2 and v3 to return.
class ListingTest : public NetworkOpTest {
 protected:
  ListingTest() {
    for (const char* v : {"v1", "v2", "v3"}) {
      stand_in().PutNetworkResource(
          std::string("/resourceGroups/rg/providers/Microsoft.Network/virtualNetworks/") + v,
          std::string("{\"id\":\"id-") + v + "\",\"name\":\"" + v +
              "\",\"location\":\"westus\",\"properties\":{\"addressSpace\":{\"addressPrefixes\":"
              "[\"10.0.0.0/16\"]},\"provisioningState\":\"Succeeded\"}}");
    }
  }
  std::shared_ptr<ListVirtualNetworksOp> Vnets(std::shared_ptr<Results> result,
                                               const std::string& rg = "rg") {
    auto p = Params<AzureConnectorInterface::ListVirtualNetworksParams>();
    p.resource_group_name = rg;
    p.result = std::move(result);
    return std::make_shared<ListVirtualNetworksOp>(std::move(p));
  }
  // Joins name and location, so one comparison covers order, count and both fields; an entry
  // without a location ends in a bare "@".
  static std::vector<std::string> Names(const Results& r) {
    std::vector<std::string> out;
    for (const auto& e : r) out.push_back(e.name + "@" + e.location);
    return out;
  }
  // The targets come in the order the requests were sent, which lets the tests index them by page.
  std::vector<std::string> GetTargets() {
    std::vector<std::string> out;
    for (const auto& c : Calls("GET")) out.push_back(c.target);
    return out;
  }
};

TEST_F(ListingTest, PagesOfTwoZeroAndOne) {
  // The empty page in the middle must not stop the listing: the end is decided by the link to the
  // next page, not by the number of entries.
  stand_in().SetListPageSizes("virtualnetworks", {2, 0, 1});
  // The list starts with one entry of the caller's, which has to survive because pages are
  // appended and never replace what is there.
  auto result = std::make_shared<Results>(1);
  (*result)[0].name = "kept";
  auto op = Vnets(result);
  ASSERT_EQ(Run(op).type(), ErrorProto::kNoError);
  EXPECT_EQ(Names(*result),
            (std::vector<std::string>{"kept@", "v1@westus", "v2@westus", "v3@westus"}));
  EXPECT_EQ((*result)[1].id, "id-v1");
  const auto targets = GetTargets();
  ASSERT_EQ(targets.size(), 3u);
  // The lower-case segment the op sends reaches the camel-case resources.
  EXPECT_EQ(targets[0], "/subscriptions/" + Sub() +
                            "/resourceGroups/rg/providers/Microsoft.Network/virtualnetworks"
                            "?api-version=2016-07-01");
  // Later pages go to nextLink unchanged.
  EXPECT_EQ(targets[1], targets[0] + "&$skiptoken=2&$page=1");
  // The empty page used up no entries, so the offset stays at 2 and only the page number moves on.
  EXPECT_EQ(targets[2], targets[0] + "&$skiptoken=2&$page=2");
}

TEST_F(ListingTest, EmptyNextLinkEndsTheListing) {
  // Here nextLink is present but empty, which has to count the same as no link; otherwise the
  // operation would send a request to an empty URL. The entry also lacks a location, hence
  // "only@".
  stand_in().ScriptNetworkReply(
      "GET", "/resourcegroups/rg/providers/microsoft.network/virtualnetworks", 200,
      "{\"value\":[{\"name\":\"only\"}],\"nextLink\":\"\"}");
  auto result = std::make_shared<Results>();
  ASSERT_EQ(Run(Vnets(result)).type(), ErrorProto::kNoError);
  EXPECT_EQ(Names(*result), (std::vector<std::string>{"only@"}));
  EXPECT_EQ(GetTargets().size(), 1u);
}

TEST_F(ListingTest, FailureOnPageTwoKeepsPageOne) {
  // The first page is scripted and links to a network named "gone" that was never stored, so the
  // second request fails after the first page's entry is already in the list.
  stand_in().ScriptNetworkReply(
      "GET", "/resourcegroups/rg/providers/microsoft.network/virtualnetworks", 200,
      "{\"value\":[{\"name\":\"first\"}],\"nextLink\":\"https://management.azure.com/"
      "subscriptions/" + Sub() +
          "/resourceGroups/rg/providers/Microsoft.Network/virtualnetworks/gone?api-version="
          "2016-07-01\"}");
  auto result = std::make_shared<Results>();
  const auto e = Run(Vnets(result));
  EXPECT_EQ(e.type(), ErrorProto::kNonExistent);
  EXPECT_EQ(Names(*result), (std::vector<std::string>{"first@"}));
  // Refused names, and a group that does not exist.
  EXPECT_EQ(Run(Vnets(result, "")).error_detail(),
            "Sanity check failed at line: !resource_group_name.empty()");
  // An unknown group reads as an empty collection, so the caller sees success with nothing
  // appended.
  EXPECT_EQ(Run(Vnets(result, "nosuch")).type(), ErrorProto::kNoError);
}

TEST_F(ListingTest, ValidateSendsOneGet) {
  for (const char* g : {"a", "b", "c"}) {
    stand_in().PutNetworkResource(std::string("/resourceGroups/") + g, "{\"name\":\"x\"}");
  }
  // One group per page leaves two more pages after the first, so stopping after one GET below is
  // the operation's choice and not the end of the data.
  stand_in().SetListPageSizes("resourcegroups", {1});
  // With a null list the operation only checks that the first page can be read, and does not
  // follow its link.
  auto check = std::make_shared<ListResourceGroupsOp>(env_->NewOpContext(runner_), context_,
                                                      [](std::string) {}, nullptr);
  EXPECT_EQ(Run(check).type(), ErrorProto::kNoError);
  EXPECT_EQ(GetTargets(), (std::vector<std::string>{"/subscriptions/" + Sub() +
                                                    "/resourcegroups?api-version=2016-07-01"}));
  auto result = std::make_shared<Results>();
  auto all = std::make_shared<ListResourceGroupsOp>(env_->NewOpContext(runner_), context_,
                                                    [](std::string) {}, result);
  EXPECT_EQ(Run(all).type(), ErrorProto::kNoError);
  EXPECT_EQ(result->size(), 3u);
  // Three groups at one per page take exactly three requests; the last page carries no further
  // link.
  EXPECT_EQ(all->pages(), 3);
  // A refused principal.
  stand_in().AddFault({"GET", "/subscriptions/", "", 403, 1});
  auto refused = std::make_shared<ListResourceGroupsOp>(env_->NewOpContext(runner_), context_,
                                                        [](std::string) {}, nullptr);
  // Reply errors are looked at before the null list is, so the access check still reports a
  // refusal.
  EXPECT_EQ(Run(refused).type(), ErrorProto::kPermissionDenied);
}

TEST_F(ListingTest, SubnetsSecurityGroupsAndAvailabilitySets) {
  const std::string net = "/resourceGroups/rg/providers/Microsoft.Network/";
  // The location is given on purpose: subnets are expected to come back without it, as "s1@".
  stand_in().PutNetworkResource(net + "virtualNetworks/v1/subnets/s1",
                                "{\"id\":\"sid\",\"name\":\"s1\",\"location\":\"nowhere\"}");
  // Security groups likewise have a location in the reply that must not reach the result.
  stand_in().PutNetworkResource(net + "networkSecurityGroups/nsg1",
                                "{\"id\":\"nid\",\"name\":\"nsg1\",\"location\":\"westus\"}");
  // The same set name in two groups lets the count tell a listing of one group from a listing of
  // the subscription.
  for (const char* rg : {"rg", "rg2"}) {
    stand_in().PutNetworkResource(
        std::string("/resourceGroups/") + rg + "/providers/Microsoft.Compute/availabilitySets/as",
        std::string("{\"id\":\"as-") + rg +
            "\",\"name\":\"as\",\"location\":\"eastus\",\"properties\":"
            "{\"platformFaultDomainCount\":2}}");
  }
  auto subnets = std::make_shared<Results>();
  auto sp = Params<AzureConnectorInterface::ListSubnetsParams>();
  sp.resource_group_name = "rg";
  sp.vnet_name = "v1";
  sp.result = subnets;
  ASSERT_EQ(Run(std::make_shared<ListSubnetsOp>(std::move(sp))).type(), ErrorProto::kNoError);
  EXPECT_EQ(Names(*subnets), (std::vector<std::string>{"s1@"}));

  auto nsgs = std::make_shared<Results>();
  auto np = Params<AzureConnectorInterface::ListNetworkSecurityGroupsParams>();
  np.resource_group_name = "rg";
  np.result = nsgs;
  ASSERT_EQ(Run(std::make_shared<ListNetworkSecurityGroupsOp>(std::move(np))).type(),
            ErrorProto::kNoError);
  EXPECT_EQ(Names(*nsgs), (std::vector<std::string>{"nsg1@"}));

  // An empty group name is not refused here, unlike for virtual networks: it widens the listing to
  // the whole subscription, giving 2 sets instead of 1.
  for (const std::string rg : {"rg", ""}) {
    auto sets = std::make_shared<Results>();
    auto ap = Params<AzureConnectorInterface::ListAvailabilitySetsParams>();
    ap.resource_group_name = rg;
    ap.result = sets;
    ASSERT_EQ(Run(std::make_shared<ListAvailabilitySetsOp>(std::move(ap))).type(),
              ErrorProto::kNoError);
    EXPECT_EQ(sets->size(), rg.empty() ? 2u : 1u);
    EXPECT_EQ((*sets)[0].location, "eastus");
  }
  // The loop ends with the empty group, so the last target is the subscription-wide one, with no
  // resourceGroups segment.
  const auto targets = GetTargets();
  EXPECT_EQ(targets.back(), "/subscriptions/" + Sub() +
                                "/providers/Microsoft.Compute/availabilitySets?api-version="
                                "2020-06-01");
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
