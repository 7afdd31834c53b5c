// EC2 DescribeSubnets and DescribeSecurityGroups of the client layer.

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/query_call.h"
#include "kavix/cloud/connectors/aws/sdk/xml_reader.h"

namespace Aws::EC2 {
namespace {

constexpr char kVersion[] = "2016-11-15";

void AddCommon(Query::QueryParams* p, const std::vector<Filter>& filters, int max_results,
               const std::string& next_token) {
  for (const auto& f : filters) p->AddFilter(f.Name, f.Values);
  if (max_results > 0) p->Add("MaxResults", std::to_string(max_results));
  if (!next_token.empty()) p->Add("NextToken", next_token);
}

}  // namespace

bool ParseDescribeSubnets(const std::string& xml, DescribeSubnetsResult* out,
                          std::string* error) {
  const auto doc = Utils::Xml::XmlDocument::CreateFromXmlString(xml);
  const auto root = Client::ReplyRoot(doc, "DescribeSubnetsResponse", error);
  if (root.IsNull()) return false;
  out->Subnets.clear();
  for (const auto& item : root.FirstChild("subnetSet").Children("item")) {
    Subnet s;
    s.SubnetId = item.ChildText("subnetId");
    s.VpcId = item.ChildText("vpcId");
    s.CidrBlock = item.ChildText("cidrBlock");
    s.AvailabilityZone = item.ChildText("availabilityZone");
    out->Subnets.push_back(std::move(s));
  }
  out->NextToken = root.ChildText("nextToken");
  return true;
}

bool ParseDescribeSecurityGroups(const std::string& xml, DescribeSecurityGroupsResult* out,
                                 std::string* error) {
  const auto doc = Utils::Xml::XmlDocument::CreateFromXmlString(xml);
  const auto root = Client::ReplyRoot(doc, "DescribeSecurityGroupsResponse", error);
  if (root.IsNull()) return false;
  out->SecurityGroups.clear();
  for (const auto& item : root.FirstChild("securityGroupInfo").Children("item")) {
    SecurityGroup g;
    g.GroupId = item.ChildText("groupId");
    g.GroupName = item.ChildText("groupName");
    g.VpcId = item.ChildText("vpcId");
    g.Description = item.ChildText("groupDescription");
    out->SecurityGroups.push_back(std::move(g));
  }
  out->NextToken = root.ChildText("nextToken");
  return true;
}

DescribeSubnetsOutcome EC2Client::DescribeSubnets(const DescribeSubnetsRequest& request) const {
  Query::QueryParams p("DescribeSubnets", kVersion);
  p.AddList("SubnetId", request.SubnetIds, /*ec2=*/true);
  AddCommon(&p, request.Filters, request.MaxResults, request.NextToken);
  return Client::QueryCall(*this, p, "DescribeSubnets", &ParseDescribeSubnets);
}

void EC2Client::DescribeSubnetsAsync(const DescribeSubnetsRequest& request,
                                     const DescribeSubnetsResponseReceivedHandler& handler) const {
  Client::SubmitCall(this, "DescribeSubnets", request, handler,
                 [this](const DescribeSubnetsRequest& r) { return DescribeSubnets(r); });
}

DescribeSecurityGroupsOutcome EC2Client::DescribeSecurityGroups(
    const DescribeSecurityGroupsRequest& request) const {
  Query::QueryParams p("DescribeSecurityGroups", kVersion);
  p.AddList("GroupId", request.GroupIds, /*ec2=*/true);
  AddCommon(&p, request.Filters, request.MaxResults, request.NextToken);
  return Client::QueryCall(*this, p, "DescribeSecurityGroups", &ParseDescribeSecurityGroups);
}

void EC2Client::DescribeSecurityGroupsAsync(
    const DescribeSecurityGroupsRequest& request,
    const DescribeSecurityGroupsResponseReceivedHandler& handler) const {
  Client::SubmitCall(this, "DescribeSecurityGroups", request, handler,
                 [this](const DescribeSecurityGroupsRequest& r) {
                   return DescribeSecurityGroups(r);
                 });
}

}  // namespace Aws::EC2
