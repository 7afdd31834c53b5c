#include "kavix/cloud/connectors/gcp/ops/delete_snapshot_op.h"

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/create_snapshot_op.h"
#include "kavix/cloud/connectors/gcp/ops/snapshot_ops_testing.h"
#include "open_util/base/log_capture_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::GcpStandIn;

TEST(DeleteSnapshotOpTest, Outcomes) {
  testing::SnapshotRig rig;
  if (!rig.Prepare()) GTEST_SKIP() << "openssl could not make an RSA key pair";
  const bool saved_wait = FLAGS_wait_until_snapshot_deletion;
  const int saved_deadline = FLAGS_kavix_cloud_gcp_snapshot_deletion_deadline_secs;
  FLAGS_kavix_cloud_gcp_snapshot_deletion_deadline_secs = 60;
  struct Case {
    const char* snapshot;
    bool exists;
    bool wait;
    int lag_reads;
    int fault_status;  // on the DELETE, or with `fault_on_get` on the checks
    bool fault_on_get;
    ErrorProto::Type type;
    std::string detail;
    int deletes;
    int gets;
    std::vector<int> pauses;
  };
  const std::vector<int> kResends = {5000, 8000, 16000, 30000, 30000, 30000, 30000};
  const Case cases[] = {
      {"s-wait", true, true, 2, 0, false, ErrorProto::kNoError, "", 1, 3, {5000, 5000}},
      {"s-nowait", true, false, 2, 0, false, ErrorProto::kNoError, "", 1, 0, {}},
      // Gone already: a re-run teardown succeeds.
      {"s-gone", false, true, 0, 0, false, ErrorProto::kNoError, "", 1, 0, {}},
      {"s-down", true, true, 0, 503, false, ErrorProto::kRetry,
       "Deleting snapshot s-down failed with error kRetry", 8, 0, kResends},
      {"s-check", true, true, 2, 403, true, ErrorProto::kPermissionDenied,
       "Fetching snapshot info of s-check failed with error kPermissionDenied", 1, 1, {}},
      // Still there after 60 s of the test's clock.
      {"s-stuck", true, true, 1000, 0, false, ErrorProto::kTimeout,
       "Deleting snapshot s-stuck failed: still present after 60 secs.", 1, 13,
       std::vector<int>(12, 5000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.snapshot);
    rig.stand_in().ClearFaults();
    if (c.exists) {
      rig.stand_in().SetSnapshotScript({.delete_lag_reads = c.lag_reads});
      ASSERT_EQ(rig.Run(std::make_shared<CreateSnapshotOp>(rig.CreateParams(c.snapshot, false)))
                    .type,
                ErrorProto::kNoError);
    }
    if (c.fault_status) {
      GcpStandIn::Fault f;
      f.method = c.fault_on_get ? "GET" : "DELETE";
      f.path_prefix = "/compute/";
      f.status = c.fault_status;
      f.count = -1;
      f.code = "forbidden";
      rig.stand_in().AddFault(f);
    }
    FLAGS_wait_until_snapshot_deletion = c.wait;
    rig.stand_in().ClearLog();
    LogCapture log;
    GcpConnectorInterface::DeleteSnapshotParams p;
    static_cast<GcpConnectorInterface::BaseParams&>(p) = rig.Base();
    p.snapshot_name = c.snapshot;
    const auto out = rig.Run(std::make_shared<DeleteSnapshotOp>(std::move(p)));
    EXPECT_EQ(out.type, c.type) << out.detail;
    EXPECT_EQ(out.detail, c.detail);
    EXPECT_EQ(rig.Requests("DELETE", "/global/snapshots/"), c.deletes);
    EXPECT_EQ(rig.SnapshotGets(c.snapshot), c.gets);
    EXPECT_EQ(out.pauses, c.pauses);
    if (c.fault_status == 503) {
      for (int i = 1; i <= 7; ++i) EXPECT_TRUE(log.Logged(google::INFO, "Retry attempt " + std::to_string(i)));
    }
  }
  FLAGS_wait_until_snapshot_deletion = saved_wait;
  FLAGS_kavix_cloud_gcp_snapshot_deletion_deadline_secs = saved_deadline;
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
