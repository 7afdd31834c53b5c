#pragma once

// The default credentials chain: the environment, the shared credentials
// file, then the instance metadata service (IMDSv2). The first that has a
// key pair wins.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/aws/sdk/aws_credentials_provider.h"

namespace Aws::Auth {

// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN.
class EnvironmentAWSCredentialsProvider : public AWSCredentialsProvider {
 public:
  AWSCredentials GetAWSCredentials() override;
};

// The profile (AWS_PROFILE, else "default") of the file named by
// AWS_SHARED_CREDENTIALS_FILE, else $HOME/.aws/credentials.
class ProfileConfigFileAWSCredentialsProvider : public AWSCredentialsProvider {
 public:
  ProfileConfigFileAWSCredentialsProvider() = default;
  explicit ProfileConfigFileAWSCredentialsProvider(std::string profile)
      : profile_(std::move(profile)) {}
  AWSCredentials GetAWSCredentials() override;

  // The profile's keys of an INI text; empty when it has none.
  static AWSCredentials ParseProfile(const std::string& text, const std::string& profile);

 private:
  std::string profile_;
};

// The role credentials of the instance: a session token by PUT
// /latest/api/token, the role name and its credentials by GET under
// /latest/meta-data/iam/security-credentials/. The endpoint is
// AWS_EC2_METADATA_SERVICE_ENDPOINT, else http://169.254.169.254; nothing is
// asked when AWS_EC2_METADATA_DISABLED is "true". Credentials are kept until
// five minutes before their expiry.
class InstanceProfileCredentialsProvider : public AWSCredentialsProvider {
 public:
  static constexpr int64_t kRefreshBeforeExpiryMillis = 5 * 60 * 1000;
  static constexpr long kTimeoutMsecs = 1000;

  AWSCredentials GetAWSCredentials() override;

  // Reads the role credentials document; false, with `error` set (never
  // to any secret), when it is malformed or not a success.
  static bool ParseCredentials(const std::string& json, AWSCredentials* out,
                               std::string* error);

 private:
  std::mutex mu_;
  AWSCredentials cached_;
};

class DefaultAWSCredentialsProviderChain : public AWSCredentialsProvider {
 public:
  DefaultAWSCredentialsProviderChain();
  AWSCredentials GetAWSCredentials() override;

 private:
  std::vector<std::shared_ptr<AWSCredentialsProvider>> providers_;
};

}  // namespace Aws::Auth
