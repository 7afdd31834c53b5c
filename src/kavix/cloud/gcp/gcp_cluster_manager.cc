#include "kavix/cloud/gcp/gcp_cluster_manager.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

DEFINE_int32(kavix_cloud_gcp_cluster_manager_eventdriver_threads, 2,
             "Total number of threads to be used in GCP cluster manager's event driver.");

namespace velantra::kavix::cloud::gcp {

GcpClusterManager::GcpClusterManager(Params params)
    : ClusterManagerBase(std::move(params), FLAGS_kavix_cloud_gcp_cluster_manager_eventdriver_threads,
                         "gcp_cluster_manager", "GcpClusterManager") {
  const Credentials* cloud_credentials = params_.cloud_credentials.get();
  CHECK(cloud_credentials->has_gcp_credentials());
}

void GcpClusterManager::RefreshAccessToken(DoneCallback done) {
  CHECK(done);
  Answer(std::move(done), base::Error());
}

void GcpClusterManager::ValidateCloudTargetConfig(DoneCallback done) {
  CHECK(done);
  Answer(std::move(done), base::Error());
}

}  // namespace velantra::kavix::cloud::gcp
