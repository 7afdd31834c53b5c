/*
 * Computes HMACs, SHA-256 and MD5 digests and hex and Base64 text, and converts timestamps. Both
 * HMAC functions go through Hmac and return raw bytes, while the SHA-256 and MD5 functions pass
 * their raw digest to HexEncode. SHA-256 runs on the OpenSSLApiWrapper singleton, where a failed
 * step ends the process; MD5 runs on OpenSSL's EVP calls in DigestFile, where a failed step gives
 * an empty string. Files are read through a FilePtr, which closes them on every return path.
 */
#include "util/misc/hash_util.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <memory>
#include <sstream>

#include <glog/logging.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "open_util/base/openssl_api_wrapper.h"
#include "util/misc/base64_escape.h"

namespace velantra::util::misc {
namespace {

std::string Hmac(const EVP_MD* md, const std::string& message,
                 const std::string& key) {
  // HMAC writes straight into this buffer, so it must have the digest's full size beforehand.
  std::string result(EVP_MD_size(md), '\0');
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
       reinterpret_cast<unsigned char*>(result.data()), &len);
  return result;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Deleter of FilePtr. fclose returns 0 on success, so a failed close is fatal. unique_ptr skips
// its deleter for a null pointer, so a file that did not open never gets here.
void CloseFile(FILE* file) {
  CHECK(!TEMP_FAILURE_RETRY(fclose(file)))
      << "!TEMP_FAILURE_RETRY(fclose(file)) " << strerror(errno);
}

using FilePtr = std::unique_ptr<FILE, decltype(&CloseFile)>;

FilePtr OpenForDigest(const std::string& path) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) {
    PLOG(ERROR) << "Got error while trying to open " + path;
  }
  return FilePtr(file, &CloseFile);
}

// Streams the file through `md` in 4096-byte chunks; empty on any failure.
std::string DigestFile(const std::string& path, const EVP_MD* md) {
  FilePtr file = OpenForDigest(path);
  if (!file) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                              &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return {};
  char buf[4096];
  size_t bytes_read;
  // fread returns 0 at the end of the file and on a read error alike; the ferror test below tells
  // them apart, or a partial digest would pass for the whole file's. An empty file skips the loop
  // and still gets a digest, so an empty result means failure.
  while ((bytes_read = fread(buf, 1, sizeof(buf), file.get())) > 0) {
    if (EVP_DigestUpdate(ctx.get(), buf, bytes_read) != 1) return {};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &digest_len) != 1) return {};
  if (ferror(file.get())) return {};
  return HexEncode(std::string(reinterpret_cast<char*>(digest), digest_len));
}

}  // namespace

std::string CalculateHMACDigest(const std::string& message,
                                const std::string& key) {
  return Hmac(EVP_sha256(), message, key);
}

std::string CalculateHMACSHA1Digest(const std::string& message,
                                    const std::string& key) {
  return Hmac(EVP_sha1(), message, key);
}

std::string HexEncode(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    // Where char is signed, a byte such as 0xAF would be negative and its shift would index before
    // the table. As unsigned it is 175: 175 >> 4 is 10 ('a') and the low four bits are 15 ('f').
    const unsigned char c = static_cast<unsigned char>(ch);
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0F]);
  }
  return out;
}

bool HexDecode(const std::string& hex, std::string* dest) {
  if (hex.empty() || hex.size() % 2 != 0) return false;
  // Bytes are collected apart from dest, so a bad pair late in the text leaves nothing half
  // appended. The pair "4a" gives hi 4 and lo 10, hence the byte 0x4A.
  std::string decoded;
  decoded.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexValue(hex[i]);
    const int lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    decoded.push_back(static_cast<char>((hi << 4) | lo));
  }
  dest->append(decoded);
  return true;
}

std::string CalculateSha256Ascii(const std::string& str) {
  auto* openssl_wrapper = OpenSSLApiWrapper::Singleton();
  SHA256_CTX sha256;
  std::string hash(SHA256_DIGEST_LENGTH, '\0');
  CHECK(openssl_wrapper->SHA256_Init(&sha256));
  CHECK(openssl_wrapper->SHA256_Update(&sha256, str.c_str(), str.size()));
  CHECK(openssl_wrapper->SHA256_Final(
      reinterpret_cast<unsigned char*>(hash.data()), &sha256));
  return HexEncode(hash);
}

std::string EncodeBase64(const std::string& bytes) {
  std::string out;
  googleapis::strings::Base64Escape(bytes, &out);
  return out;
}

std::string CalculateFileSha256Ascii(const std::string& path) {
  FilePtr file = OpenForDigest(path);
  if (!file) return {};
  auto* openssl_wrapper = OpenSSLApiWrapper::Singleton();
  SHA256_CTX sha256;
  CHECK(openssl_wrapper->SHA256_Init(&sha256));
  char buf[4096];
  size_t bytes_read;
  while ((bytes_read = fread(buf, 1, sizeof(buf), file.get())) > 0) {
    CHECK(openssl_wrapper->SHA256_Update(&sha256, buf, bytes_read));
  }
  std::string hash(SHA256_DIGEST_LENGTH, '\0');
  CHECK(openssl_wrapper->SHA256_Final(
      reinterpret_cast<unsigned char*>(hash.data()), &sha256));
  if (ferror(file.get())) return {};
  return HexEncode(hash);
}

std::string CalculateFileMD5Ascii(const std::string& path) {
  return DigestFile(path, EVP_md5());
}

std::string ConvertTimestampFormat(const std::string& timestamp,
                                   const char* in_format,
                                   const char* out_format) {
  struct tm tm_value = {};
  strptime(timestamp.c_str(), in_format, &tm_value);
  char buf[100] = {};
  // strftime returns 0 when the text and its final NUL do not fit in the buffer, and the result is
  // then an empty string.
  const size_t len = strftime(buf, sizeof(buf), out_format, &tm_value);
  return std::string(buf, len);
}

int64_t GetEpochFromTimestamp(const std::string& format,
                              const std::string& timestamp) {
  // tm_isdst stays 0, so mktime takes the time as standard time even in summer.
  struct tm tm_value = {};
  std::istringstream in(timestamp);
  in >> std::get_time(&tm_value, format.c_str());
  if (in.fail()) return -1;
  return static_cast<int64_t>(mktime(&tm_value));
}

int64_t GetEpochFromTimestamp(const std::string& format,
                              const unsigned char* timestamp) {
  // A std::string cannot be built from a null pointer, so null is answered first.
  if (timestamp == nullptr) return -1;
  return GetEpochFromTimestamp(format,
                               std::string(reinterpret_cast<const char*>(timestamp)));
}

}  // namespace velantra::util::misc
