#include "kavix/cloud/connectors/gcp/gcp_connector.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/gcp/gcp_connector_context.h"
#include "kavix/cloud/connectors/gcp/ops/login_op.h"
#include "kavix/cloud/connectors/gcp/ops/delete_cloud_function_op.h"
#include "kavix/cloud/connectors/gcp/ops/deploy_cloud_function_op.h"
#include "kavix/cloud/connectors/gcp/ops/trigger_cloud_function_op.h"
#include "kavix/cloud/connectors/gcp/ops/update_project_metadata_op.h"
#include "kavix/cloud/connectors/gcp/ops/upload_file_to_storage_op.h"

DEFINE_int32(kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs, 600000,
             "Time out for http requests in milliseconds.");
DEFINE_int32(kavix_cloud_gcp_resource_status_check_interval_msecs, 5000,
             "Interval in milliseconds with which to check the status of the resource.");
DEFINE_int32(kavix_cloud_gcp_maximum_name_length, 63,
             "Maximum length of the disk/snapshot names allowed by GCP.");

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;

namespace {

// Starts `op` with a completion that hands its outcome to `done`, muted with
// the facade's muter.
template <typename Op>
void StartOp(thread::CallbackMuter* muter, std::shared_ptr<Op> op,
             GcpConnectorInterface::ErrorCallback done) {
  Op* raw = op.get();
  std::function<void()> step = [raw, done = std::move(done)] {
    done(Error(static_cast<ErrorProto::Type>(raw->error()), raw->error_detail()));
  };
  muter->Wrap(&step);
  op->Start(std::move(step), true, op);
}

// A request without both contexts is refused before any operation exists.
bool HasContexts(const GcpConnectorInterface::BaseParams& params, const char* name,
                 GcpConnectorInterface::ErrorCallback* done) {
  if (params.op_context && std::dynamic_pointer_cast<GcpConnectorContext>(params.connector_context) &&
      params.progress_reporter) {
    return true;
  }
  (*done)(Error(ErrorProto::kInvalidRequest,
                std::string(name) +
                    ": an operation context, a GCP connector context and a progress reporter "
                    "are needed"));
  return false;
}

// Starts `Op` on `params`, its operation-id listener registered.
template <typename Op, typename Params>
void StartRequestOp(thread::CallbackMuter* muter, const char* name, Params params,
                    GcpConnectorInterface::ErrorCallback done) {
  if (!HasContexts(params, name, &done)) return;
  GcpConnectorInterface::Listener listener;
  if constexpr (requires { params.op_id_refresh_listener; }) {
    listener = std::move(params.op_id_refresh_listener);
  }
  auto op = std::make_shared<Op>(std::move(params));
  if (listener) op->AddOpIdRefreshListener(std::move(listener));
  StartOp(muter, std::move(op), std::move(done));
}

// The requests whose operations are built; every other request answers
// "<Method>: not built".
template <typename Params>
bool StartBuilt(thread::CallbackMuter*, Params&, GcpConnectorInterface::ErrorCallback&) {
  return false;
}
bool StartBuilt(thread::CallbackMuter* muter, GcpConnectorInterface::UploadFileToStorageParams& p,
                GcpConnectorInterface::ErrorCallback& done) {
  StartRequestOp<UploadFileToStorageOp>(muter, "UploadFileToStorage", std::move(p), std::move(done));
  return true;
}
bool StartBuilt(thread::CallbackMuter* muter, GcpConnectorInterface::DeployCloudFunctionParams& p,
                GcpConnectorInterface::ErrorCallback& done) {
  StartRequestOp<DeployCloudFunctionOp>(muter, "DeployCloudFunction", std::move(p), std::move(done));
  return true;
}
bool StartBuilt(thread::CallbackMuter* muter, GcpConnectorInterface::TriggerCloudFunctionParams& p,
                GcpConnectorInterface::ErrorCallback& done) {
  StartRequestOp<TriggerCloudFunctionOp>(muter, "TriggerCloudFunction", std::move(p),
                                         std::move(done));
  return true;
}
bool StartBuilt(thread::CallbackMuter* muter, GcpConnectorInterface::DeleteCloudFunctionParams& p,
                GcpConnectorInterface::ErrorCallback& done) {
  StartRequestOp<DeleteCloudFunctionOp>(muter, "DeleteCloudFunction", std::move(p), std::move(done));
  return true;
}
bool StartBuilt(thread::CallbackMuter* muter, GcpConnectorInterface::UpdateProjectMetadataParams& p,
                GcpConnectorInterface::ErrorCallback& done) {
  StartRequestOp<UpdateProjectMetadataOp>(muter, "UpdateProjectMetadata", std::move(p),
                                          std::move(done));
  return true;
}

}  // namespace

GcpConnector::~GcpConnector() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void GcpConnector::NewConnectorContext(NewConnectorContextParams params,
                                       NewConnectorContextCallback done) {
  if (!params.op_context || !params.gcp_credentials) {
    done(nullptr, Error(ErrorProto::kInvalidRequest,
                        "NewConnectorContext: an operation context and credentials are needed"));
    return;
  }
  auto context = std::make_shared<GcpConnectorContext>(
      "", -1, params.instance_id, params.runner, params.gcp_credentials, params.proxy_host,
      params.proxy_port, params.proxy_userid, params.proxy_password);
  if (!params.op_context->runner) params.op_context->runner = params.runner;
  auto login = std::make_shared<LoginOp>(params.op_context, context);
  if (params.op_id_refresh_listener) {
    login->AddOpIdRefreshListener(std::move(params.op_id_refresh_listener));
  }
  LoginOp* raw = login.get();
  std::function<void()> step = [raw, context, done = std::move(done)] {
    done(context, Error(static_cast<ErrorProto::Type>(raw->error()), raw->error_detail()));
  };
  muter_.Wrap(&step);
  login->Start(std::move(step), true, login);
}

void GcpConnector::RefreshAccessToken(RefreshAccessTokenParams params, ErrorCallback done) {
  if (!std::dynamic_pointer_cast<GcpConnectorContext>(params.connector_context) ||
      !params.op_context) {
    done(Error(ErrorProto::kInvalidRequest,
               "RefreshAccessToken: an operation context and a GCP connector context are needed"));
    return;
  }
  StartOp(&muter_,
          std::make_shared<LoginOp>(std::move(params.op_context),
                                    std::move(params.connector_context)),
          std::move(done));
}

#define VELANTRA_GCP_NOT_BUILT(Name, listener)                                \
  void GcpConnector::Name(Name##Params params, ErrorCallback done) {          \
    if (StartBuilt(&muter_, params, done)) return;                            \
    done(Error(ErrorProto::kInvalidRequest, #Name ": not built"));             \
  }
VELANTRA_GCP_CONNECTOR_REQUESTS(VELANTRA_GCP_NOT_BUILT)
#undef VELANTRA_GCP_NOT_BUILT

}  // namespace velantra::kavix::cloud::gcp
