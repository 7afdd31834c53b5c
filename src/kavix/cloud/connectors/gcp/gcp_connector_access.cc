#include "kavix/cloud/connectors/gcp/gcp_connector_access.h"

#include "kavix/cloud/connectors/gcp/ops/fetch_instances_op.h"
#include "kavix/cloud/connectors/gcp/ops/generate_ssh_keys_op.h"
#include "kavix/cloud/connectors/gcp/ops/update_instance_metadata_op.h"

namespace velantra::kavix::cloud::gcp {

#define VELANTRA_GCP_ACCESS_SERVE(Name, Op)                                                  \
  void ServeRequest(thread::CallbackMuter* muter, GcpConnectorInterface::Name##Params params, \
                    GcpConnectorInterface::ErrorCallback done, const char* name) {            \
    StartRequestOp<Op>(muter, name, std::move(params), std::move(done));                      \
  }
VELANTRA_GCP_ACCESS_REQUESTS(VELANTRA_GCP_ACCESS_SERVE)
#undef VELANTRA_GCP_ACCESS_SERVE

}  // namespace velantra::kavix::cloud::gcp
