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

  // The three command lines with `password`, or with it masked (what the
  // log shows).
  static std::vector<std::string> CommandLines(const Params& params, const std::string& password,
                                               bool masked);

 protected:
  void StartImpl() override;

 private:
  void ExecuteSSMCommand();
  void GetSSMCommandOutput();
  void Trace(const char* step);
  void Report(const std::string& text);
  void Fail(const std::string& progress_text);
  ssm_internal::ShellTarget Target() const;

  Params params_;
  std::vector<std::string> commands_;
  std::string command_id_;
};

}  // namespace velantra::kavix::cloud::aws
