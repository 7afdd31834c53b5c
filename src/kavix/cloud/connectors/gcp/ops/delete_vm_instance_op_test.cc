#include "kavix/cloud/connectors/gcp/ops/delete_vm_instance_op.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/disable_vm_protection_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_vm_ops_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;

constexpr char kProjectPath[] = "/compute/v1/projects/standin-project";

class DeleteVMInstanceOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    auto vm = testing::SeedVm(&rig_, "c1-vm-0", "RUNNING", "c1");
    vm.deletion_protection = true;
    rig_.family().SetInstance(vm);
    rig_.stand_in().mutate().SetAddress(testing::GcpTestEnv::kProject, DiskOpsRig::kRegion,
                                        "c1-vm-0", {"10.0.0.2", "INTERNAL", ""});
  }
  testing::RunOutcome<DeleteVMInstanceOp> Delete(const CloudClusterInfo& info,
                                                 const std::string& name = "c1-vm-0") {
    DeleteVMInstanceOp::Params p;
    p.vm_name = name;
    p.cluster_info = &info;
    return rig_.Run<DeleteVMInstanceOp>(std::move(p));
  }
  std::vector<std::string> Mutations() {
    std::vector<std::string> out;
    for (const auto& r : rig_.stand_in().Log()) {
      if (r.method != "GET") out.push_back(r.method + " " + r.target.substr(sizeof(kProjectPath) - 1));
    }
    return out;
  }
  bool Exists(const std::string& name) {
    return rig_.family()
        .GetInstance(testing::GcpTestEnv::kProject, DiskOpsRig::kZone, name)
        .has_value();
  }
  DiskOpsRig rig_;
  const CloudClusterInfo info_ = testing::ClusterInfo("c1");
  gflags::FlagSaver saver_;
};

TEST_F(DeleteVMInstanceOpTest, AddressThenProtectionThenInstance) {
  rig_.Context();
  rig_.stand_in().ClearLog();
  const auto out = Delete(info_);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(Mutations(),
            (std::vector<std::string>{
                "DELETE /regions/us-east1/addresses/c1-vm-0",
                "POST /zones/us-east1-b/instances/c1-vm-0/setDeletionProtection?deletionProtection=false",
                "DELETE /zones/us-east1-b/instances/c1-vm-0"}));
  EXPECT_FALSE(Exists("c1-vm-0"));
  EXPECT_FALSE(rig_.stand_in().mutate().GetAddress(testing::GcpTestEnv::kProject,
                                                   DiskOpsRig::kRegion, "c1-vm-0"));
}

TEST_F(DeleteVMInstanceOpTest, Outcomes) {
  // Flag off: the protected VM's DELETE is refused, and that is the error.
  FLAGS_kavix_cloud_enable_deletion_protection_proxy_vm = false;
  const auto refused = Delete(info_);
  EXPECT_EQ(refused.type, ErrorProto::kPermissionDenied);
  EXPECT_EQ(refused.detail, "Deleting instance c1-vm-0 failed with error kPermissionDenied");
  EXPECT_TRUE(Exists("c1-vm-0"));
  FLAGS_kavix_cloud_enable_deletion_protection_proxy_vm = true;

  // A failed protection step is recorded; the DELETE still goes (and
  // succeeds on a VM that was not protected).
  testing::SeedVm(&rig_, "c1-vm-0", "RUNNING", "c1");
  rig_.stand_in().AddFault(testing::Fault("POST", 403, 1, "", "forbidden"));
  const auto denied = Delete(info_);
  EXPECT_EQ(denied.type, ErrorProto::kPermissionDenied);
  EXPECT_EQ(denied.detail,
            "Disabling VM protection on instance c1-vm-0 failed with error: kPermissionDenied");
  EXPECT_FALSE(Exists("c1-vm-0"));

  // A VM that is gone ends the chain at the protection step.
  rig_.stand_in().ClearLog();
  const auto gone = Delete(info_);
  EXPECT_EQ(gone.type, ErrorProto::kNoError) << gone.detail;
  EXPECT_EQ(rig_.Requests("DELETE", "/instances/").size(), 0U);

  // No zone: refused before anything is sent, not read as "gone".
  rig_.stand_in().ClearLog();
  CloudClusterInfo bare;
  bare.set_name("c1");
  const auto no_zone = Delete(bare);
  EXPECT_EQ(no_zone.type, ErrorProto::kInvalidRequest);
  EXPECT_TRUE(Mutations().empty());
}

TEST_F(DeleteVMInstanceOpTest, DisableProtectionAlone) {
  DisableVMProtectionOp::Params p;
  p.vm_name = "c1-vm-0";
  p.zone = DiskOpsRig::kZone;
  ASSERT_EQ(rig_.Run<DisableVMProtectionOp>(p).type, ErrorProto::kNoError);
  EXPECT_FALSE(rig_.family()
                   .GetInstance(testing::GcpTestEnv::kProject, DiskOpsRig::kZone, "c1-vm-0")
                   ->deletion_protection);
  // No retry: a 503 is final.
  rig_.stand_in().AddFault(testing::Fault("POST", 503, 1));
  rig_.stand_in().ClearLog();
  EXPECT_EQ(rig_.Run<DisableVMProtectionOp>(p).type, ErrorProto::kRetry);
  EXPECT_EQ(rig_.Requests("POST", "/setDeletionProtection").size(), 1U);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
