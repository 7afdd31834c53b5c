#include "kavix/cloud/connectors/gcp/ops/create_cluster_op.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/destroy_cluster_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_cluster_ops_testing.h"
#include "kavix/cloud/connectors/gcp/ops/wait_for_vms_state_op.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::GcpTestEnv;
using Strings = std::vector<std::string>;

class CreateClusterOpTest : public testing::ClusterOpsTest {
 protected:
  // Hands over the address of info_ rather than a copy, so edits made before the call are what
  // gets deployed. The fixture member outlives the run, as the operation requires of its
  // description.
  Outcome<CreateClusterOp> Create() {
    CreateClusterOp::Params p;
    p.cloud_cluster_info = &info_;
    return Run<CreateClusterOp>(std::move(p));
  }
  bool HasImage() { return stand_in().HasImage(GcpTestEnv::kProject, kImage); }
  bool HasObject() { return stand_in().mutate().GetObject(kBucket, kObject).has_value(); }
  static std::string Word(const Strings& argv, const std::string& flag) {
    for (const auto& w : argv) {
      if (w.starts_with(flag)) return w.substr(flag.size());
    }
    return "<none>";
  }
};

TEST_F(CreateClusterOpTest, MissingImageIsUploadedAndBuiltThenTheClusterFormedAndRegistered) {
  const auto out = Create();
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  // The whole list is compared, so a step out of place, a repeated one or an unexpected rollback
  // fails the test.
  EXPECT_EQ(out.op->steps(),
            (Strings{"CheckIfImageExists", "AuthenticateGCloudCommands", "UploadImageFile",
                     "CreateImage", "CreateInstances", "WaitForDesiredVMState", "GetSubnetInfo",
                     "IssueCreateCluster", "IssueRegisterTargetRequest"}));
  EXPECT_TRUE(HasImage());
  EXPECT_TRUE(HasObject());
  EXPECT_EQ(C1Nodes(), (Strings{"c1-vm-1", "c1-vm-2", "c1-vm-3"}));
  // The two nodes belonging to another cluster must survive the deployment untouched.
  EXPECT_EQ(ForeignNodes().size(), 2u);
  EXPECT_TRUE(Has(out.reports, "Successfully created the cluster."));
  EXPECT_TRUE(Has(out.reports, "Successfully registered the external target."));
  const auto runs = ProgramRuns();
  // The cluster creator runs first and register-target second; an assertion because both entries
  // are indexed below.
  ASSERT_EQ(runs.size(), 2u);
  // The node addresses as the wait listed the nodes, only this cluster's.
  std::string ips;
  for (const auto& n : C1Nodes()) {
    ips += (ips.empty() ? "" : ",") + family().GetInstance(GcpTestEnv::kProject, kZone, n)->network_ip;
  }
  EXPECT_EQ(Word(runs[0], "-node_ips="), ips);
  EXPECT_EQ(Word(runs[0], "-subnet_mask="), "255.255.255.0");
  EXPECT_EQ(Word(runs[0], "-subnet_gateway="), "10.0.0.1");
  EXPECT_EQ(Word(runs[1], "-node_ips="), ips);
  // The password must not reach the log on the way through the commands and requests.
  EXPECT_EQ(log_.text().find(kPassword), std::string::npos);
}

// Checks which leading steps are taken depending on where the image is found. An image in another
// project skips even the existence check and goes straight to the VMs.
TEST_F(CreateClusterOpTest, WhereTheNodesBootFrom) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    Strings first_steps;
    int image_posts;
  };
  // In this order: the first case builds the image.
  const Case cases[] = {
      // An image whose name only begins the same way is not this one.
      {"longer name only", [this] {
         stand_in().AddImage(GcpTestEnv::kProject, std::string(kImage) + "-old");
       }, {"CheckIfImageExists", "AuthenticateGCloudCommands", "UploadImageFile", "CreateImage",
           "CreateInstances"}, 1},
      // A ready image is used: nothing authorised, uploaded or built.
      {"existing image", [this] { stand_in().AddImage(GcpTestEnv::kProject, kImage); },
       {"CheckIfImageExists", "CreateInstances"}, 0},
      {"another project's image", [this] {
         stand_in().AddImage("image-proj", kImage);
         // This edit stays in info_ for the rest of the test, which is harmless to the other cases
         // because this one comes last.
         info_.mutable_provider_cluster_info()->mutable_gcp_cluster_info()->set_src_image_project_id(
             "image-proj");
       }, {"CreateInstances", "WaitForDesiredVMState"}, 0},
  };
  info_.set_type(CloudClusterInfo::kSmall);
  info_.set_num_vms(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    // Drops the requests of the previous case; otherwise the one image POST of the first case
    // would also be counted in the second, which expects none.
    stand_in().ClearLog();
    const auto out = Create();
    ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
    const Strings& steps = out.op->steps();
    // Guards the iterator range below, which would run past the end of a shorter step list.
    ASSERT_GE(steps.size(), c.first_steps.size());
    EXPECT_EQ(Strings(steps.begin(), steps.begin() + c.first_steps.size()), c.first_steps);
    EXPECT_EQ(steps.back(), "IssueCreateCluster");
    EXPECT_EQ(Requests("POST", "/global/images"), c.image_posts);
    // Not next-generation: no register-target run.
    EXPECT_EQ(ProgramRuns().size(), 1u);
    // The recorded command lines pile up in this file, so it is removed to let the next case count
    // its own run alone.
    std::filesystem::remove(dir_ + "/program_argv");
  }
}

TEST_F(CreateClusterOpTest, ASharedSubnetworkIsReadInItsHostProject) {
  stand_in().PutResource(
      std::string("compute/v1/projects/host-proj/regions/") + kRegion + "/subnetworks",
      R"({"name": "sub", "gatewayAddress": "10.9.0.1", "ipCidrRange": "10.9.0.0/16"})");
  auto* gcp = info_.mutable_provider_cluster_info()->mutable_gcp_cluster_info();
  gcp->set_vpc_network_name("host-proj/net");
  gcp->set_vpc_subnetwork_name("host-proj/sub");
  info_.set_type(CloudClusterInfo::kSmall);
  info_.set_num_vms(1);
  const auto out = Create();
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(Requests("GET", "/projects/host-proj/regions/us-east1/subnetworks/sub"), 1);
  const auto runs = ProgramRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(Word(runs[0], "-subnet_gateway="), "10.9.0.1");
  EXPECT_EQ(Word(runs[0], "-subnet_mask="), "255.255.0.0");
}

TEST_F(CreateClusterOpTest, FailuresFromTheNodesOnRollBackOnceAndSpareTheOtherCluster) {
  // Both flags are on so that the rollback is expected to remove the image and its uploaded object
  // as well as the VMs.
  FLAGS_kavix_cloud_gcp_cluster_delete_custom_image = true;
  FLAGS_kavix_cloud_gcp_cluster_delete_compressed_raw_image_object = true;
  struct Case {
    const char* name;
    std::function<void()> setup;
    ErrorProto::Type type;
    std::string detail;
    // Counts both programs together: for the failing register-target that is 1 creator run plus 11
    // register-target runs, 12 in all.
    size_t program_runs;
  };
  const Case cases[] = {
      {"creator exits 13", [this] { Env("VELANTRA_GCP_PROGRAM_EXITS", "13"); },
       ErrorProto::kCloudClusterCreateError, "13", 1},
      // The first run and its 10 retries.
      {"register-target fails every time", [this] { Env("VELANTRA_GCP_PROGRAM_EXITS", "0,11"); },
       ErrorProto::kCloudClusterCreateError, "11", 1 + 11},
      {"no such subnetwork",
       [this] {
         info_.mutable_provider_cluster_info()->mutable_gcp_cluster_info()->set_vpc_subnetwork_name(
             "gone");
       },
       ErrorProto::kNonExistent, "", 0},
      {"a VM that never runs",
       [this] {
         family().set_insert_running_reads(-1);
         // Bounds the wait for a VM that never reaches the running state. The loop does not
         // restore this flag, so the case stays last.
         FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs = 60;
       },
       ErrorProto::kTimeout, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the exit codes of the previous case and must come before setup, which may set its
    // own.
    Env("VELANTRA_GCP_PROGRAM_EXITS", "0");
    c.setup();
    log_.Clear();
    const auto out = Create();
    EXPECT_EQ(out.type, c.type) << out.detail;
    EXPECT_NE(out.detail.find(c.detail), std::string::npos) << out.detail;
    const Strings& steps = out.op->steps();
    // Exactly one, so a failure handled twice would be noticed.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "RollbackClusterCreate"), 1);
    EXPECT_TRUE(out.op->rolled_back());
    EXPECT_EQ(ProgramRuns().size(), c.program_runs);
    EXPECT_TRUE(C1Nodes().empty());
    EXPECT_FALSE(HasImage());
    EXPECT_FALSE(HasObject());
    EXPECT_EQ(ForeignNodes().size(), 2u);
    if (c.program_runs > 1) EXPECT_NE(log_.text().find("Failed to register external target : "), std::string::npos);
    // Cases that fail before a program starts may have no such file; remove() then returns false
    // without throwing.
    std::filesystem::remove(dir_ + "/program_argv");
    // Undoes what a setup may have changed, or the later cases would fail for an earlier case's
    // reason.
    family().set_insert_running_reads(1);
    info_.mutable_provider_cluster_info()->mutable_gcp_cluster_info()->set_vpc_subnetwork_name("sub");
  }
}

TEST_F(CreateClusterOpTest, WithoutRollbackWhatIsLeftIsTold) {
  FLAGS_velantra_gcp_disable_rollback_cluster_create_on_failure = true;
  Env("VELANTRA_GCP_PROGRAM_EXITS", "13");
  const auto out = Create();
  EXPECT_EQ(out.type, ErrorProto::kCloudClusterCreateError) << out.detail;
  EXPECT_FALSE(out.op->rolled_back());
  EXPECT_EQ(Requests("DELETE", "/"), 0);
  EXPECT_EQ(C1Nodes().size(), 3u);
  // The image was built in this run, hence true. The two checks after it pin the wording itself,
  // since comparing with LeftBehind alone would accept whatever text it returned.
  EXPECT_TRUE(Has(out.reports, CreateClusterOp::LeftBehind(info_, true)));
  EXPECT_TRUE(Has(out.reports, "the VMs named c1-vm-<n>"));
  EXPECT_TRUE(Has(out.reports, "the image c1-image and the object gs://c1-images/" +
                                   std::string(kObject)));
}

// Covers refused descriptions and failures of the commands that run ahead of CreateInstances.
// Neither may send a DELETE or an instance POST, because no node of this cluster exists yet.
TEST_F(CreateClusterOpTest, FailuresBeforeTheNodesDestroyNothing) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    ErrorProto::Type type;
    std::string detail;
  };
  const Case cases[] = {
      {"next generation without a target",
       [this] {
         info_.mutable_provider_cluster_info()->mutable_gcp_cluster_info()->clear_external_target();
       },
       ErrorProto::kInvalidRequest, CreateClusterOp::kNoExternalTarget},
      {"no zone",
       [this] {
         info_.mutable_provider_cluster_info()->mutable_gcp_cluster_info()->clear_availability_zone();
       },
       ErrorProto::kInvalidRequest, "names no zone"},
      {"upload fails", [this] { Env("GSUTIL_STANDIN_SCRIPT", "1"); },
       ErrorProto::kCloudClusterCreateError, "exit code: 1"},
      {"gcloud fails", [this] { Env("GCLOUD_STAND_IN_EXIT", "1"); },
       ErrorProto::kCloudClusterCreateError, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Some setups clear fields of info_. Without restoring this copy, the missing target of the
    // first case would still be there when the second expects the missing zone to be named.
    const CloudClusterInfo saved = info_;
    c.setup();
    stand_in().ClearLog();
    const auto out = Create();
    EXPECT_EQ(out.type, c.type) << out.detail;
    EXPECT_NE(out.detail.find(c.detail), std::string::npos) << out.detail;
    EXPECT_FALSE(out.op->rolled_back());
    EXPECT_EQ(Requests("DELETE", "/"), 0);
    EXPECT_EQ(Requests("POST", "/instances"), 0);
    EXPECT_TRUE(C1Nodes().empty());
    info_ = saved;
    // Environment variables outlive the case that set them, so a failing upload would otherwise be
    // carried into the next one.
    for (const char* n : {"GSUTIL_STANDIN_SCRIPT", "GCLOUD_STAND_IN_EXIT"}) ::unsetenv(n);
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
