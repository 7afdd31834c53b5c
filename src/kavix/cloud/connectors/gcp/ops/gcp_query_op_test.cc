#include "kavix/cloud/connectors/gcp/ops/gcp_query_op.h"

#include <functional>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_availability_zones_op.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_project_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_regions_op.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_subnet_properties_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_query_testing.h"
#include "kavix/cloud/connectors/gcp/ops/get_cloud_function_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/get_host_project_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_ip_addresses_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_projects_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_serverless_vpc_locations_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_subnets_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_usable_subnets_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_vpc_connectors_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_vpc_op.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/base/string_util.h"

DECLARE_int32(curl_http_request_timeout_msecs);

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using I = GcpConnectorInterface;
using testing::GcpStandIn;
using testing::QueryOutcome;

class GcpQueryOpTest : public testing::QueryOpTest {};

constexpr char kOdd[] = "f/x?y#z %";
constexpr char kOddEscaped[] = "f%2Fx%3Fy%23z%20%25";

// The request each operation sends, read from the stand-in's log.
TEST_F(GcpQueryOpTest, EveryOperationsUrl) {
  const std::string fn_collection = "v1/projects/standin-project/locations/us-east1/functions";
  Put(fn_collection, std::string(R"({"name": "projects/standin-project/locations/us-east1/functions/)") +
                         kOdd + R"(", "status": "ACTIVE"})");
  struct Case {
    const char* label;
    std::function<QueryOutcome()> run;
    std::string target;
  };
  const std::string p = "/compute/v1/projects/standin-project";
  const std::vector<Case> cases = {
      {"subnets", [&] {
         auto r = Record<I::ListSubnetsParams>();
         r.region = "us-east1";
         r.subnets = std::make_shared<I::TextHashMap>();
         return Run<ListSubnetsOp>(std::move(r));
       }, p + "/regions/us-east1/subnetworks"},
      {"networks keep the trailing slash", [&] {
         auto r = Record<I::ListVpcParams>();
         r.networks = std::make_shared<std::vector<std::string>>();
         return Run<ListVpcOp>(std::move(r));
       }, p + "/global/networks/"},
      {"addresses of another project", [&] {
         auto r = Record<I::ListIpAddressesParams>();
         r.region = "us-east1";
         r.project_id = "other proj";
         return Run<ListIpAddressesOp>(std::move(r));
       }, "/compute/v1/projects/other%20proj/regions/us-east1/addresses"},
      {"projects", [&] {
         auto r = Record<I::ListProjectsParams>();
         r.projects = std::make_shared<std::vector<std::string>>();
         return Run<ListProjectsOp>(std::move(r));
       }, "/v1/projects"},
      {"project info of an empty project stays empty", [&] {
         auto r = Record<I::FetchProjectInfoParams>();
         r.result = std::make_shared<I::FetchProjectInfoResult>();
         return Run<FetchProjectInfoOp>(std::move(r));
       }, "/compute/v1/projects/"},
      {"regions", [&] {
         auto r = Record<I::FetchRegionsParams>();
         r.project_id = "standin-project";
         r.regions = std::make_shared<std::vector<std::string>>();
         return Run<FetchRegionsOp>(std::move(r));
       }, p + "/regions"},
      {"regions of P! and of an empty project", [&] {
         auto r = Record<I::FetchRegionsParams>();
         r.project_id = "P!";
         r.regions = std::make_shared<std::vector<std::string>>();
         auto out = Run<FetchRegionsOp>(r);
         r.project_id = "";
         const auto empty = Run<FetchRegionsOp>(r);
         EXPECT_EQ(empty.requests, std::vector<std::string>{"GET /compute/v1/projects//regions"});
         return out;
       }, "/compute/v1/projects/P%21/regions"},
      {"zones with the escaped filter", [&] {
         auto r = Record<I::FetchAvailabilityZonesParams>();
         r.region = "us-east1";
         r.result = std::make_shared<I::FetchAvailabilityZonesResult>();
         return Run<FetchAvailabilityZonesOp>(std::move(r));
       }, p + "/zones?filter=region%20eq%20https%3A%2F%2Fcompute.googleapis.com%2Fcompute%2Fv1%2F"
              "projects%2Fstandin-project%2Fregions%2Fus-east1"},
      {"network of a subnetwork", [&] {
         auto r = Record<I::FetchSubnetPropertiesParams>();
         r.subnet_name = "s";
         r.network_name = kOdd;
         r.region = std::make_shared<std::string>();
         return Run<FetchSubnetPropertiesOp>(std::move(r));
       }, p + "/global/networks/" + kOddEscaped},
      {"host project", [&] {
         auto r = Record<I::GetHostProjectParams>();
         r.project_id = "standin-project";
         r.host_project = std::make_shared<std::string>();
         return Run<GetHostProjectOp>(std::move(r));
       }, p + "/getXpnHost"},
      {"usable subnets", [&] {
         auto r = Record<I::ListUsableSubnetsParams>();
         r.project_id = "standin-project";
         r.region = "us-east1";
         r.subnets = std::make_shared<I::TextHashMap>();
         return Run<ListUsableSubnetsOp>(std::move(r));
       }, p + "/aggregated/subnetworks/listUsable"},
      {"connectors", [&] {
         auto r = Record<I::ListVPCConnectorsParams>();
         r.project_id = "standin-project";
         r.region = "us-east1";
         r.connectors = std::make_shared<I::TextHashMap>();
         return Run<ListVPCConnectorsOp>(std::move(r));
       }, "/v1beta1/projects/standin-project/locations/us-east1/connectors"},
      {"locations", [&] {
         auto r = Record<I::ListServerlessVPCLocationsParams>();
         r.project_id = "standin-project";
         r.locations = std::make_shared<std::vector<std::string>>();
         return Run<ListServerlessVPCLocationsOp>(std::move(r));
       }, "/v1beta1/projects/standin-project/locations"},
      {"a function whose name holds / ? # blank and % is one segment", [&] {
         auto r = Record<I::GetCloudFunctionInfoParams>();
         r.project_id = "standin-project";
         r.region = "us-east1";
         r.function_name = kOdd;
         r.result = std::make_shared<I::GetCloudFunctionInfoResult>();
         auto out = Run<GetCloudFunctionInfoOp>(r);
         EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
         EXPECT_TRUE(r.result->name.ends_with(kOdd));
         return out;
       }, "/v1/projects/standin-project/locations/us-east1/functions/" + std::string(kOddEscaped)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const QueryOutcome out = c.run();
    ASSERT_FALSE(out.requests.empty());
    EXPECT_EQ(out.requests[0], "GET " + c.target);
  }
}

// Every listing reads all pages; a token goes out escaped (the stand-in's
// tokens hold "+", "/" and "=" and it refuses one it cannot read).
TEST_F(GcpQueryOpTest, ListingsFollowEveryPage) {
  stand_in().SetPageSize(1);
  Put(std::string(kCompute) + "/regions/us-east1/addresses",
      R"({"name": "free", "address": "10.0.0.6"})");
  Put(std::string(kCompute) + "/regions/us-east1/addresses",
      R"({"name": "taken", "address": "10.0.0.5", "users": ["https://x/instances/vm1"]})");
  auto r = Record<I::ListIpAddressesParams>();
  r.region = "us-east1";
  std::shared_ptr<ListIpAddressesOp> op;
  const auto out = Run(std::move(r), &op);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(op->used_ip_addresses(), (std::unordered_set<std::string>{"10.0.0.5"}));
  ASSERT_EQ(out.requests.size(), 2U);
  EXPECT_EQ(out.requests[1], "GET " + std::string("/") + kCompute +
                                 "/regions/us-east1/addresses?pageToken=<masked>");
}

// A later page that fails and is resent is that page again: page 1's
// projects are not listed twice.
TEST_F(GcpQueryOpTest, AResentLaterPageDoesNotStartOver) {
  stand_in().SetPageSize(1);
  for (const char* id : {"p1", "p2", "p3"}) {
    Put("v1/projects", std::string(R"({"projectId": ")") + id + R"(", "lifecycleState": "ACTIVE"})");
  }
  GcpStandIn::Fault second;
  second.method = "GET";
  second.path_prefix = "/v1/projects";
  second.status = 503;
  second.count = 1;
  second.one_in = 2;
  stand_in().AddFault(second);
  auto r = Record<I::ListProjectsParams>();
  r.projects = std::make_shared<std::vector<std::string>>();
  const auto out = Run<ListProjectsOp>(r);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(*r.projects, (std::vector<std::string>{"p1", "p2", "p3"}));
  ASSERT_EQ(out.requests.size(), 4U);
  EXPECT_EQ(out.requests[1], out.requests[2]);
  EXPECT_EQ(out.pauses, std::vector<int>{5000});
}

// A listing outwaits the HTTP client's short default time-out.
TEST_F(GcpQueryOpTest, AListingHasTheLongRequestTimeout) {
  const int saved = FLAGS_curl_http_request_timeout_msecs;
  FLAGS_curl_http_request_timeout_msecs = 200;
  Put(std::string(kCompute) + "/aggregated/subnetworks/listUsable", "");
  GcpStandIn::Fault slow;
  slow.method = "GET";
  slow.status = 200;
  slow.delay_msecs = 1500;
  stand_in().AddFault(slow);
  auto r = Record<I::ListUsableSubnetsParams>();
  r.project_id = "standin-project";
  r.region = "us-east1";
  r.subnets = std::make_shared<I::TextHashMap>();
  const auto out = Run<ListUsableSubnetsOp>(std::move(r));
  FLAGS_curl_http_request_timeout_msecs = saved;
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(out.requests.size(), 1U);
}

// No token, JWT or key line reaches a log line or an error text while
// queries succeed, fail, are resent after an expiry and read pages.
TEST_F(GcpQueryOpTest, NoSecretInAnyLogLine) {
  const int saved_v = FLAGS_v;
  SetVerboseLogLevelForTesting(2);
  LogCapture log;
  std::vector<std::string> texts;
  stand_in().SetPageSize(1);
  Put(std::string(kCompute) + "/regions/us-east1/subnetworks",
      R"({"name": "a", "network": "https://x/global/networks/n1"})");
  Put(std::string(kCompute) + "/regions/us-east1/subnetworks",
      R"({"name": "b", "network": "https://x/global/networks/n2"})");
  for (int status : {200, 401, 404}) {
    stand_in().ClearFaults();
    if (status != 200) AddFault(status, 1, status == 401 ? "expired" : "");
    auto r = Record<I::ListSubnetsParams>();
    r.region = "us-east1";
    r.subnets = std::make_shared<I::TextHashMap>();
    const auto out = Run<ListSubnetsOp>(std::move(r));
    texts.push_back(out.detail);
    for (const auto& t : out.reports) texts.push_back(t);
  }
  stand_in().ExpireTokens();
  auto r = Record<I::ListSubnetsParams>();
  r.region = "us-east1";
  r.subnets = std::make_shared<I::TextHashMap>();
  const auto out = Run<ListSubnetsOp>(r);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(r.subnets->size(), 2U);
  SetVerboseLogLevelForTesting(saved_v);

  std::vector<std::string> secrets = stand_in().KnownSecrets();
  for (const auto& line : Split(env_.account().private_pem(), "\n", true, true)) {
    if (line.find("PRIVATE KEY") == std::string::npos) secrets.push_back(line);
  }
  ASSERT_GT(secrets.size(), 4U);
  const std::string all = log.text();
  EXPECT_NE(all.find("JSON output is "), std::string::npos) << "the verbose log was on";
  for (const auto& secret : secrets) {
    EXPECT_EQ(all.find(secret), std::string::npos) << "a secret in the log: " << secret.substr(0, 12);
    for (const auto& t : texts) EXPECT_EQ(t.find(secret), std::string::npos) << t;
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
