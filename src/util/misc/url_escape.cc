/*
 * Percent-escapes a string byte by byte, with no notion of characters, so a multi-byte UTF-8
 * character becomes several escapes.
 */
#include "util/misc/url_escape.h"

#include <cstring>

namespace googleapis::client {

std::string EscapeForUrl(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr char kReserved[] = "!#$%&'()*+,/:;=?@[]";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // The range test must come first, since strchr would also match the terminator for a zero
    // byte.
    if (c >= 0x21 && c <= 0x7E && std::strchr(kReserved, ch) == nullptr) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace googleapis::client
