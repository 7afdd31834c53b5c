// The lifecycle routes of the stand-in: power actions on a VM and the
// deletion of a resource group with everything in it.

#include <glog/logging.h>
#include <json/json.h>

#include "kavix/cloud/connectors/azure/testing/azure_stand_in.h"
#include "kavix/cloud/connectors/azure/testing/azure_stand_in_wire.h"

namespace velantra::kavix::cloud::azure::testing {
namespace {

using wire::LowerText;
using wire::Segments;

std::string LifecycleError(const std::string& code, const std::string& message) {
  Json::Value v;
  v["error"]["code"] = code;
  v["error"]["message"] = message;
  return wire::Compact(v);
}

bool Below(const std::string& path, const std::string& prefix) {
  return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string AzureStandIn::VmPowerState(const std::string& resource_group,
                                       const std::string& name) const {
  const std::string path = "/resourcegroups/" + LowerText(resource_group) +
                           "/providers/microsoft.compute/virtualmachines/" + LowerText(name);
  std::lock_guard<std::mutex> l(mu_);
  if (!vms_.count(path)) return "";
  auto it = vm_power_states_.find(path);
  return it == vm_power_states_.end() ? "running" : it->second;
}

void AzureStandIn::SetPowerActionPolls(int polls) {
  std::lock_guard<std::mutex> l(mu_);
  power_action_polls_ = polls;
}

std::vector<std::string> AzureStandIn::GroupContents(const std::string& resource_group) const {
  const std::string group = "/resourcegroups/" + LowerText(resource_group);
  std::vector<std::string> out;
  std::lock_guard<std::mutex> l(mu_);
  for (const auto* resources : {&net_resources_, &vms_, &compute_resources_}) {
    for (const auto& [path, json] : *resources) {
      if (path == group || Below(path, group + "/")) out.push_back(path);
    }
  }
  if (resource_groups_.count(LowerText(resource_group))) out.push_back(group);
  for (const auto& [name, account] : storage_accounts_) {
    if (account.resource_group == LowerText(resource_group)) {
      out.push_back(group + "/providers/microsoft.storage/storageaccounts/" + LowerText(name));
    }
  }
  return out;
}

std::vector<AzureStandIn::NetworkCall> AzureStandIn::LifecycleCalls() const {
  std::lock_guard<std::mutex> l(mu_);
  return lifecycle_calls_;
}

AzureStandIn::Response AzureStandIn::RouteLifecycle(const Request& req) {
  const std::string sub = "/subscriptions/" + LowerText(options_.subscription_id);
  const std::string rest = req.path.substr(sub.size());
  const auto segs = Segments(rest);
  const bool group_delete = req.method == "DELETE" && segs.size() == 2 &&
                            segs[0] == "resourcegroups" && !segs[1].empty();
  const bool power = req.method == "POST" && segs.size() == 7 && segs[0] == "resourcegroups" &&
                     segs[2] == "providers" && segs[3] == "microsoft.compute" &&
                     segs[4] == "virtualmachines" &&
                     (segs[6] == "start" || segs[6] == "deallocate" || segs[6] == "restart");
  if (!group_delete && !power) return Response{kUnhandled, "", {}, false};
  const std::string api = req.query.count("api-version") ? req.query.at("api-version") : "";
  std::lock_guard<std::mutex> l(mu_);
  auto status_url = [&](int polls) {
    const std::string id = "op" + std::to_string(++next_id_);
    status_urls_[id] = StatusUrl{polls, 200, "", false};
    return "https://" + req.host + "/subscriptions/" + options_.subscription_id +
           "/providers/Standin.Operations/operations/" + id + "?api-version=2020-01-01";
  };
  const std::string group = "/resourcegroups/" + segs[1];
  if (group_delete) {
    if (api != "2015-01-01") return Response{kUnhandled, "", {}, false};
    // A group the stand-in does not hold keeps the network routes' answer.
    if (!net_resources_.count(group) && !resource_groups_.count(segs[1])) {
      return Response{kUnhandled, "", {}, false};
    }
    lifecycle_calls_.push_back(NetworkCall{req.method, req.target, req.headers, req.body});
    for (auto* resources : {&net_resources_, &vms_, &compute_resources_, &vm_power_states_}) {
      for (auto it = resources->begin(); it != resources->end();) {
        it = it->first == group || Below(it->first, group + "/") ? resources->erase(it)
                                                                   : std::next(it);
      }
    }
    resource_groups_.erase(segs[1]);
    for (auto it = storage_accounts_.begin(); it != storage_accounts_.end();) {
      it = it->second.resource_group == segs[1] ? storage_accounts_.erase(it) : std::next(it);
    }
    return Response{202, "", {{"Location", status_url(1)}}, false};
  }
  lifecycle_calls_.push_back(NetworkCall{req.method, req.target, req.headers, req.body});
  // The single-VM power-off deallocates at its own api-version.
  if (api != "2016-04-30-preview" && !(segs[6] == "deallocate" && api == "2017-03-30")) {
    return Response{400, LifecycleError("InvalidApiVersionParameter",
                                        "The api-version '" + api + "' is invalid."),
                    {}, false};
  }
  const std::string vm = group + "/providers/microsoft.compute/virtualmachines/" + segs[5];
  if (!vms_.count(vm)) {
    return Response{404,
                    LifecycleError("ResourceNotFound",
                                   "The Resource 'Microsoft.Compute/virtualMachines/" + segs[5] +
                                       "' under resource group '" + segs[1] +
                                       "' was not found."),
                    {}, false};
  }
  std::string& state = vm_power_states_[vm];
  if (state.empty()) state = "running";
  if (segs[6] == "restart" && state == "deallocated") {
    return Response{409, LifecycleError("OperationNotAllowed",
                                        "Cannot restart a deallocated VM; start it instead."),
                    {}, false};
  }
  state = segs[6] == "deallocate" ? "deallocated" : "running";
  return Response{202, "", {{"Location", status_url(power_action_polls_)}}, false};
}

}  // namespace velantra::kavix::cloud::azure::testing
