/*
 * Answers OAuth token requests and Google-style REST calls over TLS on a loopback port, from state
 * held in memory. A request enters through Handle, where a scripted fault may answer first;
 * otherwise Token trades a signed JWT for an access token, or CheckBearer tests the token and
 * Route finds the answer. WriteLog records both kinds of answer with secrets masked. Server
 * threads and the public methods share tokens, accounts, operations and the log under mu_.
 * KnownSecrets and WriteLog lock mu_ themselves, so they must be called without it held.
 */
#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in_disks.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>

#include <glog/logging.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace velantra::kavix::cloud::gcp::testing {

namespace stand_in = ::velantra::kavix::cloud::testing;

namespace {

constexpr char kJwtBearer[] = "urn:ietf:params:oauth:grant-type:jwt-bearer";
// Token only reports this number; CheckBearer consults no clock and refuses a token as expired
// once its flag in tokens_ is set.
constexpr int kTokenLifetimeSecs = 3599;

// Wall-clock time, because the iat and exp claims it is compared with count seconds since the Unix
// epoch; a steady clock would have another origin.
int64_t NowSecs() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string RandomText(size_t n) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // One generator per thread, so concurrent callers need no lock. The upper bound below is sizeof
  // - 2 because sizeof counts the closing NUL: 64 characters give 65, and the last usable index is
  // 63.
  static thread_local std::mt19937_64 rng(std::random_device{}());
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(kAlphabet[pick(rng)]);
  return out;
}

// Base64url without padding, strictly: any other character refuses.
bool DecodeBase64Url(const std::string& in, std::string* out) {
  out->clear();
  // acc gathers six bits per character and bits counts those not yet written. "TWE" has the values
  // 19, 22, 4: after two characters acc is 1238 with 12 bits, and 1238 >> 4 gives 77, 'M'; the
  // third brings the count to 10 and gives 97, 'a', leaving 2. Old high bits may run off the top
  // of acc, since the 0xFF mask reads only the newest byte.
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Two or four bits may be left after a whole number of bytes. Six left means a lone last
  // character, which cannot hold a byte, so a length such as 1 or 5 is refused.
  return bits < 6;
}

// Checks an RSA SHA-256 signature over data. The key must be a PEM public key; one that cannot be
// read yields false, which Token reports as a bad signature.
bool VerifyRs256(const std::string& public_pem, const std::string& data,
                 const std::string& signature) {
  // The BIO reads public_pem in place, without a copy. BIO_free accepts null, so one call serves
  // both outcomes.
  BIO* bio = BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size()));
  EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (key == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Compared with 1 because OpenSSL returns 0 for a mismatch and may return a negative number for
  // other errors, which would count as true in a plain test.
  const bool ok =
      ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

stand_in::StandInResponse JsonReply(int status, const Json::Value& v) {
  return stand_in::StandInResponse{
      status, stand_in::CompactJson(v), {{"Content-Type", "application/json; charset=UTF-8"}},
      false};
}

// The token endpoint uses the flat OAuth error form with status 400, unlike the nested error
// object that ErrorBody builds for the REST routes.
stand_in::StandInResponse GrantError(const std::string& error, const std::string& description) {
  Json::Value v;
  v["error"] = error;
  v["error_description"] = description;
  return JsonReply(400, v);
}

std::string PathOf(const std::string& target) { return target.substr(0, target.find('?')); }

std::string PathOfUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

}  // namespace

// Builds the nested error object of Google's REST interfaces. The caller's reason survives for
// 400, 403, 412, 503 and unlisted statuses; 401, 404, 409 and 429 set their own. An empty reason
// takes the default of the status, or "backendError" where the case sets none.
std::string GcpStandIn::ErrorBody(int status, const std::string& reason,
                                  const std::string& message) {
  Json::Value error;
  error["code"] = status;
  error["message"] = message;
  Json::Value entry;
  entry["message"] = message;
  entry["domain"] = "global";
  entry["reason"] = reason.empty() ? "backendError" : reason;
  switch (status) {
    case 400: error["status"] = "INVALID_ARGUMENT"; entry["reason"] = reason.empty() ? "invalid" : reason; break;
    case 401:
      error["status"] = "UNAUTHENTICATED";
      entry["reason"] = "authError";
      entry["location"] = "Authorization";
      entry["locationType"] = "header";
      // "expired" is a signal from CheckBearer and is not sent as the reason: the reply still says
      // "authError", and the extra detail is what tells an expired token from an unknown one.
      if (reason == "expired") {
        Json::Value info;
        info["@type"] = "type.googleapis.com/google.rpc.ErrorInfo";
        info["reason"] = "ACCESS_TOKEN_EXPIRED";
        info["domain"] = "googleapis.com";
        info["metadata"]["service"] = "compute.googleapis.com";
        error["details"].append(info);
      }
      break;
    case 403:
      error["status"] = "PERMISSION_DENIED";
      // Status 403 covers both quota and permission refusals, told apart by domain and reason. An
      // empty reason counts as a rate limit; "forbidden", for example, stays in the "global"
      // domain.
      if (reason == "rateLimitExceeded" || reason == "userRateLimitExceeded" ||
          reason == "sharingRateLimitExceeded" || reason.empty()) {
        entry["domain"] = "usageLimits";
        entry["reason"] = reason.empty() ? "rateLimitExceeded" : reason;
      } else {
        entry["reason"] = reason;
      }
      break;
    case 404: error["status"] = "NOT_FOUND"; entry["reason"] = "notFound"; break;
    case 409: error["status"] = "ALREADY_EXISTS"; entry["reason"] = "alreadyExists"; break;
    case 412: error["status"] = "FAILED_PRECONDITION";
      entry["reason"] = reason.empty() ? "conditionNotMet" : reason; break;
    case 429: error["status"] = "RESOURCE_EXHAUSTED"; entry["domain"] = "usageLimits";
      entry["reason"] = "rateLimitExceeded"; break;
    case 503: error["status"] = "UNAVAILABLE"; break;
    default: error["status"] = "INTERNAL"; break;
  }
  error["errors"].append(entry);
  Json::Value root;
  root["error"] = error;
  return stand_in::CompactJson(root);
}

GcpStandIn::GcpStandIn(Options options)
    : options_(std::move(options)), ca_(new stand_in::StandInCa),
      disks_(std::make_unique<GcpDiskFamily>(this)) {
  // Only a directory made here is remembered in tmp_dir_, so the destructor leaves a caller's
  // directory alone.
  if (options_.dir.empty()) {
    tmp_dir_ = stand_in::MakeTempDir("gcp_stand_in");
    options_.dir = tmp_dir_;
  }
  // The loopback address joins the certificate so that clients using LoopbackTokenUrl pass the
  // host name check.
  std::vector<std::string> cert_hosts = options_.hosts;
  cert_hosts.push_back("127.0.0.1");
  server_ = std::make_unique<stand_in::StandInServer>(ca_->ServerContext(cert_hosts),
                                                      "application/json; charset=UTF-8");
  // The port must be known before the client files are written, as ConnectToList puts it in them.
  port_ = server_->port();
  std::tie(ca_file_, connect_to_file_) =
      stand_in::WriteClientFiles(options_.dir, CaPem(), ConnectToList());
  // Comes last: requests may arrive from here on, and the handler reads port_ and options_ through
  // this.
  server_->Start([this](const Request& req) { return Handle(req); });
  LOG(INFO) << "GCP stand-in serving on 127.0.0.1:" << port_;
}

GcpStandIn::~GcpStandIn() {
  // Handle may be waiting in faults_.Delay, so faults_ is stopped ahead of the server. Both stop
  // before any member is destroyed, because the handler uses this object.
  faults_.Stop();
  server_->Stop();
  if (!tmp_dir_.empty()) {
    // With an error_code, a failed removal is dropped instead of thrown out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(tmp_dir_, ec);
  }
}

std::string GcpStandIn::ConnectToList() const {
  return stand_in::ConnectToList(options_.hosts, port_);
}

std::string GcpStandIn::CaPem() const { return ca_->CaPem(); }

// The token address for clients that connect straight to the port; Token accepts it as an audience
// beside token_url.
std::string GcpStandIn::LoopbackTokenUrl() const {
  return "https://127.0.0.1:" + std::to_string(port_) + PathOfUrl(options_.token_url);
}

// May be called while serving, and replaces the key of an email already present. accounts is the
// part of options_ guarded by mu_; the handlers read the other options without a lock, so those
// must stay fixed after the constructor.
void GcpStandIn::AddAccount(const std::string& email, const std::string& public_key_pem) {
  std::lock_guard<std::mutex> l(mu_);
  options_.accounts[email] = public_key_pem;
}

void GcpStandIn::AddFault(Fault fault) { faults_.Add(std::move(fault)); }
void GcpStandIn::ClearFaults() { faults_.Clear(); }
bool GcpStandIn::LoadFaultScript(const std::string& path, std::string* error) {
  return faults_.Load(path, error);
}

void GcpStandIn::ExpireTokens() {
  std::lock_guard<std::mutex> l(mu_);
  // Tokens are flagged, not erased, so that CheckBearer can answer "expired" instead of "unknown".
  // Tokens issued later are unaffected.
  for (auto& [token, expired] : tokens_) expired = true;
}

std::vector<std::string> GcpStandIn::IssuedTokens() const {
  std::lock_guard<std::mutex> l(mu_);
  return issued_;
}

// Counts the requests that reached Token, refused ones included; a request answered by a scripted
// fault is not counted.
int GcpStandIn::token_requests() const {
  std::lock_guard<std::mutex> l(mu_);
  return token_requests_;
}

void GcpStandIn::SetOperation(const std::string& project, const std::string& zone,
                              const std::string& name, std::vector<OperationStep> steps) {
  std::lock_guard<std::mutex> l(mu_);
  // Setting an operation again replaces its steps and starts both its position and its poll count
  // from zero.
  operations_[project + "/" + zone + "/" + name] = Operation{std::move(steps), 0, 0};
}

int GcpStandIn::OperationPolls(const std::string& name) const {
  std::lock_guard<std::mutex> l(mu_);
  int n = 0;
  for (const auto& [key, op] : operations_) {
    // Keys have the form project/zone/name, so this sums the operation over all projects and
    // zones. The slash stops "op-1" from matching "p/z/my-op-1".
    if (key.size() > name.size() && key.ends_with("/" + name)) n += op.polls;
  }
  return n;
}

std::vector<GcpStandIn::LoggedRequest> GcpStandIn::Log() const {
  std::lock_guard<std::mutex> l(mu_);
  return log_;
}

// Clears the log in memory only; the request_log file and the secrets to be masked remain.
void GcpStandIn::ClearLog() {
  std::lock_guard<std::mutex> l(mu_);
  log_.clear();
}

std::vector<std::string> GcpStandIn::KnownSecrets() const {
  std::vector<std::string> secrets;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Expired tokens stay in issued_, so they are still masked. The lists are copied under the
    // lock and expanded after it is released.
    secrets = issued_;
    secrets.insert(secrets.end(), assertions_.begin(), assertions_.end());
  }
  return stand_in::SecretForms(secrets);
}

std::string GcpStandIn::MaskSecrets(const std::string& text) const {
  return stand_in::MaskText(text, KnownSecrets());
}

GcpStandIn::Response GcpStandIn::Handle(const Request& req) {
  Response resp;
  // Only a POST to the token path skips the bearer check; another method on that path is treated
  // as an ordinary request.
  const bool token_route = req.method == "POST" && PathOf(req.target) == PathOfUrl(options_.token_url);
  if (token_route) {
    // Known before any answer, so that no log line shows it.
    const auto form = stand_in::ParseForm(req.body);
    auto it = form.find("assertion");
    if (it != form.end() && !it->second.empty()) {
      std::lock_guard<std::mutex> l(mu_);
      assertions_.insert(it->second);
    }
  }
  if (auto fault = faults_.Match(req)) {
    if (fault->delay_msecs > 0) faults_.Delay(fault->delay_msecs);
    // A drop wins over a status, and a status over a malformed body. Status 200 with an empty body
    // counts as no scripted answer, so a fault with delay 500 and nothing else waits and then lets
    // the request be handled normally.
    if (fault->drop_connection) {
      resp.drop = true;
    } else if (fault->status > 0 && (fault->status != 200 || !fault->body.empty())) {
      resp.status = fault->status;
      resp.body = !fault->body.empty()
                      ? fault->body
                      : ErrorBody(fault->status, fault->code, "Scripted fault of the stand-in.");
      // Zero is a real value and is sent; a negative number means no header.
      if (fault->retry_after_secs >= 0) {
        resp.headers.emplace_back("Retry-After", std::to_string(fault->retry_after_secs));
      }
      if (!fault->body.empty() && fault->body.front() == '<') {
        resp.headers.emplace_back("Content-Type", "text/html; charset=UTF-8");
      }
    } else if (fault->malformed_body) {
      resp.body = "{\"truncated\": ";
    } else {
      // Marks a fault that gave no answer. Token, CheckBearer's refusal or Route overwrites it
      // below, so it does not reach the client.
      resp.status = -1;
    }
    if (resp.status != -1) {
      WriteLog(req, resp);
      return resp;
    }
  }
  if (token_route) {
    resp = Token(req);
  } else if (!CheckBearer(req, &resp)) {
    // refused
  } else {
    resp = Route(req);
  }
  WriteLog(req, resp);
  return resp;
}

GcpStandIn::Response GcpStandIn::Token(const Request& req) {
  {
    // Counted ahead of the checks, so refused requests are included.
    std::lock_guard<std::mutex> l(mu_);
    ++token_requests_;
  }
  const auto form = stand_in::ParseForm(req.body);
  auto field = [&form](const char* name) {
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
  };
  if (req.headers.count("authorization")) {
    return GrantError("invalid_request", "The token request must not carry credentials.");
  }
  const std::string grant = field("grant_type");
  if (grant != kJwtBearer) return GrantError("unsupported_grant_type", "Invalid grant_type: " + grant);
  const std::string jwt = field("assertion");
  const auto parts = stand_in::SplitText(jwt, '.');
  std::string header_text, claims_text, signature;
  Json::Value header, claims;
  if (parts.size() != 3 || !DecodeBase64Url(parts[0], &header_text) ||
      !DecodeBase64Url(parts[1], &claims_text) || !DecodeBase64Url(parts[2], &signature) ||
      !stand_in::ParseJsonObject(header_text, &header) ||
      !stand_in::ParseJsonObject(claims_text, &claims)) {
    return GrantError("invalid_grant", "Invalid JWT: not a signed JWT.");
  }
  // The algorithm is fixed here, before any key is used, so a header naming "none" or an HMAC
  // algorithm is refused.
  if (header["alg"].asString() != "RS256") {
    return GrantError("invalid_grant", "Invalid JWT: unsupported algorithm.");
  }
  // The issuer is read before the signature is checked because it selects the key; the other
  // claims are used only after verification. A missing or non-string claim becomes empty text.
  const std::string iss = claims["iss"].isString() ? claims["iss"].asString() : "";
  std::string public_pem;
  {
    std::lock_guard<std::mutex> l(mu_);
    auto it = options_.accounts.find(iss);
    if (it != options_.accounts.end()) public_pem = it->second;
  }
  if (public_pem.empty()) return GrantError("invalid_grant", "Invalid grant: account not found");
  // The signature covers the two encoded parts as received, so they are joined again instead of
  // being rebuilt from the decoded JSON.
  if (!VerifyRs256(public_pem, parts[0] + "." + parts[1], signature)) {
    return GrantError("invalid_grant", "Invalid JWT Signature.");
  }
  const std::string aud = claims["aud"].isString() ? claims["aud"].asString() : "";
  const auto& others = options_.other_audiences;
  if (aud != options_.token_url && aud != LoopbackTokenUrl() &&
      std::find(others.begin(), others.end(), aud) == others.end()) {
    return GrantError("invalid_grant", "Invalid JWT: Failed audience check.");
  }
  const std::string scope = claims["scope"].isString() ? claims["scope"].asString() : "";
  const auto scopes = stand_in::SplitText(scope, ' ', true);
  if (scopes.empty()) return GrantError("invalid_scope", "Empty or missing scope not allowed.");
  // One unacceptable scope refuses the whole request.
  for (const auto& s : scopes) {
    if (s != "openid" && !s.starts_with(options_.scope_base + "/auth/")) {
      return GrantError("invalid_scope", "Invalid OAuth scope or ID token audience provided.");
    }
  }
  const int64_t now = NowSecs();
  if (!claims["iat"].isIntegral() || !claims["exp"].isIntegral()) {
    return GrantError("invalid_grant", "Invalid JWT: iat and exp must be integers.");
  }
  const int64_t iat = claims["iat"].asInt64();
  const int64_t exp = claims["exp"].asInt64();
  // The skew allowance applies only to an iat in the future, not to exp. With now 1000 and a
  // maximum lifetime of 3600, iat 1000 with exp 4600 passes and exp 4601 fails.
  if (iat > now + options_.clock_skew_secs || exp <= now || exp <= iat ||
      exp - iat > options_.max_jwt_lifetime_secs) {
    return GrantError("invalid_grant",
                      "Invalid JWT: Token must be a short-lived token (60 minutes) and in a "
                      "reasonable timeframe. Check your iat and exp values in the JWT claim.");
  }
  const std::string token = "ya29.standin-" + RandomText(48);
  {
    // Stored before the reply is built, so the client can use the token at once and WriteLog can
    // mask it in that reply. False means not expired.
    std::lock_guard<std::mutex> l(mu_);
    tokens_[token] = false;
    issued_.push_back(token);
  }
  Json::Value reply;
  reply["access_token"] = token;
  reply["expires_in"] = kTokenLifetimeSecs;
  reply["token_type"] = "Bearer";
  return JsonReply(200, reply);
}

// Issues a token without a JWT and without raising token_requests_. It is accepted, expired and
// masked like those from Token.
std::string GcpStandIn::IssueToolToken() {
  const std::string token = "ya29.standin-tool-" + RandomText(48);
  std::lock_guard<std::mutex> l(mu_);
  tokens_[token] = false;
  issued_.push_back(token);
  return token;
}

bool GcpStandIn::CheckBearer(const Request& req, Response* refusal) {
  auto it = req.headers.find("authorization");
  const std::string auth = it == req.headers.end() ? "" : it->second;
  // Another scheme, or "bearer" in lower case, leaves the token empty and is refused as unknown.
  std::string token = auth.starts_with("Bearer ") ? auth.substr(7) : "";
  std::lock_guard<std::mutex> l(mu_);
  auto known = tokens_.find(token);
  if (token.empty() || known == tokens_.end()) {
    refusal->status = 401;
    refusal->body = ErrorBody(401, "", "Request had invalid authentication credentials. "
                                       "Expected OAuth 2 access token, login cookie or other "
                                       "valid authentication credential.");
    refusal->headers.emplace_back("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\"");
    return false;
  }
  if (known->second) {
    refusal->status = 401;
    refusal->body = ErrorBody(401, "expired", "Request had invalid authentication credentials. "
                                              "Expected OAuth 2 access token, login cookie or "
                                              "other valid authentication credential.");
    return false;
  }
  return true;
}

GcpStandIn::Response GcpStandIn::Route(const Request& req) {
  // The first router to claim a request answers it, so this order decides when two know the same
  // path. mu_ is not held during these calls.
  if (auto r = disks_->Route(req)) return *r;
  if (auto r = RouteImages(req)) return *r;
  // Resources a test put in the query store answer from there; the
  // address, project and function models of the mutating routes otherwise.
  if (Response r; RouteQuery(req, &r)) return r;
  if (auto routed = mutate_.Route(req)) return *routed;
  const auto parts = stand_in::SplitText(PathOf(req.target), '/', true);
  // compute/v1/projects/<p>/zones/<z>/operations/<name>
  if (req.method == "GET" && parts.size() == 8 && parts[0] == "compute" && parts[1] == "v1" &&
      parts[2] == "projects" && parts[4] == "zones" && parts[6] == "operations") {
    // Held until the reply is built, because op refers into operations_ and SetOperation could
    // replace its steps meanwhile.
    std::lock_guard<std::mutex> l(mu_);
    auto it = operations_.find(parts[3] + "/" + parts[5] + "/" + parts[7]);
    if (it == operations_.end()) {
      Response r;
      r.status = 404;
      r.body = ErrorBody(404, "", "The resource 'projects/" + parts[3] + "/zones/" + parts[5] +
                                      "/operations/" + parts[7] + "' was not found");
      return r;
    }
    Operation& op = it->second;
    ++op.polls;
    // Reads the current step, then advances, stopping at the last one. With PENDING, RUNNING, DONE
    // the first three polls return them in turn and later polls repeat DONE. An operation without
    // steps answers with a default step.
    const OperationStep& step = op.steps.empty() ? OperationStep() : op.steps[op.next];
    if (op.next + 1 < op.steps.size()) ++op.next;
    // A raw body replaces the operation JSON with status 200, to show a client a reply it cannot
    // parse as an operation.
    if (!step.raw_body.empty()) {
      return Response{200, step.raw_body, {{"Content-Type", "text/html; charset=UTF-8"}}, false};
    }
    Json::Value v;
    // The id below comes from a hash of the name, so it stays the same from poll to poll; it lies
    // between 1000000 and 1999999.
    v["kind"] = "compute#operation";
    // Ids are strings on this interface.
    v["id"] = std::to_string(1000000 + std::hash<std::string>{}(parts[7]) % 1000000);
    v["name"] = parts[7];
    v["zone"] = "https://" + req.host + "/compute/v1/projects/" + parts[3] + "/zones/" + parts[5];
    v["operationType"] = "insert";
    v["status"] = step.status;
    v["progress"] = step.status == "DONE" ? 100 : 0;
    v["selfLink"] = "https://" + req.host + PathOf(req.target);
    // The "error" member comes into being with the first entry, so a step without errors has none.
    for (const auto& [code, message] : step.errors) {
      Json::Value e;
      e["code"] = code;
      e["message"] = message;
      v["error"]["errors"].append(e);
    }
    return JsonReply(200, v);
  }
  Response r;
  r.status = 404;
  r.body = ErrorBody(404, "", "The requested URL " + PathOf(req.target) + " was not found.");
  return r;
}

void GcpStandIn::WriteLog(const Request& req, const Response& resp) {
  // Fetched before mu_ is taken below, since KnownSecrets locks it and std::mutex cannot be locked
  // twice by one thread.
  const auto secrets = KnownSecrets();
  LoggedRequest entry;
  entry.method = req.method;
  entry.host = req.host;
  entry.target = stand_in::MaskTarget(req.target);
  auto it = req.headers.find("authorization");
  if (it != req.headers.end()) {
    entry.authorization = it->second.starts_with("Bearer ") ? "Bearer <masked>" : "<masked>";
  }
  entry.body = stand_in::MaskText(req.body, secrets);
  // -1 stands for a dropped connection, where no status was sent.
  entry.status = resp.drop ? -1 : resp.status;
  // The file line also holds the headers and the reply, which the entry in memory lacks. It is
  // written without mu_ held, so slow file output does not block other requests on that lock.
  if (!options_.request_log.empty()) {
    Json::Value line;
    line["method"] = entry.method;
    line["url"] = "https://" + req.host + entry.target;
    for (const auto& [name, value] : req.headers) {
      line["headers"][name] = name == "authorization" ? entry.authorization
                                                      : stand_in::MaskText(value, secrets);
    }
    line["body"] = stand_in::BodyForLog(req.body, secrets);
    line["status"] = entry.status;
    line["reply"] = stand_in::BodyForLog(resp.body, secrets);
    stand_in::AppendLogLine(options_.request_log, stand_in::CompactJson(line));
  }
  std::lock_guard<std::mutex> l(mu_);
  log_.push_back(std::move(entry));
}

}  // namespace velantra::kavix::cloud::gcp::testing
