// The stand-in's EC2 subnets and security groups.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/aws/testing/aws_stand_in.h"
#include "kavix/cloud/connectors/aws/testing/aws_stand_in_wire.h"

namespace velantra::kavix::cloud::aws::testing {

struct AwsStandIn::QueryModel {
  struct Subnet {
    std::string vpc_id;
    std::string cidr_block;
  };
  struct Group {
    std::string name;
    std::string vpc_id;
  };
  // "<region>/<id>", in id order as EC2 lists them.
  std::map<std::string, Subnet> subnets;
  std::map<std::string, Group> groups;
};

namespace {

// "Name.1", "Name.2", ... of the request.
std::vector<std::string> ListParam(const std::map<std::string, std::string>& params,
                                   const std::string& name) {
  std::vector<std::string> out;
  for (int i = 1;; ++i) {
    auto it = params.find(name + "." + std::to_string(i));
    if (it == params.end()) break;
    out.push_back(it->second);
  }
  return out;
}

bool HasHexSuffix(const std::string& id, const std::string& prefix) {
  if (!id.starts_with(prefix) || id.size() <= prefix.size()) return false;
  for (size_t i = prefix.size(); i < id.size(); ++i) {
    const char c = id[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string Envelope(const std::string& action, const std::string& request_id,
                     const std::string& set, const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + action +
         "Response xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\"><requestId>" + request_id +
         "</requestId>" + (items.empty() ? "<" + set + "/>" : "<" + set + ">" + items + "</" + set + ">") +
         "</" + action + "Response>";
}

}  // namespace

void AwsStandIn::AddSubnet(const std::string& region, const std::string& subnet_id,
                           const std::string& vpc_id, const std::string& cidr_block) {
  std::lock_guard<std::mutex> l(mu_);
  if (!query_) query_ = std::make_shared<QueryModel>();
  query_->subnets[region + "/" + subnet_id] = {vpc_id, cidr_block};
}

void AwsStandIn::AddSecurityGroup(const std::string& region, const std::string& group_id,
                                  const std::string& group_name, const std::string& vpc_id) {
  std::lock_guard<std::mutex> l(mu_);
  if (!query_) query_ = std::make_shared<QueryModel>();
  query_->groups[region + "/" + group_id] = {group_name, vpc_id};
}

AwsStandIn::Response AwsStandIn::RouteEc2Query(const Endpoint& ep, const std::string& action,
                                               const std::map<std::string, std::string>& params) {
  const bool subnets = action == "DescribeSubnets";
  if (!subnets && action != "DescribeSecurityGroups") return Response{-1, "", {}, false};
  const std::vector<std::string> ids = ListParam(params, subnets ? "SubnetId" : "GroupId");
  const std::string prefix = subnets ? "subnet-" : "sg-";
  for (const auto& id : ids) {
    if (!HasHexSuffix(id, prefix)) {
      return wire::ErrorReply(
          Protocol::kEc2, 400, subnets ? "InvalidSubnetID.Malformed" : "InvalidGroupId.Malformed",
          subnets ? "Invalid id: \"" + id + "\""
                  : "Invalid id: \"" + id + "\" (expecting \"sg-...\")",
          NewRequestId());
    }
  }
  const std::string request_id = NewRequestId();
  std::string items;
  std::lock_guard<std::mutex> l(mu_);
  const auto keep = [&](const std::string& id) {
    return ids.empty() || std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  const std::string region_prefix = ep.region + "/";
  std::vector<std::string> found;
  if (query_) {
    if (subnets) {
      for (const auto& [key, s] : query_->subnets) {
        if (!key.starts_with(region_prefix)) continue;
        const std::string id = key.substr(region_prefix.size());
        if (!keep(id)) continue;
        found.push_back(id);
        items += "<item><subnetId>" + wire::XmlEscape(id) + "</subnetId><state>available</state>"
                 "<vpcId>" + wire::XmlEscape(s.vpc_id) + "</vpcId><cidrBlock>" +
                 wire::XmlEscape(s.cidr_block) + "</cidrBlock><availabilityZone>" +
                 wire::XmlEscape(ep.region) + "a</availabilityZone></item>";
      }
    } else {
      for (const auto& [key, g] : query_->groups) {
        if (!key.starts_with(region_prefix)) continue;
        const std::string id = key.substr(region_prefix.size());
        if (!keep(id)) continue;
        found.push_back(id);
        items += "<item><ownerId>" + wire::XmlEscape(options_.account_id) + "</ownerId><groupId>" +
                 wire::XmlEscape(id) + "</groupId><groupName>" + wire::XmlEscape(g.name) +
                 "</groupName><groupDescription>" + wire::XmlEscape(g.name) +
                 "</groupDescription><vpcId>" + wire::XmlEscape(g.vpc_id) + "</vpcId></item>";
      }
    }
  }
  // EC2 refuses a listing that names an id it does not hold.
  for (const auto& id : ids) {
    if (std::find(found.begin(), found.end(), id) != found.end()) continue;
    return wire::ErrorReply(
        Protocol::kEc2, 400, subnets ? "InvalidSubnetID.NotFound" : "InvalidGroup.NotFound",
        subnets ? "The subnet ID '" + id + "' does not exist"
                : "The security group '" + id + "' does not exist",
        request_id);
  }
  return wire::XmlReply(
      Envelope(action, request_id, subnets ? "subnetSet" : "securityGroupInfo", items),
      request_id);
}

}  // namespace velantra::kavix::cloud::aws::testing
