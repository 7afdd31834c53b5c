// The stand-in's CloudFormation ValidateTemplate and UpdateStack: the
// template checks the service makes, and an update that replaces the
// stack's template, walks its update statuses and forgets the resources
// the new template no longer declares and makes the ones it adds.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "kavix/cloud/connectors/aws/testing/aws_stand_in.h"
#include "kavix/cloud/connectors/aws/testing/aws_stand_in_wire.h"

namespace velantra::kavix::cloud::aws::testing {

namespace stand_in = ::velantra::kavix::cloud::testing;

namespace {

constexpr char kCfNamespace[] = "http://cloudformation.amazonaws.com/doc/2010-05-15/";

std::string Get(const std::map<std::string, std::string>& params, const std::string& name) {
  auto it = params.find(name);
  return it == params.end() ? "" : it->second;
}

// Every Ref target and whether each Fn::Join has its two parameters.
void Walk(const Json::Value& v, std::set<std::string>* refs, bool* joins_ok) {
  if (v.isObject()) {
    for (const auto& name : v.getMemberNames()) {
      const Json::Value& m = v[name];
      if (name == "Ref" && m.isString()) refs->insert(m.asString());
      if (name == "Fn::Join" &&
          !(m.isArray() && m.size() == 2 && m[0].isString() && (m[1].isArray() || m[1].isObject()))) {
        *joins_ok = false;
      }
      Walk(m, refs, joins_ok);
    }
  } else if (v.isArray()) {
    for (const auto& e : v) Walk(e, refs, joins_ok);
  }
}

// The service's objection to a template body; empty when it has none.
std::string CheckTemplate(const std::string& body, Json::Value* parsed) {
  if (!stand_in::ParseJsonObject(body, parsed)) return "Template format error: JSON not well-formed.";
  const Json::Value& resources = (*parsed)["Resources"];
  if (!resources.isObject() || resources.empty()) {
    return "Template format error: At least one Resources member must be defined.";
  }
  std::set<std::string> refs;
  bool joins_ok = true;
  Walk(*parsed, &refs, &joins_ok);
  if (!joins_ok) {
    return "Template error: every Fn::Join object requires two parameters, (1) a string delimiter "
           "and (2) a list of strings to be joined or a function that returns a list of strings "
           "(such as Fn::GetAZs) to be joined.";
  }
  std::string unresolved;
  for (const auto& r : refs) {
    if (r.starts_with("AWS::") || resources.isMember(r) || (*parsed)["Parameters"].isMember(r)) {
      continue;
    }
    unresolved += (unresolved.empty() ? "" : ", ") + r;
  }
  if (!unresolved.empty()) {
    return "Template format error: Unresolved resource dependencies [" + unresolved +
           "] in the Resources block of the template";
  }
  return "";
}

bool NeedsIamCapability(const Json::Value& parsed) {
  const Json::Value& resources = parsed["Resources"];
  for (const auto& name : resources.getMemberNames()) {
    const Json::Value& type = resources[name]["Type"];
    if (type.isString() && type.asString().starts_with("AWS::IAM::")) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> AwsStandIn::StackTemplate(const std::string& region,
                                                     const std::string& name) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = stacks_.find(region + "/" + name);
  if (it == stacks_.end() || it->second.stack.statuses[it->second.next] == kStackGone) {
    return std::nullopt;
  }
  return it->second.stack.template_body;
}

AwsStandIn::Response AwsStandIn::RouteStackUpdate(const Endpoint& ep, const std::string& action,
                                                  const std::map<std::string, std::string>& params,
                                                  const std::string& request_id) {
  const auto invalid = [&](const std::string& message) {
    return wire::ErrorReply(Protocol::kQuery, 400, "ValidationError", message, request_id);
  };
  std::string body = Get(params, "TemplateBody");
  const std::string url = Get(params, "TemplateURL");
  if (body.empty() == url.empty()) {
    return invalid("Exactly one of TemplateBody or TemplateUrl must be specified.");
  }
  if (!url.empty()) {
    // https://{bucket}.s3.{region}.{domain}/{key}, from its own S3 store.
    const std::string scheme = "https://";
    const size_t host_end = url.find('/', scheme.size());
    const std::string host =
        url.starts_with(scheme) && host_end != std::string::npos
            ? url.substr(scheme.size(), host_end - scheme.size())
            : "";
    const size_t s3 = host.find(".s3." + ep.region + ".");
    std::optional<std::string> object;
    if (s3 != std::string::npos && s3 > 0) object = S3Object(host.substr(0, s3), url.substr(host_end + 1));
    if (!object) {
      return invalid("TemplateURL must reference a valid S3 object to which you have access.");
    }
    body = *object;
    if (body.size() > 1048576) {
      return invalid("Template may not exceed 1048576 bytes in size.");
    }
  } else if (body.size() > kMaxTemplateBodyBytes) {
    return invalid("1 validation error detected: Value at 'templateBody' failed to satisfy "
                   "constraint: Member must have length less than or equal to 51200");
  }
  Json::Value parsed;
  if (const std::string why = CheckTemplate(body, &parsed); !why.empty()) return invalid(why);
  const auto reply = [&](const std::string& result) {
    return wire::XmlReply("<" + action + "Response xmlns=\"" + kCfNamespace + "\"><" + action +
                              "Result>" + result + "</" + action +
                              "Result><ResponseMetadata><RequestId>" + request_id +
                              "</RequestId></ResponseMetadata></" + action + "Response>",
                          request_id);
  };
  if (action == "ValidateTemplate") {
    return reply(NeedsIamCapability(parsed)
                     ? "<Capabilities><member>CAPABILITY_NAMED_IAM</member></Capabilities>"
                     : "<Capabilities/>");
  }
  const std::string name = Get(params, "StackName");
  std::lock_guard<std::mutex> l(mu_);
  auto found = stacks_.find(ep.region + "/" + name);
  if (name.empty() || found == stacks_.end() ||
      found->second.stack.statuses[found->second.next] == kStackGone) {
    return invalid("Stack [" + name + "] does not exist");
  }
  StackState& s = found->second;
  const std::string status = s.stack.statuses[s.next];
  if (!status.ends_with("_COMPLETE") || status == "DELETE_COMPLETE" ||
      status == "ROLLBACK_COMPLETE") {
    return invalid("Stack:" + s.stack_id + " is in " + status + " state and can not be updated.");
  }
  Json::Value before;
  if (stand_in::ParseJsonObject(s.stack.template_body, &before) && before == parsed) {
    return invalid("No updates are to be performed.");
  }
  if (NeedsIamCapability(parsed)) {
    bool granted = false;
    for (int i = 1;; ++i) {
      const std::string cap = Get(params, "Capabilities.member." + std::to_string(i));
      if (cap.empty()) break;
      granted = granted || cap == "CAPABILITY_NAMED_IAM" || cap == "CAPABILITY_IAM";
    }
    if (!granted) {
      return wire::ErrorReply(Protocol::kQuery, 400, "InsufficientCapabilitiesException",
                              "Requires capabilities : [CAPABILITY_NAMED_IAM]", request_id);
    }
  }
  s.stack.template_body = body;
  s.stack.statuses = s.stack.update_statuses.empty()
                         ? std::vector<std::string>{"UPDATE_COMPLETE"}
                         : s.stack.update_statuses;
  s.next = 0;
  std::vector<StackResource> kept;
  for (auto& r : s.stack.resources) {
    if (parsed["Resources"].isMember(r.logical_id)) {
      kept.push_back(std::move(r));
    } else {
      ForgetStackResourceLocked(ep.region, r);
    }
  }
  s.stack.resources = std::move(kept);
  // An update that fails is rolled back by the service; the stand-in makes
  // the new resources only for one that completes.
  if (s.stack.statuses.back() == "UPDATE_COMPLETE") MakeStackResourcesLocked(ep.region, name, parsed, &s);
  return reply("<StackId>" + wire::XmlEscape(s.stack_id) + "</StackId>");
}

}  // namespace velantra::kavix::cloud::aws::testing
