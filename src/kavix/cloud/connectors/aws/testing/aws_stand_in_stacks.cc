// The stand-in's CloudFormation stacks (DescribeStacks, GetTemplate,
// ListStackResources) and EC2 StartInstances/StopInstances over its
// instance model.

#include <map>
#include <string>
#include <vector>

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

std::string Element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + wire::XmlEscape(text) + "</" + name + ">";
}

std::string CfReply(const std::string& action, const std::string& result,
                    const std::string& request_id) {
  return "<" + action + "Response xmlns=\"" + kCfNamespace + "\"><" + action + "Result>" + result +
         "</" + action + "Result><ResponseMetadata><RequestId>" + request_id +
         "</RequestId></ResponseMetadata></" + action + "Response>";
}

}  // namespace

void AwsStandIn::AddStack(const std::string& region, const std::string& name, Stack stack) {
  if (stack.statuses.empty()) stack.statuses.push_back("CREATE_COMPLETE");
  std::lock_guard<std::mutex> l(mu_);
  StackState& state = stacks_[region + "/" + name];
  state.stack = std::move(stack);
  state.next = 0;
  state.held = false;
  state.stack_id = "arn:aws:cloudformation:" + region + ":" + options_.account_id + ":stack/" +
                   name + "/5ea7d1e0-0000-4000-8000-" + std::to_string(100000000000 + stacks_.size());
}

void AwsStandIn::HoldStack(const std::string& region, const std::string& name, bool hold) {
  std::lock_guard<std::mutex> l(mu_);
  stacks_[region + "/" + name].held = hold;
}

void AwsStandIn::StepStack(const std::string& region, const std::string& name) {
  std::lock_guard<std::mutex> l(mu_);
  StackState& s = stacks_[region + "/" + name];
  if (s.next + 1 < s.stack.statuses.size()) ++s.next;
}

int AwsStandIn::StackDescribeCount(const std::string& region, const std::string& name) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = stacks_.find(region + "/" + name);
  return it == stacks_.end() ? 0 : it->second.described;
}

void AwsStandIn::SetStackResourcesPageSize(int size) {
  std::lock_guard<std::mutex> l(mu_);
  stack_resources_page_size_ = std::max(size, 1);
}

AwsStandIn::Response AwsStandIn::RouteCloudFormation(const Request& req, const Endpoint& ep,
                                                     const std::string& action) {
  const auto params = wire::RequestParams(req);
  const std::string request_id = NewRequestId();
  const std::string name = Get(params, "StackName");
  const auto missing = [&] {
    return wire::ErrorReply(Protocol::kQuery, 400, "ValidationError",
                            "Stack with id " + name + " does not exist", request_id);
  };
  const auto invalid = [&](const std::string& message) {
    return wire::ErrorReply(Protocol::kQuery, 400, "ValidationError", message, request_id);
  };
  if (Get(params, "Version") != "2010-05-15") {
    return wire::ErrorReply(Protocol::kQuery, 400, "InvalidParameterValue",
                            "Unsupported version: " + Get(params, "Version"), request_id);
  }
  if (action == "ValidateTemplate" || action == "UpdateStack") {
    return RouteStackUpdate(ep, action, params, request_id);
  }
  if (action == "CreateStack") return CreateStack(ep, params, request_id);
  std::lock_guard<std::mutex> l(mu_);
  const std::string prefix = ep.region + "/";
  auto found = stacks_.find(prefix + name);
  const auto gone = [](const StackState& s) { return s.stack.statuses[s.next] == kStackGone; };
  if (action == "DescribeStacks") {
    std::vector<std::pair<std::string, StackState*>> chosen;
    if (name.empty()) {
      for (auto& [key, s] : stacks_) {
        if (key.starts_with(prefix)) chosen.emplace_back(key.substr(prefix.size()), &s);
      }
    } else {
      if (found == stacks_.end()) return missing();
      chosen.emplace_back(name, &found->second);
    }
    std::string members;
    for (auto& [stack_name, s] : chosen) {
      const std::string status = s->stack.statuses[s->next];
      ++s->described;
      if (!s->held && s->next + 1 < s->stack.statuses.size()) ++s->next;
      if (status == kStackGone) {
        if (!name.empty()) return missing();
        continue;
      }
      std::string outputs;
      for (const auto& [key, value] : s->stack.outputs) {
        outputs += "<member>" + Element("OutputKey", key) + Element("OutputValue", value) + "</member>";
      }
      members += "<member>" + Element("StackId", s->stack_id) +
                 Element("StackName", s->stack.listed_under_other_name ? stack_name + "-other"
                                                                       : stack_name) +
                 Element("CreationTime", wire::Iso8601(wire::NowSecs())) +
                 Element("StackStatus", status) + "<Outputs>" + outputs + "</Outputs><Tags/></member>";
    }
    return wire::XmlReply(CfReply(action, "<Stacks>" + members + "</Stacks>", request_id),
                          request_id);
  }
  if (action == "DeleteStack") {
    if (name.empty()) return invalid("1 validation error detected: Value null at 'stackName'");
    return DeleteStackLocked(ep.region, name, request_id);
  }
  if (action == "GetTemplate" || action == "ListStackResources") {
    if (name.empty()) return invalid("1 validation error detected: Value null at 'stackName'");
    if (found == stacks_.end() || gone(found->second)) return missing();
    const Stack& stack = found->second.stack;
    if (action == "GetTemplate") {
      return wire::XmlReply(
          CfReply(action, Element("TemplateBody", stack.template_body) +
                              "<StagesAvailable><member>Original</member><member>Processed</member>"
                              "</StagesAvailable>",
                  request_id),
          request_id);
    }
    size_t start = 0;
    const std::string token = Get(params, "NextToken");
    if (!token.empty()) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(token.c_str(), &end, 10);
      if (*end != '\0' || value == 0 || value >= stack.resources.size()) {
        return invalid("Invalid NextToken");
      }
      start = value;
    }
    const size_t stop = std::min(stack.resources.size(), start + stack_resources_page_size_);
    std::string members;
    for (size_t i = start; i < stop; ++i) {
      const StackResource& r = stack.resources[i];
      members += "<member>" + Element("LogicalResourceId", r.logical_id) +
                 (r.physical_id.empty() ? "" : Element("PhysicalResourceId", r.physical_id)) +
                 Element("ResourceType", r.type) +
                 Element("LastUpdatedTimestamp", wire::Iso8601(wire::NowSecs())) +
                 Element("ResourceStatus", r.status) + "</member>";
    }
    const std::string next = stop < stack.resources.size() ? Element("NextToken", std::to_string(stop)) : "";
    return wire::XmlReply(
        CfReply(action, "<StackResourceSummaries>" + members + "</StackResourceSummaries>" + next,
                request_id),
        request_id);
  }
  return wire::ErrorReply(Protocol::kQuery, 400, "InvalidAction",
                          "The action " + action + " is not valid for this web service.",
                          request_id);
}

AwsStandIn::Response AwsStandIn::ChangeInstanceState(
    const Endpoint& ep, const std::map<std::string, std::string>& params,
    const std::string& action) {
  const std::string request_id = NewRequestId();
  std::vector<std::string> ids;
  for (int i = 1;; ++i) {
    const std::string id = Get(params, "InstanceId." + std::to_string(i));
    if (id.empty()) break;
    ids.push_back(id);
  }
  if (ids.empty()) {
    return wire::ErrorReply(Protocol::kEc2, 400, "MissingParameter",
                            "The request must contain the parameter InstanceId", request_id);
  }
  const bool start = action == "StartInstances";
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Instance*> chosen;
  for (const auto& id : ids) {
    auto it = instances_.find(ep.region + "/" + id);
    if (it == instances_.end()) {
      return wire::ErrorReply(Protocol::kEc2, 400, "InvalidInstanceID.NotFound",
                              "The instance ID '" + id + "' does not exist", request_id);
    }
    const std::string& state = it->second.steps[it->second.next].state;
    if (state == "terminated" || state == "shutting-down") {
      return wire::ErrorReply(Protocol::kEc2, 400, "IncorrectInstanceState",
                              "The instance '" + id + "' is not in a state from which it can be " +
                                  (start ? "started." : "stopped."),
                              request_id);
    }
    chosen.push_back(&it->second);
  }
  std::string items;
  for (size_t i = 0; i < chosen.size(); ++i) {
    Instance& inst = *chosen[i];
    const std::string previous = inst.steps[inst.next].state;
    const bool settled = start ? (previous == "running" || previous == "pending")
                               : (previous == "stopped" || previous == "stopping");
    if (!settled) {
      inst.steps = start ? std::vector<InstanceStep>{{"pending", "", ""},
                                                     {"running", "initializing", "initializing"},
                                                     {"running", "ok", "ok"}}
                         : std::vector<InstanceStep>{{"stopping", "", ""}, {"stopped", "", ""}};
      inst.next = 0;
    }
    const std::string current = inst.steps[inst.next].state;
    items += "<item>" + Element("instanceId", ids[i]) + "<currentState><code>" +
             std::to_string(wire::Ec2StateCode(current)) + "</code>" + Element("name", current) +
             "</currentState><previousState><code>" + std::to_string(wire::Ec2StateCode(previous)) +
             "</code>" + Element("name", previous) + "</previousState></item>";
  }
  return wire::XmlReply("<" + action + "Response xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\">"
                        "<requestId>" + request_id + "</requestId><instancesSet>" + items +
                        "</instancesSet></" + action + "Response>",
                        request_id);
}

}  // namespace velantra::kavix::cloud::aws::testing
