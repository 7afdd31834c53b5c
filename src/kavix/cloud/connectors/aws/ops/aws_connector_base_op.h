#pragma once

// The base of every AWS operation, and the settings that tune it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include <google/protobuf/message.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/aws/aws_connector_context.h"
#include "kavix/cloud/connectors/aws/aws_connector_interface.h"
#include "kavix/cloud/connectors/aws/sdk/aws_service_errors.h"
#include "kavix/cloud/connectors/aws/sdk/ec2_model.h"
#include "util/net/curl/curl_http_rpc.h"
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

struct InstanceWaitOp;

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

  const std::string& error_detail() const { return error_detail_; }

 protected:
  AwsConnectorBaseOp(std::shared_ptr<const misc::BaseOp::Context> context,
                     std::shared_ptr<ConnectorContext> connector_context,
                     std::function<void(std::string)> progress_reporter);

  // --- Error mapping and operation retries (aws_error_mapping.cc).

  // The connector's error type of a failed call of each service.
  base::ErrorProto::Type ConvertAWSErrorToKavixError(const Aws::EC2::EC2Error& error) const;
  base::ErrorProto::Type ConvertAWSErrorToKavixError(const Aws::S3::S3Error& error) const;
  base::ErrorProto::Type ConvertAWSErrorToKavixError(
      const Aws::CloudFormation::CloudFormationError& error) const;
  base::ErrorProto::Type ConvertAWSErrorToKavixError(const Aws::IAM::IAMError& error) const;
  base::ErrorProto::Type ConvertAWSErrorToKavixError(const Aws::SSM::SSMError& error) const;
  base::ErrorProto::Type ConvertAWSErrorToKavixError(const Aws::KMS::KMSError& error) const;
  base::ErrorProto::Type ConvertAWSErrorToKavixError(const Aws::EBS::EBSError& error) const;
  base::ErrorProto::Type ConvertRDSErrorToKavixError(const Aws::RDS::RDSError& error) const;
  // Whether to try again after the recorded error; clears the record when
  // so.
  bool ShouldRetry();
  // Counts one retry and asks the budget for `type`.
  bool ShouldRetry(base::ErrorProto::Type type);
  // The budget itself.
  bool ShouldRetry(int32_t type, int32_t retry_count) const;
  // The pause before operation retry number `retry_count`.
  int64_t GetRetryDelayMsecs(int32_t retry_count) const;
  // A polling pause for work `percent_done` done that began at
  // `start_time_usecs` (wall clock).
  int64_t GetRetryDelayMsecs(int32_t percent_done, int64_t start_time_usecs) const;

  // --- Checks of a finished REST request (rest_response_checks.cc). Each
  // records what it finds in the error record and answers true when the
  // operation should finish with it.

  bool IsCheckAndSetPermissionError(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  bool IsCheckAndSetEmptyResponseError(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  bool IsCheckAndSetParseResponseError(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                                       google::protobuf::Message* message);

  // --- Instance state wait (instance_state_wait.cc). `client` must outlive
  // the wait; `done` runs once on the runner, never once the operation is
  // gone.

  void WaitForInstanceState(const Aws::EC2::EC2Client* client, const std::string& instance_id,
                            Aws::EC2::Model::InstanceStateName target_state,
                            std::function<void(base::Error)> done);
  void WaitForInstanceStateHelper(const Aws::EC2::EC2Client* client,
                                  const std::string& instance_id,
                                  Aws::EC2::Model::InstanceStateName target_state,
                                  std::function<void(base::Error)> done, int64_t start_secs);
  // What the wait reads and changes of this operation.
  InstanceWaitOp WaitView();

  // --- EC2 snapshot and tag extraction (ebs_snapshot_extraction.cc).

  static std::shared_ptr<AwsConnectorInterface::EBSSnapshot> ExtractEBSSnapshotDetails(
      const Aws::EC2::Model::Snapshot& snapshot);
  static std::string GetEntityNameFromTags(std::vector<Aws::EC2::Model::Tag> tags);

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
