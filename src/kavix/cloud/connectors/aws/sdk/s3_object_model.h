#pragma once

// S3 object upload and removal of the client layer.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "kavix/cloud/connectors/aws/sdk/aws_error.h"

namespace Aws::S3 {

class S3Client;

struct PutObjectRequest {
  std::string Bucket;
  std::string Key;
  // Read from its read position to its end.
  std::shared_ptr<std::iostream> Body;
};

struct PutObjectResult {
  std::string ETag;
};

struct DeleteObjectRequest {
  std::string Bucket;
  std::string Key;
};

using PutObjectOutcome = Client::Outcome<PutObjectResult>;
using DeleteObjectOutcome = Client::Outcome<Client::NoResult>;
using PutObjectResponseReceivedHandler =
    std::function<void(const S3Client*, const PutObjectRequest&, const PutObjectOutcome&)>;
using DeleteObjectResponseReceivedHandler =
    std::function<void(const S3Client*, const DeleteObjectRequest&, const DeleteObjectOutcome&)>;

// Whether `bucket` can be the first label of an HTTPS host name: 3 to 63
// lower-case letters, digits and '-', starting and ending alphanumeric.
bool IsVirtualHostBucket(const std::string& bucket);

}  // namespace Aws::S3
