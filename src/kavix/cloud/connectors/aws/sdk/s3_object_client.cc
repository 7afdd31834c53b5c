// S3 PutObject and DeleteObject of the client layer.

#include <istream>
#include <iterator>
#include <sstream>

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/query_call.h"

namespace Aws::S3 {
namespace {

// The request for `key` of `bucket`, addressed as the client addresses
// buckets.
Http::HttpRequest ObjectRequest(const S3Client& client, Http::HttpMethod method,
                                const std::string& bucket, const std::string& key) {
  Http::HttpRequest r;
  r.method = method;
  const std::string& endpoint = client.endpoint();
  const bool virtual_host = client.use_virtual_addressing() &&
                            client.config().endpointOverride.empty() &&
                            IsVirtualHostBucket(bucket);
  if (virtual_host) {
    r.host = bucket + "." + endpoint;
    r.scheme = client.config().scheme;
    r.path = "/" + key;
  } else {
    // MakeRequest fills in the endpoint's host and port.
    r.path = "/" + bucket + "/" + key;
  }
  return r;
}

}  // namespace

bool IsVirtualHostBucket(const std::string& bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(bucket.front()) || !alnum(bucket.back())) return false;
  for (const char c : bucket) {
    if (!alnum(c) && c != '-') return false;
  }
  return true;
}

PutObjectOutcome S3Client::PutObject(const PutObjectRequest& request) const {
  Http::HttpRequest r = ObjectRequest(*this, Http::HttpMethod::HTTP_PUT, request.Bucket,
                                      request.Key);
  if (request.Body) {
    std::ostringstream body;
    body << request.Body->rdbuf();
    r.body = body.str();
  }
  r.SetHeader("Content-Type", "binary/octet-stream");
  const auto reply = MakeRequest(std::move(r));
  if (!reply.IsSuccess()) return reply.GetError();
  PutObjectResult result;
  for (const auto& [name, value] : reply.GetResult().headers) {
    if (Utils::StringUtils::ToLower(name) == "etag") result.ETag = value;
  }
  return result;
}

void S3Client::PutObjectAsync(const PutObjectRequest& request,
                              const PutObjectResponseReceivedHandler& handler) const {
  Client::SubmitCall(this, "PutObject", request, handler,
                     [this](const PutObjectRequest& r) { return PutObject(r); });
}

DeleteObjectOutcome S3Client::DeleteObject(const DeleteObjectRequest& request) const {
  const auto reply = MakeRequest(
      ObjectRequest(*this, Http::HttpMethod::HTTP_DELETE, request.Bucket, request.Key));
  if (!reply.IsSuccess()) return reply.GetError();
  return Client::NoResult();
}

void S3Client::DeleteObjectAsync(const DeleteObjectRequest& request,
                                 const DeleteObjectResponseReceivedHandler& handler) const {
  Client::SubmitCall(this, "DeleteObject", request, handler,
                     [this](const DeleteObjectRequest& r) { return DeleteObject(r); });
}

}  // namespace Aws::S3
