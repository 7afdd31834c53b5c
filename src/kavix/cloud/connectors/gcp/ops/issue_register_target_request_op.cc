#include "kavix/cloud/connectors/gcp/ops/issue_register_target_request_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "open_util/base/string_util.h"

DEFINE_string(velantra_gcp_register_target_bin_path, "velantra_cloud_register_gcp_target",
              "Path to the program that registers the external target of a GCP cluster.");
DEFINE_bool(velantra_gcp_forever_incremental_archival_enabled, true,
            "Whether to support forever incremental archival for this vault. This will be used in "
            "Archival vault type only.");
DEFINE_bool(velantra_gcp_source_side_dedup_enabled, true,
            "Whether to support source side dedup for this vault. This will be used in Archival "
            "vault type only.");
DEFINE_int32(velantra_gcp_max_retries_to_register_external_target, 10,
             "How many times a failed run of the register-target program is retried.");
DEFINE_int32(velantra_gcp_register_external_target_retry_delay_ms, 2000,
             "Delay in milliseconds before each retry of the register-target program.");

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;

namespace {

constexpr char kGCPVaultType[] = "Google";
constexpr char kArchivalUsageType[] = "archival";
constexpr char kTieringUsageType[] = "cloud-spill";
constexpr char kDefaultStorageDomain[] = "DefaultStorageDomain";

}  // namespace

IssueRegisterTargetRequestOp::IssueRegisterTargetRequestOp(Params params)
    : GcpClusterProgramOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  CHECK(params_.cloud_cluster_info_ptr);
  CHECK(params_.cloud_cluster_info_ptr->has_provider_cluster_info());
  CHECK(params_.cloud_cluster_info_ptr->provider_cluster_info().has_gcp_cluster_info());
  CHECK(progress_reporter_);
}

IssueRegisterTargetRequestOp::~IssueRegisterTargetRequestOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::vector<std::string> IssueRegisterTargetRequestOp::CommandLine(const Params& params,
                                                                   const std::string& password) {
  const auto& t =
      params.cloud_cluster_info_ptr->provider_cluster_info().gcp_cluster_info().external_target();
  std::vector<std::string> argv = {
      FLAGS_velantra_gcp_register_target_bin_path,
      std::string("-vault_type=") + kGCPVaultType,
      "-node_ips=" + Join(params.node_ips, ","),
      "-external_target_name=" + t.target_name(),
      std::string("-usage_type=") + (params.is_next_gen ? kArchivalUsageType : kTieringUsageType),
      "-compression_enabled=true",
      "-encryption_enabled=true",
      "-bucket_name=" + t.bucket_name(),
      "-goog_project_id=" + t.project_id(),
      "-goog_client_email=" + t.client_email_id(),
      "-goog_client_private_key_file_loc=" + t.client_private_key_file_path(),
      "-tier_type=" + t.tier_type(),
      "-ivra_cli_file_path=" + FLAGS_velantra_gcp_ivra_cli_file_path,
  };
  for (auto& word : ClientWords(password)) argv.push_back(std::move(word));
  argv.insert(argv.end(), {
      "-issue_ivra_cli_timeout_minutes=" + FLAGS_issue_ivra_cli_timeout_minutes,
      std::string("-created_associated_viewpool=") + TrueFalse(params.is_next_gen),
  });
  if (params.is_next_gen) {
    argv.push_back(std::string("-forever_incremental_enabled=") +
                   TrueFalse(FLAGS_velantra_gcp_forever_incremental_archival_enabled));
    argv.push_back(std::string("-dedup_enabled=") +
                   TrueFalse(FLAGS_velantra_gcp_source_side_dedup_enabled));
    argv.push_back(std::string("-view_pool_name=") + kDefaultStorageDomain);
  }
  return argv;
}

void IssueRegisterTargetRequestOp::StartImpl() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, "StartImpl");
  LOG(INFO) << "Issuing register target request";
  std::string password;
  std::string error;
  // A refusal here is the operator's to mend: no run, no retry.
  if (params_.node_ips.empty()) {
    error = "The register target request names no node address";
  } else if (FLAGS_velantra_gcp_register_target_bin_path.empty()) {
    error = "The GCP register-target program is not set (--velantra_gcp_register_target_bin_path)";
  } else {
    ClusterPassword(&password, &error);
  }
  if (!error.empty()) {
    SetError(ErrorProto::kInvalidRequest, error);
    progress_reporter_(StringPrintf("Cluster creation failed with error code: %d, details: %s.",
                                    error_, error_detail_.c_str()));
    FinishOnRunner();
    return;
  }
  AutoRefresh("Target creation");
  RegisterExternalTarget(CommandLine(params_, password), 0);
}

void IssueRegisterTargetRequestOp::RegisterExternalTarget(std::vector<std::string> argv,
                                                          int attempt) {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) {
    mem_tracer_->Print(0, "RegisterExternalTarget");
  }
  std::vector<std::string> words = argv;
  RunProgram(std::move(words), "",
             [this, argv = std::move(argv), attempt](int32_t type, std::string detail) mutable {
               RunEnded(std::move(argv), attempt, type, std::move(detail));
             });
}

void IssueRegisterTargetRequestOp::RunEnded(std::vector<std::string> argv, int attempt,
                                            int32_t type, std::string detail) {
  SetError(type, std::move(detail));
  if (error_ == ErrorProto::kNoError) {
    FinishOnRunner();
    return;
  }
  if (error_detail_.starts_with(kExitDetailPrefix)) {
    progress_reporter_("Please contact Velantra support.");
  }
  const std::string failure = StringPrintf("Cluster creation failed with error code: %d, details: %s.",
                                           error_, error_detail_.c_str());
  progress_reporter_(failure);
  LOG(WARNING) << "Encountered error: " << failure;
  if (attempt >= FLAGS_velantra_gcp_max_retries_to_register_external_target) {
    progress_reporter_("Unable to register external target. Pleasecontact Velantra support.");
    FinishOnRunner();
    return;
  }
  progress_reporter_("Retrying the registration of external target.");
  RunAfter(
      [this, argv = std::move(argv), attempt]() mutable {
        RegisterExternalTarget(std::move(argv), attempt + 1);
      },
      FLAGS_velantra_gcp_register_external_target_retry_delay_ms);
}

}  // namespace velantra::kavix::cloud::gcp
