#pragma once

// Where a stack update's template travels: inline up to one limit, through
// an S3 object up to another, and the URL CloudFormation reads it from.

#include <cstdint>
#include <string>

#include "kavix/cloud/base/cloud_cluster.pb.h"

namespace velantra::kavix::cloud::aws {

struct TemplateSizeLimits {
  int64_t inline_bytes;
  int64_t s3_bytes;
};

// The description's limits; one left 0 is CloudFormation's own (51 200
// bytes inline, 1 048 576 through S3).
TemplateSizeLimits TemplateLimitsOf(const AWSCloudClusterInfo& aws);

// The virtual-hosted URL https://{bucket}.s3.{region}.{domain}/{key}, the
// form every region serves.
std::string TemplateObjectUrl(const std::string& bucket, const std::string& region,
                              const std::string& key);

// The key of a template object: "cftemplate" and the milliseconds since
// the epoch.
std::string NewTemplateObjectKey();

}  // namespace velantra::kavix::cloud::aws
