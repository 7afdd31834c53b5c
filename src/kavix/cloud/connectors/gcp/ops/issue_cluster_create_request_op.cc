#include "kavix/cloud/connectors/gcp/ops/issue_cluster_create_request_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "open_util/base/string_util.h"

// No default: a program that takes other words would fail every creation
// and have the new cluster rolled back.
DEFINE_string(velantra_gcp_cloud_cluster_creator_bin_path, "",
              "Path to the program that forms the storage cluster on the nodes of a new GCP "
              "cluster; it must be set to create clusters on GCP.");
DEFINE_string(wait_cluster_creation_timeout_minutes, "30",
              "Timeout in minutes for waiting until the cluster is created.");
DEFINE_string(wait_node_reachable_timeout_seconds, "1200",
              "Timeout in seconds for waiting until a node becomes reachable.");
DEFINE_bool(velantra_gcp_disable_rollback_cluster_create_on_failure, false,
            "Keep the resources of a GCP cluster whose creation failed.");

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;

namespace {

std::string ClusterSize(CloudClusterInfo::Type type) {
  switch (type) {
    case CloudClusterInfo::kSmall:
      return "small";
    case CloudClusterInfo::kMedium:
      return "medium";
    case CloudClusterInfo::kNextGen:
      return "nextGen";
    default:  // kLarge, kXLarge and anything unknown
      return "large";
  }
}

}  // namespace

IssueClusterCreateRequestOp::IssueClusterCreateRequestOp(Params params)
    : GcpClusterProgramOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  CHECK(params_.cloud_cluster_info);
  CHECK(params_.cloud_cluster_info->has_provider_cluster_info());
  CHECK(params_.cloud_cluster_info->provider_cluster_info().has_gcp_cluster_info());
  CHECK(progress_reporter_);
}

IssueClusterCreateRequestOp::~IssueClusterCreateRequestOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::vector<std::string> IssueClusterCreateRequestOp::CommandLine(const Params& params,
                                                                  const std::string& password) {
  const CloudClusterInfo& c = *params.cloud_cluster_info;
  std::string hostname = c.host_name();
  if (hostname.empty() && !params.node_ips.empty()) hostname = params.node_ips.front();
  CHECK(!hostname.empty()) << " ";
  std::vector<std::string> argv = {
      FLAGS_velantra_gcp_cloud_cluster_creator_bin_path,
      "-cluster_name=" + c.name(),
      "-node_ips=" + Join(params.node_ips, ","),
      "-subnet_gateway=" + params.subnet_gateway,
      "-subnet_mask=" + params.subnet_mask,
      "-dns_server=" + c.dns_server(),
      "-ntp_servers=" + c.ntp_servers(),
      "-domain_name=" + c.domain_name(),
      "-host_name=" + hostname,
      StringPrintf("-metadata_fault_tolerance=%d", static_cast<int>(c.replication_factor()) - 1),
      "-cluster_size=" + ClusterSize(c.type()),
      "-ivra_cli_file_path=" + FLAGS_velantra_gcp_ivra_cli_file_path,
      std::string("-enable_encryption=") + TrueFalse(c.is_encryption_enabled()),
  };
  for (auto& word : ClientWords(password)) argv.push_back(std::move(word));
  argv.insert(argv.end(), {
      "-issue_ivra_cli_timeout_minutes=" + FLAGS_issue_ivra_cli_timeout_minutes,
      "-wait_cluster_creation_timeout_minutes=" + FLAGS_wait_cluster_creation_timeout_minutes,
      "-wait_node_reachable_timeout_seconds=" + FLAGS_wait_node_reachable_timeout_seconds,
  });
  if (!c.apps_subnet().empty() && !c.apps_subnet_mask().empty()) {
    argv.push_back("-apps_subnet=" + c.apps_subnet());
    argv.push_back("-apps_subnet_mask=" + c.apps_subnet_mask());
  }
  return argv;
}

void IssueClusterCreateRequestOp::StartImpl() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, "StartImpl");
  VLOG(2) << "Issuing cluster create request";
  if (params_.node_ips.empty()) {
    Completed(ErrorProto::kInvalidRequest, "The cluster create request names no node address");
    return;
  }
  if (FLAGS_velantra_gcp_cloud_cluster_creator_bin_path.empty()) {
    Completed(ErrorProto::kInvalidRequest,
              "The GCP cluster creator program is not set "
              "(--velantra_gcp_cloud_cluster_creator_bin_path)");
    return;
  }
  std::string password;
  std::string error;
  if (!ClusterPassword(&password, &error)) {
    Completed(ErrorProto::kInvalidRequest, std::move(error));
    return;
  }
  AutoRefresh("cluster creation");
  RunProgram(CommandLine(params_, password), "issue_cluster_create_request_op",
             [this](int32_t type, std::string detail) { Completed(type, std::move(detail)); });
}

void IssueClusterCreateRequestOp::Completed(int32_t type, std::string detail) {
  SetError(type, std::move(detail));
  if (error_ != ErrorProto::kNoError) {
    if (error_detail_.starts_with(kExitDetailPrefix)) {
      progress_reporter_("Please contact Velantra support.");
    }
    progress_reporter_(StringPrintf(
        "Cluster creation failed with error code: %d, details: %s. Proceeding with garbage "
        "collection.",
        error_, error_detail_.c_str()));
    progress_reporter_("Please contact Velantra support.");
    LOG(WARNING) << "Cluster creation failed: " << error_detail_;
  }
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::gcp
