#include "kavix/cloud/connectors/gcp/ops/wait_for_disks_state_op.h"

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_disk_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_disk_ops_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;
using testing::Fault;

class WaitForDisksStateOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    saved_deadline_ = FLAGS_kavix_cloud_gcp_disk_wait_deadline_secs;
  }
  void TearDown() override { FLAGS_kavix_cloud_gcp_disk_wait_deadline_secs = saved_deadline_; }

  testing::RunOutcome<WaitForDisksStateOp> Wait(const std::string& state = "READY") {
    WaitForDisksStateOp::Params p;
    p.zone = DiskOpsRig::kZone;
    p.disk_name_prefix = "vm-1-";
    p.desired_state = state;
    p.region = DiskOpsRig::kRegion;
    return rig_.Run<WaitForDisksStateOp>(std::move(p));
  }

  DiskOpsRig rig_;
  int saved_deadline_ = 0;
};

TEST_F(WaitForDisksStateOpTest, EndsWhenEveryListedDiskShowsTheState) {
  // Nothing listed: done after one listing, no waiting message.
  const auto none = Wait();
  EXPECT_EQ(none.type, ErrorProto::kNoError);
  EXPECT_EQ(none.op->polls(), 1);

  auto creating = rig_.Disk("vm-1-hdd-0", "CREATING");
  creating.reads_to_ready = 2;
  // The first two listings see CREATING and the third sees READY, which gives three polls with two
  // pauses of 5000 ms between them.
  rig_.family().SetDisk(creating);
  rig_.family().SetDisk(rig_.Disk("vm-1-ssd-0"));
  const auto out = Wait("READY");
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(out.op->polls(), 3);
  EXPECT_EQ(out.pauses, (std::vector<int>{5000, 5000}));
  int waiting = 0;
  for (const auto& r : out.reports) waiting += r.starts_with("Waiting for disk to go to state READY. Elapsed time: ");
  EXPECT_EQ(waiting, 2);
  EXPECT_NE(std::find(out.reports.begin(), out.reports.end(),
                      "Waiting for disk to go to state READY. Elapsed time: 10 secs"),
            out.reports.end());
}

TEST_F(WaitForDisksStateOpTest, OneDiskNeverReadyEndsAtTheDeadline) {
  FLAGS_kavix_cloud_gcp_disk_wait_deadline_secs = 60;
  rig_.family().SetDisk(rig_.Disk("vm-1-hdd-0"));
  auto stuck = rig_.Disk("vm-1-hdd-1", "CREATING");
  // Far more reads than the deadline leaves room for, so this disk stays in CREATING while the
  // other one is ready. One lagging disk has to hold the whole wait.
  stuck.reads_to_ready = 1000000;
  rig_.family().SetDisk(stuck);
  const auto out = Wait("READY");
  EXPECT_EQ(out.type, ErrorProto::kTimeout) << out.detail;
  // Listings at 0, 5, ... 55 seconds make 12, and one more at 60 makes 13; both counts are
  // accepted.
  EXPECT_GE(out.op->polls(), 12);
  EXPECT_LE(out.op->polls(), 13);

  // A failed listing ends the wait with its error.
  rig_.stand_in().AddFault(Fault("GET", 403, 1, "/compute/v1/projects/", "forbidden"));
  // The stuck disk is still seeded, so a wait that passed over the failed listing would end in
  // kTimeout instead.
  const auto denied = Wait();
  EXPECT_EQ(denied.type, ErrorProto::kPermissionDenied);
  EXPECT_EQ(denied.detail, "Listing disks failed with error kPermissionDenied");
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
