#include "kavix/cloud/connectors/gcp/gcp_connector.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/gcp/gcp_connector_access.h"
#include "kavix/cloud/connectors/gcp/gcp_connector_context.h"
#include "kavix/cloud/connectors/gcp/gcp_connector_disks.h"
#include "kavix/cloud/connectors/gcp/gcp_connector_mutations.h"
#include "kavix/cloud/connectors/gcp/gcp_connector_queries.h"
#include "kavix/cloud/connectors/gcp/gcp_connector_serve.h"
#include "kavix/cloud/connectors/gcp/gcp_connector_snapshots.h"
#include "kavix/cloud/connectors/gcp/gcp_connector_vms.h"
#include "kavix/cloud/connectors/gcp/ops/login_op.h"

DEFINE_int32(kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs, 600000,
             "Time out for http requests in milliseconds.");
DEFINE_int32(kavix_cloud_gcp_resource_status_check_interval_msecs, 5000,
             "Interval in milliseconds with which to check the status of the resource.");
DEFINE_int32(kavix_cloud_gcp_maximum_name_length, 63,
             "Maximum length of the disk/snapshot names allowed by GCP.");
// Read by the VM deletion and inventory operations; here so each links
// without the VM creation operations.
DEFINE_bool(kavix_cloud_enable_deletion_protection_proxy_vm, true,
            "Whether proxy VMs should have deletion protection enabled.");
DEFINE_string(kavix_cloud_gcp_proxy_vm_tag, "velantra-fleet-instance",
              "Metadata key to be added to GCP fleet instances.");

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;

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

// Each request goes to its family's ServeRequest; requests whose operations
// come with later builds take the template of gcp_connector_serve.h.
#define VELANTRA_GCP_SERVE(Name, listener)                                    \
  void GcpConnector::Name(Name##Params params, ErrorCallback done) {          \
    ServeRequest(&muter_, std::move(params), std::move(done), #Name);         \
  }
VELANTRA_GCP_CONNECTOR_REQUESTS(VELANTRA_GCP_SERVE)
#undef VELANTRA_GCP_SERVE

}  // namespace velantra::kavix::cloud::gcp
