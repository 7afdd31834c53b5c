#include "kavix/cloud/connectors/gcp/ops/fetch_instances_op.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_vm_ops_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;
using Family = testing::GcpDiskFamily;
using Instance = GcpConnectorInterface::Instance;
using testing::GcpTestEnv;

class FetchInstancesOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
  }

  // A disk of `size_gb` in the zone (or, `regional`, the region), attached
  // to `vm` as its device `name`.
  void AddDisk(Family::Instance* vm, const std::string& name, int64_t size_gb,
               bool regional = false) {
    auto d = rig_.Disk(name);
    d.size_gb = size_gb;
    d.regional = regional;
    if (regional) d.location = DiskOpsRig::kRegion;
    rig_.family().SetDisk(d);
    Family::AttachedDisk a;
    a.device_name = name;
    a.source = Family::DiskUrl(FLAGS_kavix_cloud_gcp_compute_host, d);
    a.boot = vm->disks.empty();
    vm->disks.push_back(a);
  }

  Family::Instance Vm(const std::string& name, const std::string& status = "RUNNING") {
    Family::Instance vm;
    vm.project = GcpTestEnv::kProject;
    vm.zone = DiskOpsRig::kZone;
    vm.name = name;
    vm.status = status;
    return vm;
  }

  testing::RunOutcome<FetchInstancesOp> Fetch(std::vector<std::string> ids = {},
                                              std::vector<Instance> before = {}) {
    FetchInstancesOp::Params p;
    p.zone = DiskOpsRig::kZone;
    p.region = DiskOpsRig::kRegion;
    p.instance_ids = std::move(ids);
    p.instances = std::make_shared<std::vector<Instance>>(std::move(before));
    instances_ = p.instances;
    return rig_.Run<FetchInstancesOp>(std::move(p));
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& i : *instances_) out.push_back(i.name);
    return out;
  }

  DiskOpsRig rig_;
  std::shared_ptr<std::vector<Instance>> instances_;
};

TEST_F(FetchInstancesOpTest, RecordsForeignVmsWithSizesFromBothListings) {
  auto a = Vm("a");
  AddDisk(&a, "a-boot", 10);
  Family::AttachedDisk scratch;
  scratch.device_name = "local-ssd-0";
  scratch.type = "SCRATCH";
  a.disks.push_back(scratch);
  a.tags = {"web", "db"};
  a.metadata = {{"k", "v"}};
  // A label is no mark of this system's VMs.
  a.labels = {{"velantra-cluster-name", "c1"}, {"env", "x"}};
  rig_.family().SetInstance(a);
  auto b = Vm("b", "TERMINATED");
  AddDisk(&b, "b-boot", 10);
  AddDisk(&b, "b-shared", 20, true);
  rig_.family().SetInstance(b);
  auto node = Vm("c1-vm-1");
  node.metadata = {{"velantra-cluster-name", "c1"}};
  rig_.family().SetInstance(node);
  auto fleet = Vm("fleet");
  fleet.metadata = {{"velantra-fleet-instance", "1"}};
  rig_.family().SetInstance(fleet);
  auto lost = Vm("lost");
  AddDisk(&lost, "lost-boot", 10);
  Family::AttachedDisk gone;
  gone.device_name = "gone";
  gone.source = rig_.Prefix() + "/zones/" + DiskOpsRig::kZone + "/disks/gone";
  lost.disks.push_back(gone);
  rig_.family().SetInstance(lost);

  Instance earlier;
  earlier.name = "earlier";
  auto out = Fetch({}, {earlier});
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  ASSERT_EQ(Names(), (std::vector<std::string>{"earlier", "a", "b", "lost"}));

  const Instance& ia = (*instances_)[1];
  EXPECT_TRUE(ia.is_running);
  EXPECT_EQ(ia.size_gb, 10);
  ASSERT_EQ(ia.disks.size(), 2u);
  EXPECT_EQ(ia.disks[0]->name, "a-boot");
  EXPECT_TRUE(ia.disks[0]->boot);
  EXPECT_EQ(ia.disks[0]->size_gb, 10);
  EXPECT_EQ(ia.disks[1]->type, "SCRATCH");
  EXPECT_EQ(ia.disks[1]->index, 1);
  ASSERT_TRUE(ia.tags);
  EXPECT_EQ(ia.tags->items, (std::vector<std::string>{"web", "db"}));
  ASSERT_TRUE(ia.metadata);
  EXPECT_FALSE(ia.metadata->fingerprint.empty());
  ASSERT_EQ(ia.metadata->items.size(), 1u);
  EXPECT_EQ(ia.metadata->items[0]->key, "k");
  EXPECT_EQ(ia.labels.at("env"), "x");
  EXPECT_EQ(ia.network_ip, "10.0.0.2");
  EXPECT_TRUE(ia.subnetwork.ends_with("/subnetworks/default")) << ia.subnetwork;

  const Instance& ib = (*instances_)[2];
  EXPECT_FALSE(ib.is_running);
  EXPECT_EQ(ib.size_gb, 30);
  EXPECT_FALSE(ib.tags);
  EXPECT_EQ((*instances_)[3].size_gb, -1);
}

TEST_F(FetchInstancesOpTest, OnlyTheGivenIds) {
  rig_.family().SetInstance(Vm("a"));
  rig_.family().SetInstance(Vm("b"));
  auto all = Fetch();
  ASSERT_EQ(all.type, ErrorProto::kNoError) << all.detail;
  ASSERT_EQ(instances_->size(), 2u);
  const std::string id_b = (*instances_)[1].id;
  auto some = Fetch({id_b, id_b.substr(1)});
  ASSERT_EQ(some.type, ErrorProto::kNoError) << some.detail;
  EXPECT_EQ(Names(), (std::vector<std::string>{"b"}));
}

TEST_F(FetchInstancesOpTest, ResentPageIsThatPageAgain) {
  for (const char* n : {"v1", "v2", "v3", "v4", "v5"}) rig_.family().SetInstance(Vm(n));
  rig_.family().set_instance_page_size(2);
  // The second page's first attempt fails.
  auto fault = testing::Fault("GET", 503, 1,
                              std::string("/compute/v1/projects/") + GcpTestEnv::kProject +
                                  "/zones/" + DiskOpsRig::kZone + "/instances");
  fault.one_in = 2;
  rig_.stand_in().AddFault(fault);
  auto out = Fetch();
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(Names(), (std::vector<std::string>{"v1", "v2", "v3", "v4", "v5"}));
  // The failed attempt never reached the listing; its resend asks for the
  // same page.
  const std::string zone = std::string("instances/") + DiskOpsRig::kZone + ":";
  std::vector<std::string> pages;
  for (const auto& l : rig_.family().Listings()) {
    if (l.starts_with("instances/")) pages.push_back(l);
  }
  EXPECT_EQ(pages, (std::vector<std::string>{zone, zone + "page-2", zone + "page-4"}));
  EXPECT_EQ(rig_.Requests("GET", "/instances").size(), 4u);
}

TEST_F(FetchInstancesOpTest, FailedDiskListingEndsBeforeAnyInstanceRequest) {
  rig_.family().SetInstance(Vm("a"));
  rig_.stand_in().AddFault(testing::Fault(
      "GET", 403, -1,
      std::string("/compute/v1/projects/") + GcpTestEnv::kProject + "/zones/" +
          DiskOpsRig::kZone + "/disks",
      "forbidden"));
  auto out = Fetch();
  EXPECT_EQ(out.type, ErrorProto::kPermissionDenied);
  EXPECT_FALSE(out.detail.empty());
  EXPECT_TRUE(rig_.Requests("GET", "/instances").empty());
  EXPECT_TRUE(instances_->empty());
}

TEST_F(FetchInstancesOpTest, FailedInstanceRequestNamesTheZone) {
  rig_.stand_in().AddFault(testing::Fault(
      "GET", 404, -1,
      std::string("/compute/v1/projects/") + GcpTestEnv::kProject + "/zones/" +
          DiskOpsRig::kZone + "/instances"));
  auto out = Fetch();
  EXPECT_EQ(out.type, ErrorProto::kNonExistent);
  EXPECT_EQ(out.detail, std::string("Fetching instances in zone ") + DiskOpsRig::kZone +
                            " failed with error kNonExistent");
  EXPECT_EQ(rig_.Requests("GET", "/instances").size(), 1u);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
