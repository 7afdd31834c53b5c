/*
 * Pairs each mutation request with the operation class that performs it, and declares one
 * ServeRequest overload per pair.
 */
#pragma once

// The facade's address, storage, project metadata and cloud function
// requests.

#include "kavix/cloud/connectors/gcp/gcp_connector_serve.h"

#define VELANTRA_GCP_MUTATION_REQUESTS(X)              \
  X(UploadFileToStorage, UploadFileToStorageOp)        \
  X(DeployCloudFunction, DeployCloudFunctionOp)        \
  X(TriggerCloudFunction, TriggerCloudFunctionOp)      \
  X(DeleteCloudFunction, DeleteCloudFunctionOp)        \
  X(UpdateProjectMetadata, UpdateProjectMetadataOp)

namespace velantra::kavix::cloud::gcp {

// For the same record type a plain overload wins over the ServeRequest template, so a request
// without a row here still compiles but answers "not built".
#define VELANTRA_GCP_MUTATION_DECLARE(Name, Op)                                              \
  void ServeRequest(thread::CallbackMuter* muter, GcpConnectorInterface::Name##Params params, \
                    GcpConnectorInterface::ErrorCallback done, const char* name);
VELANTRA_GCP_MUTATION_REQUESTS(VELANTRA_GCP_MUTATION_DECLARE)
#undef VELANTRA_GCP_MUTATION_DECLARE

}  // namespace velantra::kavix::cloud::gcp
