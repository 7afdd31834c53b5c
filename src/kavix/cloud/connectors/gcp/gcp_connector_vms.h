#pragma once

// The facade's VM instance requests.

#include "kavix/cloud/connectors/gcp/gcp_connector_serve.h"

#define VELANTRA_GCP_VM_REQUESTS(X)       \
  X(StopInstance, StopInstanceOp)         \
  X(DeleteInstance, DeleteInstanceOp)     \
  X(CreateVMFromImage, CreateVMFromImageOp) \
  X(CreateVMFromDisks, CreateVMFromDisksOp)

namespace velantra::kavix::cloud::gcp {

#define VELANTRA_GCP_VM_DECLARE(Name, Op)                                                    \
  void ServeRequest(thread::CallbackMuter* muter, GcpConnectorInterface::Name##Params params, \
                    GcpConnectorInterface::ErrorCallback done, const char* name);
VELANTRA_GCP_VM_REQUESTS(VELANTRA_GCP_VM_DECLARE)
#undef VELANTRA_GCP_VM_DECLARE

}  // namespace velantra::kavix::cloud::gcp
