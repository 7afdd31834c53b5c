/*
 * Text helpers for printf-style formatting, splitting and joining, number parsing, escaping, hex,
 * masking, case handling and path cleanup. Small local helpers carry the shared work:
 * StringAppendV formats into an existing string, EscapeChars serves the mount and JS escapers, and
 * ToNarrowInteger range-checks the 16 and 32-bit parsers on top of the 64-bit ones.
 * Case-insensitive matching, hashing and equality go through LowerCopy, so they agree with each
 * other. Parsers report bad input through a bool result, while failed CHECKs end the process.
 */
#include "open_util/base/string_util.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <algorithm>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/tokenizer.hpp>
#include <glog/logging.h>

namespace velantra {

namespace {

constexpr size_t kPrintfGrowthBytes = 128;

// Formats straight into the grown tail of *dst and makes a second pass only if the text does not
// fit. The terminator needs a byte too, so 127 characters fit the first pass and 128 do not.
// Arguments must not point into *dst, since resizing can move or overwrite its buffer.
void StringAppendV(std::string* dst, const char* format, va_list ap) {
  const size_t n = dst->size();
  CHECK_LE(n, std::numeric_limits<size_t>::max() - kPrintfGrowthBytes);
  dst->resize(n + kPrintfGrowthBytes);
  va_list copy;
  // vsnprintf uses up the list it is given, so each pass works on a copy and ap stays at the first
  // argument.
  va_copy(copy, ap);
  const int rv = vsnprintf(dst->data() + n, kPrintfGrowthBytes, format, copy);
  va_end(copy);
  CHECK_GE(rv, 0) << format;
  const size_t len = static_cast<size_t>(rv);
  if (len < kPrintfGrowthBytes) {
    dst->resize(n + len);
    return;
  }
  CHECK_LE(n, std::numeric_limits<size_t>::max() - (len + 1));
  dst->resize(n + len + 1);
  va_copy(copy, ap);
  const int rv2 = vsnprintf(dst->data() + n, len + 1, format, copy);
  va_end(copy);
  CHECK_EQ(rv2, rv) << format;
  // Drops the byte that only held the terminator.
  dst->pop_back();
}

void TrimInPlace(std::string* s) { boost::algorithm::trim(*s); }

bool IsPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

std::string LowerCopy(const std::string& s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative char values
  // other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string EscapeChars(const std::string& str, const char* specials) {
  std::string out;
  out.reserve(str.size());
  for (char c : str) {
    // strchr also matches the terminator of specials, so without the first test an embedded NUL
    // would get a backslash.
    if (c != '\0' && std::strchr(specials, c) != nullptr) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Collapses each run of sep to one. keep_leading_double starts the collapse at the second
// character, so "//a//b" becomes "//a/b". A lone separator is removed as well when keep_trailing
// is false, leaving an empty path.
template <typename S, typename C>
void RemoveExtraSeparators(S* path, C sep, bool keep_leading_double,
                           bool keep_trailing) {
  if (path->empty()) return;
  auto begin = path->begin() + (keep_leading_double ? 1 : 0);
  auto end = std::unique(begin, path->end(),
                         [sep](C a, C b) { return a == sep && b == sep; });
  path->erase(end, path->end());
  if (!keep_trailing && !path->empty() && path->back() == sep) {
    path->pop_back();
  }
}

}  // namespace

// Measures the output with a null buffer first, then formats into a string of exactly that size
// plus the terminator.
std::string StringPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  const int rv = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (rv < 0) {
    // The formatter rejected the format; there is nothing sound to return.
    va_end(ap);
    LOG(ERROR) << "Formatting failed for format: " << format;
    return std::string();
  }
  std::string out(static_cast<size_t>(rv) + 1, '\0');
  const int rv2 = vsnprintf(out.data(), out.size(), format, ap);
  va_end(ap);
  CHECK_EQ(rv2, rv) << format;
  out.pop_back();
  return out;
}

// Appends to *dst; the text already there is kept.
void StringPrintf(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  StringAppendV(dst, format, ap);
  va_end(ap);
}

// Returns the length the full text needs, not what was written: a result of size or more means the
// text in buf was cut short. size must not be negative, because it is cast to size_t.
int VSNPrintfInternal(char* buf, int size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int rv = vsnprintf(buf, static_cast<size_t>(size), format, ap);
  va_end(ap);
  CHECK_GE(rv, 0) << format;
  return rv;
}

// Each character of delimiters separates on its own, and adjacent ones give empty fields. Trimming
// comes before the empty check, so with both flags "a, ,b" split on "," gives only "a" and "b".
std::vector<std::string> Split(const std::string& str,
                               const std::string& delimiters, bool trim,
                               bool skip_empty) {
  std::vector<std::string> out;
  boost::algorithm::split(out, str, boost::algorithm::is_any_of(delimiters),
                          boost::algorithm::token_compress_off);
  if (trim) {
    for (auto& field : out) TrimInPlace(&field);
  }
  if (skip_empty) {
    std::erase_if(out, [](const std::string& s) { return s.empty(); });
  }
  return out;
}

// Splits on the whole delimiter text. An empty str gives no fields, unlike Split, which yields one
// empty field unless skip_empty is set.
std::vector<std::string> SplitWithStringDelimiter(const std::string& str,
                                                  const std::string& delimiter,
                                                  bool trim, bool skip_empty) {
  std::vector<std::string> out;
  if (str.empty()) return out;
  auto add = [&](std::string field) {
    if (trim) TrimInPlace(&field);
    if (skip_empty && field.empty()) return;
    out.push_back(std::move(field));
  };
  // An empty delimiter would match at start forever without moving it, so the whole text becomes
  // one field.
  if (delimiter.empty()) {
    add(str);
    return out;
  }
  size_t start = 0;
  while (true) {
    const size_t pos = str.find(delimiter, start);
    if (pos == std::string::npos) break;
    add(str.substr(start, pos - start));
    start = pos + delimiter.size();
  }
  // The text after the last delimiter is a field even when empty: "a::" split on "::" gives "a"
  // and "".
  add(str.substr(start));
  return out;
}

// Adds to *result without clearing it. A bad piece turns the return value to false but does not
// stop the loop, so the numbers that did parse are still inserted.
bool SplitToInt64Set(const std::string& str, const std::string& delimiters,
                     std::unordered_set<int64_t>* result, bool trim,
                     bool skip_empty) {
  if (str.empty()) return true;
  bool ok = true;
  for (const auto& piece : Split(str, delimiters, trim, skip_empty)) {
    const char* begin = piece.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE) {
      LOG(ERROR) << "Error parsing string into comma separated sub strings: "
                 << piece;
      ok = false;
      continue;
    }
    result->insert(value);
  }
  return ok;
}

std::vector<std::string> TokenizeCSVString(const std::string& str, bool trim,
                                           bool skip_empty) {
  std::vector<std::string> out;
  // The tokenizer throws on a backslash before anything but a backslash, quote, comma or n.
  // Doubling the others first lets text such as C:\dir come through unchanged.
  const std::string escaped = GetEscapedString(str);
  using Separator = boost::escaped_list_separator<char>;
  boost::tokenizer<Separator> tokens(escaped, Separator('\\', ',', '"'));
  try {
    for (const auto& token : tokens) out.push_back(token);
  } catch (const boost::escaped_list_error& e) {
    // Only reachable for escapes GetEscapedString() leaves alone; keep what
    // was read.
    LOG(ERROR) << "Malformed CSV text: " << e.what();
  }
  if (trim) {
    for (auto& field : out) TrimInPlace(&field);
  }
  if (skip_empty) {
    std::erase_if(out, [](const std::string& s) { return s.empty(); });
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts,
                 const std::string& delimiter, bool skip_leading_delimiter) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // With skip_leading_delimiter the test is on the output so far, so empty parts at the front
    // leave no delimiter: {"", "a"} gives "a" instead of ",a". Empty parts later on still do, as
    // in "a,,b".
    if (skip_leading_delimiter ? !out.empty() : i > 0) out += delimiter;
    out += parts[i];
  }
  return out;
}

template <>
bool ToInteger<uint64_t>(const char* str, uint64_t* value, int base) {
  CHECK(value);
  char* end = nullptr;
  // strtoull sets errno only on failure, so an old ERANGE must be cleared before the call.
  errno = 0;
  const unsigned long long v = std::strtoull(str, &end, base);
  *value = v;
  return errno != ERANGE && *end == '\0';
}

template <>
bool ToInteger<int64_t>(const char* str, int64_t* value, int base) {
  CHECK(value);
  char* end = nullptr;
  errno = 0;
  // The unsigned conversion on purpose: texts up to 2^64 - 1 are accepted and
  // read as their two's-complement value.
  const unsigned long long v = std::strtoull(str, &end, base);
  *value = static_cast<int64_t>(v);
  return errno != ERANGE && *end == '\0';
}

namespace {

// Parses wide, narrows, and succeeds only if widening back gives the same number. For uint16_t,
// "70000" narrows to 4464 and fails the comparison, with 4464 left in *value; if the wide parse
// fails, *value is untouched.
template <typename Narrow, typename Wide>
bool ToNarrowInteger(const char* str, Narrow* value, int base) {
  CHECK(value);
  Wide wide = 0;
  if (!ToInteger<Wide>(str, &wide, base)) return false;
  *value = static_cast<Narrow>(wide);
  return static_cast<Wide>(*value) == wide;
}

}  // namespace

template <>
bool ToInteger<uint32_t>(const char* str, uint32_t* value, int base) {
  return ToNarrowInteger<uint32_t, uint64_t>(str, value, base);
}

template <>
bool ToInteger<uint16_t>(const char* str, uint16_t* value, int base) {
  return ToNarrowInteger<uint16_t, uint64_t>(str, value, base);
}

// The signed wide type matters: "-5" arrives as int64_t -5 and passes the narrowing check as -5.
template <>
bool ToInteger<int32_t>(const char* str, int32_t* value, int base) {
  return ToNarrowInteger<int32_t, int64_t>(str, value, base);
}

template <>
bool ToInteger<int16_t>(const char* str, int16_t* value, int base) {
  return ToNarrowInteger<int16_t, int64_t>(str, value, base);
}

// *value is written before the checks, so it can change even when the result is false. Text left
// after the number makes the parse fail.
bool ToDouble(const char* str, double* value) {
  CHECK(str);
  CHECK(value);
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(str, &end);
  if (errno == ERANGE) return false;
  return *end == '\0';
}

// Writes backslashes and bytes outside printable ASCII as a backslash and three octal digits: a
// newline becomes \012 and a backslash \134. The first loop counts them so the reserve is exact,
// since each grows from one byte to four.
std::string CEscape(const std::string& src) {
  size_t escapes = 0;
  for (unsigned char c : src) {
    if (c == '\\' || !IsPrintable(c)) ++escapes;
  }
  std::string out;
  out.reserve(src.size() + 3 * escapes);
  for (unsigned char c : src) {
    if (c == '\\' || !IsPrintable(c)) {
      out.push_back('\\');
      out.push_back(static_cast<char>('0' + (c >> 6)));
      out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
      out.push_back(static_cast<char>('0' + (c & 7)));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Reverses CEscape, so it knows only three-character octal escapes. dest must be a different
// string from src, as it is cleared first; on failure it holds what was decoded up to the bad
// escape. error may be null.
bool CUnescape(const std::string& src, std::string* dest, std::string* error) {
  dest->clear();
  dest->reserve(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    if (src[i] != '\\') {
      dest->push_back(src[i]);
      continue;
    }
    bool valid = i + 3 < src.size();
    unsigned value = 0;
    if (valid) {
      // Leading part of the three characters, as the standard conversion
      // reads it: optional blanks and sign, then octal digits.
      char digits[4] = {src[i + 1], src[i + 2], src[i + 3], '\0'};
      char* end = nullptr;
      const long v = std::strtol(digits, &end, 8);
      valid = end != digits;
      value = static_cast<unsigned>(v);
    }
    if (!valid) {
      if (error) *error = "Invalid escaped string provided: " + src;
      return false;
    }
    // Three octal digits can reach 511, so only the low eight bits are kept: \777 becomes byte
    // 255.
    dest->push_back(static_cast<char>(value & 0xFF));
    i += 3;
  }
  return true;
}

// A failed decode returns an empty string, just as empty input does; callers that must tell them
// apart need the overload with a bool result.
std::string CUnescape(const std::string& src) {
  std::string out;
  std::string error;
  if (!CUnescape(src, &out, &error)) {
    LOG(ERROR) << error;
    return std::string();
  }
  return out;
}

// Doubles each backslash unless a comma, quote or n follows, so those escapes keep their meaning
// for TokenizeCSVString: a\b becomes a\\b, while a\,b stays as it is.
std::string GetEscapedString(const std::string& str) {
  std::string out;
  out.reserve(str.size());
  for (size_t i = 0; i < str.size(); ++i) {
    if (str[i] == '\\') {
      const bool escapes_next =
          i + 1 < str.size() &&
          (str[i + 1] == ',' || str[i + 1] == '"' || str[i + 1] == 'n');
      if (!escapes_next) out.push_back('\\');
    }
    out.push_back(str[i]);
  }
  return out;
}

// The backslash is in the set too, so applying this twice escapes the text twice.
std::string GetEscapedStringForMount(const std::string& str) {
  return EscapeChars(str, " !\"$%&'()*;<>\\`|");
}

std::string GetEscapedStringForJs(const std::string& str) {
  return EscapeChars(str, "\"'\\");
}

std::string QuoteString(const std::string& str) { return "\"" + str + "\""; }

std::string Strip(const std::string& str) {
  return boost::algorithm::trim_copy(str);
}

std::string ToLower(const std::string& str) { return LowerCopy(str); }

std::string ToUpper(const std::string& str) {
  std::string out(str);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool HasPrefix(const std::string& str, const std::string& prefix) {
  return str.starts_with(prefix);
}

bool HasSuffix(const std::string& str, const std::string& suffix) {
  return str.ends_with(suffix);
}

bool HasSuffixIgnoreCase(const std::string& str, const std::string& suffix) {
  if (suffix.size() > str.size()) return false;
  return LowerCopy(str).ends_with(LowerCopy(suffix));
}

// Compares column by column and stops at the first mismatch. Limiting len to the shortest string
// keeps each index in range; {"abc", "abd"} gives "ab".
std::string LongestCommonPrefix(const std::vector<std::string>& strs) {
  if (strs.empty()) return std::string();
  if (strs.size() == 1) return strs[0];
  size_t m = strs[0].size();
  for (const auto& s : strs) m = std::min(m, s.size());
  size_t len = 0;
  for (; len < m; ++len) {
    const char c = strs[0][len];
    bool same = true;
    for (size_t j = 1; j < strs.size() && same; ++j) same = strs[j][len] == c;
    if (!same) break;
  }
  return strs[0].substr(0, len);
}

std::string HexString(const std::string& str) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * str.size());
  // Reading bytes as unsigned keeps c >> 4 within 0 to 15; a negative char would index outside
  // kDigits.
  for (unsigned char c : str) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// An odd length fails before *out is touched, while a bad digit fails later and leaves the bytes
// decoded so far in *out.
bool HexToBinary(const std::string& hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  out->reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexValue(hex[i]);
    const int lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>((hi << 4) | lo));
  }
  return true;
}

// Up to eight bytes are masked completely; longer text keeps two bytes at each end. The length is
// preserved: "abcdefghij" becomes "abxxxxxxij".
std::string MaskedString(const std::string& str) {
  constexpr size_t kShortBytes = 8;
  constexpr size_t kShownBytes = 2;
  if (str.size() <= kShortBytes) return std::string(str.size(), 'x');
  std::string out = str.substr(0, kShownBytes);
  out.append(str.size() - 2 * kShownBytes, 'x');
  out.append(str, str.size() - kShownBytes, kShownBytes);
  return out;
}

bool StringUtil::ParseTruthFromString(const std::string& str, bool* value) {
  if (value == nullptr) return false;
  // Going through c_str() cuts the text at its first NUL, so padding after it does not prevent a
  // match. Blanks are not trimmed, and an unknown word leaves *value unchanged.
  const std::string word = LowerCopy(std::string(str.c_str()));
  static const char* const kTrue[] = {"1", "t", "true", "y", "yes"};
  static const char* const kFalse[] = {"0", "f", "false", "n", "no"};
  for (const char* w : kTrue) {
    if (word == w) {
      *value = true;
      return true;
    }
  }
  for (const char* w : kFalse) {
    if (word == w) {
      *value = false;
      return true;
    }
  }
  return false;
}

const char* ToStaticCString(bool value) { return value ? "true" : "false"; }

void RemoveExtraSlashes(std::string* path, bool keep_leading_double,
                        bool keep_trailing) {
  RemoveExtraSeparators(path, '/', keep_leading_double, keep_trailing);
}

// The wide overload treats the backslash as separator, where the narrow one uses the forward
// slash.
void RemoveExtraSlashes(std::wstring* path, bool keep_leading_double,
                        bool keep_trailing) {
  RemoveExtraSeparators(path, L'\\', keep_leading_double, keep_trailing);
}

void TrimTrailingPatternRecursively(std::string& str,
                                    const std::string& pattern) {
  // Every string ends with an empty pattern and removing it shortens nothing, so the loop would
  // never finish.
  if (pattern.empty()) return;
  while (str.ends_with(pattern)) str.resize(str.size() - pattern.size());
}

int64_t GetStringMemUsage(const std::string& str) {
  static const std::string kEmpty;
  int64_t bytes = sizeof(std::string);
  // An empty string's capacity is that of the inline buffer, if the library has one. Only a larger
  // capacity means a separate allocation, counted here without its terminator or allocator
  // overhead.
  if (str.capacity() > kEmpty.capacity()) {
    bytes += static_cast<int64_t>(str.capacity());
  }
  return bytes;
}

// Must fold case exactly as CaseInsensitiveStringEqual does, since an unordered container needs
// equal keys to have equal hashes.
size_t CaseInsensitiveStringHash::operator()(const std::string& str) const {
  return std::hash<std::string>()(LowerCopy(str));
}

bool CaseInsensitiveStringEqual::operator()(const std::string& a,
                                            const std::string& b) const {
  // Lowercasing works byte by byte and keeps the length, so unequal sizes settle the answer before
  // any copy is made.
  if (a.size() != b.size()) return false;
  return LowerCopy(a) == LowerCopy(b);
}

}  // namespace velantra
