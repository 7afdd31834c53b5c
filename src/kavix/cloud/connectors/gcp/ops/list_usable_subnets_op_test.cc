#include "kavix/cloud/connectors/gcp/ops/list_usable_subnets_op.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_query_testing.h"
#include "kavix/cloud/connectors/gcp/ops/get_cloud_function_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/get_host_project_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_serverless_vpc_locations_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_vpc_connectors_op.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using I = GcpConnectorInterface;

// Spaces around a part and a trailing slash do no harm, as the " us-east1 " case shows. The short
// "projects/h/..." form has the region in the right place but only six parts, so it is refused. An
// empty network, or one of slashes alone, yields no network name and is refused too.
TEST(ListUsableSubnetsItems, TenPartsAndTheRegion) {
  // This prefix supplies seven parts; region, "subnetworks" and name bring the count to ten.
  const std::string url = "https://compute.googleapis.com/compute/v1/projects/h/regions/";
  struct Case {
    std::string subnetwork;
    std::string network;
    bool taken;
    std::string subnet;
  } cases[] = {
      {url + "us-east1/subnetworks/s1", "https://c/projects/h/global/networks/n1", true, "s1"},
      {url + "us-west1/subnetworks/s2", "https://c/projects/h/global/networks/n1", false, ""},
      {url + " us-east1 /subnetworks/ s3 /", "n1", true, "s3"},
      {"s4", "https://c/projects/h/global/networks/n1", false, ""},
      {"projects/h/regions/us-east1/subnetworks/s5", "n1", false, ""},
      {url + "us-east1/subnetworks/s6", "", false, ""},
      {url + "us-east1/subnetworks/s7", "///", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subnetwork);
    SharedSubnetInfoResult item;
    item.set_subnetwork(c.subnetwork);
    item.set_network(c.network);
    std::string subnet, network;
    EXPECT_EQ(ListUsableSubnetsOp::TakeItem(item, "us-east1", &subnet, &network), c.taken);
    // The outputs mean something only on success: for "s6" the subnet is already written when the
    // empty network makes the call return false.
    if (c.taken) EXPECT_EQ(subnet, c.subnet);
  }
}

class SharedVpcOpsTest : public testing::QueryOpTest {};

// Two host projects both offer a subnetwork "s", and the caller's map already holds "old". The
// earlier "s" must win, and "old" must keep its value although the listing has another network for
// it.
TEST_F(SharedVpcOpsTest, UsableSubnetsFirstOneWinsAndOldEntriesStay) {
  // One item per page puts the two "s" entries in separate ReadPage calls, so the rule is tested
  // across pages and not just within one.
  stand_in().SetPageSize(1);
  const std::string coll = std::string(kCompute) + "/aggregated/subnetworks/listUsable";
  const std::string url = "https://compute.googleapis.com/compute/v1/projects/";
  // The stand-in keys items by "name": these carry one each.
  Put(coll, R"({"name": "1", "subnetwork": ")" + url + R"(h1/regions/us-east1/subnetworks/s",
                "network": ")" + url + "h1/global/networks/first\"}");
  Put(coll, R"({"name": "2", "subnetwork": ")" + url + R"(h2/regions/us-east1/subnetworks/s",
                "network": ")" + url + "h2/global/networks/second\"}");
  Put(coll, R"({"name": "3", "subnetwork": ")" + url + R"(h1/regions/us-east1/subnetworks/old",
                "network": ")" + url + "h1/global/networks/new\"}");
  auto r = Record<I::ListUsableSubnetsParams>();
  r.project_id = "standin-project";
  r.region = "us-east1";
  r.subnets = std::make_shared<I::TextHashMap>(I::TextHashMap{{"old", "kept"}});
  const auto out = Run<ListUsableSubnetsOp>(r);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(*r.subnets, (I::TextHashMap{{"s", "first"}, {"old", "kept"}}));
}

// An input refused by the check must end the operation with kInvalidRequest and no traffic at all.
// The host project query is run here without setting a project id.
TEST_F(SharedVpcOpsTest, EmptyInputsAreRefusedBeforeSending) {
  auto host = Record<I::GetHostProjectParams>();
  host.host_project = std::make_shared<std::string>();
  auto out = Run<GetHostProjectOp>(host);
  EXPECT_EQ(out.type, ErrorProto::kInvalidRequest);
  EXPECT_TRUE(out.requests.empty());
  // Each pair leaves just one of the two inputs blank, so both halves of the condition in
  // CheckInput are exercised.
  for (const auto& [project, region] :
       std::vector<std::pair<std::string, std::string>>{{"", "us-east1"}, {"p", ""}}) {
    auto r = Record<I::ListUsableSubnetsParams>();
    r.project_id = project;
    r.region = region;
    r.subnets = std::make_shared<I::TextHashMap>();
    out = Run<ListUsableSubnetsOp>(r);
    EXPECT_EQ(out.type, ErrorProto::kInvalidRequest);
    EXPECT_TRUE(out.requests.empty());
  }
}

// Covers three outcomes: a known host replaces the old text, a project registered with an empty
// host leaves it alone, and a project never registered clears it.
TEST_F(SharedVpcOpsTest, HostProjectAnswers) {
  stand_in().SetHostProject("in-vpc", "the-host");
  stand_in().SetHostProject("no-vpc", "");
  struct Case {
    const char* project;
    const char* host;  // after "before"
  } cases[] = {{"in-vpc", "the-host"}, {"no-vpc", "before"}, {"never-set", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project);
    auto r = Record<I::GetHostProjectParams>();
    r.project_id = c.project;
    // Starting from "before" makes an untouched result distinguishable from one that was set to
    // empty.
    r.host_project = std::make_shared<std::string>("before");
    const auto out = Run<GetHostProjectOp>(r);
    EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
    EXPECT_EQ(*r.host_project, c.host);
  }
  // A failure's detail carries the body; 404 is not resent.
  AddFault(404, 1);
  auto r = Record<I::GetHostProjectParams>();
  r.project_id = "in-vpc";
  r.host_project = std::make_shared<std::string>();
  const auto out = Run<GetHostProjectOp>(r);
  EXPECT_EQ(out.type, ErrorProto::kNonExistent);
  // Only the start is compared, up to the opening brace, because the rest is the body of the
  // reply.
  EXPECT_TRUE(out.detail.starts_with(
      "Getting host project of project in-vpc failed with error kNonExistent. error detail: {"))
      << out.detail;
  EXPECT_EQ(out.requests.size(), 1U);
}

// Of five connectors two survive: "c" and "bare". The others fail on the state or on a missing
// network.
TEST_F(SharedVpcOpsTest, OnlyReadyConnectors) {
  stand_in().SetPageSize(2);
  const std::string coll = "v1beta1/projects/standin-project/locations/us-east1/connectors";
  Put(coll, R"({"name": "projects/p/locations/r/connectors/c", "network": "n1", "state": "READY"})");
  // The state is compared with case, so "ready" does not count as ready.
  Put(coll, R"({"name": "projects/p/locations/r/connectors/d", "network": "n2", "state": "ready"})");
  Put(coll, R"({"name": "projects/p/locations/r/connectors/e", "network": "n3", "state": "CREATING"})");
  // A name without slashes is its own base name and is kept whole.
  Put(coll, R"({"name": "bare", "network": "n4", "state": "READY"})");
  // Ready, but without a network there is nothing to map the name to, so it is dropped.
  Put(coll, R"({"name": "projects/p/locations/r/connectors/f", "state": "READY"})");
  auto r = Record<I::ListVPCConnectorsParams>();
  r.project_id = "standin-project";
  r.region = "us-east1";
  r.connectors = std::make_shared<I::TextHashMap>();
  const auto out = Run<ListVPCConnectorsOp>(r);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(*r.connectors, (I::TextHashMap{{"c", "n1"}, {"bare", "n4"}}));
  // Five connectors at two per page take three requests; the state filter runs after paging and
  // does not change that.
  EXPECT_EQ(out.requests.size(), 3U);
}

// Short names are appended after what the vector already holds, in listing order.
TEST_F(SharedVpcOpsTest, LocationShortNames) {
  stand_in().SetPageSize(2);
  const std::string coll = "v1beta1/projects/standin-project/locations";
  // " B " comes out trimmed, and "//" has no last part and is left out. Four names at two per page
  // also make the result span pages.
  for (const char* n : {"projects/p/locations/A", " B ", "//", "projects/p/locations/C"}) {
    Put(coll, std::string(R"({"name": ")") + n + "\"}");
  }
  auto r = Record<I::ListServerlessVPCLocationsParams>();
  r.project_id = "standin-project";
  r.locations = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"old"});
  const auto out = Run<ListServerlessVPCLocationsOp>(r);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(*r.locations, (std::vector<std::string>{"old", "A", "B", "C"}));
}

// Looks up one function that has no HTTPS trigger, one that has, and one that does not exist, then
// lets every attempt fail to count the resends.
TEST_F(SharedVpcOpsTest, CloudFunctionInfo) {
  const std::string coll = "v1/projects/standin-project/locations/us-east1/functions";
  Put(coll, R"({"name": "projects/standin-project/locations/us-east1/functions/f1",
                "status": "DEPLOY_IN_PROGRESS", "vpcConnector": "c"})");
  Put(coll, R"({"name": "projects/standin-project/locations/us-east1/functions/f2",
                "status": "ACTIVE", "httpsTrigger": {"url": "https://us-east1-standin-project.cloudfunctions.net/f2"}})");
  struct Case {
    const char* function;
    ErrorProto::Type type;
    const char* status;
    const char* url;
  } cases[] = {
      {"f1", ErrorProto::kNoError, "DEPLOY_IN_PROGRESS", ""},
      {"f2", ErrorProto::kNoError, "ACTIVE", "https://us-east1-standin-project.cloudfunctions.net/f2"},
      {"f3", ErrorProto::kNonExistent, "kept", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    auto r = Record<I::GetCloudFunctionInfoParams>();
    r.project_id = "standin-project";
    r.region = "us-east1";
    r.function_name = c.function;
    r.result = std::make_shared<I::GetCloudFunctionInfoResult>();
    // A preset status shows whether a failed lookup touched the result: for "f3" it must still
    // read "kept".
    r.result->status = "kept";
    const auto out = Run<GetCloudFunctionInfoOp>(r);
    EXPECT_EQ(out.type, c.type) << out.detail;
    EXPECT_EQ(r.result->status, c.status);
    EXPECT_EQ(r.result->https_trigger_url, c.url);
    EXPECT_EQ(out.requests.size(), 1U);
    if (c.type == ErrorProto::kNonExistent) {
      // The whole text is compared here, so this operation must not append the reply body as the
      // host project query does.
      EXPECT_EQ(out.detail, "Fetching info of function of f3 failed with error kNonExistent");
    }
  }
  // Every attempt reports itself; seven resends after the first.
  AddFault(503, -1);
  auto r = Record<I::GetCloudFunctionInfoParams>();
  r.project_id = "standin-project";
  r.region = "us-east1";
  r.function_name = "f2";
  r.result = std::make_shared<I::GetCloudFunctionInfoResult>();
  const auto out = Run<GetCloudFunctionInfoOp>(r);
  EXPECT_EQ(out.type, ErrorProto::kRetry);
  // One first attempt and seven resends make eight requests.
  EXPECT_EQ(out.requests.size(), 8U);
  EXPECT_EQ(std::count(out.reports.begin(), out.reports.end(), "Fetching info of function f2"), 8);
  // Only resends write this line, hence seven against eight above. The count that follows the
  // prefix varies, so just the prefix is matched.
  EXPECT_EQ(std::count_if(out.reports.begin(), out.reports.end(), [](const std::string& t) {
              return t.starts_with("Retrying fetching cloud function info. Retry count: ");
            }), 7);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
