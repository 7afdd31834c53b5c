// The VM family's Resource Manager routes of the stand-in: virtual
// machines of a resource group (listing in pages, GET, DELETE followed on
// a status URL), run command with canned outputs and busy answers, and
// the VM sizes of a location.

#include <algorithm>
#include <cctype>
#include <regex>

#include <glog/logging.h>
#include <json/json.h>

#include "kavix/cloud/connectors/azure/testing/azure_stand_in.h"
#include "kavix/cloud/connectors/azure/testing/azure_stand_in_wire.h"

namespace velantra::kavix::cloud::azure::testing {
namespace {

using wire::Compact;
using wire::LowerText;
using wire::ParseObject;
using wire::Segments;

constexpr char kBusyMessage[] =
    "Run command extension execution is in progress. Please wait for completion before "
    "invoking a run command.";

// Wraps code and message in the error envelope of Resource Manager,
// {"error":{"code":"...","message":"..."}}. Building it as a JSON value leaves the escaping of
// quotes in the message to the writer.
std::string VmError(const std::string& code, const std::string& message) {
  Json::Value v;
  v["error"]["code"] = code;
  v["error"]["message"] = message;
  return Compact(v);
}

// Builds the key of vms_, for example
// /resourcegroups/rg1/providers/microsoft.compute/virtualmachines/vma for Rg1 and VmA. The routers
// derive the same key from the request path without its subscription, so the two forms must stay
// identical.
std::string VmPath(const std::string& resource_group, const std::string& name) {
  return "/resourcegroups/" + LowerText(resource_group) +
         "/providers/microsoft.compute/virtualmachines/" + LowerText(name);
}

}  // namespace

// Adds a VM or replaces the one under the same key. Text that is not a JSON object is stored as an
// empty object, and id and name are always overwritten, so they agree with the arguments in the
// case given.
void AzureStandIn::PutVm(const std::string& resource_group, const std::string& name,
                         const std::string& json) {
  Json::Value value;
  if (!ParseObject(json, &value)) value = Json::Value(Json::objectValue);
  value["id"] = "/subscriptions/" + options_.subscription_id + "/resourceGroups/" +
                resource_group + "/providers/Microsoft.Compute/virtualMachines/" + name;
  value["name"] = name;
  std::lock_guard<std::mutex> l(mu_);
  vms_[VmPath(resource_group, name)] = Compact(value);
}

// Returns the stored JSON text, or an empty string if there is no such VM. The provisioning state
// in it is the one most recently written by a PUT or GET.
std::string AzureStandIn::Vm(const std::string& resource_group, const std::string& name) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = vms_.find(VmPath(resource_group, name));
  return it == vms_.end() ? "" : it->second;
}

// Zero or a negative size turns paging off, and the listing then comes in one reply.
void AzureStandIn::SetVmPageSize(int size) {
  std::lock_guard<std::mutex> l(mu_);
  vm_page_size_ = size;
}

// Entries are tried in the order they were added and are not used up, so a broad pattern added
// early hides later ones.
void AzureStandIn::AddRunCommandOutput(RunOutput output) {
  std::lock_guard<std::mutex> l(mu_);
  vm_run_outputs_.push_back(std::move(output));
}

// Sets the number of coming run commands to refuse as busy; it replaces what is left of an earlier
// count.
void AzureStandIn::SetRunCommandBusy(int count) {
  std::lock_guard<std::mutex> l(mu_);
  vm_busy_left_ = count;
}

// Chooses between a direct 200 with the output and a 202 whose Location leads to it.
void AzureStandIn::SetRunCommandAtOnce(bool at_once) {
  std::lock_guard<std::mutex> l(mu_);
  vm_run_at_once_ = at_once;
}

// Read when a command is posted, so a change does not affect status URLs already handed out.
void AzureStandIn::SetRunCommandPolls(int polls) {
  std::lock_guard<std::mutex> l(mu_);
  vm_run_polls_ = polls;
}

// The text is pasted unparsed into the listing reply, so it must be a valid JSON array. The
// location is lowercased to match the request paths.
void AzureStandIn::SetVmSizes(const std::string& location, const std::string& json_array) {
  std::lock_guard<std::mutex> l(mu_);
  vm_sizes_[LowerText(location)] = json_array;
}

// Applies to the next PUT of a VM, which takes the whole list and leaves it empty for the one
// after.
void AzureStandIn::SetVmProvisioningStates(std::vector<std::string> states) {
  std::lock_guard<std::mutex> l(mu_);
  next_vm_states_ = std::move(states);
}

// Works like SetVmProvisioningStates, but for the next cloned-VM deployment.
void AzureStandIn::SetDeploymentStates(std::vector<std::string> states) {
  std::lock_guard<std::mutex> l(mu_);
  next_deployment_states_ = std::move(states);
}

std::vector<AzureStandIn::NetworkCall> AzureStandIn::VmCalls() const {
  std::lock_guard<std::mutex> l(mu_);
  return vm_calls_;
}

// Expects a path in lower case that begins with this subscription, as the prefix is cut off by
// length without being compared. Recording happens only once a request is claimed, so VmCalls does
// not show those passed on with kUnhandled.
AzureStandIn::Response AzureStandIn::RouteVm(const Request& req) {
  const std::string sub = "/subscriptions/" + LowerText(options_.subscription_id);
  const std::string rest = req.path.substr(sub.size());
  // A loose test that finds the text anywhere in the path; RouteVmLocked checks the exact shape
  // later and answers 404 if it does not fit.
  const bool vm = rest.find("/providers/microsoft.compute/virtualmachines") != std::string::npos;
  const std::string locations = "/providers/microsoft.compute/locations/";
  // The 8 is the length of "/vmsizes", so the path must start with the locations prefix and end in
  // exactly that segment.
  const bool sizes = rest.compare(0, locations.size(), locations) == 0 &&
                     rest.size() > 8 && rest.compare(rest.size() - 8, 8, "/vmsizes") == 0;
  const auto rest_segs = Segments(rest);
  // Deployments of cloned VMs only; other deployments go to their family.
  if (rest_segs.size() == 6 && rest_segs[0] == "resourcegroups" &&
      rest_segs[3] == "microsoft.resources" && rest_segs[4] == "deployments") {
    std::lock_guard<std::mutex> l(mu_);
    Json::Value body;
    // A PUT is recognised by its vmName parameter. A GET has no body to tell by, so it is claimed
    // only if an earlier PUT recorded the deployment.
    const bool clone = deployment_states_.count(rest) ||
                       (req.method == "PUT" && ParseObject(req.body, &body) &&
                        body["properties"]["parameters"].isMember("vmName"));
    if (!clone) return Response{kUnhandled, "", {}, false};
    vm_calls_.push_back(NetworkCall{req.method, req.target, req.headers, req.body});
    return RouteCloneDeploymentLocked(req, rest_segs, body);
  }
  if (!vm && !sizes) return Response{kUnhandled, "", {}, false};
  std::lock_guard<std::mutex> l(mu_);
  if (vm) {
    // A VM stored through the compute routes (disk detach) is answered there.
    const auto segs = Segments(rest);
    // Six segments name a single VM. If only the compute routes hold it, they must answer; a VM
    // known to neither stays here, so that a PUT can create it and a GET gets this family's 404.
    if (segs.size() == 6) {
      std::string path;
      for (const auto& seg : segs) path += "/" + seg;
      if (!vms_.count(path) && compute_resources_.count(path)) {
        return Response{kUnhandled, "", {}, false};
      }
    }
  }
  vm_calls_.push_back(NetworkCall{req.method, req.target, req.headers, req.body});
  return RouteVmLocked(req, rest);
}

// Call with mu_ held. A PUT creates the VM and its network interface at once and queues the states
// that later GETs of the deployment step through.
AzureStandIn::Response AzureStandIn::RouteCloneDeploymentLocked(
    const Request& req, const std::vector<std::string>& segs, const Json::Value& body) {
  // A missing api-version becomes an empty string and is refused like a wrong one.
  const std::string api = req.query.count("api-version") ? req.query.at("api-version") : "";
  if (api != "2017-05-10") {
    return Response{400, VmError("InvalidApiVersionParameter", "The api-version is invalid."), {},
                    false};
  }
  std::string path;
  for (const auto& seg : segs) path += "/" + seg;
  if (req.method == "GET") {
    auto& states = deployment_states_[path];
    Json::Value reply;
    reply["name"] = segs[5];
    // With Running and Succeeded queued, the first GET reports Running and removes it, and every
    // later one reports Succeeded, because the last state is kept. An empty queue counts as
    // succeeded.
    reply["properties"]["provisioningState"] = states.empty() ? "Succeeded" : states.front();
    if (states.size() > 1) states.pop_front();
    return Response{200, Compact(reply), {}, false};
  }
  if (req.method != "PUT") {
    return Response{405, VmError("MethodNotAllowed", req.method + " not allowed."), {}, false};
  }
  const Json::Value& tmpl = body["properties"]["template"];
  // The template has to be in the request itself; a link to one is refused even if an inline
  // template is also present.
  if (!tmpl.isObject() || body["properties"].isMember("templateLink")) {
    return Response{400, VmError("InvalidTemplate", "An inline template object is required."), {},
                    false};
  }
  // Every parameter sent must be declared by the template.
  for (const auto& name : body["properties"]["parameters"].getMemberNames()) {
    if (!tmpl["parameters"].isMember(name)) {
      return Response{400,
                      VmError("InvalidTemplate",
                              "The template parameter '" + name + "' is not declared."),
                      {}, false};
    }
  }
  // Deployment parameters are wrapped, as in {"vmName":{"value":"clone1"}}, hence the extra step
  // to value.
  const std::string vm_name = body["properties"]["parameters"]["vmName"]["value"].asString();
  const std::string group = segs[1];
  Json::Value vm;
  vm["location"] = "westus";
  vm["name"] = vm_name;
  vm["id"] = "/subscriptions/" + options_.subscription_id + "/resourceGroups/" + group +
             "/providers/Microsoft.Compute/virtualMachines/" + vm_name;
  // The counter is shared with the operation ids, so numbers are unique across both but not
  // consecutive for either.
  vm["properties"]["vmId"] = "vmid-" + std::to_string(++next_id_);
  vm["properties"]["provisioningState"] = "Succeeded";
  vm["properties"]["hardwareProfile"]["vmSize"] =
      body["properties"]["parameters"]["vmSize"]["value"];
  // The map key is in lower case while the id put into the VM keeps the caller's spelling: Clone1
  // is stored under clone1vmnic and referred to as Clone1VMNic.
  const std::string nic_path =
      "/resourcegroups/" + group + "/providers/microsoft.network/networkinterfaces/" +
      LowerText(vm_name) + "vmnic";
  net_resources_[nic_path] = "{\"name\":\"" + vm_name + "VMNic\",\"properties\":{}}";
  vm["properties"]["networkProfile"]["networkInterfaces"][0]["id"] =
      "/subscriptions/" + options_.subscription_id + "/resourceGroups/" + group +
      "/providers/Microsoft.Network/networkInterfaces/" + vm_name + "VMNic";
  // The VM can be read from here on and already says Succeeded, even while the deployment still
  // reports earlier states.
  vms_[VmPath(group, vm_name)] = Compact(vm);
  std::deque<std::string> states(next_deployment_states_.begin(), next_deployment_states_.end());
  next_deployment_states_.clear();
  deployment_states_[path] = std::move(states);
  const std::string status = "https://" + req.host + "/subscriptions/" + options_.subscription_id +
                             "/providers/Standin.Operations/operations/dep" +
                             std::to_string(++next_id_) + "?api-version=2017-05-10";
  return Response{201, "{\"properties\":{\"provisioningState\":\"Accepted\"}}",
                  {{"Azure-AsyncOperation", status}}, false};
}

// The script's output as the run-command extension reports it.
std::string AzureStandIn::RunScript(const std::string& script) {
  // Stays default-constructed if no pattern matches, so an unknown script still gets a well-formed
  // reply.
  RunOutput out;
  for (const auto& o : vm_run_outputs_) {
    // The pattern may match anywhere in the script, including across its lines, and the first hit
    // wins.
    if (std::regex_search(script, std::regex(o.script_regex))) {
      out = o;
      break;
    }
  }
  std::string stdout_text = out.stdout_text;
  // For a script that stops early the echo lines are left out, as they would not have been
  // reached.
  if (!out.stops_early) {
    // The closing echo lines of the script, "$?" as the exit code before.
    size_t start = 0;
    while (start < script.size()) {
      size_t end = script.find('\n', start);
      if (end == std::string::npos) end = script.size();
      const std::string line = script.substr(start, end - start);
      // Takes every line of the form echo "...", wherever it stands. For echo "exit=$?", 14
      // characters long, the 7 between the quotes are kept, and with exit code 3 they become
      // exit=3. The length check leaves out an echo of an empty string.
      if (line.size() > 7 && line.compare(0, 6, "echo \"") == 0 && line.back() == '"') {
        std::string text = line.substr(6, line.size() - 7);
        // The search restarts from the front after each replacement; it ends because the inserted
        // number cannot form another "$?".
        for (size_t p = text.find("$?"); p != std::string::npos; p = text.find("$?")) {
          text.replace(p, 2, std::to_string(out.exit_code));
        }
        // Keeps the first echoed line from being glued to canned output that lacks a final
        // newline.
        if (!stdout_text.empty() && stdout_text.back() != '\n') stdout_text += "\n";
        stdout_text += text + "\n";
      }
      // Without a final newline, end is the script's size, so start passes it and the loop stops.
      start = end + 1;
    }
  }
  Json::Value entry;
  entry["code"] = "ProvisioningState/succeeded";
  entry["level"] = "Info";
  entry["displayStatus"] = "Provisioning succeeded";
  entry["message"] =
      "Enable succeeded: \n[stdout]\n" + stdout_text + "\n[stderr]\n" + out.stderr_text;
  Json::Value body;
  body["value"].append(entry);
  return Compact(body);
}

// Call with mu_ held: it changes the VM maps, the id counter and the status URLs. Each kind of
// request accepts only its own api-version, and the version is checked before the method or the
// existence of the VM.
AzureStandIn::Response AzureStandIn::RouteVmLocked(const Request& req, const std::string& rest) {
  const auto segs = Segments(rest);
  const std::string api = req.query.count("api-version") ? req.query.at("api-version") : "";
  auto bad_version = [&] {
    return Response{400, VmError("InvalidApiVersionParameter",
                                 "The api-version '" + api + "' is invalid."),
                    {}, false};
  };
  const std::string sub_id = "/subscriptions/" + options_.subscription_id;
  // Registers an operation and returns its address. The final status and body are stored now, so
  // later changes to the VM do not alter what the poller finally gets.
  auto status_url = [&](int polls, int final_status, const std::string& body) {
    const std::string id = "op" + std::to_string(++next_id_);
    status_urls_[id] = StatusUrl{polls, final_status, body, false};
    return "https://" + req.host + sub_id + "/providers/Standin.Operations/operations/" + id +
           "?api-version=2020-01-01";
  };

  // /providers/microsoft.compute/locations/<loc>/vmsizes
  if (segs.size() == 5 && segs[0] == "providers" && segs[2] == "locations") {
    if (api != "2016-03-30") return bad_version();
    if (req.method != "GET") {
      return Response{405, VmError("MethodNotAllowed", "GET only."), {}, false};
    }
    // A location without configured sizes gives an empty list, not an error.
    auto it = vm_sizes_.find(segs[3]);
    return Response{200, "{\"value\":" + (it == vm_sizes_.end() ? "[]" : it->second) + "}", {},
                    false};
  }
  // /resourcegroups/<rg>/providers/microsoft.compute/virtualmachines[/<vm>[/<action>]]
  if (segs.size() < 5 || segs[0] != "resourcegroups" || segs[4] != "virtualmachines") {
    return Response{404, VmError("ResourceNotFound", "No route for " + req.path), {}, false};
  }
  const std::string collection = "/" + segs[0] + "/" + segs[1] + "/" + segs[2] + "/" + segs[3] +
                                 "/" + segs[4];
  if (segs.size() == 5) {
    if (api != "2017-12-01") return bad_version();
    if (req.method != "GET") {
      return Response{405, VmError("MethodNotAllowed", "GET only."), {}, false};
    }
    std::vector<std::string> entries;
    for (const auto& [path, json] : vms_) {
      if (path.compare(0, collection.size() + 1, collection + "/") == 0) entries.push_back(json);
    }
    size_t offset = 0;
    // The token is simply the index of the next entry, as written into nextLink below.
    if (req.query.count("$skiptoken")) offset = std::stoul(req.query.at("$skiptoken"));
    size_t end = entries.size();
    // With five VMs and a page size of 2 the pages cover entries 0 to 1, 2 to 3 and 4, and only
    // the first two carry a nextLink. The offsets index a list rebuilt on each call, so VMs added
    // or removed between pages can shift them.
    if (vm_page_size_ > 0) end = std::min(entries.size(), offset + vm_page_size_);
    std::string value;
    for (size_t i = offset; i < end; ++i) value += (value.empty() ? "" : ",") + entries[i];
    std::string body = "{\"value\":[" + value + "]";
    if (end < entries.size()) {
      // Keeps the caller's own path but builds the query afresh, so an old $skiptoken is not
      // repeated in the link.
      body += ",\"nextLink\":\"https://" + req.host + req.target.substr(0, req.target.find('?')) +
              "?api-version=" + api + "&$skiptoken=" + std::to_string(end) + "\"";
    }
    return Response{200, body + "}", {}, false};
  }
  const std::string path = collection + "/" + segs[5];
  auto it = vms_.find(path);
  auto not_found = [&] {
    return Response{404,
                    VmError("ResourceNotFound",
                            "The Resource 'Microsoft.Compute/virtualMachines/" + segs[5] +
                                "' under resource group '" + segs[1] + "' was not found."),
                    {}, false};
  };
  if (segs.size() == 7 && segs[6] == "runcommand") {
    if (api != "2017-03-30") return bad_version();
    if (req.method != "POST") {
      return Response{405, VmError("MethodNotAllowed", "POST only."), {}, false};
    }
    if (it == vms_.end()) return not_found();
    // Comes after the existence check, so a command for an unknown VM does not use up a busy
    // answer, but before the body check, so one with a bad body does.
    if (vm_busy_left_ > 0) {
      --vm_busy_left_;
      return Response{409, VmError("Conflict", kBusyMessage), {}, false};
    }
    Json::Value request;
    if (!ParseObject(req.body, &request) || !request["commandId"].isString()) {
      return Response{400, VmError("InvalidParameter", "commandId is required."), {}, false};
    }
    std::string script;
    // Every line gets a newline, which RunScript needs to tell the echo lines apart.
    for (const auto& line : request["script"]) script += line.asString() + "\n";
    const std::string output = RunScript(script);
    if (vm_run_at_once_) return Response{200, output, {}, false};
    return Response{202, "", {{"Location", status_url(vm_run_polls_, 200, output)}}, false};
  }
  // Any other action below a VM is answered as if the resource did not exist.
  if (segs.size() != 6) return not_found();
  auto set_state = [](std::string* json, const std::string& state) {
    Json::Value vm;
    if (!ParseObject(*json, &vm)) return;
    vm["properties"]["provisioningState"] = state;
    *json = Compact(vm);
  };
  if (req.method == "GET") {
    // 2018-06-01: the disk detach reads and writes VMs it made.
    if (api != "2017-12-01" && api != "2020-12-01" && api != "2018-06-01") return bad_version();
    if (it == vms_.end()) return not_found();
    auto states = vm_states_.find(path);
    if (states != vm_states_.end() && !states->second.empty()) {
      // The state is written into the stored VM, so the listing and Vm() show what the latest GET
      // reported. VMs without queued states are returned as stored.
      set_state(&it->second, states->second.front());
      if (states->second.size() > 1) states->second.pop_front();
    }
    return Response{200, it->second, {}, false};
  }
  if (req.method == "PUT") {
    if (api != "2020-12-01" && api != "2018-06-01") return bad_version();
    Json::Value vm;
    if (!ParseObject(req.body, &vm) || !vm["location"].isString()) {
      return Response{400, VmError("InvalidRequestContent", "location is required."), {}, false};
    }
    vm["id"] = sub_id + "/resourceGroups/" + segs[1] +
               "/providers/Microsoft.Compute/virtualMachines/" + segs[5];
    vm["properties"]["vmId"] = "vmid-" + std::to_string(++next_id_);
    // The admin password is write-only, as in Azure.
    if (vm["properties"].isMember("osProfile")) {
      // Removed before the text is made, so it appears neither in this reply nor in later GETs.
      vm["properties"]["osProfile"].removeMember("adminPassword");
    }
    std::string json = Compact(vm);
    std::deque<std::string> states(next_vm_states_.begin(), next_vm_states_.end());
    next_vm_states_.clear();
    // Without queued states the first GET after the PUT already reports Succeeded.
    if (states.empty()) states.push_back("Succeeded");
    // The reply and the stored copy both say Creating until a GET moves on to the queue, so a
    // client has to poll to see the VM finished.
    set_state(&json, "Creating");
    vms_[path] = json;
    vm_states_[path] = std::move(states);
    return Response{201, json, {}, false};
  }
  if (req.method == "DELETE") {
    if (api != "2016-03-30") return bad_version();
    // Deleting a VM that is not there counts as done, with no status URL to follow.
    if (it == vms_.end()) return Response{204, "", {}, false};
    // Erased at once, so a GET gives 404 even before the status URL has been polled to its end.
    vms_.erase(it);
    return Response{202, "", {{"Location", status_url(1, 200, "")}}, false};
  }
  return Response{405, VmError("MethodNotAllowed", req.method + " not allowed."), {}, false};
}

}  // namespace velantra::kavix::cloud::azure::testing
