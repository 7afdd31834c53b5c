#include "kavix/cloud/connectors/gcp/ops/batch_create_vm_instances_op.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_vm_ops_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;
using testing::GcpTestEnv;

class BatchCreateVMInstancesOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    rig_.stand_in().AddImage(GcpTestEnv::kProject, "img");
    rig_.family().set_creating_reads(0);
    info_ = testing::ClusterInfo("c1");
    auto* gcp = info_.mutable_provider_cluster_info()->mutable_gcp_cluster_info();
    gcp->set_machine_type("n2-standard-8");
    gcp->set_src_image_name("img");
    gcp->set_vpc_network_name("net");
    gcp->set_vpc_subnetwork_name("sub");
    gcp->set_num_hdds_per_vm(1);
  }
  // The operation keeps only a pointer to info_, which is valid because the fixture outlives the
  // run.
  testing::RunOutcome<BatchCreateVMInstancesOp> Create(int32_t start = 1) {
    BatchCreateVMInstancesOp::Params p;
    p.cloud_cluster_info = &info_;
    p.start_instance_num = start;
    return rig_.Run<BatchCreateVMInstancesOp>(std::move(p));
  }
  std::string Ip(const std::string& name) {
    const auto vm = rig_.family().GetInstance(GcpTestEnv::kProject, DiskOpsRig::kZone, name);
    return vm ? vm->network_ip : "<none>";
  }
  DiskOpsRig rig_;
  CloudClusterInfo info_;
  // Puts the flags back after each test; the parallel limit changed below would otherwise leak
  // into others.
  gflags::FlagSaver saver_;
};

TEST_F(BatchCreateVMInstancesOpTest, FiveVmsThreeAtATime) {
  info_.set_num_vms(5);
  const auto out = Create();
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(testing::InstancesWith(&rig_, "c1-vm-"),
            (std::vector<std::string>{"c1-vm-1", "c1-vm-2", "c1-vm-3", "c1-vm-4", "c1-vm-5"}));
  // Five VMs under a limit of 3 must reach exactly 3: fewer would mean that the limit is not used
  // fully, more that it is not kept.
  EXPECT_EQ(out.op->peak_in_flight(), 3);
  // Again, as a repeated run: everything exists already and counts as made.
  const auto again = Create();
  EXPECT_EQ(again.type, ErrorProto::kNoError) << again.detail;
}

TEST_F(BatchCreateVMInstancesOpTest, AddressesGoInNumberOrder) {
  info_.set_num_vms(2);
  info_.set_vm_ip_addresses(" 10.0.0.5 ,  10.0.0.6 ,, ");
  // Job 0 gets number 4 and the first address, job 1 number 5 and the second. The blank pieces in
  // the list must not count, or the batch would be refused for listing more than two.
  const auto out = Create(4);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(Ip("c1-vm-4"), "10.0.0.5");
  EXPECT_EQ(Ip("c1-vm-5"), "10.0.0.6");
  // Given addresses are not reserved again.
  EXPECT_TRUE(rig_.Requests("POST", "/addresses").empty());
}

TEST_F(BatchCreateVMInstancesOpTest, RefusedUpFront) {
  struct Case {
    int32_t num_vms;
    const char* addresses;
    const char* detail;
  };
  for (const auto& c : std::vector<Case>{
           {0, "", "The cluster asks for 0 VMs; at least 1 is needed"},
           {-2, "", "The cluster asks for -2 VMs; at least 1 is needed"},
           {3, "10.0.0.5,10.0.0.6", "The cluster lists 2 node addresses for 3 VMs"}}) {
    info_.set_num_vms(c.num_vms);
    info_.set_vm_ip_addresses(c.addresses);
    // Setting up the context comes before the log is cleared, so that requests it may make are not
    // taken for the operation's own.
    rig_.Context();
    rig_.stand_in().ClearLog();
    const auto out = Create();
    EXPECT_EQ(out.type, ErrorProto::kInvalidRequest);
    EXPECT_EQ(out.detail, c.detail);
    EXPECT_TRUE(rig_.stand_in().Log().empty());
  }
}

TEST_F(BatchCreateVMInstancesOpTest, FailureStopsNewStartsAndWaitsForTheRest) {
  // One at a time (a flag below 1 counts as 1): the first fails, the
  // others never start.
  FLAGS_kavix_cloud_gcp_max_vm_creation_reqs_in_parallel = 0;
  info_.set_num_vms(3);
  rig_.stand_in().AddFault(testing::Fault(
      "POST", 403, 1, "/compute/v1/projects/standin-project/zones/us-east1-b/instances", "forbidden"));
  const auto serial = Create();
  EXPECT_EQ(serial.type, ErrorProto::kPermissionDenied);
  EXPECT_EQ(serial.detail, "Creating instance c1-vm-1 failed with error kPermissionDenied");
  // Jobs 2 and 3 were passed over, not tried: the fault was used up by the first VM.
  EXPECT_EQ(serial.op->started(), 1);
  // Not even a disk was made for the second VM, so its creation had not begun.
  EXPECT_FALSE(rig_.family().GetDisk(GcpTestEnv::kProject, DiskOpsRig::kZone, "c1-vm-2-ssd-1"));

  // Three at a time, five VMs, the first insert fails: the two others in
  // flight run to their end before the operation does, and 4 and 5 never
  // start.
  FLAGS_kavix_cloud_gcp_max_vm_creation_reqs_in_parallel = 3;
  // A new name keeps this run's VMs apart from what the first run left behind.
  info_.set_name("c2");
  info_.set_num_vms(5);
  rig_.stand_in().AddFault(testing::Fault(
      "POST", 403, 1, "/compute/v1/projects/standin-project/zones/us-east1-b/instances", "forbidden"));
  const auto parallel = Create();
  EXPECT_EQ(parallel.type, ErrorProto::kPermissionDenied);
  EXPECT_EQ(parallel.op->started(), 3);
  // Three started and one failed, which leaves two.
  EXPECT_EQ(testing::InstancesWith(&rig_, "c2-vm-").size(), 2u);
  for (const auto& name : testing::InstancesWith(&rig_, "c2-vm-")) {
    // Checked right after the run returns: a batch that ended at the first error could leave these
    // VMs unfinished.
    EXPECT_EQ(rig_.family().GetInstance(GcpTestEnv::kProject, DiskOpsRig::kZone, name)->status,
              "RUNNING")
        << name << " was still being created when the batch ended";
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
