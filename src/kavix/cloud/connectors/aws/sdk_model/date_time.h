#pragma once

// The client layer's time type for the model records.

#include <cstdint>

#if __has_include("kavix/cloud/connectors/aws/sdk/date_time.h")
#include "kavix/cloud/connectors/aws/sdk/date_time.h"
#else
namespace Aws::Utils {
// The least of the client layer's time type that these records need.
class DateTime {
 public:
  DateTime() = default;
  explicit DateTime(int64_t millis_since_epoch) : millis_(millis_since_epoch) {}
  int64_t Millis() const { return millis_; }

 private:
  int64_t millis_ = 0;
};
}  // namespace Aws::Utils
#endif
