// EC2 DescribeSubnets and DescribeSecurityGroups of the client layer.

#include <cstdlib>

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/query_call.h"
#include "kavix/cloud/connectors/aws/sdk/xml_reader.h"

namespace Aws::EC2 {
namespace {

// API version sent with each query in this client code, and the one whose element names the
// readers expect.
constexpr char kVersion[] = "2016-11-15";

// Adds what the paged Describe calls have in common. Unset values are left out of the query
// altogether: a limit of 0 or less, or an empty token, adds no parameter, so a default request
// asks for the first page at EC2's own page size.
void AddCommon(Query::QueryParams* p, const std::vector<Filter>& filters, int max_results,
               const std::string& next_token) {
  for (const auto& f : filters) p->AddFilter(f.Name, f.Values);
  if (max_results > 0) p->Add("MaxResults", std::to_string(max_results));
  if (!next_token.empty()) p->Add("NextToken", next_token);
}

}  // namespace

// The four readers here share one pattern: check the root, clear the list, copy the items, then
// take what stands beside the list. Items are copied without checking that their ids are filled.
bool ParseDescribeSubnets(const std::string& xml, DescribeSubnetsResult* out,
                          std::string* error) {
  const auto doc = Utils::Xml::XmlDocument::CreateFromXmlString(xml);
  // The expected root name keeps a reply to another action from passing as an empty list.
  // ReplyRoot is handed error, so a null root needs no message from here.
  const auto root = Client::ReplyRoot(doc, "DescribeSubnetsResponse", error);
  if (root.IsNull()) return false;
  // Comes after the root check, so a refused body leaves the caller's earlier result in place.
  out->Subnets.clear();
  for (const auto& item : root.FirstChild("subnetSet").Children("item")) {
    Subnet s;
    s.SubnetId = item.ChildText("subnetId");
    s.VpcId = item.ChildText("vpcId");
    s.CidrBlock = item.ChildText("cidrBlock");
    s.AvailabilityZone = item.ChildText("availabilityZone");
    out->Subnets.push_back(std::move(s));
  }
  // Stands beside the set and not in it. It is assigned even when empty, which ends a caller's
  // paging loop.
  out->NextToken = root.ChildText("nextToken");
  return true;
}

// Follows ParseDescribeSubnets, but the wire names are less regular: the list is called
// securityGroupInfo, and the description groupDescription.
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

// The richest of these readers, with attachments and tags nested in each volume. Times stay as
// text and numbers fall back to 0, so an odd field does not fail the reply.
bool ParseDescribeVolumes(const std::string& xml, DescribeVolumesResult* out, std::string* error) {
  const auto doc = Utils::Xml::XmlDocument::CreateFromXmlString(xml);
  const auto root = Client::ReplyRoot(doc, "DescribeVolumesResponse", error);
  if (root.IsNull()) return false;
  out->Volumes.clear();
  for (const auto& item : root.FirstChild("volumeSet").Children("item")) {
    Volume v;
    v.VolumeId = item.ChildText("volumeId");
    v.SnapshotId = item.ChildText("snapshotId");
    v.Encrypted = item.ChildText("encrypted") == "true";
    v.KmsKeyId = item.ChildText("kmsKeyId");
    v.CreateTime = item.ChildText("createTime");
    // EC2 calls this field status for volumes, although the result names it State.
    v.State = item.ChildText("status");
    // Numbers EC2 leaves out or garbles read as 0 rather than failing the
    // whole page.
    v.Size = static_cast<int32_t>(std::strtol(item.ChildText("size").c_str(), nullptr, 10));
    v.VolumeType = item.ChildText("volumeType");
    // Not every volume type has these two figures, so 0 here and in Throughput can simply mean
    // that EC2 sent none.
    v.Iops = static_cast<int32_t>(std::strtol(item.ChildText("iops").c_str(), nullptr, 10));
    v.Throughput =
        static_cast<int32_t>(std::strtol(item.ChildText("throughput").c_str(), nullptr, 10));
    for (const auto& a : item.FirstChild("attachmentSet").Children("item")) {
      // The braces fill the attachment by position: device, instance, delete flag, attach time.
      // Reordering the struct's fields could swap device and instance unnoticed, as both are
      // strings.
      v.Attachments.push_back({a.ChildText("device"), a.ChildText("instanceId"),
                               a.ChildText("deleteOnTermination") == "true",
                               a.ChildText("attachTime")});
    }
    // Reply order and repeated keys are kept as they come.
    for (const auto& t : item.FirstChild("tagSet").Children("item")) {
      v.Tags.emplace_back(t.ChildText("key"), t.ChildText("value"));
    }
    out->Volumes.push_back(std::move(v));
  }
  out->NextToken = root.ChildText("nextToken");
  return true;
}

// Reads the product codes and no other attribute. A reply about a different attribute still
// succeeds, with an empty ProductCodes list. This reply has no pages, hence no token.
bool ParseDescribeVolumeAttribute(const std::string& xml, DescribeVolumeAttributeResult* out,
                                  std::string* error) {
  const auto doc = Utils::Xml::XmlDocument::CreateFromXmlString(xml);
  const auto root = Client::ReplyRoot(doc, "DescribeVolumeAttributeResponse", error);
  if (root.IsNull()) return false;
  out->VolumeId = root.ChildText("volumeId");
  // Without this, codes of a previously read volume would stay in a reused result.
  out->ProductCodes.clear();
  for (const auto& item : root.FirstChild("productCodes").Children("item")) {
    out->ProductCodes.push_back({item.ChildText("productCode"), item.ChildText("type")});
  }
  return true;
}

// Builds the query, sends it and parses the reply in one blocking step, for one page. The string
// is the action name, and the function pointer tells QueryCall how to read the body.
DescribeVolumesOutcome EC2Client::DescribeVolumes(const DescribeVolumesRequest& request) const {
  Query::QueryParams p("DescribeVolumes", kVersion);
  // The true flag selects EC2's list numbering, VolumeId.1, VolumeId.2 and so on.
  p.AddList("VolumeId", request.VolumeIds, /*ec2=*/true);
  AddCommon(&p, request.Filters, request.MaxResults, request.NextToken);
  return Client::QueryCall(*this, p, "DescribeVolumes", &ParseDescribeVolumes);
}

// Wraps the blocking call in a lambda for SubmitCall. The lambda holds this without owning it, so
// the client must outlive the pending call; the other Async methods here rely on the same rule.
void EC2Client::DescribeVolumesAsync(const DescribeVolumesRequest& request,
                                     const DescribeVolumesResponseReceivedHandler& handler) const {
  Client::SubmitCall(this, "DescribeVolumes", request, handler,
                     [this](const DescribeVolumesRequest& r) { return DescribeVolumes(r); });
}

// Asks about one volume and one attribute. Both are sent even when empty, so a request that was
// not filled in is left for EC2 to refuse.
DescribeVolumeAttributeOutcome EC2Client::DescribeVolumeAttribute(
    const DescribeVolumeAttributeRequest& request) const {
  Query::QueryParams p("DescribeVolumeAttribute", kVersion);
  p.Add("VolumeId", request.VolumeId);
  p.Add("Attribute", request.Attribute);
  return Client::QueryCall(*this, p, "DescribeVolumeAttribute", &ParseDescribeVolumeAttribute);
}

void EC2Client::DescribeVolumeAttributeAsync(
    const DescribeVolumeAttributeRequest& request,
    const DescribeVolumeAttributeResponseReceivedHandler& handler) const {
  Client::SubmitCall(this, "DescribeVolumeAttribute", request, handler,
                     [this](const DescribeVolumeAttributeRequest& r) {
                       return DescribeVolumeAttribute(r);
                     });
}

// One page of subnets; pass the returned NextToken in the next request to go on.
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

// Same path as DescribeSubnets, with the groups chosen by id or by filter.
DescribeSecurityGroupsOutcome EC2Client::DescribeSecurityGroups(
    const DescribeSecurityGroupsRequest& request) const {
  Query::QueryParams p("DescribeSecurityGroups", kVersion);
  // The query parameter is GroupId although the action speaks of security groups; filters by name
  // go through AddCommon.
  p.AddList("GroupId", request.GroupIds, /*ec2=*/true);
  AddCommon(&p, request.Filters, request.MaxResults, request.NextToken);
  return Client::QueryCall(*this, p, "DescribeSecurityGroups", &ParseDescribeSecurityGroups);
}

void EC2Client::DescribeSecurityGroupsAsync(
    const DescribeSecurityGroupsRequest& request,
    const DescribeSecurityGroupsResponseReceivedHandler& handler) const {
  // The action name is given here as well as inside the blocking call, so keep the two the same
  // when copying this method for a new action.
  Client::SubmitCall(this, "DescribeSecurityGroups", request, handler,
                 [this](const DescribeSecurityGroupsRequest& r) {
                   return DescribeSecurityGroups(r);
                 });
}

}  // namespace Aws::EC2
