#include "kavix/cloud/connectors/gcp/ops/fetch_snapshot_info_op.h"

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/snapshot_ops_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::GcpStandIn;
using FetchResult = GcpConnectorInterface::FetchSnapshotInfoResult;

// A reply as the service sends it: ids and the size as strings.
constexpr char kGolden[] =
    R"({"kind": "compute#snapshot", "id": "31", "creationTimestamp": "t", "name": "snap-1",
 "description": "nightly", "status": "READY",
 "sourceDisk": "https://compute/projects/p1/zones/z/disks/d1", "sourceDiskId": "30",
 "diskSizeGb": "10", "storageBytes": "1024", "labels": {"tier": "gold", "note": ""},
 "labelFingerprint": "lf=", "storageLocations": ["us"]})";

TEST(FetchSnapshotInfoOpTest, Replies) {
  testing::SnapshotRig rig;
  if (!rig.Prepare()) GTEST_SKIP() << "openssl could not make an RSA key pair";
  struct Case {
    const char* name;
    int status;
    std::string body;
    int count;
    ErrorProto::Type type;
    std::string detail;
    FetchResult result;
    int gets;
  };
  FetchResult before;
  before.name = "old";
  before.labels = {{"stale", "x"}};
  FetchResult golden;
  golden.id = "31";
  golden.name = "snap-1";
  golden.description = "nightly";
  golden.status = "READY";
  golden.source_disk = "d1";
  golden.labels = {{"note", ""}, {"tier", "gold"}};
  golden.disk_size_gb = 10;
  FetchResult bare;
  bare.name = "snap-2";
  bare.disk_size_gb = 0;
  FetchResult blank;
  blank.disk_size_gb = 0;
  const Case cases[] = {
      {"golden", 200, kGolden, 1, ErrorProto::kNoError, "", golden, 1},
      // Keys the reply lacks empty the record's fields: the labels it held
      // go, the size is 0.
      {"bare", 200, R"({"name":"snap-2","sourceDisk":""})", 1, ErrorProto::kNoError, "", bare, 1},
      {"missing", 404, "", 1, ErrorProto::kNonExistent,
       "Fetching snapshot info of missing failed with error kNonExistent", before, 1},
      {"flaky", 503, "", 1, ErrorProto::kNonExistent,
       "Fetching snapshot info of flaky failed with error kNonExistent", before, 2},
      {"down", 503, "", -1, ErrorProto::kRetry,
       "Fetching snapshot info of down failed with error kRetry", before, 8},
      {"html", 200, "<html>busy</html>", 1, ErrorProto::kCloudInternalError,
       "Unable to parse SnapshotInfo response.", blank, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.stand_in().ClearFaults();
    rig.stand_in().ClearLog();
    GcpStandIn::Fault f;
    f.method = "GET";
    f.path_prefix = "/compute/";
    f.status = c.status;
    f.count = c.count;
    f.body = c.body;
    rig.stand_in().AddFault(f);
    GcpConnectorInterface::FetchSnapshotInfoParams p;
    static_cast<GcpConnectorInterface::BaseParams&>(p) = rig.Base();
    p.snapshot_name = c.name;
    p.project_id = "other-project";
    p.result = std::make_shared<FetchResult>(before);
    auto out = rig.Run(std::make_shared<FetchSnapshotInfoOp>(p));
    EXPECT_EQ(out.type, c.type) << out.detail;
    EXPECT_EQ(out.detail, c.detail);
    EXPECT_EQ(p.result->id, c.result.id);
    EXPECT_EQ(p.result->name, c.result.name);
    EXPECT_EQ(p.result->description, c.result.description);
    EXPECT_EQ(p.result->status, c.result.status);
    EXPECT_EQ(p.result->source_disk, c.result.source_disk);
    EXPECT_EQ(p.result->labels, c.result.labels);
    EXPECT_EQ(p.result->disk_size_gb, c.result.disk_size_gb);
    const auto targets = rig.Targets("GET");
    ASSERT_EQ(static_cast<int>(targets.size()), c.gets);
    EXPECT_EQ(targets[0], std::string("/compute/v1/projects/other-project/global/snapshots/") + c.name);
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
