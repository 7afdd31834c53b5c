#include "kavix/cloud/connectors/gcp/ops/delete_disk_op.h"

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_disk_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_disk_ops_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;
using testing::Fault;

class DeleteDiskOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    saved_wait_ = FLAGS_wait_until_disk_deletion;
    saved_deadline_ = FLAGS_kavix_cloud_gcp_disk_wait_deadline_secs;
  }
  void TearDown() override {
    FLAGS_wait_until_disk_deletion = saved_wait_;
    FLAGS_kavix_cloud_gcp_disk_wait_deadline_secs = saved_deadline_;
  }

  testing::RunOutcome<DeleteDiskOp> Delete(const std::string& name, const std::string& region = "") {
    DeleteDiskOp::Params p;
    p.zone = DiskOpsRig::kZone;
    p.region = region;
    p.disk_name = name;
    return rig_.Run<DeleteDiskOp>(std::move(p));
  }

  DiskOpsRig rig_;
  bool saved_wait_ = true;
  int saved_deadline_ = 0;
};

// Its own rule: rejected requests are resent too, a conflict and a
// transport failure are not, and an expired token is renewed first.
TEST_F(DeleteDiskOpTest, RetryRule) {
  FLAGS_wait_until_disk_deletion = false;
  struct Case {
    int status;
    const char* code;
    ErrorProto::Type type;  // of the last answer when resent for ever
    bool resent;
  };
  const Case cases[] = {
      {400, "", ErrorProto::kPermissionDenied, true},
      {401, "", ErrorProto::kPermissionDenied, true},
      {403, "forbidden", ErrorProto::kPermissionDenied, true},
      {408, "", ErrorProto::kTimeout, true},
      {429, "", ErrorProto::kRetry, true},
      {500, "", ErrorProto::kRetry, true},
      {503, "", ErrorProto::kRetry, true},
      {409, "", ErrorProto::kAlreadyExists, false},
      {308, "", ErrorProto::kResumeIncomplete, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    rig_.stand_in().ClearFaults();
    rig_.stand_in().ClearLog();
    rig_.stand_in().AddFault(Fault("DELETE", c.status, -1, "/compute/v1/projects/", c.code));
    const auto out = Delete("d-" + std::to_string(c.status));
    EXPECT_EQ(out.type, c.type) << out.detail;
    EXPECT_EQ(rig_.Requests("DELETE", "/disks/").size(), c.resent ? 8U : 1U);
    if (c.resent) {
      EXPECT_EQ(out.pauses, (std::vector<int>{5000, 8000, 16000, 30000, 30000, 30000, 30000}));
    }
  }
  // A connection dropped: not resent.
  rig_.stand_in().ClearFaults();
  rig_.stand_in().ClearLog();
  auto drop = Fault("DELETE", 0, -1);
  drop.drop_connection = true;
  rig_.stand_in().AddFault(drop);
  const auto dropped = Delete("d-drop");
  EXPECT_EQ(dropped.type, ErrorProto::kTransportError) << dropped.detail;
  // No resend of the operation's own (the HTTP client may reconnect once
  // when a kept connection was closed under it).
  EXPECT_TRUE(dropped.pauses.empty());

  // An expired token: renewed, then the disk goes.
  rig_.stand_in().ClearFaults();
  rig_.family().SetDisk(rig_.Disk("d-exp"));
  rig_.stand_in().ExpireTokens();
  const int logins = rig_.stand_in().token_requests();
  const auto renewed = Delete("d-exp");
  EXPECT_EQ(renewed.type, ErrorProto::kNoError) << renewed.detail;
  EXPECT_EQ(rig_.stand_in().token_requests(), logins + 1);
  EXPECT_FALSE(rig_.family().GetDisk(testing::GcpTestEnv::kProject, DiskOpsRig::kZone, "d-exp"));
}

TEST_F(DeleteDiskOpTest, WaitEndsWhenTheDiskIsGone) {
  // Already gone: the DELETE's 404 and one GET's 404.
  const auto gone = Delete("never-there");
  EXPECT_EQ(gone.type, ErrorProto::kNoError) << gone.detail;
  EXPECT_EQ(rig_.Requests("GET", "/disks/never-there").size(), 1U);

  // Still found twice after the DELETE (answers scripted), then gone.
  auto regional = rig_.Disk("r-1");
  regional.regional = true;
  regional.location = DiskOpsRig::kRegion;
  rig_.family().SetDisk(regional);
  auto found = Fault("GET", 200, 2, "/compute/v1/projects/standin-project/regions/us-east1/disks/r-1");
  found.body = R"({"name": "r-1", "status": "DELETING"})";
  rig_.stand_in().AddFault(found);
  const auto out = Delete("r-1", DiskOpsRig::kRegion);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(rig_.Requests("DELETE", "/regions/us-east1/disks/r-1").size(), 1U);
  EXPECT_EQ(rig_.Requests("GET", "/regions/us-east1/disks/r-1").size(), 3U);
  EXPECT_EQ(out.pauses, (std::vector<int>{5000, 5000}));

  // Never gone: a time-out at the deadline, about one read per interval.
  FLAGS_kavix_cloud_gcp_disk_wait_deadline_secs = 60;
  auto stuck = Fault("GET", 200, -1);
  stuck.body = R"({"name": "s-1", "status": "DELETING"})";
  rig_.stand_in().AddFault(stuck);
  rig_.family().SetDisk(rig_.Disk("s-1"));
  const auto held = Delete("s-1");
  EXPECT_EQ(held.type, ErrorProto::kTimeout) << held.detail;
  const size_t gets = rig_.Requests("GET", "/disks/s-1").size();
  EXPECT_GE(gets, 12U);
  EXPECT_LE(gets, 13U);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
