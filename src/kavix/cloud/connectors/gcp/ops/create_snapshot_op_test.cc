#include "kavix/cloud/connectors/gcp/ops/create_snapshot_op.h"

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_snapshot_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/snapshot_ops_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::GcpStandIn;

class CreateSnapshotOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.Prepare()) GTEST_SKIP() << "openssl could not make an RSA key pair";
  }
  // The params are moved into the op. A test that wants to see the result keeps its own copy of
  // the shared pointer beforehand.
  testing::StandInRig::Outcome Run(GcpConnectorInterface::CreateSnapshotParams p) {
    return rig_.Run(std::make_shared<CreateSnapshotOp>(std::move(p)));
  }
  testing::SnapshotRig rig_;
};

// A name never adds a path segment or begins a query.
TEST(SnapshotUrlsTest, NamesAreEscaped) {
  GcpConnectorInterface::CreateSnapshotParams p;
  // A full path, of which just the last part, z-1, may reach the URL.
  p.zone = "projects/p/zones/z-1";
  // With its slashes escaped the name can't climb out of /disks/, although the dots stay as they
  // are.
  p.disk_name = "d/../x";
  EXPECT_EQ(CreateSnapshotOp::CreateUrl("P", p), "P/zones/z-1/disks/d%2F..%2Fx/createSnapshot");
  // The zone is still set, so this also shows that a region takes its place. The ? and # would
  // otherwise begin a query and a fragment.
  p.region = "r?x#";
  p.disk_name = "d1";
  EXPECT_EQ(CreateSnapshotOp::CreateUrl("P", p), "P/regions/r%3Fx%23/disks/d1/createSnapshot");
  EXPECT_EQ(FetchSnapshotInfoOp::SnapshotUrl("P", "s/1?a"), "P/global/snapshots/s%2F1%3Fa");
}

TEST_F(CreateSnapshotOpTest, LocationsAndBodies) {
  // snapshot serves as trace label and as snapshot name, so the bodies differ by it and no case
  // meets the snapshot of another.
  struct Case {
    const char* snapshot;
    std::string zone;
    std::string region;
    GcpConnectorInterface::TextMap labels;
    std::string description;
    std::string target;  // below the project
    std::string body;
  };
  // A bare zone and a full zone URL must lead to the same target. The URL names a project p, yet
  // the request goes to the rig's project, since nothing but the last part of the zone is used.
  // The labels are given as b, a and expected sorted.
  const Case cases[] = {
      {"s-zone", "us-east1-b", "", {}, "", "/zones/us-east1-b/disks/d1/createSnapshot",
       R"({"description":"","name":"s-zone"})"},
      {"s-zone-url", "https://compute.googleapis.com/compute/v1/projects/p/zones/us-east1-b", "",
       {{"b", "2"}, {"a", "1"}}, "nightly", "/zones/us-east1-b/disks/d1/createSnapshot",
       R"({"description":"nightly","labels":{"a":"1","b":"2"},"name":"s-zone-url"})"},
      {"s-region", "", "us-east1", {}, "", "/regions/us-east1/disks/d1/createSnapshot",
       R"({"description":"","name":"s-region"})"},
      // The region wins over a zone.
      {"s-both", "us-east1-b", "us-east1", {}, "", "/regions/us-east1/disks/d1/createSnapshot",
       R"({"description":"","name":"s-both"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.snapshot);
    rig_.stand_in().ClearLog();
    // Without a wait the op ends with the answer to the POST, which is why no read of the snapshot
    // is expected below.
    auto p = rig_.CreateParams(c.snapshot, false);
    p.zone = c.zone;
    p.region = c.region;
    p.labels = c.labels;
    p.description = c.description;
    const auto out = Run(std::move(p));
    EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
    EXPECT_EQ(rig_.Targets("POST"),
              std::vector<std::string>{"/compute/v1/projects/standin-project" + c.target});
    EXPECT_EQ(rig_.stand_in().SnapshotRequestBody(c.snapshot), c.body);
    EXPECT_EQ(rig_.SnapshotGets(c.snapshot), 0);
  }
  // Neither: refused before anything is sent.
  rig_.stand_in().ClearLog();
  auto p = rig_.CreateParams("s-none", true);
  p.zone = "";
  const auto out = Run(std::move(p));
  EXPECT_EQ(out.type, ErrorProto::kInvalidRequest);
  EXPECT_EQ(out.detail, "Create snapshot from disk d1 failed as zone and region are empty.");
  // The whole log is looked at, not just the POSTs: the refusal comes before any request at all.
  EXPECT_TRUE(rig_.stand_in().Log().empty());
}

TEST_F(CreateSnapshotOpTest, WaitsUntilReady) {
  // Reads 1 and 2 don't find the snapshot, 3 and 4 find it unfinished and the fifth finds it
  // READY: 5 reads with 4 pauses between them.
  rig_.stand_in().SetSnapshotScript({.hidden_reads = 2, .pending_reads = 2});
  auto p = rig_.CreateParams("snap-1", true);
  p.description = "nightly";
  // Taken before p is moved into the op; the op fills the same record.
  auto result = p.result;
  const auto out = Run(std::move(p));
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(result->name, "snap-1");
  EXPECT_EQ(result->status, "READY");
  EXPECT_EQ(result->description, "nightly");
  EXPECT_FALSE(result->id.empty());
  // Not found twice (the retry delays of 1 and 2), then not ready twice.
  EXPECT_EQ(out.pauses, (std::vector<int>{5000, 8000, 5000, 5000}));
  EXPECT_EQ(rig_.SnapshotGets("snap-1"), 5);

  // The name is taken now: 409 counts as made, and is waited for too.
  rig_.stand_in().ClearLog();
  auto again = rig_.CreateParams("snap-1", false);
  // This run doesn't wait, so the record must stay empty even though the snapshot exists and is
  // counted as made.
  auto untouched = again.result;
  EXPECT_EQ(Run(std::move(again)).type, ErrorProto::kNoError);
  EXPECT_TRUE(untouched->id.empty());
  EXPECT_EQ(Run(rig_.CreateParams("snap-1", true)).type, ErrorProto::kNoError);
}

// Not-found answers count over the whole wait: the seventh ends it, also
// with not-ready answers between them.
TEST_F(CreateSnapshotOpTest, TheSeventhNotFoundEndsTheWait) {
  // Enough unfinished reads that the snapshot can't become READY before the not-found answers end
  // the wait.
  rig_.stand_in().SetSnapshotScript({.pending_reads = 1000});
  GcpStandIn::Fault every_other;
  every_other.method = "GET";
  every_other.path_prefix = "/compute/";
  every_other.status = 404;
  every_other.count = -1;
  // Every second GET is answered with 404, so CREATING and not found take turns.
  every_other.one_in = 2;
  rig_.stand_in().AddFault(every_other);
  const auto out = Run(rig_.CreateParams("snap-1", true));
  EXPECT_EQ(out.type, ErrorProto::kNonExistent);
  // The text comes from the child op that reads the snapshot and is passed on unchanged.
  EXPECT_EQ(out.detail, "Fetching snapshot info of snap-1 failed with error kNonExistent");
  // Seven CREATING and seven not-found answers. The 13 pauses alternate: 5 s after a CREATING
  // answer, and after the not-found ones 5, 8, 16, 30, 30 and 30 s. The CREATING answers between
  // them don't set the count back, and the seventh not-found answer brings no pause.
  EXPECT_EQ(rig_.SnapshotGets("snap-1"), 14);
  EXPECT_EQ(out.pauses, (std::vector<int>{5000, 5000, 5000, 8000, 5000, 16000, 5000, 30000, 5000,
                                          30000, 5000, 30000, 5000}));
}

TEST_F(CreateSnapshotOpTest, Failures) {
  // Process-wide, so it is put back at the end. The loop uses EXPECT alone, so a failing case
  // doesn't skip that.
  const int saved_deadline = FLAGS_kavix_cloud_gcp_snapshot_ready_deadline_secs;
  FLAGS_kavix_cloud_gcp_snapshot_ready_deadline_secs = 60;
  struct Case {
    const char* snapshot;
    std::string disk;
    GcpStandIn::ResourceScript script;
    int post_fault;  // 0: none
    ErrorProto::Type type;
    std::string detail;
    int posts;
    int gets;
  };
  // The reads: s-failed is unfinished once and FAILED at the second; s-slow is read at 0, 5 and so
  // on up to 60 s, which makes 13; s-nodisk fails at the POST, so no wait begins. For s-503 the
  // second POST works and a single read finds the snapshot READY.
  const Case cases[] = {
      {"s-failed", "d1", {.pending_reads = 1, .fail = true}, 0, ErrorProto::kCloudInternalError,
       "Creating snapshot s-failed failed: the service reports the snapshot as FAILED.", 1, 2},
      // CREATING for 60 s of the test's clock: a check every 5 s.
      {"s-slow", "d1", {.pending_reads = 1000}, 0, ErrorProto::kTimeout,
       "Creating snapshot s-slow failed: not READY within 60 secs (status \"CREATING\").", 1, 13},
      {"s-nodisk", "d9", {}, 0, ErrorProto::kNonExistent,
       "Creating snapshot s-nodisk failed with error kNonExistent", 1, 0},
      // One 503 is resent; a resend the service had already taken meets 409.
      {"s-503", "d1", {}, 503, ErrorProto::kNoError, "", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.snapshot);
    rig_.stand_in().ClearLog();
    // A fault or log entry left by one case would change the counts of the next.
    rig_.stand_in().ClearFaults();
    rig_.stand_in().SetSnapshotScript(c.script);
    // The count of the fault is left at its default, and the two POSTs expected for s-503 rest on
    // it hitting just the first one.
    if (c.post_fault) {
      GcpStandIn::Fault f;
      f.method = "POST";
      f.path_prefix = "/compute/";
      f.status = c.post_fault;
      rig_.stand_in().AddFault(f);
    }
    auto p = rig_.CreateParams(c.snapshot, true);
    p.disk_name = c.disk;
    const auto out = Run(std::move(p));
    EXPECT_EQ(out.type, c.type) << out.detail;
    EXPECT_EQ(out.detail, c.detail);
    EXPECT_EQ(rig_.Requests("POST", "/zones/"), c.posts);
    EXPECT_EQ(rig_.SnapshotGets(c.snapshot), c.gets);
  }
  FLAGS_kavix_cloud_gcp_snapshot_ready_deadline_secs = saved_deadline;
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
