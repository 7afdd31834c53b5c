// The stand-in's Microsoft.Compute routes: managed disks, snapshots, disk
// accesses and VMs with scripted provisioning states, deletions and shared
// access grants, and the Azure-AsyncOperation status URLs they name.

#include <algorithm>
#include <cctype>
#include <random>

#include <json/json.h>

#include "kavix/cloud/connectors/azure/testing/azure_stand_in.h"
#include "kavix/cloud/connectors/azure/testing/azure_stand_in_wire.h"

namespace velantra::kavix::cloud::azure::testing {

namespace {

constexpr char kComputeProvider[] = "/providers/microsoft.compute/";
constexpr char kAsyncOps[] = "/providers/standin.compute/asyncoperations/";

std::string LowerText(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string ErrorBody(const std::string& code, const std::string& message) {
  Json::Value root;
  root["error"]["code"] = code;
  root["error"]["message"] = message;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, root);
}

std::string Write(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

bool Parse(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), out, &errors);
}

// The lower-cased key of a resource path given by a test.
std::string Key(const std::string& path) {
  std::string key = LowerText(path);
  if (key.empty() || key[0] != '/') key = "/" + key;
  return key;
}

std::string RandomHex(int n) {
  static std::mt19937_64 rng(std::random_device{}());
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(kHex[rng() % 16]);
  return out;
}

}  // namespace

void AzureStandIn::PutComputeResource(const std::string& path, const std::string& json) {
  std::lock_guard<std::mutex> l(mu_);
  compute_resources_[Key(path)] = json;
}

std::string AzureStandIn::ComputeResource(const std::string& path) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = compute_resources_.find(Key(path));
  return it == compute_resources_.end() ? "" : it->second;
}

void AzureStandIn::SetComputeStates(const std::string& path, std::vector<std::string> states) {
  std::lock_guard<std::mutex> l(mu_);
  compute_states_[Key(path)] = std::deque<std::string>(states.begin(), states.end());
}

void AzureStandIn::SetDiskAccessConnections(const std::string& path,
                                            std::vector<std::string> arrays) {
  std::lock_guard<std::mutex> l(mu_);
  compute_connections_[Key(path)] = std::deque<std::string>(arrays.begin(), arrays.end());
}

void AzureStandIn::SetComputeDeleteReply(const std::string& path, DeleteReply reply) {
  std::lock_guard<std::mutex> l(mu_);
  compute_delete_replies_[Key(path)] = std::move(reply);
}

void AzureStandIn::SetGrantScript(const std::string& path, AccessScript script) {
  std::lock_guard<std::mutex> l(mu_);
  compute_grants_[Key(path)] = std::move(script);
}

void AzureStandIn::SetRevokeScript(const std::string& path, AccessScript script) {
  std::lock_guard<std::mutex> l(mu_);
  compute_revokes_[Key(path)] = std::move(script);
}

bool AzureStandIn::AccessOpen(const std::string& path) const {
  std::lock_guard<std::mutex> l(mu_);
  return compute_open_access_.count(Key(path)) > 0;
}

std::vector<std::string> AzureStandIn::IssuedSasUrls() const {
  std::lock_guard<std::mutex> l(mu_);
  return compute_sas_urls_;
}

std::vector<AzureStandIn::ComputeCall> AzureStandIn::ComputeCalls() const {
  std::lock_guard<std::mutex> l(mu_);
  return compute_calls_;
}

std::string AzureStandIn::MintAsyncOperation(std::vector<std::string> statuses,
                                             const std::string& output_json) {
  std::lock_guard<std::mutex> l(mu_);
  return MintAsyncOperationLocked(std::move(statuses), output_json);
}

std::string AzureStandIn::MintAsyncOperationLocked(std::vector<std::string> statuses,
                                                   const std::string& output_json) {
  const std::string id = "async" + std::to_string(++next_id_);
  compute_async_ops_[id] =
      AsyncOperation{std::deque<std::string>(statuses.begin(), statuses.end()), output_json};
  return "https://management.azure.com/subscriptions/" + options_.subscription_id +
         "/providers/Standin.Compute/asyncOperations/" + id + "?api-version=2020-01-01";
}

std::string AzureStandIn::NextComputeState(const std::string& key) {
  auto it = compute_states_.find(key);
  if (it == compute_states_.end() || it->second.empty()) return "";
  std::string state = it->second.front();
  if (it->second.size() > 1) it->second.pop_front();
  return state;
}

AzureStandIn::Response AzureStandIn::RouteCompute(const Request& req) {
  const std::string sub = "/subscriptions/" + LowerText(options_.subscription_id);
  const std::string rest = req.path.substr(sub.size());
  if (rest.compare(0, sizeof(kAsyncOps) - 1, kAsyncOps) != 0 &&
      rest.find(kComputeProvider) == std::string::npos) {
    return Response{kUnhandled, "", {}, false};
  }
  std::lock_guard<std::mutex> l(mu_);
  compute_calls_.push_back(ComputeCall{req.method, req.target, req.headers, req.body});
  return RouteComputeLocked(req, rest);
}

AzureStandIn::Response AzureStandIn::RouteComputeLocked(const Request& req,
                                                        const std::string& rest) {
  if (rest.compare(0, sizeof(kAsyncOps) - 1, kAsyncOps) == 0) {
    const std::string id = rest.substr(sizeof(kAsyncOps) - 1);
    auto it = compute_async_ops_.find(id);
    if (it == compute_async_ops_.end() || it->second.statuses.empty()) {
      return Response{404, ErrorBody("NotFound", "No such operation."), {}, false};
    }
    const std::string status = it->second.statuses.front();
    if (it->second.statuses.size() > 1) it->second.statuses.pop_front();
    Json::Value body;
    body["name"] = id;
    body["startTime"] = "2026-01-01T00:00:00.0000000+00:00";
    if (status != "!none") body["status"] = status;
    if (status == "Succeeded" && !it->second.output_json.empty()) {
      Json::Value output;
      if (Parse(it->second.output_json, &output)) body["properties"]["output"] = output;
    }
    return Response{200, Write(body), {}, false};
  }
  // ".../providers/microsoft.compute/<collection>/<name>[/<action>]".
  const size_t at = rest.find(kComputeProvider);
  const std::string tail = rest.substr(at + sizeof(kComputeProvider) - 1);
  const size_t slash = tail.find('/');
  if (slash == std::string::npos) return Response{kUnhandled, "", {}, false};
  const std::string collection = tail.substr(0, slash);
  std::string name = tail.substr(slash + 1);
  std::string action;
  if (const size_t s2 = name.find('/'); s2 != std::string::npos) {
    action = name.substr(s2 + 1);
    name = name.substr(0, s2);
  }
  if (collection != "disks" && collection != "snapshots" && collection != "diskaccesses" &&
      collection != "virtualmachines") {
    return Response{kUnhandled, "", {}, false};
  }
  if (name.empty()) {
    return Response{400, ErrorBody("InvalidResourceName", "Empty resource name."), {}, false};
  }
  const std::string key = rest.substr(0, at) + kComputeProvider + collection + "/" + name;
  if (!action.empty()) {
    if (req.method == "POST" && (action == "begingetaccess" || action == "endgetaccess")) {
      return AccessReply(req, key, action == "begingetaccess");
    }
    return Response{404, ErrorBody("NotFound", "No action " + action), {}, false};
  }
  // The resource id as the client spelled it.
  std::string id = req.target.substr(0, req.target.find('?'));
  {
    const std::string lower = LowerText(id);
    const size_t sub_at = lower.find("/subscriptions/");
    if (sub_at != std::string::npos) id = id.substr(sub_at);
  }
  auto found = compute_resources_.find(key);
  const auto with_state = [&](const std::string& stored, bool from_put) {
    Json::Value body;
    if (!Parse(stored, &body) || !body.isObject()) body = Json::Value(Json::objectValue);
    if (!body.isMember("id")) body["id"] = id;
    if (!body.isMember("name")) body["name"] = id.substr(id.rfind('/') + 1);
    std::string state = NextComputeState(key);
    if (state.empty() && !body["properties"].isMember("provisioningState")) state = "Succeeded";
    if (!state.empty()) body["properties"]["provisioningState"] = state;
    if (collection == "diskaccesses" && !from_put) {
      auto conn = compute_connections_.find(key);
      if (conn != compute_connections_.end() && !conn->second.empty()) {
        Json::Value array;
        if (Parse(conn->second.front(), &array)) {
          body["properties"]["privateEndpointConnections"] = array;
        }
        if (conn->second.size() > 1) conn->second.pop_front();
      }
    }
    return Write(body);
  };
  if (req.method == "GET") {
    if (found == compute_resources_.end()) {
      return Response{404, ErrorBody("ResourceNotFound", "Resource " + name + " not found."), {},
                      false};
    }
    return Response{200, with_state(found->second, false), {}, false};
  }
  if (req.method == "PUT") {
    Json::Value parsed;
    if (!Parse(req.body, &parsed) || !parsed.isObject()) {
      return Response{400, ErrorBody("InvalidRequestContent", "The body is no JSON object."), {},
                      false};
    }
    const bool existed = found != compute_resources_.end();
    compute_resources_[key] = req.body;
    return Response{existed ? 200 : 201, with_state(req.body, true), {}, false};
  }
  if (req.method == "PATCH") {
    if (found == compute_resources_.end()) {
      return Response{404, ErrorBody("ResourceNotFound", "Resource " + name + " not found."), {},
                      false};
    }
    Json::Value stored, patch;
    if (!Parse(req.body, &patch) || !patch.isObject()) {
      return Response{400, ErrorBody("InvalidRequestContent", "The body is no JSON object."), {},
                      false};
    }
    Parse(found->second, &stored);
    for (const auto& member : patch.getMemberNames()) {
      if (member == "properties" && stored["properties"].isObject() &&
          patch[member].isObject()) {
        for (const auto& p : patch[member].getMemberNames()) {
          stored["properties"][p] = patch[member][p];
        }
      } else {
        stored[member] = patch[member];
      }
    }
    found->second = Write(stored);
    return Response{200, with_state(found->second, false), {}, false};
  }
  if (req.method == "DELETE") {
    DeleteReply& reply = compute_delete_replies_[key];
    if (reply.conflicts > 0) {
      --reply.conflicts;
      return Response{409, ErrorBody("OperationNotAllowed", "Disk " + name + " is attached."), {},
                      false};
    }
    if (found == compute_resources_.end()) {
      // As Azure: snapshots answer 204 for a missing resource, the others 404.
      if (collection == "snapshots") return Response{204, "", {}, false};
      return Response{404, ErrorBody("ResourceNotFound", "Resource " + name + " not found."), {},
                      false};
    }
    compute_resources_.erase(found);
    Response r{reply.status, "", {}, false};
    if (reply.location) {
      const std::string op = "op" + std::to_string(++next_id_);
      status_urls_[op] = StatusUrl{1, 200, "", false};
      r.headers.emplace_back("Location", "https://" + req.host + "/subscriptions/" +
                                             options_.subscription_id +
                                             "/providers/Standin.Operations/operations/" + op +
                                             "?api-version=2020-01-01");
    }
    if (!reply.async_statuses.empty()) {
      r.headers.emplace_back("Azure-AsyncOperation",
                             MintAsyncOperationLocked(reply.async_statuses, ""));
    }
    return r;
  }
  return Response{405, ErrorBody("MethodNotAllowed", req.method), {}, false};
}

AzureStandIn::Response AzureStandIn::AccessReply(const Request& req, const std::string& key,
                                                 bool grant) {
  if (compute_resources_.count(key) == 0) {
    return Response{404, ErrorBody("ResourceNotFound", "No such disk or snapshot."), {}, false};
  }
  AccessScript script;
  if (!grant) {
    script.status = 200;
    script.async_statuses.clear();
  }
  auto& scripts = grant ? compute_grants_ : compute_revokes_;
  if (auto it = scripts.find(key); it != scripts.end()) script = it->second;
  if (grant) {
    Json::Value body;
    if (!Parse(req.body, &body) || !body["access"].isString() ||
        !body["durationInSeconds"].isIntegral()) {
      return Response{400, ErrorBody("InvalidRequestContent",
                                     "access and durationInSeconds are required."),
                      {}, false};
    }
  } else if (!req.body.empty()) {
    return Response{400, ErrorBody("InvalidRequestContent", "No body expected."), {}, false};
  }
  Response r{script.status, "", {}, false};
  if (script.status < 200 || script.status >= 300) {
    r.body = ErrorBody("ScriptedFailure", "Scripted access failure.");
    return r;
  }
  std::string output;
  if (grant) {
    compute_open_access_.insert(key);
    std::string sas = script.sas;
    if (script.default_sas) {
      sas = "https://md-" + RandomHex(12) + ".blob.core.windows.net/" + RandomHex(8) +
            "/abcd?sv=2018-03-28&sr=b&si=" + RandomHex(8) + "&sig=" + RandomHex(32);
    }
    if (!sas.empty()) {
      compute_sas_urls_.push_back(sas);
      Json::Value out;
      out["accessSAS"] = sas;
      output = Write(out);
    }
  } else {
    compute_open_access_.erase(key);
  }
  if (!script.async_statuses.empty()) {
    r.headers.emplace_back(script.header, MintAsyncOperationLocked(script.async_statuses, output));
  }
  return r;
}

}  // namespace velantra::kavix::cloud::azure::testing
