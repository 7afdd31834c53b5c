#include "kavix/cloud/connectors/gcp/ops/deploy_cloud_function_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "util/base/json_util.h"

DEFINE_int32(kavix_cloud_gcp_cloud_function_deploy_deadline_secs, 1800,
             "Longest wait for a cloud function to leave DEPLOY_IN_PROGRESS; then the deployment "
             "fails with a time-out.");

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;

DeployCloudFunctionOp::DeployCloudFunctionOp(Params params)
    : GcpMutationOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

DeployCloudFunctionOp::~DeployCloudFunctionOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

int64_t DeployCloudFunctionOp::NowUsecs() const {
  return context_->now_usecs_getter ? context_->now_usecs_getter() : WallTime::NowUsecs();
}

int64_t DeployCloudFunctionOp::ElapsedSecs() const { return (NowUsecs() - start_usecs_) / 1000000; }

std::string DeployCloudFunctionOp::RequestBody() const {
  Json::Value body;
  body["name"] = StringPrintf("projects/%s/locations/%s/functions/%s", params_.project_id.c_str(),
                              params_.region.c_str(), params_.function_name.c_str());
  body["entryPoint"] = params_.entry_point;
  body["timeout"] = params_.timeout;
  body["runtime"] = params_.runtime;
  body["availableMemoryMb"] = params_.available_memory_mb;
  body["vpcConnector"] = params_.vpc_connector;
  body["maxInstances"] = params_.max_instances;
  body["source_archive_url"] = params_.source_archive_url;
  body["httpsTrigger"] = Json::Value(Json::objectValue);
  return JsonUtil::ToCompactString(body);
}

void DeployCloudFunctionOp::StartImpl() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, "StartImpl");
  VLOG(1) << "Deploying cloud function " << params_.function_name;
  if (params_.function_name.empty() || params_.project_id.empty() || params_.region.empty() ||
      (params_.wait_for_deployment && !params_.trigger_url)) {
    Fail(ErrorProto::kInvalidRequest,
         "Deploying a cloud function needs a name, a project, a region and, when waiting, a "
         "holder of the trigger URL.");
    return;
  }
  AutoRefresh("Cloud function creation");
  DeployCloudFunction();
}

void DeployCloudFunctionOp::DeployCloudFunction() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) {
    mem_tracer_->Print(0, "DeployCloudFunction");
  }
  VLOG(1) << "Creating cloud function " << params_.function_name
          << " in project: " << params_.project_id;
  progress_reporter_("Creating cloud function " + params_.function_name + " in project " +
                     params_.project_id);
  SendRequest(util::net::kPost, CloudFunctionUrl(params_.project_id, params_.region, ""),
              RequestBody(), [this](const Rpc& rpc) { Deployed(rpc); });
}

void DeployCloudFunctionOp::Deployed(const Rpc& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  if (type == ErrorProto::kNoError || type == ErrorProto::kAlreadyExists) {
    if (type == ErrorProto::kAlreadyExists) {
      // The function under this name is kept as it is, not updated.
      LOG(WARNING) << "Cloud function " << params_.function_name
                   << " exists already; its current version is used";
    }
    if (!params_.wait_for_deployment) {
      FinishOnRunner();
      return;
    }
    deadline_usecs_ =
        NowUsecs() +
        int64_t{ScaledWaitMsecs(
            int64_t{FLAGS_kavix_cloud_gcp_cloud_function_deploy_deadline_secs} * 1000)} *
            1000;
    num_retries_ = 0;
    CheckDeploymentStatus();
    return;
  }
  RetryOrFail(rpc, type,
              StringPrintf("Creating cloud function in project %s failed with error %s",
                           params_.project_id.c_str(), Error::ToString(type).c_str()),
              "Creating function " + params_.function_name,
              "Retrying creating cloud function. Retry count:", [this] {
                progress_reporter_(StringPrintf("Retrying creating cloud function. Retry count: %d",
                                                num_retries_));
                DeployCloudFunction();
              });
}

void DeployCloudFunctionOp::CheckDeploymentStatus() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) {
    mem_tracer_->Print(0, "CheckDeploymentStatus");
  }
  progress_reporter_("Checking creation status of function: " + params_.function_name);
  GetCloudFunction(params_.project_id, params_.region, params_.function_name,
                   [this](const Rpc& rpc, int32_t type, const CloudFunction& function) {
                     Checked(rpc, type, function);
                   });
}

void DeployCloudFunctionOp::ScheduleCheck() {
  // Each check's lookup has its own resends, as a fresh lookup would.
  num_retries_ = 0;
  std::function<void()> check = [this] { CheckDeploymentStatus(); };
  muter_.Wrap(&check);
  MaybeRefreshOperationId(30, false);
  runner_->Add(std::move(check),
               ScaledWaitMsecs(FLAGS_kavix_cloud_gcp_resource_status_check_interval_msecs));
}

void DeployCloudFunctionOp::Checked(const Rpc& rpc, int32_t type, const CloudFunction& function) {
  const std::string lookup_failure =
      StringPrintf("Fetching info of function of %s failed with error %s",
                   params_.function_name.c_str(), Error::ToString(type).c_str());
  if (type == ErrorProto::kNonExistent) {
    // Just created: the service may not list it yet.
    if (++status_retry_count_ < FLAGS_gcp_ops_max_retries) {
      progress_reporter_(
          StringPrintf("Retrying get cloud function info. Retry count %d", status_retry_count_));
      ScheduleCheck();
      return;
    }
    Fail(type, lookup_failure);
    return;
  }
  status_retry_count_ = 0;
  if (type != ErrorProto::kNoError) {
    // A reply that did not parse has set the outcome already.
    if (error_ != ErrorProto::kNoError) {
      FinishOnRunner();
      return;
    }
    RetryOrFail(rpc, type, lookup_failure,
                "Unable to check status of function " + params_.function_name, "Retry attempt",
                [this] { CheckDeploymentStatus(); });
    return;
  }
  const std::string& status = function.status();
  if (status == kGCPCloudFunctionDeployingStatus) {
    if (NowUsecs() >= deadline_usecs_) {
      Fail(ErrorProto::kTimeout,
           StringPrintf("Function %s in project %s and region %s was not deployed within %d secs",
                        params_.function_name.c_str(), params_.project_id.c_str(),
                        params_.region.c_str(),
                        FLAGS_kavix_cloud_gcp_cloud_function_deploy_deadline_secs));
      return;
    }
    progress_reporter_(StringPrintf("Waiting for the function to be created. Elapsed time: %ld secs",
                                    ElapsedSecs()));
    ScheduleCheck();
    return;
  }
  if (status == kGCPCloudFunctionActiveStatus) {
    *params_.trigger_url = function.https_trigger().url();
    VLOG(1) << "Cloud Function " << params_.function_name << " created.";
    FinishOnRunner();
    return;
  }
  Fail(ErrorProto::kCloudInternalError,
       StringPrintf("Function %s in project %s and region %s isin a bad state. Status %s",
                    params_.function_name.c_str(), params_.project_id.c_str(),
                    params_.region.c_str(), status.c_str()));
}

void DeployCloudFunctionOp::Fail(int32_t type, std::string detail) {
  SetError(type, std::move(detail));
  TraceError(error_detail_);
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::gcp
