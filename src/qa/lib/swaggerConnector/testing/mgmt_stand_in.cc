#include "qa/lib/swaggerConnector/testing/mgmt_stand_in.h"

#include <chrono>
#include <filesystem>

#include <glog/logging.h>
#include <json/json.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/sample.h"

namespace velantra::qa::swagger::testing {

namespace stand_in = ::velantra::kavix::cloud::testing;

namespace {

// A RequestError of the management service.
std::string RequestErrorBody(int status, const std::string& code, const std::string& message) {
  Json::Value v;
  v["errorCode"] = !code.empty()   ? code
                   : status == 400 ? "KInvalidRequest"
                   : status == 401 ? "KUnauthorized"
                                   : "KStatus" + std::to_string(status);
  v["message"] = message;
  return stand_in::CompactJson(v);
}

std::string ModelFixture(const std::string& model) {
  const models::ModelDesc* desc = models::FindModel(model);
  if (!desc) return "{}";
  auto json = models::testing::Full(*desc).ToJson();
  return json ? json.value() : "{}";
}

std::string ListFixture(const std::string& model) {
  const models::ModelDesc* desc = models::FindModel(model);
  if (!desc) return "[{},{}]";
  std::vector<models::Record> records = {models::testing::Full(*desc), models::Record(*desc)};
  auto json = models::WriteRecords(records);
  return json ? json.value() : "[{},{}]";
}

// The body as sent when it holds no secret, else with them masked (arrays
// of records too, which the shared masking leaves alone).
std::string LogBody(const std::string& body, const std::vector<std::string>& forms) {
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (body.empty() || !reader->parse(body.data(), body.data() + body.size(), &v, nullptr)) {
    return stand_in::BodyForLog(body, forms);
  }
  Json::Value masked = v;
  stand_in::MaskJson(&masked);
  if (masked != v) return stand_in::MaskText(stand_in::CompactJson(masked), forms);
  std::string out = body;
  for (const auto& form : forms) {
    for (size_t at = out.find(form); at != std::string::npos; at = out.find(form, at)) {
      out.replace(at, form.size(), "<masked>");
    }
  }
  return out;
}

std::string JoinProblems(const std::vector<std::string>& problems) {
  std::string out;
  for (const auto& p : problems) out += (out.empty() ? "" : "; ") + p;
  return out;
}

}  // namespace

MgmtStandIn::MgmtStandIn() : MgmtStandIn(Options{}) {}

MgmtStandIn::MgmtStandIn(Options options)
    : options_(std::move(options)),
      table_(options_.table ? options_.table : &DefaultWireTable()) {
  CHECK(!options_.hosts.empty());
  if (options_.dir.empty()) {
    options_.dir = stand_in::MakeTempDir("mgmt_stand_in");
    own_dir_ = true;
  }
  if (!options_.bearer_token.empty()) {
    secret_forms_ = stand_in::SecretForms({options_.bearer_token});
  }
  ca_ = std::make_unique<stand_in::StandInCa>();
  // No default media type: a scripted reply may leave Content-Type out.
  if (!options_.error_body) options_.error_body = RequestErrorBody;
  server_ = std::make_unique<stand_in::StandInServer>(
      options_.tls ? ca_->ServerContext(options_.hosts) : nullptr, "");
  std::tie(ca_file_, connect_to_file_) =
      stand_in::WriteClientFiles(options_.dir, ca_->CaPem(), ConnectToList());
  server_->Start([this](const Request& req) { return Handle(req); });
}

MgmtStandIn::~MgmtStandIn() {
  Stop();
  if (own_dir_) {
    std::error_code ec;
    std::filesystem::remove_all(options_.dir, ec);
  }
}

void MgmtStandIn::Stop() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  faults_.Stop();
  server_->Stop();
}

std::string MgmtStandIn::CaPem() const { return ca_->CaPem(); }

std::string MgmtStandIn::ConnectToList() const {
  if (options_.tls) return stand_in::ConnectToList(options_.hosts, server_->port());
  std::string out;
  const std::string to = ":80:127.0.0.1:" + std::to_string(server_->port());
  for (const auto& h : options_.hosts) out += h + to + ",";
  return out + to;
}

std::string MgmtStandIn::BaseUrl() const {
  return (options_.tls ? "https://" : "http://") + options_.hosts.front() + options_.base_path;
}

std::string MgmtStandIn::ErrorBody(int status, const std::string& message,
                                   const std::string& code) const {
  return options_.error_body(status, code, message);
}

void MgmtStandIn::Script(std::string_view operation, MgmtReply reply) {
  CHECK(table_->Find(operation)) << "no operation " << operation;
  std::lock_guard<std::mutex> l(mu_);
  const int redirects = reply.redirects;
  auto it = scripts_.find(operation);
  if (it == scripts_.end()) it = scripts_.emplace(std::string(operation), std::deque<Pending>{}).first;
  it->second.push_back(Pending{std::move(reply), redirects});
}

void MgmtStandIn::ClearScripts() {
  std::lock_guard<std::mutex> l(mu_);
  scripts_.clear();
  faults_.Clear();
}

void MgmtStandIn::AddFault(stand_in::StandInFault fault) { faults_.Add(std::move(fault)); }

bool MgmtStandIn::LoadFaultScript(const std::string& path, std::string* error) {
  return faults_.Load(path, error);
}

std::string MgmtStandIn::FixtureBody(std::string_view operation, int status) const {
  const WireRow* row = table_->Find(operation);
  const WireStatus* declared = row ? row->Status(status) : nullptr;
  if (!declared) return ErrorBody(status, "scripted status " + std::to_string(status));
  switch (declared->payload) {
    case WirePayload::kNone: return "";
    case WirePayload::kModel: return ModelFixture(declared->model);
    case WirePayload::kModelList: return ListFixture(declared->model);
    case WirePayload::kTextList: return R"(["alpha","beta"])";
    case WirePayload::kAny: return R"({"any":[1,"two",true]})";
  }
  return "";
}

std::vector<MgmtLoggedRequest> MgmtStandIn::Log() const {
  std::lock_guard<std::mutex> l(mu_);
  return log_;
}

void MgmtStandIn::ClearLog() {
  std::lock_guard<std::mutex> l(mu_);
  log_.clear();
  counts_.clear();
  mismatches_ = 0;
}

int MgmtStandIn::Count(std::string_view operation) const {
  std::lock_guard<std::mutex> l(mu_);
  const auto it = counts_.find(operation);
  return it == counts_.end() ? 0 : it->second;
}

int MgmtStandIn::mismatches() const {
  std::lock_guard<std::mutex> l(mu_);
  return mismatches_;
}

void MgmtStandIn::Wait(int msecs) {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait_for(l, std::chrono::milliseconds(msecs), [this] { return stopping_; });
}

void MgmtStandIn::Record(MgmtLoggedRequest entry) {
  if (!options_.request_log.empty()) {
    Json::Value line;
    line["operation"] = entry.operation;
    line["method"] = entry.method;
    line["target"] = entry.target;
    line["status"] = entry.status;
    line["body"] = entry.body;
    for (const auto& p : entry.problems) line["problems"].append(p);
    stand_in::AppendLogLine(options_.request_log, stand_in::CompactJson(line));
  }
  std::lock_guard<std::mutex> l(mu_);
  if (!entry.operation.empty()) ++counts_[entry.operation];
  if (entry.status == 400 && !entry.problems.empty()) ++mismatches_;
  log_.push_back(std::move(entry));
}

MgmtStandIn::Response MgmtStandIn::Handle(const Request& req) {
  const WireRequest wire{req.method, req.target, req.headers, req.body};
  WireMatch match = CheckRequest(*table_, options_.base_path, wire);

  MgmtLoggedRequest entry;
  entry.operation = match.row ? match.row->id : "";
  entry.method = req.method;
  entry.host = req.host;
  entry.target = stand_in::MaskTarget(req.target);
  entry.headers = req.headers;
  entry.body = LogBody(req.body, secret_forms_);
  const auto auth = req.headers.find("authorization");
  if (auth != req.headers.end()) {
    entry.headers["authorization"] = auth->second.starts_with("Bearer ") ? "Bearer <masked>"
                                                                         : "<masked>";
  }
  if (options_.bearer_token.empty() && auth != req.headers.end()) {
    match.problems.push_back("an Authorization header");
  }
  entry.problems = match.problems;

  Response resp;
  if (!match.ok()) {
    LOG(WARNING) << "management stand-in: " << req.method << " " << entry.target << ": "
                 << JoinProblems(match.problems);
    resp = Response{400, ErrorBody(400, JoinProblems(match.problems)),
                    {{"Content-Type", "application/json"}}};
    entry.status = resp.status;
    Record(std::move(entry));
    return resp;
  }
  if (!options_.bearer_token.empty() &&
      (auth == req.headers.end() || auth->second != "Bearer " + options_.bearer_token)) {
    resp = Response{401, ErrorBody(401, "a valid access token is required"),
                    {{"Content-Type", "application/json"}}};
    entry.status = resp.status;
    Record(std::move(entry));
    return resp;
  }

  const WireRow& row = *match.row;
  MgmtReply reply;
  bool redirect = false;
  if (auto fault = faults_.Match(req, row.id)) {
    reply.status = fault->status;
    reply.body = !fault->body.empty()  ? fault->body
                 : fault->malformed_body ? std::string(R"({"errorCode":)")
                                        : ErrorBody(fault->status, "scripted fault", fault->code);
    reply.head_delay_msecs = fault->delay_msecs;
    reply.drop = fault->drop_connection;
    if (fault->retry_after_secs >= 0) {
      reply.headers.emplace_back("Retry-After", std::to_string(fault->retry_after_secs));
    }
  } else {
    std::lock_guard<std::mutex> l(mu_);
    auto it = scripts_.find(row.id);
    if (it != scripts_.end() && !it->second.empty()) {
      Pending& front = it->second.front();
      reply = front.reply;
      if (front.redirects_left > 0) {
        --front.redirects_left;
        redirect = true;
      } else if (front.reply.times > 0 && --front.reply.times == 0) {
        it->second.pop_front();
      } else if (front.reply.times > 0) {
        front.redirects_left = front.reply.redirects;
      }
    }
  }
  resp = redirect ? Redirect(req, reply) : Answer(row, reply);
  entry.status = resp.drop ? -1 : resp.status;
  // Counted on arrival, so a test sees a request that is still held.
  Record(std::move(entry));
  if (!redirect && reply.head_delay_msecs > 0) Wait(reply.head_delay_msecs);
  return resp;
}

MgmtStandIn::Response MgmtStandIn::Redirect(const Request& req, const MgmtReply& reply) {
  auto host = req.headers.find("host");
  const std::string to = reply.redirect_host.empty()
                             ? (host == req.headers.end() ? options_.hosts.front() : host->second)
                             : reply.redirect_host;
  const std::string scheme = options_.tls ? "https://" : "http://";
  return Response{reply.redirect_status, "", {{"Location", scheme + to + req.target}}};
}

MgmtStandIn::Response MgmtStandIn::Answer(const WireRow& row, const MgmtReply& reply) {
  Response resp;
  resp.status = reply.status ? reply.status : row.statuses.front().code;
  resp.body = reply.body ? *reply.body : FixtureBody(row.id, resp.status);
  if (reply.content_type) {
    if (!reply.content_type->empty()) resp.headers.emplace_back("Content-Type", *reply.content_type);
  } else if (!resp.body.empty()) {
    resp.headers.emplace_back("Content-Type", "application/json");
  }
  for (const auto& h : reply.headers) resp.headers.push_back(h);
  resp.drop = reply.drop;
  resp.body_delay_msecs = reply.body_delay_msecs;
  return resp;
}

}  // namespace velantra::qa::swagger::testing
