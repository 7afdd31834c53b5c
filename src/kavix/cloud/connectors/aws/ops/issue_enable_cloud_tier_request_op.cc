#include "kavix/cloud/connectors/aws/ops/issue_enable_cloud_tier_request_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/cluster_cli_flags.h"
#include "open_util/base/string_util.h"
#include "util/misc/subprocess.h"
#include "util/utils/secret_file.h"

DEFINE_string(velantra_aws_enable_cloud_tier_cli_username, "admin",
              "User name the cloud-tier commands log in to the management CLI with.");
// The administrator's password on a new cluster; a setting, never a constant.
DEFINE_string(velantra_aws_enable_cloud_tier_cli_password, "quilt472",
              "Password the cloud-tier commands log in to the management CLI with.");
DEFINE_string(velantra_aws_enable_cloud_tier_cli_password_file, "",
              "File holding the cloud-tier CLI password (mode 0600); used instead of "
              "-velantra_aws_enable_cloud_tier_cli_password when set.");
DEFINE_int64(velantra_aws_enable_cloud_tier_poll_deadline_secs, 3600,
             "How long the cloud-tier commands may stay pending or in progress before the "
             "request gives up on them (polls times the poll interval).");

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

namespace {

constexpr char kMask[] = "<masked>";
constexpr int kDowntierDelaySecs = 0;
constexpr int kDowntierPercent = 50;
constexpr char kStopOnFailure[] = " || exit";

}  // namespace

IssueEnableCloudTierRequestOp::IssueEnableCloudTierRequestOp(Params params)
    : AwsConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

IssueEnableCloudTierRequestOp::~IssueEnableCloudTierRequestOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::vector<std::string> IssueEnableCloudTierRequestOp::CommandLines(
    const Params& params, const std::string& password_word) {
  // The names come from the cluster description: each is one quoted word
  // of the root shell script on the node.
  const std::string head = FLAGS_velantra_aws_ivra_cli_file_path + " --username=" +
                           ::ShellQuote(FLAGS_velantra_aws_enable_cloud_tier_cli_username) +
                           " --password=" + password_word;
  const std::string domain = ::ShellQuote(params.storage_domain_name);
  // The node runs the lines as one script whose status is its last line's:
  // a failed line must end it, or the invocation reads as a success.
  return {
      head + " sd update name=" + domain + " vault-name=" + ::ShellQuote(params.vault_name) +
          kStopOnFailure,
      head + " sd update-hidden name=" + domain +
          StringPrintf(" downtier-delay-threshold-secs=0,0,%d,0", kDowntierDelaySecs) +
          kStopOnFailure,
      head + StringPrintf(" cluster update-io-pref-tier downtier-percent-thresholds=60,60,%d,60",
                          kDowntierPercent),
  };
}

void IssueEnableCloudTierRequestOp::Report(const std::string& text) {
  if (progress_reporter_) progress_reporter_(text);
}

void IssueEnableCloudTierRequestOp::Trace(const char* step) {
  if (mem_tracer()) mem_tracer()->Print(0, step);
}

void IssueEnableCloudTierRequestOp::Fail(const std::string& progress_text) {
  Report(progress_text);
  Report("Please contact Velantra support.");
  End();
}

void IssueEnableCloudTierRequestOp::SendFailed(int32_t type, const std::string& detail) {
  error_ = type;
  error_detail_ = detail;
  Fail(StringPrintf("Enable cloud tier failed with error code: %d, details: %s", error_,
                    error_detail_.c_str()));
}

void IssueEnableCloudTierRequestOp::End() {
  if (!secrets_) {
    Finish();
    return;
  }
  secrets_->Delete(this, progress_reporter_, [this] { Finish(); });
}

void IssueEnableCloudTierRequestOp::StartImpl() {
  Trace("StartImpl");
  AutoRefreshOperationId(30, nullptr, nullptr, 0);
  std::string password = FLAGS_velantra_aws_enable_cloud_tier_cli_password;
  if (!FLAGS_velantra_aws_enable_cloud_tier_cli_password_file.empty()) {
    auto [value, err] = utils::ReadSecretFile(FLAGS_velantra_aws_enable_cloud_tier_cli_password_file);
    if (err) {
      error_ = ErrorProto::kInvalidRequest;
      error_detail_ = "Cloud tier CLI password: " + err.text();
      LOG(ERROR) << error_detail_;
      Fail(StringPrintf("Enable cloud tier failed with error code: %d, details: %s", error_,
                        error_detail_.c_str()));
      return;
    }
    password = std::move(value);
  }
  // The password reaches the node through the parameter store, never in
  // the command's text.
  secrets_ = std::make_unique<ssm_internal::NodeSecrets>(GetSSMClient(params_.region),
                                                         params_.region, params_.instance_id);
  const std::string word = secrets_->Add(kPasswordVariable, std::move(password));
  commands_ = secrets_->ReadLines();
  for (auto& line : CommandLines(params_, word)) commands_.push_back(std::move(line));
  for (const auto& line : CommandLines(params_, kMask)) {
    LOG(INFO) << "Running ssm command: " << line;
  }
  secrets_->Put(this, [this](int32_t type, const std::string& detail) {
    if (type != ErrorProto::kNoError) {
      SendFailed(type, detail);
      return;
    }
    ExecuteSSMCommand();
  });
}

ssm_internal::ShellTarget IssueEnableCloudTierRequestOp::Target() const {
  return {context(), connector_context_, progress_reporter_, params_.region, params_.instance_id};
}

void IssueEnableCloudTierRequestOp::ExecuteSSMCommand() {
  Trace("ExecuteSSMCommand");
  ssm_internal::SendShellLines(
      this, Target(), commands_,
      [this](int32_t type, const std::string& detail, const std::string& command_id) {
        if (type != ErrorProto::kNoError) {
          SendFailed(type, detail);
          return;
        }
        command_id_ = command_id;
        GetSSMCommandOutput();
      });
}

void IssueEnableCloudTierRequestOp::GetSSMCommandOutput() {
  Trace("GetSSMCommandOutput");
  ssm_internal::PollShellCommand(
      this, Target(), command_id_, FLAGS_velantra_aws_enable_cloud_tier_poll_deadline_secs,
      [this](int32_t type, const AwsConnectorInterface::SSMGetCommandOutcomeResult& outcome) {
        if (type == ErrorProto::kNoError) {
          error_ = ErrorProto::kNoError;
          error_detail_.clear();
          End();
          return;
        }
        error_ = type;
        error_detail_ =
            type == ErrorProto::kTimeout
                ? StringPrintf("Enable cloud tier command %s did not end within %ld secs",
                               command_id_.c_str(),
                               static_cast<long>(FLAGS_velantra_aws_enable_cloud_tier_poll_deadline_secs))
                : StringPrintf("Enable cloud tier failed. Command stdout: %s. Command stderr: %s",
                               outcome.standard_output.c_str(), outcome.standard_error.c_str());
        Fail(StringPrintf("Error code: %d, details: %s", error_, error_detail_.c_str()));
      });
}

}  // namespace velantra::kavix::cloud::aws
