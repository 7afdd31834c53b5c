#include "kavix/cloud/connectors/gcp/ops/list_disks_op.h"

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_disk_ops_testing.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;
using testing::Fault;

TEST(ListDisksUrlTest, FilterAndPageToken) {
  const std::string p = "https://c/compute/v1/projects/p1";
  EXPECT_EQ(ListDisksOp::ListUrl(p, "us-east1-b", "", "", ""), p + "/zones/us-east1-b/disks");
  EXPECT_EQ(ListDisksOp::ListUrl(p, "us-east1-b", "", "abc", ""),
            p + "/zones/us-east1-b/disks?filter=name%20eq%20abc.%2A");
  EXPECT_EQ(ListDisksOp::ListUrl(p, "us-east1-b", "", "abc", "t/1"),
            p + "/zones/us-east1-b/disks?filter=name%20eq%20abc.%2A&pageToken=t%2F1");
  EXPECT_EQ(ListDisksOp::ListUrl(p, "us-east1-b", "", "", "t1"),
            p + "/zones/us-east1-b/disks?pageToken=t1");
  // The regional listing is never filtered.
  EXPECT_EQ(ListDisksOp::ListUrl(p, "us-east1-b", "us-east1", "abc", "t1"),
            p + "/regions/us-east1/disks?pageToken=t1");
}

class ListDisksOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
  }

  testing::RunOutcome<ListDisksOp> List(const std::string& prefix, const std::string& region,
                                        bool sizes = true) {
    ListDisksOp::Params p;
    p.zone = DiskOpsRig::kZone;
    p.region = region;
    p.disk_name_prefix = prefix;
    p.collect_disk_sizes = sizes;
    return rig_.Run<ListDisksOp>(std::move(p));
  }

  std::vector<std::string> Names(const ListDisksResult& r) {
    std::vector<std::string> out;
    for (const auto& d : r.items()) out.push_back(d.name());
    return out;
  }

  DiskOpsRig rig_;
};

TEST_F(ListDisksOpTest, ZonalPagesThenRegionalPagesWithTheFirstSizeKept) {
  for (const char* name : {"c1-a", "c1-b", "c1-c", "c10-x", "other"}) {
    auto d = rig_.Disk(name);
    d.size_gb = 1;
    rig_.family().SetDisk(d);
  }
  for (const char* name : {"c1-a", "r-1", "r-2"}) {
    auto d = rig_.Disk(name);
    d.regional = true;
    d.location = DiskOpsRig::kRegion;
    d.replica_zones = {"us-east1-b", "us-east1-c"};
    d.size_gb = 2;
    rig_.family().SetDisk(d);
  }
  rig_.family().set_page_size(2);
  const auto out = List("c1-", DiskOpsRig::kRegion);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  ASSERT_TRUE(out.op->result());
  // The regex prefix: "c10-x" does not match "c1-.*".
  EXPECT_EQ(Names(*out.op->result()),
            (std::vector<std::string>{"c1-a", "c1-b", "c1-c", "c1-a", "r-1", "r-2"}));
  EXPECT_EQ(out.op->disk_size_map()->at("c1-a"), 1);
  EXPECT_EQ(out.op->disk_size_map()->at("r-2"), 2);
  const auto gets = rig_.Requests("GET", "/disks");
  ASSERT_EQ(gets.size(), 4U);
  EXPECT_TRUE(gets[0].target.ends_with("/zones/us-east1-b/disks?filter=name%20eq%20c1-.%2A"));
  EXPECT_TRUE(gets[1].target.ends_with("?filter=name%20eq%20c1-.%2A&pageToken=<masked>"));
  EXPECT_TRUE(gets[2].target.ends_with("/regions/us-east1/disks"));
  EXPECT_EQ(rig_.family().Listings(),
            (std::vector<std::string>{"zones/us-east1-b:", "zones/us-east1-b:page-2",
                                      "regions/us-east1:", "regions/us-east1:page-2"}));
}

TEST_F(ListDisksOpTest, AResentPageDoesNotRepeatTheFirst) {
  for (const char* name : {"a", "b", "c"}) rig_.family().SetDisk(rig_.Disk(name));
  rig_.family().set_page_size(2);
  auto fault = Fault("GET", 503, 1);
  fault.one_in = 2;  // the second listing request: page 2
  rig_.stand_in().AddFault(fault);
  const auto out = List("", "");
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(Names(*out.op->result()), (std::vector<std::string>{"a", "b", "c"}));
  const auto gets = rig_.Requests("GET", "/disks");
  ASSERT_EQ(gets.size(), 3U);
  EXPECT_EQ(gets[1].status, 503);
  // The refused page 2 is asked for again, not page 1.
  EXPECT_EQ(rig_.family().Listings(),
            (std::vector<std::string>{"zones/us-east1-b:", "zones/us-east1-b:page-2"}));
  EXPECT_EQ(out.pauses, std::vector<int>{5000});
}

TEST_F(ListDisksOpTest, EmptyAndFailedListings) {
  const auto empty = List("none-", "");
  EXPECT_EQ(empty.type, ErrorProto::kNoError);
  ASSERT_TRUE(empty.op->result());
  EXPECT_EQ(empty.op->result()->items_size(), 0);
  EXPECT_TRUE(empty.op->disk_size_map()->empty());

  rig_.stand_in().AddFault(Fault("GET", 404, 1));
  const auto missing = List("", "");
  EXPECT_EQ(missing.type, ErrorProto::kNonExistent);
  EXPECT_EQ(missing.detail, "Listing disks failed with error kNonExistent");
  EXPECT_FALSE(missing.op->result());
  EXPECT_TRUE(missing.pauses.empty());

  // Pages that lead back to a page already read: an error, not a walk
  // without end.
  rig_.stand_in().ClearLog();
  auto looping = Fault("GET", 200, 20);
  looping.body = R"({"items": [{"name": "a"}], "nextPageToken": "t-1"})";
  rig_.stand_in().AddFault(looping);
  const auto loop = List("", "");
  EXPECT_EQ(loop.type, ErrorProto::kCloudInternalError) << loop.detail;
  EXPECT_EQ(rig_.Requests("GET", "/disks").size(), 2U);
  EXPECT_EQ(loop.op->result()->items_size(), 2);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
