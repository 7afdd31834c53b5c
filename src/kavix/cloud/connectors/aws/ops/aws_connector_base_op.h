#pragma once

// The base of every AWS operation, and the settings that tune it.

#include <gflags/gflags_declare.h>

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

}  // namespace velantra::kavix::cloud::aws
