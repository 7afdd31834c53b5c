/*
 * Percent-encodes and decodes byte by byte in a single pass, without regard to character encoding,
 * so a multi-byte character becomes several escapes.
 */
#include "marvend/base/uri_encode.h"

#include "open_util/base/string_util.h"

namespace velantra::marvend {

std::string UriEncode(const std::string& text, bool encode_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 2);
  for (const char ch : text) {
    // Plain char may be signed; a byte such as 0xC3 would then be negative and index outside kHex.
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                            c == '_' || c == '~';
    if (unreserved || (c == '/' && !encode_slash)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string UriDecode(const std::string& text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    std::string byte;
    // Both digits must lie inside the text; otherwise the '%' is copied as an ordinary character.
    if (text[i] == '%' && i + 2 < text.size() && HexToBinary(text.substr(i + 1, 2), &byte)) {
      out += byte;
      i += 2;
    } else if (plus_as_space && text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace velantra::marvend
