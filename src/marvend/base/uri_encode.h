#pragma once

#include <string>

namespace velantra::marvend {

// Percent-encodes `text` after RFC 3986: letters, digits, '-', '.', '_' and
// '~' stay; '/' stays unless `encode_slash`; every other byte becomes '%'
// and two upper-case hex digits.
std::string UriEncode(const std::string& text, bool encode_slash);

}  // namespace velantra::marvend
