#pragma once

// The facade's instance inventory and SSH access requests.

#include "kavix/cloud/connectors/gcp/gcp_connector_serve.h"

#define VELANTRA_GCP_ACCESS_REQUESTS(X)               \
  X(FetchInstances, FetchInstancesOp)                 \
  X(UpdateInstanceMetadata, UpdateInstanceMetadataOp) \
  X(GenerateSSHKeys, GenerateSSHKeysOp)

namespace velantra::kavix::cloud::gcp {

#define VELANTRA_GCP_ACCESS_DECLARE(Name, Op)                                                \
  void ServeRequest(thread::CallbackMuter* muter, GcpConnectorInterface::Name##Params params, \
                    GcpConnectorInterface::ErrorCallback done, const char* name);
VELANTRA_GCP_ACCESS_REQUESTS(VELANTRA_GCP_ACCESS_DECLARE)
#undef VELANTRA_GCP_ACCESS_DECLARE

}  // namespace velantra::kavix::cloud::gcp
