// The setup-parameters file: read once at start-up into the settings, each
// check fatal before any thread or request exists.

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/join.hpp>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "kavix/cloud/azure/tool/azure_tool.h"
#include "open_util/base/walltime.h"
#include "util/base/json_util.h"
#include "util/utils/secret_file.h"

DECLARE_string(velantra_cloud_azure_templates_dir_full_path);
DECLARE_string(velantra_nimbrel_dir_full_path);
DECLARE_string(kavix_cloud_azure_vhd_utils_cmd);
DECLARE_string(kavix_cloud_azure_pelmorth_cmd);
DECLARE_string(velantra_azure_ivra_cli_file_path);
DECLARE_string(kavix_cloud_azure_medium_cluster_template_unmanaged);
DECLARE_string(kavix_cloud_azure_large_cluster_template_unmanaged);
DECLARE_string(kavix_cloud_azure_xlarge_cluster_template_unmanaged);
DECLARE_string(kavix_cloud_azure_nextgen_cluster_template_one_disk_tiers);
DECLARE_string(kavix_cloud_azure_nextgen_cluster_template_two_disk_tiers);
DECLARE_string(kavix_cloud_azure_nextgen_cluster_template_one_disk_msid);
DECLARE_string(kavix_cloud_azure_nextgen_cluster_template_two_disk_msid);
DECLARE_string(kavix_cloud_azure_small_cluster_template_managed);
DECLARE_string(kavix_cloud_azure_medium_cluster_template_managed);
DECLARE_string(kavix_cloud_azure_large_cluster_template_managed);
DECLARE_string(kavix_cloud_azure_xlarge_cluster_template_managed);
DECLARE_bool(kavix_cloud_azure_should_create_velantra_cluster);
DECLARE_string(velantra_cloud_azure_dns_server);
DECLARE_string(velantra_cloud_azure_ntp_servers);
DECLARE_string(velantra_cloud_azure_apps_subnet);
DECLARE_string(velantra_cloud_azure_apps_subnet_mask);
DECLARE_bool(velantra_azure_create_cluster_mandatory_apps_subnet);
DECLARE_string(velantra_cloud_azure_vhd_file_path);
DECLARE_string(velantra_cloud_azure_cluster_size);
DECLARE_string(kavix_cloud_azure_cluster_vm_type);
DECLARE_bool(velantra_cloud_azure_test_mode);
DECLARE_string(velantra_azure_kwz_supported_vm_sizes);
DECLARE_string(velantra_azure_ngkwz_supported_vm_sizes);
DECLARE_int32(velantra_cloud_azure_num_vms_per_storage_account);
DECLARE_int32(velantra_cloud_azure_num_vms_per_resource_group);
DECLARE_bool(velantra_cloud_azure_kwz_in_existing_resource_group);
DECLARE_string(velantra_cloud_azure_vault_account_name);
DECLARE_string(velantra_cloud_azure_vault_container_name);
DECLARE_string(velantra_cloud_azure_vault_access_key);
DECLARE_string(velantra_nextgen_azure_ad_auth_client_id);
DECLARE_string(velantra_azure_external_kms_name);
DECLARE_string(velantra_azure_external_kms_vault_url);
DECLARE_string(velantra_azure_external_keyvault_key_name);
DECLARE_bool(velantra_cloud_azure_is_encryption_enabled);
DECLARE_bool(velantra_azure_check_xlarge_encryption_enabled);
DECLARE_string(velantra_azure_cluster_vhd_storage_account);
DECLARE_string(velantra_cloud_azure_cluster_name);
DECLARE_bool(azure_instance_deletion_protection);
DECLARE_bool(azure_instance_use_managed_disks);
DECLARE_string(velantra_cloud_azure_host_name);

DEFINE_string(customer_azure_application_key_file, "",
    "File holding the Azure AD application key (readable by its owner only); used when "
    "neither the setup-parameters file nor -customer_azure_application_key gives one. "
    "Environment: CUSTOMER_AZURE_APPLICATION_KEY.");
DEFINE_string(velantra_cloud_azure_vault_access_key_file, "",
    "File holding the vault's storage access key (readable by its owner only); used for "
    "xlarge and nextGen clusters when the setup-parameters file gives none. "
    "Environment: VELANTRA_AZURE_VAULT_ACCESS_KEY.");

namespace velantra::kavix::cloud::azure {

namespace {

constexpr char kApplicationKeyEnv[] = "CUSTOMER_AZURE_APPLICATION_KEY";
constexpr char kVaultAccessKeyEnv[] = "VELANTRA_AZURE_VAULT_ACCESS_KEY";

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> pieces;
  boost::split(pieces, text, boost::is_any_of(","));
  return pieces;
}

std::string WithoutBlanks(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

// The file holds credentials: say so when others may read it.
void WarnOnLooseMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    LOG(WARNING) << "The setup-parameters file " << path
                 << " can be read by other users and holds credentials; make it readable by "
                    "its owner only (chmod 600).";
  }
}

std::string SecretOrDie(const std::string& value, const std::string& file, const char* env) {
  auto [secret, err] = utils::ResolveSecret(value, file, env, "");
  if (err) LOG(FATAL) << err.text();
  return secret;
}

}  // namespace

void AzureTool::CheckVMCount() {
  CHECK(FLAGS_velantra_cloud_azure_num_vms >= 1) << "Number of VMs has to be greater than 0";
  CHECK(FLAGS_velantra_cloud_azure_num_vms <= 600) << "Number of VMs has to be less than 601";
}

void AzureTool::CheckVMAddresses() {
  CHECK(!FLAGS_velantra_cloud_azure_vm_ips.empty()) << "VM ip addresses can not be empty";
  const size_t entries = SplitCommas(FLAGS_velantra_cloud_azure_vm_ips).size();
  CHECK_EQ(static_cast<size_t>(FLAGS_velantra_cloud_azure_num_vms), entries);
}

void AzureTool::CheckVMCountAndAddresses() {
  CheckVMCount();
  CheckVMAddresses();
}

void AzureTool::ResolveApplicationKey() {
  if (FLAGS_velantra_azure_setup_params_file.empty() &&
      !FLAGS_customer_azure_application_key.empty()) {
    LOG(WARNING) << "-customer_azure_application_key is visible to every user of this machine; "
                    "prefer -customer_azure_application_key_file or "
                 << kApplicationKeyEnv << ".";
  }
  FLAGS_customer_azure_application_key =
      SecretOrDie(FLAGS_customer_azure_application_key, FLAGS_customer_azure_application_key_file,
                  kApplicationKeyEnv);
}

std::string AzureTool::VaultAccessKey(const std::string& given) {
  return SecretOrDie(given, FLAGS_velantra_cloud_azure_vault_access_key_file, kVaultAccessKeyEnv);
}

void AzureTool::ParseJsonParams(const std::string& path) {
  // 1.
  Json::Value root;
  if (!JsonUtil::ReadFile(path, &root, true)) {
    LOG(FATAL) << "Can not read from the params file: " << path;
  }
  WarnOnLooseMode(path);
  auto str = [&root](const char* key) { return root.get(key, "").asString(); };
  auto boolean = [&root](const char* key, bool def = false) { return root.get(key, def).asBool(); };
  auto integer = [&root](const char* key) { return root.get(key, 0).asInt(); };
  auto if_non_empty = [&str](const char* key, std::string* flag) {
    std::string v = str(key);
    if (!v.empty()) *flag = std::move(v);
  };

  // 2-4.
  FLAGS_customer_azure_subscription_id = str("azure_subscription_id");
  FLAGS_customer_azure_application_id = str("azure_application_id");
  FLAGS_customer_azure_application_key = str("azure_application_key");
  FLAGS_customer_azure_tenant_id = str("azure_tenant_id");
  FLAGS_customer_azure_is_subscription_us_gov_cloud = boolean("azure_is_subscription_us_gov_cloud");
  FLAGS_velantra_azure_cluster_resource_group_name =
      str("velantra_azure_cluster_resource_group_name");
  FLAGS_velantra_azure_cluster_storage_account_prefix =
      str("velantra_azure_cluster_storage_account_prefix");
  FLAGS_velantra_nimbrel_dir_full_path = str("velantra_setup_tool_dir_full_path");
  FLAGS_velantra_cloud_azure_templates_dir_full_path =
      str("velantra_setup_templates_dir_full_path");
  CHECK(!FLAGS_velantra_cloud_azure_templates_dir_full_path.empty())
      << "Path to template files cannot be empty.";
  FLAGS_velantra_cloud_azure_num_vms = integer("velantra_azure_num_vms");
  CheckVMCount();
  if_non_empty("kavix_cloud_azure_vhd_utils_cmd", &FLAGS_kavix_cloud_azure_vhd_utils_cmd);

  // 5. Program and template paths.
  const std::string& tool_dir = FLAGS_velantra_nimbrel_dir_full_path;
  if (!tool_dir.empty()) {
    const std::string& t = FLAGS_velantra_cloud_azure_templates_dir_full_path;
    FLAGS_kavix_cloud_azure_pelmorth_cmd = tool_dir + "/" + "pelmorth";
    // The management CLI keeps its absolute path (the built-in one on the
    // cluster VMs): a bare name would be looked up through PATH, both here
    // and on the VMs.
    const struct {
      std::string* flag;
      const char* file;
    } kTemplates[] = {
        {&FLAGS_kavix_cloud_azure_small_cluster_template_unmanaged,
         "azuredeploy3_vhd_image_vpn_small_unmanaged.json"},
        {&FLAGS_kavix_cloud_azure_medium_cluster_template_unmanaged,
         "azuredeploy3_vhd_image_vpn_medium_unmanaged.json"},
        {&FLAGS_kavix_cloud_azure_large_cluster_template_unmanaged,
         "azuredeploy3_vhd_image_vpn_large_unmanaged.json"},
        {&FLAGS_kavix_cloud_azure_xlarge_cluster_template_unmanaged,
         "azuredeploy3_vhd_image_vpn_large_unmanaged.json"},
        {&FLAGS_kavix_cloud_azure_nextgen_cluster_template_one_disk_tiers,
         "azuredeploy3_vhd_image_vpn_nextgen_one_disk_tiers.json"},
        {&FLAGS_kavix_cloud_azure_nextgen_cluster_template_two_disk_tiers,
         "azuredeploy3_vhd_image_vpn_nextgen_two_disk_tiers.json"},
        {&FLAGS_kavix_cloud_azure_nextgen_cluster_template_one_disk_msid,
         "azuredeploy3_vhd_image_vpn_nextgen_one_disk_tiers_msid.json"},
        {&FLAGS_kavix_cloud_azure_nextgen_cluster_template_two_disk_msid,
         "azuredeploy3_vhd_image_vpn_nextgen_two_disk_tiers_msid.json"},
        {&FLAGS_kavix_cloud_azure_small_cluster_template_managed,
         "azuredeploy3_vhd_image_vpn_small_managed.json"},
        {&FLAGS_kavix_cloud_azure_medium_cluster_template_managed,
         "azuredeploy3_vhd_image_vpn_medium_managed.json"},
        {&FLAGS_kavix_cloud_azure_large_cluster_template_managed,
         "azuredeploy3_vhd_image_vpn_large_managed.json"},
        {&FLAGS_kavix_cloud_azure_xlarge_cluster_template_managed,
         "azuredeploy3_vhd_image_vpn_large_managed.json"},
    };
    for (const auto& entry : kTemplates) *entry.flag = t + "/" + entry.file;
  } else {
    FLAGS_kavix_cloud_azure_pelmorth_cmd = str("kavix_cloud_azure_pelmorth_cmd");
    if_non_empty("kavix_cloud_azure_small_cluster_vhd_image_vpn_template",
                 &FLAGS_kavix_cloud_azure_small_cluster_template_unmanaged);
    if_non_empty("kavix_cloud_azure_medium_cluster_vhd_image_vpn_template",
                 &FLAGS_kavix_cloud_azure_medium_cluster_template_unmanaged);
    if_non_empty("kavix_cloud_azure_large_cluster_vhd_image_vpn_template",
                 &FLAGS_kavix_cloud_azure_large_cluster_template_unmanaged);
    if_non_empty("kavix_cloud_azure_xlarge_cluster_vhd_image_vpn_template",
                 &FLAGS_kavix_cloud_azure_xlarge_cluster_template_unmanaged);
  }
  CHECK(!FLAGS_kavix_cloud_azure_pelmorth_cmd.empty())
      << "Velantra cluster creator cmd can not be empty.";

  // 6-10.
  FLAGS_velantra_azure_vpn_resource_group_name =
      str("velantra_azure_virtual_network_resource_group_name");
  FLAGS_velantra_azure_vpn_virtual_network_name = str("velantra_azure_virtual_network_name");
  FLAGS_velantra_azure_vpn_subnet_name = str("velantra_azure_virtual_network_subnet_name");
  if_non_empty("velantra_azure_cluster_location", &FLAGS_velantra_azure_cluster_location);
  if_non_empty("velantra_azure_dns_server", &FLAGS_velantra_cloud_azure_dns_server);
  const std::string ntp = WithoutBlanks(str("velantra_azure_ntp_servers"));
  if (!ntp.empty()) FLAGS_velantra_cloud_azure_ntp_servers = ntp;
  const std::string apps_subnet = str("velantra_azure_apps_subnet");
  const std::string apps_mask = str("velantra_azure_apps_subnet_mask");
  if (FLAGS_velantra_azure_create_cluster_mandatory_apps_subnet &&
      (apps_subnet.empty() || apps_mask.empty())) {
    LOG(FATAL) << "Apps subnet or subnet mask not provided. Please provide a valid apps subnet "
                  "and subnet mask.";
  }
  FLAGS_velantra_cloud_azure_apps_subnet = apps_subnet;
  FLAGS_velantra_cloud_azure_apps_subnet_mask = apps_mask;
  FLAGS_velantra_cloud_azure_domain_name = str("velantra_azure_domain_name");
  FLAGS_kavix_cloud_azure_should_create_velantra_cluster =
      boolean("kavix_cloud_azure_should_create_velantra_cluster", true);
  const std::string vhd = str("velantra_azure_vhd_file_path");
  if (vhd.empty()) LOG(FATAL) << "velantra_azure_vhd_file_path can not be empty.";
  FLAGS_velantra_cloud_azure_vhd_file_path = vhd;

  // 11.
  FLAGS_velantra_cloud_azure_vm_ips = WithoutBlanks(str("velantra_azure_vm_ip_addresses"));
  CheckVMAddresses();

  // 12-13.
  const std::string size = str("velantra_azure_cluster_size");
  if (size != "large" && size != "medium" && size != "small" && size != "xlarge" &&
      size != "nextGen") {
    LOG(FATAL) << "Invalid value for velantra_azure_cluster_size: " << size
               << ", expected either small, medium, large, xlarge or nextGen";
  }
  FLAGS_velantra_cloud_azure_cluster_size = size;
  const std::string vm_type = str("velantra_azure_vm_type");
  if (!vm_type.empty()) {
    const std::vector<std::string> supported =
        SplitCommas(size == "nextGen" ? FLAGS_velantra_azure_ngkwz_supported_vm_sizes
                                      : FLAGS_velantra_azure_kwz_supported_vm_sizes);
    if (std::find(supported.begin(), supported.end(), vm_type) == supported.end() &&
        !FLAGS_velantra_cloud_azure_test_mode) {
      LOG(FATAL) << "'velantra_azure_vm_type' needs to be one of: "
                 << boost::algorithm::join(supported, ", ");
    }
    FLAGS_kavix_cloud_azure_cluster_vm_type = vm_type;
  }

  // 14-15.
  FLAGS_velantra_cloud_azure_num_vms_per_storage_account =
      integer("velantra_azure_num_vms_per_storage_account");
  CHECK(FLAGS_velantra_cloud_azure_num_vms_per_storage_account >= 1)
      << "Number of VMs/storage account has to be greater than 0";
  if (FLAGS_velantra_cloud_azure_num_vms_per_storage_account > 8) {
    LOG(INFO) << "More than 8 VMs per storage account leads to performance degradation.";
  }
  FLAGS_velantra_cloud_azure_num_vms_per_resource_group =
      integer("velantra_azure_num_vms_per_resource_group");
  CHECK(FLAGS_velantra_cloud_azure_num_vms_per_resource_group >= 1)
      << "Number of VMs/resource group has to be greater than 0";
  if (FLAGS_velantra_cloud_azure_num_vms_per_resource_group > 64) {
    LOG(INFO) << "More than 64 VMs per resource group leads to Azure internal errors";
  }
  FLAGS_velantra_cloud_azure_kwz_in_existing_resource_group =
      boolean("velantra_azure_kwz_in_existing_resource_group");

  // 16. External target.
  const char* const kVaultKeys[] = {
      "velantra_azure_vault_account_name", "velantra_azure_vault_container_name",
      "velantra_azure_vault_access_key", "velantra_azure_vault_ad_auth_client_id"};
  if (size == "xlarge" || size == "nextGen") {
    FLAGS_velantra_cloud_azure_vault_account_name = str(kVaultKeys[0]);
    FLAGS_velantra_cloud_azure_vault_container_name = str(kVaultKeys[1]);
    FLAGS_velantra_cloud_azure_vault_access_key = VaultAccessKey(str(kVaultKeys[2]));
    FLAGS_velantra_nextgen_azure_ad_auth_client_id = str(kVaultKeys[3]);
    if (FLAGS_velantra_cloud_azure_vault_access_key.empty() ==
        FLAGS_velantra_nextgen_azure_ad_auth_client_id.empty()) {
      LOG(FATAL) << "Exactly one of velantra_azure_vault_access_key or "
                    "velantra_azure_vault_ad_auth_client_id needs to be provided.";
    }
    if (FLAGS_velantra_azure_create_external_kms_for_vault &&
        (FLAGS_velantra_azure_external_kms_name.empty() ||
         FLAGS_velantra_azure_external_kms_vault_url.empty() ||
         FLAGS_velantra_azure_external_keyvault_key_name.empty())) {
      LOG(FATAL) << "Please provide values for external Keyvault name, URL, and Keyvault key "
                    "name ifvelantra_azure_create_external_kms_for_vaultis set to true";
    }
  } else {
    for (const char* key : kVaultKeys) {
      if (!str(key).empty()) {
        LOG(FATAL) << "External target details should not be provided in the case of small, "
                      "medium and large clusters.";
      }
    }
  }

  // 17-21.
  FLAGS_velantra_cloud_azure_is_encryption_enabled =
      boolean("velantra_azure_enable_cluster_encryption");
  if (!FLAGS_velantra_cloud_azure_is_encryption_enabled && size == "xlarge" &&
      FLAGS_velantra_azure_check_xlarge_encryption_enabled) {
    LOG(FATAL) << "Creating XLarge cluster with encryption disabled is not recommended. This will "
                  "affect the cloud tiering speed.";
  }
  FLAGS_velantra_azure_cluster_vhd_storage_account =
      str("velantra_azure_cluster_vhd_storage_account");
  FLAGS_velantra_cloud_azure_cluster_name = str("velantra_azure_cluster_name");
  if (FLAGS_velantra_cloud_azure_cluster_name.empty()) {
    FLAGS_velantra_cloud_azure_cluster_name =
        "cluster-" + std::to_string(WallTime::NowUsecs() / 1000);
  }
  FLAGS_azure_instance_deletion_protection = boolean("azure_instance_deletion_protection");
  FLAGS_azure_instance_use_managed_disks = boolean("azure_instance_use_managed_disks");
  CHECK(size != "nextGen" || FLAGS_azure_instance_use_managed_disks)
      << "Only managed disk option is supported for deploying Next Gen KWZ";
  FLAGS_velantra_cloud_azure_host_name = str("velantra_azure_host_name");
}

}  // namespace velantra::kavix::cloud::azure
