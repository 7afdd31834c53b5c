/*
 * Builds pieces of HTML and URL text: escaped strings, percent-encoded strings, attribute lists
 * and unique element ids. The overloads with an out parameter append to it, and those returning a
 * string wrap them.
 */
#include "open_util/w3/html_common.h"

#include <atomic>
#include <cstdint>

namespace velantra::w3 {

namespace {

std::atomic<int64_t> element_id_generator_{0};

bool NeedsHtmlEscape(char c) {
  return c == '&' || c == '<' || c == '>' || c == '\'' || c == '"';
}

}  // namespace

bool HtmlCommon::EscapeString(const std::string& input, std::string* out) {
  size_t first = 0;
  while (first < input.size() && !NeedsHtmlEscape(input[first])) ++first;
  // False means that nothing was appended and the caller must use the input itself, which spares a
  // copy in the common case.
  if (first == input.size()) return false;
  // Only an estimate: a quote grows from one character to six, and the string then reallocates as
  // needed.
  out->reserve(out->size() + 2 * input.size());
  out->append(input, 0, first);
  for (size_t i = first; i < input.size(); ++i) {
    switch (input[i]) {
      case '&': out->append("&amp;"); break;
      case '<': out->append("&lt;"); break;
      case '>': out->append("&gt;"); break;
      case '"': out->append("&quot;"); break;
      case '\'': out->append("&#39;"); break;
      default: out->push_back(input[i]);
    }
  }
  return true;
}

std::string HtmlCommon::EscapeString(const std::string& input) {
  std::string out;
  if (!EscapeString(input, &out)) return input;
  return out;
}

void HtmlCommon::PctEncode(const std::string& input, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out->reserve(out->size() + input.size());
  // Unsigned, so bytes above 127 give valid table indexes; 0xE9 becomes %E9.
  for (unsigned char c : input) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out->push_back(static_cast<char>(c));
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 0xf]);
    }
  }
}

std::string HtmlCommon::PctEncode(const std::string& input) {
  std::string out;
  PctEncode(input, &out);
  return out;
}

void HtmlCommon::AttrMapToString(const AttrMap& attrs, std::string* out) {
  bool first = true;
  for (const auto& [name, value] : attrs) {
    if (!first) out->push_back(' ');
    first = false;
    out->append(name);
    out->append("='");
    // Values sit between single quotes, which EscapeString also replaces, so a quote in a value
    // cannot end the attribute early.
    if (!EscapeString(value, out)) out->append(value);
    out->push_back('\'');
  }
}

std::string HtmlCommon::AttrMapToString(const AttrMap& attrs) {
  std::string out;
  AttrMapToString(attrs, &out);
  return out;
}

std::string HtmlCommon::GenerateElementId() {
  // The atomic increment gives concurrent callers different numbers; the first id is id_1.
  return "id_" + std::to_string(element_id_generator_.fetch_add(1) + 1);
}

}  // namespace velantra::w3
