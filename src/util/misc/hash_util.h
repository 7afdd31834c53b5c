#pragma once

// Digests, HMACs and hex text. Hex output is lower case.

#include <cstdint>
#include <string>

namespace velantra::util::misc {

// HMAC-SHA256 (32 raw bytes) and HMAC-SHA1 (20 raw bytes) of `message`
// under `key`.
std::string CalculateHMACDigest(const std::string& message,
                                const std::string& key);
std::string CalculateHMACSHA1Digest(const std::string& message,
                                    const std::string& key);

std::string HexEncode(const std::string& bytes);

// Appends one byte per pair of hex digits to `dest`. False, with `dest`
// untouched, for an empty or odd-length text or any non-hex character.
bool HexDecode(const std::string& hex, std::string* dest);

// SHA-256 of `str` as 64 hex digits.
std::string CalculateSha256Ascii(const std::string& str);

// Padded standard Base64 of `bytes`.
std::string EncodeBase64(const std::string& bytes);

// Digests of a file's contents in hex; empty when the file cannot be read.
std::string CalculateFileSha256Ascii(const std::string& path);
std::string CalculateFileMD5Ascii(const std::string& path);

// Parses `timestamp` with strptime(`in_format`) and renders it with
// strftime(`out_format`) (at most 99 characters).
std::string ConvertTimestampFormat(const std::string& timestamp,
                                   const char* in_format,
                                   const char* out_format);

// Seconds since the epoch of `timestamp` read with `format` as local
// standard time; -1 when it does not match (or is null).
int64_t GetEpochFromTimestamp(const std::string& format,
                              const std::string& timestamp);
int64_t GetEpochFromTimestamp(const std::string& format,
                              const unsigned char* timestamp);

}  // namespace velantra::util::misc
