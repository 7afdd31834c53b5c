// The stand-in's EC2 subnets and security groups.

#include <algorithm>
#include <cctype>
#include <functional>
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
  // bucket -> its region and objects
  struct Bucket {
    std::string region;
    std::map<std::string, std::string> objects;
  };
  std::map<std::string, Bucket> buckets;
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

// The decoded path of a request target; false on a malformed escape.
bool DecodedPath(const std::string& target, std::string* out) {
  const std::string raw = target.substr(0, target.find('?'));
  out->clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out->push_back(raw[i]);
      continue;
    }
    if (i + 2 >= raw.size() || !isxdigit(raw[i + 1]) || !isxdigit(raw[i + 2])) return false;
    out->push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
    i += 2;
  }
  return true;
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

void AwsStandIn::AddBucket(const std::string& region, const std::string& bucket) {
  std::lock_guard<std::mutex> l(mu_);
  if (!query_) query_ = std::make_shared<QueryModel>();
  query_->buckets[bucket].region = region;
}

std::optional<std::string> AwsStandIn::S3Object(const std::string& bucket,
                                                const std::string& key) const {
  std::lock_guard<std::mutex> l(mu_);
  if (!query_ || !query_->buckets.count(bucket)) return std::nullopt;
  const auto& objects = query_->buckets.at(bucket).objects;
  auto it = objects.find(key);
  if (it == objects.end()) return std::nullopt;
  return it->second;
}

AwsStandIn::Response AwsStandIn::RouteS3(const Request& req, const Endpoint& ep) {
  if (req.method != "PUT" && req.method != "DELETE" && req.method != "GET") {
    return Response{-1, "", {}, false};
  }
  std::string path;
  if (!DecodedPath(req.target, &path)) {
    return wire::ErrorReply(Protocol::kS3, 400, "InvalidURI", "Couldn't parse the specified URI.",
                            NewRequestId());
  }
  // "bucket.s3.region.domain/key" or "s3.region.domain/bucket/key".
  std::string bucket;
  const size_t s3_label = req.host.find(".s3.");
  if (s3_label != std::string::npos && !req.host.starts_with("s3.")) {
    bucket = req.host.substr(0, s3_label);
    path = path.substr(1);
  } else {
    const size_t slash = path.find('/', 1);
    bucket = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    path = slash == std::string::npos ? "" : path.substr(slash + 1);
  }
  const std::string& key = path;
  const std::string request_id = NewRequestId();
  std::lock_guard<std::mutex> l(mu_);
  QueryModel::Bucket* b =
      query_ && query_->buckets.count(bucket) ? &query_->buckets[bucket] : nullptr;
  if (b == nullptr) {
    return wire::ErrorReply(Protocol::kS3, 404, "NoSuchBucket",
                            "The specified bucket does not exist", request_id);
  }
  if (b->region != ep.region) {
    return wire::ErrorReply(Protocol::kS3, 301, "PermanentRedirect",
                            "The bucket you are attempting to access must be addressed using the "
                            "specified endpoint.",
                            request_id);
  }
  if (key.empty()) return Response{-1, "", {}, false};
  Response ok{200, "", {{"x-amz-request-id", request_id}}, false};
  if (req.method == "PUT") {
    b->objects[key] = req.body;
    char etag[24];
    snprintf(etag, sizeof(etag), "\"%016zx\"", std::hash<std::string>{}(req.body));
    ok.headers.emplace_back("ETag", etag);
    return ok;
  }
  if (req.method == "DELETE") {
    // S3 answers a removal of a missing key as done.
    b->objects.erase(key);
    ok.status = 204;
    return ok;
  }
  auto it = b->objects.find(key);
  if (it == b->objects.end()) {
    return wire::ErrorReply(Protocol::kS3, 404, "NoSuchKey", "The specified key does not exist.",
                            request_id);
  }
  ok.body = it->second;
  return ok;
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
