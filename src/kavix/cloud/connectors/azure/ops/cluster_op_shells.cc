#include "kavix/cloud/connectors/azure/ops/cluster_op_shells.h"

#include <gflags/gflags.h>

#include "kavix/base/error.h"

// Settings of the cluster operations: deployment templates, VM disk sizes
// and cluster formation. They move to their operations' sources with them.
DEFINE_bool(kavix_cloud_azure_nextgen_cluster_use_managed_identity, false,
    "Whether to link a user assigned managed identity to the velantra VMs");
DEFINE_bool(kavix_cloud_azure_nextgen_cluster_create_two_disk_tiers, false,
    "Whether to deploy Next Gen KWZ with having two disks per tier.");
DEFINE_string(kavix_cloud_azure_nextgen_cluster_template_one_disk_tiers, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_nextgen_one_disk_tiers.json",
    "Full path to the Azure template file to deploy nextGen Velantra cluster with VPN and locally stored VHD image using managed disk. This configuration creates one disk per tier: SSD, HDD");
DEFINE_string(kavix_cloud_azure_nextgen_cluster_template_two_disk_tiers, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_nextgen_two_disk_tiers.json",
    "Full path to the Azure template file to deploy nextGen Velantra cluster with VPN and locally stored VHD image using managed disk. This configuration creates two disks per tier: SSD, HDD");
DEFINE_string(kavix_cloud_azure_nextgen_cluster_template_one_disk_msid, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_nextgen_one_disk_tiers_msid.json",
    "Full path to the Azure template file to deploy nextGen Velantra cluster with VPN and locally stored VHD image using managed disk. This configuration creates one disks per tier and a user assigned managed identity");
DEFINE_string(kavix_cloud_azure_nextgen_cluster_template_two_disk_msid, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_nextgen_two_disk_tiers_msid.json",
    "Full path to the Azure template file to deploy nextGen Velantra cluster with VPN and locally stored VHD image using managed disk. This configuration creates two disks per tier and a user assigned managed identity");
DEFINE_string(kavix_cloud_azure_small_cluster_template_managed, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_small_managed.json",
    "Full path to the Azure template file to deploy small Velantra cluster with VPN and locally stored VHD image");
DEFINE_string(kavix_cloud_azure_medium_cluster_template_managed, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_medium_managed.json",
    "Full path to the Azure template file to deploy medium Velantra cluster with VPN and locally stored VHD image");
DEFINE_string(kavix_cloud_azure_large_cluster_template_managed, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_large_managed.json",
    "Full path to the Azure template file to deploy large Velantra cluster with VPN and locally stored VHD image");
DEFINE_string(kavix_cloud_azure_xlarge_cluster_template_managed, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_large_managed.json",
    "Full path to the Azure template file to deploy xlarge Velantra cluster with VPN and locally stored VHD image");
DEFINE_string(kavix_cloud_azure_small_cluster_template_unmanaged, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_small_unmanaged.json",
    "Full path to the Azure template file to deploy small Velantra cluster with VPN and locally stored VHD image using unmanaged disks.");
DEFINE_string(kavix_cloud_azure_medium_cluster_template_unmanaged, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_medium_unmanaged.json",
    "Full path to the Azure template file to deploy medium Velantra cluster with VPN and locally stored VHD image using unmanaged disks.");
DEFINE_string(kavix_cloud_azure_large_cluster_template_unmanaged, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_large_unmanaged.json",
    "Full path to the Azure template file to deploy large Velantra cluster with VPN and locally stored VHD image using unmanaged disks.");
DEFINE_string(kavix_cloud_azure_xlarge_cluster_template_unmanaged, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_large_unmanaged.json",
    "Full path to the Azure template file to deploy xlarge Velantra cluster with VPN and locally stored VHD image using unmanaged disks.");
DEFINE_int32(kavix_cloud_azure_cluster_ssd_capacity_gb, -1,
    "Size of SSD drive if specified, otherwise default size is used.");
DEFINE_int32(kavix_cloud_azure_cluster_hdd_capacity_gb, -1,
    "Size of HDD drive if specified, otherwise default size is used.");
DEFINE_string(kavix_cloud_azure_pelmorth_cmd, "/home/velantra/bin/tools/pelmorth",
    "Full path of the cluster-creator program that configures the VMs and creates the cluster.");
DEFINE_string(velantra_azure_ivra_cli_file_path, "/home/velantra/bin/ivra_cli",
    "Full path to ivra_cli command");
DEFINE_bool(azure_cluster_skip_password_prompt, true,
    "Whether to skip password prompt while using ivra_cli.");
DEFINE_bool(azure_cluster_skip_force_password_change, true,
    "Whether to skip force password change while using ivra_cli.");
DEFINE_bool(kavix_cloud_azure_should_create_velantra_cluster, true,
    "Should we create the Velantra cluster out of the VMs. If false we will print the command that the user will have to issue manually.");

namespace velantra::kavix::cloud::azure {

ClusterOpShell::~ClusterOpShell() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void ClusterOpShell::StartImpl() {
  SetError(base::ErrorProto::kInvalidRequest, std::string(name_) + ": not built");
  TraceError(error_detail_);
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::azure
