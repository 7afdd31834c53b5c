/*
 * Converts between raw bytes and Base64 text in two alphabets. The public entry points only pick
 * an alphabet and padding, then forward to a shared encoder or decoder that takes the alphabet as
 * a table. The string encoder sizes its output with CalculateBase64EscapedLen and then runs the
 * buffer encoder, so the length formula and the encoder must stay in step. The decoder reads clean
 * text four characters at a time, switches to a slower loop at the first other character, and then
 * checks the tail and the padding. The tables are compile-time constants, and no state outlives a
 * call.
 */
#include "util/misc/base64_escape.h"

#include <array>
#include <cstdint>

#include <glog/logging.h>

namespace googleapis::strings {
namespace {

constexpr char kBase64Chars[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kWebSafeBase64Chars[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kPad64 = '=';

// Inverts an alphabet: the entry for a character is its 6-bit value, and every other byte maps to
// -1. Padding and whitespace are -1 too, so the decoder has to tell them apart from bad input
// itself.
constexpr std::array<signed char, 256> MakeDecodeTable(const char* chars) {
  std::array<signed char, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(chars[i])] = static_cast<signed char>(i);
  }
  return table;
}

constexpr std::array<signed char, 256> kUnBase64 = MakeDecodeTable(kBase64Chars);
constexpr std::array<signed char, 256> kUnWebSafeBase64 =
    MakeDecodeTable(kWebSafeBase64Chars);

// The range from '\t' to '\r' takes in tab, newline, vertical tab, form feed and carriage return,
// whatever the locale.
inline bool IsBase64Space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

int CalculateBase64EscapedLen(int input_len, bool do_padding) {
  // Computed in 64 bits because the result is about a third larger than the input and could
  // overflow an int. For 5 bytes, one full group gives 4, and the 2 bytes left add 4 with padding
  // (8) or 3 without (7).
  int64_t len = (static_cast<int64_t>(input_len) / 3) * 4;
  switch (input_len % 3) {
    case 1:
      len += do_padding ? 4 : 2;
      break;
    case 2:
      len += do_padding ? 4 : 3;
      break;
    default:
      break;
  }
  CHECK(len >= input_len && len <= INT32_MAX) << "len >= input_len";
  return static_cast<int>(len);
}

int Base64EscapeInternal(const unsigned char* src, int szsrc, char* dest,
                         int szdest, const char* base64, bool do_padding) {
  if (szsrc < 1) return 0;
  char* cur = dest;
  const unsigned char* const limit = src + szsrc;
  int room = szdest;
  // Each 3 bytes form a 24-bit number that is cut into four 6-bit indexes. "Man" is 0x4D616E,
  // giving 19, 22, 5, 46 and so "TWFu". Room is checked before each group, so nothing is written
  // past szdest.
  while (limit - src >= 3) {
    if (room < 4) return 0;
    const uint32_t in = (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) |
                        uint32_t{src[2]};
    cur[0] = base64[in >> 18];
    cur[1] = base64[(in >> 12) & 0x3F];
    cur[2] = base64[(in >> 6) & 0x3F];
    cur[3] = base64[in & 0x3F];
    cur += 4;
    room -= 4;
    src += 3;
  }
  switch (limit - src) {
    case 1: {
      const int need = do_padding ? 4 : 2;
      if (room < need) return 0;
      // The 8 bits left fill one character and 2 bits of the next, the rest being zero: "M" (0x4D)
      // gives 19 and 16, "TQ".
      cur[0] = base64[src[0] >> 2];
      cur[1] = base64[(src[0] & 0x03) << 4];
      cur += 2;
      if (do_padding) {
        *cur++ = kPad64;
        *cur++ = kPad64;
      }
      break;
    }
    case 2: {
      const int need = do_padding ? 4 : 3;
      if (room < need) return 0;
      // 16 bits need three characters, the last with two zero bits: "Ma" gives 19, 22, 4, "TWE".
      cur[0] = base64[src[0] >> 2];
      cur[1] = base64[((src[0] & 0x03) << 4) | (src[1] >> 4)];
      cur[2] = base64[(src[1] & 0x0F) << 2];
      cur += 3;
      if (do_padding) *cur++ = kPad64;
      break;
    }
    default:
      break;
  }
  return static_cast<int>(cur - dest);
}

void Base64EscapeInternal(const unsigned char* src, int szsrc,
                          std::string* dest, bool do_padding,
                          const char* base64_chars) {
  // The output is cleared before the input is read, so src must not point into dest.
  dest->clear();
  if (szsrc < 1) return;
  const int len = CalculateBase64EscapedLen(szsrc, do_padding);
  dest->resize(len);
  const int written = Base64EscapeInternal(src, szsrc, dest->data(), len,
                                           base64_chars, do_padding);
  DCHECK_EQ(written, len);
  dest->resize(written);
}

int Base64Escape(const unsigned char* src, int szsrc, char* dest, int szdest) {
  return Base64EscapeInternal(src, szsrc, dest, szdest, kBase64Chars, true);
}

int WebSafeBase64Escape(const unsigned char* src, int szsrc, char* dest,
                        int szdest, bool do_padding) {
  return Base64EscapeInternal(src, szsrc, dest, szdest, kWebSafeBase64Chars,
                              do_padding);
}

void Base64Escape(const unsigned char* src, int szsrc, std::string* dest,
                  bool do_padding) {
  Base64EscapeInternal(src, szsrc, dest, do_padding, kBase64Chars);
}

void Base64Escape(const std::string& src, std::string* dest) {
  Base64Escape(reinterpret_cast<const unsigned char*>(src.data()),
               static_cast<int>(src.size()), dest, true);
}

void WebSafeBase64Escape(const unsigned char* src, int szsrc,
                         std::string* dest, bool do_padding) {
  Base64EscapeInternal(src, szsrc, dest, do_padding, kWebSafeBase64Chars);
}

bool Base64UnescapeInternal(const char* src, int szsrc, std::string* dest,
                            const signed char* unbase64) {
  dest->clear();
  if (szsrc <= 0) return true;
  // An upper bound, trimmed at the end: 7 characters reserve 6 bytes but decode to at most 5.
  dest->resize(3 * (szsrc / 4) + szsrc % 4);
  unsigned char* out = reinterpret_cast<unsigned char*>(dest->data());
  size_t produced = 0;

  auto fail = [dest] {
    dest->clear();
    return false;
  };

  const unsigned char* in = reinterpret_cast<const unsigned char*>(src);
  const unsigned char* const end = in + szsrc;
  uint32_t group = 0;   // data bits of the current group
  int have = 0;         // data characters in the current group

  // Fast path: four data characters at a time; a negative combined value
  // means one of them was not data, and the careful path takes over.
  while (have == 0 && end - in >= 4) {
    const int32_t v = (int32_t{unbase64[in[0]]} << 18) |
                      (int32_t{unbase64[in[1]]} << 12) |
                      (int32_t{unbase64[in[2]]} << 6) | int32_t{unbase64[in[3]]};
    // Nothing of this group has been consumed yet, so the careful path rereads the same four
    // characters.
    if (v < 0) break;
    out[produced++] = static_cast<unsigned char>(v >> 16);
    out[produced++] = static_cast<unsigned char>(v >> 8);
    out[produced++] = static_cast<unsigned char>(v);
    in += 4;
  }

  // Careful path: data continues the group, whitespace is skipped, '='
  // ends the data, anything else fails.
  while (in < end) {
    const unsigned char c = *in;
    const signed char d = unbase64[c];
    if (d >= 0) {
      group = (group << 6) | static_cast<uint32_t>(d);
      ++in;
      if (++have == 4) {
        out[produced++] = static_cast<unsigned char>(group >> 16);
        out[produced++] = static_cast<unsigned char>(group >> 8);
        out[produced++] = static_cast<unsigned char>(group);
        group = 0;
        have = 0;
      }
    } else if (IsBase64Space(static_cast<char>(c))) {
      ++in;
    } else if (c == kPad64) {
      break;
    } else {
      return fail();
    }
  }

  int expected_padding = 0;
  switch (have) {
    case 0:
      break;
    // A single character carries 6 bits, too few for a byte.
    case 1:
      return fail();
    case 2:
      // 12 bits hold one byte and 4 filler bits: "TQ" is 1232, and 1232 >> 4 is 77, "M". With
      // three characters, 18 bits hold two bytes and 2 filler bits.
      out[produced++] = static_cast<unsigned char>(group >> 4);
      expected_padding = 2;
      break;
    case 3:
      out[produced++] = static_cast<unsigned char>(group >> 10);
      out[produced++] = static_cast<unsigned char>(group >> 2);
      expected_padding = 1;
      break;
  }

  int padding = 0;
  // Once '=' ended the data, only more '=' and whitespace may follow; without any '=', the input
  // is already used up here.
  for (; in < end; ++in) {
    if (*in == kPad64) {
      ++padding;
    } else if (!IsBase64Space(static_cast<char>(*in))) {
      return fail();
    }
  }
  // Padding is all or nothing: "TQ" and "TQ==" pass, "TQ=" fails, and so does "TWFu=", where none
  // is expected.
  if (padding != 0 && padding != expected_padding) return fail();

  dest->resize(produced);
  return true;
}

bool Base64Unescape(const char* src, int szsrc, std::string* dest) {
  return Base64UnescapeInternal(src, szsrc, dest, kUnBase64.data());
}

bool WebSafeBase64Unescape(const char* src, int szsrc, std::string* dest) {
  return Base64UnescapeInternal(src, szsrc, dest, kUnWebSafeBase64.data());
}

}  // namespace googleapis::strings
