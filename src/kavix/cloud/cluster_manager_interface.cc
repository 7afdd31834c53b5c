/*
 * Picks the concrete manager by which credentials are present, in the order Azure, AWS, GCP: a
 * record with both Azure and GCP parts yields the Azure manager.
 */
#include "kavix/cloud/cluster_manager_interface.h"

#include <glog/logging.h>

#include "kavix/cloud/aws/aws_cluster_manager.h"
#include "kavix/cloud/azure/azure_cluster_manager.h"
#include "kavix/cloud/base/proto_redaction.h"
#include "kavix/cloud/gcp/gcp_cluster_manager.h"

namespace velantra::kavix::cloud {

std::shared_ptr<ClusterManagerInterface> ClusterManagerInterface::CreatePtr(Params params) {
  CHECK(params.cloud_credentials);
  // Refers into the object that params owns, so each branch finishes its test before params is
  // moved.
  const Credentials& creds = *params.cloud_credentials;
  if (creds.has_azure_credentials()) {
    return std::make_shared<azure::AzureClusterManager>(std::move(params));
  }
  if (creds.has_aws_credentials()) {
    return std::make_shared<aws::AwsClusterManager>(std::move(params));
  }
  if (creds.has_gcp_credentials()) {
    return std::make_shared<gcp::GcpClusterManager>(std::move(params));
  }
  LOG(FATAL) << "Unsupported Cloud credentials: " << RedactedDebugString(creds);
  return nullptr;
}

}  // namespace velantra::kavix::cloud
