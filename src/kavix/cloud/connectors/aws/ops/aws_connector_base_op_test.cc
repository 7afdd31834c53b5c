#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

#include <string>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/aws_connector_context.h"
#include "kavix/cloud/connectors/aws/flags.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/thread/module.h"

VELANTRA_DECLARE_MODULE_INITIALIZER(kavix_cloud_connectors_aws_ops_tls_warning);

namespace velantra::kavix::cloud::aws {
namespace {

// The command line of the AWS connector core: name, type, default, help text
// and the source that defines each flag.
TEST(AwsConnectorFlagsTest, NamesTypesDefaultsAndHelp) {
  constexpr char kOps[] = "kavix/cloud/connectors/aws/ops/aws_connector_base_op.cc";
  constexpr char kContext[] = "kavix/cloud/connectors/aws/aws_connector_context.cc";
  constexpr char kFlags[] = "kavix/cloud/connectors/aws/flags.cc";
  const struct {
    const char* name;
    const char* type;
    const char* default_value;
    const char* help;
    const char* file;
    const void* storage;  // what the header declares
  } kFlagTable[] = {
      {"aws_connector_instance_wait_timeout_secs", "int64", "1800",
       "The time given for WaitInstance operation to wait for an instance to reach a certain "
       "instance state. If this is set to -1, then the timeout is disabled.",
       kOps, &FLAGS_aws_connector_instance_wait_timeout_secs},
      {"aws_connector_instance_pending_wait_timeout_secs", "int64", "300",
       "Maximum time we should wait at pending state after which we should timeout. If this is "
       "set to -1, then the timeout is disabled.",
       kOps, &FLAGS_aws_connector_instance_pending_wait_timeout_secs},
      {"aws_connector_retry_interval_msecs", "int32", "5000",
       "The time after which retry is performed when waiting for AWS operations.", kOps, &FLAGS_aws_connector_retry_interval_msecs},
      {"aws_connector_max_retries", "int32", "1",
       "Maximum number of times to retry in case of retryable errors", kOps, &FLAGS_aws_connector_max_retries},
      {"kavix_cloud_connector_aws_max_retries", "int32", "7",
       "Maximum number of times to retry ops in case of retryable errors", kOps, &FLAGS_kavix_cloud_connector_aws_max_retries},
      {"aws_ops_max_long_retries", "int32", "4000",
       "Maximum number of times to retry ops in case of long retryable errors.", kOps, &FLAGS_aws_ops_max_long_retries},
      {"kavix_aws_connector_connection_timeout_ms", "int64", "25000",
       "Connection timeout in milliseconds", kOps, &FLAGS_kavix_aws_connector_connection_timeout_ms},
      {"kavix_aws_connector_request_timeout_ms", "int64", "25000",
       "Request timeout in milliseconds", kOps, &FLAGS_kavix_aws_connector_request_timeout_ms},
      {"kavix_aws_assumerole_credential_load_freq_secs", "int64", "3600",
       "Assume role credential load frequency in seconds, the assumed credential will expire "
       "after this duration.",
       kOps, &FLAGS_kavix_aws_assumerole_credential_load_freq_secs},
      {"aws_connector_min_retry_interval_msecs", "int64", "2000",
       "Minimum retry interval while polling the AWS API.", kOps, &FLAGS_aws_connector_min_retry_interval_msecs},
      {"aws_connector_max_retry_interval_msecs", "int64", "30000",
       "Maximum retry interval while polling the AWS API.", kOps, &FLAGS_aws_connector_max_retry_interval_msecs},
      {"kavix_aws_connector_default_region", "string", "us-east-1",
       "Default region to use while getting available regions", kOps, &FLAGS_kavix_aws_connector_default_region},
      {"kavix_aws_connector_crash_on_reaching_instance_state_failure", "bool", "true",
       "This flag is for debugging purpose", kOps, &FLAGS_kavix_aws_connector_crash_on_reaching_instance_state_failure},
      {"kavix_aws_connector_keep_failed_status_instance", "bool", "false",
       "This flag is for debugging purpose", kOps, &FLAGS_kavix_aws_connector_keep_failed_status_instance},
      {"kavix_aws_default_aws_gov_cloud_region", "string", "us-gov-west-1",
       "Default AWS Gov Cloud region.", kOps, &FLAGS_kavix_aws_default_aws_gov_cloud_region},
      {"kavix_aws_connector_min_curl_delay_ms", "int64", "30000",
       "Min delay during curl retries", kOps, &FLAGS_kavix_aws_connector_min_curl_delay_ms},
      {"kavix_aws_connector_max_curl_delay_ms", "int64", "60000",
       "Max possible delay during curl retries", kOps, &FLAGS_kavix_aws_connector_max_curl_delay_ms},
      {"kavix_aws_connector_max_aws_requests_limit", "int32", "50",
       "Max possible number of requests to Aws", kOps, &FLAGS_kavix_aws_connector_max_aws_requests_limit},
      {"kavix_aws_default_c2s_region", "string", "us-iso-east-1", "Default AWS C2S region.",
       kOps, &FLAGS_kavix_aws_default_c2s_region},
      {"kavix_aws_connector_pooled_executor_num_threads", "int32", "75",
       "Number of threads in the thread pool used by AWS SDK clients", kOps, &FLAGS_kavix_aws_connector_pooled_executor_num_threads},
      {"kavix_aws_connector_verify_ssl", "bool", "true",
       "Whether to verify SSL certificate validation.", kOps, &FLAGS_kavix_aws_connector_verify_ssl},
      {"kavix_aws_use_default_region_for_sts_assume_role", "bool", "true",
       "Whether to use default region while creating STS client to do role chaining.", kOps, &FLAGS_kavix_aws_use_default_region_for_sts_assume_role},
      {"kavix_aws_connector_client_max_num_connections", "int32", "75",
       "Maximum number of HTTP connections to a single server used by the client.", kOps, &FLAGS_kavix_aws_connector_client_max_num_connections},
      {"kavix_cloud_use_proxy_to_fetch_cluster_instance", "bool", "false",
       "This determines whether we should use proxy server(if provided) to fetch the cluster "
       "instance details.",
       kContext, &FLAGS_kavix_cloud_use_proxy_to_fetch_cluster_instance},
      {"aws_ebs_volume_types", "string", "gp2,gp3,io1,io2,sc1,st1,standard",
       "Comma-separated list of supported AWS EBS volume types.", kFlags, &FLAGS_aws_ebs_volume_types},
      {"aws_ebs_provisioned_iops_volume_types", "string", "gp3,io1,io2",
       "Comma-separated list of supported AWS EBS volume types that support IOPS "
       "provisioning.",
       kFlags, &FLAGS_aws_ebs_provisioned_iops_volume_types},
      {"aws_ebs_provisioned_throughput_volume_types", "string", "gp3",
       "Comma-separated list of supported AWS EBS volume types that support Throughput "
       "provisioning.",
       kFlags, &FLAGS_aws_ebs_provisioned_throughput_volume_types},
      {"kavix_aws_connector_wait_scale", "double", "1",
       "Factor applied to every wait of the AWS connector (operation and SDK retry delays, "
       "polls, time limits); below 1 only for tests against a stand-in.",
       kFlags, &FLAGS_kavix_aws_connector_wait_scale},
  };
  for (const auto& flag : kFlagTable) {
    gflags::CommandLineFlagInfo info;
    ASSERT_TRUE(gflags::GetCommandLineFlagInfo(flag.name, &info)) << flag.name;
    EXPECT_EQ(info.type, flag.type) << flag.name;
    EXPECT_EQ(info.default_value, flag.default_value) << flag.name;
    EXPECT_TRUE(info.is_default) << flag.name;
    EXPECT_EQ(info.description, flag.help) << flag.name;
    EXPECT_TRUE(info.filename.ends_with(flag.file)) << flag.name << ": " << info.filename;
    EXPECT_EQ(info.flag_ptr, flag.storage) << flag.name;
  }
}

TEST(AwsConnectorFlagsTest, TlsVerificationOffIsWarnedAtStart) {
  gflags::FlagSaver saver;
  constexpr char kWarning[] =
      "--kavix_aws_connector_verify_ssl is off: the server certificates of AWS endpoints are "
      "not verified";
  {
    LogCapture log;
    EXPECT_FALSE(WarnIfAwsTlsVerificationOff());
    EXPECT_EQ(log.Count("verify_ssl"), 0);
  }
  ASSERT_FALSE(gflags::SetCommandLineOption("kavix_aws_connector_verify_ssl", "false").empty());
  LogCapture log;
  // What the program framework runs once the command line is parsed.
  ModuleInitializer_kavix_cloud_connectors_aws_ops_tls_warning();
  EXPECT_TRUE(log.Logged(google::GLOG_WARNING, kWarning)) << log.text();
  EXPECT_TRUE(WarnIfAwsTlsVerificationOff());
  EXPECT_EQ(log.Count(kWarning), 2);
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
