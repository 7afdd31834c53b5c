/*
 * Finds the integer part of a base-2 logarithm by shifting the highest non-zero byte into a
 * 256-entry table.
 */
#include "open_util/base/int_math.h"

#include <array>

namespace velantra {

int IntMath::Log2Int32(uint32_t v) {
  static constexpr std::array<uint8_t, 256> kLogTable256 = [] {
    std::array<uint8_t, 256> table{};
    // Entries 0 and 1 stay 0; entry 5 is entry 2 plus one, so 2.
    for (int i = 2; i < 256; ++i) table[i] = static_cast<uint8_t>(table[i / 2] + 1);
    return table;
  }();
  if (v >> 16) {
    return (v >> 24) ? kLogTable256[v >> 24] + 24 : kLogTable256[v >> 16] + 16;
  }
  return (v >> 8) ? kLogTable256[v >> 8] + 8 : kLogTable256[v];
}

int IntMath::Log2Int64(uint64_t v) {
  if (v >> 32) return Log2Int32(static_cast<uint32_t>(v >> 32)) + 32;
  return Log2Int32(static_cast<uint32_t>(v));
}

}  // namespace velantra
