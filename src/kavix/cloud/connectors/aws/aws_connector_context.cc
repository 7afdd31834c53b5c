#include "kavix/cloud/connectors/aws/aws_connector_context.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

DEFINE_bool(kavix_cloud_use_proxy_to_fetch_cluster_instance, false,
            "This determines whether we should use proxy server(if provided) to fetch the "
            "cluster instance details.");

namespace velantra::kavix::cloud::aws {
namespace {

const C2SCAPServerInfo& CapInfo(const AwsCredentials& credentials) {
  // An absent record reads as the empty default instance.
  return credentials.c2s_server_cap_info();
}

}  // namespace

AwsConnectorContext::AwsConnectorContext(
    std::string endpoint_url, int64_t version, int32_t instance_id,
    std::shared_ptr<thread::ClosureRunner> runner,
    std::shared_ptr<const AwsCredentials> aws_credentials, std::string proxy_host,
    int32_t proxy_port, std::string proxy_user_name, std::string proxy_password,
    bool drevan_mode, bool use_default_credentials)
    : AwsConnectorContextInterface(std::move(endpoint_url), version, instance_id,
                                   std::move(runner)),
      access_key_id_(aws_credentials->access_key_id()),
      secret_access_key_(aws_credentials->secret_access_key()),
      iam_role_arn_(aws_credentials->iam_role_arn()),
      cp_iam_role_arn_(aws_credentials->cp_iam_role_arn()),
      subscription_type_(aws_credentials->subscription_type()),
      proxy_host_(std::move(proxy_host)),
      proxy_port_(proxy_port),
      proxy_user_name_(std::move(proxy_user_name)),
      proxy_password_(std::move(proxy_password)),
      drevan_mode_(drevan_mode),
      use_default_credentials_(use_default_credentials),
      c2s_cap_base_url_(CapInfo(*aws_credentials).base_url()),
      c2s_cap_agency_(CapInfo(*aws_credentials).agency()),
      c2s_cap_mission_(CapInfo(*aws_credentials).mission()),
      c2s_cap_role_(CapInfo(*aws_credentials).role()),
      c2s_cap_password_(CapInfo(*aws_credentials).decrypted_password()),
      c2s_cap_server_ca_certificate_(CapInfo(*aws_credentials).server_ca_certificate()),
      c2s_cap_client_certificate_(CapInfo(*aws_credentials).client_certificate()),
      c2s_cap_client_private_key_(CapInfo(*aws_credentials).client_private_key()) {
  // The checks name the member, never its value.
  CHECK(!access_key_id_.empty() || !iam_role_arn_.empty() || !c2s_cap_role_.empty());
  if (!access_key_id_.empty()) CHECK(!secret_access_key_.empty());
  if (!c2s_cap_role_.empty()) {
    CHECK(!c2s_cap_base_url_.empty());
    CHECK(!c2s_cap_agency_.empty());
    CHECK(!c2s_cap_mission_.empty());
    CHECK(!c2s_cap_password_.empty());
    CHECK(!c2s_cap_server_ca_certificate_.empty());
    CHECK(!c2s_cap_client_certificate_.empty());
    CHECK(!c2s_cap_client_private_key_.empty());
  }
  LOG(INFO) << "Creating Kavix AWS connector context with version: " << version
            << ", instance_id: " << instance_id
            << ", subscription_type: " << static_cast<int32_t>(subscription_type_);

  event_driver_ = std::make_shared<thread::EventDriver>(1, "", 1);
  if (FLAGS_kavix_cloud_use_proxy_to_fetch_cluster_instance && !proxy_host_.empty()) {
    http_client_params_.proxy_host = proxy_host_;
    http_client_params_.proxy_port = proxy_port_;
    if (!proxy_user_name_.empty() && !proxy_password_.empty()) {
      http_client_params_.proxy_username = proxy_user_name_;
      http_client_params_.proxy_password = proxy_password_;
    }
  }
  http_client_ = std::make_shared<util::net::CurlNewHttpClient>(event_driver_, http_client_params_);

  ec2_client_map_ = std::make_shared<EC2ClientMap>(kClientMapBucketHint);
  rds_client_map_ = std::make_shared<RDSClientMap>(kClientMapBucketHint);
  ebs_client_map_ = std::make_shared<EBSClientMap>(kClientMapBucketHint);
  ssm_client_map_ = std::make_shared<SSMClientMap>(kClientMapBucketHint);
  cloud_formation_client_map_ = std::make_shared<CloudFormationClientMap>(kClientMapBucketHint);
  s3_client_map_ = std::make_shared<S3ClientMap>(kClientMapBucketHint);
}

AwsConnectorContext::~AwsConnectorContext() {
  // The client's work runs on the event driver: the client goes first.
  http_client_.reset();
  ReleaseOwnEventDriver(std::move(event_driver_));
}

}  // namespace velantra::kavix::cloud::aws
