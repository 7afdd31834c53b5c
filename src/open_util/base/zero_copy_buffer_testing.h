// Test helpers: buffers with a chosen bucket layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "open_util/base/zero_copy_buffer.h"

namespace velantra::testing_util {

// One bucket (and block) per piece.
inline ZeroCopyBuffer Pieces(const std::vector<std::string>& pieces) {
  ZeroCopyBuffer buf;
  for (const std::string& p : pieces) buf.Append(std::string(p));
  return buf;
}

// `data` cut into buckets of `piece` bytes (the last may be shorter).
inline ZeroCopyBuffer Split(const std::string& data, int64_t piece) {
  ZeroCopyBuffer buf;
  for (int64_t off = 0; off < static_cast<int64_t>(data.size()); off += piece) {
    buf.Append(data.substr(off, piece));
  }
  return buf;
}

}  // namespace velantra::testing_util
