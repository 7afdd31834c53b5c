#include "kavix/cloud/connectors/gcp/ops/get_subnet_info_op.h"

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_query_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::QueryOpTest;

class GetSubnetInfoOpTest : public QueryOpTest {
 protected:
  void SetUp() override {
    QueryOpTest::SetUp();
    if (IsSkipped()) return;
    Put(std::string(kCompute) + "/regions/us-east1/subnetworks",
        R"({"name": "net-a", "id": "7", "gatewayAddress": "10.0.0.1",
            "ipCidrRange": "10.0.0.0/24", "network": "https://x/global/networks/n1",
            "stackType": "IPV4_ONLY"})");
    Put("compute/v1/projects/host-proj/regions/us-east1/subnetworks",
        R"({"name": "net-a", "gatewayAddress": "10.9.0.1", "ipCidrRange": "10.9.0.0/16"})");
  }
  GetSubnetInfoOp::Params Params(const std::string& name) {
    auto p = Record<GetSubnetInfoOp::Params>();
    p.subnet_name = name;
    p.region = "us-east1";
    return p;
  }
};

TEST_F(GetSubnetInfoOpTest, NamesAndTheirUrls) {
  struct Case {
    const char* name;
    const char* target;  // "" : refused before sending
    const char* gateway;
  } cases[] = {
      {"net-a", "/compute/v1/projects/standin-project/regions/us-east1/subnetworks/net-a", "10.0.0.1"},
      {"host-proj/net-a", "/compute/v1/projects/host-proj/regions/us-east1/subnetworks/net-a",
       "10.9.0.1"},
      {" host-proj / net-a ", "/compute/v1/projects/host-proj/regions/us-east1/subnetworks/net-a",
       "10.9.0.1"},
      {"host-proj/net-a/extra", "/compute/v1/projects/host-proj/regions/us-east1/subnetworks/net-a",
       "10.9.0.1"},
      {"/net-a", "", ""},
      {"host-proj/", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<GetSubnetInfoOp> op;
    const auto out = Run(Params(c.name), &op);
    if (*c.target == '\0') {
      EXPECT_EQ(out.type, ErrorProto::kInvalidRequest);
      EXPECT_TRUE(out.requests.empty());
      EXPECT_FALSE(op->result());
      continue;
    }
    EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
    EXPECT_EQ(out.requests, std::vector<std::string>{std::string("GET ") + c.target});
    ASSERT_TRUE(op->result());
    EXPECT_EQ(op->result()->gateway_address(), c.gateway);
  }
}

// The retry pattern every query shares, shown on the subnet lookup.
TEST_F(GetSubnetInfoOpTest, FailuresAndResends) {
  struct Case {
    const char* label;
    int status;
    int count;
    const char* code;
    const char* body;
    ErrorProto::Type type;
    size_t requests;
    std::vector<int> pauses;
    int logins;
  } cases[] = {
      {"503 always", 503, -1, "", "", ErrorProto::kRetry, 8,
       {5000, 8000, 16000, 30000, 30000, 30000, 30000}, 0},
      {"503 then 200", 503, 1, "", "", ErrorProto::kNoError, 2, {5000}, 0},
      {"404", 404, 1, "", "", ErrorProto::kNonExistent, 1, {}, 0},
      {"401 plain", 401, 1, "", "", ErrorProto::kPermissionDenied, 1, {}, 0},
      {"401 expired", 401, 1, "expired", "", ErrorProto::kNoError, 2, {5000}, 1},
      {"203", 203, 1, "", "", ErrorProto::kInvalidRequest, 1, {}, 0},
      {"205", 205, 1, "", "", ErrorProto::kInvalidRequest, 1, {}, 0},
      {"usage limit", 403, 1, "userRateLimitExceeded", "", ErrorProto::kNoError, 2, {5000}, 0},
      {"403 other", 403, 1, "forbidden", "", ErrorProto::kPermissionDenied, 1, {}, 0},
      {"not json", 200, 1, "", "<html>oops</html>", ErrorProto::kCloudInternalError, 1, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    stand_in().ClearFaults();
    AddFault(c.status, c.count, c.code, c.body);
    std::shared_ptr<GetSubnetInfoOp> op;
    const auto out = Run(Params("net-a"), &op);
    EXPECT_EQ(out.type, c.type) << out.detail;
    EXPECT_EQ(out.requests.size(), c.requests);
    EXPECT_EQ(out.pauses, c.pauses);
    EXPECT_EQ(out.logins, c.logins);
    if (c.type == ErrorProto::kNoError) {
      EXPECT_EQ(op->num_retries(), 0);
      ASSERT_TRUE(op->result());
      EXPECT_EQ(op->result()->ip_cidr_range(), "10.0.0.0/24");
    } else if (c.type != ErrorProto::kCloudInternalError) {
      EXPECT_EQ(out.detail, "GetSubnetInfo failed with error " + base::Error::ToString(c.type));
    }
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
