// The stand-in's holdings that a cluster's stack makes, for a road that
// checks nothing of a destroyed cluster stays behind.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "kavix/cloud/connectors/aws/testing/aws_stand_in.h"

namespace velantra::kavix::cloud::aws::testing {

std::string AwsStandIn::StateJson() const {
  Json::Value state(Json::objectValue);
  for (const char* list :
       {"stacks", "instances", "interfaces", "volumes", "roles", "s3_objects", "ssm_parameters"}) {
    state[list] = Json::Value(Json::arrayValue);
  }
  {
    std::lock_guard<std::mutex> l(mu_);
    std::set<std::string> instances, interfaces;
    for (const auto& [key, s] : stacks_) {
      const bool gone = s.stack.statuses[s.next] == kStackGone;
      if (!gone) state["stacks"].append(key);
      for (const auto& r : s.stack.resources) {
        if (gone || r.physical_id.empty()) continue;
        if (r.type == "AWS::IAM::Role" || r.type == "AWS::IAM::InstanceProfile") {
          state["roles"].append(r.physical_id);
        } else if (r.type == "AWS::EC2::NetworkInterface") {
          interfaces.insert(key.substr(0, key.find('/') + 1) + r.physical_id);
        }
      }
    }
    state["states"] = Json::Value(Json::objectValue);
    for (const auto& [key, instance] : instances_) {
      instances.insert(key);
      if (!instance.steps.empty()) {
        state["states"][key] = instance.steps[std::min(instance.next, instance.steps.size() - 1)].state;
      }
    }
    for (const auto& [region, d] : described_) {
      instances.insert(region + "/" + d.instance_id);
      for (const auto& itf : d.interfaces) {
        if (!itf.network_interface_id.empty()) {
          interfaces.insert(region + "/" + itf.network_interface_id);
        }
      }
    }
    for (const auto& id : instances) state["instances"].append(id);
    for (const auto& id : interfaces) state["interfaces"].append(id);
    for (const auto& [key, volume] : volumes_) state["volumes"].append(key);
  }
  for (const auto& name : S3ObjectNames()) state["s3_objects"].append(name);
  for (const auto& name : SsmParameterNames()) state["ssm_parameters"].append(name);
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, state);
}

}  // namespace velantra::kavix::cloud::aws::testing
