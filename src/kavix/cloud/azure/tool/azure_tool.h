#pragma once

// The deployment tool behind nimbrel: owns the event driver, the Azure
// connector and the cluster manager, logs in, renews the access token and
// runs one request of the manager, blocking until it has finished.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/base/error.h"
#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/cluster_manager_interface.h"
#include "kavix/cloud/connectors/component_context.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/trigger.h"

DECLARE_string(velantra_azure_setup_params_file);
DECLARE_string(velantra_azure_resource_group);
DECLARE_string(velantra_azure_vm_list_csv);
DECLARE_string(customer_azure_subscription_id);
DECLARE_string(customer_azure_application_id);
DECLARE_string(customer_azure_application_key);
DECLARE_string(customer_azure_tenant_id);
DECLARE_bool(customer_azure_is_subscription_us_gov_cloud);
DECLARE_string(http_proxy_ip);
DECLARE_int64(http_proxy_port);
DECLARE_string(velantra_cloud_azure_domain_name);
DECLARE_bool(velantra_azure_create_external_kms_for_vault);
DECLARE_string(kavix_cloud_azure_small_cluster_template_unmanaged);
DECLARE_string(velantra_azure_cluster_resource_group_name);
DECLARE_string(velantra_azure_cluster_storage_account_prefix);
DECLARE_string(velantra_azure_cluster_location);
DECLARE_int32(velantra_cloud_azure_num_vms);
DECLARE_string(velantra_cloud_azure_vm_ips);
DECLARE_string(velantra_azure_vpn_resource_group_name);
DECLARE_string(velantra_azure_vpn_virtual_network_name);
DECLARE_string(velantra_azure_vpn_subnet_name);

namespace velantra::kavix::cloud::azure {

// Exit statuses, as --help documents them.
constexpr int kUsageStatus = 1;          // the input was refused
constexpr int kRequestFailedStatus = 2;  // the request reached Azure and failed
constexpr int kInterruptedStatus = 130;  // SIGINT or SIGTERM

std::string UsageMessage();
// The usage, the exit statuses and the tool's own flags with their help.
std::string HelpText();
[[noreturn]] void PrintUsageAndDie(const std::string& message);
// A refusal of the user's input: one line "nimbrel: <text>" on stderr,
// then the usage status. The text names the key or flag, what was
// expected and what was given.
[[noreturn]] void RefuseInput(const std::string& text);
// How a refusal names a value: `setup file key "key"` when the setup file
// is in use and `key` is given, else `flag -flag`.
std::string InputName(const char* key, const char* flag);
// `value` as a JSON string (quoted, escaped).
std::string QuotedInput(const std::string& value);

class AzureTool {
 public:
  AzureTool();
  ~AzureTool();

  AzureTool(const AzureTool&) = delete;
  AzureTool& operator=(const AzureTool&) = delete;

  // Logs in and arms the token renewal; false when the login failed.
  bool Initialize();
  // After a failed Initialize: when Azure AD refused the credentials, the
  // refusal of the user's input (the process ends).
  void RefuseIfLoginRefused() const;

  void ValidateSubscription();
  // `create_cluster`: true; `create_vms`: false.
  void CreateVelantraVMs(bool create_cluster);
  void GCCloudCluster(const std::string& resource_group);
  void ShutdownCluster(const std::string& resource_group);
  void StartupCluster(const std::string& resource_group);
  void RestartCluster(const std::string& resource_group);
  void DeleteVMs(const std::string& resource_group, const std::string& vm_list);

  // Fills the settings from the setup-parameters file.
  static void ParseJsonParams(const std::string& path);
  // The application key from the settings, else its key file, else the
  // environment.
  static void ResolveApplicationKey();
  // The description `create_cluster` (true) or `create_vms` (false) hands
  // to the manager; a broken rule ends the process.
  static CloudClusterInfo BuildClusterDescription(bool create_cluster);

  // The outcome of the last finished request.
  const base::Error& error() const { return err_; }
  // Whether the last request was ended by the tool (its access token could
  // not be renewed before it expired) rather than by its own answer.
  bool abandoned() const { return abandoned_; }

 private:
  using Method = void (ClusterManagerInterface::*)(const CloudClusterInfo*,
                                                    ClusterManagerInterface::ProgressReporter,
                                                    ClusterManagerInterface::DoneCallback);
  // Runs one cluster request and waits for its end; logs the outcome.
  void RunRequest(Method method, const CloudClusterInfo& info, const std::string& success,
                  const std::string& failure);
  // Runs `start` with a done callback and waits until it is called, or
  // until the tool ends the request (Abandon).
  void Await(const std::function<void(std::function<void(base::Error)>)>& start);
  // Ends the request being awaited with `error`; its own answer, if it
  // comes later, is dropped.
  void Abandon(base::Error error);
  void AlarmHandler();
  // The held token's expiry (seconds since the epoch); 0 when unknown.
  int64_t HeldTokenExpiresOnSecs() const;
  static void CheckVMCount();
  static void CheckVMAddresses();
  static void CheckVMCountAndAddresses();
  // `given`, else the vault key's file, else the environment.
  static std::string VaultAccessKey(const std::string& given);
  void ArmRenewal();

  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<ComponentContext> component_context_;
  std::shared_ptr<ClusterManagerInterface> cluster_manager_;
  thread::CallbackMuter muter_;
  base::Error err_;
  std::shared_ptr<Credentials> credentials_;
  std::mutex pending_mu_;
  thread::Trigger* pending_ = nullptr;
  bool abandoned_ = false;
  // Renewal failures in a row, and the real time (monotonic usecs) by
  // which the renewal must succeed.
  int renewal_failures_ = 0;
  int64_t renewal_deadline_usecs_ = 0;
};

}  // namespace velantra::kavix::cloud::azure
