#pragma once

// The service side of Signature Version 4: takes a request apart, rebuilds
// the canonical request from what arrived and compares the signature with
// the one the secret key gives.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velantra::kavix::cloud::aws::testing {

struct SigV4Request {
  std::string method;
  std::string target;  // path and query, as sent
  std::map<std::string, std::string> headers;  // names lower case
  std::string body;
};

// The parts of an "AWS4-HMAC-SHA256 Credential=..." header.
struct SigV4Authorization {
  std::string access_key_id;
  std::string date;     // yyyymmdd of the scope
  std::string region;
  std::string service;
  std::vector<std::string> signed_headers;
  std::string signature;
};

// False when `header` is not a well-formed SigV4 Authorization value.
bool ParseSigV4Authorization(const std::string& header, SigV4Authorization* out);

// The canonical request as the signer must have built it. `s3`: the path
// is taken as sent (no second encoding) and the payload hash is the
// x-amz-content-sha256 header's.
std::string CanonicalRequest(const SigV4Request& req, const SigV4Authorization& auth, bool s3);

// "20150830T123600Z" -> seconds since the epoch; -1 when malformed.
int64_t ParseAmzDate(const std::string& text);
std::string FormatAmzDate(int64_t epoch_secs);
// `epoch_secs` in UTC after a strftime `format`.
std::string FormatUtc(int64_t epoch_secs, const char* format);

// The hex signature of `req` under `secret`, from its amz date.
std::string ExpectedSignature(const SigV4Request& req, const SigV4Authorization& auth,
                              const std::string& secret, const std::string& amz_date, bool s3);

std::string Sha256Hex(const std::string& data);
bool ConstantTimeEquals(const std::string& a, const std::string& b);

}  // namespace velantra::kavix::cloud::aws::testing
