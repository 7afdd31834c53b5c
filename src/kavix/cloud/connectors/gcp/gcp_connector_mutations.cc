/*
 * Turns each row of the mutation table into a ServeRequest definition that hands its record to
 * StartRequestOp with the operation type of that row.
 */
#include "kavix/cloud/connectors/gcp/gcp_connector_mutations.h"

#include "kavix/cloud/connectors/gcp/ops/delete_cloud_function_op.h"
#include "kavix/cloud/connectors/gcp/ops/deploy_cloud_function_op.h"
#include "kavix/cloud/connectors/gcp/ops/trigger_cloud_function_op.h"
#include "kavix/cloud/connectors/gcp/ops/update_project_metadata_op.h"
#include "kavix/cloud/connectors/gcp/ops/upload_file_to_storage_op.h"

namespace velantra::kavix::cloud::gcp {

// Unlike the query overloads, these test no result holder, so a DeployCloudFunction record with a
// null `trigger_url` gets as far as StartRequestOp.
#define VELANTRA_GCP_MUTATION_SERVE(Name, Op)                                                \
  void ServeRequest(thread::CallbackMuter* muter, GcpConnectorInterface::Name##Params params, \
                    GcpConnectorInterface::ErrorCallback done, const char* name) {            \
    StartRequestOp<Op>(muter, name, std::move(params), std::move(done));                      \
  }
VELANTRA_GCP_MUTATION_REQUESTS(VELANTRA_GCP_MUTATION_SERVE)
#undef VELANTRA_GCP_MUTATION_SERVE

}  // namespace velantra::kavix::cloud::gcp
