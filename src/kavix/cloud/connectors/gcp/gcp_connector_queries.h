/*
 * Ties each query request to its operation class and to the record member that must point to
 * storage for the answer. The declarations below and the definitions in the source file expand the
 * same table, so a new row yields both.
 */
#pragma once

// The facade's query requests: request name, operation, the record's result
// holder.

#include "kavix/cloud/connectors/gcp/gcp_connector_serve.h"

// The third column has to name a pointer member, since the serving code tests it with `!`.
// FetchSubnetProperties lists `region` alone because its `zone` pointer may be null.
#define VELANTRA_GCP_QUERY_REQUESTS(X)                                     \
  X(FetchRegions, FetchRegionsOp, regions)                                 \
  X(FetchAvailabilityZones, FetchAvailabilityZonesOp, result)              \
  X(ListProjects, ListProjectsOp, projects)                                \
  X(FetchProjectInfo, FetchProjectInfoOp, result)                          \
  X(FetchSubnetProperties, FetchSubnetPropertiesOp, region)                \
  X(ListSubnets, ListSubnetsOp, subnets)                                   \
  X(ListVpc, ListVpcOp, networks)                                          \
  X(GetHostProject, GetHostProjectOp, host_project)                        \
  X(ListUsableSubnets, ListUsableSubnetsOp, subnets)                       \
  X(ListServerlessVPCLocations, ListServerlessVPCLocationsOp, locations)   \
  X(ListVPCConnectors, ListVPCConnectorsOp, connectors)                    \
  X(GetCloudFunctionInfo, GetCloudFunctionInfoOp, result)

namespace velantra::kavix::cloud::gcp {

#define VELANTRA_GCP_QUERY_DECLARE(Name, Op, holder)                                    \
  void ServeRequest(thread::CallbackMuter* muter, GcpConnectorInterface::Name##Params params, \
                    GcpConnectorInterface::ErrorCallback done, const char* name);
VELANTRA_GCP_QUERY_REQUESTS(VELANTRA_GCP_QUERY_DECLARE)
#undef VELANTRA_GCP_QUERY_DECLARE

}  // namespace velantra::kavix::cloud::gcp
