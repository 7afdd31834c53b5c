#pragma once

// How the AWS operations judge a failed call: the connector's error type of
// each service's errors, the operation retry budget and the pauses between
// operation retries. Pure apart from logging; AwsConnectorBaseOp's members
// are thin forwards to these.

#include <cstdint>

#include "kavix/base/error.pb.h"
#include "kavix/cloud/connectors/aws/sdk/aws_error.h"

namespace velantra::kavix::cloud::aws {

enum class AwsErrorService { kEC2, kS3, kCloudFormation, kIAM, kSSM, kKMS, kEBS, kRDS };

// The error type of `error` as reported by `service`'s client. A value the
// service's table does not list gives kInvalidRequest and one ERROR line
// that names it; throttling (the core THROTTLING) is kRetry for every
// service.
base::ErrorProto::Type ConvertAwsServiceError(AwsErrorService service,
                                              const Aws::Client::AWSError& error);

// The budget: true while `type` is kRetry or kCloudNetworkConnectionError
// and `retry_count` is at most --kavix_cloud_connector_aws_max_retries.
bool AwsOpRetryAllowed(int32_t type, int32_t retry_count);

// The pause before operation retry number `retry_count`, scaled:
// --aws_connector_min_retry_interval_msecs doubled per retry, at most
// --aws_connector_max_retry_interval_msecs (counts so large that the
// doubling would overflow give the maximum).
int64_t AwsOpRetryDelayMsecs(int32_t retry_count);

// A polling pause for work that reports its progress: half the time that a
// linear progress predicts it still needs, within the two intervals above,
// scaled.
int64_t AwsProgressPollDelayMsecs(int32_t percent_done, int64_t start_usecs, int64_t now_usecs);

}  // namespace velantra::kavix::cloud::aws
