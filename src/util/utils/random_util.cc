/*
 * Draws numbers from one 64-bit Mersenne Twister that all callers share under a mutex.
 */
#include "util/utils/random_util.h"

#include <chrono>
#include <mutex>
#include <random>

namespace velantra::utils {

int64_t ProcessRandomInt(int64_t n) {
  if (n <= 0) return 0;
  static std::mutex mu;
  static std::mt19937_64 gen(static_cast<uint64_t>(
      std::chrono::system_clock::now().time_since_epoch() / std::chrono::nanoseconds(1)));
  std::lock_guard<std::mutex> l(mu);
  // Both bounds are inclusive, so n = 6 gives 0 to 5.
  return std::uniform_int_distribution<int64_t>(0, n - 1)(gen);
}

}  // namespace velantra::utils
