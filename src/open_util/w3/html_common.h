#ifndef OPEN_UTIL_W3_HTML_COMMON_H_
#define OPEN_UTIL_W3_HTML_COMMON_H_

#include <string>
#include <unordered_map>

#include "open_util/base/string_util.h"

namespace velantra::w3 {

// HTML attributes; names compare without regard to ASCII case.
using AttrMap = std::unordered_map<std::string, std::string,
                                   CaseInsensitiveStringHash,
                                   CaseInsensitiveStringEqual>;

class HtmlCommon {
 public:
  // Appends the HTML-escaped input to *out and returns true; returns false
  // and leaves *out alone when the input holds none of & < > ' ".
  static bool EscapeString(const std::string& input, std::string* out);
  static std::string EscapeString(const std::string& input);

  // Percent-encodes everything but letters, digits and "-._~".
  static void PctEncode(const std::string& input, std::string* out);
  static std::string PctEncode(const std::string& input);

  // Appends name='value' pairs separated by blanks. Values are HTML-escaped
  // so that a value cannot close its quotes.
  static void AttrMapToString(const AttrMap& attrs, std::string* out);
  static std::string AttrMapToString(const AttrMap& attrs);

  // Returns a process-wide unique element id: id_1, id_2, ...
  static std::string GenerateElementId();
};

}  // namespace velantra::w3

#endif  // OPEN_UTIL_W3_HTML_COMMON_H_
