#pragma once

// Forms the cluster from the deployed VMs: runs the cluster creator program
// with the cluster's settings as flags (or only logs its command line), maps
// its exit status to the error, and for the extra-large and next-generation
// layouts runs the management commands on a cluster VM.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

DECLARE_string(kavix_cloud_azure_pelmorth_cmd);
DECLARE_string(velantra_azure_ivra_cli_file_path);
DECLARE_bool(azure_cluster_skip_password_prompt);
DECLARE_bool(azure_cluster_skip_force_password_change);
DECLARE_string(azure_cluster_admin_password);
DECLARE_string(azure_cluster_admin_password_file);
DECLARE_string(azure_cluster_new_admin_password);
DECLARE_string(azure_cluster_new_admin_password_file);

namespace velantra::util::misc {
class SubprocessOp;
}

namespace velantra::kavix::cloud::azure {

class CreateVelantraClusterOp : public NetworkOpBase {
 public:
  struct ExternalTargetParams {
    std::string storage_account_name;
    std::string storage_container_name;
    std::string storage_access_key;
    std::string target_name;
    bool is_gov_target = false;
    std::string managed_identity_client_id;
  };
  struct AzureKMSCreateParams {
    std::string kms_key_name;
    std::string key_vault_url;
    std::string keyvault_key_name;
  };
  struct Params : AzureConnectorBaseOp::BaseParams {
    std::vector<std::string> private_ips;
    std::string ntp_servers;
    std::string dns_server;
    std::string domain_name;
    std::string subnet_gateway;
    std::string subnet_mask;
    int32_t replication_factor = 2;
    bool is_encryption_enabled = false;
    bool create_cluster = true;
    std::string cluster_name;
    std::string host_name;
    std::string apps_subnet;
    std::string apps_subnet_mask;
    CloudClusterInfo::Type cluster_type = CloudClusterInfo::kSmall;
    std::shared_ptr<ExternalTargetParams> external_target_params;
    std::shared_ptr<AzureKMSCreateParams> azure_kms_create_params;
    std::string vm_name;
    std::string resource_group_name;
  };

  // One post-creation command: a label (its done marker on the VM) and
  // the ivra_cli line. Secret values stand as "$NAME" references to run
  // parameters, never in the line itself.
  struct Command {
    std::string label;
    std::string line;
  };

  // Names of the run parameters that carry the secrets.
  static constexpr char kAdminPasswordVar[] = "VELANTRA_ADMIN_PASSWORD";
  static constexpr char kNewAdminPasswordVar[] = "VELANTRA_NEW_ADMIN_PASSWORD";
  static constexpr char kStorageKeyVar[] = "VELANTRA_STORAGE_ACCESS_KEY";

  explicit CreateVelantraClusterOp(Params params);
  ~CreateVelantraClusterOp() override;

  std::string PrivateIpList() const;
  // The creator program's argument vector (program first).
  std::vector<std::string> BuildArgv() const;
  // Error type and detail for a child's end.
  static void MapReturnCode(bool exited, int exit_status, const std::string& text, int32_t* type,
                            std::string* detail);
  // The server id in a key-vault run's output; none when it holds no number.
  static std::optional<int64_t> FetchKMSId(const std::string& text);
  // The lines of each layout (appended to `out`).
  void XLCommands(std::vector<Command>* out) const;
  void KMSCommand(std::vector<Command>* out) const;
  void NGKWZCommand(int64_t kms_server_id, std::vector<Command>* out) const;
  // The run-command script of `commands`: each line runs once even when the
  // script runs again, and its output is printed.
  static std::vector<std::string> Script(const std::vector<Command>& commands);
  const std::vector<Command>& commands() const { return commands_; }

 protected:
  void StartImpl() override;

 private:
  void ChildDone(const std::shared_ptr<util::misc::SubprocessOp>& sub);
  void FailChild();
  void PostCreation();
  void PopulateAndRunCommandsForXLCluster();
  void PopulateAndRunCommandsForExternalAzureKMS();
  void PopulateAndRunCommandsForNGKWZCluster(int64_t kms_server_id);
  using RunCallback = std::function<void(const std::string& output)>;
  void RunCommands(RunCallback callback);

  const Params params_;
  std::vector<Command> commands_;
  int64_t num_retries_ = 0;
  std::string admin_password_;
  std::string new_admin_password_;
};

}  // namespace velantra::kavix::cloud::azure
