#pragma once

// Base64 in the standard and the URL/file-name-safe ("web-safe") alphabets of
// RFC 4648, with and without padding. Pure functions, safe on any thread.

#include <string>

namespace googleapis::strings {

// Exact length of the encoding of `input_len` bytes.
int CalculateBase64EscapedLen(int input_len, bool do_padding);

// Buffer forms: return the characters written (no NUL), or 0 when `szsrc` is
// below 1 or `dest` is too small (then `dest` may hold part of the output).
int Base64Escape(const unsigned char* src, int szsrc, char* dest, int szdest);
int WebSafeBase64Escape(const unsigned char* src, int szsrc, char* dest,
                        int szdest, bool do_padding);

// String forms: replace `dest` with the encoding.
void Base64Escape(const unsigned char* src, int szsrc, std::string* dest,
                  bool do_padding);
void Base64Escape(const std::string& src, std::string* dest);
void WebSafeBase64Escape(const unsigned char* src, int szsrc,
                         std::string* dest, bool do_padding);

// Decoders: skip whitespace, accept omitted padding but never partial or
// excessive padding. On failure `dest` is emptied and false returned.
bool Base64Unescape(const char* src, int szsrc, std::string* dest);
bool WebSafeBase64Unescape(const char* src, int szsrc, std::string* dest);

// Shared by the entry points above.
int Base64EscapeInternal(const unsigned char* src, int szsrc, char* dest,
                         int szdest, const char* base64, bool do_padding);
void Base64EscapeInternal(const unsigned char* src, int szsrc,
                          std::string* dest, bool do_padding,
                          const char* base64_chars);
bool Base64UnescapeInternal(const char* src, int szsrc, std::string* dest,
                            const signed char* unbase64);

}  // namespace googleapis::strings
