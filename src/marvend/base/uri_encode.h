#pragma once

#include <string>

namespace velantra::marvend {

// Percent-encodes `text` after RFC 3986: letters, digits, '-', '.', '_' and
// '~' stay; '/' stays unless `encode_slash`; every other byte becomes '%'
// and two upper-case hex digits.
std::string UriEncode(const std::string& text, bool encode_slash);

// Undoes percent-encoding: "%" and two hex digits become that byte; a "%"
// without two hex digits stays as it is. With `plus_as_space` (form
// bodies) "+" becomes a blank.
std::string UriDecode(const std::string& text, bool plus_as_space = false);

}  // namespace velantra::marvend
