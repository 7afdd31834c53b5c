#include "kavix/cloud/connectors/gcp/ops/create_vm_instance_op.h"

#include <algorithm>
#include <functional>
#include <map>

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

// Holds the server rig, the cluster description and a flag saver. The op keeps a pointer to info_,
// so the description has to outlive each run, and as a fixture member it does.
class CreateVMInstanceOpTest : public ::testing::Test {
  // Public: the case table's set-ups change the description.
 public:
  // Also called by BodyCases before each case, so it must be repeatable on a rig that already has
  // state.
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    rig_.stand_in().AddImage(GcpTestEnv::kProject, "img");
    // The same image name exists in a second project, for the case that sets an image project.
    rig_.stand_in().AddImage("imgproj", "img");
    rig_.family().set_creating_reads(0);
    // Another cluster's node whose disk never gets ready: the wait of
    // c1-vm-1 must not take it for one of its own.
    auto other = rig_.Disk("c1-vm-10-ssd-1", "CREATING");
    other.reads_to_ready = 1000000;
    rig_.family().SetDisk(other);
    // Assigning a new description drops everything an earlier case has set.
    info_ = testing::ClusterInfo("c1");
    auto* gcp = info_.mutable_provider_cluster_info()->mutable_gcp_cluster_info();
    gcp->set_machine_type("n2-standard-8");
    gcp->set_src_image_name("img");
    gcp->set_vpc_network_name("net");
    gcp->set_vpc_subnetwork_name("sub");
    // Two HDDs exercise the countdown in which only the last completion moves the op on. The
    // differing capacities show whether a disk got the size meant for its kind.
    gcp->set_num_hdds_per_vm(2);
    gcp->set_hdd_capacity_gb(2048);
    gcp->set_ssd_capacity_gb(512);
  }
  // Looks the message up on each call, because SetUp replaces info_ and a pointer kept from before
  // should not be reused.
  GoogleCloudClusterInfo* Gcp() {
    return info_.mutable_provider_cluster_info()->mutable_gcp_cluster_info();
  }
  // An empty node_ip leaves the choice of address to the service, which also leads the op through
  // the static address reservation.
  testing::RunOutcome<CreateVMInstanceOp> Create(const std::string& name = "c1-vm-1",
                                                 const std::string& node_ip = "") {
    CreateVMInstanceOp::Params p;
    p.instance_name = name;
    p.cloud_cluster_info = &info_;
    p.node_ip = node_ip;
    p.instance_num = 1;
    return rig_.Run<CreateVMInstanceOp>(std::move(p));
  }
  // The insert bodies the stand-in took.
  std::vector<Json::Value> Inserts() {
    std::vector<Json::Value> out;
    for (const auto& r : rig_.Requests("POST", "/instances")) {
      // Keeps requests whose target ends at the collection, which leaves out posts to paths below
      // a single instance.
      if (!r.target.ends_with("/instances")) continue;
      Json::Value v;
      // A fatal ASSERT cannot be used in a function that returns a value, so a body that fails to
      // parse is reported and the loop goes on.
      EXPECT_TRUE(::velantra::kavix::cloud::testing::ParseJsonObject(r.body, &v));
      out.push_back(v);
    }
    return out;
  }
  std::string Compact(const Json::Value& v) {
    return ::velantra::kavix::cloud::testing::CompactJson(v);
  }
  DiskOpsRig rig_;
  CloudClusterInfo info_;
  // Restores all flags when the test ends, including the deadline changed in the timeout test.
  gflags::FlagSaver saver_;
};

// Compares a complete insert body with a literal, so an added, missing or changed member fails the
// test. The state checks after it cover the disk sizes and the address promotion.
TEST_F(CreateVMInstanceOpTest, NodeBodyGoldenAndAddressReserved) {
  const auto out = Create();
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  const auto inserts = Inserts();
  ASSERT_EQ(inserts.size(), 1u);
  const std::string p = rig_.Prefix();
  Json::Value want;
  ASSERT_TRUE(::velantra::kavix::cloud::testing::ParseJsonObject(
      R"({"name":"c1-vm-1","machineType":"zones/us-east1-b/machineTypes/n2-standard-8",)"
      R"("disks":[{"type":"PERSISTENT","boot":true,"mode":"READ_WRITE","autoDelete":true,)"
      R"("deviceName":"c1-vm-1","initializeParams":{"sourceImage":"global/images/img",)"
      R"("diskType":"zones/us-east1-b/diskTypes/pd-standard"}},)"
      R"({"type":"PERSISTENT","mode":"READ_WRITE","source":"zones/us-east1-b/disks/c1-vm-1-ssd-1",)"
      R"("boot":false,"autoDelete":true,"interface":"SCSI","deviceName":"c1-vm-1-ssd-1"},)"
      R"({"type":"PERSISTENT","mode":"READ_WRITE","source":"zones/us-east1-b/disks/c1-vm-1-hdd-1",)"
      R"("boot":false,"autoDelete":true,"interface":"SCSI","deviceName":"c1-vm-1-hdd-1"},)"
      R"({"type":"PERSISTENT","mode":"READ_WRITE","source":"zones/us-east1-b/disks/c1-vm-1-hdd-2",)"
      R"("boot":false,"autoDelete":true,"interface":"SCSI","deviceName":"c1-vm-1-hdd-2"}],)"
      R"("networkInterfaces":[{"network":")" + p + R"(/global/networks/net",)"
      R"("subnetwork":")" + p + R"(/regions/us-east1/subnetworks/sub"}],)"
      R"("metadata":{"items":[{"key":"velantra-cluster-name","value":"c1"},)"
      R"({"key":"instance-num","value":1}]},"tags":{"items":["velantra"]},"labels":null})",
      &want));
  // The request log masks every "key" member: the metadata as the
  // stand-in took it.
  Json::Value sent = inserts[0];
  sent["metadata"] = want["metadata"];
  EXPECT_EQ(Compact(sent), Compact(want));
  // The instance number is sent as a bare 1, while the instance's stored metadata below holds it
  // as the string "1".
  EXPECT_EQ(Compact(inserts[0]["metadata"]["items"][1]["value"]), "1");
  // The disks as asked, and the assigned address kept under the VM's name.
  const auto ssd = rig_.family().GetDisk(GcpTestEnv::kProject, DiskOpsRig::kZone, "c1-vm-1-ssd-1");
  ASSERT_TRUE(ssd);
  EXPECT_EQ(ssd->type, "pd-ssd");
  EXPECT_EQ(ssd->size_gb, 512);
  EXPECT_EQ(rig_.family().GetDisk(GcpTestEnv::kProject, DiskOpsRig::kZone, "c1-vm-1-hdd-2")->size_gb,
            2048);
  const auto vm = rig_.family().GetInstance(GcpTestEnv::kProject, DiskOpsRig::kZone, "c1-vm-1");
  ASSERT_TRUE(vm);
  EXPECT_EQ(vm->metadata, (std::vector<std::pair<std::string, std::string>>{
                              {"velantra-cluster-name", "c1"}, {"instance-num", "1"}}));
  const auto address =
      rig_.stand_in().mutate().GetAddress(GcpTestEnv::kProject, DiskOpsRig::kRegion, "c1-vm-1");
  ASSERT_TRUE(address);
  // The reservation found under the VM's name must hold the very address the service had assigned
  // to the VM.
  EXPECT_EQ(address->address, vm->network_ip);
  // The instance itself was read until it ran, never a prefix listing.
  EXPECT_TRUE(rig_.Requests("GET", "/zones/us-east1-b/instances?").empty());
  // At least two reads show that the op kept polling after a first answer that was not yet
  // RUNNING.
  EXPECT_GE(rig_.Requests("GET", "/zones/us-east1-b/instances/c1-vm-1").size(), 2u);
}

// Runs one altered description per case and compares just the body members that case affects. The
// node address case also shows that no static address is reserved when the caller supplies one.
TEST_F(CreateVMInstanceOpTest, BodyCases) {
  struct Case {
    const char* what;
    // Receives the fixture, so a case can change the description through Gcp() or info_, or set a
    // flag.
    std::function<void(CreateVMInstanceOpTest*)> set;
    std::string node_ip;
    // Members of the insert body as compact JSON ("" : absent).
    std::map<std::string, std::string> members;
    // Whether a static address under the VM's name is expected after the run.
    bool address_reserved;
  };
  const std::string p = rig_.Prefix();
  // The prefix expected for network paths when the network is given as "p/net", where the project
  // is p and not the one the VM is created in.
  const std::string shared = "https://" + FLAGS_kavix_cloud_gcp_compute_host + "/compute/v1/projects/p";
  const std::vector<Case> cases = {
      {"regional disks",
       [](auto* t) { t->Gcp()->set_replica_zone("us-east1-c"); }, "",
       {{"disks", ""}},  // checked below
       true},
      {"shared network p/net",
       [](auto* t) {
         t->Gcp()->set_vpc_network_name("p/net");
         t->Gcp()->set_vpc_subnetwork_name("p/sub");
       },
       "",
       {{"networkInterfaces", R"([{"network":")" + shared + R"(/global/networks/net","subnetwork":")" +
                                  shared + R"(/regions/us-east1/subnetworks/sub"}])"}},
       true},
      {"next generation tags",
       [](auto* t) {
         t->info_.set_type(CloudClusterInfo::kNextGen);
         // This tag is added to every VM anyway, so listing it again checks that it appears once:
         // velantra, nextgen, fw.
         t->Gcp()->add_network_tags("velantra");
         t->Gcp()->add_network_tags("fw");
       },
       "", {{"tags", R"({"items":["velantra","nextgen","fw"]})"}}, true},
      {"metadata flag off",
       [](auto*) { FLAGS_kavix_cloud_gcp_cluster_manager_add_cluster_metadata = false; }, "",
       {{"metadata", ""}}, true},
      {"given node address", [](auto*) {}, "10.0.0.7",
       {{"networkInterfaces", R"([{"network":")" + p + R"(/global/networks/net","networkIP":"10.0.0.7","subnetwork":")" +
                                  p + R"(/regions/us-east1/subnetworks/sub"}])"}},
       false},
      {"two equal label keys and protection",
       [](auto* t) {
         // Both labels use the key "team", and the later value "b" must replace "a".
         auto* l = t->Gcp()->add_labels();
         l->set_key("team");
         l->set_value("a");
         l = t->Gcp()->add_labels();
         l->set_key("team");
         l->set_value("b");
         t->Gcp()->set_deletion_protection(true);
         t->Gcp()->set_src_image_project_id("imgproj");
       },
       "",
       {{"labels", R"({"team":"b"})"}, {"deletionProtection", "true"}},
       true},
  };
  // Incremented before use, so the six cases create c1-vm-2 to c1-vm-7. Each needs a new name, or
  // the op would follow the instance of an earlier case. A ninth case would reach c1-vm-10, whose
  // disk is set up never to get ready.
  int num = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh description and node each time; the stand-in keeps the rest.
    SetUp();
    // Declared before the case's changes, so a flag switched by one case is back to its former
    // value for the next.
    gflags::FlagSaver case_saver;
    c.set(this);
    // Without this, the inserts of earlier cases would be counted too and the size check below
    // would fail.
    rig_.stand_in().ClearLog();
    const std::string name = "c1-vm-" + std::to_string(++num);
    const auto out = Create(name, c.node_ip);
    ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
    const auto inserts = Inserts();
    ASSERT_EQ(inserts.size(), 1u);
    for (const auto& [key, json] : c.members) {
      if (key == "disks") continue;
      if (json.empty()) {
        EXPECT_FALSE(inserts[0].isMember(key)) << key;
      } else {
        EXPECT_EQ(Compact(inserts[0][key]), json) << key;
      }
    }
    if (c.members.count("disks")) {
      // Index 0 is the boot disk, so index 1 is the SSD. A regional disk must be attached by its
      // region path.
      EXPECT_EQ(inserts[0]["disks"][1]["source"].asString(),
                "regions/us-east1/disks/" + name + "-ssd-1");
      // A regional disk is looked up by region where a zonal one is looked up by zone.
      const auto disk =
          rig_.family().GetDisk(GcpTestEnv::kProject, DiskOpsRig::kRegion, name + "-hdd-1");
      ASSERT_TRUE(disk);
      EXPECT_TRUE(disk->regional);
      // The main zone comes first, followed by the replica zone.
      EXPECT_EQ(disk->replica_zones, (std::vector<std::string>{"us-east1-b", "us-east1-c"}));
    }
    if (c.members.count("deletionProtection")) {
      EXPECT_EQ(inserts[0]["disks"][0]["initializeParams"]["sourceImage"].asString(),
                "/projects/imgproj/global/images/img");
    }
    const auto address =
        rig_.stand_in().mutate().GetAddress(GcpTestEnv::kProject, DiskOpsRig::kRegion, name);
    EXPECT_EQ(address.has_value(), c.address_reserved);
    if (std::string(c.what) == "shared network p/net") {
      // The reserved-address listing reads the network's project, and the
      // address (in the credentials' project) names the network's subnet.
      EXPECT_EQ(rig_.Requests("GET", "/projects/p/regions/us-east1/addresses").size(), 1u);
      ASSERT_TRUE(address);
      EXPECT_EQ(address->subnetwork, shared + "/regions/us-east1/subnetworks/sub");
    }
  }
}

// Covers three endings: before any insert, at the insert, and at the first status read after it.
// Each run uses its own VM name, so state from one does not affect the next.
TEST_F(CreateVMInstanceOpTest, Failures) {
  // The node address is taken.
  rig_.stand_in().mutate().SetAddress(GcpTestEnv::kProject, DiskOpsRig::kRegion, "x",
                                      {"10.0.0.9", "INTERNAL", "sub", {"other-vm"}});
  auto taken = Create("c1-vm-1", "10.0.0.9");
  EXPECT_EQ(taken.type, ErrorProto::kCloudClusterCreateError);
  EXPECT_EQ(taken.detail, "Could not proceed as ip address 10.0.0.9 has been taken.");
  // The address check comes before the disks and the insert, so no instance may have been
  // requested.
  EXPECT_TRUE(Inserts().empty());

  // A throttled insert is not resent: it may have landed.
  rig_.stand_in().ClearLog();
  rig_.stand_in().AddFault(
      testing::Fault("POST", 503, 1, "/compute/v1/projects/standin-project/zones/us-east1-b/instances"));
  auto throttled = Create("c1-vm-2");
  // The throttling error goes to the caller unchanged, and the single logged POST below shows that
  // the op did not repeat the insert.
  EXPECT_EQ(throttled.type, ErrorProto::kRetry);
  EXPECT_EQ(throttled.detail, "Creating instance c1-vm-2 failed with error kRetry");
  EXPECT_EQ(rig_.Requests("POST", "/zones/us-east1-b/instances").size(), 1u);

  // An instance of that name exists (a repeated run) and is stopped.
  testing::SeedVm(&rig_, "c1-vm-3", "TERMINATED", "c1");
  // The existing instance does not fail the insert step. The op goes on to read its status, and
  // TERMINATED ends the run.
  auto stopped = Create("c1-vm-3");
  EXPECT_EQ(stopped.type, ErrorProto::kCloudClusterCreateError);
  EXPECT_EQ(stopped.detail,
            "Could not proceed as instance c1-vm-3 has been terminated. Please verify the "
            "networking information provided. Please delete the disks created for this VM.");
}

// Follows an instance that does not reach RUNNING until the op gives up, and checks the number of
// reads, the progress text and the absence of a reservation.
TEST_F(CreateVMInstanceOpTest, NeverRunningEndsAtTheDeadlineReadingOnlyItself) {
  // c1-vm-10 runs; a prefix read of c1-vm-1 would have taken its status.
  testing::SeedVm(&rig_, "c1-vm-10", "RUNNING", "c1");
  rig_.family().set_insert_running_reads(-1);
  FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs = 60;
  const auto out = Create("c1-vm-1");
  EXPECT_EQ(out.type, ErrorProto::kTimeout);
  EXPECT_EQ(out.detail, "Instance c1-vm-1 was not running within 60 secs");
  // Reads are 5 seconds apart, so a 60 second deadline gives one at the start and 12 more, 13 in
  // all. The range allows one either way.
  EXPECT_GE(out.op->status_reads(), 12);
  EXPECT_LE(out.op->status_reads(), 14);
  EXPECT_NE(std::find(out.reports.begin(), out.reports.end(),
                      "Waiting for VM to be running. Elapsed time: 5 secs"),
            out.reports.end());
  // The address is promoted only after RUNNING, so a timed out run must leave no reservation
  // behind.
  EXPECT_FALSE(
      rig_.stand_in().mutate().GetAddress(GcpTestEnv::kProject, DiskOpsRig::kRegion, "c1-vm-1"));
}

// With no HDDs there is no completion to count down, so CreateHDDs has to queue the disk wait
// itself. Reaching the end of the run shows that it does.
TEST_F(CreateVMInstanceOpTest, NoHddsGoesOnWithTheSsd) {
  Gcp()->set_num_hdds_per_vm(0);
  const auto out = Create("c1-vm-2");
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  const auto inserts = Inserts();
  ASSERT_EQ(inserts.size(), 1u);
  // The boot disk and the SSD.
  EXPECT_EQ(inserts[0]["disks"].size(), 2u);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
