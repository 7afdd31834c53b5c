#include "kavix/cloud/connectors/aws/ops/issue_register_target_request_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/cluster_cli_flags.h"
#include "kavix/cloud/connectors/aws/util.h"
#include "open_util/base/string_util.h"
#include "util/misc/subprocess.h"

DEFINE_int32(velantra_aws_ssm_poll_interval_msecs, 30000,
             "Time we should wait between poll request of ssm commands.");
DEFINE_bool(velantra_aws_forever_incremental_archival_enabled, true,
            "Whether to support forever incremental archival for this vault. This will be used in "
            "Archival vault type only.");
DEFINE_bool(velantra_aws_source_side_dedup_enabled, true,
            "Whether to support source side dedup for this vault. This will be used in Archival "
            "vault type only.");
DEFINE_int32(velantra_aws_max_retries_to_send_ssm_command, 10,
             "Maximum number of times to retry sending the SSM command to register external target");
DEFINE_int32(velantra_aws_send_ssm_command_retry_delay_msecs, 2000,
             "Delay is milliseconds between retries to run the SSM command to register external "
             "target");
DEFINE_int64(velantra_aws_register_target_poll_deadline_secs, 3600,
             "How long one register-target command may stay pending or in progress before the "
             "request gives up on it (polls times the poll interval).");

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

namespace {

constexpr char kTieringUsageType[] = "cloud-spill";
constexpr char kArchivalUsageType[] = "archival";
constexpr char kAWSStandardVaultType[] = "Amazon";
constexpr char kAWSGovVaultType[] = "AWS-Gov-Cloud";
constexpr char kDefaultStorageDomain[] = "DefaultStorageDomain";
constexpr char kMask[] = "<masked>";

// One shell word that the shell hands on unchanged.
std::string ShellWord(const std::string& value) { return ::ShellQuote(value); }

const char* Bool(bool b) { return b ? "true" : "false"; }

bool Contains(const std::string& haystack, const std::string& needle) {
  return !needle.empty() && haystack.find(needle) != std::string::npos;
}

}  // namespace

IssueRegisterTargetRequestOp::IssueRegisterTargetRequestOp(Params params)
    : AwsConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

IssueRegisterTargetRequestOp::~IssueRegisterTargetRequestOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string IssueRegisterTargetRequestOp::CommandLine(const Params& params,
                                                      const std::string& password_word,
                                                      const std::string& secret_key_word) {
  const ExternalTargetParams& t = *params.external_target_params;
  std::vector<std::string> parts = {
      FLAGS_velantra_aws_ivra_cli_file_path,
      "--username=" + ShellWord(FLAGS_cluster_username),
      "--password=" + password_word,
      std::string("--skip_password_prompt=") + Bool(FLAGS_skip_password_prompt),
      std::string("--skip_force_password_change=") + Bool(FLAGS_skip_force_password_change),
      "vault create",
      "aws-access-key-id=" + ShellWord(t.access_key_id),
      "aws-secret-access-key=" + secret_key_word,
      "aws-region=" + ShellWord(t.region_name),
      "bucket-name=" + ShellWord(t.bucket_name),
      "name=" + ShellWord(t.target_name),
      "compression-enabled=true encryption-enabled=true",
      std::string("usage-type=") +
          (params.is_next_gen_cluster ? kArchivalUsageType : kTieringUsageType),
      std::string("vault-type=") + (t.is_gov_target ? kAWSGovVaultType : kAWSStandardVaultType),
      "tier-type=" + ShellWord(t.tier_type),
  };
  if (params.is_next_gen_cluster) {
    parts.push_back(std::string("forever-incremental-enabled=") +
                    Bool(FLAGS_velantra_aws_forever_incremental_archival_enabled));
    parts.push_back(std::string("dedup-enabled=") + Bool(FLAGS_velantra_aws_source_side_dedup_enabled));
    parts.push_back(std::string("view-pool-name=") + kDefaultStorageDomain);
  }
  std::string line;
  for (const auto& p : parts) {
    if (!line.empty()) line += ' ';
    line += p;
  }
  return line;
}

void IssueRegisterTargetRequestOp::Report(const std::string& text) {
  if (progress_reporter_) progress_reporter_(text);
}

void IssueRegisterTargetRequestOp::Trace(const char* step) {
  if (mem_tracer()) mem_tracer()->Print(0, step);
}

void IssueRegisterTargetRequestOp::StartImpl() {
  Trace("StartImpl");
  AutoRefreshOperationId(30, nullptr, nullptr, 0);
  VLOG(2) << "Issuing register external target request.";
  std::string password, why;
  if (!ClusterPassword(&password, &why)) {
    error_ = ErrorProto::kInvalidRequest;
    error_detail_ = "Cluster password: " + why;
    LOG(ERROR) << error_detail_;
    Finish();
    return;
  }
  // Both secrets reach the node through the parameter store, never in the
  // command's text; the parameters live until the request ends.
  secrets_ = std::make_unique<ssm_internal::NodeSecrets>(GetSSMClient(params_.region),
                                                         params_.region, params_.instance_id);
  const std::string password_word = secrets_->Add(kPasswordVariable, std::move(password));
  const std::string key_word =
      secrets_->Add(kSecretKeyVariable, params_.external_target_params->secret_access_key);
  commands_ = secrets_->ReadLines();
  commands_.push_back(CommandLine(params_, password_word, key_word));
  masked_line_ = CommandLine(params_, kMask, kMask);
  LOG(INFO) << "Running command: " << masked_line_;
  secrets_->Put(this, [this](int32_t type, const std::string& detail) {
    if (type != ErrorProto::kNoError) {
      SendFailed(type, detail);
      return;
    }
    ExecuteSSMCommand(0);
  });
}

void IssueRegisterTargetRequestOp::SendFailed(int32_t type, const std::string& detail) {
  error_ = type;
  error_detail_ = detail;
  Report(StringPrintf("Register target failed with error code: %d, details: %s", error_,
                      error_detail_.c_str()));
  Report("Please contact Velantra support.");
  End();
}

void IssueRegisterTargetRequestOp::End() {
  secrets_->Delete(this, progress_reporter_, [this] { Finish(); });
}

ssm_internal::ShellTarget IssueRegisterTargetRequestOp::Target() const {
  return {context(), connector_context_, progress_reporter_, params_.region, params_.instance_id};
}

void IssueRegisterTargetRequestOp::ExecuteSSMCommand(int attempt) {
  Trace("ExecuteSSMCommand");
  LOG(INFO) << "Running ssm command: " << masked_line_;
  ssm_internal::SendShellLines(
      this, Target(), commands_,
      [this, attempt](int32_t type, const std::string& detail, const std::string& command_id) {
        if (type != ErrorProto::kNoError) {
          SendFailed(type, detail);
          return;
        }
        command_id_ = command_id;
        GetSSMCommandOutput(attempt);
      });
}

void IssueRegisterTargetRequestOp::GetSSMCommandOutput(int attempt) {
  Trace("GetSSMCommandOutput");
  ssm_internal::PollShellCommand(
      this, Target(), command_id_, FLAGS_velantra_aws_register_target_poll_deadline_secs,
      [this, attempt](int32_t type, const AwsConnectorInterface::SSMGetCommandOutcomeResult& result) {
        OutcomeDone(attempt, type, result);
      });
}

void IssueRegisterTargetRequestOp::OutcomeDone(
    int attempt, int32_t type, const AwsConnectorInterface::SSMGetCommandOutcomeResult& result) {
  if (type == ErrorProto::kTimeout) {
    error_ = ErrorProto::kTimeout;
    error_detail_ = StringPrintf(
        "Register target command %s did not end within %ld secs", command_id_.c_str(),
        static_cast<long>(FLAGS_velantra_aws_register_target_poll_deadline_secs));
    Report(StringPrintf("Error code: %d, details: %s", error_, error_detail_.c_str()));
    End();
    return;
  }
  if (type == ErrorProto::kNoError) {
    error_ = ErrorProto::kNoError;
    error_detail_.clear();
    End();
    return;
  }
  // A resent vault create meets the vault its earlier attempt made.
  const std::string& target = params_.external_target_params->target_name;
  if (attempt > 0 &&
      (Contains(result.standard_output, "already exists") ||
       Contains(result.standard_error, "already exists")) &&
      (Contains(result.standard_output, target) || Contains(result.standard_error, target))) {
    LOG(INFO) << "Vault " << target << " exists from an earlier attempt; register target done.";
    error_ = ErrorProto::kNoError;
    error_detail_.clear();
    End();
    return;
  }
  error_ = type;
  error_detail_ = StringPrintf(
      "Register target failed with error code. Command stdout: %s. Command stderr: %s",
      result.standard_output.c_str(), result.standard_error.c_str());
  const std::string text = StringPrintf("Error code: %d, details: %s", error_, error_detail_.c_str());
  Report(text);
  LOG(WARNING) << "Command failed due to: " << text;
  MaybeRefreshOperationId(30, false);
  if (attempt < FLAGS_velantra_aws_max_retries_to_send_ssm_command) {
    Report("Retrying running ssm command");
    std::function<void()> resend = [this, attempt] { ExecuteSSMCommand(attempt + 1); };
    muter_.Wrap(&resend);
    runner()->Add(std::move(resend),
                  ScaledWaitMsecs(FLAGS_velantra_aws_send_ssm_command_retry_delay_msecs));
    return;
  }
  End();
}

}  // namespace velantra::kavix::cloud::aws
