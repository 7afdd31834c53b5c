#pragma once

// A key pair, with the session token of temporary credentials and their
// expiry. No text form: secrets never reach a log line.

#include <cstdint>
#include <string>

#include "kavix/cloud/connectors/aws/sdk/date_time.h"

namespace Aws::Auth {

class AWSCredentials {
 public:
  AWSCredentials() = default;
  AWSCredentials(std::string access_key_id, std::string secret_key,
                 std::string session_token = "",
                 Utils::DateTime expiration = Utils::DateTime(kNeverMillis))
      : access_key_id_(std::move(access_key_id)),
        secret_key_(std::move(secret_key)),
        session_token_(std::move(session_token)),
        expiration_(expiration) {}

  // Far in the future: long-term keys do not expire.
  static constexpr int64_t kNeverMillis = INT64_MAX / 2;

  const std::string& GetAWSAccessKeyId() const { return access_key_id_; }
  const std::string& GetAWSSecretKey() const { return secret_key_; }
  const std::string& GetSessionToken() const { return session_token_; }
  const Utils::DateTime& GetExpiration() const { return expiration_; }
  void SetAWSAccessKeyId(std::string v) { access_key_id_ = std::move(v); }
  void SetAWSSecretKey(std::string v) { secret_key_ = std::move(v); }
  void SetSessionToken(std::string v) { session_token_ = std::move(v); }
  void SetExpiration(Utils::DateTime v) { expiration_ = v; }

  // Both halves of the key pair are missing.
  bool IsEmpty() const { return access_key_id_.empty() && secret_key_.empty(); }
  bool IsExpired(const Utils::DateTime& now) const { return expiration_ <= now; }

 private:
  std::string access_key_id_;
  std::string secret_key_;
  std::string session_token_;
  Utils::DateTime expiration_{kNeverMillis};
};

}  // namespace Aws::Auth
