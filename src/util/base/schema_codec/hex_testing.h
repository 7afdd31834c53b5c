/*
 * Turns bytes into lower-case hex and back, so tests can spell out wire data.
 */
#pragma once

#include <string>
#include <string_view>

namespace velantra::schema_codec {

inline std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // Without the cast a byte such as e8 could be negative and index outside the table.
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

// Blanks between bytes are ignored.
inline std::string FromHex(std::string_view hex) {
  std::string out;
  // -1 means that no first digit is waiting for its partner.
  int high = -1;
  for (const char c : hex) {
    if (c == ' ') continue;
    const int v = c <= '9' ? c - '0' : c - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high << 4 | v);
      high = -1;
    }
  }
  return out;
}

}  // namespace velantra::schema_codec
