/*
 * Turns arbitrary bytes and floating-point values into printable text. Both quoting functions step
 * through their input with Utf8Length, which returns how many bytes to advance, or 0 for a byte
 * that starts no valid sequence. RawQuote falls back to Quote as soon as one character cannot be
 * shown as it is. The octal escaper works byte by byte and does not decode UTF-8. Nothing here
 * keeps state between calls.
 */
#include "util/base/schema_codec/quoting.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace velantra::schema_codec {

// The caller must pass i < text.size(), as the first byte is read unchecked. For E2 82 AC the lead
// gives 2, then 0x82, then 0x20AC, with length 3.
int Utf8Length(std::string_view text, size_t i, char32_t* code) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  int len;
  char32_t cp;
  if (c < 0x80) {
    *code = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // Must precede the loop, which reads up to text[i + len - 1].
  if (i + len > text.size()) return 0;
  for (int k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  *code = cp;
  return len;
}

namespace {

void AppendHex(const char* prefix, unsigned value, int digits, std::string* out) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%s%0*x", prefix, digits, value);
  *out += buf;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    const int len = Utf8Length(text, i, &cp);
    if (len == 0) {
      AppendHex("\\x", static_cast<unsigned char>(text[i]), 2, &out);
      // Skips one byte only, so a valid sequence right after a bad byte is still recognised.
      ++i;
      continue;
    }
    switch (cp) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          AppendHex("\\x", cp, 2, &out);
        } else if (cp >= 0x80 && cp < 0xA0) {
          AppendHex("\\u", cp, 4, &out);
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string RawQuote(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    const int len = Utf8Length(text, i, &cp);
    if (len == 0 || cp == '`' || (cp < 0x20 && cp != '\t') || cp == 0x7F) return Quote(text);
    i += len;
  }
  return "`" + std::string(text) + "`";
}

void AppendCEscaped(std::string_view bytes, std::string* out) {
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\t': *out += "\\t"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      default:
        if (c < 0x20 || c > 0x7E) {
          char buf[5];
          // Always three digits, so a digit that follows is not absorbed: byte 1 then '2' gives
          // \0012.
          std::snprintf(buf, sizeof(buf), "\\%03o", c);
          *out += buf;
        } else {
          *out += ch;
        }
    }
  }
}

namespace {

template <typename T>
std::string FormatShortest(T value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  // Each type uses its own overload: 0.1f gives 0.1, where widening to double first would give
  // 0.10000000149011612.
  const auto result = std::to_chars(buf, buf + sizeof(buf), value);
  return std::string(buf, result.ptr);
}

}  // namespace

std::string FormatDouble(double value) { return FormatShortest(value); }
std::string FormatFloat(float value) { return FormatShortest(value); }

}  // namespace velantra::schema_codec
