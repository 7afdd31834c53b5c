#include "kavix/cloud/connectors/gcp/ops/fetch_subnet_properties_op.h"

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_availability_zones_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_query_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using I = GcpConnectorInterface;

class FetchSubnetPropertiesOpTest : public testing::QueryOpTest {
 protected:
  void SetUp() override {
    QueryOpTest::SetUp();
    if (IsSkipped()) return;
    stand_in().SetPageSize(2);
    const std::string zones = std::string(kCompute) + "/zones";
    const std::string region = "https://compute.googleapis.com/compute/v1/projects/standin-project/regions/";
    for (const char* z : {"us-east1-c", "us-east1-b", "us-east1-d"}) {
      Put(zones, std::string(R"({"name": ")") + z + R"(", "region": ")" + region + "us-east1\"}");
    }
    Put(zones, R"({"name": "us-east1-a", "region": "https://elsewhere/regions/us-east1"})");
    for (const char* z : {"us-central1-f", "us-central1-a", "us-central1-B"}) {
      Put(zones, std::string(R"({"name": ")") + z + R"(", "region": ")" + region + "us-central1\"}");
    }
    const std::string s = "https://compute.googleapis.com/compute/v1/projects/standin-project/regions/";
    Put(std::string(kCompute) + "/global/networks",
        R"({"name": "net", "subnetworks": [")" + s + "us-east1/subnetworks/default-2\", \"" + s +
            "us-central1/subnetworks/default/\", \"" + s + "us-east1/subnetworks/default\", \"" + s +
            "us-west9/subnetworks/empty\"]}");
    Put(std::string(kCompute) + "/global/networks",
        R"({"name": "broken", "subnetworks": ["bad/entry", ")" + s + "us-east1/subnetworks/x\"]}");
  }
};

TEST_F(FetchSubnetPropertiesOpTest, ZonesOfTheRegionInTheAnswersOrder) {
  auto r = Record<I::FetchAvailabilityZonesParams>();
  r.region = "us-east1";
  r.result = std::make_shared<I::FetchAvailabilityZonesResult>();
  r.result->zones = {"kept"};
  const auto out = Run<FetchAvailabilityZonesOp>(r);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(r.result->zones,
            (std::vector<std::string>{"kept", "us-east1-c", "us-east1-b", "us-east1-d"}));
  EXPECT_EQ(out.requests.size(), 2U);
  EXPECT_EQ(out.reports.front(), "Fetching Availability zones.");
}

TEST_F(FetchSubnetPropertiesOpTest, RegionAndSmallestZone) {
  struct Case {
    const char* network;
    const char* subnet;
    ErrorProto::Type type;
    const char* region;
    const char* zone;
    size_t requests;
  } cases[] = {
      // The first listed "default" (trailing "/" and all) wins; byte order
      // puts "B" before "a".
      {"net", "default", ErrorProto::kNoError, "us-central1", "us-central1-B", 3},
      {"net", "default-2", ErrorProto::kNoError, "us-east1", "us-east1-b", 3},
      {"net", "Default", ErrorProto::kInvalidRequest, "", "", 1},
      {"net", "empty", ErrorProto::kNonExistent, "", "", 2},
      {"broken", "x", ErrorProto::kCloudInternalError, "", "", 1},
      {"missing", "x", ErrorProto::kNonExistent, "", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.network) + " " + c.subnet);
    auto r = Record<I::FetchSubnetPropertiesParams>();
    r.network_name = c.network;
    r.subnet_name = c.subnet;
    r.region = std::make_shared<std::string>();
    r.zone = std::make_shared<std::string>();
    const auto out = Run<FetchSubnetPropertiesOp>(r);
    EXPECT_EQ(out.type, c.type) << out.detail;
    EXPECT_EQ(*r.region, c.region);
    EXPECT_EQ(*r.zone, c.zone);
    EXPECT_EQ(out.requests.size(), c.requests);
  }
}

TEST_F(FetchSubnetPropertiesOpTest, AFailedZoneListingNamesTheRegion) {
  GcpStandIn::Fault zones;
  zones.method = "GET";
  zones.path_prefix = "/compute/v1/projects/standin-project/zones";
  zones.status = 403;
  zones.count = 1;
  zones.code = "forbidden";
  stand_in().AddFault(zones);
  auto r = Record<I::FetchSubnetPropertiesParams>();
  r.network_name = "net";
  r.subnet_name = "default-2";
  r.region = std::make_shared<std::string>("before");
  const auto out = Run<FetchSubnetPropertiesOp>(r);
  EXPECT_EQ(out.type, ErrorProto::kPermissionDenied);
  EXPECT_EQ(out.detail, "Fetching zones of region us-east1 failed with error kPermissionDenied");
  EXPECT_EQ(*r.region, "before");
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
