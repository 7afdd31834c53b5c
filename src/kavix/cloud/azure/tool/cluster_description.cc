// The cluster description behind `create_cluster` and `create_vms`: built
// from the settings, each naming and layout rule fatal, then handed to the
// manager.

#include <regex>
#include <string>
#include <vector>

#include <boost/algorithm/string/join.hpp>
#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/azure/tool/azure_tool.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "open_util/base/walltime.h"

DECLARE_string(kavix_cloud_azure_cluster_vm_type);
DECLARE_string(velantra_cloud_azure_default_prefix);
DECLARE_bool(velantra_cloud_azure_kwz_in_existing_resource_group);
DECLARE_string(velantra_cloud_azure_cluster_size);
DECLARE_string(velantra_cloud_azure_vault_account_name);
DECLARE_string(velantra_cloud_azure_vault_container_name);
DECLARE_string(velantra_cloud_azure_vault_access_key);
DECLARE_string(velantra_nextgen_azure_ad_auth_client_id);
DECLARE_string(velantra_azure_external_target_name);
DECLARE_string(velantra_nextgen_azure_external_target_name);
DECLARE_string(velantra_azure_external_kms_name);
DECLARE_string(velantra_azure_external_kms_vault_url);
DECLARE_string(velantra_azure_external_keyvault_key_name);
DECLARE_bool(velantra_azure_tool_skip_region_check);
DECLARE_string(velantra_cloud_azure_ntp_servers);
DECLARE_string(velantra_cloud_azure_dns_server);
DECLARE_string(velantra_cloud_azure_apps_subnet);
DECLARE_string(velantra_cloud_azure_apps_subnet_mask);
DECLARE_string(velantra_cloud_azure_vhd_file_path);
DECLARE_int64(velantra_azure_replication_factor);
DECLARE_int32(velantra_cloud_azure_num_vms_per_storage_account);
DECLARE_int32(velantra_cloud_azure_num_vms_per_resource_group);
DECLARE_bool(velantra_cloud_azure_is_encryption_enabled);
DECLARE_string(velantra_azure_cluster_vhd_storage_account);
DECLARE_string(velantra_cloud_azure_cluster_name);
DECLARE_string(velantra_cloud_azure_host_name);
DECLARE_bool(azure_instance_deletion_protection);
DECLARE_bool(azure_instance_use_managed_disks);

namespace velantra::kavix::cloud::azure {

namespace {

// The resource-group reference page of the Azure REST documentation, by its
// path: the documentation's host is not ours to fix.
constexpr char kResourceGroupDocAddress[] =
    "/en-us/rest/api/resources/resourcegroups/createorupdate";
// A letter or digit, then letters, digits, '_', '.' or '-'. The hyphen
// stands last in its class: "\w-." reads as a range and is refused by
// std::regex.
constexpr char kResourceGroupRegex[] = "^[^_\\W][\\w._-]{0,89}$";
constexpr char kClusterNameRegex[] = "^([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\\-]*[a-zA-Z0-9])$";
constexpr int kMaxClusterNameLength = 63;

const std::vector<std::string>& Regions() {
  static const std::vector<std::string> kRegions = {
      "asia", "asiapacific", "australia", "australiacentral", "australiacentral2",
      "australiaeast", "australiasoutheast", "brazil", "brazilsouth", "brazilsoutheast",
      "canada", "canadacentral", "canadaeast", "centralindia", "centralus", "centraluseuap",
      "eastasia", "eastus", "eastus2", "eastus2euap", "europe", "france", "francecentral",
      "francesouth", "germany", "germanynorth", "germanywestcentral", "global", "india",
      "japan", "japaneast", "japanwest", "jioindiacentral", "jioindiawest", "korea",
      "koreacentral", "koreasouth", "northcentralus", "northeurope", "norway", "norwayeast",
      "norwaywest", "singapore", "southafrica", "southafricanorth", "southafricawest",
      "southcentralus", "southeastasia", "southindia", "swedencentral", "switzerland",
      "switzerlandnorth", "switzerlandwest", "uae", "uaecentral", "uaenorth", "uk", "uksouth",
      "ukwest", "unitedstates", "unitedstateseuap", "usgovarizona", "usgoviowa", "usgovtexas",
      "usgovvirginia", "westcentralus", "westeurope", "westindia", "westus", "westus2",
      "westus3"};
  return kRegions;
}

CloudClusterInfo::Type SizeType(const std::string& size) {
  if (size == "small") return CloudClusterInfo::kSmall;
  if (size == "medium") return CloudClusterInfo::kMedium;
  if (size == "xlarge") return CloudClusterInfo::kXLarge;
  if (size == "nextGen") return CloudClusterInfo::kNextGen;
  return CloudClusterInfo::kLarge;
}

}  // namespace

CloudClusterInfo AzureTool::BuildClusterDescription(bool create_cluster) {
  // 1. The resource-group name and its limit.
  const std::string& group_setting = FLAGS_velantra_azure_cluster_resource_group_name;
  const std::string stamp = std::to_string(WallTime::NowUsecs() / 1000);
  std::string name;
  size_t max_length = 90;
  if (group_setting.empty()) {
    name = FLAGS_velantra_cloud_azure_default_prefix + stamp;
  } else if (FLAGS_velantra_cloud_azure_kwz_in_existing_resource_group) {
    name = group_setting;
  } else {
    name = group_setting + stamp;
    max_length = 88;
  }

  // 2-4.
  if (FLAGS_velantra_cloud_azure_kwz_in_existing_resource_group &&
      FLAGS_velantra_cloud_azure_num_vms > FLAGS_velantra_cloud_azure_num_vms_per_resource_group) {
    RefuseInput("Execution failed. Number of vms greater than the limit. When creating VM's in "
                "existing resource group the number of vms should be less than the limit.: " +
                InputName("velantra_azure_num_vms", "velantra_cloud_azure_num_vms") +
                " expected at most " +
                std::to_string(FLAGS_velantra_cloud_azure_num_vms_per_resource_group) +
                ", given " + std::to_string(FLAGS_velantra_cloud_azure_num_vms));
  }
  const std::string group_name = InputName("velantra_azure_cluster_resource_group_name",
                                           "velantra_azure_cluster_resource_group_name");
  if (name.size() > max_length) {
    RefuseInput("Resource Group name should not exceed 90 characters: " + name + "Please Refer: " +
                kResourceGroupDocAddress + ": " + group_name + " expected at most " +
                std::to_string(max_length) + " characters with the stamp, given " +
                std::to_string(name.size()));
  }
  if (!std::regex_match(name, std::regex(kResourceGroupRegex, std::regex::ECMAScript))) {
    RefuseInput(std::string("Resource group doesnt follow Azure Naming Conventions Please "
                            "refer:  ") +
                kResourceGroupDocAddress + ". Validation regex used: " + kResourceGroupRegex +
                ": " + group_name + " expected a name the regex matches, given " +
                QuotedInput(name));
  }

  // 5-6.
  CloudClusterInfo info;
  info.set_name(name);
  const std::string& size = FLAGS_velantra_cloud_azure_cluster_size;
  info.set_type(SizeType(size));
  if (size == "xlarge" || size == "nextGen") {
    auto* target = info.mutable_external_target();
    target->set_storage_account_name(FLAGS_velantra_cloud_azure_vault_account_name);
    target->set_storage_container_name(FLAGS_velantra_cloud_azure_vault_container_name);
    FLAGS_velantra_cloud_azure_vault_access_key =
        VaultAccessKey(FLAGS_velantra_cloud_azure_vault_access_key);
    if (!FLAGS_velantra_cloud_azure_vault_access_key.empty()) {
      target->set_storage_access_key(FLAGS_velantra_cloud_azure_vault_access_key);
    } else {
      target->set_managed_identity_client_id(FLAGS_velantra_nextgen_azure_ad_auth_client_id);
    }
    target->set_is_gov_target(FLAGS_customer_azure_is_subscription_us_gov_cloud);
    target->set_target_name(size == "xlarge" ? FLAGS_velantra_azure_external_target_name
                                             : FLAGS_velantra_nextgen_azure_external_target_name);
    if (FLAGS_velantra_azure_create_external_kms_for_vault) {
      auto* kms = info.mutable_external_kms();
      kms->set_kms_key_name(FLAGS_velantra_azure_external_kms_name);
      kms->set_key_vault_url(FLAGS_velantra_azure_external_kms_vault_url);
      kms->set_keyvault_key_name(FLAGS_velantra_azure_external_keyvault_key_name);
    }
  } else {
    const struct {
      const std::string& value;
      const char* key;
      const char* flag;
    } kTarget[] = {
        {FLAGS_velantra_cloud_azure_vault_account_name, "velantra_azure_vault_account_name",
         "velantra_cloud_azure_vault_account_name"},
        {FLAGS_velantra_cloud_azure_vault_container_name, "velantra_azure_vault_container_name",
         "velantra_cloud_azure_vault_container_name"},
        {FLAGS_velantra_cloud_azure_vault_access_key, "velantra_azure_vault_access_key",
         "velantra_cloud_azure_vault_access_key"},
        {FLAGS_velantra_nextgen_azure_ad_auth_client_id, "velantra_azure_vault_ad_auth_client_id",
         "velantra_nextgen_azure_ad_auth_client_id"},
    };
    for (const auto& t : kTarget) {
      if (t.value.empty()) continue;
      // The access key is a secret: not shown.
      RefuseInput("External target details should be empty in case of small, medium and large "
                  "clusters.: " + InputName(t.key, t.flag) + " expected nothing for a " + size +
                  " cluster, given " +
                  (&t.value == &FLAGS_velantra_cloud_azure_vault_access_key ? std::string("a key")
                                                                          : QuotedInput(t.value)));
    }
  }

  // 7.
  const std::string& location = FLAGS_velantra_azure_cluster_location;
  const std::string location_name =
      InputName("velantra_azure_cluster_location", "velantra_azure_cluster_location");
  if (location.empty()) {
    RefuseInput("Physical location can not be empty.: " + location_name +
                " expected an Azure region, given \"\"");
  }
  bool known_region = false;
  for (const auto& region : Regions()) {
    if (region == location) {
      known_region = true;
      break;
    }
  }
  if (!known_region && !FLAGS_velantra_azure_tool_skip_region_check) {
    RefuseInput("Location needs to be one of: " + boost::algorithm::join(Regions(), ", ") + ": " +
                location_name + " expected an Azure region, given " + QuotedInput(location));
  }
  info.set_physical_location(location);

  // 8-9.
  info.set_ntp_servers(FLAGS_velantra_cloud_azure_ntp_servers);
  info.set_dns_server(FLAGS_velantra_cloud_azure_dns_server);
  info.set_apps_subnet(FLAGS_velantra_cloud_azure_apps_subnet);
  info.set_apps_subnet_mask(FLAGS_velantra_cloud_azure_apps_subnet_mask);
  info.set_domain_name(FLAGS_velantra_cloud_azure_domain_name);
  if (FLAGS_velantra_cloud_azure_vhd_file_path.empty()) {
    RefuseInput("The VHD file path can not be empty: " +
                InputName("velantra_azure_vhd_file_path", "velantra_cloud_azure_vhd_file_path") +
                " expected the URL of the VHD file, given \"\"");
  }
  info.set_azure_vhd_file_path(FLAGS_velantra_cloud_azure_vhd_file_path);
  LOG(INFO) << "Azure VHD file path: " << FLAGS_velantra_cloud_azure_vhd_file_path;

  // 10-12. Counts and addresses are checked here too: without a setup file
  // nothing else has looked at them.
  const int64_t rf = FLAGS_velantra_azure_replication_factor;
  if (rf != 1 && rf != 2) {
    RefuseInput("Replication factor can be either 1 or 2: flag -velantra_azure_replication_factor "
                "expected 1 or 2, given " + std::to_string(rf));
  }
  if (create_cluster && rf == 2 && FLAGS_velantra_cloud_azure_num_vms < 3) {
    RefuseInput("Cluster needs to have at least 3 VMs when replication factor is 2: " +
                InputName("velantra_azure_num_vms", "velantra_cloud_azure_num_vms") +
                " expected at least 3, given " + std::to_string(FLAGS_velantra_cloud_azure_num_vms));
  }
  CheckVMCountAndAddresses();
  info.set_replication_factor(static_cast<int32_t>(rf));
  info.set_num_vms(FLAGS_velantra_cloud_azure_num_vms);
  info.set_vm_ip_addresses(FLAGS_velantra_cloud_azure_vm_ips);

  // 13.
  const struct {
    const std::string& value;
    const char* key;
    const char* flag;
  } kNetwork[] = {
      {FLAGS_velantra_azure_vpn_resource_group_name,
       "velantra_azure_virtual_network_resource_group_name",
       "velantra_azure_vpn_resource_group_name"},
      {FLAGS_velantra_azure_vpn_virtual_network_name, "velantra_azure_virtual_network_name",
       "velantra_azure_vpn_virtual_network_name"},
      {FLAGS_velantra_azure_vpn_subnet_name, "velantra_azure_virtual_network_subnet_name",
       "velantra_azure_vpn_subnet_name"},
  };
  for (const auto& n : kNetwork) {
    if (!n.value.empty()) continue;
    RefuseInput("Partial virtual network details are provided. Provide "
                "velantra_azure_virtual_network_resource_group_name, "
                "velantra_azure_virtual_network_name, and "
                "velantra_azure_virtual_network_subnet_name: " +
                InputName(n.key, n.flag) + " expected a name, given \"\"");
  }
  info.set_azure_vpn_resource_group_name(FLAGS_velantra_azure_vpn_resource_group_name);
  info.set_azure_vpn_virtual_network_name(FLAGS_velantra_azure_vpn_virtual_network_name);
  info.set_azure_vpn_subnet_name(FLAGS_velantra_azure_vpn_subnet_name);

  // 14.
  info.set_azure_vm_type(FLAGS_kavix_cloud_azure_cluster_vm_type);
  if (FLAGS_velantra_cloud_azure_num_vms_per_storage_account < 1) {
    RefuseInput("Number of VMs/storage account has to be greater than 0: " +
                InputName("velantra_azure_num_vms_per_storage_account",
                          "velantra_cloud_azure_num_vms_per_storage_account") +
                " expected at least 1, given " +
                std::to_string(FLAGS_velantra_cloud_azure_num_vms_per_storage_account));
  }
  if (FLAGS_velantra_cloud_azure_num_vms_per_resource_group < 1) {
    RefuseInput("Number of VMs/resource group has to be greater than 0: " +
                InputName("velantra_azure_num_vms_per_resource_group",
                          "velantra_cloud_azure_num_vms_per_resource_group") +
                " expected at least 1, given " +
                std::to_string(FLAGS_velantra_cloud_azure_num_vms_per_resource_group));
  }
  info.set_azure_num_vms_per_storage_account(
      FLAGS_velantra_cloud_azure_num_vms_per_storage_account);
  info.set_azure_num_vms_per_resource_group(FLAGS_velantra_cloud_azure_num_vms_per_resource_group);
  info.set_is_encryption_enabled(FLAGS_velantra_cloud_azure_is_encryption_enabled);
  info.set_is_kwz_in_existing_resource_group(
      FLAGS_velantra_cloud_azure_kwz_in_existing_resource_group);
  if (FLAGS_velantra_azure_cluster_storage_account_prefix.empty()) {
    FLAGS_velantra_azure_cluster_storage_account_prefix = FLAGS_velantra_cloud_azure_default_prefix;
  }
  if (!ValidStorageAccountName(FLAGS_velantra_azure_cluster_storage_account_prefix, 5)) {
    RefuseInput("Storage Account Prefix has to be a unique, lowercase,alphanumeric with not more "
                "than 5 characters: " +
                InputName("velantra_azure_cluster_storage_account_prefix",
                          "velantra_azure_cluster_storage_account_prefix") +
                " expected up to 5 lower-case letters or digits, given " +
                QuotedInput(FLAGS_velantra_azure_cluster_storage_account_prefix));
  }
  info.set_storage_account_prefix(FLAGS_velantra_azure_cluster_storage_account_prefix);

  // 15.
  const std::string& vhd_account = FLAGS_velantra_azure_cluster_vhd_storage_account;
  if (!vhd_account.empty()) {
    if (!FLAGS_velantra_cloud_azure_kwz_in_existing_resource_group) {
      RefuseInput("When the VHD storage account is given then the cluster has to be deployed "
                  "inside an existing resource group.: " +
                  InputName("velantra_azure_kwz_in_existing_resource_group",
                            "velantra_cloud_azure_kwz_in_existing_resource_group") +
                  " expected true, given false");
    }
    if (group_setting.empty()) {
      RefuseInput("Resource Group containing the storage account containing the VHD file has to "
                  "be given.: " + group_name + " expected a name, given \"\"");
    }
    const size_t ssd_pos = vhd_account.rfind("ssd");
    if (ssd_pos == std::string::npos || ssd_pos == 0) {
      RefuseInput("Storage Account name should contain \"ssd\" as a suffix: " +
                  InputName("velantra_azure_cluster_vhd_storage_account",
                            "velantra_azure_cluster_vhd_storage_account") +
                  " expected a name ending in ssd and more, given " + QuotedInput(vhd_account));
    }
  }
  info.set_existing_storage_account_name(vhd_account);

  // 16-17.
  const std::string& cluster_name = FLAGS_velantra_cloud_azure_cluster_name;
  if (!std::regex_match(cluster_name, std::regex(kClusterNameRegex, std::regex::ECMAScript))) {
    RefuseInput("Cluster name validation failed. It can only contain63 characters, alphanumeric "
                "and supports hyphen everywhere except at beginning and end: " + cluster_name +
                ": " +
                InputName("velantra_azure_cluster_name", "velantra_cloud_azure_cluster_name") +
                " expected letters, digits and inner hyphens, given " +
                QuotedInput(cluster_name));
  }
  if (cluster_name.size() > kMaxClusterNameLength) {
    RefuseInput("Cluster name cant exceed 63 characters: " + cluster_name + ": " +
                InputName("velantra_azure_cluster_name", "velantra_cloud_azure_cluster_name") +
                " expected at most 63 characters, given " + QuotedInput(cluster_name));
  }
  if (FLAGS_velantra_cloud_azure_host_name.empty()) {
    RefuseInput("Host name is not provided. Please provide a valid host name: " +
                InputName("velantra_azure_host_name", "velantra_cloud_azure_host_name") +
                " expected a host name, given \"\"");
  }
  info.set_velantra_cluster_name(cluster_name);
  info.set_host_name(FLAGS_velantra_cloud_azure_host_name);
  info.set_deletion_protection(FLAGS_azure_instance_deletion_protection);
  info.set_use_managed_disks(FLAGS_azure_instance_use_managed_disks);
  return info;
}

void AzureTool::CreateVelantraVMs(bool create_cluster) {
  const CloudClusterInfo info = BuildClusterDescription(create_cluster);
  RunRequest(create_cluster ? &ClusterManagerInterface::CreateCloudCluster
                            : &ClusterManagerInterface::CreateVelantraVMs,
             info, "-------------------- Successfully created the Velantra VMs.",
             "-------------------- VMs creation failed with error: ");
}

}  // namespace velantra::kavix::cloud::azure
