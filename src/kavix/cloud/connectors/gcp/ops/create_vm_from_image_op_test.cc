#include "kavix/cloud/connectors/gcp/ops/create_vm_from_image_op.h"

#include <algorithm>

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_vm_ops_testing.h"
#include "kavix/cloud/connectors/gcp/ops/wait_for_vms_state_op.h"
#include "kavix/cloud/connectors/testing/stand_in_server.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;
using testing::GcpTestEnv;

class CreateVMFromImageOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    rig_.stand_in().AddImage("imgproj", "img");
    rig_.stand_in().AddImage("imgproj", "img2");
  }
  GcpConnectorInterface::CreateVMFromImageParams Request(const std::string& name = "proxy-1") {
    GcpConnectorInterface::CreateVMFromImageParams p;
    p.instance_name = name;
    p.region = DiskOpsRig::kRegion;
    p.zone = DiskOpsRig::kZone;
    p.project_id = GcpTestEnv::kProject;
    p.machine_type = "e2-small";
    p.image_name = "img";
    p.image_project = "imgproj";
    p.network = "net";
    p.subnetwork = "sub";
    p.startup_script = "echo hi";
    p.network_tags = {"a", "b"};
    p.service_account_email = "sa@x";
    p.kms_key_name = "k1";
    p.result = std::make_shared<GcpConnectorInterface::VMProperties>();
    return p;
  }
  Json::Value LastInsert() {
    Json::Value v;
    for (const auto& r : rig_.Requests("POST", "/instances")) {
      if (r.target.ends_with("/instances")) {
        EXPECT_TRUE(::velantra::kavix::cloud::testing::ParseJsonObject(r.body, &v));
      }
    }
    return v;
  }
  size_t Inserts() {
    size_t n = 0;
    for (const auto& r : rig_.Requests("POST", "/instances")) n += r.target.ends_with("/instances");
    return n;
  }
  DiskOpsRig rig_;
  gflags::FlagSaver saver_;
};

TEST_F(CreateVMFromImageOpTest, FleetAndProxyBodiesAndTheResult) {
  auto fleet = Request("proxy-1");
  fleet.is_fleet_instance = true;
  const auto made = rig_.Run<CreateVMFromImageOp>(fleet);
  ASSERT_EQ(made.type, ErrorProto::kNoError) << made.detail;
  const Json::Value f = LastInsert();
  const auto compact = [](const Json::Value& v) {
    return ::velantra::kavix::cloud::testing::CompactJson(v);
  };
  // (The request log masks key members.)
  EXPECT_EQ(compact(f["disks"]),
            R"([{"autoDelete":true,"boot":true,"deviceName":"proxy-1","diskEncryptionKey":)"
            R"({"kmsKeyName":"<masked>"},"initializeParams":{"diskType":"zones/us-east1-b/diskTypes/)"
            R"(pd-standard","sourceImage":"/projects/imgproj/global/images/img"},"mode":)"
            R"("READ_WRITE","type":"PERSISTENT"}])");
  EXPECT_EQ(compact(f["networkInterfaces"]),
            R"([{"network":"global/networks/net","subnetwork":"regions/us-east1/subnetworks/sub"}])");
  EXPECT_EQ(compact(f["serviceAccounts"]), R"([{"email":"sa@x"}])");
  EXPECT_EQ(compact(f["tags"]), R"({"items":["a","b"]})");
  EXPECT_TRUE(f["deletionProtection"].asBool());
  const auto vm = rig_.family().GetInstance(GcpTestEnv::kProject, DiskOpsRig::kZone, "proxy-1");
  ASSERT_TRUE(vm);
  EXPECT_EQ(vm->metadata, (std::vector<std::pair<std::string, std::string>>{
                              {"velantra-fleet-instance", "True"}, {"startup-script", "echo hi"}}));
  EXPECT_EQ(fleet.result->name, "proxy-1");
  EXPECT_EQ(fleet.result->second, vm->network_ip);
  const auto address =
      rig_.stand_in().mutate().GetAddress(GcpTestEnv::kProject, DiskOpsRig::kRegion, "proxy-1");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->address, vm->network_ip);

  // Not a fleet instance: none of the fleet members, whatever the request
  // holds; a network path goes in unchanged.
  auto proxy = Request("proxy-10");
  proxy.network = "projects/h/global/networks/n";
  proxy.subnetwork = "projects/h/regions/us-east1/subnetworks/s";
  const auto plain = rig_.Run<CreateVMFromImageOp>(proxy);
  ASSERT_EQ(plain.type, ErrorProto::kNoError) << plain.detail;
  const Json::Value p = LastInsert();
  for (const char* key : {"metadata", "serviceAccounts", "tags"}) EXPECT_FALSE(p.isMember(key)) << key;
  EXPECT_FALSE(p["disks"][0].isMember("diskEncryptionKey"));
  EXPECT_EQ(compact(p["networkInterfaces"]),
            R"([{"network":"projects/h/global/networks/n","subnetwork":)"
            R"("projects/h/regions/us-east1/subnetworks/s"}])");
  EXPECT_NE(rig_.stand_in().mutate().GetAddress(GcpTestEnv::kProject, DiskOpsRig::kRegion,
                                                "proxy-10")->subnetwork.find("/projects/h/"),
            std::string::npos);
}

TEST_F(CreateVMFromImageOpTest, ExistingVmIsCheckedForItsImage) {
  ASSERT_EQ(rig_.Run<CreateVMFromImageOp>(Request()).type, ErrorProto::kNoError);
  // Again (a repeated request): 409, the boot disk came from the image.
  auto again = Request();
  const auto same = rig_.Run<CreateVMFromImageOp>(again);
  EXPECT_EQ(same.type, ErrorProto::kNoError) << same.detail;
  EXPECT_EQ(again.result->name, "proxy-1");
  // Asked from another image: not ours.
  auto other = Request();
  other.image_name = "img2";
  const auto wrong = rig_.Run<CreateVMFromImageOp>(other);
  EXPECT_EQ(wrong.type, ErrorProto::kCloudInternalError);
  EXPECT_EQ(wrong.detail, "VM not created from image specified.");
}

TEST_F(CreateVMFromImageOpTest, Failures) {
  // A refused insert ends at once and is not resent.
  rig_.stand_in().AddFault(testing::Fault(
      "POST", 403, 1, "/compute/v1/projects/standin-project/zones/us-east1-b/instances", "forbidden"));
  const auto denied = rig_.Run<CreateVMFromImageOp>(Request());
  EXPECT_EQ(denied.type, ErrorProto::kPermissionDenied);
  EXPECT_EQ(denied.detail, "Creating instance proxy-1 failed with error kPermissionDenied");
  EXPECT_EQ(Inserts(), 1u);
  EXPECT_EQ(denied.op->status_reads(), 0);

  // The subnet's address space is used up.
  testing::GcpStandIn::OperationStep exhausted;
  exhausted.errors = {{"IP_SPACE_EXHAUSTED", "IP space of 'sub' is exhausted."}};
  rig_.family().set_insert_operation({exhausted});
  const auto no_ip = rig_.Run<CreateVMFromImageOp>(Request("proxy-2"));
  EXPECT_EQ(no_ip.type, ErrorProto::kGCPSubnetIPExhausted) << no_ip.detail;
  rig_.family().set_insert_operation({});

  // Over quota: the zone operation's error is the outcome.
  rig_.family().set_instance_quota(0);
  const auto over = rig_.Run<CreateVMFromImageOp>(Request("proxy-3"));
  EXPECT_EQ(over.type, ErrorProto::kCloudInternalError);
  EXPECT_NE(over.detail.find("QUOTA_EXCEEDED"), std::string::npos) << over.detail;
  EXPECT_EQ(over.op->status_reads(), 0);
  // Without following the operation the instance never shows: six
  // re-reads, then kTimeout.
  FLAGS_kavix_cloud_gcp_check_vmcreation_operation_status = false;
  const auto quota = rig_.Run<CreateVMFromImageOp>(Request("proxy-3"));
  EXPECT_EQ(quota.type, ErrorProto::kTimeout);
  EXPECT_EQ(quota.detail, "Timeout while creating instance proxy-3. Check GCP quotas.");
  EXPECT_EQ(quota.op->status_reads(), 7);
  std::vector<int> waits;
  for (int d : quota.pauses) {
    if (d >= 5000) waits.push_back(d);
  }
  EXPECT_EQ(waits, (std::vector<int>{5000, 8000, 16000, 30000, 30000, 30000}));
  rig_.family().set_instance_quota(1000);
  FLAGS_kavix_cloud_gcp_check_vmcreation_operation_status = true;

  // A VM that never runs: the deadline, not an endless poll.
  rig_.family().set_insert_running_reads(-1);
  FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs = 30;
  const auto stuck = rig_.Run<CreateVMFromImageOp>(Request("proxy-4"));
  EXPECT_EQ(stuck.type, ErrorProto::kTimeout);
  EXPECT_EQ(stuck.detail, "Instance proxy-4 was not running within 30 secs (status STAGING)");

  // A subnetwork path without its project is refused before anything is
  // sent.
  auto bad = Request("proxy-5");
  bad.network = "projects/h/global/networks/n";
  bad.subnetwork = "h/s";
  const size_t before = Inserts();
  EXPECT_EQ(rig_.Run<CreateVMFromImageOp>(bad).type, ErrorProto::kInvalidRequest);
  EXPECT_EQ(Inserts(), before);
}

TEST(CreateVMFromImageOpIdTest, OperationIdFromSelfLink) {
  for (const auto& [link, id] : std::vector<std::pair<std::string, std::string>>{
           {"https://h/compute/v1/projects/p/zones/z/operations/operation-123", "operation-123"},
           {"https://h/compute/v1/projects/p/zones/z/instances/vm", ""},
           {"", ""},
           {"https://h/operations/", ""},
           {"https://h/operations/a/b", ""}}) {
    EXPECT_EQ(CreateVMFromImageOp::OperationIdFromSelfLink(link), id) << link;
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
