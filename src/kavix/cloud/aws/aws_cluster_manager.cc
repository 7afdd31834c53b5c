#include "kavix/cloud/aws/aws_cluster_manager.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

DEFINE_int32(kavix_cloud_aws_cluster_manager_eventdriver_threads, 2,
             "Total number of threads to be used in AWS cluster manager's event driver.");

namespace velantra::kavix::cloud::aws {

AwsClusterManager::AwsClusterManager(Params params)
    : ClusterManagerBase(std::move(params), FLAGS_kavix_cloud_aws_cluster_manager_eventdriver_threads,
                         "aws_cluster_manager", "AwsClusterManager") {
  const Credentials* cloud_credentials = params_.cloud_credentials.get();
  CHECK(cloud_credentials->has_aws_credentials());
  const auto& aws = cloud_credentials->aws_credentials();
  if (aws.has_access_key_id()) {
    CHECK(aws.has_secret_access_key());
  } else {
    CHECK(aws.has_iam_role_arn() || aws.has_c2s_server_cap_info());
  }
  if (aws.has_c2s_server_cap_info()) {
    const auto& cap = aws.c2s_server_cap_info();
    CHECK(cap.has_agency());
    CHECK(cap.has_mission());
    CHECK(cap.has_role());
    CHECK(cap.has_base_url());
    CHECK(cap.has_decrypted_password());
    CHECK(cap.has_server_ca_certificate());
    CHECK(cap.has_client_certificate());
    CHECK(cap.has_client_private_key());
  }
}

void AwsClusterManager::RefreshAccessToken(DoneCallback done) {
  CHECK(done);
  Answer(std::move(done), base::Error());
}

}  // namespace velantra::kavix::cloud::aws
