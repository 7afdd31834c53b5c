#include "kavix/cloud/azure/azure_cluster_manager.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"

DEFINE_int32(kavix_cloud_azure_cluster_manager_eventdriver_threads, 2,
             "Total number of threads to be used in Azure cluster manager's event driver.");

namespace velantra::kavix::cloud::azure {

AzureClusterManager::AzureClusterManager(Params params)
    : ClusterManagerBase(std::move(params), FLAGS_kavix_cloud_azure_cluster_manager_eventdriver_threads,
                         "azure_cluster_manager", "AzureClusterManager") {
  const Credentials* cloud_credentials = params_.cloud_credentials.get();
  CHECK(cloud_credentials->has_azure_credentials());
  const auto& azure = cloud_credentials->azure_credentials();
  CHECK(azure.has_subscription_id());
  CHECK(azure.has_application_id());
  CHECK(azure.has_tenant_id());
  CHECK(azure.has_application_key());
}

void AzureClusterManager::RefreshAccessToken(DoneCallback done) {
  CHECK(connector_context_);
  CHECK(params_.component_context->azure_connector_getter);
  AzureConnectorInterface::RefreshAccessTokenParams params;
  params.op_context = op_context_;
  params.connector_context = connector_context_;
  AzureConnectorInterface::ErrorCallback completion = std::move(done);
  muter_.Wrap(&completion);
  params_.component_context->azure_connector_getter()->RefreshAccessToken(std::move(params),
                                                                         std::move(completion));
}

}  // namespace velantra::kavix::cloud::azure
