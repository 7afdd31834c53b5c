// String helpers of the base library: formatting, splitting, parsing,
// escaping and a few small predicates. Stateless; safe from any thread.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace velantra {

// printf-style formatting into a new string (two passes, exact allocation).
std::string StringPrintf(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// printf-style formatting appended to *dst.
void StringPrintf(std::string* dst, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Formats into buf of size bytes; returns the formatter's length (a result
// >= size means the text was cut).
int VSNPrintfInternal(char* buf, int size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Splits at every occurrence of any one of the delimiter characters.
// Adjacent delimiters give empty fields; an empty input gives one empty
// field. Trimming happens before skipping empty fields.
std::vector<std::string> Split(const std::string& str,
                               const std::string& delimiters,
                               bool trim = false, bool skip_empty = false);

// Splits at every occurrence of the whole delimiter string. An empty input
// gives no fields. An empty delimiter gives the input as one field.
std::vector<std::string> SplitWithStringDelimiter(const std::string& str,
                                                  const std::string& delimiter,
                                                  bool trim = false,
                                                  bool skip_empty = false);

// Splits with Split() and inserts each piece as an int64 into *result.
// Pieces that are not numbers (or out of the int64 range) are logged and make
// the result false; the other pieces are still added.
bool SplitToInt64Set(const std::string& str, const std::string& delimiters,
                     std::unordered_set<int64_t>* result, bool trim = false,
                     bool skip_empty = false);

// Comma-separated fields; double quotes group, backslash escapes `\`, `,`,
// `"` and `n`; any other backslash is literal.
std::vector<std::string> TokenizeCSVString(const std::string& str,
                                           bool trim = false,
                                           bool skip_empty = false);

// Concatenates with the delimiter between elements. With
// skip_leading_delimiter a delimiter is written only once the text built so
// far is non-empty.
std::string Join(const std::vector<std::string>& parts,
                 const std::string& delimiter,
                 bool skip_leading_delimiter = false);

// Parses an integer of type T (int16/32/64, uint16/32/64) in the given base
// (0 = automatic). Returns false on a range error, trailing text or a value
// that does not fit T. An empty text parses as 0.
template <typename T>
bool ToInteger(const char* str, T* value, int base = 10);

// Parses a double; stores the result always, true when the whole text was
// consumed without a range error.
bool ToDouble(const char* str, double* value);

// Escapes backslashes and unprintable bytes as a backslash and three octal
// digits.
std::string CEscape(const std::string& src);

// Inverse of CEscape. Returns false (with *error set when given) when an
// escape is short or not octal; *dest then holds the bytes decoded so far.
bool CUnescape(const std::string& src, std::string* dest,
               std::string* error = nullptr);

// Convenience form: logs and returns an empty string on bad input.
std::string CUnescape(const std::string& src);

// Doubles backslashes that do not already escape a comma, a quote or `n`.
std::string GetEscapedString(const std::string& str);

// Backslash before the characters a mount command line treats specially.
std::string GetEscapedStringForMount(const std::string& str);

// Backslash before `"`, `'` and `\`.
std::string GetEscapedStringForJs(const std::string& str);

// The string between double quotes, nothing escaped.
std::string QuoteString(const std::string& str);

std::string Strip(const std::string& str);
std::string ToLower(const std::string& str);
std::string ToUpper(const std::string& str);

bool HasPrefix(const std::string& str, const std::string& prefix);
bool HasSuffix(const std::string& str, const std::string& suffix);
bool HasSuffixIgnoreCase(const std::string& str, const std::string& suffix);

std::string LongestCommonPrefix(const std::vector<std::string>& strs);

// Two lower-case hex digits per byte.
std::string HexString(const std::string& str);

// Inverse of HexString, either case. An odd length leaves *out untouched.
bool HexToBinary(const std::string& hex, std::string* out);

// A form of a possibly secret string that is safe to log: strings of up to 8
// bytes are hidden completely, longer ones show their first and last 2 bytes.
std::string MaskedString(const std::string& str);

class StringUtil {
 public:
  // Reads "1", "t", "true", "y", "yes" (true) or "0", "f", "false", "n",
  // "no" (false), in any case. Leaves *value untouched on no match.
  static bool ParseTruthFromString(const std::string& str, bool* value);
};

const char* ToStaticCString(bool value);

// Collapses runs of '/' ('\' for wide strings). keep_leading_double keeps a
// leading "//" (network share); keep_trailing keeps one trailing separator.
void RemoveExtraSlashes(std::string* path, bool keep_leading_double = false,
                        bool keep_trailing = false);
void RemoveExtraSlashes(std::wstring* path, bool keep_leading_double = false,
                        bool keep_trailing = false);

// Removes the pattern from the end as often as it occurs there. An empty
// pattern does nothing.
void TrimTrailingPatternRecursively(std::string& str,
                                    const std::string& pattern);

// Bytes occupied by the string object and its heap buffer.
int64_t GetStringMemUsage(const std::string& str);

struct CaseInsensitiveStringHash {
  size_t operator()(const std::string& str) const;
};

struct CaseInsensitiveStringEqual {
  bool operator()(const std::string& a, const std::string& b) const;
};

inline void SilenceUnusedWarning() {}

}  // namespace velantra
