#pragma once

// EC2 subnet and security-group descriptions of the client layer, and the
// readers of their reply bodies.

#include <functional>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/aws/sdk/aws_error.h"

namespace Aws::EC2 {

class EC2Client;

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

// Each reader is false, with `error` set, when the body is not that reply.
bool ParseDescribeSubnets(const std::string& xml, DescribeSubnetsResult* out, std::string* error);
bool ParseDescribeSecurityGroups(const std::string& xml, DescribeSecurityGroupsResult* out,
                                 std::string* error);

using DescribeSubnetsOutcome = Client::Outcome<DescribeSubnetsResult>;
using DescribeSecurityGroupsOutcome = Client::Outcome<DescribeSecurityGroupsResult>;
using DescribeSubnetsResponseReceivedHandler = std::function<void(
    const EC2Client*, const DescribeSubnetsRequest&, const DescribeSubnetsOutcome&)>;
using DescribeSecurityGroupsResponseReceivedHandler = std::function<void(
    const EC2Client*, const DescribeSecurityGroupsRequest&, const DescribeSecurityGroupsOutcome&)>;

}  // namespace Aws::EC2
