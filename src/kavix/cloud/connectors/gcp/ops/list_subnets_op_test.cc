#include "kavix/cloud/connectors/gcp/ops/list_subnets_op.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_query_testing.h"
#include "kavix/cloud/connectors/gcp/ops/list_ip_addresses_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_vpc_op.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using I = GcpConnectorInterface;

class ListSubnetsOpTest : public testing::QueryOpTest {
 protected:
  std::string Subnets() const { return std::string(kCompute) + "/regions/us-east1/subnetworks"; }
  // Builds params for us-east1 whose map starts out as before. The caller keeps the shared
  // pointer, so it can read the map after the run.
  I::ListSubnetsParams Params(I::TextHashMap before) {
    auto r = Record<I::ListSubnetsParams>();
    r.region = "us-east1";
    r.subnets = std::make_shared<I::TextHashMap>(std::move(before));
    return r;
  }
};

// Five entries at two a page take three requests. The entry without a name is dropped, and so is
// "d", because "///" has no last part. The trailing slash after "net-2" does no harm, and "old"
// keeps the value the caller had put there.
TEST_F(ListSubnetsOpTest, SubnetToNetwork) {
  stand_in().SetPageSize(2);
  Put(Subnets(), R"({"name": "a", "network": "https://c/projects/p/global/networks/net-1"})");
  Put(Subnets(), R"({"name": "b", "network": "https://c/projects/p/global/networks/net-2/"})");
  Put(Subnets(), R"({"name": "", "network": "https://c/projects/p/global/networks/net-3"})");
  Put(Subnets(), R"({"name": "d", "network": "///"})");
  Put(Subnets(), R"({"name": "old", "network": "https://c/global/networks/new"})");
  auto r = Params({{"old", "kept"}});
  const auto out = Run<ListSubnetsOp>(r);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(*r.subnets, (I::TextHashMap{{"a", "net-1"}, {"b", "net-2"}, {"old", "kept"}}));
  EXPECT_EQ(out.requests.size(), 3U);
}

// A listing that fails on a later page hands over nothing of it.
TEST_F(ListSubnetsOpTest, AFailedListingLeavesTheMapAsItWas) {
  stand_in().SetPageSize(1);
  Put(Subnets(), R"({"name": "a", "network": "https://c/global/networks/net-1"})");
  Put(Subnets(), R"({"name": "b", "network": "https://c/global/networks/net-2"})");
  GcpStandIn::Fault second;
  second.method = "GET";
  second.status = 404;
  second.count = 1;
  // Lets the first request through and fails the second, so "a" has already been read when the
  // listing breaks off.
  second.one_in = 2;
  stand_in().AddFault(second);
  auto r = Params({{"x", "y"}});
  const auto out = Run<ListSubnetsOp>(r);
  EXPECT_EQ(out.type, ErrorProto::kNonExistent);
  EXPECT_EQ(out.detail, "Fetching subnets in region us-east1 failed with error kNonExistent");
  // "a" was gathered but never merged, because Complete does not run after a failure.
  EXPECT_EQ(*r.subnets, (I::TextHashMap{{"x", "y"}}));
}

// A single 429 is followed by one pause and one resend, and the op still succeeds. The progress
// report must carry the count 1 and appear exactly once.
TEST_F(ListSubnetsOpTest, RetryIsReportedWithItsCount) {
  Put(Subnets(), "");
  AddFault(429, 1);
  auto r = Params({});
  const auto out = Run<ListSubnetsOp>(r);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(out.pauses, std::vector<int>{5000});
  EXPECT_EQ(std::count(out.reports.begin(), out.reports.end(),
                       "Retrying fetching subnets. Retry count: 1"), 1);
}

// The names are loaded out of alphabetical order and one to a page, so the check fails if the op
// sorts them, loses a page or replaces "n0".
TEST_F(ListSubnetsOpTest, NetworksInOrderAfterWhatWasThere) {
  stand_in().SetPageSize(1);
  const std::string networks = std::string(kCompute) + "/global/networks";
  for (const char* n : {"n2", "n1", "n3"}) Put(networks, std::string(R"({"name": ")") + n + "\"}");
  auto r = Record<I::ListVpcParams>();
  r.networks = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"n0"});
  const auto out = Run<ListVpcOp>(r);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(*r.networks, (std::vector<std::string>{"n0", "n2", "n1", "n3"}));
}

// Only an address with users is taken, on whichever page it stands.
TEST_F(ListSubnetsOpTest, OnlyAddressesWithUsersAreTaken) {
  stand_in().SetPageSize(2);
  const std::string addresses = std::string(kCompute) + "/regions/us-east1/addresses";
  // This address returns as entry "e" on the third page, yet the expected set holds it once. "b"
  // has an empty user list and "c" has none at all, and both count as free.
  Put(addresses, R"({"name": "a", "address": "10.0.0.5", "users": ["https://c/instances/vm1"]})");
  Put(addresses, R"({"name": "b", "address": "10.0.0.6", "users": []})");
  Put(addresses, R"({"name": "c", "address": "10.0.0.7", "status": "RESERVED"})");
  Put(addresses, R"({"name": "d", "address": "10.0.0.8", "users": ["u1", "u2"]})");
  Put(addresses, R"({"name": "e", "address": "10.0.0.5", "users": ["u3"]})");
  auto r = Record<I::ListIpAddressesParams>();
  r.region = "us-east1";
  std::shared_ptr<ListIpAddressesOp> op;
  // The result is read from the op itself and not through the params, so this form of Run also
  // hands back the op.
  const auto out = Run(std::move(r), &op);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(op->used_ip_addresses(), (std::unordered_set<std::string>{"10.0.0.5", "10.0.0.8"}));
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
