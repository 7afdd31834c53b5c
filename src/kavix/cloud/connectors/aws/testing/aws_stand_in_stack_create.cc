// The stand-in's CloudFormation CreateStack: the service's refusals, a
// stack that walks scripted creation statuses, and the instances, network
// interfaces and volumes its template declares, made when the creation
// completes, with the template's Outputs evaluated.

#include <cstdio>
#include <map>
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

std::string Str(const Json::Value& v) { return v.isString() ? v.asString() : ""; }

// `v[name]`, null for what is not an object (jsoncpp throws there).
const Json::Value& At(const Json::Value& v, const char* name) {
  static const Json::Value kNull;
  return v.isObject() ? v[name] : kNull;
}

// The value of `v` with Ref and Fn::Join worked out; what the stand-in
// cannot evaluate gives "".
std::string Evaluate(const Json::Value& v, const std::map<std::string, std::string>& physical,
                     const std::string& region, const std::string& stack_name) {
  if (v.isString()) return v.asString();
  if (!v.isObject()) return "";
  if (v.isMember("Ref")) {
    const std::string ref = Str(v["Ref"]);
    if (ref == "AWS::Region") return region;
    if (ref == "AWS::StackName") return stack_name;
    auto it = physical.find(ref);
    return it == physical.end() ? "" : it->second;
  }
  const Json::Value& join = v["Fn::Join"];
  if (join.isArray() && join.size() == 2 && join[1].isArray()) {
    std::string out;
    for (Json::ArrayIndex i = 0; i < join[1].size(); ++i) {
      out += (i ? Str(join[0]) : "") + Evaluate(join[1][i], physical, region, stack_name);
    }
    return out;
  }
  return "";
}

bool NeedsIam(const Json::Value& resources) {
  for (const auto& name : resources.getMemberNames()) {
    if (Str(At(resources[name], "Type")).starts_with("AWS::IAM::")) return true;
  }
  return false;
}

}  // namespace

void AwsStandIn::ScriptStackCreates(std::vector<std::vector<std::string>> statuses) {
  std::lock_guard<std::mutex> l(mu_);
  create_scripts_ = std::move(statuses);
}

AwsStandIn::Response AwsStandIn::CreateStack(const Endpoint& ep,
                                             const std::map<std::string, std::string>& params,
                                             const std::string& request_id) {
  const auto invalid = [&](const std::string& message) {
    return wire::ErrorReply(Protocol::kQuery, 400, "ValidationError", message, request_id);
  };
  const std::string name = Get(params, "StackName");
  if (name.empty()) return invalid("1 validation error detected: Value null at 'stackName'");
  // The template checks are ValidateTemplate's own.
  Response checked = RouteStackUpdate(ep, "ValidateTemplate", params, request_id);
  if (checked.status != 200) return checked;
  std::string body = Get(params, "TemplateBody");
  if (body.empty()) {
    return invalid("TemplateURL is not taken by this stand-in's CreateStack; send TemplateBody.");
  }
  Json::Value parsed;
  stand_in::ParseJsonObject(body, &parsed);
  const Json::Value& resources = parsed["Resources"];
  if (NeedsIam(resources)) {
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
  std::lock_guard<std::mutex> l(mu_);
  const std::string key = ep.region + "/" + name;
  auto found = stacks_.find(key);
  if (found != stacks_.end() && found->second.stack.statuses[found->second.next] != kStackGone) {
    return wire::ErrorReply(Protocol::kQuery, 400, "AlreadyExistsException",
                            "Stack [" + name + "] already exists", request_id);
  }
  StackState& s = stacks_[key];
  s = StackState();
  s.stack.template_body = body;
  if (!create_scripts_.empty()) {
    s.stack.statuses = std::move(create_scripts_.front());
    create_scripts_.erase(create_scripts_.begin());
  }
  if (s.stack.statuses.empty() || s.stack.statuses == std::vector<std::string>{"CREATE_COMPLETE"}) {
    s.stack.statuses = {"CREATE_IN_PROGRESS", "CREATE_COMPLETE"};
  }
  char id[64];
  std::snprintf(id, sizeof(id), "/5ea7d1e0-0000-4000-8000-%012lld",
                static_cast<long long>(++created_stacks_));
  s.stack_id =
      "arn:aws:cloudformation:" + ep.region + ":" + options_.account_id + ":stack/" + name + id;

  // A creation that does not complete is rolled back: it leaves nothing.
  if (s.stack.statuses.back() == "CREATE_COMPLETE") MakeStackResourcesLocked(ep.region, name, parsed, &s);
  return wire::XmlReply("<CreateStackResponse xmlns=\"" + std::string(kCfNamespace) +
                            "\"><CreateStackResult><StackId>" + wire::XmlEscape(s.stack_id) +
                            "</StackId></CreateStackResult><ResponseMetadata><RequestId>" +
                            request_id + "</RequestId></ResponseMetadata></CreateStackResponse>",
                        request_id);
}

void AwsStandIn::MakeStackResourcesLocked(const std::string& region, const std::string& name,
                                          const Json::Value& parsed, StackState* state) {
  StackState& s = *state;
  const Json::Value& resources = parsed["Resources"];
  std::map<std::string, std::string> physical;
  for (const auto& r : s.stack.resources) physical[r.logical_id] = r.physical_id;
  const std::map<std::string, std::string> held = physical;
  const auto new_id = [&](const char* prefix) {
    char text[64];
    std::snprintf(text, sizeof(text), "%s-0%016llx", prefix,
                  static_cast<unsigned long long>(++created_resources_));
    return std::string(text);
  };
  for (const auto& logical : resources.getMemberNames()) {
    if (held.contains(logical)) continue;
    const std::string type = Str(At(resources[logical], "Type"));
    const Json::Value& props = At(resources[logical], "Properties");
    std::string pid;
    if (type == "AWS::EC2::Instance") {
      pid = new_id("i");
    } else if (type == "AWS::EC2::NetworkInterface") {
      pid = new_id("eni");
    } else if (type == "AWS::EC2::Volume") {
      pid = new_id("vol");
      Volume v;
      v.volume_id = pid;
      if (At(props, "Size").isIntegral()) v.size_gib = At(props, "Size").asInt();
      if (At(props, "VolumeType").isString()) v.volume_type = At(props, "VolumeType").asString();
      v.state = "available";
      volumes_[region + "/" + pid] = std::move(v);
    } else if (type == "AWS::EC2::LaunchTemplate") {
      pid = new_id("lt");
    } else if (type == "AWS::IAM::Role" || type == "AWS::IAM::InstanceProfile") {
      pid = Str(At(props, type == "AWS::IAM::Role" ? "RoleName" : "InstanceProfileName"));
      if (pid.empty()) pid = name + "-" + logical;
    } else {
      pid = name + "-" + logical;
    }
    physical[logical] = pid;
    s.stack.resources.push_back({logical, pid, type, "CREATE_COMPLETE"});
  }
  for (const auto& logical : resources.getMemberNames()) {
    if (held.contains(logical) || Str(At(resources[logical], "Type")) != "AWS::EC2::Instance") {
      continue;
    }
    const Json::Value& props = At(resources[logical], "Properties");
    DescribedInstance d;
    d.instance_id = physical[logical];
    d.availability_zone = region + "a";
    if (At(props, "InstanceType").isString()) d.instance_type = At(props, "InstanceType").asString();
    for (const auto& tag : At(props, "Tags")) {
      d.tags.emplace_back(Str(At(tag, "Key")), Evaluate(At(tag, "Value"), physical, region, name));
    }
    for (const auto& nic : At(props, "NetworkInterfaces")) {
      const std::string eni = Str(At(At(nic, "NetworkInterfaceId"), "Ref"));
      const Json::Value& eni_props = At(At(resources, eni.c_str()), "Properties");
      DescribedInstance::Interface itf;
      itf.network_interface_id = physical[eni];
      itf.subnet_id = Str(At(eni_props, "SubnetId"));
      for (const auto& a : At(eni_props, "PrivateIpAddresses")) {
        itf.private_ips.emplace_back(Str(At(a, "PrivateIpAddress")),
                                    At(a, "Primary").isBool() ? At(a, "Primary").asBool()
                                                              : Str(At(a, "Primary")) == "true");
        if (d.private_ip.empty()) d.private_ip = Str(At(a, "PrivateIpAddress"));
      }
      if (d.subnet_id.empty()) d.subnet_id = itf.subnet_id;
      d.interfaces.push_back(std::move(itf));
    }
    for (const auto& bd : At(props, "Volumes")) {
      d.block_devices.emplace_back(Str(At(bd, "Device")),
                                   physical[Str(At(At(bd, "VolumeId"), "Ref"))]);
    }
    instances_[region + "/" + d.instance_id] = Instance{d.availability_zone, {InstanceStep()}, 0, 0, 0};
    described_.emplace_back(region, std::move(d));
  }
  s.stack.outputs.clear();
  const Json::Value& outputs = parsed["Outputs"];
  for (const auto& out : outputs.getMemberNames()) {
    s.stack.outputs.emplace_back(out, Evaluate(At(outputs[out], "Value"), physical, region, name));
  }
}

void AwsStandIn::ForgetStackResourceLocked(const std::string& region, const StackResource& r) {
  if (r.physical_id.empty()) return;
  instances_.erase(region + "/" + r.physical_id);
  volumes_.erase(region + "/" + r.physical_id);
  std::erase_if(described_, [&](const auto& entry) {
    return entry.first == region && entry.second.instance_id == r.physical_id;
  });
}

}  // namespace velantra::kavix::cloud::aws::testing
