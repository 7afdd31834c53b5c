// Base-2 logarithms, powers of two and saturating addition.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

namespace velantra {

class IntMath {
 public:
  // Integer part of log2(v); 0 for v == 0.
  static int Log2Int32(uint32_t v);
  static int Log2Int64(uint64_t v);

  // Largest power of two not above v (1 for v == 0).
  static uint64_t RoundDownToPow2(uint64_t v) {
    return uint64_t{1} << Log2Int64(v);
  }

  // Smallest power of two not below v (1 for v <= 1). Values above 2^63
  // have no 64-bit answer and give 0.
  static uint64_t RoundUpToPow2(uint64_t v) {
    if (v <= 1) return 1;
    if (v > (uint64_t{1} << 63)) return 0;
    return uint64_t{1} << (Log2Int64(v - 1) + 1);
  }

  static bool IsPowerOf2(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

  // v rounded down to a multiple of 2^n; n outside [0, 63] gives 0 for
  // n >= 64 and v for n < 0.
  static uint64_t RoundDownToPow2(uint64_t v, int n) {
    if (n <= 0) return v;
    if (n >= 64) return 0;
    return (v >> n) << n;
  }

  // a + b, saturating at the type's limits instead of overflowing.
  template <typename T>
  static T AddSafeWithoutOverflows(T a, T b) {
    static_assert(std::is_same_v<T, int> || std::is_same_v<T, long>);
    if (a > 0 && b > 0 && b > std::numeric_limits<T>::max() - a) {
      return std::numeric_limits<T>::max();
    }
    if (a < 0 && b < 0 && b < std::numeric_limits<T>::min() - a) {
      return std::numeric_limits<T>::min();
    }
    return a + b;
  }
};

}  // namespace velantra
