#pragma once

// Where a client takes the credentials it signs each request with.

#include <memory>
#include <mutex>
#include <string>

#include "kavix/cloud/connectors/aws/sdk/aws_credentials.h"

namespace Aws::Auth {

class AWSCredentialsProvider {
 public:
  virtual ~AWSCredentialsProvider() = default;
  // Empty credentials when none can be had; the request then fails with a
  // clear error instead of going out unsigned.
  virtual AWSCredentials GetAWSCredentials() = 0;
  // Why the last call had none (no secret in it); empty when unknown.
  virtual std::string LastError() const { return std::string(); }
};

// Fixed key pair (and session token).
class SimpleAWSCredentialsProvider : public AWSCredentialsProvider {
 public:
  explicit SimpleAWSCredentialsProvider(AWSCredentials credentials)
      : credentials_(std::move(credentials)) {}
  AWSCredentials GetAWSCredentials() override { return credentials_; }

 private:
  const AWSCredentials credentials_;
};

}  // namespace Aws::Auth
