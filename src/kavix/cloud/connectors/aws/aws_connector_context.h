#pragma once

// The connection state shared by the AWS operations of one connection: the
// credentials, the proxy, the two mode switches, an HTTP client on an event
// driver of its own, and the per-region caches of SDK clients.

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/connector_context.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/safe_sharded_hash_map.h"
#include "util/net/curl/curl_new_http_client.h"

DECLARE_bool(kavix_cloud_use_proxy_to_fetch_cluster_instance);

namespace velantra::kavix::cloud::aws {

// SDK clients of one service by region name.
template <typename Client>
using AwsClientMap = thread::SafeShardedHashMap<std::string, std::shared_ptr<Client>, 16>;

using EC2ClientMap = AwsClientMap<Aws::EC2::EC2Client>;
using EBSClientMap = AwsClientMap<Aws::EBS::EBSClient>;
using CloudFormationClientMap = AwsClientMap<Aws::CloudFormation::CloudFormationClient>;
using SSMClientMap = AwsClientMap<Aws::SSM::SSMClient>;
using RDSClientMap = AwsClientMap<Aws::RDS::RDSClient>;
using S3ClientMap = AwsClientMap<Aws::S3::S3Client>;

class AwsConnectorContextInterface : public ConnectorContext {
 public:
  using ConnectorContext::ConnectorContext;
  // C2S connections work with temporary credentials of the access portal.
  bool NeedsRefresh() const override { return subscription_type() == kAWSC2S; }
  virtual SubscriptionType subscription_type() const = 0;
};

class AwsConnectorContext : public AwsConnectorContextInterface {
 public:
  // Every shard of a cache starts with room for this many regions.
  static constexpr int kClientMapBucketHint = 5;

  AwsConnectorContext(std::string endpoint_url, int64_t version, int32_t instance_id,
                      std::shared_ptr<thread::ClosureRunner> runner,
                      std::shared_ptr<const AwsCredentials> aws_credentials,
                      std::string proxy_host, int32_t proxy_port, std::string proxy_user_name,
                      std::string proxy_password, bool drevan_mode,
                      bool use_default_credentials);
  ~AwsConnectorContext() override;

  SubscriptionType subscription_type() const override { return subscription_type_; }

  const std::string& access_key_id() const { return access_key_id_; }
  const std::string& secret_access_key() const { return secret_access_key_; }
  const std::string& iam_role_arn() const { return iam_role_arn_; }
  const std::string& cp_iam_role_arn() const { return cp_iam_role_arn_; }
  const std::string& proxy_host() const { return proxy_host_; }
  int32_t proxy_port() const { return proxy_port_; }
  const std::string& proxy_user_name() const { return proxy_user_name_; }
  const std::string& proxy_password() const { return proxy_password_; }
  bool drevan_mode() const { return drevan_mode_; }
  bool use_default_credentials() const { return use_default_credentials_; }
  const std::string& c2s_cap_base_url() const { return c2s_cap_base_url_; }
  const std::string& c2s_cap_agency() const { return c2s_cap_agency_; }
  const std::string& c2s_cap_mission() const { return c2s_cap_mission_; }
  const std::string& c2s_cap_role() const { return c2s_cap_role_; }
  const std::string& c2s_cap_password() const { return c2s_cap_password_; }
  const std::string& c2s_cap_server_ca_certificate() const {
    return c2s_cap_server_ca_certificate_;
  }
  const std::string& c2s_cap_client_certificate() const { return c2s_cap_client_certificate_; }
  const std::string& c2s_cap_client_private_key() const { return c2s_cap_client_private_key_; }
  const std::string& c2s_access_key_id() const { return c2s_access_key_id_; }
  const std::string& c2s_secret_access_key() const { return c2s_secret_access_key_; }
  const std::string& c2s_session_token() const { return c2s_session_token_; }

  const std::shared_ptr<EC2ClientMap>& ec2_client_map() const { return ec2_client_map_; }
  const std::shared_ptr<EBSClientMap>& ebs_client_map() const { return ebs_client_map_; }
  const std::shared_ptr<CloudFormationClientMap>& cloud_formation_client_map() const {
    return cloud_formation_client_map_;
  }
  const std::shared_ptr<SSMClientMap>& ssm_client_map() const { return ssm_client_map_; }
  const std::shared_ptr<RDSClientMap>& rds_client_map() const { return rds_client_map_; }
  const std::shared_ptr<S3ClientMap>& s3_client_map() const { return s3_client_map_; }

  const std::shared_ptr<util::net::CurlNewHttpClient>& http_client() const {
    return http_client_;
  }
  // What the HTTP client was made with (its proxy among them).
  const util::net::CurlHttpClientInterface::Params& http_client_params() const {
    return http_client_params_;
  }

 private:
  std::shared_ptr<EC2ClientMap> ec2_client_map_;
  std::shared_ptr<EBSClientMap> ebs_client_map_;
  std::shared_ptr<CloudFormationClientMap> cloud_formation_client_map_;
  std::shared_ptr<SSMClientMap> ssm_client_map_;
  std::shared_ptr<RDSClientMap> rds_client_map_;
  std::shared_ptr<S3ClientMap> s3_client_map_;
  const std::string access_key_id_;
  const std::string secret_access_key_;
  const std::string iam_role_arn_;
  const std::string cp_iam_role_arn_;
  const SubscriptionType subscription_type_;
  const std::string proxy_host_;
  const int32_t proxy_port_;
  const std::string proxy_user_name_;
  const std::string proxy_password_;
  const bool drevan_mode_;
  const bool use_default_credentials_;
  const std::string c2s_cap_base_url_;
  const std::string c2s_cap_agency_;
  const std::string c2s_cap_mission_;
  const std::string c2s_cap_role_;
  const std::string c2s_cap_password_;
  const std::string c2s_cap_server_ca_certificate_;
  const std::string c2s_cap_client_certificate_;
  const std::string c2s_cap_client_private_key_;
  // Filled by nothing yet: the access portal is not reached.
  const std::string c2s_access_key_id_;
  const std::string c2s_secret_access_key_;
  const std::string c2s_session_token_;
  std::shared_ptr<thread::EventDriver> event_driver_;
  util::net::CurlHttpClientInterface::Params http_client_params_;
  std::shared_ptr<util::net::CurlNewHttpClient> http_client_;
};

}  // namespace velantra::kavix::cloud::aws
