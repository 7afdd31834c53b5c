#pragma once

// Registers the S3 external target of a new AWS cluster: runs the
// management CLI's vault command on one node through SSM, polls it until it
// ends, and resends it after a failure up to a limit.

#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"
#include "kavix/cloud/connectors/aws/ops/ssm_node_secrets.h"
#include "kavix/cloud/connectors/aws/ops/ssm_shell_request.h"

DECLARE_int32(velantra_aws_ssm_poll_interval_msecs);
DECLARE_bool(velantra_aws_forever_incremental_archival_enabled);
DECLARE_bool(velantra_aws_source_side_dedup_enabled);
DECLARE_int32(velantra_aws_max_retries_to_send_ssm_command);
DECLARE_int32(velantra_aws_send_ssm_command_retry_delay_msecs);
DECLARE_int64(velantra_aws_register_target_poll_deadline_secs);

namespace velantra::kavix::cloud::aws {

class IssueRegisterTargetRequestOp : public AwsConnectorBaseOp {
 public:
  struct ExternalTargetParams {
    std::string access_key_id;
    std::string secret_access_key;
    std::string region_name;
    std::string bucket_name;
    std::string target_name;
    std::string tier_type;
    bool is_gov_target = false;
  };

  struct Params {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    std::function<void(std::string)> progress_reporter;
    std::shared_ptr<ExternalTargetParams> external_target_params;
    std::string region;
    std::string instance_id;
    bool is_next_gen_cluster = false;
  };

  explicit IssueRegisterTargetRequestOp(Params params);
  ~IssueRegisterTargetRequestOp() override;

  // The management-CLI line with `password_word` and `secret_key_word` (shell
  // words: the variables the script reads the secrets into, or masks for
  // the log).
  static std::string CommandLine(const Params& params, const std::string& password_word,
                                 const std::string& secret_key_word);
  // The shell variables the node reads the two secrets into.
  static constexpr char kPasswordVariable[] = "VELANTRA_CLUSTER_PASSWORD";
  static constexpr char kSecretKeyVariable[] = "VELANTRA_TARGET_SECRET_KEY";

 protected:
  void StartImpl() override;

 private:
  void ExecuteSSMCommand(int attempt);
  void GetSSMCommandOutput(int attempt);
  void OutcomeDone(int attempt, int32_t type,
                   const AwsConnectorInterface::SSMGetCommandOutcomeResult& result);
  ssm_internal::ShellTarget Target() const;
  void Trace(const char* step);
  void Report(const std::string& text);
  // The secrets' store or the send failed: that error is the outcome, not
  // resent.
  void SendFailed(int32_t type, const std::string& detail);
  // Deletes the secrets' parameters, then finishes.
  void End();

  Params params_;
  std::vector<std::string> commands_;
  std::string command_id_;
  std::string masked_line_;
  std::unique_ptr<ssm_internal::NodeSecrets> secrets_;
};

}  // namespace velantra::kavix::cloud::aws
