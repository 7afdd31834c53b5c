#include "kavix/cloud/connectors/gcp/gcp_connector_vms.h"

#include "kavix/cloud/connectors/gcp/ops/create_vm_from_disks_op.h"
#include "kavix/cloud/connectors/gcp/ops/create_vm_from_image_op.h"
#include "kavix/cloud/connectors/gcp/ops/delete_instance_op.h"
#include "kavix/cloud/connectors/gcp/ops/stop_instance_op.h"

namespace velantra::kavix::cloud::gcp {

#define VELANTRA_GCP_VM_SERVE(Name, Op)                                                      \
  void ServeRequest(thread::CallbackMuter* muter, GcpConnectorInterface::Name##Params params, \
                    GcpConnectorInterface::ErrorCallback done, const char* name) {            \
    StartRequestOp<Op>(muter, name, std::move(params), std::move(done));                      \
  }
VELANTRA_GCP_VM_REQUESTS(VELANTRA_GCP_VM_SERVE)
#undef VELANTRA_GCP_VM_SERVE

}  // namespace velantra::kavix::cloud::gcp
