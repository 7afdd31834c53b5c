// The deployment family's routes of the stand-in: template deployments,
// listeners of running VMs and run commands that run their script.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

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

std::string DeployError(const std::string& code, const std::string& message) {
  return "{\"error\":{\"code\":\"" + code + "\",\"message\":\"" + message + "\"}}";
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string piece; std::getline(in, piece, ',');) out.push_back(piece);
  return out;
}

std::string Param(const Json::Value& parameters, const char* name) {
  return parameters[name]["value"].isString() ? parameters[name]["value"].asString() : "";
}

// Runs `script` under /bin/sh with `env` added and TMPDIR at `dir` (the
// VM's own disk); stdout and stderr apart.
void RunShell(const std::string& dir, const std::string& script,
              const std::vector<std::pair<std::string, std::string>>& env, std::string* out,
              std::string* err, int* status) {
  const std::string script_file = dir + "/script.sh";
  std::ofstream(script_file) << script;
  const std::string out_file = dir + "/out", err_file = dir + "/err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("TMPDIR", dir.c_str(), 1);
    execl("/bin/sh", "sh", "-c",
          ("exec </dev/null >'" + out_file + "' 2>'" + err_file + "'; . '" + script_file + "'")
              .c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  std::stringstream o, e;
  o << std::ifstream(out_file).rdbuf();
  e << std::ifstream(err_file).rdbuf();
  *out = o.str();
  *err = e.str();
  ::unlink(script_file.c_str());
  ::unlink(out_file.c_str());
  ::unlink(err_file.c_str());
}

}  // namespace

void AzureStandIn::SeedVpnNetwork(const std::string& resource_group, const std::string& vnet,
                                  const std::string& subnet, const std::string& prefix) {
  const std::string sub_id = "/subscriptions/" + options_.subscription_id;
  const std::string vnet_id =
      sub_id + "/resourceGroups/" + resource_group + "/providers/Microsoft.Network/virtualNetworks/" + vnet;
  Json::Value group;
  group["id"] = sub_id + "/resourceGroups/" + resource_group;
  group["name"] = resource_group;
  group["location"] = "westus";
  group["properties"]["provisioningState"] = "Succeeded";
  Json::Value net;
  net["id"] = vnet_id;
  net["name"] = vnet;
  net["properties"]["provisioningState"] = "Succeeded";
  Json::Value s;
  s["id"] = vnet_id + "/subnets/" + subnet;
  s["name"] = subnet;
  s["properties"]["provisioningState"] = "Succeeded";
  s["properties"]["addressPrefix"] = prefix;
  net["properties"]["subnets"].append(s);
  std::lock_guard<std::mutex> l(mu_);
  net_resources_["/resourcegroups/" + LowerText(resource_group)] = Compact(group);
  net_resources_["/resourcegroups/" + LowerText(resource_group) +
                 "/providers/microsoft.network/virtualnetworks/" + LowerText(vnet)] = Compact(net);
}

void AzureStandIn::ScriptDeploymentStates(std::vector<std::string> states) {
  std::lock_guard<std::mutex> l(mu_);
  deployment_scripts_.push_back(std::move(states));
}

void AzureStandIn::SetDeadNodes(std::set<std::string> ips) {
  std::lock_guard<std::mutex> l(mu_);
  dead_nodes_ = std::move(ips);
}

std::string AzureStandIn::StoredDeployment(const std::string& resource_group,
                                           const std::string& name) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = deployments_.find("/resourcegroups/" + LowerText(resource_group) +
                              "/providers/microsoft.resources/deployments/" + LowerText(name));
  return it == deployments_.end() ? "" : it->second.stored;
}

std::string AzureStandIn::LastDeploymentRequest() const {
  std::lock_guard<std::mutex> l(mu_);
  return last_deployment_request_;
}

std::vector<std::string> AzureStandIn::DeploymentNames() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> out;
  for (const auto& [path, d] : deployments_) out.push_back(path.substr(path.rfind('/') + 1));
  return out;
}

std::vector<std::string> AzureStandIn::NodeListeners() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> out;
  for (const auto& [ip, fd] : node_listeners_) out.push_back(ip);
  return out;
}

void AzureStandIn::SyncNodeListeners() {
  std::lock_guard<std::mutex> l(mu_);
  SyncNodeListenersLocked();
}

void AzureStandIn::SyncNodeListenersLocked() {
  // A group's deletion takes its deployments with it.
  for (auto it = deployments_.begin(); it != deployments_.end();) {
    const auto segs = Segments(it->first);
    if (net_resources_.count("/resourcegroups/" + segs[1]) == 0) {
      it = deployments_.erase(it);
    } else {
      ++it;
    }
  }
  if (options_.node_port <= 0) return;
  // The addresses of the VMs that exist and run.
  std::set<std::string> running;
  for (const auto& [path, json] : vms_) {
    Json::Value vm;
    if (!ParseObject(json, &vm)) continue;
    auto power = vm_power_states_.find(path);
    if (power != vm_power_states_.end() && power->second != "running") continue;
    const std::string ip = vm["properties"]["standInPrivateIp"].asString();
    if (!ip.empty() && dead_nodes_.count(ip) == 0) running.insert(ip);
  }
  for (auto it = node_listeners_.begin(); it != node_listeners_.end();) {
    if (running.count(it->first)) {
      ++it;
      continue;
    }
    ::close(it->second);
    it = node_listeners_.erase(it);
  }
  for (const auto& ip : running) {
    if (node_listeners_.count(ip)) continue;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(options_.node_port));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // Loopback only: a cluster address outside 127/8 gets no listener.
    if (::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1 ||
        (ntohl(a.sin_addr.s_addr) >> 24) != 127 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 64) != 0) {
      LOG(WARNING) << "No node listener on " << ip << ":" << options_.node_port;
      ::close(fd);
      continue;
    }
    node_listeners_[ip] = fd;
  }
  if (!node_listeners_.empty() && !listen_thread_.joinable()) {
    listen_thread_ = std::thread([this] { ListenLoop(); });
  }
}

void AzureStandIn::ListenLoop() {
  while (!stop_) {
    std::vector<pollfd> fds;
    {
      std::lock_guard<std::mutex> l(mu_);
      for (const auto& [ip, fd] : node_listeners_) fds.push_back(pollfd{fd, POLLIN, 0});
    }
    ::poll(fds.data(), fds.size(), 50);
    std::lock_guard<std::mutex> l(mu_);
    for (const auto& p : fds) {
      if (!(p.revents & POLLIN)) continue;
      bool open = false;
      for (const auto& [ip, fd] : node_listeners_) open = open || fd == p.fd;
      if (!open) continue;
      const int c = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) ::close(c);
    }
  }
}

void AzureStandIn::StopDeployFamily() {
  if (listen_thread_.joinable()) listen_thread_.join();
  std::lock_guard<std::mutex> l(mu_);
  for (const auto& [ip, fd] : node_listeners_) ::close(fd);
  node_listeners_.clear();
}

AzureStandIn::Response AzureStandIn::RouteDeploy(const Request& req) {
  const std::string sub = "/subscriptions/" + LowerText(options_.subscription_id);
  const std::string rest = req.path.substr(sub.size());
  // Cloned-VM deployments (their own api-version) belong to the VM family.
  const bool clone_api = req.query.count("api-version") && req.query.at("api-version") == "2017-05-10";
  const bool deployment =
      !clone_api && rest.find("/providers/microsoft.resources/deployments/") != std::string::npos;
  const auto segs = Segments(rest);
  const bool run = options_.run_scripts && segs.size() == 7 && segs[4] == "virtualmachines" &&
                   segs[6] == "runcommand";
  if (!deployment && !run) {
    // Whatever another family changed, the listeners follow the VMs.
    std::lock_guard<std::mutex> l(mu_);
    SyncNodeListenersLocked();
    return Response{kUnhandled, "", {}, false};
  }
  if (run) {
    return RunScriptCommand(req, "/" + segs[0] + "/" + segs[1] + "/" + segs[2] + "/" + segs[3] +
                                     "/" + segs[4] + "/" + segs[5]);
  }
  std::lock_guard<std::mutex> l(mu_);
  return RouteDeployLocked(req, rest);
}

AzureStandIn::Response AzureStandIn::RouteDeployLocked(const Request& req, const std::string& rest) {
  const auto segs = Segments(rest);
  const std::string api = req.query.count("api-version") ? req.query.at("api-version") : "";
  if (api != "2019-05-01") {
    return Response{400, DeployError("InvalidApiVersionParameter",
                                     "The api-version '" + api + "' is invalid."),
                    {}, false};
  }
  if (segs.size() != 6 || segs[0] != "resourcegroups") {
    return Response{404, DeployError("NotFound", "No route for " + req.path), {}, false};
  }
  const std::string group_key = "/resourcegroups/" + segs[1];
  auto it = deployments_.find(rest);
  if (req.method == "GET") {
    if (it == deployments_.end()) {
      return Response{404, DeployError("DeploymentNotFound", "Deployment '" + segs[5] + "' could not be found."),
                      {}, false};
    }
    Deployment& d = it->second;
    const std::string state = d.states.front();
    if (d.states.size() > 1) d.states.pop_front();
    Json::Value stored;
    ParseObject(d.stored, &stored);
    stored["properties"]["provisioningState"] = state;
    if (state == "Succeeded" && !d.made) {
      d.made = true;
      MakeDeploymentResources(segs[1], Compact(stored["properties"]["standInParameters"]));
      SyncNodeListenersLocked();
    }
    if (state == "Failed") {
      stored["properties"]["error"]["code"] = "DeploymentFailed";
      stored["properties"]["error"]["message"] =
          "At least one resource deployment operation failed.";
    }
    stored["properties"].removeMember("standInParameters");
    return Response{200, Compact(stored), {}, false};
  }
  if (req.method != "PUT") {
    return Response{405, DeployError("MethodNotAllowed", req.method + " not allowed."), {}, false};
  }
  if (net_resources_.count(group_key) == 0) {
    return Response{404, DeployError("ResourceGroupNotFound",
                                     "Resource group '" + segs[1] + "' could not be found."),
                    {}, false};
  }
  last_deployment_request_ = req.body;
  Json::Value body;
  if (!ParseObject(req.body, &body) || !body["properties"]["template"].isObject()) {
    return Response{400, DeployError("InvalidTemplate", "The request has no template object."), {},
                    false};
  }
  const Json::Value& tmpl = body["properties"]["template"];
  const Json::Value& params = body["properties"]["parameters"];
  for (const auto& name : tmpl["parameters"].getMemberNames()) {
    if (!params.isMember(name) && !tmpl["parameters"][name].isMember("defaultValue")) {
      return Response{400, DeployError("InvalidTemplate",
                                       "The value for the template parameter '" + name +
                                           "' is not provided."),
                      {}, false};
    }
  }
  for (const auto& name : params.getMemberNames()) {
    if (!tmpl["parameters"].isMember(name)) {
      return Response{400, DeployError("InvalidTemplate",
                                       "Deployment template validation failed: 'The template "
                                       "parameters '" + name + "' in the parameters file are not "
                                       "valid; they are not present in the original template and "
                                       "can therefore not be provided at deployment time.'"),
                      {}, false};
    }
  }
  if (Response refused = CheckDeploymentAddresses(segs[1], params); refused.status != kUnhandled) {
    return refused;
  }
  // What the history keeps: the parameters unless they are secure, and the
  // request only at a detail level that asks for it.
  const std::string level = body["properties"]["debugSetting"]["detailLevel"].asString();
  Json::Value stored;
  stored["id"] = "/subscriptions/" + options_.subscription_id + "/resourceGroups/" + segs[1] +
                 "/providers/Microsoft.Resources/deployments/" + segs[5];
  stored["name"] = segs[5];
  stored["properties"]["mode"] = body["properties"]["mode"];
  for (const auto& name : params.getMemberNames()) {
    const std::string type = LowerText(tmpl["parameters"][name]["type"].asString());
    stored["properties"]["parameters"][name] =
        type == "securestring" ? Json::Value(Json::objectValue) : params[name];
  }
  if (level.find("requestContent") != std::string::npos) stored["properties"]["request"] = body;
  stored["properties"]["standInParameters"] = params;
  Deployment d;
  if (!deployment_scripts_.empty()) {
    d.states = std::deque<std::string>(deployment_scripts_.front().begin(),
                                       deployment_scripts_.front().end());
    deployment_scripts_.pop_front();
  }
  if (d.states.empty()) d.states = {"Running", "Succeeded"};
  d.stored = Compact(stored);
  const bool existed = it != deployments_.end();
  deployments_[rest] = std::move(d);
  Json::Value reply = stored;
  reply["properties"].removeMember("standInParameters");
  reply["properties"]["provisioningState"] = "Accepted";
  return Response{existed ? 200 : 201, Compact(reply),
                  {{"Azure-AsyncOperation", MintAsyncOperationLocked({"Succeeded"}, "")}}, false};
}

AzureStandIn::Response AzureStandIn::CheckDeploymentAddresses(const std::string& group,
                                                             const Json::Value& p) {
  const std::vector<std::string> ips = SplitCommas(Param(p, "vmIpAddresses"));
  const int num_vms = std::atoi(Param(p, "numVMs").c_str());
  const int start = std::atoi(Param(p, "vmStartIndex").c_str());
  const std::string prefix = Param(p, "customVmName");
  // The subnet the NICs join, as the VPN network holds it.
  std::string subnet_prefix;
  auto net = net_resources_.find("/resourcegroups/" + LowerText(Param(p, "vpnResourceGroupName")) +
                                 "/providers/microsoft.network/virtualnetworks/" +
                                 LowerText(Param(p, "vpnVirtualNetworkName")));
  Json::Value vnet;
  if (net != net_resources_.end() && ParseObject(net->second, &vnet)) {
    for (const auto& s : vnet["properties"]["subnets"]) {
      if (LowerText(s["name"].asString()) == LowerText(Param(p, "vpnSubnetName"))) {
        subnet_prefix = s["properties"]["addressPrefix"].asString();
      }
    }
  }
  const auto refuse = [](const std::string& code, const std::string& message) {
    return Response{400, DeployError(code, message), {}, false};
  };
  uint32_t net_addr = 0, mask = 0;
  if (!subnet_prefix.empty()) {
    const size_t slash = subnet_prefix.find('/');
    in_addr a{};
    const int bits = slash == std::string::npos ? 32 : std::atoi(subnet_prefix.c_str() + slash + 1);
    ::inet_pton(AF_INET, subnet_prefix.substr(0, slash).c_str(), &a);
    mask = bits <= 0 ? 0 : ~uint32_t{0} << (32 - std::min(bits, 32));
    net_addr = ntohl(a.s_addr) & mask;
  }
  // Addresses that NICs outside this deployment hold (a repeated PUT of the
  // same deployment keeps its own NICs' addresses).
  std::map<std::string, std::string> held;
  std::set<std::string> own;
  for (int j = 0; j < num_vms; ++j) {
    own.insert("/resourcegroups/" + LowerText(group) + "/providers/microsoft.network/networkinterfaces/" +
               LowerText(prefix + std::to_string(j) + "-nic"));
  }
  for (const auto& [path, json] : net_resources_) {
    if (path.find("/providers/microsoft.network/networkinterfaces/") == std::string::npos ||
        own.count(path)) {
      continue;
    }
    Json::Value nic;
    if (!ParseObject(json, &nic)) continue;
    for (const auto& c : nic["properties"]["ipConfigurations"]) {
      held[c["properties"]["privateIPAddress"].asString()] = nic["id"].asString();
    }
  }
  for (int j = 0; j < num_vms; ++j) {
    const size_t index = static_cast<size_t>(start + j);
    if (start < 0 || index >= ips.size()) break;
    const std::string& ip = ips[index];
    const std::string nic = prefix + std::to_string(j) + "-nic";
    in_addr a{};
    if (::inet_pton(AF_INET, ip.c_str(), &a) != 1) {
      return refuse("InvalidRequestFormat",
                    "Cannot parse the request. Value '" + ip + "' of privateIPAddress of "
                    "network interface " + nic + " is not a valid IP address.");
    }
    if (!subnet_prefix.empty() && (ntohl(a.s_addr) & mask) != net_addr) {
      return refuse("PrivateIPAddressNotInSubnet",
                    "IP configuration ipconfig1 of network interface " + nic +
                        " is using the private IP address " + ip +
                        " which does not belong to the range of subnet prefix " + subnet_prefix +
                        ".");
    }
    auto other = held.find(ip);
    if (other != held.end()) {
      return refuse("PrivateIPAddressInUse",
                    "IP configuration ipconfig1 of network interface " + nic +
                        " is using the private IP address " + ip +
                        " which is already allocated to resource " + other->second + ".");
    }
    held[ip] = "/subscriptions/" + options_.subscription_id + "/resourceGroups/" + group +
               "/providers/Microsoft.Network/networkInterfaces/" + nic;
  }
  return Response{kUnhandled, "", {}, false};
}

void AzureStandIn::MakeDeploymentResources(const std::string& group,
                                           const std::string& parameters_json) {
  Json::Value p;
  if (!ParseObject(parameters_json, &p)) return;
  const std::string sub_id = "/subscriptions/" + options_.subscription_id;
  const std::string vpn_rg = Param(p, "vpnResourceGroupName");
  const std::string vnet = Param(p, "vpnVirtualNetworkName");
  const std::string subnet = Param(p, "vpnSubnetName");
  // The subnet id as the network knows it.
  std::string subnet_id = sub_id + "/resourceGroups/" + vpn_rg +
                          "/providers/Microsoft.Network/virtualNetworks/" + vnet + "/subnets/" + subnet;
  auto net = net_resources_.find("/resourcegroups/" + LowerText(vpn_rg) +
                                 "/providers/microsoft.network/virtualnetworks/" + LowerText(vnet));
  Json::Value vnet_json;
  if (net != net_resources_.end() && ParseObject(net->second, &vnet_json)) {
    for (const auto& s : vnet_json["properties"]["subnets"]) {
      if (s["name"].asString() == subnet) subnet_id = s["id"].asString();
    }
  }
  const std::vector<std::string> ips = SplitCommas(Param(p, "vmIpAddresses"));
  const int num_vms = std::atoi(Param(p, "numVMs").c_str());
  const int start = std::atoi(Param(p, "vmStartIndex").c_str());
  const std::string prefix = Param(p, "customVmName");
  for (int j = 0; j < num_vms; ++j) {
    const size_t index = static_cast<size_t>(start + j);
    if (index >= ips.size()) break;
    const std::string vm = prefix + std::to_string(j);
    const std::string nic = vm + "-nic";
    const std::string nic_id =
        sub_id + "/resourceGroups/" + group + "/providers/Microsoft.Network/networkInterfaces/" + nic;
    Json::Value n;
    n["id"] = nic_id;
    n["name"] = nic;
    n["properties"]["provisioningState"] = "Succeeded";
    Json::Value config;
    config["id"] = nic_id + "/ipConfigurations/ipconfig1";
    config["name"] = "ipconfig1";
    config["properties"]["privateIPAddress"] = ips[index];
    config["properties"]["privateIPAllocationMethod"] = "Static";
    config["properties"]["subnet"]["id"] = subnet_id;
    n["properties"]["ipConfigurations"].append(config);
    net_resources_["/resourcegroups/" + LowerText(group) +
                   "/providers/microsoft.network/networkinterfaces/" + LowerText(nic)] = Compact(n);
    Json::Value v;
    v["id"] = sub_id + "/resourceGroups/" + group + "/providers/Microsoft.Compute/virtualMachines/" + vm;
    v["name"] = vm;
    v["location"] = "westus";
    v["properties"]["vmId"] = "standin-" + vm;
    v["properties"]["provisioningState"] = "Succeeded";
    v["properties"]["hardwareProfile"]["vmSize"] = Param(p, "vmSize");
    Json::Value nic_ref;
    nic_ref["id"] = nic_id;
    v["properties"]["networkProfile"]["networkInterfaces"].append(nic_ref);
    v["properties"]["storageProfile"]["osDisk"]["vhd"]["uri"] =
        "https://" + Param(p, "storageAccountName") + "ssd.blob." +
        Param(p, "storageServiceUrlSuffix") + "/velantracontainer/" + vm + "-os.vhd";
    v["properties"]["standInPrivateIp"] = ips[index];
    vms_["/resourcegroups/" + LowerText(group) + "/providers/microsoft.compute/virtualmachines/" +
         LowerText(vm)] = Compact(v);
  }
}

AzureStandIn::Response AzureStandIn::RunScriptCommand(const Request& req, const std::string& vm_path) {
  Json::Value request;
  {
    std::lock_guard<std::mutex> l(mu_);
    vm_calls_.push_back(NetworkCall{req.method, req.target, req.headers, req.body});
    if (vms_.count(vm_path) == 0) {
      return Response{404, DeployError("ResourceNotFound", "No VM at " + vm_path), {}, false};
    }
  }
  if (!ParseObject(req.body, &request) || !request["commandId"].isString()) {
    return Response{400, DeployError("InvalidParameter", "commandId is required."), {}, false};
  }
  std::string script;
  for (const auto& line : request["script"]) script += line.asString() + "\n";
  std::vector<std::pair<std::string, std::string>> env;
  for (const auto& param : request["parameters"]) {
    env.emplace_back(param["name"].asString(), param["value"].asString());
  }
  std::string out, err;
  int status = 0;
  // Each VM keeps its files in a folder of its own beside the CA file.
  std::string vm_dir = ca_file_.substr(0, ca_file_.rfind('/')) + "/vm_disks";
  ::mkdir(vm_dir.c_str(), 0700);
  std::string leaf = vm_path;
  for (char& c : leaf) {
    if (c == '/') c = '_';
  }
  vm_dir += "/" + leaf;
  ::mkdir(vm_dir.c_str(), 0700);
  // Outside the lock: the script may take a while.
  RunShell(vm_dir, script, env, &out, &err, &status);
  Json::Value entry;
  entry["code"] = "ProvisioningState/succeeded";
  entry["level"] = "Info";
  entry["displayStatus"] = "Provisioning succeeded";
  entry["message"] = "Enable succeeded: \n[stdout]\n" + out + "\n[stderr]\n" + err;
  Json::Value body;
  body["value"].append(entry);
  std::lock_guard<std::mutex> l(mu_);
  const std::string id = "op" + std::to_string(++next_id_);
  status_urls_[id] = StatusUrl{1, 200, Compact(body), false};
  return Response{202, "",
                  {{"Location", "https://" + req.host + "/subscriptions/" + options_.subscription_id +
                                    "/providers/Standin.Operations/operations/" + id +
                                    "?api-version=2020-01-01"}},
                  false};
}

}  // namespace velantra::kavix::cloud::azure::testing

namespace velantra::kavix::cloud::azure::testing {

std::string AzureStandIn::StateSummaryJson() const {
  std::lock_guard<std::mutex> l(mu_);
  Json::Value out(Json::objectValue);
  for (const char* key : {"groups", "nics", "vms", "accounts", "blobs", "deployments", "listeners"}) {
    out[key] = Json::Value(Json::arrayValue);
  }
  for (const auto& [path, json] : net_resources_) {
    const auto segs = Segments(path);
    if (segs.size() == 2 && segs[0] == "resourcegroups") out["groups"].append(segs[1]);
    if (segs.size() == 6 && segs[4] == "networkinterfaces") out["nics"].append(segs[1] + "/" + segs[5]);
  }
  for (const auto& [path, json] : vms_) {
    const auto segs = Segments(path);
    Json::Value vm;
    ParseObject(json, &vm);
    auto power = vm_power_states_.find(path);
    out["vms"].append((segs.size() == 6 ? segs[1] + "/" + segs[5] : path) + " " +
                      vm["properties"]["standInPrivateIp"].asString() + " " +
                      (power == vm_power_states_.end() ? "running" : power->second));
  }
  for (const auto& [name, account] : storage_accounts_) {
    out["accounts"].append(account.resource_group + "/" + name);
    for (const auto& [container, blobs] : account.containers) {
      for (const auto& [blob, data] : blobs) out["blobs"].append(name + "/" + container + "/" + blob);
    }
  }
  for (const auto& [path, d] : deployments_) out["deployments"].append(path);
  for (const auto& [ip, fd] : node_listeners_) out["listeners"].append(ip);
  return Compact(out);
}

}  // namespace velantra::kavix::cloud::azure::testing
