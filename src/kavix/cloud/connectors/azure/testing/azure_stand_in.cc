#include "kavix/cloud/connectors/azure/testing/azure_stand_in.h"
#include "kavix/cloud/connectors/azure/testing/azure_stand_in_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <glog/logging.h>

#include "marvend/base/uri_encode.h"
#include "open_util/net/http_test_util.h"

namespace velantra::kavix::cloud::azure::testing {
namespace {

constexpr char kArmPublic[] = "management.azure.com";
constexpr char kArmGov[] = "management.usgovcloudapi.net";
constexpr char kAadPublic[] = "login.microsoftonline.com";
constexpr char kAadGov[] = "login.microsoftonline.us";

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::map<std::string, std::string> ParseForm(const std::string& text) {
  std::map<std::string, std::string> out;
  std::stringstream ss(text);
  std::string pair;
  while (std::getline(ss, pair, '&')) {
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) continue;
    out[marvend::UriDecode(pair.substr(0, eq), true)] = marvend::UriDecode(pair.substr(eq + 1), true);
  }
  return out;
}

// Values of query parameters that carry signatures or tokens.
std::string MaskTarget(const std::string& target) {
  const size_t q = target.find('?');
  if (q == std::string::npos) return target;
  std::string out = target.substr(0, q + 1);
  std::stringstream ss(target.substr(q + 1));
  std::string pair;
  bool first = true;
  while (std::getline(ss, pair, '&')) {
    if (!first) out += "&";
    first = false;
    const size_t eq = pair.find('=');
    const std::string name = Lower(pair.substr(0, eq));
    if (eq != std::string::npos &&
        (name == "sig" || name.find("token") != std::string::npos || name == "code")) {
      out += pair.substr(0, eq) + "=<masked>";
    } else {
      out += pair;
    }
  }
  return out;
}

std::string ArmError(const std::string& code, const std::string& message) {
  return "{\"error\":{\"code\":\"" + code + "\",\"message\":\"" + message + "\"}}";
}

std::string Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

X509* NewCert(EVP_PKEY* key, const std::string& cn, long serial) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return cert;
}

void AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  CHECK(ext) << value;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

std::string ToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, len);
  BIO_free(bio);
  return pem;
}

std::string KeyToPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, len);
  BIO_free(bio);
  return pem;
}

}  // namespace

struct AzureStandIn::Tls {
  EVP_PKEY* ca_key = nullptr;
  X509* ca_cert = nullptr;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  SSL_CTX* ctx = nullptr;
  long next_serial = 2;

  X509* Issue(EVP_PKEY* leaf_key, const std::vector<std::string>& hosts) {
    X509* leaf = NewCert(leaf_key, hosts.front(), next_serial++);
    X509_set_issuer_name(leaf, X509_get_subject_name(ca_cert));
    std::string alt;
    for (const auto& h : hosts) alt += (alt.empty() ? "DNS:" : ",DNS:") + h;
    AddExt(leaf, ca_cert, NID_subject_alt_name, alt);
    AddExt(leaf, ca_cert, NID_basic_constraints, "critical,CA:FALSE");
    AddExt(leaf, ca_cert, NID_ext_key_usage, "serverAuth");
    X509_sign(leaf, ca_key, EVP_sha256());
    return leaf;
  }

  ~Tls() {
    SSL_CTX_free(ctx);
    X509_free(cert);
    EVP_PKEY_free(key);
    X509_free(ca_cert);
    EVP_PKEY_free(ca_key);
  }
};

AzureStandIn::AzureStandIn(Options options) : options_(std::move(options)), tls_(new Tls) {
  signal(SIGPIPE, SIG_IGN);
  if (options_.dir.empty()) {
    char tmpl[] = "/tmp/azure_stand_in_XXXXXX";
    CHECK(mkdtemp(tmpl));
    tmp_dir_ = tmpl;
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

  tls_->ca_key = EVP_EC_gen("P-256");
  tls_->ca_cert = NewCert(tls_->ca_key, "Stand-in test CA", 1);
  X509_set_issuer_name(tls_->ca_cert, X509_get_subject_name(tls_->ca_cert));
  AddExt(tls_->ca_cert, tls_->ca_cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExt(tls_->ca_cert, tls_->ca_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExt(tls_->ca_cert, tls_->ca_cert, NID_subject_key_identifier, "hash");
  X509_sign(tls_->ca_cert, tls_->ca_key, EVP_sha256());
  tls_->key = EVP_EC_gen("P-256");
  tls_->cert = tls_->Issue(tls_->key, hosts_);
  tls_->ctx = SSL_CTX_new(TLS_server_method());
  CHECK_EQ(SSL_CTX_use_certificate(tls_->ctx, tls_->cert), 1);
  CHECK_EQ(SSL_CTX_use_PrivateKey(tls_->ctx, tls_->key), 1);

  uint16_t port = 0;
  listen_fd_ = velantra::net::testing::ListenLoopback(&port);
  port_ = port;
  WriteFiles();
  accept_thread_ = std::thread([this] { Serve(); });
  LOG(INFO) << "Azure stand-in serving on 127.0.0.1:" << port_;
}

AzureStandIn::~AzureStandIn() {
  stop_ = true;
  {
    std::lock_guard<std::mutex> l(mu_);
    hold_pings_ = false;
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  accept_thread_.join();
  StopDeployFamily();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> l(mu_);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
  close(listen_fd_);
  if (!tmp_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(tmp_dir_, ec);
  }
}

std::string AzureStandIn::ConnectToList() const {
  std::string out;
  for (const auto& e : options_.extra_connect_to) out += (out.empty() ? "" : ",") + e;
  const std::string self = "127.0.0.1:" + std::to_string(port_);
  for (const auto& h : hosts_) {
    if (h.find('*') != std::string::npos) continue;
    out += (out.empty() ? "" : ",") + h + ":443:" + self;
  }
  // Any other host lands here too and fails the certificate check.
  out += (out.empty() ? "" : ",") + std::string(":443:") + self;
  return out;
}

std::string AzureStandIn::CaPem() const { return ToPem(tls_->ca_cert); }

std::pair<std::string, std::string> AzureStandIn::IssueCertificateFiles(
    const std::vector<std::string>& hosts, const std::string& name) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = nullptr;
  {
    std::lock_guard<std::mutex> l(mu_);
    cert = tls_->Issue(key, hosts);
  }
  const std::string cert_file = options_.dir + "/" + name + ".crt";
  const std::string key_file = options_.dir + "/" + name + ".key";
  std::ofstream(cert_file) << ToPem(cert);
  std::ofstream(key_file) << KeyToPem(key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return {cert_file, key_file};
}

void AzureStandIn::WriteFiles() {
  ca_file_ = options_.dir + "/ca.pem";
  connect_to_file_ = options_.dir + "/connect_to.txt";
  std::ofstream(ca_file_) << CaPem();
  std::ofstream(connect_to_file_) << ConnectToList() << "\n";
}

bool AzureStandIn::LoadFaultScript(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    Fault fault;
    std::string drop;
    if (!(words >> fault.method >> fault.path_prefix >> fault.status >> fault.count)) continue;
    words >> fault.retry_after_secs >> fault.delay_msecs >> drop;
    if (fault.method == "-") fault.method.clear();
    if (fault.path_prefix == "-") fault.path_prefix.clear();
    fault.path_prefix = Lower(fault.path_prefix);
    fault.drop_connection = drop == "drop";
    AddFault(std::move(fault));
  }
  return true;
}

void AzureStandIn::SetTokenReply(TokenReply reply) {
  std::lock_guard<std::mutex> l(mu_);
  token_reply_ = reply;
}

void AzureStandIn::AddFault(Fault fault) {
  std::lock_guard<std::mutex> l(mu_);
  faults_.push_back(std::move(fault));
}

void AzureStandIn::ClearFaults() {
  std::lock_guard<std::mutex> l(mu_);
  faults_.clear();
}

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

void AzureStandIn::Serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> l(mu_);
    open_fds_.insert(fd);
    connections_.emplace_back([this, fd] { HandleConnection(fd); });
  }
}

void AzureStandIn::HandleConnection(int fd) {
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  SSL* ssl = SSL_new(tls_->ctx);
  SSL_set_fd(ssl, fd);
  auto done = [&] {
    SSL_free(ssl);
    {
      std::lock_guard<std::mutex> l(mu_);
      open_fds_.erase(fd);
    }
    close(fd);
  };
  if (SSL_accept(ssl) != 1) {
    ERR_clear_error();
    done();
    return;
  }
  std::string buffer;
  auto read_more = [&]() -> bool {
    char buf[16384];
    const int n = SSL_read(ssl, buf, sizeof(buf));
    if (n <= 0) return false;
    buffer.append(buf, n);
    return true;
  };
  auto write_all = [&](const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      const int n = SSL_write(ssl, data.data() + off, static_cast<int>(data.size() - off));
      if (n <= 0) return false;
      off += n;
    }
    return true;
  };
  while (!stop_) {
    size_t header_end;
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > (1 << 20) || !read_more()) {
        SSL_shutdown(ssl);
        done();
        return;
      }
    }
    Request req;
    std::istringstream head(buffer.substr(0, header_end));
    std::string line;
    std::getline(head, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    {
      std::istringstream rl(line);
      rl >> req.method >> req.target;
    }
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      req.headers[Lower(line.substr(0, colon))] = value;
    }
    buffer.erase(0, header_end + 4);
    size_t content_length = 0;
    if (req.headers.count("content-length")) {
      content_length = std::stoul(req.headers["content-length"]);
    }
    if (Lower(req.headers["expect"]) == "100-continue" && buffer.size() < content_length) {
      write_all("HTTP/1.1 100 Continue\r\n\r\n");
    }
    while (buffer.size() < content_length) {
      if (!read_more()) {
        done();
        return;
      }
    }
    req.body = buffer.substr(0, content_length);
    buffer.erase(0, content_length);
    req.host = Lower(req.headers["host"]);
    req.host = req.host.substr(0, req.host.find(':'));
    const size_t q = req.target.find('?');
    std::string path = marvend::UriDecode(req.target.substr(0, q));
    std::string folded;
    for (char c : Lower(path)) {
      if (c == '/' && !folded.empty() && folded.back() == '/') continue;
      folded.push_back(c);
    }
    req.path = folded;
    if (q != std::string::npos) {
      for (auto& [k, v] : ParseForm(req.target.substr(q + 1))) req.query[Lower(k)] = v;
    }

    const int now = ++in_flight_;
    int peak = peak_in_flight_.load();
    while (now > peak && !peak_in_flight_.compare_exchange_weak(peak, now)) {
    }
    ++requests_;
    Response resp = Route(req);
    --in_flight_;
    {
      std::lock_guard<std::mutex> l(mu_);
      log_.push_back(LoggedRequest{req.method, req.host, MaskTarget(req.target),
                                   resp.drop ? -1 : resp.status});
    }
    if (!options_.request_log.empty()) WriteRequestLog(req, resp);
    if (resp.drop) {
      done();
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + Reason(resp.status) +
                      "\r\nContent-Length: " + std::to_string(resp.body.size()) + "\r\n";
    bool has_type = false;
    for (const auto& [k, v] : resp.headers) {
      out += k + ": " + v + "\r\n";
      if (Lower(k) == "content-type") has_type = true;
    }
    if (!has_type && !resp.body.empty()) out += "Content-Type: application/json\r\n";
    out += "\r\n" + resp.body;
    if (!write_all(out)) break;
  }
  done();
}

bool AzureStandIn::MatchFault(const Request& req, Fault* fault) {
  std::lock_guard<std::mutex> l(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->method.empty() && it->method != req.method) continue;
    if (!it->host.empty() && it->host != req.host) continue;
    if (req.path.compare(0, it->path_prefix.size(), it->path_prefix) != 0) continue;
    *fault = *it;
    if (it->count > 0 && --it->count == 0) faults_.erase(it);
    return true;
  }
  return false;
}

AzureStandIn::Response AzureStandIn::Route(const Request& req) {
  Fault fault;
  if (MatchFault(req, &fault)) {
    if (fault.delay_msecs > 0) {
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait_for(l, std::chrono::milliseconds(fault.delay_msecs), [this] { return stop_.load(); });
    }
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
      adfs ? "/adfs/oauth2/token" : "/" + Lower(options_.tenant_id) + "/oauth2/token";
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

namespace {

bool SecretName(const std::string& name) {
  const std::string n = Lower(name);
  if (n.ends_with("type")) return false;
  for (const char* word : {"password", "secret", "token", "sas", "signature"}) {
    if (n.find(word) != std::string::npos) return true;
  }
  return n == "key" || n == "keys" || n == "value" || n.ends_with("key") ||
         n.ends_with("accesskey");
}

// Masks the string leaves below members named like secrets, and the value
// of {"name": <secret name>, "value": ...} pairs (run-command parameters).
void MaskJson(Json::Value* v, bool below_secret) {
  if (v->isString()) {
    if (below_secret) *v = "<masked>";
    return;
  }
  if (v->isArray()) {
    for (auto& e : *v) MaskJson(&e, below_secret);
    return;
  }
  if (!v->isObject()) return;
  const Json::Value& name_member = v->get("name", Json::Value());
  const bool named_secret = name_member.isString() && SecretName(name_member.asString());
  for (const auto& name : v->getMemberNames()) {
    // "value" alone is a secret only in a pair named like one.
    const bool secret = below_secret || (name == "value" ? named_secret : SecretName(name));
    MaskJson(&(*v)[name], secret);
  }
}

std::string MaskForm(const std::string& text) {
  std::string out;
  std::stringstream ss(text);
  std::string pair;
  while (std::getline(ss, pair, '&')) {
    if (!out.empty()) out += "&";
    const size_t eq = pair.find('=');
    const std::string name = marvend::UriDecode(pair.substr(0, eq), true);
    out += eq != std::string::npos && SecretName(name) ? pair.substr(0, eq) + "=<masked>" : pair;
  }
  return out;
}

}  // namespace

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
  std::set<std::string> out;
  for (const auto& secret : secrets) {
    if (secret.size() < 4) continue;
    out.insert(secret);
    out.insert(marvend::UriEncode(secret, true));
    out.insert(marvend::UriEncode(secret, false));
  }
  // Longest first, so that a secret holding another is masked whole.
  std::vector<std::string> sorted(out.begin(), out.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return sorted;
}

std::string AzureStandIn::MaskSecrets(const std::string& text) const {
  std::lock_guard<std::mutex> l(mu_);
  return MaskSecretsLocked(text);
}

std::string AzureStandIn::MaskSecretsLocked(const std::string& text) const {
  std::string out = text;
  Json::Value v;
  if (wire::ParseObject(out, &v)) {
    MaskJson(&v, false);
    out = wire::Compact(v);
  } else if (out.find('=') != std::string::npos && out.find_first_of(" \n{<") == std::string::npos) {
    out = MaskForm(out);
  }
  for (const auto& form : KnownSecretsLocked()) {
    {
      for (size_t at = out.find(form); at != std::string::npos; at = out.find(form, at + 8)) {
        out.replace(at, form.size(), "<masked>");
      }
    }
  }
  return out;
}

void AzureStandIn::WriteRequestLog(const Request& req, const Response& resp) {
  // Page data and other binary bodies are shown by their size only.
  const auto shown = [this](const std::string& body) -> Json::Value {
    const bool text = body.size() <= 65536 &&
                      std::all_of(body.begin(), body.end(), [](char c) {
                        return c == '\n' || c == '\r' || c == '\t' ||
                               (static_cast<unsigned char>(c) >= 0x20 &&
                                static_cast<unsigned char>(c) < 0x7f);
                      });
    if (!text) return "<" + std::to_string(body.size()) + " bytes>";
    std::lock_guard<std::mutex> l(mu_);
    return MaskSecretsLocked(body);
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
  const std::string text = wire::Compact(line);
  std::lock_guard<std::mutex> l(request_log_mu_);
  std::ofstream(options_.request_log, std::ios::app) << text << "\n";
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
  std::string given = Lower(audience);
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
  const std::string classic = "/" + Lower(options_.subscription_id) + "/operations/";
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
  const std::string sub = "/subscriptions/" + Lower(options_.subscription_id);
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
