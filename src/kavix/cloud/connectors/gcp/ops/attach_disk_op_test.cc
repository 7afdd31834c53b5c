#include "kavix/cloud/connectors/gcp/ops/attach_disk_op.h"
#include "kavix/cloud/connectors/gcp/ops/detach_disk_op.h"

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_disk_ops_testing.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;
using testing::Fault;
using testing::GcpDiskFamily;

// Attachment and detachment through the instance of the stand-in: both
// send and compare the whole device name.
class AttachDetachTest : public ::testing::Test {
 protected:
  // The skip returns from here, so nothing below touches a rig that is not ok, and the test is
  // reported as skipped, not failed.
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    GcpDiskFamily::Instance vm;
    vm.project = testing::GcpTestEnv::kProject;
    vm.zone = DiskOpsRig::kZone;
    vm.name = "vm-1";
    auto boot = rig_.Disk("vm-1-boot");
    rig_.family().SetDisk(boot);
    // The device name "boot" differs from its disk's name "vm-1-boot", so a lookup by disk name in
    // place of device name would show up in the tests.
    vm.disks.push_back({"boot", GcpDiskFamily::DiskUrl(FLAGS_kavix_cloud_gcp_compute_host, boot)});
    // Another device whose name is the last "-" piece of the one attached
    // below.
    auto other = rig_.Disk("vm-1-other");
    rig_.family().SetDisk(other);
    vm.disks.push_back({"2", GcpDiskFamily::DiskUrl(FLAGS_kavix_cloud_gcp_compute_host, other)});
    rig_.family().SetInstance(vm);
    // This disk exists but hangs on no VM: attaching has a source to use, and the device is there
    // to detach only after an attach has run.
    rig_.family().SetDisk(rig_.Disk("data-disk-2"));
  }

  // A complete, valid request. Tests change one field of it to reach a refusal or another outcome,
  // and leave wait_for_attach at its default, which makes the operation wait.
  AttachDiskOp::Params Attach() {
    AttachDiskOp::Params p;
    p.zone = DiskOpsRig::kZone;
    p.instance_name = "vm-1";
    p.project_id = testing::GcpTestEnv::kProject;
    p.disk_name = "data-disk-2";
    p.device_name = "data-disk-2";
    p.type = "PERSISTENT";
    p.mode = "READ_WRITE";
    return p;
  }
  DetachDiskOp::Params Detach() {
    DetachDiskOp::Params p;
    p.zone = DiskOpsRig::kZone;
    p.instance_name = "vm-1";
    p.project_id = testing::GcpTestEnv::kProject;
    p.device_name = "data-disk-2";
    return p;
  }
  // Needs vm-1 to be stored, as SetUp does. The names come in the order in which the devices were
  // attached, so the tests compare whole lists.
  std::vector<std::string> Devices() {
    std::vector<std::string> out;
    const auto vm = rig_.family().GetInstance(testing::GcpTestEnv::kProject, DiskOpsRig::kZone, "vm-1");
    for (const auto& d : vm->disks) out.push_back(d.device_name);
    return out;
  }

  DiskOpsRig rig_;
};

TEST_F(AttachDetachTest, AttachThenDetachTheWholeDeviceName) {
  // The new device shows at the third read of the VM, so the operation has to go on reading after
  // the attach was accepted.
  rig_.family().set_attach_reads(3);
  const auto attached = rig_.Run<AttachDiskOp>(Attach());
  ASSERT_EQ(attached.type, ErrorProto::kNoError) << attached.detail;
  const auto posts = rig_.Requests("POST", "/attachDisk");
  ASSERT_EQ(posts.size(), 1U);
  EXPECT_EQ(posts[0].target, "/compute/v1/projects/standin-project/zones/us-east1-b/instances/vm-1/attachDisk");
  Json::Value body;
  ASSERT_TRUE(JsonUtil::ConvertStringToJSON(posts[0].body, &body));
  EXPECT_EQ(body["deviceName"].asString(), "data-disk-2");
  EXPECT_EQ(body["source"].asString(),
            rig_.Prefix() + "/zones/us-east1-b/disks/data-disk-2");
  // Seen at the third read of the VM: two waits of 5 and 8 s, each with
  // its progress message.
  EXPECT_EQ(rig_.Requests("GET", "/instances/vm-1").size(), 3U);
  EXPECT_EQ(attached.pauses, (std::vector<int>{5000, 8000}));
  int waiting = 0;
  // Each comparison adds 0 or 1. Only the start of the message is matched, so the text after it
  // may vary.
  for (const auto& r : attached.reports) waiting += r.starts_with("Waiting for the disk to get attached.");
  EXPECT_EQ(waiting, 2);
  EXPECT_EQ(Devices(), (std::vector<std::string>{"boot", "2", "data-disk-2"}));

  rig_.family().set_detach_reads(2);
  const auto detached = rig_.Run<DetachDiskOp>(Detach());
  ASSERT_EQ(detached.type, ErrorProto::kNoError) << detached.detail;
  const auto detach_posts = rig_.Requests("POST", "/detachDisk");
  ASSERT_EQ(detach_posts.size(), 1U);
  EXPECT_TRUE(detach_posts[0].target.ends_with("/instances/vm-1/detachDisk?deviceName=data-disk-2"));
  // The device name travels in the query alone, so the body has to be empty.
  EXPECT_EQ(detach_posts[0].body, "");
  // Device "2" stays: only the named device went.
  EXPECT_EQ(Devices(), (std::vector<std::string>{"boot", "2"}));
}

// Pins the bound on the waiting: seven reads with six pauses between them, 5 + 8 + 16 + 30 + 30 +
// 30 = 119 s, and then a timeout.
TEST_F(AttachDetachTest, NeverConfirmedIsATimeout) {
  rig_.family().set_attach_reads(-1);
  const auto attached = rig_.Run<AttachDiskOp>(Attach());
  EXPECT_EQ(attached.type, ErrorProto::kTimeout) << attached.detail;
  EXPECT_EQ(rig_.Requests("GET", "/instances/vm-1").size(), 7U);
  EXPECT_EQ(attached.pauses, (std::vector<int>{5000, 8000, 16000, 30000, 30000, 30000}));

  // "boot" never leaves.
  rig_.family().set_detach_reads(-1);
  // The attach above left seven reads of the same VM in the log; without this the count below
  // would be 14.
  rig_.stand_in().ClearLog();
  auto p = Detach();
  p.device_name = "boot";
  const auto detached = rig_.Run<DetachDiskOp>(p);
  EXPECT_EQ(detached.type, ErrorProto::kTimeout) << detached.detail;
  EXPECT_EQ(rig_.Requests("GET", "/instances/vm-1").size(), 7U);
}

TEST_F(AttachDetachTest, RefusalsAndOutcomes) {
  // Missing parameters: refused before any request.
  auto no_project = Attach();
  // The message lists all the parameters, so the empty one shows as nothing after its label.
  no_project.project_id = "";
  const auto a = rig_.Run<AttachDiskOp>(no_project);
  EXPECT_EQ(a.type, ErrorProto::kInvalidRequest);
  EXPECT_EQ(a.detail,
            "Invalid attach disk request with some missing required parameter. Device Name: "
            "data-disk-2, Source Disk Name: data-disk-2, VM Name: vm-1, Zone: us-east1-b, "
            "Project ID: ");
  auto no_device = Detach();
  no_device.device_name = "";
  const auto d = rig_.Run<DetachDiskOp>(no_device);
  EXPECT_EQ(d.type, ErrorProto::kInvalidRequest);
  // The log has not been cleared since the start of the test, so this covers both refusals at
  // once.
  EXPECT_TRUE(rig_.Requests("POST", "/compute/").empty());

  // 409 is a failure for attach, not retried.
  rig_.stand_in().AddFault(Fault("POST", 409, 1));
  // The fault answers a single request. A retry would have gone through, so ending with
  // kAlreadyExists shows that there was none.
  const auto conflict = rig_.Run<AttachDiskOp>(Attach());
  EXPECT_EQ(conflict.type, ErrorProto::kAlreadyExists);
  EXPECT_EQ(conflict.detail, "Attaching disk data-disk-2 failed with error kAlreadyExists");

  // A 429, then the attach without a wait: no VM read.
  rig_.stand_in().ClearLog();
  rig_.stand_in().AddFault(Fault("POST", 429, 1));
  auto no_wait = Attach();
  no_wait.wait_for_attach = false;
  const auto retried = rig_.Run<AttachDiskOp>(no_wait);
  EXPECT_EQ(retried.type, ErrorProto::kNoError) << retried.detail;
  // One pause, between the refused request and its repetition.
  EXPECT_EQ(retried.pauses, std::vector<int>{5000});
  EXPECT_TRUE(rig_.Requests("GET", "/instances/").empty());

  // Detach from a VM that is gone: 404, then the wait finds no VM.
  auto gone = Detach();
  gone.instance_name = "vm-gone";
  const auto none = rig_.Run<DetachDiskOp>(gone);
  EXPECT_EQ(none.type, ErrorProto::kNoError) << none.detail;
  // A single read is enough: a VM that does not exist counts as having lost the device, so the
  // operation succeeds despite the 404.
  EXPECT_EQ(rig_.Requests("GET", "/instances/vm-gone").size(), 1U);

  // Attach to a VM that is gone: the 404 is the error.
  auto missing = Attach();
  missing.instance_name = "vm-gone";
  EXPECT_EQ(rig_.Run<AttachDiskOp>(missing).type, ErrorProto::kNonExistent);

  // The device name reaches the query escaped.
  auto odd = Detach();
  odd.device_name = "a b/c";
  // The space becomes %20 and the slash %2F. A bare slash or space would not survive as part of
  // the query value.
  EXPECT_TRUE(DetachDiskOp::DetachUrl("P", odd).ends_with("?deviceName=a%20b%2Fc"));
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
