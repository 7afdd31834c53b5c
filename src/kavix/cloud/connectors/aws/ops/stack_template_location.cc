/*
 * Picks the size limits for a stack template and builds the key and URL of its S3 object. The
 * functions share no state, and the URL takes bucket, region and key as given, without escaping
 * them.
 */
#include "kavix/cloud/connectors/aws/ops/stack_template_location.h"

#include "kavix/cloud/connectors/aws/sdk/aws_client.h"
#include "open_util/base/walltime.h"

namespace velantra::kavix::cloud::aws {

namespace {

constexpr int64_t kDefaultInlineLimitBytes = 51200;
constexpr int64_t kDefaultS3LimitBytes = 1048576;

}  // namespace

// Each limit falls back on its own, and a negative value counts as unset just like 0: inline -1
// with S3 2000 gives {51200, 2000}.
TemplateSizeLimits TemplateLimitsOf(const AWSCloudClusterInfo& aws) {
  return {aws.max_cf_template_size_supported_inline() > 0
              ? aws.max_cf_template_size_supported_inline()
              : kDefaultInlineLimitBytes,
          aws.max_cf_template_size_supported_s3_bucket() > 0
              ? aws.max_cf_template_size_supported_s3_bucket()
              : kDefaultS3LimitBytes};
}

std::string TemplateObjectUrl(const std::string& bucket, const std::string& region,
                              const std::string& key) {
  return "https://" + bucket + ".s3." + region + "." +
         Aws::Client::AWSClient::DomainOfRegion(region) + "/" + key;
}

std::string NewTemplateObjectKey() {
  // Integer division drops the microseconds: 1700000000123456 gives "cftemplate1700000000123".
  return "cftemplate" + std::to_string(WallTime::NowUsecs() / 1000);
}

}  // namespace velantra::kavix::cloud::aws
