#pragma once

// Fixture of the cluster-level operation tests: the stand-in with a
// subnetwork and a foreign cluster "c1-vm-x" in the zone, every outside
// program pointed at its stand-in (gcloud, gsutil, the cluster creator and
// the register-target program), an image file on disk, and a description
// of cluster "c1" whose image is missing. Operations run on a real serial
// runner with waits scaled down.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_authorize_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_cluster_program_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_cluster_program_testing.h"
#include "kavix/cloud/connectors/gcp/ops/issue_cluster_create_request_op.h"
#include "kavix/cloud/connectors/gcp/ops/issue_register_target_request_op.h"
#include "kavix/cloud/connectors/gcp/ops/login_op.h"
#include "kavix/cloud/connectors/gcp/ops/upload_file_to_storage_op.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in_disks.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_test_env.h"
#include "open_util/base/log_capture_testing.h"

namespace velantra::kavix::cloud::gcp::testing {

class ClusterOpsTest : public ::testing::Test {
 protected:
  static constexpr char kZone[] = "us-east1-b";
  static constexpr char kRegion[] = "us-east1";
  static constexpr char kImage[] = "c1-image";
  static constexpr char kBucket[] = "c1-images";
  static constexpr char kObject[] = "velantra/gcp/images/node image.tar.gz";
  static constexpr char kPassword[] = "p@ss 'w;rd' $HOME";

  template <typename Op>
  struct Outcome {
    int32_t type = -1;
    std::string detail;
    std::vector<std::string> reports;
    std::shared_ptr<Op> op;
  };

  void SetUp() override {
    if (!env_.account().ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    scratch_ = std::make_unique<TestScratch>("gcp_cluster_ops");
    dir_ = scratch_->dir();
    FLAGS_kavix_cloud_gcp_gcloud_auth_cmd =
        std::string(GCLOUD_STAND_IN) + " auth activate-service-account";
    FLAGS_kavix_cloud_gcp_gcloud_config_dir = dir_ + "/gcloud";
    Env("GCLOUD_STAND_IN_ARGS_FILE", dir_ + "/gcloud_args");
    FLAGS_kavix_cloud_gcp_gsutil_copy_cmd = std::string(GSUTIL_STAND_IN) + " cp";
    std::ofstream(dir_ + "/token") << Context()->access_token();
    Env("GSUTIL_STANDIN_TOKEN_FILE", dir_ + "/token");
    Env("GSUTIL_STANDIN_CA_FILE", stand_in().ca_file());
    Env("GSUTIL_STANDIN_CONNECT_TO", stand_in().ConnectToList());
    Env("GSUTIL_STANDIN_ARGV_FILE", dir_ + "/gsutil_argv");
    FLAGS_velantra_gcp_cloud_cluster_creator_bin_path = GCP_CLUSTER_CREATOR_STAND_IN;
    FLAGS_velantra_gcp_register_target_bin_path = GCP_REGISTER_TARGET_STAND_IN;
    FLAGS_gcp_cluster_password = kPassword;
    Env("VELANTRA_GCP_PROGRAM_ARGV_FILE", dir_ + "/program_argv");
    Env("VELANTRA_GCP_PROGRAM_EXPECT_PASSWORD", kPassword);
    stand_in().PutResource(
        std::string("compute/v1/projects/") + GcpTestEnv::kProject + "/regions/" + kRegion +
            "/subnetworks",
        R"({"name": "sub", "gatewayAddress": "10.0.0.1", "ipCidrRange": "10.0.0.0/24"})");
    for (int i = 1; i <= 2; ++i) SeedVm("c1-vm-x-vm-" + std::to_string(i), "c1-vm-x");
    image_file_ = dir_ + "/node image.tar.gz";
    std::ofstream(image_file_) << "raw image";

    info_.set_name("c1");
    info_.set_num_vms(3);
    info_.set_type(CloudClusterInfo::kNextGen);
    auto* gcp = info_.mutable_provider_cluster_info()->mutable_gcp_cluster_info();
    gcp->set_availability_zone(kZone);
    gcp->set_region(kRegion);
    gcp->set_machine_type("n2-standard-8");
    gcp->set_src_image_name(kImage);
    gcp->set_bucket_name(kBucket);
    gcp->set_src_image_file_path(image_file_);
    gcp->set_authentication_filepath(dir_ + "/sa key.json");
    gcp->set_vpc_network_name("net");
    gcp->set_vpc_subnetwork_name("sub");
    gcp->set_num_hdds_per_vm(2);
    auto* target = gcp->mutable_external_target();
    target->set_project_id(GcpTestEnv::kProject);
    target->set_bucket_name("c1-tier");
    target->set_target_name("c1-target");
    target->set_client_email_id(env_.account().email());
    target->set_client_private_key_file_path(dir_ + "/target key.pem");
    target->set_tier_type("kStandard");
  }

  void TearDown() override { scratch_.reset(); }

  void Env(const std::string& name, const std::string& value) { scratch_->Env(name, value); }

  GcpStandIn& stand_in() { return env_.stand_in(); }
  GcpDiskFamily& family() { return env_.stand_in().disks(); }

  void SeedVm(const std::string& name, const std::string& cluster,
              const std::string& status = "RUNNING") {
    GcpDiskFamily::Instance vm;
    vm.project = GcpTestEnv::kProject;
    vm.zone = kZone;
    vm.name = name;
    vm.status = status;
    vm.metadata.push_back({"velantra-cluster-name", cluster});
    family().SetInstance(vm);
  }

  // The stand-in's instances whose names begin with `prefix`.
  std::vector<std::string> Instances(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& n : family().InstanceNames()) {
      if (n.starts_with(prefix)) out.push_back(n);
    }
    return out;
  }
  // Node VMs of cluster c1 (the foreign cluster's names left out).
  std::vector<std::string> C1Nodes() {
    std::vector<std::string> out;
    for (const auto& n : Instances("c1-vm-")) {
      if (!n.starts_with("c1-vm-x")) out.push_back(n);
    }
    return out;
  }
  std::vector<std::string> ForeignNodes() { return Instances("c1-vm-x"); }

  // Requests of `method` whose target contains `part`.
  int Requests(const std::string& method, const std::string& part) {
    int n = 0;
    for (const auto& r : stand_in().Log()) n += r.method == method && r.target.find(part) != std::string::npos;
    return n;
  }

  // The argv of each program run, in run order (the password masked).
  std::vector<std::vector<std::string>> ProgramRuns() const {
    return ReadProgramRuns(dir_ + "/program_argv");
  }

  const std::shared_ptr<GcpConnectorContext>& Context() {
    if (!context_) {
      context_ = env_.NewContext(env_.NewRunner());
      auto runner = env_.NewRunner();
      auto op = std::make_shared<LoginOp>(env_.NewOpContext(runner), context_);
      Waiter<bool> done;
      runner->Add([&, op] { op->Start([&] { done.Set(true); }, true, op); });
      bool unused = false;
      EXPECT_TRUE(done.Wait(&unused));
    }
    return context_;
  }

  // Runs an operation of `params` on a serial runner of its own to its end.
  template <typename Op>
  Outcome<Op> Run(typename Op::Params params, int timeout_secs = 60) {
    auto runner = env_.NewRunner();
    auto reports = std::make_shared<std::vector<std::string>>();
    auto mu = std::make_shared<std::mutex>();
    params.op_context = env_.NewOpContext(runner);
    params.connector_context = Context();
    params.progress_reporter = [reports, mu](std::string t) {
      std::lock_guard<std::mutex> l(*mu);
      reports->push_back(std::move(t));
    };
    auto op = std::make_shared<Op>(std::move(params));
    Waiter<bool> done;
    Outcome<Op> out;
    out.op = op;
    runner->Add([&, op] {
      op->Start([&, raw = op.get()] {
        out.type = raw->error();
        out.detail = raw->error_detail();
        done.Set(true);
      }, true, op);
    });
    bool unused = false;
    EXPECT_TRUE(done.Wait(&unused, timeout_secs)) << "the operation did not finish";
    std::lock_guard<std::mutex> l(*mu);
    out.reports = *reports;
    return out;
  }

  static bool Has(const std::vector<std::string>& texts, const std::string& part) {
    for (const auto& t : texts) {
      if (t.find(part) != std::string::npos) return true;
    }
    return false;
  }

  gflags::FlagSaver saver_;
  LogCapture log_;
  GcpTestEnv env_{0.001};
  std::shared_ptr<GcpConnectorContext> context_;
  std::unique_ptr<TestScratch> scratch_;
  std::string dir_;
  std::string image_file_;
  CloudClusterInfo info_;
};

}  // namespace velantra::kavix::cloud::gcp::testing
