/*
 * Declares the overloads that take the three snapshot records away from the ServeRequest template.
 * Code that serves these records needs the declarations in view, or the template answers "not
 * built" for them.
 */
#pragma once

// The facade's snapshot requests.

#include "kavix/cloud/connectors/gcp/gcp_connector_serve.h"

namespace velantra::kavix::cloud::gcp {

void ServeRequest(thread::CallbackMuter* muter, GcpConnectorInterface::FetchSnapshotInfoParams params,
                  GcpConnectorInterface::ErrorCallback done, const char* name);
void ServeRequest(thread::CallbackMuter* muter, GcpConnectorInterface::CreateSnapshotParams params,
                  GcpConnectorInterface::ErrorCallback done, const char* name);
void ServeRequest(thread::CallbackMuter* muter, GcpConnectorInterface::DeleteSnapshotParams params,
                  GcpConnectorInterface::ErrorCallback done, const char* name);

}  // namespace velantra::kavix::cloud::gcp
