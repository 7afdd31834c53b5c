#pragma once

// The retry strategy every AWS client of the connector carries: whether the
// client resends one failed HTTP request and how long it waits first.

#include <cstdint>

#include "kavix/cloud/connectors/aws/sdk/aws_client.h"

namespace velantra::kavix::cloud::aws {

class AwsRetryStrategy : public Aws::Client::RetryStrategy {
 public:
  // Counts of attempted retries above this pause as this many: the pause
  // doubles per retry and would leave the 32-bit range.
  static constexpr long kMaxDelayShift = 30;

  AwsRetryStrategy(int32_t max_retries, int32_t scale_factor_msecs)
      : max_retries_(max_retries), scale_factor_msecs_(scale_factor_msecs) {}

  bool ShouldRetry(const Aws::Client::AWSError& error,
                   long attempted_retries) const override;
  // A whole number of milliseconds drawn from [s·2^(n−1), s·2^n] (exactly s
  // for n = 0), at most INT32_MAX.
  long CalculateDelayBeforeNextRetry(const Aws::Client::AWSError& error,
                                     long attempted_retries) const override;

 protected:
  // The seed of each pause's generator.
  virtual int32_t Seed() const;

 private:
  const int32_t max_retries_;
  const int32_t scale_factor_msecs_;
};

}  // namespace velantra::kavix::cloud::aws
