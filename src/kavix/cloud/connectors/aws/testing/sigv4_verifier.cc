/*
 * Recomputes AWS Signature Version 4 on the receiving side, so that a request can be checked
 * against a known secret key. ParseSigV4Authorization splits the Authorization header into scope,
 * signed header names and signature. ExpectedSignature takes those parts with the request, has
 * CanonicalRequest rebuild the signed text, and signs its hash with a key derived from the secret.
 * Comparing the two signatures, and judging how old the request is, is left to the caller, with
 * ConstantTimeEquals and ParseAmzDate as the tools.
 */
#include "kavix/cloud/connectors/aws/testing/sigv4_verifier.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <sstream>
#include <utility>

#include "kavix/cloud/connectors/testing/stand_in_server.h"
#include "marvend/base/uri_encode.h"

namespace velantra::kavix::cloud::aws::testing {
namespace {

// Writes two lower-case digits per byte, high half first, so 0xAF becomes "af". The case matters
// because signatures and hashes are compared as text.
std::string Hex(const unsigned char* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Header values: trimmed, inner runs of blanks folded to one.
std::string CanonicalValue(const std::string& value) {
  // Trimming first means a blank is only ever met after some other character. Tabs are stored as
  // spaces, so checking for a trailing space catches mixed runs too: "a", space, tab, "b" becomes
  // "a b".
  std::string out;
  for (char c : Trim(value)) {
    if ((c == ' ' || c == '\t') && !out.empty() && out.back() == ' ') continue;
    out.push_back(c == '\t' ? ' ' : c);
  }
  return out;
}

// Decoding and then encoding again brings differently escaped spellings of a parameter to one
// form. A parameter without "=" is written with an empty value, so "acl" becomes "acl=".
std::string CanonicalQuery(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::stringstream ss(query);
  for (std::string pair; std::getline(ss, pair, '&');) {
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::string name = marvend::UriDecode(pair.substr(0, eq));
    std::string value = eq == std::string::npos ? "" : marvend::UriDecode(pair.substr(eq + 1));
    // A signature cannot cover itself, so this parameter is left out of the signed text.
    if (name == "X-Amz-Signature") continue;
    pairs.emplace_back(marvend::UriEncode(name, true), marvend::UriEncode(value, true));
  }
  // Sorted after encoding, by name and then by value, so the order in which the parameters arrived
  // has no effect.
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) out += (out.empty() ? "" : "&") + name + "=" + value;
  return out;
}

// Non-S3 services sign the path with its segments encoded once more and
// dot segments removed.
std::string CanonicalPath(const std::string& raw, bool s3) {
  if (raw.empty()) return "/";
  if (s3) return raw;
  std::vector<std::string> segments;
  std::stringstream ss(raw);
  for (std::string seg; std::getline(ss, seg, '/');) {
    // Empty segments come from the leading slash and from doubled slashes. As an example of the
    // whole loop, "/a//./b/../c/" leaves "a" and "c" and ends up as "/a/c/".
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." at the root has nothing to remove and is dropped.
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  std::string out;
  // The segments are still in their escaped form here, so the "%20" of a sent path becomes
  // "%2520".
  for (const auto& seg : segments) out += "/" + marvend::UriEncode(seg, true);
  if (out.empty() || (raw.size() > 1 && raw.back() == '/')) out += "/";
  return out;
}

}  // namespace

std::string Sha256Hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return Hex(digest, sizeof(digest));
}

// The lengths must agree first, since CRYPTO_memcmp reads the same number of bytes from both
// strings. Its running time does not depend on where they differ.
bool ConstantTimeEquals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The parts may come in any order, with blanks after the commas. `out` is filled in as the checks
// go on, so its contents mean something only when the result is true.
bool ParseSigV4Authorization(const std::string& header, SigV4Authorization* out) {
  static const std::string kScheme = "AWS4-HMAC-SHA256 ";
  if (header.compare(0, kScheme.size(), kScheme) != 0) return false;
  std::map<std::string, std::string> parts;
  std::stringstream ss(header.substr(kScheme.size()));
  for (std::string part; std::getline(ss, part, ',');) {
    part = Trim(part);
    const size_t eq = part.find('=');
    if (eq == std::string::npos) return false;
    parts[part.substr(0, eq)] = part.substr(eq + 1);
  }
  if (!parts.count("Credential") || !parts.count("SignedHeaders") || !parts.count("Signature")) {
    return false;
  }
  std::vector<std::string> scope;
  std::stringstream cs(parts["Credential"]);
  for (std::string piece; std::getline(cs, piece, '/');) scope.push_back(piece);
  // The credential must split into key id, eight-character date, region, service and the fixed
  // terminator "aws4_request".
  if (scope.size() != 5 || scope[4] != "aws4_request" || scope[1].size() != 8) return false;
  out->access_key_id = scope[0];
  out->date = scope[1];
  out->region = scope[2];
  out->service = scope[3];
  out->signed_headers.clear();
  std::stringstream hs(parts["SignedHeaders"]);
  for (std::string name; std::getline(hs, name, ';');) {
    if (name.empty()) return false;
    out->signed_headers.push_back(name);
  }
  out->signature = parts["Signature"];
  return !out->signed_headers.empty() && !out->signature.empty();
}

// Joins method, path, query, headers, header names and payload hash with newlines. Each separator
// counts, as a single differing byte changes the signature.
std::string CanonicalRequest(const SigV4Request& req, const SigV4Authorization& auth, bool s3) {
  const size_t q = req.target.find('?');
  std::string out = req.method + "\n" + CanonicalPath(req.target.substr(0, q), s3) + "\n" +
                    (q == std::string::npos ? "" : CanonicalQuery(req.target.substr(q + 1))) +
                    "\n";
  std::string names;
  for (const auto& name : auth.signed_headers) {
    auto it = req.headers.find(name);
    // Headers follow the order of the signed list. One that is listed but did not arrive
    // contributes an empty value.
    out += name + ":" + (it == req.headers.end() ? "" : CanonicalValue(it->second)) + "\n";
    names += (names.empty() ? "" : ";") + name;
  }
  out += "\n" + names + "\n";
  auto hash = req.headers.find("x-amz-content-sha256");
  // An S3 request without the hash header falls back to hashing the body, as for other services.
  out += s3 && hash != req.headers.end() ? hash->second : Sha256Hex(req.body);
  return out;
}

int64_t ParseAmzDate(const std::string& text) {
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') return -1;
  // Checking for digits first ensures that the stoi calls below cannot throw.
  for (size_t i = 0; i < 15; ++i) {
    if (i != 8 && !std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
  }
  std::tm tm{};
  tm.tm_year = std::stoi(text.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(text.substr(4, 2)) - 1;
  tm.tm_mday = std::stoi(text.substr(6, 2));
  tm.tm_hour = std::stoi(text.substr(9, 2));
  tm.tm_min = std::stoi(text.substr(11, 2));
  tm.tm_sec = std::stoi(text.substr(13, 2));
  // Second 60 is let through for leap seconds. Days are checked only against 31, and timegm
  // carries any excess into the next month.
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60) {
    return -1;
  }
  // timegm reads the fields as UTC whatever the local time zone is: 20150830T123600Z gives
  // 1440938160.
  return timegm(&tm);
}

std::string FormatUtc(int64_t epoch_secs, const char* format) {
  const time_t t = static_cast<time_t>(epoch_secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The formatted text and its closing null must fit in these 64 bytes; the amz date form needs
  // 17.
  char buf[64];
  strftime(buf, sizeof(buf), format, &tm);
  return buf;
}

std::string FormatAmzDate(int64_t epoch_secs) { return FormatUtc(epoch_secs, "%Y%m%dT%H%M%SZ"); }

std::string ExpectedSignature(const SigV4Request& req, const SigV4Authorization& auth,
                              const std::string& secret, const std::string& amz_date, bool s3) {
  const std::string scope =
      auth.date + "/" + auth.region + "/" + auth.service + "/aws4_request";
  const std::string to_sign = "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope + "\n" +
                              Sha256Hex(CanonicalRequest(req, auth, s3));
  // Each HMAC result is the key of the next step, in the fixed order date, region, service,
  // terminator, which ties the final key to that one scope.
  std::string key = ::velantra::kavix::cloud::testing::HmacSha256("AWS4" + secret, auth.date);
  key = ::velantra::kavix::cloud::testing::HmacSha256(key, auth.region);
  key = ::velantra::kavix::cloud::testing::HmacSha256(key, auth.service);
  key = ::velantra::kavix::cloud::testing::HmacSha256(key, "aws4_request");
  const std::string sig = ::velantra::kavix::cloud::testing::HmacSha256(key, to_sign);
  return Hex(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
}

}  // namespace velantra::kavix::cloud::aws::testing
