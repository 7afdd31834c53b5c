#include "kavix/cloud/connectors/gcp/ops/fetch_vm_info_op.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_disk_ops_testing.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "kavix/cloud/connectors/gcp/rest_api_reader.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;
using testing::Fault;
using testing::GcpDiskFamily;
using Result = GcpConnectorInterface::FetchVMInfoResult;

class FetchVMInfoOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
  }

  // An instance "vm-1" with the persistent disks `names` (each seeded) and
  // one local SSD.
  void Seed(const std::vector<std::string>& names, bool regional_first = false) {
    GcpDiskFamily::Instance vm;
    vm.project = testing::GcpTestEnv::kProject;
    vm.zone = DiskOpsRig::kZone;
    vm.name = "vm-1";
    for (size_t i = 0; i < names.size(); ++i) {
      auto disk = rig_.Disk(names[i]);
      disk.size_gb = 100 + static_cast<int64_t>(i);
      disk.type = i % 2 ? "pd-ssd" : "pd-standard";
      if (regional_first && i == 0) {
        disk.regional = true;
        disk.location = DiskOpsRig::kRegion;
        disk.replica_zones = {"us-east1-b", "us-east1-c"};
      }
      rig_.family().SetDisk(disk);
      vm.disks.push_back({"dev-" + names[i], GcpDiskFamily::DiskUrl(FLAGS_kavix_cloud_gcp_compute_host, disk)});
    }
    GcpDiskFamily::AttachedDisk ssd;
    ssd.device_name = "local-ssd-0";
    ssd.type = "SCRATCH";
    vm.disks.push_back(ssd);
    rig_.family().SetInstance(vm);
  }

  testing::RunOutcome<FetchVMInfoOp> Fetch(const std::shared_ptr<Result>& result,
                                           const std::string& name = "vm-1") {
    FetchVMInfoOp::Params p;
    p.zone = DiskOpsRig::kZone;
    p.instance_name = name;
    p.result = result;
    return rig_.Run<FetchVMInfoOp>(std::move(p));
  }

  DiskOpsRig rig_;
};

TEST_F(FetchVMInfoOpTest, CompletesEveryDiskAndSkipsLocalSsds) {
  Seed({"boot", "data"}, /*regional_first=*/true);
  auto result = std::make_shared<Result>();
  const auto out = Fetch(result);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  ASSERT_TRUE(result->vm_info);
  const auto& vm = *result->vm_info;
  EXPECT_EQ(vm.name, "vm-1");
  EXPECT_EQ(vm.machine_type, "n2-standard-4");
  // The region of the first interface's subnetwork, not "subnetworks".
  EXPECT_EQ(vm.subnetwork_part, "us-east1");
  ASSERT_EQ(vm.disks.size(), 2U);
  EXPECT_EQ(vm.disks[0]->name, "boot");
  EXPECT_EQ(vm.disks[0]->region, "us-east1");
  EXPECT_EQ(vm.disks[0]->type, "pd-standard");
  EXPECT_EQ(vm.disks[0]->size_gb, 100);
  ASSERT_EQ(vm.disks[0]->replica_zones.size(), 2U);
  EXPECT_TRUE(vm.disks[0]->replica_zones[1].ends_with("/zones/us-east1-c"));
  EXPECT_EQ(vm.disks[1]->name, "data");
  EXPECT_EQ(vm.disks[1]->device_name, "dev-data");
  EXPECT_EQ(vm.disks[1]->region, "");
  EXPECT_EQ(vm.disks[1]->type, "pd-ssd");
  EXPECT_EQ(vm.disks[1]->size_gb, 101);
  EXPECT_TRUE(vm.disks[1]->replica_zones.empty());
  ASSERT_TRUE(vm.disks[1]->disk_encryption_key);
  EXPECT_EQ(rig_.Requests("GET", "/regions/us-east1/disks/boot").size(), 1U);
}

TEST_F(FetchVMInfoOpTest, AtMostThreeDiskReadsInFlight) {
  Seed({"d0", "d1", "d2", "d3", "d4"});
  auto slow = Fault("GET", 200, -1, "/compute/v1/projects/standin-project/zones/us-east1-b/disks/");
  slow.delay_msecs = 400;
  rig_.stand_in().AddFault(slow);
  rig_.stand_in().ResetPeak();
  auto result = std::make_shared<Result>();
  const auto out = Fetch(result);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(rig_.Requests("GET", "/disks/").size(), 5U);
  EXPECT_LE(rig_.stand_in().peak_in_flight(), 3);
  EXPECT_GE(rig_.stand_in().peak_in_flight(), 2);
  EXPECT_EQ(result->vm_info->disks[4]->size_gb, 104);
}

TEST_F(FetchVMInfoOpTest, Failures) {
  // A missing instance: one GET, no record.
  auto missing = std::make_shared<Result>();
  const auto out = Fetch(missing, "vm-none");
  EXPECT_EQ(out.type, ErrorProto::kNonExistent);
  EXPECT_EQ(out.detail, "Fetching VM info of vm-none failed with error kNonExistent");
  EXPECT_FALSE(missing->vm_info);
  EXPECT_EQ(rig_.Requests("GET", "/instances/").size(), 1U);

  // A listed disk that is gone: its error, and no disk completed.
  Seed({"a", "b"});
  auto b = rig_.family().GetDisk(testing::GcpTestEnv::kProject, DiskOpsRig::kZone, "b");
  ASSERT_TRUE(b);
  GcpDiskFamily::Instance vm = *rig_.family().GetInstance(testing::GcpTestEnv::kProject,
                                                          DiskOpsRig::kZone, "vm-1");
  vm.disks[1].source += "-gone";
  rig_.family().SetInstance(vm);
  auto partial = std::make_shared<Result>();
  const auto gone = Fetch(partial);
  EXPECT_EQ(gone.type, ErrorProto::kNonExistent);
  EXPECT_EQ(gone.detail, "Fetching disk info of b-gone failed with error kNonExistent");
  ASSERT_TRUE(partial->vm_info);
  EXPECT_EQ(partial->vm_info->disks[0]->type, "");

  // Only a local SSD: done without a disk read.
  vm.disks.erase(vm.disks.begin(), vm.disks.begin() + 2);
  rig_.family().SetInstance(vm);
  rig_.stand_in().ClearLog();
  auto empty = std::make_shared<Result>();
  EXPECT_EQ(Fetch(empty).type, ErrorProto::kNoError);
  ASSERT_TRUE(empty->vm_info);
  EXPECT_TRUE(empty->vm_info->disks.empty());
  EXPECT_TRUE(rig_.Requests("GET", "/disks/").empty());
}

TEST(FetchVMInfoRecordTest, CopiesTheInstanceBody) {
  std::ifstream in(std::string(GCP_SCHEMA_TESTDATA) + "/VMInfo.json");
  std::stringstream body;
  body << in.rdbuf();
  VMInfo vm;
  ASSERT_EQ(ReadRestReply(body.str(), &vm).type(), ErrorProto::kNoError);
  const auto record = FetchVMInfoOp::ToRecord(vm);
  EXPECT_EQ(record->id, vm.id());
  EXPECT_EQ(record->status, vm.status());
  EXPECT_EQ(record->machine_type, vm.machine_type().substr(vm.machine_type().rfind('/') + 1));
  EXPECT_EQ(record->network_interfaces.size(), static_cast<size_t>(vm.network_interfaces_size()));
  ASSERT_TRUE(record->metadata);
  EXPECT_EQ(record->metadata->fingerprint, vm.metadata().fingerprint());
  ASSERT_TRUE(record->scheduling);
  EXPECT_EQ(record->scheduling->on_host_maintenance, vm.scheduling().on_host_maintenance());
  ASSERT_TRUE(record->tags);
  EXPECT_EQ(record->labels.size(), static_cast<size_t>(vm.labels_map_size()));
  size_t persistent = 0;
  for (const auto& d : vm.disks()) persistent += d.type() != "SCRATCH";
  EXPECT_EQ(record->disks.size(), persistent);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
