#include "kavix/cloud/connectors/azure/testing/azure_stand_in.h"
#include "kavix/cloud/connectors/azure/testing/azure_stand_in_wire.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <glog/logging.h>

#include "marvend/base/uri_encode.h"

namespace velantra::kavix::cloud::azure::testing {
namespace {

constexpr char kArmPublic[] = "management.azure.com";
constexpr char kArmGov[] = "management.usgovcloudapi.net";
constexpr char kAadPublic[] = "login.microsoftonline.com";
constexpr char kAadGov[] = "login.microsoftonline.us";

using cloud::testing::LowerText;
using cloud::testing::MaskTarget;
using cloud::testing::ParseForm;

std::string ArmError(const std::string& code, const std::string& message) {
  return "{\"error\":{\"code\":\"" + code + "\",\"message\":\"" + message + "\"}}";
}

}  // namespace

AzureStandIn::AzureStandIn(Options options)
    : options_(std::move(options)), ca_(new cloud::testing::StandInCa) {
  if (options_.dir.empty()) {
    tmp_dir_ = cloud::testing::MakeTempDir("azure_stand_in");
    options_.dir = tmp_dir_;
  }
  const std::string stack = options_.stack_region + "." + options_.stack_domain;
  hosts_ = {kArmPublic,
            kArmGov,
            kAadPublic,
            kAadGov,
            "management." + stack,
            "adfs." + stack,
            // Blob hosts reach it through the catch-all connect-to entry.
            "*.blob.core.windows.net",
            "*.blob.core.usgovcloudapi.net",
            "*.blob." + stack};
  for (const auto& h : options_.extra_hosts) hosts_.push_back(h);
  server_ = std::make_unique<cloud::testing::StandInServer>(ca_->ServerContext(hosts_));
  port_ = server_->port();
  WriteFiles();
  server_->Start([this](const Request& req) { return Handle(req); });
  LOG(INFO) << "Azure stand-in serving on 127.0.0.1:" << port_;
}

AzureStandIn::~AzureStandIn() {
  stop_ = true;
  {
    std::lock_guard<std::mutex> l(mu_);
    hold_pings_ = false;
  }
  cv_.notify_all();
  faults_.Stop();
  server_->Stop();
  StopDeployFamily();
  if (!tmp_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(tmp_dir_, ec);
  }
}

std::string AzureStandIn::ConnectToList() const {
  return cloud::testing::ConnectToList(hosts_, port_, options_.extra_connect_to);
}

std::string AzureStandIn::CaPem() const { return ca_->CaPem(); }

std::pair<std::string, std::string> AzureStandIn::IssueCertificateFiles(
    const std::vector<std::string>& hosts, const std::string& name) {
  return ca_->IssueCertificateFiles(options_.dir, hosts, name);
}

void AzureStandIn::WriteFiles() {
  std::tie(ca_file_, connect_to_file_) =
      cloud::testing::WriteClientFiles(options_.dir, CaPem(), ConnectToList());
}

bool AzureStandIn::LoadFaultScript(const std::string& path) { return faults_.Load(path); }

void AzureStandIn::SetTokenReply(TokenReply reply) {
  std::lock_guard<std::mutex> l(mu_);
  token_reply_ = reply;
}

void AzureStandIn::AddFault(Fault fault) { faults_.Add(std::move(fault)); }

void AzureStandIn::ClearFaults() { faults_.Clear(); }

std::string AzureStandIn::MintStatusUrl(int polls, int final_status,
                                        const std::string& final_body, const std::string& host,
                                        bool async_header) {
  std::lock_guard<std::mutex> l(mu_);
  const std::string id = "op" + std::to_string(++next_id_);
  status_urls_[id] = StatusUrl{polls, final_status, final_body, async_header};
  return "https://" + host + "/subscriptions/" + options_.subscription_id +
         "/providers/Standin.Operations/operations/" + id + "?api-version=2020-01-01";
}

void AzureStandIn::SetOperationStates(const std::string& operation_id,
                                      std::vector<std::string> states) {
  std::lock_guard<std::mutex> l(mu_);
  operation_states_[operation_id] = std::deque<std::string>(states.begin(), states.end());
}

std::vector<AzureStandIn::LoggedRequest> AzureStandIn::Log() const {
  std::lock_guard<std::mutex> l(mu_);
  return log_;
}

void AzureStandIn::ClearLog() {
  std::lock_guard<std::mutex> l(mu_);
  log_.clear();
}

void AzureStandIn::HoldPings(bool hold) {
  {
    std::lock_guard<std::mutex> l(mu_);
    hold_pings_ = hold;
  }
  cv_.notify_all();
}

int AzureStandIn::held() const {
  std::lock_guard<std::mutex> l(mu_);
  return held_;
}

std::vector<std::string> AzureStandIn::IssuedTokens() const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> out;
  for (const auto& [token, audience] : tokens_) out.push_back(token);
  return out;
}

std::string AzureStandIn::NewToken(const std::string& audience) {
  static std::atomic<uint64_t> counter{0};
  std::random_device rd;
  const std::string token = "sitok" + std::to_string(++counter) + "x" + std::to_string(rd()) +
                            std::to_string(rd());
  std::lock_guard<std::mutex> l(mu_);
  tokens_[token] = audience;
  return token;
}

AzureStandIn::Response AzureStandIn::Handle(const Request& req) {
  Response resp = Route(req);
  {
    std::lock_guard<std::mutex> l(mu_);
    log_.push_back(LoggedRequest{req.method, req.host, MaskTarget(req.target),
                                 resp.drop ? -1 : resp.status});
  }
  if (!options_.request_log.empty()) WriteRequestLog(req, resp);
  return resp;
}

AzureStandIn::Response AzureStandIn::Route(const Request& req) {
  if (std::optional<Fault> hit = faults_.Match(req)) {
    const Fault& fault = *hit;
    if (fault.delay_msecs > 0) faults_.Delay(fault.delay_msecs);
    if (fault.drop_connection) return Response{0, "", {}, true};
    if (fault.status > 0) {
      Response r;
      r.status = fault.status;
      r.body = fault.body.empty() ? ArmError("StandInFault", "Scripted fault") : fault.body;
      if (fault.retry_after_secs >= 0) {
        r.headers.emplace_back("Retry-After", std::to_string(fault.retry_after_secs));
      }
      return r;
    }
  }
  if (Response storage = RouteStorage(req); storage.status != kUnhandled) return storage;
  const std::string stack = options_.stack_region + "." + options_.stack_domain;
  if (req.host == kAadPublic || req.host == kAadGov) return RouteToken(req, false);
  if (req.host == "adfs." + stack) return RouteToken(req, true);
  if (req.host == kArmPublic || req.host == kArmGov || req.host == "management." + stack) {
    return RouteArm(req);
  }
  return Response{404, ArmError("UnknownHost", "No such host: " + req.host), {}, false};
}

AzureStandIn::Response AzureStandIn::RouteToken(const Request& req, bool adfs) {
  const std::string expected_path =
      adfs ? "/adfs/oauth2/token" : "/" + LowerText(options_.tenant_id) + "/oauth2/token";
  const auto aad_error = [](const std::string& code, const std::string& text) {
    return "{\"error\":\"" + code + "\",\"error_description\":\"" + text + "\"}";
  };
  if (req.method != "POST" || req.path != expected_path) {
    return Response{400, aad_error("invalid_request", "Unknown tenant or path."), {}, false};
  }
  auto form = ParseForm(req.body);
  if (form["grant_type"] != "client_credentials" || form["client_id"] != options_.client_id ||
      form["client_secret"] != options_.client_secret) {
    return Response{401, aad_error("invalid_client", "Invalid client secret is provided."), {},
                    false};
  }
  TokenReply mode;
  {
    std::lock_guard<std::mutex> l(mu_);
    mode = token_reply_;
  }
  const std::string token = NewToken(mode == TokenReply::kOtherAudience ? "https://other.example/"
                                                                      : form["resource"]);
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  if (adfs) {
    const std::string type = mode == TokenReply::kUpperCaseBearer ? "Bearer" : "bearer";
    return Response{200, "{\"token_type\":\"" + type + "\",\"access_token\":\"" + token +
                             "\",\"expires_in\":3600}",
                    {}, false};
  }
  int64_t expires_in = 3599;
  int64_t expires_on = now + expires_in;
  if (mode == TokenReply::kStaleExpiresOn) expires_on = now - 10;
  if (mode == TokenReply::kFarExpiresOn) {
    expires_on = 4102444800;  // 2100-01-01
    expires_in = expires_on - now;
  }
  const std::string resource =
      mode == TokenReply::kWrongResource ? "https://other.example/" : form["resource"];
  const std::string type = mode == TokenReply::kLowerCaseBearer ? "bearer" : "Bearer";
  const std::string in_text = mode == TokenReply::kNumericExpiresIn
                                  ? std::to_string(expires_in)
                                  : "\"" + std::to_string(expires_in) + "\"";
  return Response{200,
                  "{\"token_type\":\"" + type + "\",\"expires_in\":" + in_text +
                      ",\"expires_on\":\"" + std::to_string(expires_on) + "\",\"resource\":\"" +
                      resource + "\",\"access_token\":\"" + token + "\"}",
                  {}, false};
}

std::vector<std::string> AzureStandIn::KnownSecrets() const {
  std::lock_guard<std::mutex> l(mu_);
  return KnownSecretsLocked();
}

std::vector<std::string> AzureStandIn::KnownSecretsLocked() const {
  std::vector<std::string> secrets = {options_.client_secret};
  for (const auto& [token, audience] : tokens_) secrets.push_back(token);
  for (const auto& s : storage_secrets_) secrets.push_back(s);
  for (const auto& [name, account] : storage_accounts_) {
    for (const auto& k : account.keys) secrets.push_back(k);
  }
  for (const auto& url : compute_sas_urls_) {
    const size_t q = url.find('?');
    if (q != std::string::npos) secrets.push_back(url.substr(q + 1));
  }
  return cloud::testing::SecretForms(secrets);
}

std::string AzureStandIn::MaskSecrets(const std::string& text) const {
  std::lock_guard<std::mutex> l(mu_);
  return MaskSecretsLocked(text);
}

std::string AzureStandIn::MaskSecretsLocked(const std::string& text) const {
  return cloud::testing::MaskText(text, KnownSecretsLocked());
}

void AzureStandIn::WriteRequestLog(const Request& req, const Response& resp) {
  // Page data and other binary bodies are shown by their size only.
  const auto shown = [this](const std::string& body) -> Json::Value {
    std::lock_guard<std::mutex> l(mu_);
    return cloud::testing::BodyForLog(body, KnownSecretsLocked());
  };
  Json::Value line;
  line["method"] = req.method;
  line["url"] = "https://" + req.host + MaskTarget(req.target);
  line["headers"] = Json::Value(Json::objectValue);
  for (const auto& [name, value] : req.headers) {
    std::string v = value;
    if (name == "authorization") {
      // The scheme and, for Shared Key, the account stay readable.
      const size_t cut = v.rfind(':') != std::string::npos && v.compare(0, 10, "SharedKey ") == 0
                             ? v.rfind(':') + 1
                             : v.find(' ') + 1;
      v = v.substr(0, cut) + "<masked>";
    } else if (name.find("copy-source") != std::string::npos) {
      v = MaskTarget(v);
    } else {
      std::lock_guard<std::mutex> l(mu_);
      v = MaskSecretsLocked(v);
    }
    line["headers"][name] = v;
  }
  line["body"] = shown(req.body);
  line["status"] = resp.drop ? -1 : resp.status;
  line["reply"] = shown(resp.body);
  cloud::testing::AppendLogLine(options_.request_log, wire::Compact(line));
}

AzureStandIn::Response AzureStandIn::CheckArmToken(const Request& req) {
  const std::string auth = req.headers.count("authorization") ? req.headers.at("authorization") : "";
  std::string audience;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = auth.compare(0, 7, "Bearer ") == 0 ? tokens_.find(auth.substr(7)) : tokens_.end();
    if (it == tokens_.end()) {
      return Response{401, ArmError("InvalidAuthenticationToken",
                                    "The access token is missing or invalid."),
                      {}, false};
    }
    audience = it->second;
  }
  // Each cloud's Resource Manager takes tokens for its own audiences only,
  // with or without the trailing slash.
  std::vector<std::string> allowed;
  if (req.host == kArmPublic) {
    allowed = {"https://management.azure.com", "https://management.core.windows.net"};
  } else if (req.host == kArmGov) {
    allowed = {"https://management.usgovcloudapi.net", "https://management.core.usgovcloudapi.net"};
  } else {
    allowed = {"https://management." + options_.stack_domain + "/standin-audience"};
  }
  std::string given = LowerText(audience);
  if (!given.empty() && given.back() == '/') given.pop_back();
  if (std::find(allowed.begin(), allowed.end(), given) != allowed.end()) {
    return Response{kUnhandled, "", {}, false};
  }
  std::string listed;
  for (const auto& a : allowed) listed += (listed.empty() ? "'" : ",'") + a + "/','" + a + "'";
  return Response{401, ArmError("InvalidAuthenticationTokenAudience",
                                "The access token has been obtained for wrong audience or "
                                "resource '" + audience + "'. It should exactly match with one "
                                "of the allowed audiences " + listed + "."),
                  {}, false};
}

AzureStandIn::Response AzureStandIn::RouteArm(const Request& req) {
  const std::string stack_arm = "management." + options_.stack_region + "." + options_.stack_domain;
  const auto api = req.query.count("api-version") ? req.query.at("api-version") : "";
  auto bad_version = [&](const std::string& want) -> bool { return api != want; };
  auto version_error = [&] {
    return Response{400, ArmError("InvalidApiVersionParameter",
                                  "The api-version '" + api + "' is invalid."),
                    {}, false};
  };
  if (req.host == stack_arm && req.path == "/metadata/endpoints") {
    if (bad_version("2017-03-30")) return version_error();
    return Response{200, "{\"galleryEndpoint\":\"https://portal." + options_.stack_domain +
                             "/\",\"authentication\":{\"loginEndpoint\":\"https://adfs." +
                             options_.stack_region + "." + options_.stack_domain +
                             "/adfs\",\"audiences\":[\"https://management." +
                             options_.stack_domain + "/standin-audience\"]}}",
                    {}, false};
  }
  // Classic operation status (XML, own version header, no Bearer token).
  const std::string classic = "/" + LowerText(options_.subscription_id) + "/operations/";
  if (req.path.compare(0, classic.size(), classic) == 0) {
    std::string state;
    {
      std::lock_guard<std::mutex> l(mu_);
      auto it = operation_states_.find(req.path.substr(classic.size()));
      if (it == operation_states_.end() || it->second.empty()) {
        return Response{404, ArmError("NotFound", "No such operation."), {}, false};
      }
      state = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
    }
    if (state == "!xml") return Response{200, "not xml at all <", {}, false};
    return Response{200,
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?><Operation "
                    "xmlns=\"http://schemas.microsoft.com/windowsazure\"><ID>x</ID><Status>" +
                        state + "</Status><HttpStatusCode>200</HttpStatusCode></Operation>",
                    {{"Content-Type", "application/xml"}}, false};
  }
  if (Response refused = CheckArmToken(req); refused.status != kUnhandled) return refused;
  const std::string sub = "/subscriptions/" + LowerText(options_.subscription_id);
  if (req.path.compare(0, sub.size(), sub) != 0) {
    return Response{404, ArmError("SubscriptionNotFound", "The subscription could not be found."),
                    {}, false};
  }
  const std::string rest = req.path.substr(sub.size());
  if (Response r = RouteDeploy(req); r.status != kUnhandled) return r;
  if (Response r = RouteLifecycle(req); r.status != kUnhandled) return r;
  // VMs first: a VM may be named like a network kind ("a").
  if (Response r = RouteVm(req); r.status != kUnhandled) return r;
  if (Response r = RouteNetwork(req); r.status != kUnhandled) return r;
  const std::string ops = "/providers/standin.operations/operations/";
  if (rest.compare(0, ops.size(), ops) == 0) {
    std::lock_guard<std::mutex> l(mu_);
    auto it = status_urls_.find(rest.substr(ops.size()));
    if (it == status_urls_.end()) return Response{404, ArmError("NotFound", "No such operation."), {}, false};
    if (it->second.polls_left > 0) {
      --it->second.polls_left;
      // Each 202 names a fresh URL, as Azure does.
      const std::string id = "op" + std::to_string(++next_id_);
      status_urls_[id] = it->second;
      status_urls_.erase(it);
      return Response{202, "", {{status_urls_[id].async_header ? "Azure-AsyncOperation" : "Location", "https://" + req.host + "/subscriptions/" +
                                                  options_.subscription_id + "/providers/Standin.Operations/operations/" +
                                                  id + "?api-version=2020-01-01"}}, false};
    }
    return Response{it->second.final_status, it->second.final_body, {}, false};
  }
  if (rest == "/providers/standin.test/ping") {
    if (bad_version("2020-01-01")) return version_error();
    std::unique_lock<std::mutex> l(mu_);
    ++held_;
    cv_.wait(l, [this] { return !hold_pings_ || stop_; });
    --held_;
    return Response{200, "{}", {}, false};
  }
  if (rest == "/resourcegroups") {
    if (bad_version("2016-07-01")) return version_error();
    std::lock_guard<std::mutex> l(mu_);
    std::string value;
    for (const auto& [name, json] : resource_groups_) value += (value.empty() ? "" : ",") + json;
    return Response{200, "{\"value\":[" + value + "]}", {}, false};
  }
  const std::string rg = "/resourcegroups/";
  if (rest.compare(0, rg.size(), rg) == 0 && rest.find('/', rg.size()) == std::string::npos) {
    if (bad_version("2015-01-01")) return version_error();
    const std::string name = rest.substr(rg.size());
    std::lock_guard<std::mutex> l(mu_);
    if (req.method == "GET") {
      auto it = resource_groups_.find(name);
      if (it == resource_groups_.end()) {
        return Response{404, ArmError("ResourceGroupNotFound",
                                      "Resource group '" + name + "' could not be found."),
                        {}, false};
      }
      return Response{200, it->second, {}, false};
    }
    if (req.method == "PUT") {
      const bool existed = resource_groups_.count(name) > 0;
      resource_groups_[name] = "{\"id\":\"" + sub + rg + name + "\",\"name\":\"" + name +
                               "\",\"properties\":{\"provisioningState\":\"Succeeded\"}}";
      return Response{existed ? 200 : 201, resource_groups_[name], {}, false};
    }
    if (req.method == "DELETE") {
      if (resource_groups_.erase(name) == 0) {
        return Response{404, ArmError("ResourceGroupNotFound",
                                      "Resource group '" + name + "' could not be found."),
                        {}, false};
      }
      return Response{202, "", {{"Location", "https://" + req.host + "/subscriptions/" + options_.subscription_id + "/providers/Standin.Operations/operations/rgdel?api-version=2020-01-01"}}, false};
    }
  }
  if (Response r = RouteCompute(req); r.status != kUnhandled) return r;
  return Response{404, ArmError("ResourceNotFound", "No route for " + req.method + " " + req.path),
                  {}, false};
}

}  // namespace velantra::kavix::cloud::azure::testing
