#pragma once

// The base of every AWS operation, and the settings that tune it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/aws/aws_connector_context.h"
#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/connector_context.h"
#include "open_util/misc/base_op.h"

DECLARE_int64(aws_connector_instance_wait_timeout_secs);
DECLARE_int64(aws_connector_instance_pending_wait_timeout_secs);
DECLARE_int32(aws_connector_retry_interval_msecs);
DECLARE_int32(aws_connector_max_retries);
DECLARE_int32(kavix_cloud_connector_aws_max_retries);
DECLARE_int32(aws_ops_max_long_retries);
DECLARE_int64(kavix_aws_connector_connection_timeout_ms);
DECLARE_int64(kavix_aws_connector_request_timeout_ms);
DECLARE_int64(kavix_aws_assumerole_credential_load_freq_secs);
DECLARE_int64(aws_connector_min_retry_interval_msecs);
DECLARE_int64(aws_connector_max_retry_interval_msecs);
DECLARE_string(kavix_aws_connector_default_region);
DECLARE_bool(kavix_aws_connector_crash_on_reaching_instance_state_failure);
DECLARE_bool(kavix_aws_connector_keep_failed_status_instance);
DECLARE_string(kavix_aws_default_aws_gov_cloud_region);
DECLARE_int64(kavix_aws_connector_min_curl_delay_ms);
DECLARE_int64(kavix_aws_connector_max_curl_delay_ms);
DECLARE_int32(kavix_aws_connector_max_aws_requests_limit);
DECLARE_string(kavix_aws_default_c2s_region);
DECLARE_int32(kavix_aws_connector_pooled_executor_num_threads);
DECLARE_bool(kavix_aws_connector_verify_ssl);
DECLARE_bool(kavix_aws_use_default_region_for_sts_assume_role);
DECLARE_int32(kavix_aws_connector_client_max_num_connections);

namespace velantra::kavix::cloud::aws {

// Logs a WARNING when --kavix_aws_connector_verify_ssl is off; true when it
// did. Runs once at program start (a module initializer, after the flags are
// parsed and the log is set up).
bool WarnIfAwsTlsVerificationOff();

class AwsConnectorBaseOp : public misc::BaseOp {
 public:
  // What every derived operation's Params holds for the base.
  struct BaseParams {
    std::shared_ptr<const misc::BaseOp::Context> context;
    // Must point to an AwsConnectorContext.
    std::shared_ptr<ConnectorContext> connector_context;
    std::function<void(std::string)> progress_reporter;
  };

  ~AwsConnectorBaseOp() override;

 protected:
  AwsConnectorBaseOp(std::shared_ptr<const misc::BaseOp::Context> context,
                     std::shared_ptr<ConnectorContext> connector_context,
                     std::function<void(std::string)> progress_reporter);

  // --- SDK clients and credentials.

  // The configuration every SDK client is made with; an empty region means
  // the connection's default region.
  Aws::Client::ClientConfiguration CreateAwsClientConfig(std::string region_name) const;
  std::string GetAwsClientDefaultRegion() const;
  // Empty when the connection has no key-based credentials.
  std::shared_ptr<Aws::Auth::AWSCredentials> GetKeyBasedCredentials() const;
  std::shared_ptr<Aws::Auth::STSAssumeRoleCredentialsProvider> GetAssumeRoleCredentialsProvider(
      Aws::Client::ClientConfiguration sts_config) const;

  std::shared_ptr<Aws::EC2::EC2Client> CreateEC2Client(
      Aws::Client::ClientConfiguration config) const;
  std::shared_ptr<Aws::RDS::RDSClient> CreateRDSClient(
      Aws::Client::ClientConfiguration config) const;
  std::shared_ptr<Aws::IAM::IAMClient> CreateIAMClient(
      Aws::Client::ClientConfiguration config) const;
  // For the default region; GovCloud connections reach the partition's
  // IAM endpoint.
  std::shared_ptr<Aws::IAM::IAMClient> CreateIAMClient() const;
  std::shared_ptr<Aws::S3::S3Client> CreateS3Client(
      Aws::Client::ClientConfiguration config) const;

  // The connection's cached client of the region (made on the first call);
  // an empty region means the default region.
  std::shared_ptr<Aws::EC2::EC2Client> GetEC2Client(const std::string& region_name);
  std::shared_ptr<Aws::S3::S3Client> GetS3Client(const std::string& region_name);
  std::shared_ptr<Aws::RDS::RDSClient> GetRDSClient(const std::string& region_name);
  // The same; the region must be given.
  std::shared_ptr<Aws::CloudFormation::CloudFormationClient> GetCloudFormationClient(
      const std::string& region_name);
  std::shared_ptr<Aws::SSM::SSMClient> GetSSMClient(const std::string& region_name);
  std::shared_ptr<Aws::EBS::EBSClient> GetEBSClient(const std::string& region_name);
  // A new client at every call; the region must be given.
  std::shared_ptr<Aws::KMS::KMSClient> GetKMSClient(const std::string& region_name) const;

  // The IAM host of the GovCloud partition.
  static constexpr char kGovCloudIamEndpoint[] = "iam.us-gov.amazonaws.com";

 private:
  // The cache key of EC2, S3 and RDS: the region, else the default region
  // (kept in `default_region`).
  const std::string& KeyOf(const std::string& region_name, std::string* default_region) const;
  // Logs `text` at INFO and records it in the tracer when there is one.
  void LogAndTrace(const std::string& text) const;
  // A client from key-based credentials, an assumed role or the default
  // chain, whichever the connection uses; `make` gets one of the three.
  template <typename Client, typename Make>
  std::shared_ptr<Client> MakeClientWithCredentials(const Aws::Client::ClientConfiguration& config,
                                                    const Make& make) const;
  template <typename Client>
  std::shared_ptr<Client> MakeClient(const Aws::Client::ClientConfiguration& config) const;
  // The cache's client of `key`, made by `create` under the shard's
  // exclusive lock on a miss.
  template <typename Client, typename Create>
  std::shared_ptr<Client> GetCachedClient(AwsClientMap<Client>* map, const std::string& key,
                                          const char* miss_text, const char* creation_text,
                                          const Create& create);

 protected:
  // --- Members, in this order.

  std::function<void(std::string)> progress_reporter_;
  std::shared_ptr<AwsConnectorContext> connector_context_;
  int32_t num_retries_ = 0;
  bool wait_for_status_checks_ = true;
  bool enforce_pending_wait_timeout_ = false;
  std::shared_ptr<CloudFormationClientMap> cloud_formation_client_map_;
  std::shared_ptr<SSMClientMap> ssm_client_map_;
  std::shared_ptr<RDSClientMap> rds_client_map_;
  std::shared_ptr<S3ClientMap> s3_client_map_;
  std::shared_ptr<EC2ClientMap> ec2_client_map_;
  std::shared_ptr<EBSClientMap> ebs_client_map_;
};

}  // namespace velantra::kavix::cloud::aws
