#pragma once

// Makes a new AWS cluster's external target the cloud tier of a storage
// domain: one node runs three management-CLI lines through SSM, and the
// invocation is polled until it ends (or its deadline passes).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"
#include "kavix/cloud/connectors/aws/ops/ssm_node_secrets.h"
#include "kavix/cloud/connectors/aws/ops/ssm_shell_request.h"

DECLARE_string(velantra_aws_enable_cloud_tier_cli_username);
DECLARE_string(velantra_aws_enable_cloud_tier_cli_password);
DECLARE_string(velantra_aws_enable_cloud_tier_cli_password_file);
DECLARE_int64(velantra_aws_enable_cloud_tier_poll_deadline_secs);

namespace velantra::kavix::cloud::aws {

class IssueEnableCloudTierRequestOp : public AwsConnectorBaseOp {
 public:
  struct Params {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    std::function<void(std::string)> progress_reporter;
    std::string storage_domain_name;
    std::string vault_name;
    std::string region;
    std::string instance_id;
  };

  explicit IssueEnableCloudTierRequestOp(Params params);
  ~IssueEnableCloudTierRequestOp() override;

  // The three management-CLI lines with `password_word` (a shell word: the
  // variable the script reads the password into, or a mask for the log).
  static std::vector<std::string> CommandLines(const Params& params,
                                               const std::string& password_word);
  // The shell variable the node reads the password into.
  static constexpr char kPasswordVariable[] = "VELANTRA_CLI_PASSWORD";

 protected:
  void StartImpl() override;

 private:
  void ExecuteSSMCommand();
  void GetSSMCommandOutput();
  void Trace(const char* step);
  void Report(const std::string& text);
  void Fail(const std::string& progress_text);
  // The secret's store or the send failed: that error is the outcome.
  void SendFailed(int32_t type, const std::string& detail);
  // Deletes the secret's parameter, then finishes.
  void End();
  ssm_internal::ShellTarget Target() const;

  Params params_;
  std::vector<std::string> commands_;
  std::string command_id_;
  std::unique_ptr<ssm_internal::NodeSecrets> secrets_;
};

}  // namespace velantra::kavix::cloud::aws
