#include "kavix/cloud/azure/tool/azure_tool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/cluster_manager_base.h"
#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/azure/azure_connector_context.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/connector_context_factory.h"
#include "open_util/base/monotonic_time.h"
#include "open_util/base/walltime.h"
#include "open_util/thread/trigger.h"

DEFINE_string(customer_azure_subscription_id, "",
    "Azure subscription id of the customer.");
DEFINE_string(customer_azure_application_id, "",
    "Azure AD application id of the customer.");
DEFINE_string(customer_azure_application_key, "",
    "Azure AD application key the customer.");
DEFINE_string(customer_azure_tenant_id, "",
    "Azure tenant id of the customer.");
DEFINE_bool(customer_azure_is_subscription_us_gov_cloud, false,
    "Whether the Azure subscription is for Azure US Government.");
DEFINE_string(http_proxy_ip, "",
    "Ip address of the proxy server to which API requests need to be redirected");
DEFINE_int64(http_proxy_port, -1,
    "Port of the http proxy server");
DEFINE_string(velantra_azure_resource_group, "",
    "Resource group, if not empty will be used to create/destroy the cluster.");
DEFINE_string(velantra_azure_vm_list_csv, "",
    "List of VMs to operate on.");
DEFINE_string(velantra_azure_setup_params_file, "",
    "JSON file with various parameters to be used by the Azure setup tool.");
DEFINE_string(velantra_nimbrel_dir_full_path, "",
    "Full path to directory where Azure Tool package is installed.");
DEFINE_string(velantra_cloud_azure_templates_dir_full_path, "",
    "Full path to directory where vhd templates and setup config JSON files are located.");
DEFINE_string(velantra_cloud_azure_vhd_file_path, "",
    "Full path to the VHD file that need to be used for the Velantra VM");
DEFINE_string(velantra_cloud_azure_cluster_name, "cluster",
    "The name of the cluster");
DEFINE_string(velantra_cloud_azure_cluster_size, "large",
    "The size of the Velantra cluster");
DEFINE_int32(velantra_cloud_azure_num_vms, 3,
    "Number of VMs to create");
DEFINE_string(velantra_cloud_azure_vm_ips, "",
    "Comma separated list of VM's ip addresses");
DEFINE_string(kavix_cloud_azure_cluster_vm_type, "Standard_DS5_v2",
    "Type of the VM to be used to create the cluster.");
DEFINE_int64(velantra_azure_replication_factor, 2,
    "Default value of replication factor for the cluster.");
DEFINE_int32(velantra_cloud_azure_num_vms_per_storage_account, 8,
    "Number of VMs to create per storage account.");
DEFINE_int32(velantra_cloud_azure_num_vms_per_resource_group, 64,
    "Number of VMs to create per resource group.");
DEFINE_string(velantra_azure_cluster_resource_group_name, "",
    "Name of resource group where Velantra VMs will be created.");
DEFINE_string(velantra_azure_cluster_storage_account_prefix, "",
    "Storage Account prefix, by default vlntr, Storage Accountnames will be created using a function on this prefix.");
DEFINE_string(velantra_cloud_azure_default_prefix, "vlntr",
    "The default prefix to be used for naming Azure Resources ifnot provided by the customer.");
DEFINE_string(velantra_azure_cluster_vhd_storage_account, "",
    "The storage account that already exists in the resource groupthat contains the Velantra VHD file.");
DEFINE_string(velantra_azure_cluster_location, "westus",
    "Physical location of the cluster on Azure.");
DEFINE_bool(velantra_cloud_azure_kwz_in_existing_resource_group, false,
    "Whether to create cluster in the existing resource group");
DEFINE_bool(azure_instance_deletion_protection, false,
    "Flag to decide if the velantra azure cluster resources should be locked from accidental deletion.");
DEFINE_bool(azure_instance_use_managed_disks, false,
    "Flag to decide if the velantra azure cluster resources should use managed disks.");
DEFINE_bool(velantra_cloud_azure_is_encryption_enabled, false,
    "Is encryption enabled at the time of cluster create");
DEFINE_string(velantra_azure_vpn_resource_group_name, "",
    "Resource group name which contains the virtual network with site-to-site VPN setup.");
DEFINE_string(velantra_azure_vpn_virtual_network_name, "",
    "Name of the virutal network which has the site-to-site VPN setup.");
DEFINE_string(velantra_azure_vpn_subnet_name, "",
    "Subnet in the above virtual network to use for the Velantra VMs that this tool is going to create.");
DEFINE_string(velantra_cloud_azure_ntp_servers, "0.pool.ntp.org,1.pool.ntp.org",
    "NTP servers for the Velantra cluster on Azure.");
DEFINE_string(velantra_cloud_azure_dns_server, "8.8.8.8",
    "DNS server for the Velantra cluster on Azure.");
DEFINE_string(velantra_cloud_azure_domain_name, "",
    "Domain name for the Velantra cluster on Azure.");
DEFINE_string(velantra_cloud_azure_host_name, "",
    "Host name in default partition for Velantra cluster in Azure.");
DEFINE_string(velantra_cloud_azure_apps_subnet, "",
    "Subnet for Apps management");
DEFINE_string(velantra_cloud_azure_apps_subnet_mask, "",
    "Subnet Mask for Apps management");
DEFINE_bool(velantra_azure_create_cluster_mandatory_apps_subnet, false,
    "If this gflag is set to true, cluster creation will fail if apps_subnet or apps_subnet_mask is not passed.");
DEFINE_string(velantra_cloud_azure_vault_account_name, "",
    "Storage account required for external target register in case of XL or NGKWZ Nodes.");
DEFINE_string(velantra_cloud_azure_vault_container_name, "",
    "Storage container required for external target register in case of XL or NGKWZ Nodes.");
DEFINE_string(velantra_cloud_azure_vault_access_key, "",
    "Access key required for external target register in case of XL or NGKWZ Nodes.");
DEFINE_string(velantra_azure_external_target_name, "CloudTierTarget",
    "External target name which will be registered in case of XL node cluster.");
DEFINE_string(velantra_nextgen_azure_external_target_name, "DefaultCloudTarget",
    "External target name which will be registered in case of NextGen cluster.");
DEFINE_string(velantra_nextgen_azure_ad_auth_client_id, "",
    "Client id of the managed identity used for AD auth.");
DEFINE_bool(velantra_azure_create_external_kms_for_vault, false,
    "Whether to create an external azure KMS for vault");
DEFINE_string(velantra_azure_external_kms_name, "",
    "Name of the external Azure key vault for KMS");
DEFINE_string(velantra_azure_external_kms_vault_url, "",
    "URL of the external Azure key vault for KMS");
DEFINE_string(velantra_azure_external_keyvault_key_name, "",
    "Name of the key present in Azure keyvault");
DEFINE_bool(velantra_cloud_azure_test_mode, false,
    "Boolean to indicate if this binary is running in test mode and that allows values that are not allowed otherwise.");
DEFINE_string(velantra_azure_kwz_supported_vm_sizes, "Standard_DS5_v2,Standard_DS14_v2,Standard_DS15_v2,Standard_DS14,Standard_GS4,Standard_GS5,Standard_L16S,Standard_L32S,Standard_D32s_v3,Standard_D16s_v5,Standard_D32s_v5",
    "Comma separated list of VM sizes that are supported for small, medium, large and extra large KWZ clusters");
DEFINE_string(velantra_azure_ngkwz_supported_vm_sizes, "Standard_D16s_v5,Standard_D32s_v5",
    "Comma separated list of VM sizes that are supported for NGKWZcluster.");
DEFINE_bool(velantra_azure_check_xlarge_encryption_enabled, true,
    "Whether the setup parameters must enable encryption for an extra-large cluster.");
DEFINE_bool(velantra_azure_tool_skip_region_check, false,
    "If we want to skip the azure region check.");

namespace velantra::kavix::cloud::azure {

using base::Error;
using base::ErrorProto;

namespace {
constexpr int64_t kRenewalMsecs = 600000;
// A failed renewal is tried again after 30 s, doubling up to 5 min.
constexpr int64_t kRenewalRetryMsecs = 30000;
constexpr int64_t kRenewalRetryMaxMsecs = 300000;
}  // namespace

std::string UsageMessage() {
  return "Usage: nimbrel <command> [options]\n"
         "\n"
         "Available commands:\n"
         "  validate -velantra_azure_setup_params_file=<required> \n"
         "  create_cluster -velantra_azure_setup_params_file=<required> \n"
         "  destroy_cluster -velantra_azure_setup_params_file=<required> "
         "-velantra_azure_resource_group=<required> \n"
         "  startup_cluster -velantra_azure_setup_params_file=<required> "
         "-velantra_azure_resource_group=<required> \n"
         "  shutdown_cluster -velantra_azure_setup_params_file=<required> "
         "-velantra_azure_resource_group=<required> \n"
         "  delete_vms -velantra_azure_setup_params_file=<required> "
         "-velantra_azure_resource_group=<required>  -velantra_azure_vm_list_csv=<required> \n"
         "  create_vms -velantra_azure_setup_params_file=<required> \n";
}

std::string HelpText() {
  std::string text = UsageMessage();
  text +=
      "\nExit status: 0 done; " + std::to_string(kUsageStatus) +
      " input refused (command, flag or setup-file value; one line names it); " +
      std::to_string(kRequestFailedStatus) + " the request failed in Azure; " +
      std::to_string(kInterruptedStatus) + " interrupted.\n\nOptions:\n";
  std::vector<gflags::CommandLineFlagInfo> flags;
  gflags::GetAllFlags(&flags);
  for (const auto& flag : flags) {
    // Only the tool's own settings: the linked libraries' are not the
    // operator's to set.
    if (flag.filename.find("kavix/cloud/azure/tool/") == std::string::npos &&
        flag.name != "kavix_cloud_azure_destroy_untagged_resource_groups") {
      continue;
    }
    text += "  -" + flag.name + " (" + flag.description + ") type: " + flag.type +
            " default: " + (flag.type == "string" ? QuotedInput(flag.default_value)
                                                  : flag.default_value) +
            "\n";
  }
  return text;
}

void PrintUsageAndDie(const std::string& message) {
  if (!message.empty()) std::fprintf(stderr, "%s\n\n", message.c_str());
  std::fputs(UsageMessage().c_str(), stderr);
  // Called after the login too, with the tool's threads running: no static
  // destructors under them.
  std::fflush(nullptr);
  std::_Exit(kUsageStatus);
}

void RefuseInput(const std::string& text) {
  std::string line = text;
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::fprintf(stderr, "nimbrel: %s\n", line.c_str());
  std::fflush(stderr);
  // Threads of the tool may be running: no static destructors under them.
  std::_Exit(kUsageStatus);
}

AzureTool::AzureTool()
    : ed_(std::make_shared<thread::EventDriver>(4, "", 1)),
      component_context_(std::make_shared<ComponentContext>()) {
  std::shared_ptr<AzureConnectorInterface> connector = std::make_shared<AzureConnector>();
  component_context_->azure_connector_getter = [connector] { return connector; };
  auto factory = std::make_shared<ConnectorContextFactory>(component_context_);
  component_context_->connector_factory_getter = [factory] { return factory; };

  credentials_ = std::make_shared<Credentials>();
  auto* azure = credentials_->mutable_azure_credentials();
  azure->set_subscription_id(FLAGS_customer_azure_subscription_id);
  azure->set_application_id(FLAGS_customer_azure_application_id);
  azure->set_application_key(FLAGS_customer_azure_application_key);
  azure->set_tenant_id(FLAGS_customer_azure_tenant_id);
  if (FLAGS_customer_azure_is_subscription_us_gov_cloud) {
    azure->set_subscription_type(kAzureGovCloud);
  }

  ClusterManagerInterface::Params params;
  params.ed = ed_;
  params.cloud_credentials = credentials_;
  params.component_context = component_context_;
  if (!FLAGS_http_proxy_ip.empty()) {
    if (FLAGS_http_proxy_port == -1) {
      RefuseInput("Please provide port where Proxy server listens to.: flag -http_proxy_port "
                  "expected a port, given nothing");
    }
    params.proxy_config = std::make_shared<ClusterManagerInterface::Params::ProxyConfig>();
    params.proxy_config->host = FLAGS_http_proxy_ip;
    params.proxy_config->port = FLAGS_http_proxy_port;
  }
  cluster_manager_ = ClusterManagerInterface::CreatePtr(std::move(params));
}

AzureTool::~AzureTool() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  cluster_manager_.reset();
  // The factory and the record hold each other; let both go with the tool.
  component_context_->connector_factory_getter = nullptr;
  // Closures still queued or running (a muted completion holding the last
  // operation) keep the driver alive through their runners; stop its workers
  // here, so whatever they hold is released on this thread, not on one of
  // the driver's own.
  ed_->Shutdown();
}

void AzureTool::Await(const std::function<void(std::function<void(Error)>)>& start) {
  thread::Trigger trigger;
  {
    std::lock_guard<std::mutex> l(pending_mu_);
    pending_ = &trigger;
    abandoned_ = false;
  }
  std::function<void(Error)> done = [this](Error e) {
    std::lock_guard<std::mutex> l(pending_mu_);
    if (pending_ == nullptr) return;
    err_ = std::move(e);
    pending_->Invoke();
    pending_ = nullptr;
  };
  muter_.Wrap(&done);
  start(std::move(done));
  trigger.Wait();
}

void AzureTool::Abandon(Error error) {
  std::lock_guard<std::mutex> l(pending_mu_);
  if (pending_ == nullptr) return;
  err_ = std::move(error);
  abandoned_ = true;
  pending_->Invoke();
  pending_ = nullptr;
}

bool AzureTool::Initialize() {
  Await([this](std::function<void(Error)> done) {
    ed_->Wrap(&done, false, false, true);
    cluster_manager_->Initialize(std::move(done));
  });
  if (err_.type() != ErrorProto::kNoError) {
    LOG(ERROR) << "AzureTool initialize failed with error: " << err_;
    return false;
  }
  ArmRenewal();
  return true;
}

void AzureTool::RefuseIfLoginRefused() const {
  if (err_.type() != ErrorProto::kPermissionDenied && err_.type() != ErrorProto::kInvalidRequest) {
    return;
  }
  // Azure AD names why in its "error" member.
  static const std::regex kCode("\"error\"\\s*:\\s*\"([a-z_]+)\"");
  std::smatch match;
  const std::string detail = err_.error_detail();
  if (!std::regex_search(detail, match, kCode)) return;
  RefuseInput("Azure AD refused the application id or key: " + match[1].str() + ": " +
              InputName("azure_application_id", "customer_azure_application_id") + " and " +
              InputName("azure_application_key", "customer_azure_application_key") +
              " expected credentials of tenant " + FLAGS_customer_azure_tenant_id +
              ", given application id " + QuotedInput(FLAGS_customer_azure_application_id));
}

void AzureTool::ArmRenewal() {
  std::function<void()> alarm = [this] { AlarmHandler(); };
  muter_.Wrap(&alarm);
  ed_->Add(std::move(alarm), ScaledWaitMsecs(kRenewalMsecs));
}

int64_t AzureTool::HeldTokenExpiresOnSecs() const {
  auto* base = dynamic_cast<ClusterManagerBase*>(cluster_manager_.get());
  if (base == nullptr) return 0;
  auto azure = std::dynamic_pointer_cast<AzureConnectorContext>(base->connector_context());
  return azure ? azure->access_token_expires_on() : 0;
}

void AzureTool::AlarmHandler() {
  std::function<void(Error)> done = [this](Error e) {
    if (e.type() == ErrorProto::kNoError) {
      renewal_failures_ = 0;
      LOG(INFO) << "------- Refreshed auth token";
      ArmRenewal();
      return;
    }
    const int64_t now_usecs = ApproxMonotonicTime::NowUsecs();
    if (renewal_failures_++ == 0) {
      // The held token still works until it expires (on scaled time, as
      // every wait of the tool).
      const int64_t left_secs =
          std::max<int64_t>(0, HeldTokenExpiresOnSecs() - WallTime::NowUsecs() / 1000000);
      renewal_deadline_usecs_ = now_usecs + int64_t{ScaledWaitMsecs(left_secs * 1000)} * 1000;
    }
    const int64_t backoff_msecs =
        std::min<int64_t>(kRenewalRetryMsecs << std::min(renewal_failures_ - 1, 4),
                          kRenewalRetryMaxMsecs);
    const int64_t wait_msecs = ScaledWaitMsecs(backoff_msecs);
    if (now_usecs + wait_msecs * 1000 < renewal_deadline_usecs_) {
      LOG(WARNING) << "Auth token refresh failed (" << renewal_failures_
                   << " in a row): " << e << "; trying again in " << backoff_msecs
                   << " ms while the held token is valid";
      std::function<void()> again = [this] { AlarmHandler(); };
      muter_.Wrap(&again);
      ed_->Add(std::move(again), wait_msecs);
      return;
    }
    LOG(ERROR) << "Auth token refresh failed " << renewal_failures_
               << " times until the held token expired: " << e;
    Abandon(Error(ErrorProto::kPermissionDenied,
                  "The Azure access token could not be renewed before it expired (" +
                      std::to_string(renewal_failures_) + " attempts): " + e.ToString()));
  };
  muter_.Wrap(&done);
  ed_->Wrap(&done, false, false, true);
  cluster_manager_->RefreshAccessToken(std::move(done));
}

void AzureTool::ValidateSubscription() {
  Await([this](std::function<void(Error)> done) {
    cluster_manager_->ValidateCloudTargetConfig(std::move(done));
  });
  if (err_.type() == ErrorProto::kNoError) {
    LOG(INFO) << "Successfully validated Azure credentials.";
  } else {
    LOG(INFO) << "Validation of Azure credentials failed: " << err_;
  }
}

void AzureTool::RunRequest(Method method, const CloudClusterInfo& info,
                           const std::string& success, const std::string& failure) {
  std::function<void(std::string)> progress = [](std::string text) {
    LOG(INFO) << "Progress: " << text;
  };
  muter_.Wrap(&progress);
  Await([this, method, &info, &progress](std::function<void(Error)> done) {
    ((*cluster_manager_).*method)(&info, std::move(progress), std::move(done));
  });
  if (err_.type() == ErrorProto::kNoError) {
    LOG(INFO) << success;
  } else {
    LOG(INFO) << failure << err_;
  }
}

void AzureTool::GCCloudCluster(const std::string& resource_group) {
  LOG(INFO) << "Azure resource group to destory: " << resource_group;
  CloudClusterInfo info;
  info.set_azure_resource_groups(resource_group);
  RunRequest(&ClusterManagerInterface::GarbageCollectCloudCluster, info,
             "Successfully destroyed resource group: " + resource_group,
             "Destroy resource group failed with error: ");
}

void AzureTool::ShutdownCluster(const std::string& resource_group) {
  LOG(INFO) << "Cluster to shutdown in Azure resource group : " << resource_group;
  CloudClusterInfo info;
  info.set_azure_resource_groups(resource_group);
  RunRequest(&ClusterManagerInterface::ShutdownCloudCluster, info,
             "Successfully shutdown cluster in resource group: " + resource_group,
             "Cluster shutdown failed with error: ");
}

void AzureTool::StartupCluster(const std::string& resource_group) {
  LOG(INFO) << "Cluster to startup in Azure resource group : " << resource_group;
  CloudClusterInfo info;
  info.set_azure_resource_groups(resource_group);
  RunRequest(&ClusterManagerInterface::StartupCloudCluster, info,
             "Successfully started cluster in resource group: " + resource_group,
             "Cluster startup failed with error: ");
}

void AzureTool::RestartCluster(const std::string& resource_group) {
  LOG(INFO) << "Cluster to restart in Azure resource group : " << resource_group;
  CloudClusterInfo info;
  info.set_azure_resource_groups(resource_group);
  RunRequest(&ClusterManagerInterface::RestartCloudCluster, info,
             "Successfully restarted cluster in resource group: " + resource_group,
             "Cluster restart failed with error: ");
}

void AzureTool::DeleteVMs(const std::string& resource_group, const std::string& vm_list) {
  LOG(INFO) << "List of VMs to delete: " << vm_list << " in Azure resource group: "
            << resource_group;
  CloudClusterInfo info;
  info.set_azure_resource_groups(resource_group);
  info.set_azure_vpn_resource_group_name(resource_group);
  info.set_azure_storage_resource_group_name(resource_group);
  size_t start = 0;
  while (true) {
    const size_t comma = vm_list.find(',', start);
    const std::string name = vm_list.substr(start, comma == std::string::npos ? std::string::npos
                                                                              : comma - start);
    // An empty name would address the group's whole VM collection.
    if (name.empty()) {
      err_ = Error(ErrorProto::kInvalidRequest, "Empty VM name in the VM list: \"" + vm_list + "\"");
      LOG(INFO) << "VMs deletion failed with error: " << err_;
      return;
    }
    info.add_vm_vec(name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  RunRequest(&ClusterManagerInterface::DeleteVelantraVMs, info,
             "Successfully deleted VMs: " + vm_list + " in resource group: " + resource_group,
             "VMs deletion failed with error: ");
}

}  // namespace velantra::kavix::cloud::azure
