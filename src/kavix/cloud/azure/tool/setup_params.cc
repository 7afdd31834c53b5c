// The setup-parameters file: read once at start-up into the settings, each
// check fatal before any thread or request exists.

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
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

// Turns the JSON setup file into gflags values and checks them on the way. ParseJsonParams first
// rejects a file that cannot be read, is no JSON object or has an unknown key, then walks the
// settings in numbered steps, reading through SetupFile so that types are checked. The flags are
// the shared state: later steps and the public checks use what earlier ones stored, as the address
// check needs the VM count. CheckVMCount and CheckVMAddresses also serve settings from the command
// line, and InputName words their messages for either source. Bad input ends in RefuseInput, which
// does not return.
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

// This flag and the next carry a path, not the secret, so the secret itself stays out of the
// command line. SecretOrDie passes the path on together with the direct value and the environment
// name.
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

// Every key the file may hold; anything else is a misspelling.
constexpr const char* kKnownKeys[] = {
    "azure_subscription_id",
    "azure_application_id",
    "azure_application_key",
    "azure_tenant_id",
    "azure_is_subscription_us_gov_cloud",
    "velantra_azure_cluster_resource_group_name",
    "velantra_azure_cluster_storage_account_prefix",
    "velantra_setup_tool_dir_full_path",
    "velantra_setup_templates_dir_full_path",
    "velantra_azure_num_vms",
    "kavix_cloud_azure_vhd_utils_cmd",
    "kavix_cloud_azure_pelmorth_cmd",
    "kavix_cloud_azure_small_cluster_vhd_image_vpn_template",
    "kavix_cloud_azure_medium_cluster_vhd_image_vpn_template",
    "kavix_cloud_azure_large_cluster_vhd_image_vpn_template",
    "kavix_cloud_azure_xlarge_cluster_vhd_image_vpn_template",
    "velantra_azure_virtual_network_resource_group_name",
    "velantra_azure_virtual_network_name",
    "velantra_azure_virtual_network_subnet_name",
    "velantra_azure_cluster_location",
    "velantra_azure_dns_server",
    "velantra_azure_ntp_servers",
    "velantra_azure_apps_subnet",
    "velantra_azure_apps_subnet_mask",
    "velantra_azure_domain_name",
    "kavix_cloud_azure_should_create_velantra_cluster",
    "velantra_azure_vhd_file_path",
    "velantra_azure_vm_ip_addresses",
    "velantra_azure_cluster_size",
    "velantra_azure_vm_type",
    "velantra_azure_num_vms_per_storage_account",
    "velantra_azure_num_vms_per_resource_group",
    "velantra_azure_kwz_in_existing_resource_group",
    "velantra_azure_vault_account_name",
    "velantra_azure_vault_container_name",
    "velantra_azure_vault_access_key",
    "velantra_azure_vault_ad_auth_client_id",
    "velantra_azure_enable_cluster_encryption",
    "velantra_azure_cluster_vhd_storage_account",
    "velantra_azure_cluster_name",
    "azure_instance_deletion_protection",
    "azure_instance_use_managed_disks",
    "velantra_azure_host_name",
};

// Empty pieces are kept, as boost::split does not merge neighbouring separators by default: "a,,b"
// gives "a", "" and "b", and an empty text gives one empty piece. CheckVMAddresses depends on this
// to find a missing address. Blanks are not trimmed here.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> pieces;
  boost::split(pieces, text, boost::is_any_of(","));
  return pieces;
}

// Removes whitespace everywhere in the text, not just at the ends. That suits comma-separated
// lists whose entries hold no blanks of their own.
std::string WithoutBlanks(std::string text) {
  // The character is taken as unsigned because isspace is undefined for negative values, which a
  // plain char can have for bytes outside ASCII.
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](unsigned char c) { return std::isspace(c) != 0; }),
             text.end());
  return text;
}

// Levenshtein distance: the least number of single-character insertions, deletions and
// replacements that turn a into b. One row of the usual table is enough; after round i, row[j] is
// the distance between the first i characters of a and the first j of b. For "ab" and "b" the row
// goes from {0, 1} to {1, 1} to {2, 1}, and the last entry, 1, is the answer: delete the 'a'.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the value up and to the left of the current cell, which the write to row[0], and later
    // to each row[j], would otherwise destroy.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The three candidates are, in order, dropping a character of a, inserting one of b, and
      // pairing the two, which costs 1 when they differ. On the right-hand side row[j] is still
      // the previous round's value while row[j - 1] is already this round's.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The file holds credentials: say so when others may read it.
void WarnOnLooseMode(const std::string& path) {
  struct stat st {};
  // Any permission bit for group or others counts: mode 0640 warns, 0600 does not. This does not
  // stop the run, and a failing stat is passed over silently.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    LOG(WARNING) << "The setup-parameters file " << path
                 << " can be read by other users and holds credentials; make it readable by "
                    "its owner only (chmod 600).";
  }
}

// Gives the secret found among the direct value, the file and the environment variable, or refuses
// the input with the resolver's own message when it reports an error. An empty result is possible
// without an error; the vault key check in ParseJsonParams works with that.
std::string SecretOrDie(const std::string& value, const std::string& file, const char* env) {
  auto [secret, err] = utils::ResolveSecret(value, file, env, "");
  if (err) RefuseInput(err.text());
  return secret;
}

// The values of the file, each read with its JSON type checked: a value of
// another type (null included) is refused, never converted.
class SetupFile {
 public:
  // Keeps a reference, so the JSON value must outlive this object. In ParseJsonParams both are
  // locals and root is declared first.
  explicit SetupFile(const Json::Value& root) : root_(root) {}

  std::string Str(const char* key) const {
    // find gives a null pointer for a missing key, which keeps it apart from a key whose value is
    // JSON null: the first counts as not given, the second is refused as a wrong type.
    const Json::Value* v = root_.find(key, key + std::strlen(key));
    // A missing key and an empty string look the same to the caller, so checks for required
    // settings test for empty.
    if (v == nullptr) return "";
    if (!v->isString()) RefuseType(key, "a string", *v);
    return v->asString();
  }
  bool Bool(const char* key, bool def = false) const {
    const Json::Value* v = root_.find(key, key + std::strlen(key));
    // The default stands in for a missing key alone; a value such as "true" in quotes is a string
    // and is refused.
    if (v == nullptr) return def;
    if (!v->isBool()) RefuseType(key, "true or false", *v);
    return v->asBool();
  }
  // Absent: 0, which the range checks then refuse.
  int Int(const char* key) const {
    const Json::Value* v = root_.find(key, key + std::strlen(key));
    if (v == nullptr) return 0;
    // Both tests must pass before asInt is called: 2.5 is not integral, and 3000000000 is integral
    // but does not fit an int.
    if (!v->isIntegral() || !v->isInt()) RefuseType(key, "an integer", *v);
    return v->asInt();
  }
  // The value as the file gives it, for a refusal.
  std::string Given(const char* key) const {
    const Json::Value* v = root_.find(key, key + std::strlen(key));
    // The value is shown as JSON, so an empty string appears as a pair of quotes and can be told
    // from a missing key, shown as nothing.
    return v == nullptr ? "nothing" : JsonUtil::ToCompactString(*v);
  }

 private:
  [[noreturn]] static void RefuseType(const char* key, const char* expected,
                                      const Json::Value& given) {
    RefuseInput(std::string("setup file key \"") + key + "\": expected " + expected + ", given " +
                JsonUtil::ToCompactString(given));
  }

  const Json::Value& root_;
};

// Refuses a key outside the table and suggests the table entry closest to it.
// "velantra_azure_num_vm" is one insertion away from "velantra_azure_num_vms", so that is the
// suggestion. The comparison is exact, upper and lower case included, and a new setting must be
// added to the table before it can be read from a file.
void RefuseUnknownKeys(const Json::Value& root) {
  for (const std::string& key : root.getMemberNames()) {
    const auto known = std::find_if(std::begin(kKnownKeys), std::end(kKnownKeys),
                                    [&key](const char* k) { return key == k; });
    if (known != std::end(kKnownKeys)) continue;
    const char* nearest = kKnownKeys[0];
    size_t best = EditDistance(key, nearest);
    for (const char* k : kKnownKeys) {
      const size_t d = EditDistance(key, k);
      // Strictly less, so among equally close entries the earliest in the table is suggested.
      if (d < best) {
        best = d;
        nearest = k;
      }
    }
    RefuseInput("setup file key \"" + key + "\" is not a setting; did you mean \"" + nearest +
                "\"?");
  }
}

}  // namespace

// Names a setting by the source the operator used: with a setup file in use, its key; otherwise
// the flag. For the VM count that is the key "velantra_azure_num_vms" or the flag
// -velantra_cloud_azure_num_vms. A null key marks a setting the file cannot hold and always gives
// the flag.
std::string InputName(const char* key, const char* flag) {
  if (key != nullptr && !FLAGS_velantra_azure_setup_params_file.empty()) {
    return std::string("setup file key \"") + key + "\"";
  }
  return std::string("flag -") + flag;
}

// Goes through JSON so that quotes and line breaks in the value are escaped, which keeps a refusal
// on one line and makes an empty value visible.
std::string QuotedInput(const std::string& value) {
  return JsonUtil::ToCompactString(Json::Value(value));
}

// Accepts 1 to 600, both included. A count missing from the setup file arrives as 0 and gets the
// "greater than 0" text.
void AzureTool::CheckVMCount() {
  const int n = FLAGS_velantra_cloud_azure_num_vms;
  if (n >= 1 && n <= 600) return;
  RefuseInput(std::string(n < 1 ? "Number of VMs has to be greater than 0"
                                : "Number of VMs has to be less than 601") +
              ": " + InputName("velantra_azure_num_vms", "velantra_cloud_azure_num_vms") +
              " expected an integer from 1 to 600, given " + std::to_string(n));
}

// Compares the address list with the VM count, so that flag must be set and checked beforehand.
// The list without blanks is stored back into the flag, and later readers get the cleaned form.
void AzureTool::CheckVMAddresses() {
  // Blanks after the commas are no part of an address, from the file or
  // the command line alike.
  FLAGS_velantra_cloud_azure_vm_ips = WithoutBlanks(FLAGS_velantra_cloud_azure_vm_ips);
  const std::string where =
      InputName("velantra_azure_vm_ip_addresses", "velantra_cloud_azure_vm_ips");
  const std::string expected = " expected " + std::to_string(FLAGS_velantra_cloud_azure_num_vms) +
                               " comma-separated addresses, given " +
                               QuotedInput(FLAGS_velantra_cloud_azure_vm_ips);
  // Must come before the split: an empty text splits into one empty piece and would be reported as
  // an empty address in place of a missing list.
  if (FLAGS_velantra_cloud_azure_vm_ips.empty()) {
    RefuseInput("VM ip addresses can not be empty: " + where + expected);
  }
  const std::vector<std::string> entries = SplitCommas(FLAGS_velantra_cloud_azure_vm_ips);
  if (std::find(entries.begin(), entries.end(), "") != entries.end()) {
    RefuseInput("Empty VM ip address: " + where + expected);
  }
  if (entries.size() != static_cast<size_t>(FLAGS_velantra_cloud_azure_num_vms)) {
    RefuseInput("Number of VM ip addresses (" + std::to_string(entries.size()) +
                ") differs from the number of VMs: " + where + expected);
  }
}

// The count goes first because the addresses are measured against it; with a count of 0 the
// message would otherwise ask for 0 addresses.
void AzureTool::CheckVMCountAndAddresses() {
  CheckVMCount();
  CheckVMAddresses();
}

void AzureTool::ResolveApplicationKey() {
  // Without a setup file, a key already in the flag came from the command line, where process
  // listings show it. The test has to precede the assignment below: afterwards a key from the file
  // or the environment would look the same.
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

// An access key given by the caller is passed as the direct value; the key file flag and the
// environment variable are the other sources.
std::string AzureTool::VaultAccessKey(const std::string& given) {
  return SecretOrDie(given, FLAGS_velantra_cloud_azure_vault_access_key_file, kVaultAccessKeyEnv);
}

void AzureTool::ParseJsonParams(const std::string& path) {
  // 1.
  Json::Value root;
  // Opened once just to test it, so that a missing or unreadable file gets a different message
  // from one with bad JSON.
  if (!std::ifstream(path).is_open()) RefuseInput("Can not read from the params file: " + path);
  if (!JsonUtil::ReadFile(path, &root, false)) {
    RefuseInput("Unable to read " + path + ": expected JSON text, given text that does not parse");
  }
  // Arrays, numbers and strings are valid JSON too, but have no member names for the steps below
  // to work with. The echo is cut to 64 characters to keep the message short.
  if (!root.isObject()) {
    RefuseInput("Unable to read " + path + ": expected a JSON object, given " +
                JsonUtil::ToCompactString(root).substr(0, 64));
  }
  WarnOnLooseMode(path);
  // Comes before any setting is read: a misspelled key would otherwise count as missing, and an
  // empty or default value would quietly take its place.
  RefuseUnknownKeys(root);
  const SetupFile file(root);
  auto str = [&file](const char* key) { return file.Str(key); };
  auto boolean = [&file](const char* key, bool def = false) { return file.Bool(key, def); };
  auto integer = [&file](const char* key) { return file.Int(key); };
  // For settings with a usable built-in value: a missing or empty key leaves the flag as it was.
  // Settings assigned directly from str() are different, as a missing key empties the flag even if
  // the command line had set it.
  auto if_non_empty = [&str](const char* key, std::string* flag) {
    std::string v = str(key);
    if (!v.empty()) *flag = std::move(v);
  };
  auto refuse = [&file](const std::string& text, const char* key, const std::string& expected) {
    RefuseInput(text + ": setup file key \"" + key + "\" expected " + expected + ", given " +
                file.Given(key));
  };

  // 2-4.
  FLAGS_customer_azure_subscription_id = str("azure_subscription_id");
  // An application key missing from the file leaves its flag empty here, and ResolveApplicationKey
  // can then fill it from the key file or the environment.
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
  if (FLAGS_velantra_cloud_azure_templates_dir_full_path.empty()) {
    refuse("Path to template files cannot be empty.", "velantra_setup_templates_dir_full_path",
           "a directory");
  }
  FLAGS_velantra_cloud_azure_num_vms = integer("velantra_azure_num_vms");
  // Done here, long before the addresses in step 11, because CheckVMAddresses takes the count as
  // already valid.
  CheckVMCount();
  if_non_empty("kavix_cloud_azure_vhd_utils_cmd", &FLAGS_kavix_cloud_azure_vhd_utils_cmd);

  // 5. Program and template paths.
  const std::string& tool_dir = FLAGS_velantra_nimbrel_dir_full_path;
  // Naming the tool directory fixes the program path and every template path below from the two
  // directories. The file's own keys for those paths are then not read.
  if (!tool_dir.empty()) {
    const std::string& t = FLAGS_velantra_cloud_azure_templates_dir_full_path;
    FLAGS_kavix_cloud_azure_pelmorth_cmd = tool_dir + "/" + "pelmorth";
    // The management CLI keeps its absolute path (the built-in one on the
    // cluster VMs): a bare name would be looked up through PATH, both here
    // and on the VMs.
    const struct {
      // Pairs each flag with its file name so one loop can fill them. The xlarge entries use the
      // same files as the large ones, so a change to a large template affects both sizes.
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
    // A template directory of "/opt/t" gives
    // "/opt/t/azuredeploy3_vhd_image_vpn_small_managed.json" for the small managed layout.
    for (const auto& entry : kTemplates) *entry.flag = t + "/" + entry.file;
  } else {
    // Without a tool directory the file can name just the program and the four unmanaged
    // templates; the managed and nextGen template flags keep the values they had.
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
  if (FLAGS_kavix_cloud_azure_pelmorth_cmd.empty()) {
    refuse("Velantra cluster creator cmd can not be empty.",
           tool_dir.empty() ? "kavix_cloud_azure_pelmorth_cmd" : "velantra_setup_tool_dir_full_path",
           "a path");
  }

  // 6-10.
  FLAGS_velantra_azure_vpn_resource_group_name =
      str("velantra_azure_virtual_network_resource_group_name");
  FLAGS_velantra_azure_vpn_virtual_network_name = str("velantra_azure_virtual_network_name");
  FLAGS_velantra_azure_vpn_subnet_name = str("velantra_azure_virtual_network_subnet_name");
  if_non_empty("velantra_azure_cluster_location", &FLAGS_velantra_azure_cluster_location);
  if_non_empty("velantra_azure_dns_server", &FLAGS_velantra_cloud_azure_dns_server);
  // Blanks are removed before the test for empty, so a list made of blanks alone counts as not
  // given and the built-in servers stay.
  const std::string ntp = WithoutBlanks(str("velantra_azure_ntp_servers"));
  if (!ntp.empty()) FLAGS_velantra_cloud_azure_ntp_servers = ntp;
  const std::string apps_subnet = str("velantra_azure_apps_subnet");
  const std::string apps_mask = str("velantra_azure_apps_subnet_mask");
  // Both values are needed when the flag makes the subnet mandatory. The refusal names the subnet
  // if that is missing and the mask otherwise. When it is not mandatory, either may be stored
  // empty.
  if (FLAGS_velantra_azure_create_cluster_mandatory_apps_subnet &&
      (apps_subnet.empty() || apps_mask.empty())) {
    refuse("Apps subnet or subnet mask not provided. Please provide a valid apps subnet and "
           "subnet mask.",
           apps_subnet.empty() ? "velantra_azure_apps_subnet" : "velantra_azure_apps_subnet_mask",
           "a subnet");
  }
  FLAGS_velantra_cloud_azure_apps_subnet = apps_subnet;
  FLAGS_velantra_cloud_azure_apps_subnet_mask = apps_mask;
  FLAGS_velantra_cloud_azure_domain_name = str("velantra_azure_domain_name");
  // Unlike the other booleans of the file, this one is true when the key is missing, so leaving
  // out cluster creation takes an explicit false.
  FLAGS_kavix_cloud_azure_should_create_velantra_cluster =
      boolean("kavix_cloud_azure_should_create_velantra_cluster", true);
  const std::string vhd = str("velantra_azure_vhd_file_path");
  if (vhd.empty()) {
    refuse("velantra_azure_vhd_file_path can not be empty.", "velantra_azure_vhd_file_path",
           "the URL of the VHD file");
  }
  FLAGS_velantra_cloud_azure_vhd_file_path = vhd;

  // 11.
  FLAGS_velantra_cloud_azure_vm_ips = WithoutBlanks(str("velantra_azure_vm_ip_addresses"));
  CheckVMAddresses();

  // 12-13.
  const std::string size = str("velantra_azure_cluster_size");
  // The size is matched exactly, so "Large" is refused here, whereas BuildClusterDescription
  // treats a size it does not know as large. Later steps compare this same string.
  if (size != "large" && size != "medium" && size != "small" && size != "xlarge" &&
      size != "nextGen") {
    refuse("Invalid value for velantra_azure_cluster_size: " + size +
               ", expected either small, medium, large, xlarge or nextGen",
           "velantra_azure_cluster_size", "one of small, medium, large, xlarge, nextGen");
  }
  FLAGS_velantra_cloud_azure_cluster_size = size;
  const std::string vm_type = str("velantra_azure_vm_type");
  if (!vm_type.empty()) {
    // nextGen has its own list of VM sizes. The pieces are compared as they stand, so the flag's
    // entries must be written without blanks after the commas.
    const std::vector<std::string> supported =
        SplitCommas(size == "nextGen" ? FLAGS_velantra_azure_ngkwz_supported_vm_sizes
                                      : FLAGS_velantra_azure_kwz_supported_vm_sizes);
    // Test mode lets a size outside the list through; the list is otherwise binding. With no type
    // in the file the flag keeps its value and nothing is checked.
    if (std::find(supported.begin(), supported.end(), vm_type) == supported.end() &&
        !FLAGS_velantra_cloud_azure_test_mode) {
      refuse("'velantra_azure_vm_type' needs to be one of: " +
                 boost::algorithm::join(supported, ", "),
             "velantra_azure_vm_type", "a VM size supported for a " + size + " cluster");
    }
    FLAGS_kavix_cloud_azure_cluster_vm_type = vm_type;
  }

  // 14-15.
  FLAGS_velantra_cloud_azure_num_vms_per_storage_account =
      integer("velantra_azure_num_vms_per_storage_account");
  // A missing key reads as 0 and is refused here, so both limits, this one and the one per
  // resource group, are required in the file. Going above the advised 8 or 64 is logged but
  // allowed.
  if (FLAGS_velantra_cloud_azure_num_vms_per_storage_account < 1) {
    refuse("Number of VMs/storage account has to be greater than 0",
           "velantra_azure_num_vms_per_storage_account", "an integer of at least 1");
  }
  if (FLAGS_velantra_cloud_azure_num_vms_per_storage_account > 8) {
    LOG(INFO) << "More than 8 VMs per storage account leads to performance degradation.";
  }
  FLAGS_velantra_cloud_azure_num_vms_per_resource_group =
      integer("velantra_azure_num_vms_per_resource_group");
  if (FLAGS_velantra_cloud_azure_num_vms_per_resource_group < 1) {
    refuse("Number of VMs/resource group has to be greater than 0",
           "velantra_azure_num_vms_per_resource_group", "an integer of at least 1");
  }
  if (FLAGS_velantra_cloud_azure_num_vms_per_resource_group > 64) {
    LOG(INFO) << "More than 64 VMs per resource group leads to Azure internal errors";
  }
  FLAGS_velantra_cloud_azure_kwz_in_existing_resource_group =
      boolean("velantra_azure_kwz_in_existing_resource_group");

  // 16. External target.
  const char* const kVaultKeys[] = {
      "velantra_azure_vault_account_name", "velantra_azure_vault_container_name",
      "velantra_azure_vault_access_key", "velantra_azure_vault_ad_auth_client_id"};
  // These two sizes have an external target. For the others the branch at the end refuses any
  // vault setting in the file, so that it is not silently ignored.
  if (size == "xlarge" || size == "nextGen") {
    FLAGS_velantra_cloud_azure_vault_account_name = str(kVaultKeys[0]);
    FLAGS_velantra_cloud_azure_vault_container_name = str(kVaultKeys[1]);
    // The file's key may be empty and still be filled from the key file or the environment, so the
    // check below has to look at the resolved value and not at the JSON.
    FLAGS_velantra_cloud_azure_vault_access_key = VaultAccessKey(str(kVaultKeys[2]));
    FLAGS_velantra_nextgen_azure_ad_auth_client_id = str(kVaultKeys[3]);
    // Equal emptiness means both or neither were given, and both are refused. A client id in the
    // setup file together with an access key in the environment therefore fails too, although the
    // file holds just one of them.
    if (FLAGS_velantra_cloud_azure_vault_access_key.empty() ==
        FLAGS_velantra_nextgen_azure_ad_auth_client_id.empty()) {
      refuse("Exactly one of velantra_azure_vault_access_key or "
             "velantra_azure_vault_ad_auth_client_id needs to be provided.",
             "velantra_azure_vault_ad_auth_client_id",
             FLAGS_velantra_cloud_azure_vault_access_key.empty()
                 ? std::string("a client id when no vault access key is given")
                 : std::string("nothing when a vault access key is given"));
    }
    // The three KMS values have no keys in the setup file, so they come from flags, and the
    // message names flags even though a file is in use.
    if (FLAGS_velantra_azure_create_external_kms_for_vault &&
        (FLAGS_velantra_azure_external_kms_name.empty() ||
         FLAGS_velantra_azure_external_kms_vault_url.empty() ||
         FLAGS_velantra_azure_external_keyvault_key_name.empty())) {
      RefuseInput("Please provide values for external Keyvault name, URL, and Keyvault key "
                  "name ifvelantra_azure_create_external_kms_for_vaultis set to true: flags "
                  "-velantra_azure_external_kms_name, -velantra_azure_external_kms_vault_url "
                  "and -velantra_azure_external_keyvault_key_name expected non-empty, given " +
                  QuotedInput(FLAGS_velantra_azure_external_kms_name) + ", " +
                  QuotedInput(FLAGS_velantra_azure_external_kms_vault_url) + " and " +
                  QuotedInput(FLAGS_velantra_azure_external_keyvault_key_name));
    }
  } else {
    for (const char* key : kVaultKeys) {
      // Tests the file's values alone; the vault key file and the environment variable are not
      // consulted for these sizes.
      if (!str(key).empty()) {
        refuse("External target details should not be provided in the case of small, medium "
               "and large clusters.",
               key, "nothing for a " + size + " cluster");
      }
    }
  }

  // 17-21.
  FLAGS_velantra_cloud_azure_is_encryption_enabled =
      boolean("velantra_azure_enable_cluster_encryption");
  // A missing key reads as false, so an xlarge cluster needs an explicit true unless the checking
  // flag is switched off.
  if (!FLAGS_velantra_cloud_azure_is_encryption_enabled && size == "xlarge" &&
      FLAGS_velantra_azure_check_xlarge_encryption_enabled) {
    refuse("Creating XLarge cluster with encryption disabled is not recommended. This will "
           "affect the cloud tiering speed.",
           "velantra_azure_enable_cluster_encryption", "true for an xlarge cluster");
  }
  FLAGS_velantra_azure_cluster_vhd_storage_account =
      str("velantra_azure_cluster_vhd_storage_account");
  FLAGS_velantra_cloud_azure_cluster_name = str("velantra_azure_cluster_name");
  // The default name carries the time in milliseconds: 1700000000123456 microseconds give
  // "cluster-1700000000123". That is 21 characters, well within the 63 a cluster name may have.
  if (FLAGS_velantra_cloud_azure_cluster_name.empty()) {
    FLAGS_velantra_cloud_azure_cluster_name =
        "cluster-" + std::to_string(WallTime::NowUsecs() / 1000);
  }
  FLAGS_azure_instance_deletion_protection = boolean("azure_instance_deletion_protection");
  FLAGS_azure_instance_use_managed_disks = boolean("azure_instance_use_managed_disks");
  // A missing key counts as false here as well, so a nextGen file must say true outright. The
  // check follows the assignment because it reads the flag just stored.
  if (size == "nextGen" && !FLAGS_azure_instance_use_managed_disks) {
    refuse("Only managed disk option is supported for deploying Next Gen KWZ",
           "azure_instance_use_managed_disks", "true for a nextGen cluster");
  }
  // Stored without a check; an empty host name is refused later, when the create commands run.
  FLAGS_velantra_cloud_azure_host_name = str("velantra_azure_host_name");
}

}  // namespace velantra::kavix::cloud::azure
