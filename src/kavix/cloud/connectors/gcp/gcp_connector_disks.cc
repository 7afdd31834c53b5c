#include "kavix/cloud/connectors/gcp/gcp_connector_disks.h"

#include "kavix/cloud/connectors/gcp/ops/attach_disk_op.h"
#include "kavix/cloud/connectors/gcp/ops/create_disk_op.h"
#include "kavix/cloud/connectors/gcp/ops/delete_disk_op.h"
#include "kavix/cloud/connectors/gcp/ops/detach_disk_op.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_disk_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_vm_info_op.h"

namespace velantra::kavix::cloud::gcp {

#define VELANTRA_GCP_DISK_SERVE(Name, Op)                                                    \
  void ServeRequest(thread::CallbackMuter* muter, GcpConnectorInterface::Name##Params params, \
                    GcpConnectorInterface::ErrorCallback done, const char* name) {            \
    StartRequestOp<Op>(muter, name, std::move(params), std::move(done));                      \
  }
VELANTRA_GCP_DISK_REQUESTS(VELANTRA_GCP_DISK_SERVE)
#undef VELANTRA_GCP_DISK_SERVE

}  // namespace velantra::kavix::cloud::gcp
