/*
 * Defines the query overloads from their table. Each one refuses a record whose result holder is
 * null, then leaves the common checks, the listener and the start to StartRequestOp. Both kinds of
 * refusal call `done` directly, before ServeRequest returns and without wrapping it in the muter.
 */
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

// `holder` serves twice, as the member tested and, through `#holder`, as text: a null `regions`
// with the name "FetchRegions" gives "FetchRegions: the record has no regions". The test must
// precede the move of `params`.
#define VELANTRA_GCP_QUERY_SERVE(Name, Op, holder)                                           \
  void ServeRequest(thread::CallbackMuter* muter, GcpConnectorInterface::Name##Params params, \
                    GcpConnectorInterface::ErrorCallback done, const char* name) {            \
    if (!params.holder) {                                                                     \
      done(base::Error(base::ErrorProto::kInvalidRequest,                                     \
                       std::string(name) + ": the record has no " #holder));                 \
      return;                                                                                 \
    }                                                                                         \
    StartRequestOp<Op>(muter, name, std::move(params), std::move(done));                        \
  }
VELANTRA_GCP_QUERY_REQUESTS(VELANTRA_GCP_QUERY_SERVE)
#undef VELANTRA_GCP_QUERY_SERVE

}  // namespace velantra::kavix::cloud::gcp
