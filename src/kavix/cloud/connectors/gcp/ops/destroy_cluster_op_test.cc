#include "kavix/cloud/connectors/gcp/ops/destroy_cluster_op.h"

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_vm_ops_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;
using testing::GcpTestEnv;

constexpr char kBucket[] = "c1-images";
constexpr char kObject[] = "velantra/gcp/images/node.tar.gz";

class DestroyClusterOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    saved_image_ = FLAGS_kavix_cloud_gcp_cluster_delete_custom_image;
    saved_object_ = FLAGS_kavix_cloud_gcp_cluster_delete_compressed_raw_image_object;
    for (int i = 0; i < 3; ++i) testing::SeedVm(&rig_, "c1-vm-" + std::to_string(i), "RUNNING", "c1");
    // Belongs to cluster c1-vm-x but also starts with c1-vm-, so deleting by that name prefix
    // alone would wrongly take it.
    testing::SeedVm(&rig_, "c1-vm-x-vm-0", "RUNNING", "c1-vm-x");
    rig_.stand_in().AddImage(GcpTestEnv::kProject, "c1-image");
    rig_.stand_in().mutate().PutObject(kBucket, kObject, "raw");
    info_ = testing::ClusterInfo("c1");
    auto* gcp = info_.mutable_provider_cluster_info()->mutable_gcp_cluster_info();
    gcp->set_src_image_name("c1-image");
    gcp->set_bucket_name(kBucket);
    // The directory and the trailing slash are deliberate: the object name must still come out as
    // kObject, ending in node.tar.gz.
    gcp->set_src_image_file_path("/home/velantra/images/node.tar.gz/");
  }
  // The flags are global to the process, so values set by Destroy would otherwise carry over into
  // later tests.
  void TearDown() override {
    FLAGS_kavix_cloud_gcp_cluster_delete_custom_image = saved_image_;
    FLAGS_kavix_cloud_gcp_cluster_delete_compressed_raw_image_object = saved_object_;
  }

  testing::RunOutcome<DestroyClusterOp> Destroy(bool image, bool object) {
    FLAGS_kavix_cloud_gcp_cluster_delete_custom_image = image;
    FLAGS_kavix_cloud_gcp_cluster_delete_compressed_raw_image_object = object;
    DestroyClusterOp::Params p;
    // Points into the fixture, which outlives the run, as the operation needs.
    p.cloud_cluster_info = &info_;
    return rig_.Run<DestroyClusterOp>(std::move(p));
  }

  bool HasImage() { return rig_.stand_in().HasImage(GcpTestEnv::kProject, "c1-image"); }
  bool HasObject() { return rig_.stand_in().mutate().GetObject(kBucket, kObject).has_value(); }

  DiskOpsRig rig_;
  CloudClusterInfo info_;
  bool saved_image_ = false;
  bool saved_object_ = false;
};

TEST_F(DestroyClusterOpTest, EverythingOfTheClusterAndNothingElseThenAgain) {
  auto out = Destroy(true, true);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  // Three c1 VMs and the other cluster's one shared this prefix; one left means that exactly the
  // three are gone.
  EXPECT_TRUE(testing::InstancesWith(&rig_, "c1-vm-").size() == 1u);
  EXPECT_EQ(testing::InstancesWith(&rig_, "c1-vm-x"), (std::vector<std::string>{"c1-vm-x-vm-0"}));
  EXPECT_FALSE(HasImage());
  EXPECT_FALSE(HasObject());
  // What is gone counts as deleted.
  auto again = Destroy(true, true);
  EXPECT_EQ(again.type, ErrorProto::kNoError) << again.detail;
}

TEST_F(DestroyClusterOpTest, FlagsOffLeaveImageAndObject) {
  auto out = Destroy(false, false);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_TRUE(rig_.Requests("DELETE", "/global/images/").empty());
  EXPECT_TRUE(HasImage());
  EXPECT_TRUE(HasObject());
}

// The cases share one fixture and run in order: the second finishes the VM step that the first one
// broke off, and then fails at the image.
TEST_F(DestroyClusterOpTest, FailedStepEndsItBeforeTheLaterOnes) {
  const struct {
    const char* name;
    std::string path;
    bool image_left;
  } cases[] = {
      {"VM step", std::string("/compute/v1/projects/") + GcpTestEnv::kProject + "/zones/" +
                      DiskOpsRig::kZone + "/instances/c1-vm-1",
       true},
      {"image step", std::string("/compute/v1/projects/") + GcpTestEnv::kProject +
                         "/global/images/c1-image",
       true},
  };
  for (const auto& c : cases) {
    // The fault stays in force until ClearFaults, so repeating the request cannot get past it.
    rig_.stand_in().AddFault(testing::Fault("DELETE", 403, -1, c.path, "forbidden"));
    auto out = Destroy(true, true);
    EXPECT_EQ(out.type, ErrorProto::kPermissionDenied) << c.name;
    EXPECT_FALSE(out.detail.empty()) << c.name;
    EXPECT_EQ(HasImage(), c.image_left) << c.name;
    EXPECT_TRUE(HasObject()) << c.name;
    rig_.stand_in().ClearFaults();
  }
}

TEST_F(DestroyClusterOpTest, ObjectStepWithoutAFileNameIsRefused) {
  // Only a slash and blanks, so no file name can be taken from the path and the step must refuse
  // before deleting anything.
  info_.mutable_provider_cluster_info()->mutable_gcp_cluster_info()->set_src_image_file_path(" / ");
  auto out = Destroy(false, true);
  EXPECT_EQ(out.type, ErrorProto::kInvalidInput);
  EXPECT_TRUE(HasObject());
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
