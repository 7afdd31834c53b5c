/*
 * Holds the plain data passed to and from four EC2 describe calls: subnets, security groups,
 * volumes and a volume's attribute. A request struct goes in, a reader turns the XML reply body
 * into the matching result struct, and the outcome aliases carry either that result or an error to
 * the caller or to an asynchronous handler. The three listing calls page: the `NextToken` of a
 * result goes into the next request, which otherwise repeats the same criteria. The structs have
 * no behaviour and check nothing themselves.
 */
#pragma once

// EC2 subnet and security-group descriptions of the client layer, and the
// readers of their reply bodies.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kavix/cloud/connectors/aws/sdk/aws_error.h"

namespace Aws::EC2 {

// The forward declaration is enough because the handler aliases below only take a pointer to the
// client; code that calls through the pointer needs the full class.
class EC2Client;

// EC2 accepts a resource when one of `Values` matches, while several filters in one request must
// all match.
struct Filter {
  std::string Name;
  std::vector<std::string> Values;
};

struct Subnet {
  std::string SubnetId;
  std::string VpcId;
  std::string CidrBlock;
  std::string AvailabilityZone;
};

struct DescribeSubnetsRequest {
  std::vector<std::string> SubnetIds;
  std::vector<Filter> Filters;
  int MaxResults = 0;
  std::string NextToken;
};

// An empty `NextToken` marks the last page; a page may hold few or no entries and still have a
// successor, so loop on the token and not on the size of the list.
struct DescribeSubnetsResult {
  std::vector<Subnet> Subnets;
  std::string NextToken;
};

struct SecurityGroup {
  std::string GroupId;
  std::string GroupName;
  std::string VpcId;
  std::string Description;
};

struct DescribeSecurityGroupsRequest {
  std::vector<std::string> GroupIds;
  std::vector<Filter> Filters;
  int MaxResults = 0;
  std::string NextToken;
};

struct DescribeSecurityGroupsResult {
  std::vector<SecurityGroup> SecurityGroups;
  std::string NextToken;
};

struct VolumeAttachment {
  std::string Device;
  std::string InstanceId;
  bool DeleteOnTermination = false;
  std::string AttachTime;  // ISO 8601, as EC2 writes it
};

// The flags and numbers have initialisers, so a default-constructed volume reads as unencrypted
// with zero size instead of holding indeterminate values.
struct Volume {
  std::string VolumeId;
  std::string SnapshotId;
  bool Encrypted = false;
  std::string KmsKeyId;
  std::string CreateTime;  // ISO 8601
  std::string State;       // "creating", "available", "in-use", ...
  int32_t Size = 0;        // GiB
  std::string VolumeType;
  int32_t Iops = 0;
  int32_t Throughput = 0;
  std::vector<VolumeAttachment> Attachments;
  // A vector of pairs keeps insertion order and does not enforce unique keys; finding a tag takes
  // a linear scan.
  std::vector<std::pair<std::string, std::string>> Tags;  // key, value
};

struct DescribeVolumesRequest {
  std::vector<std::string> VolumeIds;
  std::vector<Filter> Filters;
  int MaxResults = 0;
  std::string NextToken;
};

struct DescribeVolumesResult {
  std::vector<Volume> Volumes;
  std::string NextToken;
};

struct ProductCode {
  std::string ProductCodeId;
  std::string ProductCodeType;  // "devpay", "marketplace"
};

struct DescribeVolumeAttributeRequest {
  std::string VolumeId;
  std::string Attribute;  // "productCodes", "autoEnableIO"
};

struct DescribeVolumeAttributeResult {
  std::string VolumeId;
  std::vector<ProductCode> ProductCodes;
};

// Each reader is false, with `error` set, when the body is not that reply.
bool ParseDescribeSubnets(const std::string& xml, DescribeSubnetsResult* out, std::string* error);
bool ParseDescribeSecurityGroups(const std::string& xml, DescribeSecurityGroupsResult* out,
                                 std::string* error);
bool ParseDescribeVolumes(const std::string& xml, DescribeVolumesResult* out, std::string* error);
bool ParseDescribeVolumeAttribute(const std::string& xml, DescribeVolumeAttributeResult* out,
                                  std::string* error);

using DescribeSubnetsOutcome = Client::Outcome<DescribeSubnetsResult>;
using DescribeSecurityGroupsOutcome = Client::Outcome<DescribeSecurityGroupsResult>;
using DescribeVolumesOutcome = Client::Outcome<DescribeVolumesResult>;
using DescribeVolumeAttributeOutcome = Client::Outcome<DescribeVolumeAttributeResult>;
using DescribeVolumesResponseReceivedHandler = std::function<void(
    const EC2Client*, const DescribeVolumesRequest&, const DescribeVolumesOutcome&)>;
using DescribeVolumeAttributeResponseReceivedHandler =
    std::function<void(const EC2Client*, const DescribeVolumeAttributeRequest&,
                       const DescribeVolumeAttributeOutcome&)>;
using DescribeSubnetsResponseReceivedHandler = std::function<void(
    const EC2Client*, const DescribeSubnetsRequest&, const DescribeSubnetsOutcome&)>;
using DescribeSecurityGroupsResponseReceivedHandler = std::function<void(
    const EC2Client*, const DescribeSecurityGroupsRequest&, const DescribeSecurityGroupsOutcome&)>;

}  // namespace Aws::EC2
