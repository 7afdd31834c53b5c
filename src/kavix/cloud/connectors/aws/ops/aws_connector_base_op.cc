#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <algorithm>
#include <type_traits>
#include <variant>

#include "kavix/cloud/connectors/aws/sdk/aws_retry_strategy.h"
#include "open_util/base/string_util.h"
#include "open_util/thread/module.h"

DEFINE_int64(aws_connector_instance_wait_timeout_secs, 1800,
             "The time given for WaitInstance operation to wait for an instance to reach a "
             "certain instance state. If this is set to -1, then the timeout is disabled.");
DEFINE_int64(aws_connector_instance_pending_wait_timeout_secs, 300,
             "Maximum time we should wait at pending state after which we should timeout. If "
             "this is set to -1, then the timeout is disabled.");
DEFINE_int32(aws_connector_retry_interval_msecs, 5000,
             "The time after which retry is performed when waiting for AWS operations.");
DEFINE_int32(aws_connector_max_retries, 1,
             "Maximum number of times to retry in case of retryable errors");
DEFINE_int32(kavix_cloud_connector_aws_max_retries, 7,
             "Maximum number of times to retry ops in case of retryable errors");
DEFINE_int32(aws_ops_max_long_retries, 4000,
             "Maximum number of times to retry ops in case of long retryable errors.");
DEFINE_int64(kavix_aws_connector_connection_timeout_ms, 25000,
             "Connection timeout in milliseconds");
DEFINE_int64(kavix_aws_connector_request_timeout_ms, 25000, "Request timeout in milliseconds");
DEFINE_int64(kavix_aws_assumerole_credential_load_freq_secs, 3600,
             "Assume role credential load frequency in seconds, the assumed credential will "
             "expire after this duration.");
DEFINE_int64(aws_connector_min_retry_interval_msecs, 2000,
             "Minimum retry interval while polling the AWS API.");
DEFINE_int64(aws_connector_max_retry_interval_msecs, 30000,
             "Maximum retry interval while polling the AWS API.");
DEFINE_string(kavix_aws_connector_default_region, "us-east-1",
              "Default region to use while getting available regions");
DEFINE_bool(kavix_aws_connector_crash_on_reaching_instance_state_failure, true,
            "This flag is for debugging purpose");
DEFINE_bool(kavix_aws_connector_keep_failed_status_instance, false,
            "This flag is for debugging purpose");
DEFINE_string(kavix_aws_default_aws_gov_cloud_region, "us-gov-west-1",
              "Default AWS Gov Cloud region.");
DEFINE_int64(kavix_aws_connector_min_curl_delay_ms, 30000, "Min delay during curl retries");
DEFINE_int64(kavix_aws_connector_max_curl_delay_ms, 60000,
             "Max possible delay during curl retries");
DEFINE_int32(kavix_aws_connector_max_aws_requests_limit, 50,
             "Max possible number of requests to Aws");
DEFINE_string(kavix_aws_default_c2s_region, "us-iso-east-1", "Default AWS C2S region.");
DEFINE_int32(kavix_aws_connector_pooled_executor_num_threads, 75,
             "Number of threads in the thread pool used by AWS SDK clients");
DEFINE_bool(kavix_aws_connector_verify_ssl, true,
            "Whether to verify SSL certificate validation.");
DEFINE_bool(kavix_aws_use_default_region_for_sts_assume_role, true,
            "Whether to use default region while creating STS client to do role chaining.");
DEFINE_int32(kavix_aws_connector_client_max_num_connections, 75,
             "Maximum number of HTTP connections to a single server used by the client.");

namespace velantra::kavix::cloud::aws {

AwsConnectorBaseOp::AwsConnectorBaseOp(std::shared_ptr<const misc::BaseOp::Context> context,
                                       std::shared_ptr<ConnectorContext> connector_context,
                                       std::function<void(std::string)> progress_reporter)
    : BaseOp(std::move(context), true), progress_reporter_(std::move(progress_reporter)) {
  CHECK(context_);
  CHECK(!context_->mem_tracer_component.empty());
  CHECK(progress_reporter_);
  progress_reporter_ = [this, reporter = std::move(progress_reporter_)](std::string text) {
    reporter(std::move(text));
    MaybeRefreshOperationId(30, false);
  };
  muter_.Wrap(&progress_reporter_);
  connector_context_ = std::dynamic_pointer_cast<AwsConnectorContext>(connector_context);
  CHECK(connector_context_) << "AWS operation without an AWS connector context";
  cloud_formation_client_map_ = connector_context_->cloud_formation_client_map();
  ssm_client_map_ = connector_context_->ssm_client_map();
  rds_client_map_ = connector_context_->rds_client_map();
  s3_client_map_ = connector_context_->s3_client_map();
  ec2_client_map_ = connector_context_->ec2_client_map();
  ebs_client_map_ = connector_context_->ebs_client_map();
}

AwsConnectorBaseOp::~AwsConnectorBaseOp() {
  // Before the members go: a callback still running may use them.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string AwsConnectorBaseOp::GetAwsClientDefaultRegion() const {
  const SubscriptionType type = connector_context_->subscription_type();
  switch (type) {
    case kAWSCommercial:
      return FLAGS_kavix_aws_connector_default_region;
    case kAWSGovCloud:
      return FLAGS_kavix_aws_default_aws_gov_cloud_region;
    case kAWSC2S:
      return FLAGS_kavix_aws_default_c2s_region;
    default:
      LOG(FATAL) << "Unknown subscription type: " << static_cast<int32_t>(type);
  }
  return std::string();
}

Aws::Client::ClientConfiguration AwsConnectorBaseOp::CreateAwsClientConfig(
    std::string region_name) const {
  Aws::Client::ClientConfiguration config;
  config.region = region_name.empty() ? GetAwsClientDefaultRegion() : std::move(region_name);
  if (!connector_context_->proxy_host().empty()) {
    config.proxyHost = connector_context_->proxy_host();
    config.proxyPort = static_cast<unsigned>(connector_context_->proxy_port());
    if (!connector_context_->proxy_user_name().empty() &&
        !connector_context_->proxy_password().empty()) {
      config.proxyUserName = connector_context_->proxy_user_name();
      config.proxyPassword = connector_context_->proxy_password();
    }
  }
  config.userAgent = connector_context_->drevan_mode() ? "APN/1.0 Velantra/1.0 DREVAN/1.0"
                                                       : "APN/1.0 Velantra/1.0 Standard/1.0";
  config.verifySSL = FLAGS_kavix_aws_connector_verify_ssl;
  config.connectTimeoutMs = static_cast<long>(FLAGS_kavix_aws_connector_connection_timeout_ms);
  config.requestTimeoutMs = static_cast<long>(FLAGS_kavix_aws_connector_request_timeout_ms);
  config.retryStrategy = std::make_shared<AwsRetryStrategy>(
      FLAGS_aws_connector_max_retries, FLAGS_aws_connector_retry_interval_msecs);
  if (connector_context_->use_default_credentials()) {
    config.executor = std::make_shared<Aws::Utils::Threading::PooledThreadExecutor>(
        static_cast<size_t>(std::max(1, FLAGS_kavix_aws_connector_pooled_executor_num_threads)),
        Aws::Utils::Threading::OverflowPolicy::QUEUE_TASKS_EVENLY_ACROSS_THREADS);
  }
  config.maxConnections =
      static_cast<unsigned>(std::max(1, FLAGS_kavix_aws_connector_client_max_num_connections));
  return config;
}

std::shared_ptr<Aws::Auth::AWSCredentials> AwsConnectorBaseOp::GetKeyBasedCredentials() const {
  auto credentials = std::make_shared<Aws::Auth::AWSCredentials>();
  if (connector_context_->access_key_id().empty()) {
    if (connector_context_->subscription_type() != kAWSC2S) return nullptr;
    // Empty until the access portal fills them: the client then refuses to
    // send rather than sign with empty keys.
    credentials->SetAWSAccessKeyId(connector_context_->c2s_access_key_id());
    credentials->SetAWSSecretKey(connector_context_->c2s_secret_access_key());
    credentials->SetSessionToken(connector_context_->c2s_session_token());
    return credentials;
  }
  CHECK(!connector_context_->secret_access_key().empty());
  credentials->SetAWSAccessKeyId(connector_context_->access_key_id());
  credentials->SetAWSSecretKey(connector_context_->secret_access_key());
  return credentials;
}

std::shared_ptr<Aws::Auth::STSAssumeRoleCredentialsProvider>
AwsConnectorBaseOp::GetAssumeRoleCredentialsProvider(
    Aws::Client::ClientConfiguration sts_config) const {
  const int load_frequency_secs =
      static_cast<int32_t>(FLAGS_kavix_aws_assumerole_credential_load_freq_secs);
  auto sts_client = std::make_shared<Aws::STS::STSClient>(sts_config);
  if (!connector_context_->cp_iam_role_arn().empty()) {
    auto first_role = std::make_shared<Aws::Auth::STSAssumeRoleCredentialsProvider>(
        connector_context_->cp_iam_role_arn(), "", "", load_frequency_secs, sts_client);
    sts_client = std::make_shared<Aws::STS::STSClient>(first_role, sts_config);
  }
  return std::make_shared<Aws::Auth::STSAssumeRoleCredentialsProvider>(
      connector_context_->iam_role_arn(), "", "", load_frequency_secs, std::move(sts_client));
}

template <typename Client, typename Make>
std::shared_ptr<Client> AwsConnectorBaseOp::MakeClientWithCredentials(
    const Aws::Client::ClientConfiguration& config, const Make& make) const {
  if (auto credentials = GetKeyBasedCredentials()) return make(*credentials);
  if (!connector_context_->use_default_credentials()) {
    CHECK(!connector_context_->iam_role_arn().empty());
    Aws::Client::ClientConfiguration sts_config =
        FLAGS_kavix_aws_use_default_region_for_sts_assume_role ? CreateAwsClientConfig("")
                                                                : config;
    return make(GetAssumeRoleCredentialsProvider(std::move(sts_config)));
  }
  return make(std::monostate());
}

template <typename Client>
std::shared_ptr<Client> AwsConnectorBaseOp::MakeClient(
    const Aws::Client::ClientConfiguration& config) const {
  return MakeClientWithCredentials<Client>(config, [&config](const auto& credentials) {
    if constexpr (std::is_same_v<std::decay_t<decltype(credentials)>, std::monostate>) {
      return std::make_shared<Client>(config);
    } else {
      return std::make_shared<Client>(credentials, config);
    }
  });
}

std::shared_ptr<Aws::EC2::EC2Client> AwsConnectorBaseOp::CreateEC2Client(
    Aws::Client::ClientConfiguration config) const {
  return MakeClient<Aws::EC2::EC2Client>(config);
}

std::shared_ptr<Aws::RDS::RDSClient> AwsConnectorBaseOp::CreateRDSClient(
    Aws::Client::ClientConfiguration config) const {
  return MakeClient<Aws::RDS::RDSClient>(config);
}

std::shared_ptr<Aws::IAM::IAMClient> AwsConnectorBaseOp::CreateIAMClient(
    Aws::Client::ClientConfiguration config) const {
  return MakeClient<Aws::IAM::IAMClient>(config);
}

std::shared_ptr<Aws::S3::S3Client> AwsConnectorBaseOp::CreateS3Client(
    Aws::Client::ClientConfiguration config) const {
  using Aws::S3::S3Client;
  static constexpr auto kNeverSign = S3Client::PayloadSigningPolicy::Never;
  static constexpr auto kNotSet = Aws::S3::US_EAST_1_REGIONAL_ENDPOINT_OPTION::NOT_SET;
  auto s3_client =
      MakeClientWithCredentials<S3Client>(config, [&config](const auto& credentials) {
        if constexpr (std::is_same_v<std::decay_t<decltype(credentials)>, std::monostate>) {
          return std::make_shared<S3Client>(config, kNeverSign, true, kNotSet);
        } else {
          return std::make_shared<S3Client>(credentials, config, kNeverSign, true, kNotSet);
        }
      });
  CHECK(s3_client) << "Failed to create S3 client.";
  return s3_client;
}

std::shared_ptr<Aws::IAM::IAMClient> AwsConnectorBaseOp::CreateIAMClient() const {
  Aws::Client::ClientConfiguration config = CreateAwsClientConfig("");
  if (connector_context_->subscription_type() == kAWSGovCloud) {
    config.endpointOverride = kGovCloudIamEndpoint;
  }
  LogAndTrace(StringPrintf("AWS client region: %s, endpoint: %s", config.region.c_str(),
                           config.endpointOverride.c_str()));
  return CreateIAMClient(std::move(config));
}

const std::string& AwsConnectorBaseOp::KeyOf(const std::string& region_name,
                                             std::string* default_region) const {
  // A hit on a named region copies no string.
  if (!region_name.empty()) return region_name;
  *default_region = GetAwsClientDefaultRegion();
  return *default_region;
}

void AwsConnectorBaseOp::LogAndTrace(const std::string& text) const {
  LOG(INFO) << text;
  if (mem_tracer_) mem_tracer_->Print(0, text);
}

template <typename Client, typename Create>
std::shared_ptr<Client> AwsConnectorBaseOp::GetCachedClient(AwsClientMap<Client>* map,
                                                            const std::string& key,
                                                            const char* miss_text,
                                                            const char* creation_text,
                                                            const Create& create) {
  std::shared_ptr<Client> client;
  {
    auto [found, locker] = map->LookupLocked(key, &client, false /* exclusive */);
    if (found) {
      CHECK(client) << key;
      return client;
    }
  }
  auto [found, locker] = map->LookupLocked(key, &client, true /* exclusive */);
  if (found) {
    CHECK(client) << key;
    return client;
  }
  LOG(INFO) << miss_text << key << ". Creating it now..";
  LogAndTrace(creation_text + key);
  client = create(CreateAwsClientConfig(key));
  CHECK(client) << key;
  if (!map->Insert(key, client, true /* lock_held */)) {
    LOG(ERROR) << "Client for region " << key << " already exists";
  }
  return client;
}

std::shared_ptr<Aws::EC2::EC2Client> AwsConnectorBaseOp::GetEC2Client(
    const std::string& region_name) {
  CHECK(ec2_client_map_) << "EC2 client map should have been initialized with connector context";
  std::string default_region;
  return GetCachedClient(
      ec2_client_map_.get(), KeyOf(region_name, &default_region),
      "EC2 client was not created for region: ", "Creating New EC2 Client for region ",
      [this](Aws::Client::ClientConfiguration config) { return CreateEC2Client(std::move(config)); });
}

std::shared_ptr<Aws::S3::S3Client> AwsConnectorBaseOp::GetS3Client(
    const std::string& region_name) {
  CHECK(s3_client_map_) << "S3 client map should have been initialized with connector context";
  std::string default_region;
  return GetCachedClient(
      s3_client_map_.get(), KeyOf(region_name, &default_region),
      "S3 client was not created for region: ", "Creating New S3 Client for region ",
      [this](Aws::Client::ClientConfiguration config) { return CreateS3Client(std::move(config)); });
}

std::shared_ptr<Aws::RDS::RDSClient> AwsConnectorBaseOp::GetRDSClient(
    const std::string& region_name) {
  CHECK(rds_client_map_) << "RDS client map should have been initialized with connector context";
  std::string default_region;
  return GetCachedClient(
      rds_client_map_.get(), KeyOf(region_name, &default_region),
      "RDS client was not created for region: ", "Creating New RDS Client for region ",
      [this](Aws::Client::ClientConfiguration config) { return CreateRDSClient(std::move(config)); });
}

std::shared_ptr<Aws::CloudFormation::CloudFormationClient>
AwsConnectorBaseOp::GetCloudFormationClient(const std::string& region_name) {
  CHECK(!region_name.empty());
  CHECK(cloud_formation_client_map_) << "Cloud formation client map should have been initialized with "
                                     << "connector context";
  using Aws::CloudFormation::CloudFormationClient;
  return GetCachedClient(cloud_formation_client_map_.get(), region_name,
                         "Cloud formation client not created for region: ",
                         "Creating New Cloud formation Client for region ",
                         [this, &region_name](const Aws::Client::ClientConfiguration& config) {
                           auto cloud_formation_client = MakeClient<CloudFormationClient>(config);
                           CHECK(cloud_formation_client)
                               << "Failed to create cloud formation client for region: "
                               << region_name;
                           return cloud_formation_client;
                         });
}

std::shared_ptr<Aws::SSM::SSMClient> AwsConnectorBaseOp::GetSSMClient(
    const std::string& region_name) {
  CHECK(!region_name.empty());
  CHECK(ssm_client_map_) << "SSM client map should have been initialized with connector context";
  return GetCachedClient(ssm_client_map_.get(), region_name,
                         "SSM client not created for region: ",
                         "Creating New SSM client for region ",
                         [this, &region_name](const Aws::Client::ClientConfiguration& config) {
                           auto ssm_client = MakeClient<Aws::SSM::SSMClient>(config);
                           CHECK(ssm_client)
                               << "Failed to create SSM client for region: " << region_name;
                           return ssm_client;
                         });
}

std::shared_ptr<Aws::EBS::EBSClient> AwsConnectorBaseOp::GetEBSClient(
    const std::string& region_name) {
  CHECK(!region_name.empty());
  CHECK(ebs_client_map_) << "EBS client map should have been initialized with connector context";
  return GetCachedClient(ebs_client_map_.get(), region_name,
                         "EBS client not created for region: ",
                         "Creating New EBS client for region ",
                         [this, &region_name](const Aws::Client::ClientConfiguration& config) {
                           auto ebs_client = MakeClient<Aws::EBS::EBSClient>(config);
                           CHECK(ebs_client)
                               << "Failed to create EBS client for region: " << region_name;
                           return ebs_client;
                         });
}

std::shared_ptr<Aws::KMS::KMSClient> AwsConnectorBaseOp::GetKMSClient(
    const std::string& region_name) const {
  CHECK(!region_name.empty());
  const Aws::Client::ClientConfiguration config = CreateAwsClientConfig(region_name);
  LogAndTrace("Creating New KMS Client for region " + region_name);
  auto kms_client = MakeClient<Aws::KMS::KMSClient>(config);
  CHECK(kms_client) << "Failed to create KMS client.";
  return kms_client;
}

bool WarnIfAwsTlsVerificationOff() {
  if (FLAGS_kavix_aws_connector_verify_ssl) return false;
  LOG(WARNING) << "--kavix_aws_connector_verify_ssl is off: the server certificates of AWS "
                  "endpoints are not verified";
  return true;
}

}  // namespace velantra::kavix::cloud::aws

// After flag parsing and logging set-up, so the warning reaches the log.
VELANTRA_MODULE_INITIALIZER(kavix_cloud_connectors_aws_ops_tls_warning) {
  velantra::kavix::cloud::aws::WarnIfAwsTlsVerificationOff();
}
