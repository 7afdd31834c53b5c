#include "kavix/cloud/connectors/gcp/gcp_connector.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/gcp/gcp_connector_context.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_availability_zones_op.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_project_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_regions_op.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_subnet_properties_op.h"
#include "kavix/cloud/connectors/gcp/ops/get_cloud_function_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/get_host_project_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_projects_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_serverless_vpc_locations_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_subnets_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_usable_subnets_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_vpc_connectors_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_vpc_op.h"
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

// Builds and starts a query operation from its record, with the record's
// operation-id refresh listener when it has one; a record the operation
// cannot be built from is refused.
template <typename Op, typename Params>
void StartQueryOp(thread::CallbackMuter* muter, const char* name, Params params,
                  GcpConnectorInterface::ErrorCallback done) {
  if (!params.op_context || !params.op_context->runner || !params.progress_reporter ||
      !std::dynamic_pointer_cast<GcpConnectorContext>(params.connector_context)) {
    done(Error(ErrorProto::kInvalidRequest,
               std::string(name) + ": an operation context, a progress callback and a GCP "
                                   "connector context are needed"));
    return;
  }
  GcpConnectorInterface::Listener listener;
  if constexpr (requires { params.op_id_refresh_listener; }) {
    listener = params.op_id_refresh_listener;
  }
  auto op = std::make_shared<Op>(std::move(params));
  if (listener) op->AddOpIdRefreshListener(std::move(listener));
  StartOp(muter, std::move(op), std::move(done));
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
  X(UpdateProjectMetadata) \
  X(UpdateInstanceMetadata) \
  X(FetchInstances) \
  X(FetchVMInfo) \
  X(CreateVMFromDisks) \
  X(DeleteSnapshot) \
  X(DeleteDisk) \
  X(FetchSnapshotInfo) \
  X(FetchDiskInfo) \
  X(CreateSnapshot) \
  X(CreateDisk) \
  X(AttachDisk) \
  X(DetachDisk) \
  X(CreateVMFromImage) \
  X(DeleteInstance) \
  X(StopInstance) \
  X(GenerateSSHKeys) \
  X(UploadFileToStorage) \
  X(TriggerCloudFunction) \
  X(DeployCloudFunction) \
  X(DeleteCloudFunction)

#define VELANTRA_GCP_NOT_BUILT(Name)                                \
  void GcpConnector::Name(Name##Params params, ErrorCallback done) {  \
    done(Error(ErrorProto::kInvalidRequest, #Name ": not built"));     \
  }
VELANTRA_GCP_NOT_BUILT_REQUESTS(VELANTRA_GCP_NOT_BUILT)
#undef VELANTRA_GCP_NOT_BUILT

// The query requests: request name, operation, the record's result holder.
#define VELANTRA_GCP_QUERY_REQUESTS(X)                                  \
  X(FetchRegions, FetchRegionsOp, regions) \
  X(FetchAvailabilityZones, FetchAvailabilityZonesOp, result) \
  X(ListProjects, ListProjectsOp, projects) \
  X(FetchProjectInfo, FetchProjectInfoOp, result) \
  X(FetchSubnetProperties, FetchSubnetPropertiesOp, region) \
  X(ListSubnets, ListSubnetsOp, subnets) \
  X(ListVpc, ListVpcOp, networks) \
  X(GetHostProject, GetHostProjectOp, host_project) \
  X(ListUsableSubnets, ListUsableSubnetsOp, subnets) \
  X(ListServerlessVPCLocations, ListServerlessVPCLocationsOp, locations) \
  X(ListVPCConnectors, ListVPCConnectorsOp, connectors) \
  X(GetCloudFunctionInfo, GetCloudFunctionInfoOp, result)

#define VELANTRA_GCP_QUERY(Name, Op, holder)                                        \
  void GcpConnector::Name(Name##Params params, ErrorCallback done) {                \
    if (!params.holder) {                                                           \
      done(Error(ErrorProto::kInvalidRequest, #Name ": the record has no " #holder)); \
      return;                                                                       \
    }                                                                               \
    StartQueryOp<Op>(&muter_, #Name, std::move(params), std::move(done));           \
  }
VELANTRA_GCP_QUERY_REQUESTS(VELANTRA_GCP_QUERY)
#undef VELANTRA_GCP_QUERY

}  // namespace velantra::kavix::cloud::gcp
