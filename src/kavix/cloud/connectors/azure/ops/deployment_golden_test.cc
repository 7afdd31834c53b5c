// The deployment request of every cluster size and disk option as it
// reaches the stand-in, against golden files: the template chosen and
// inlined byte for byte, the parameters, and what the history keeps.
// UPDATE_GOLDEN=1 rewrites the files.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "kavix/cloud/connectors/azure/ops/create_deployment_op.h"
#include "kavix/cloud/connectors/azure/ops/create_velantra_vms_op.h"
#include "kavix/cloud/connectors/azure/ops/network_op_testing.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::Error;
using base::ErrorProto;

namespace fs = std::filesystem;

constexpr char kPassword[] = "golden-Pw'\"1";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DeploymentGoldenTest : public NetworkOpTest {
 protected:
  void SetUp() override {
    stand_in().SeedVpnNetwork("vpnrg", "vpnnet", "vpnsub", "127.0.0.0/24");
    // Every template flag names its shipped file.
    const fs::path dir = fs::path(VELANTRA_AZURE_CONF_DIR) / "templates";
    for (const char* flag :
         {"small_cluster_template_managed", "small_cluster_template_unmanaged",
          "medium_cluster_template_managed", "medium_cluster_template_unmanaged",
          "large_cluster_template_managed", "large_cluster_template_unmanaged",
          "xlarge_cluster_template_managed", "xlarge_cluster_template_unmanaged",
          "nextgen_cluster_template_one_disk_tiers", "nextgen_cluster_template_two_disk_tiers",
          "nextgen_cluster_template_one_disk_msid", "nextgen_cluster_template_two_disk_msid"}) {
      const std::string name = std::string("kavix_cloud_azure_") + flag;
      std::string value;
      ASSERT_TRUE(gflags::GetCommandLineOption(name.c_str(), &value)) << name;
      const fs::path file = dir / fs::path(value).filename();
      ASSERT_TRUE(fs::exists(file)) << file;
      gflags::SetCommandLineOption(name.c_str(), file.c_str());
    }
  }

  gflags::FlagSaver saver_;
};

TEST_F(DeploymentGoldenTest, RequestPerClusterSizeAndDiskOption) {
  struct Case {
    const char* golden;
    CloudClusterInfo::Type type;
    bool managed;
    bool two_disk_tiers;
    bool managed_identity;
    const char* vm_size;
    // SSD and HDD data disks of each VM.
    int disks_per_tier;
  } cases[] = {
      {"small_unmanaged", CloudClusterInfo::kSmall, false, false, false, "Standard_DS4_v2", 1},
      {"small_managed", CloudClusterInfo::kSmall, true, false, false, "Standard_DS4_v2", 1},
      {"medium_unmanaged", CloudClusterInfo::kMedium, false, false, false, "Standard_DS13_v2", 2},
      {"medium_managed", CloudClusterInfo::kMedium, true, false, false, "Standard_DS13_v2", 2},
      {"large_unmanaged", CloudClusterInfo::kLarge, false, false, false, "Standard_DS14_v2", 4},
      {"large_managed", CloudClusterInfo::kLarge, true, false, false, "Standard_DS14_v2", 4},
      {"xlarge_unmanaged", CloudClusterInfo::kXLarge, false, false, false, "Standard_DS5_v2", 4},
      {"xlarge_managed", CloudClusterInfo::kXLarge, true, false, false, "Standard_DS5_v2", 4},
      {"nextgen_one_disk", CloudClusterInfo::kNextGen, true, false, false, "Standard_E16s_v3", 1},
      {"nextgen_two_disk", CloudClusterInfo::kNextGen, true, true, false, "Standard_E16s_v3", 2},
      {"nextgen_one_disk_msid", CloudClusterInfo::kNextGen, true, false, true, "Standard_E16s_v3",
       1},
      {"nextgen_two_disk_msid", CloudClusterInfo::kNextGen, true, true, true, "Standard_E16s_v3",
       2},
  };
  const bool update = getenv("UPDATE_GOLDEN") != nullptr;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    FLAGS_kavix_cloud_azure_nextgen_cluster_create_two_disk_tiers = c.two_disk_tiers;
    FLAGS_kavix_cloud_azure_nextgen_cluster_use_managed_identity = c.managed_identity;
    const std::string group = std::string("golden") + std::to_string(n);
    stand_in().PutNetworkResource("/resourceGroups/" + group, "{\"name\":\"" + group + "\"}");
    auto p = Params<CreateDeploymentOp::Params>();
    p.resource_group_name = group;
    p.storage_account_name = "vlntrabc123456789ssd00";
    p.cluster_type = c.type;
    CreateVelantraVMsOp::DiskCapacities(c.type, &p.ssd_capacity_gb, &p.hdd_capacity_gb);
    p.vm_size = c.vm_size;
    p.admin_username = "velantra";
    p.admin_password = kPassword;
    p.os_file_name = "node.vhd";
    p.vpn_resource_group_name = "vpnrg";
    p.vpn_virtual_network_name = "vpnnet";
    p.vpn_subnet_name = "vpnsub";
    p.num_vms = 2;
    p.vm_ip_addresses = "127.0.0." + std::to_string(100 + 2 * n) + ",127.0.0." +
                        std::to_string(101 + 2 * n);
    p.num_vms_per_storage_account = 1;
    p.num_storage_accounts = 2;
    p.num_vms_per_resource_group = 2;
    p.deployment_name = "deployment17668224000001";
    p.custom_vm_name = "vlntr176682240042";
    p.deletion_prevention = n % 2 == 1;
    p.use_managed_disks = c.managed;
    p.result = std::make_shared<CreateDeploymentOp::Result>();
    ++n;
    std::string error;
    const std::string template_file = CreateDeploymentOp::TemplateFile(c.type, c.managed, &error);
    const Error e = Run(std::make_shared<CreateDeploymentOp>(std::move(p)));
    EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;

    // The template goes as the file holds it, not re-encoded.
    const std::string body = stand_in().LastDeploymentRequest();
    const std::string raw = ReadFile(template_file);
    ASSERT_FALSE(raw.empty());
    EXPECT_NE(body.find(raw), std::string::npos);
    // The golden names the template file in its place.
    Json::Value v;
    Json::CharReaderBuilder rb;
    std::istringstream in(body);
    std::string errs;
    ASSERT_TRUE(Json::parseFromStream(rb, in, &v, &errs)) << errs;
    // The template declares what the request sends, each as a string, and
    // uses every one of them.
    const Json::Value& tmpl = v["properties"]["template"];
    std::vector<std::string> declared = tmpl["parameters"].getMemberNames();
    std::vector<std::string> sent = v["properties"]["parameters"].getMemberNames();
    std::sort(declared.begin(), declared.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(declared, sent);
    for (const auto& name : declared) {
      const std::string type = tmpl["parameters"][name]["type"].asString();
      EXPECT_EQ(type, name == "adminPassword" ? "securestring" : "string") << name;
      EXPECT_NE(raw.find("parameters('" + name + "')"), std::string::npos) << name << " unused";
    }
    // The VMs' data disks: the tiers' disks, managed or VHD blobs by the
    // disk option; a managed identity only where asked for.
    int ssd = 0, hdd = 0;
    bool identity = false;
    for (const auto& r : tmpl["resources"]) {
      identity = identity || r.isMember("identity");
      if (r["type"].asString() != "Microsoft.Compute/virtualMachines") continue;
      for (const auto& d : r["properties"]["storageProfile"]["dataDisks"]) {
        const std::string size = d["diskSizeGB"].asString();
        (size.find("ssd") != std::string::npos ? ssd : hdd)++;
        EXPECT_EQ(d.isMember("managedDisk"), c.managed) << d;
        EXPECT_EQ(d.isMember("vhd"), !c.managed) << d;
      }
    }
    EXPECT_EQ(ssd, c.disks_per_tier);
    EXPECT_EQ(hdd, c.disks_per_tier);
    EXPECT_EQ(identity, c.managed_identity);
    v["properties"]["template"] = "<" + fs::path(template_file).filename().string() + ">";
    Json::StreamWriterBuilder wb;
    wb["indentation"] = "  ";
    const std::string text = Json::writeString(wb, v) + "\n";
    const fs::path golden =
        fs::path(AZURE_OPS_TESTDATA) / (std::string("deployment_") + c.golden + ".json");
    if (update) std::ofstream(golden, std::ios::binary) << text;
    EXPECT_EQ(text, ReadFile(golden)) << golden;

    // The history keeps neither the request nor the password.
    Json::Value history;
    std::istringstream stored(stand_in().StoredDeployment(group, "deployment17668224000001"));
    ASSERT_TRUE(Json::parseFromStream(rb, stored, &history, &errs)) << errs;
    history["properties"].removeMember("standInParameters");  // the stand-in's own
    const std::string kept = Json::writeString(wb, history);
    EXPECT_EQ(kept.find("golden-Pw"), std::string::npos) << kept;
    EXPECT_FALSE(history["properties"].isMember("request")) << kept;
    EXPECT_EQ(history["properties"]["parameters"]["vmSize"]["value"].asString(), c.vm_size);
  }
  // Next-generation clusters deploy on managed disks only: nothing is sent.
  auto p = Params<CreateDeploymentOp::Params>();
  p.resource_group_name = "golden0";
  p.cluster_type = CloudClusterInfo::kNextGen;
  p.os_file_name = "node.vhd";
  p.vpn_resource_group_name = "vpnrg";
  p.vpn_virtual_network_name = "vpnnet";
  p.vpn_subnet_name = "vpnsub";
  p.deployment_name = "refused";
  p.result = std::make_shared<CreateDeploymentOp::Result>();
  const Error e = Run(std::make_shared<CreateDeploymentOp>(std::move(p)));
  EXPECT_EQ(e.type(), ErrorProto::kInvalidRequest);
  EXPECT_EQ(e.error_detail(), "Only managed disk option is supported for deploying Next Gen KWZ");
  EXPECT_TRUE(stand_in().StoredDeployment("golden0", "refused").empty());
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
