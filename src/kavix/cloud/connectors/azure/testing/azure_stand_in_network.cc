// The network family's Resource Manager routes of the stand-in.

#include <algorithm>
#include <cctype>

#include <glog/logging.h>
#include <json/json.h>

#include "kavix/cloud/connectors/azure/testing/azure_stand_in.h"
#include "kavix/cloud/connectors/azure/testing/azure_stand_in_wire.h"
#include "marvend/base/uri_encode.h"

namespace velantra::kavix::cloud::azure::testing {
namespace {

using wire::Compact;
using wire::LowerText;
using wire::ParseObject;
using wire::Segments;

std::string NetError(const std::string& code, const std::string& message) {
  return "{\"error\":{\"code\":\"" + code + "\",\"message\":\"" + message + "\"}}";
}

// The api-versions each resource kind takes.
bool VersionFits(const std::string& kind, const std::string& api, bool collection) {
  static const std::map<std::string, std::vector<std::string>> kVersions = {
      {"resourcegroups", {"2015-01-01"}},
      {"virtualnetworks", {"2016-07-01", "2020-06-01", "2016-03-30"}},
      {"subnets", {"2016-07-01"}},
      {"networksecuritygroups", {"2016-07-01"}},
      {"availabilitysets", {"2020-06-01"}},
      {"networkinterfaces", {"2018-08-01", "2018-11-01", "2016-03-30"}},
      {"publicipaddresses", {"2018-08-01"}},
      {"privateendpoints", {"2021-03-01"}},
      {"a", {"2018-09-01", "2020-06-01"}},
  };
  if (collection && kind == "resourcegroups") return api == "2016-07-01";
  auto it = kVersions.find(kind);
  if (it == kVersions.end()) return false;
  return std::find(it->second.begin(), it->second.end(), api) != it->second.end();
}

// The kinds whose resources live in this family, by the segment that names
// their collection.
bool NetworkKind(const std::string& kind) {
  return kind == "resourcegroups" || kind == "virtualnetworks" || kind == "subnets" ||
         kind == "networksecuritygroups" || kind == "availabilitysets" ||
         kind == "networkinterfaces" || kind == "publicipaddresses" ||
         kind == "privateendpoints" || kind == "a";
}

}  // namespace

void AzureStandIn::PutNetworkResource(const std::string& path, const std::string& json) {
  std::lock_guard<std::mutex> l(mu_);
  net_resources_[LowerText(path)] = json;
}

std::string AzureStandIn::NetworkResource(const std::string& path) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = net_resources_.find(LowerText(path));
  return it == net_resources_.end() ? "" : it->second;
}

void AzureStandIn::SetListPageSizes(const std::string& kind, std::vector<int> sizes) {
  std::lock_guard<std::mutex> l(mu_);
  net_page_sizes_[LowerText(kind)] = std::move(sizes);
}

void AzureStandIn::ScriptNetworkReply(const std::string& method, const std::string& path,
                                      int status, const std::string& body, bool location) {
  std::lock_guard<std::mutex> l(mu_);
  net_scripts_.push_back(ScriptedReply{method, LowerText(path), status, body, location});
}

void AzureStandIn::SetResourceGroupStates(const std::string& name,
                                          std::vector<std::string> states) {
  std::lock_guard<std::mutex> l(mu_);
  net_rg_states_[LowerText(name)] = std::deque<std::string>(states.begin(), states.end());
}

void AzureStandIn::SetPrivateEndpointStates(const std::string& name,
                                            std::vector<EndpointState> states) {
  std::lock_guard<std::mutex> l(mu_);
  net_pe_states_[LowerText(name)] = std::deque<EndpointState>(states.begin(), states.end());
}

std::vector<AzureStandIn::NetworkCall> AzureStandIn::NetworkCalls() const {
  std::lock_guard<std::mutex> l(mu_);
  return net_calls_;
}

AzureStandIn::Response AzureStandIn::RouteNetwork(const Request& req) {
  const std::string sub = "/subscriptions/" + LowerText(options_.subscription_id);
  const std::string rest = req.path.substr(sub.size());
  const auto segs = Segments(rest);
  // Ours: a path whose collection (last or last-but-one segment) is one of
  // the network kinds.
  const bool mine =
      !segs.empty() && (NetworkKind(segs.back()) ||
                        (segs.size() >= 2 && NetworkKind(segs[segs.size() - 2])));
  if (!mine) return Response{kUnhandled, "", {}, false};
  std::lock_guard<std::mutex> l(mu_);
  net_calls_.push_back(NetworkCall{req.method, req.target, req.headers, req.body});
  for (auto it = net_scripts_.begin(); it != net_scripts_.end(); ++it) {
    if (it->method != req.method || it->path != rest) continue;
    Response r{it->status, it->body, {}, false};
    if (it->location) {
      const std::string id = "op" + std::to_string(++next_id_);
      status_urls_[id] = StatusUrl{1, 204, "", false};
      r.headers.emplace_back("Location", "https://" + req.host + "/subscriptions/" +
                                             options_.subscription_id +
                                             "/providers/Standin.Operations/operations/" + id +
                                             "?api-version=2020-01-01");
    }
    net_scripts_.erase(it);
    return r;
  }
  return RouteNetworkLocked(req, rest);
}

AzureStandIn::Response AzureStandIn::RouteNetworkLocked(const Request& req,
                                                        const std::string& rest) {
  const auto segs = Segments(rest);
  const std::string api = req.query.count("api-version") ? req.query.at("api-version") : "";
  // A collection's last segment is a kind; a resource's is its name, after
  // its kind.
  const bool is_collection =
      NetworkKind(segs.back()) && !(segs.size() >= 2 && NetworkKind(segs[segs.size() - 2]));
  const std::string kind = is_collection ? segs.back() : segs[segs.size() - 2];
  if (!VersionFits(kind, api, is_collection)) {
    return Response{400, NetError("InvalidApiVersionParameter",
                                  "The api-version '" + api + "' is invalid."),
                    {}, false};
  }
  const std::string sub_id = "/subscriptions/" + options_.subscription_id;

  if (is_collection) {
    if (req.method != "GET") {
      return Response{405, NetError("MethodNotAllowed", "Collections are read only."), {}, false};
    }
    // "/providers/<namespace>/<kind>" lists the kind across every group.
    const bool whole_subscription = segs.size() == 3 && segs[0] == "providers";
    std::vector<std::string> entries;
    for (const auto& [path, json] : net_resources_) {
      const auto p = Segments(path);
      bool child;
      if (whole_subscription) {
        child = p.size() == 6 && p[0] == "resourcegroups" && p[2] == "providers" &&
                p[3] == segs[1] && p[4] == kind;
      } else {
        child = path.size() > rest.size() + 1 && path.compare(0, rest.size(), rest) == 0 &&
                path[rest.size()] == '/' && path.find('/', rest.size() + 1) == std::string::npos;
      }
      if (child) entries.push_back(json);
    }
    size_t offset = 0;
    size_t index = 0;
    if (req.query.count("$skiptoken")) offset = std::stoul(req.query.at("$skiptoken"));
    if (req.query.count("$page")) index = std::stoul(req.query.at("$page"));
    const auto sizes_it = net_page_sizes_.find(kind);
    if (sizes_it != net_page_sizes_.end() && !sizes_it->second.empty()) {
      const auto& sizes = sizes_it->second;
      const size_t page_size = sizes[std::min(index, sizes.size() - 1)];
      const size_t end = std::min(entries.size(), offset + page_size);
      std::string value;
      for (size_t i = offset; i < end; ++i) value += (value.empty() ? "" : ",") + entries[i];
      std::string body = "{\"value\":[" + value + "]";
      // More pages while entries remain or the script holds more pages.
      if (end < entries.size() || index + 1 < sizes.size()) {
        body += ",\"nextLink\":\"https://" + req.host +
                req.target.substr(0, req.target.find('?')) + "?api-version=" + api +
                "&$skiptoken=" + std::to_string(end) + "&$page=" + std::to_string(index + 1) +
                "\"";
      }
      return Response{200, body + "}", {}, false};
    }
    std::string value;
    for (size_t i = offset; i < entries.size(); ++i) {
      value += (value.empty() ? "" : ",") + entries[i];
    }
    return Response{200, "{\"value\":[" + value + "]}", {}, false};
  }

  const std::string name = segs.back();
  auto it = net_resources_.find(rest);
  const auto group_not_found = [&] {
    return Response{404, NetError("ResourceGroupNotFound",
                                  "Resource group '" + name + "' could not be found."),
                    {}, false};
  };
  if (req.method == "GET") {
    if (it == net_resources_.end()) {
      if (kind == "resourcegroups") return group_not_found();
      return Response{404, NetError("ResourceNotFound", "Resource '" + name + "' not found."),
                      {}, false};
    }
    // HTTP's rule: "If-None-Match: *" fails a GET of a present resource.
    if (req.headers.count("if-none-match") && req.headers.at("if-none-match") == "*") {
      return Response{304, "", {}, false};
    }
    Json::Value value;
    if (kind == "resourcegroups" && net_rg_states_.count(name) && ParseObject(it->second, &value)) {
      auto& states = net_rg_states_[name];
      if (states.size() > 1) states.pop_front();
      value["properties"]["provisioningState"] = states.front();
      it->second = Compact(value);
    }
    if (kind == "privateendpoints" && ParseObject(it->second, &value)) {
      EndpointState state{"Succeeded", "Succeeded", "Approved"};
      auto st = net_pe_states_.find(name);
      if (st != net_pe_states_.end() && !st->second.empty()) {
        state = st->second.front();
        if (st->second.size() > 1) st->second.pop_front();
      }
      Json::Value& props = value["properties"];
      props["provisioningState"] = state.endpoint;
      for (auto& c : props["privateLinkServiceConnections"]) {
        c["properties"]["provisioningState"] = state.connection;
        c["properties"]["privateLinkServiceConnectionState"]["status"] = state.status;
      }
      return Response{200, Compact(value), {}, false};
    }
    return Response{200, it->second, {}, false};
  }
  if (req.method == "DELETE") {
    if (it == net_resources_.end()) {
      if (kind == "resourcegroups") return group_not_found();
      return Response{404, NetError("ResourceNotFound", "Resource '" + name + "' not found."),
                      {}, false};
    }
    net_resources_.erase(it);
    if (kind == "a" || kind == "privateendpoints") return Response{200, "", {}, false};
    // The rest finish later: 202 with a status URL that says 204 next time.
    const std::string id = "op" + std::to_string(++next_id_);
    status_urls_[id] = StatusUrl{0, 204, "", false};
    return Response{202, "",
                    {{"Location", "https://" + req.host + sub_id +
                                      "/providers/Standin.Operations/operations/" + id +
                                      "?api-version=2020-01-01"}},
                    false};
  }
  if (req.method != "PUT") {
    return Response{405, NetError("MethodNotAllowed", req.method + " not allowed."), {}, false};
  }
  if (req.headers.count("if-none-match") && req.headers.at("if-none-match") == "*" &&
      it != net_resources_.end()) {
    return Response{412, NetError("PreconditionFailed", "The record exists already."), {},
                    false};
  }
  Json::Value value;
  // Bodies that are not JSON objects still make the resource (the upload
  // test sends megabytes of filler).
  if (!ParseObject(req.body, &value)) value = Json::Value(Json::objectValue);
  // The resource's id keeps the case the caller used.
  std::string id = sub_id + req.target.substr(req.target.find("/resource") == std::string::npos
                                                  ? 0
                                                  : req.target.find("/resource"));
  id = id.substr(0, id.find('?'));
  id = marvend::UriDecode(id);
  while (id.find("//") != std::string::npos) id.replace(id.find("//"), 2, "/");
  value["id"] = id;
  value["name"] = id.substr(id.rfind('/') + 1);
  if (kind == "networkinterfaces") {
    for (const auto& config : value["properties"]["ipConfigurations"]) {
      const auto& ip = config["properties"]["publicIPAddress"]["id"];
      if (!ip.isString()) continue;
      const std::string ip_path = LowerText(ip.asString()).substr(LowerText(sub_id).size());
      if (net_resources_.count(ip_path) == 0) {
        return Response{400, NetError("InvalidResourceReference",
                                      "Resource " + ip.asString() + " referenced by resource " +
                                          id + " was not found."),
                        {}, false};
      }
    }
    value["properties"]["provisioningState"] = "Succeeded";
    value["properties"]["macAddress"] = "00-0D-3A-00-00-01";
  }
  if (kind == "resourcegroups") {
    std::string state = "Succeeded";
    auto st = net_rg_states_.find(name);
    if (st != net_rg_states_.end() && !st->second.empty()) state = st->second.front();
    value["properties"]["provisioningState"] = state;
  }
  if (kind == "privateendpoints") {
    Json::Value dns;
    dns["fqdn"] = name + ".privatelink.blob.core.windows.net";
    dns["ipAddresses"].append("10.1.0.4");
    value["properties"]["customDnsConfigs"].append(dns);
  }
  const bool existed = it != net_resources_.end();
  net_resources_[rest] = Compact(value);
  return Response{existed ? 200 : 201, net_resources_[rest], {}, false};
}

}  // namespace velantra::kavix::cloud::azure::testing
