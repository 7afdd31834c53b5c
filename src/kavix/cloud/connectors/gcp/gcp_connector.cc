#include "kavix/cloud/connectors/gcp/gcp_connector.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/gcp/gcp_connector_context.h"
#include "kavix/cloud/connectors/gcp/ops/attach_disk_op.h"
#include "kavix/cloud/connectors/gcp/ops/create_disk_op.h"
#include "kavix/cloud/connectors/gcp/ops/delete_disk_op.h"
#include "kavix/cloud/connectors/gcp/ops/detach_disk_op.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_disk_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_vm_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/login_op.h"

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

// The operations of these requests come with later builds.
#define VELANTRA_GCP_NOT_BUILT_REQUESTS(X) \
  X(FetchRegions)                          \
  X(FetchAvailabilityZones)                \
  X(ListProjects)                          \
  X(FetchProjectInfo)                      \
  X(UpdateProjectMetadata)                 \
  X(UpdateInstanceMetadata)                \
  X(FetchInstances)                        \
  X(CreateVMFromDisks)                     \
  X(DeleteSnapshot)                        \
  X(FetchSnapshotInfo)                     \
  X(CreateSnapshot)                        \
  X(CreateVMFromImage)                     \
  X(DeleteInstance)                        \
  X(StopInstance)                          \
  X(FetchSubnetProperties)                 \
  X(ListSubnets)                           \
  X(ListVpc)                               \
  X(GenerateSSHKeys)                       \
  X(GetHostProject)                        \
  X(ListUsableSubnets)                     \
  X(ListServerlessVPCLocations)            \
  X(ListVPCConnectors)                     \
  X(UploadFileToStorage)                   \
  X(TriggerCloudFunction)                  \
  X(DeployCloudFunction)                   \
  X(GetCloudFunctionInfo)                  \
  X(DeleteCloudFunction)
#define VELANTRA_GCP_NOT_BUILT(Name)                                  \
  void GcpConnector::Name(Name##Params params, ErrorCallback done) { \
    done(Error(ErrorProto::kInvalidRequest, #Name ": not built"));    \
  }
VELANTRA_GCP_NOT_BUILT_REQUESTS(VELANTRA_GCP_NOT_BUILT)
#undef VELANTRA_GCP_NOT_BUILT

namespace {

// Starts the operation of a request whose record carries what an operation
// needs; otherwise answers kInvalidRequest naming the request.
template <typename Op, typename Params>
void ServeRequest(thread::CallbackMuter* muter, const char* name, Params params,
                  GcpConnectorInterface::ErrorCallback done,
                  GcpConnectorInterface::Listener listener = nullptr) {
  if (!params.op_context || !params.op_context->runner ||
      params.op_context->mem_tracer_component.empty() ||
      !std::dynamic_pointer_cast<GcpConnectorContext>(params.connector_context) ||
      !params.progress_reporter) {
    done(Error(ErrorProto::kInvalidRequest,
               std::string(name) + ": an operation context, a GCP connector context and a "
                                   "progress reporter are needed"));
    return;
  }
  auto op = std::make_shared<Op>(std::move(params));
  if (listener) op->AddOpIdRefreshListener(std::move(listener));
  StartOp(muter, std::move(op), std::move(done));
}

}  // namespace

void GcpConnector::FetchDiskInfo(FetchDiskInfoParams params, ErrorCallback done) {
  ServeRequest<FetchDiskInfoOp>(&muter_, "FetchDiskInfo", std::move(params), std::move(done));
}

void GcpConnector::FetchVMInfo(FetchVMInfoParams params, ErrorCallback done) {
  ServeRequest<FetchVMInfoOp>(&muter_, "FetchVMInfo", std::move(params), std::move(done));
}

void GcpConnector::CreateDisk(CreateDiskParams params, ErrorCallback done) {
  ServeRequest<CreateDiskOp>(&muter_, "CreateDisk", std::move(params), std::move(done));
}

void GcpConnector::DeleteDisk(DeleteDiskParams params, ErrorCallback done) {
  ServeRequest<DeleteDiskOp>(&muter_, "DeleteDisk", std::move(params), std::move(done));
}

void GcpConnector::AttachDisk(AttachDiskParams params, ErrorCallback done) {
  Listener listener = std::move(params.op_id_refresh_listener);
  ServeRequest<AttachDiskOp>(&muter_, "AttachDisk", std::move(params), std::move(done),
                             std::move(listener));
}

void GcpConnector::DetachDisk(DetachDiskParams params, ErrorCallback done) {
  Listener listener = std::move(params.op_id_refresh_listener);
  ServeRequest<DetachDiskOp>(&muter_, "DetachDisk", std::move(params), std::move(done),
                             std::move(listener));
}

}  // namespace velantra::kavix::cloud::gcp
