// 64-bit CityHash (release 1.1) of byte strings and integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velantra {

class CityHash {
 public:
  static uint64_t Hash(const char* data, std::size_t len);
  static uint64_t Hash(const std::string& str) {
    return Hash(str.data(), str.size());
  }
  // Equals Hash over the key's 8 little-endian bytes.
  static uint64_t Hash(int64_t key);
};

}  // namespace velantra
