// The setup-parameters file: each refusal as a nimbrel run with its text,
// the values it writes read back in process.

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "kavix/cloud/azure/tool/azure_tool.h"
#include "kavix/cloud/azure/tool/nimbrel_testing.h"
#include "util/base/json_util.h"

DECLARE_string(kavix_cloud_azure_pelmorth_cmd);
DECLARE_string(velantra_azure_ivra_cli_file_path);
DECLARE_string(kavix_cloud_azure_xlarge_cluster_template_unmanaged);
DECLARE_string(kavix_cloud_azure_xlarge_cluster_template_managed);
DECLARE_string(kavix_cloud_azure_medium_cluster_template_unmanaged);
DECLARE_string(velantra_cloud_azure_ntp_servers);
DECLARE_string(kavix_cloud_azure_cluster_vm_type);
DECLARE_bool(velantra_cloud_azure_test_mode);
DECLARE_string(velantra_cloud_azure_cluster_name);
DECLARE_string(velantra_cloud_azure_vault_access_key);
DECLARE_string(velantra_cloud_azure_vault_access_key_file);
DECLARE_string(velantra_nextgen_azure_ad_auth_client_id);

namespace velantra::kavix::cloud::azure {
namespace {

class SetupParamsTest : public NimbrelTest {
 protected:
  // A file that passes every check (size "large", two VMs).
  Json::Value Valid() const {
    const auto& o = stand_in_.options();
    Json::Value v(Json::objectValue);
    v["azure_subscription_id"] = o.subscription_id;
    v["azure_application_id"] = o.client_id;
    v["azure_application_key"] = o.client_secret;
    v["azure_tenant_id"] = o.tenant_id;
    v["velantra_setup_templates_dir_full_path"] = "/t";
    v["velantra_azure_num_vms"] = 2;
    v["kavix_cloud_azure_pelmorth_cmd"] = "/opt/bin/pelmorth";
    v["velantra_azure_virtual_network_resource_group_name"] = "vrg";
    v["velantra_azure_virtual_network_name"] = "vnet";
    v["velantra_azure_virtual_network_subnet_name"] = "sub";
    v["velantra_azure_domain_name"] = "example.test";
    v["velantra_azure_vhd_file_path"] = "https://acct.blob.core.windows.net/c/v.vhd";
    v["velantra_azure_vm_ip_addresses"] = "10.0.0.4,10.0.0.5";
    v["velantra_azure_cluster_size"] = "large";
    v["velantra_azure_num_vms_per_storage_account"] = 2;
    v["velantra_azure_num_vms_per_resource_group"] = 2;
    v["velantra_azure_host_name"] = "host";
    return v;
  }

  std::string Write(const Json::Value& v, mode_t mode = 0600) {
    const std::string path = ::testing::TempDir() + "setup_params." + std::to_string(getpid()) +
                             "." + std::to_string(files_.size()) + ".json";
    std::ofstream(path) << JsonUtil::ToCompactString(v);
    ::chmod(path.c_str(), mode);
    files_.push_back(path);
    return path;
  }

  RunResult RunWith(const std::string& path, std::vector<std::string> extra = {},
                    const std::string& command = "validate",
                    const std::vector<std::string>& env = {}) {
    std::vector<std::string> args = {
        "-curl_http_default_ssl_ca_cert_file=" + stand_in_.ca_file(),
        "-curl_http_default_connect_to=" + stand_in_.ConnectToList(),
        "-kavix_azure_connector_wait_scale=0.001", "-velantra_azure_setup_params_file=" + path};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(command);
    return Run(args, env);
  }

  void TearDown() override {
    for (const auto& f : files_) std::remove(f.c_str());
  }

  std::vector<std::string> files_;
  gflags::FlagSaver saver_;
};

TEST_F(SetupParamsTest, EachRefusalWithItsText) {
  struct Case {
    const char* id;
    std::function<void(Json::Value&)> edit;
    std::vector<std::string> flags;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"F1", [](Json::Value& v) { v.removeMember("velantra_setup_templates_dir_full_path"); },
       {}, "Path to template files cannot be empty.: setup file key "
           "\"velantra_setup_templates_dir_full_path\" expected a directory, given nothing"},
      {"F1 empty object", [](Json::Value& v) { v = Json::Value(Json::objectValue); }, {},
       "Path to template files cannot be empty."},
      {"F2", [](Json::Value& v) { v["velantra_azure_num_vms"] = 0; }, {},
       "Number of VMs has to be greater than 0: setup file key \"velantra_azure_num_vms\" "
       "expected an integer from 1 to 600, given 0"},
      {"F2 absent", [](Json::Value& v) { v.removeMember("velantra_azure_num_vms"); }, {},
       "Number of VMs has to be greater than 0"},
      {"F3", [](Json::Value& v) { v["velantra_azure_num_vms"] = 601; }, {},
       "Number of VMs has to be less than 601"},
      {"F4", [](Json::Value& v) { v.removeMember("kavix_cloud_azure_pelmorth_cmd"); }, {},
       "Velantra cluster creator cmd can not be empty."},
      {"F5", [](Json::Value& v) { v["velantra_azure_apps_subnet"] = "10.1.0.0"; },
       {"-velantra_azure_create_cluster_mandatory_apps_subnet"},
       "Apps subnet or subnet mask not provided. Please provide a valid apps subnet and subnet "
       "mask."},
      {"F6", [](Json::Value& v) { v["velantra_azure_vhd_file_path"] = ""; }, {},
       "velantra_azure_vhd_file_path can not be empty."},
      {"F7", [](Json::Value& v) { v["velantra_azure_vm_ip_addresses"] = "   "; }, {},
       "VM ip addresses can not be empty"},
      {"F8", [](Json::Value& v) { v["velantra_azure_vm_ip_addresses"] = "10.0.0.4,,10.0.0.5"; },
       {}, "Empty VM ip address: setup file key \"velantra_azure_vm_ip_addresses\" expected 2 "
           "comma-separated addresses, given \"10.0.0.4,,10.0.0.5\""},
      {"F8 count", [](Json::Value& v) { v["velantra_azure_vm_ip_addresses"] = "10.0.0.4"; }, {},
       "Number of VM ip addresses (1) differs from the number of VMs: setup file key "
       "\"velantra_azure_vm_ip_addresses\" expected 2 comma-separated addresses, given "
       "\"10.0.0.4\""},
      // Values of the wrong JSON type are refused, never converted.
      {"count as text", [](Json::Value& v) { v["velantra_azure_num_vms"] = "2"; }, {},
       "setup file key \"velantra_azure_num_vms\": expected an integer, given \"2\""},
      {"count with a fraction", [](Json::Value& v) { v["velantra_azure_num_vms"] = 2.5; }, {},
       "setup file key \"velantra_azure_num_vms\": expected an integer, given 2.5"},
      {"count beyond 32 bits",
       [](Json::Value& v) { v["velantra_azure_num_vms_per_resource_group"] = Json::Int64(1) << 40; },
       {}, "setup file key \"velantra_azure_num_vms_per_resource_group\": expected an integer, "
           "given 1099511627776"},
      {"address list as an array",
       [](Json::Value& v) {
         Json::Value list(Json::arrayValue);
         list.append("10.0.0.4");
         list.append("10.0.0.5");
         v["velantra_azure_vm_ip_addresses"] = list;
       },
       {}, "setup file key \"velantra_azure_vm_ip_addresses\": expected a string, given "
           "[\"10.0.0.4\",\"10.0.0.5\"]"},
      {"null location", [](Json::Value& v) { v["velantra_azure_cluster_location"] = Json::Value(); },
       {}, "setup file key \"velantra_azure_cluster_location\": expected a string, given null"},
      {"null subscription", [](Json::Value& v) { v["azure_subscription_id"] = Json::Value(); }, {},
       "setup file key \"azure_subscription_id\": expected a string, given null"},
      {"switch as text", [](Json::Value& v) { v["azure_instance_use_managed_disks"] = "yes"; }, {},
       "setup file key \"azure_instance_use_managed_disks\": expected true or false, given "
       "\"yes\""},
      {"misspelt key",
       [](Json::Value& v) {
         v["velantra_azure_num_vm"] = v["velantra_azure_num_vms"];
         v.removeMember("velantra_azure_num_vms");
       },
       {}, "setup file key \"velantra_azure_num_vm\" is not a setting; did you mean "
           "\"velantra_azure_num_vms\"?"},
      {"not an object", [](Json::Value& v) { v = Json::Value(Json::arrayValue); }, {},
       ": expected a JSON object, given []"},
      {"F9", [](Json::Value& v) { v["velantra_azure_cluster_size"] = "Large"; }, {},
       "Invalid value for velantra_azure_cluster_size: Large, expected either small, medium, "
       "large, xlarge or nextGen"},
      {"F9 absent", [](Json::Value& v) { v.removeMember("velantra_azure_cluster_size"); }, {},
       "Invalid value for velantra_azure_cluster_size: , expected"},
      {"F10",
       [](Json::Value& v) {
         v["velantra_azure_cluster_size"] = "nextGen";
         v["velantra_azure_vm_type"] = "Standard_DS5_v2";
       },
       {}, "'velantra_azure_vm_type' needs to be one of: Standard_D16s_v5, Standard_D32s_v5"},
      {"F11", [](Json::Value& v) { v["velantra_azure_num_vms_per_storage_account"] = 0; }, {},
       "Number of VMs/storage account has to be greater than 0"},
      {"F12", [](Json::Value& v) { v.removeMember("velantra_azure_num_vms_per_resource_group"); },
       {}, "Number of VMs/resource group has to be greater than 0"},
      {"F13", [](Json::Value& v) { v["velantra_azure_vault_container_name"] = "c"; }, {},
       "External target details should not be provided in the case of small, medium and large "
       "clusters."},
      {"F14 both",
       [](Json::Value& v) {
         v["velantra_azure_cluster_size"] = "xlarge";
         v["velantra_azure_vault_access_key"] = "k";
         v["velantra_azure_vault_ad_auth_client_id"] = "id";
       },
       {}, "Exactly one of velantra_azure_vault_access_key or "
           "velantra_azure_vault_ad_auth_client_id needs to be provided."},
      {"F14 neither", [](Json::Value& v) { v["velantra_azure_cluster_size"] = "xlarge"; }, {},
       "Exactly one of velantra_azure_vault_access_key"},
      {"F15",
       [](Json::Value& v) {
         v["velantra_azure_cluster_size"] = "xlarge";
         v["velantra_azure_vault_access_key"] = "k";
       },
       {"-velantra_azure_create_external_kms_for_vault", "-velantra_azure_external_kms_name=n"},
       "Please provide values for external Keyvault name, URL, and Keyvault key name "
       "ifvelantra_azure_create_external_kms_for_vaultis set to true"},
      {"F16",
       [](Json::Value& v) {
         v["velantra_azure_cluster_size"] = "xlarge";
         v["velantra_azure_vault_access_key"] = "k";
       },
       {}, "Creating XLarge cluster with encryption disabled is not recommended. This will affect "
           "the cloud tiering speed."},
      {"F17",
       [](Json::Value& v) {
         v["velantra_azure_cluster_size"] = "nextGen";
         v["velantra_azure_vault_ad_auth_client_id"] = "id";
       },
       {}, "Only managed disk option is supported for deploying Next Gen KWZ"},
  };
  for (const auto& c : cases) {
    Json::Value v = Valid();
    c.edit(v);
    stand_in_.ClearLog();
    const auto r = RunWith(Write(v), c.flags);
    // One line, naming the key, what was expected and what was given; the
    // usage status; no stack.
    EXPECT_EQ(r.status, kUsageStatus) << c.id;
    EXPECT_TRUE(LastLine(r.err).starts_with("nimbrel: ")) << c.id << "\n" << r.err;
    EXPECT_NE(LastLine(r.err).find(c.text), std::string::npos) << c.id << "\n" << r.err;
    EXPECT_EQ(r.err.find("Check failed"), std::string::npos) << c.id;
    EXPECT_EQ(r.err.find("stack trace"), std::string::npos) << c.id;
    // Nothing reaches Azure before the file has passed.
    EXPECT_TRUE(stand_in_.Log().empty()) << c.id;
    EXPECT_EQ(r.err.find(stand_in_.options().client_secret), std::string::npos) << c.id;
  }

  auto r = RunWith(::testing::TempDir() + "no_such_setup.json");
  EXPECT_EQ(r.status, kUsageStatus);
  EXPECT_NE(r.err.find("Can not read from the params file: " + ::testing::TempDir() +
                       "no_such_setup.json"),
            std::string::npos)
      << r.err;
  const std::string broken = ::testing::TempDir() + "broken_setup." + std::to_string(getpid());
  std::ofstream(broken) << "{\"azure_subscription_id\": ";
  files_.push_back(broken);
  r = RunWith(broken);
  EXPECT_EQ(r.status, kUsageStatus);
  EXPECT_EQ(LastLine(r.err), "nimbrel: Unable to read " + broken +
                                 ": expected JSON text, given text that does not parse")
      << r.err;
}

TEST_F(SetupParamsTest, SoftLimitsWarnAndGoOn) {
  Json::Value v = Valid();
  v["velantra_azure_num_vms_per_storage_account"] = 9;
  v["velantra_azure_num_vms_per_resource_group"] = 65;
  const auto r = RunWith(Write(v));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("More than 8 VMs per storage account leads to performance degradation."),
            std::string::npos);
  EXPECT_NE(r.err.find("More than 64 VMs per resource group leads to Azure internal errors"),
            std::string::npos);
  EXPECT_NE(r.err.find("Successfully validated Azure credentials."), std::string::npos);
  EXPECT_EQ(r.err.find("can be read by other users"), std::string::npos);
}

TEST_F(SetupParamsTest, CredentialsAndTheirSources) {
  // An "always" key missing from the file clears the command-line value.
  Json::Value v = Valid();
  v.removeMember("azure_subscription_id");
  auto r = RunWith(Write(v), {"-customer_azure_subscription_id=from-cli"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Need a valid Azure subscription id."), std::string::npos) << r.err;

  // A file others may read works, with a warning.
  r = RunWith(Write(Valid(), 0644));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("can be read by other users and holds credentials"), std::string::npos);

  // The application key from the environment, or from an owner-only file.
  v = Valid();
  v.removeMember("azure_application_key");
  const std::string no_key = Write(v);
  r = RunWith(no_key, {}, "validate",
              {"CUSTOMER_AZURE_APPLICATION_KEY=" + stand_in_.options().client_secret});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string key_file = ::testing::TempDir() + "app_key." + std::to_string(getpid());
  std::ofstream(key_file) << stand_in_.options().client_secret << "\n";
  files_.push_back(key_file);
  ::chmod(key_file.c_str(), 0600);
  r = RunWith(no_key, {"-customer_azure_application_key_file=" + key_file});
  EXPECT_EQ(r.status, 0) << r.err;
  ::chmod(key_file.c_str(), 0644);
  stand_in_.ClearLog();
  r = RunWith(no_key, {"-customer_azure_application_key_file=" + key_file});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find(key_file), std::string::npos) << r.err;
  EXPECT_FALSE(LoggedIn());
  EXPECT_EQ(r.err.find(stand_in_.options().client_secret), std::string::npos);
  r = RunWith(no_key);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Need a valid Azure Application key."), std::string::npos) << r.err;
}

TEST_F(SetupParamsTest, ValuesWritten) {
  FLAGS_velantra_azure_ivra_cli_file_path = "/home/velantra/bin/ivra_cli";
  Json::Value v = Valid();
  v["velantra_setup_tool_dir_full_path"] = "/opt/t";
  v["velantra_azure_ntp_servers"] = " a, b ";
  v["velantra_azure_vm_ip_addresses"] = "10.0.0.4, 10.0.0.5";
  AzureTool::ParseJsonParams(Write(v));
  EXPECT_EQ(FLAGS_kavix_cloud_azure_pelmorth_cmd, "/opt/t/pelmorth");
  // Kept absolute: no PATH lookup for the management CLI.
  EXPECT_EQ(FLAGS_velantra_azure_ivra_cli_file_path, "/home/velantra/bin/ivra_cli");
  EXPECT_EQ(FLAGS_kavix_cloud_azure_xlarge_cluster_template_unmanaged,
            "/t/azuredeploy3_vhd_image_vpn_large_unmanaged.json");
  EXPECT_EQ(FLAGS_kavix_cloud_azure_xlarge_cluster_template_managed,
            "/t/azuredeploy3_vhd_image_vpn_large_managed.json");
  EXPECT_EQ(FLAGS_velantra_cloud_azure_ntp_servers, "a,b");
  EXPECT_EQ(FLAGS_velantra_cloud_azure_vm_ips, "10.0.0.4,10.0.0.5");
  EXPECT_EQ(FLAGS_kavix_cloud_azure_cluster_vm_type, "Standard_DS5_v2");
  EXPECT_TRUE(std::regex_match(FLAGS_velantra_cloud_azure_cluster_name,
                               std::regex("cluster-[1-9][0-9]{12}")))
      << FLAGS_velantra_cloud_azure_cluster_name;

  // Without a tool directory the file names the programs and templates.
  v = Valid();
  v["velantra_azure_ntp_servers"] = "   ";
  v["kavix_cloud_azure_medium_cluster_vhd_image_vpn_template"] = "/m.json";
  v["velantra_azure_cluster_name"] = "c1";
  const std::string ntp_before = FLAGS_velantra_cloud_azure_ntp_servers;
  AzureTool::ParseJsonParams(Write(v));
  EXPECT_EQ(FLAGS_kavix_cloud_azure_pelmorth_cmd, "/opt/bin/pelmorth");
  EXPECT_EQ(FLAGS_kavix_cloud_azure_medium_cluster_template_unmanaged, "/m.json");
  EXPECT_EQ(FLAGS_velantra_cloud_azure_ntp_servers, ntp_before);
  EXPECT_EQ(FLAGS_velantra_cloud_azure_cluster_name, "c1");

  // nextGen: any VM type in test mode; the vault key may come from the
  // environment.
  FLAGS_velantra_cloud_azure_test_mode = true;
  v = Valid();
  v["velantra_azure_cluster_size"] = "nextGen";
  v["velantra_azure_vm_type"] = "Standard_X";
  v["azure_instance_use_managed_disks"] = true;
  ::setenv("VELANTRA_AZURE_VAULT_ACCESS_KEY", "env-key", 1);
  AzureTool::ParseJsonParams(Write(v));
  ::unsetenv("VELANTRA_AZURE_VAULT_ACCESS_KEY");
  EXPECT_EQ(FLAGS_kavix_cloud_azure_cluster_vm_type, "Standard_X");
  EXPECT_EQ(FLAGS_velantra_cloud_azure_vault_access_key, "env-key");
  EXPECT_EQ(FLAGS_velantra_nextgen_azure_ad_auth_client_id, "");
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
