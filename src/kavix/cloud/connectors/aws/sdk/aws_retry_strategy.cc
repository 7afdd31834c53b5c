/*
 * Decides whether a failed request is sent again and draws a random pause before it. The retry
 * limit comes before everything else; below it "RequestLimitExceeded" is resent whatever its flag
 * says, and other errors follow their own flag.
 */
#include "kavix/cloud/connectors/aws/sdk/aws_retry_strategy.h"

#include <algorithm>
#include <climits>

#include <glog/logging.h>

#include "open_util/base/acm_random.h"

namespace velantra::kavix::cloud::aws {

bool AwsRetryStrategy::ShouldRetry(const Aws::Client::AWSError& error,
                                   long attempted_retries) const {
  VLOG(2) << "ShouldRetry, attempted retries: " << attempted_retries
          << ", exception: " << error.GetExceptionName();
  if (max_retries_ <= attempted_retries) return false;
  if (error.GetExceptionName() == "RequestLimitExceeded") {
    VLOG(2) << "Request limit exceeded exception";
    return true;
  }
  return error.ShouldRetry();
}

int32_t AwsRetryStrategy::Seed() const { return ACMRandom::HostnamePidTimeSeed(); }

long AwsRetryStrategy::CalculateDelayBeforeNextRetry(
    const Aws::Client::AWSError& error, long attempted_retries) const {
  VLOG(2) << "CalculateDelayBeforeNextRetry, attempted retries: " << attempted_retries
          << ", exception: " << error.GetExceptionName();
  // A negative count is taken as 0, and the cap keeps the shifts below the width of 64 bits.
  const long n = std::clamp<long>(attempted_retries, 0, kMaxDelayShift);
  const int64_t s = std::max<int32_t>(scale_factor_msecs_, 0);
  // Computed in 64 bits, then cut to the 32-bit range. With s = 5000 and n = 2 the pause lies
  // between 10000 and 20000.
  const int64_t high = std::min<int64_t>(s << n, INT32_MAX);
  const int64_t low = std::min<int64_t>(n > 1 ? s << (n - 1) : s, high);
  ACMRandom random(Seed());
  return random.Uniform(static_cast<int32_t>(low), static_cast<int32_t>(high));
}

}  // namespace velantra::kavix::cloud::aws
