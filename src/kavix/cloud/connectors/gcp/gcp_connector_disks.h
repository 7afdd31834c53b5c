#pragma once

// The facade's disk requests, and the VM read their waits use.

#include "kavix/cloud/connectors/gcp/gcp_connector_serve.h"

#define VELANTRA_GCP_DISK_REQUESTS(X) \
  X(FetchDiskInfo, FetchDiskInfoOp)   \
  X(FetchVMInfo, FetchVMInfoOp)       \
  X(CreateDisk, CreateDiskOp)         \
  X(DeleteDisk, DeleteDiskOp)         \
  X(AttachDisk, AttachDiskOp)         \
  X(DetachDisk, DetachDiskOp)

namespace velantra::kavix::cloud::gcp {

#define VELANTRA_GCP_DISK_DECLARE(Name, Op)                                                  \
  void ServeRequest(thread::CallbackMuter* muter, GcpConnectorInterface::Name##Params params, \
                    GcpConnectorInterface::ErrorCallback done, const char* name);
VELANTRA_GCP_DISK_REQUESTS(VELANTRA_GCP_DISK_DECLARE)
#undef VELANTRA_GCP_DISK_DECLARE

}  // namespace velantra::kavix::cloud::gcp
