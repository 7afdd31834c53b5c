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
