#include "kavix/cloud/connectors/gcp/gcp_connector_queries.h"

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

namespace velantra::kavix::cloud::gcp {

namespace {

// Builds and starts a query operation from its record, with the record's
// operation-id refresh listener when it has one; a record the operation
// cannot be built from is refused.
template <typename Op, typename Params>
void StartQueryOp(thread::CallbackMuter* muter, const char* name, Params params,
                  GcpConnectorInterface::ErrorCallback done) {
  if (!CheckBaseParams(params, done, name)) return;
  GcpConnectorInterface::Listener listener;
  if constexpr (requires { params.op_id_refresh_listener; }) {
    listener = params.op_id_refresh_listener;
  }
  auto op = std::make_shared<Op>(std::move(params));
  if (listener) op->AddOpIdRefreshListener(std::move(listener));
  StartOp(muter, std::move(op), std::move(done));
}

}  // namespace

#define VELANTRA_GCP_QUERY_SERVE(Name, Op, holder)                                           \
  void ServeRequest(thread::CallbackMuter* muter, GcpConnectorInterface::Name##Params params, \
                    GcpConnectorInterface::ErrorCallback done, const char* name) {            \
    if (!params.holder) {                                                                     \
      done(base::Error(base::ErrorProto::kInvalidRequest,                                     \
                       std::string(name) + ": the record has no " #holder));                 \
      return;                                                                                 \
    }                                                                                         \
    StartQueryOp<Op>(muter, name, std::move(params), std::move(done));                        \
  }
VELANTRA_GCP_QUERY_REQUESTS(VELANTRA_GCP_QUERY_SERVE)
#undef VELANTRA_GCP_QUERY_SERVE

}  // namespace velantra::kavix::cloud::gcp
