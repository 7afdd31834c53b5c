/*
 * Scales in double and clamps before each cast back to int, since converting an out-of-range
 * double to int is undefined.
 */
#include "kavix/cloud/connectors/scaled_wait.h"

#include <algorithm>
#include <climits>

namespace velantra::kavix::cloud {

int ScaledWaitMsecs(int64_t msecs, double scale) {
  const double scaled = static_cast<double>(msecs) * scale;
  if (scaled <= 0) return static_cast<int>(std::clamp<int64_t>(msecs, INT_MIN, 0));
  return static_cast<int>(std::min<double>(scaled, INT_MAX));
}

}  // namespace velantra::kavix::cloud
