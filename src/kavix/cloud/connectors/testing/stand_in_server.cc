/*
 * Runs an HTTP(S) server on loopback, with a certificate authority, scripted faults and log
 * masking beside it. An accept thread gives each connection its own thread, which does the TLS
 * handshake if there is a context, parses requests from a growing buffer, calls the handler and
 * writes its answer. The handler can therefore run on several threads at once. The server itself
 * never consults StandInFaults or the masking helpers; they are left to the handler. A StandInCa
 * must outlive the servers that use its contexts.
 */
#include "kavix/cloud/connectors/testing/stand_in_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <glog/logging.h>
#include <json/json.h>

#include "marvend/base/uri_encode.h"
#include "open_util/net/http_test_util.h"

namespace velantra::kavix::cloud::testing {

std::string LowerText(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

sigset_t BlockStandInSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGUSR1}) sigaddset(&set, sig);
  // sigwait needs the signals blocked, or their default action would end the process.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

int NextSignal(const sigset_t& set) {
  int sig = 0;
  sigwait(&set, &sig);
  return sig;
}

std::vector<std::string> SplitText(const std::string& text, char sep, bool skip_empty) {
  std::vector<std::string> out;
  size_t start = 0;
  // The loop runs once more when start equals the size, so a trailing separator gives a last empty
  // piece: "a,,b," split at ',' is "a", "", "b", "", and with skip_empty "a", "b".
  while (start <= text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string::npos) end = text.size();
    if (!skip_empty || end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string HmacSha256(const std::string& key, const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), md, &len);
  return std::string(reinterpret_cast<char*>(md), len);
}

namespace {

// Makes an unsigned certificate without an issuer. The caller sets the issuer, adds the extensions
// and signs last, because the signature covers them all; it also owns the result.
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

// Builds the extension from OpenSSL's text syntax; a value it cannot parse stops the program. The
// subject's key must be set before, since a "hash" key identifier is computed from it.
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
  // The bytes belong to the BIO, so they are copied before it is freed.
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
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

// Owns the CA pair and each key, certificate and context made by ServerContext(). mu guards
// next_serial, which starts after the CA's own serial 1, and servers.
struct StandInCa::Impl {
  std::mutex mu;
  EVP_PKEY* ca_key = nullptr;
  X509* ca_cert = nullptr;
  long next_serial = 2;
  struct Server {
    EVP_PKEY* key;
    X509* cert;
    SSL_CTX* ctx;
  };
  std::vector<Server> servers;

  // Signs a certificate for leaf_key with the CA key. hosts must not be empty, as the first one
  // becomes the common name. Takes mu itself, so callers must not hold it, and they own the
  // result.
  X509* Issue(EVP_PKEY* leaf_key, const std::vector<std::string>& hosts) {
    std::lock_guard<std::mutex> l(mu);
    X509* leaf = NewCert(leaf_key, hosts.front(), next_serial++);
    X509_set_issuer_name(leaf, X509_get_subject_name(ca_cert));
    std::string alt;
    for (const auto& h : hosts) {
      // Address literals (a client that dials 127.0.0.1) are IP entries.
      unsigned char addr[16];
      const bool ip = inet_pton(AF_INET, h.c_str(), addr) == 1 ||
                      inet_pton(AF_INET6, h.c_str(), addr) == 1;
      alt += std::string(alt.empty() ? "" : ",") + (ip ? "IP:" : "DNS:") + h;
    }
    AddExt(leaf, ca_cert, NID_subject_alt_name, alt);
    AddExt(leaf, ca_cert, NID_basic_constraints, "critical,CA:FALSE");
    AddExt(leaf, ca_cert, NID_ext_key_usage, "serverAuth");
    X509_sign(leaf, ca_key, EVP_sha256());
    return leaf;
  }

  // A context holds its own references to its certificate and key, so the ones kept here are
  // released as well.
  ~Impl() {
    for (auto& s : servers) {
      SSL_CTX_free(s.ctx);
      X509_free(s.cert);
      EVP_PKEY_free(s.key);
    }
    X509_free(ca_cert);
    EVP_PKEY_free(ca_key);
  }
};

// The CA signs itself: its issuer is its own subject, and CA:TRUE with keyCertSign lets clients
// accept what Issue() signs.
StandInCa::StandInCa() : impl_(new Impl) {
  impl_->ca_key = EVP_EC_gen("P-256");
  impl_->ca_cert = NewCert(impl_->ca_key, "Stand-in test CA", 1);
  X509* ca = impl_->ca_cert;
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  AddExt(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  AddExt(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExt(ca, ca, NID_subject_key_identifier, "hash");
  X509_sign(ca, impl_->ca_key, EVP_sha256());
}

StandInCa::~StandInCa() = default;

std::map<std::string, std::string> ParseForm(const std::string& text) {
  std::map<std::string, std::string> out;
  std::stringstream ss(text);
  std::string pair;
  // Pairs are split at the first raw '=' before decoding, so an encoded "%3D" stays in the name or
  // value. Pairs without '=' are dropped and the last of equal names wins: "a=1&b&a=2" gives only
  // a = "2".
  while (std::getline(ss, pair, '&')) {
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) continue;
    out[marvend::UriDecode(pair.substr(0, eq), true)] = marvend::UriDecode(pair.substr(eq + 1), true);
  }
  return out;
}

std::string StandInCa::CaPem() const { return ToPem(impl_->ca_cert); }

SSL_CTX* StandInCa::ServerContext(const std::vector<std::string>& hosts) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = impl_->Issue(key, hosts);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  CHECK_EQ(SSL_CTX_use_certificate(ctx, cert), 1);
  CHECK_EQ(SSL_CTX_use_PrivateKey(ctx, key), 1);
  // Issue() has released mu by now; locking earlier would deadlock, since the mutex is not
  // recursive.
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->servers.push_back({key, cert, ctx});
  return ctx;
}

std::pair<std::string, std::string> StandInCa::IssueCertificateFiles(
    const std::string& dir, const std::vector<std::string>& hosts, const std::string& name) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = impl_->Issue(key, hosts);
  const std::string cert_file = dir + "/" + name + ".crt";
  const std::string key_file = dir + "/" + name + ".key";
  std::ofstream(cert_file) << ToPem(cert);
  std::ofstream(key_file) << KeyToPem(key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return {cert_file, key_file};
}

std::string ConnectToList(const std::vector<std::string>& hosts, int port,
                          const std::vector<std::string>& extra) {
  std::string out;
  for (const auto& e : extra) out += (out.empty() ? "" : ",") + e;
  const std::string self = "127.0.0.1:" + std::to_string(port);
  for (const auto& h : hosts) {
    // A wildcard can stand in a certificate but is no name a client dials, so such hosts come in
    // through the catch-all: "a.test" and "*.b.test" give one entry for a.test and the final one.
    if (h.find('*') != std::string::npos) continue;
    out += (out.empty() ? "" : ",") + h + ":443:" + self;
  }
  out += (out.empty() ? "" : ",") + std::string(":443:") + self;
  return out;
}

std::pair<std::string, std::string> WriteClientFiles(const std::string& dir,
                                                     const std::string& ca_pem,
                                                     const std::string& connect_to) {
  const std::string ca_file = dir + "/ca.pem";
  const std::string connect_to_file = dir + "/connect_to.txt";
  std::ofstream(ca_file) << ca_pem;
  std::ofstream(connect_to_file) << connect_to << "\n";
  return {ca_file, connect_to_file};
}

std::string MakeTempDir(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
  // mkdtemp replaces the six X in place, so tmpl is the final path afterwards.
  CHECK(mkdtemp(tmpl.data())) << tmpl;
  return tmpl;
}

StandInServer::StandInServer(SSL_CTX* tls, std::string default_content_type)
    : tls_(tls), default_content_type_(std::move(default_content_type)) {
  // SSL_write takes no flag like MSG_NOSIGNAL, so writing to a peer that has gone could otherwise
  // kill the process with SIGPIPE. The setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
  uint16_t port = 0;
  listen_fd_ = velantra::net::testing::ListenLoopback(&port);
  port_ = port;
}

StandInServer::~StandInServer() {
  Stop();
  close(listen_fd_);
}

// The handler is stored before the thread starts, as connection threads read it without a lock.
// Call Start() once: assigning to a running std::thread ends the program.
void StandInServer::Start(Handler handler) {
  handler_ = std::move(handler);
  accept_thread_ = std::thread([this] { Serve(); });
}

// The order matters. stop_ ends the loops, shutdown() wakes threads blocked in a read or a delayed
// body, and once the accept thread is joined connections_ can no longer grow. A handler still at
// work is waited for, so it must not call Stop() itself.
void StandInServer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  stop_ = true;
  {
    std::lock_guard<std::mutex> l(mu_);
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> l(mu_);
    // Joined from a local list without the lock, because each connection thread takes mu_ in
    // done() before it ends.
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
}

void StandInServer::Serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 20 ms limit is how soon an idle loop sees stop_.
    if (poll(&p, 1, 20) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> l(mu_);
    open_fds_.insert(fd);
    connections_.emplace_back([this, fd] { HandleConnection(fd); });
  }
}

void StandInServer::HandleConnection(int fd) {
  // Set before the handshake, so a silent client is given up after 30 seconds there as well as in
  // later reads.
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  SSL* ssl = nullptr;
  // The descriptor leaves open_fds_ before close(), because the kernel may give the same number to
  // a new connection at once, and Stop() must not find a stale entry.
  auto done = [&] {
    if (ssl) SSL_free(ssl);
    {
      std::lock_guard<std::mutex> l(mu_);
      open_fds_.erase(fd);
    }
    close(fd);
  };
  if (tls_) {
    ssl = SSL_new(tls_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      done();
      return;
    }
  }
  std::string buffer;
  auto read_more = [&]() -> bool {
    char buf[16384];
    const int n = ssl ? SSL_read(ssl, buf, sizeof(buf))
                      : static_cast<int>(::recv(fd, buf, sizeof(buf), 0));
    if (n <= 0) return false;
    buffer.append(buf, n);
    return true;
  };
  auto write_all = [&](const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      const int n =
          ssl ? SSL_write(ssl, data.data() + off, static_cast<int>(data.size() - off))
              : static_cast<int>(::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL));
      if (n <= 0) return false;
      off += n;
    }
    return true;
  };
  auto close_quietly = [&] {
    if (ssl) SSL_shutdown(ssl);
    done();
  };
  // One request per round. Bytes past the current request stay in buffer and begin the next one.
  while (!stop_) {
    size_t header_end;
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > (1 << 20) || !read_more()) {
        close_quietly();
        return;
      }
    }
    StandInRequest req;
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
      req.headers[LowerText(line.substr(0, colon))] = value;
    }
    buffer.erase(0, header_end + 4);
    size_t content_length = 0;
    if (req.headers.count("content-length")) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(req.headers["content-length"].c_str(), &end, 10);
      // strtoul stops at the first non-digit, so "12x" is refused by *end, and "-1" wraps to a
      // huge number that the 256 MiB cap refuses. The connection then closes, because the start of
      // the next request is unknown.
      if (end == req.headers["content-length"].c_str() || *end != '\0' || n > (256u << 20)) {
        write_all("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        close_quietly();
        return;
      }
      content_length = n;
    }
    // A client that sent this header may hold its body back until it gets the 100 line; if the
    // body is already here, the line is not needed.
    if (LowerText(req.headers["expect"]) == "100-continue" && buffer.size() < content_length) {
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
    req.host = LowerText(req.headers["host"]);
    req.host = req.host.substr(0, req.host.find(':'));
    // The raw target is split before decoding, so an encoded "%3F" stays part of the path.
    const size_t q = req.target.find('?');
    const std::string path = marvend::UriDecode(req.target.substr(0, q));
    std::string folded;
    for (char c : LowerText(path)) {
      if (c == '/' && !folded.empty() && folded.back() == '/') continue;
      folded.push_back(c);
    }
    req.path = folded;
    if (q != std::string::npos) {
      for (auto& [k, v] : ParseForm(req.target.substr(q + 1))) req.query[LowerText(k)] = v;
    }

    const int now = ++in_flight_;
    int peak = peak_in_flight_.load();
    // Raises the peak without a lock. A failed exchange reloads peak, so the loop ends once
    // another thread has stored as much: with now 3, a peak of 2 becomes 3 and a peak of 5 stays.
    while (now > peak && !peak_in_flight_.compare_exchange_weak(peak, now)) {
    }
    ++requests_;
    StandInResponse resp = handler_(req);
    --in_flight_;
    if (resp.drop) {
      done();
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + Reason(resp.status) +
                      "\r\nContent-Length: " + std::to_string(resp.body.size()) + "\r\n";
    bool has_type = false;
    for (const auto& [k, v] : resp.headers) {
      out += k + ": " + v + "\r\n";
      if (LowerText(k) == "content-type") has_type = true;
    }
    if (!has_type && !resp.body.empty() && !default_content_type_.empty()) {
      out += "Content-Type: " + default_content_type_ + "\r\n";
    }
    // A HEAD answer tells the length of what GET would send, without it.
    out += "\r\n";
    std::string rest;
    if (req.method != "HEAD") {
      // With a delay, a 5 byte body goes out as 2 bytes and later 3. Content-Length above names
      // all 5, so the client knows that more is to come.
      const size_t first = resp.body_delay_msecs > 0 ? resp.body.size() / 2 : resp.body.size();
      out += resp.body.substr(0, first);
      rest = resp.body.substr(first);
    }
    if (!write_all(out)) break;
    if (resp.body_delay_msecs > 0) {
      // Readable means the peer closed (or Stop() shut the socket): stop waiting.
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, resp.body_delay_msecs) != 0) break;
      if (!write_all(rest)) break;
    }
  }
  done();
}

void StandInFaults::Add(StandInFault fault) {
  std::lock_guard<std::mutex> l(mu_);
  faults_.push_back(std::move(fault));
}

void StandInFaults::Clear() {
  std::lock_guard<std::mutex> l(mu_);
  faults_.clear();
}

std::optional<StandInFault> StandInFaults::Match(const StandInRequest& req,
                                                 const std::string& action) {
  std::lock_guard<std::mutex> l(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->method.empty() && it->method != req.method) continue;
    if (!it->host.empty() && it->host != req.host) continue;
    if (req.path.compare(0, it->path_prefix.size(), it->path_prefix) != 0) continue;
    if (!it->action.empty() && it->action != action) continue;
    // seen counts only requests that passed the filters above: with one_in 3 the third, sixth and
    // ninth are hit, and the others go on to later faults.
    if (it->one_in > 1 && ++it->seen % it->one_in != 0) continue;
    // Copied first, because erase() destroys the entry. A count of -1 is never taken down.
    StandInFault hit = *it;
    if (it->count > 0 && --it->count == 0) faults_.erase(it);
    return hit;
  }
  return std::nullopt;
}

namespace {

bool ParseInt(const std::string& text, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // An empty text leaves end at the terminator and would pass as 0, hence the first test. -1 is
  // let through because count and retry_after give it a meaning.
  if (text.empty() || *end != '\0' || v < -1 || v > 1 << 30) return false;
  *out = static_cast<int>(v);
  return true;
}

bool ParseNamedFault(std::istringstream& words, StandInFault* fault, std::string* why) {
  for (std::string word; words >> word;) {
    // Words end at blanks, so no value can hold one. The first '=' splits, so "body=a=b" gives the
    // body "a=b".
    const size_t eq = word.find('=');
    if (eq == std::string::npos) {
      *why = "expected NAME=VALUE, got \"" + word + "\"";
      return false;
    }
    const std::string name = word.substr(0, eq);
    const std::string value = word.substr(eq + 1);
    bool ok = true;
    // path and host are lowered because requests carry theirs in lower case; method and action are
    // compared as written.
    if (name == "method") fault->method = value;
    else if (name == "path") fault->path_prefix = LowerText(value);
    else if (name == "host") fault->host = LowerText(value);
    else if (name == "action") fault->action = value;
    else if (name == "code") fault->code = value;
    else if (name == "body") fault->body = value;
    else if (name == "status") ok = ParseInt(value, &fault->status);
    else if (name == "count") ok = ParseInt(value, &fault->count);
    else if (name == "retry_after") ok = ParseInt(value, &fault->retry_after_secs);
    else if (name == "delay_ms") ok = ParseInt(value, &fault->delay_msecs);
    else if (name == "one_in") ok = ParseInt(value, &fault->one_in);
    else if (name == "drop") fault->drop_connection = value == "1" || value == "true";
    else if (name == "malformed") fault->malformed_body = value == "1" || value == "true";
    else {
      *why = "unknown name \"" + name + "\"";
      return false;
    }
    if (!ok) {
      *why = "bad number in \"" + word + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace

bool StandInFaults::Load(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::string line;
  int line_no = 0;
  // Each fault is added as its line is read, so after a failure those of the lines before it stay
  // in force.
  while (std::getline(in, line)) {
    ++line_no;
    std::istringstream words(line);
    std::string first;
    if (!(words >> first) || first[0] == '#') continue;
    StandInFault fault;
    if (first.find('=') != std::string::npos) {
      std::istringstream all(line);
      std::string why;
      if (!ParseNamedFault(all, &fault, &why)) {
        if (error) *error = path + ":" + std::to_string(line_no) + ": " + why;
        return false;
      }
      Add(std::move(fault));
      continue;
    }
    std::istringstream positional(line);
    std::string drop;
    if (!(positional >> fault.method >> fault.path_prefix >> fault.status >> fault.count)) continue;
    // Absent fields keep their defaults: "GET /a 503 2 5" sets retry_after_secs to 5 and leaves
    // delay_msecs at 0.
    positional >> fault.retry_after_secs >> fault.delay_msecs >> drop;
    if (fault.method == "-") fault.method.clear();
    if (fault.path_prefix == "-") fault.path_prefix.clear();
    fault.path_prefix = LowerText(fault.path_prefix);
    fault.drop_connection = drop == "drop";
    Add(std::move(fault));
  }
  return true;
}

// wait_for releases mu_, so other requests can still be matched during the delay. Once Stop() has
// been called, later calls return at once.
void StandInFaults::Delay(int msecs) {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait_for(l, std::chrono::milliseconds(msecs), [this] { return stop_; });
}

// A handler waiting in Delay() holds up StandInServer::Stop(), which joins its thread, so call
// this one first.
void StandInFaults::Stop() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
}

bool SecretName(const std::string& name) {
  const std::string n = LowerText(name);
  // Tested first, so that "token_type" stays readable although it holds "token".
  if (n.ends_with("type")) return false;
  for (const char* word : {"password", "secret", "token", "sas", "signature"}) {
    if (n.find(word) != std::string::npos) return true;
  }
  return n == "key" || n == "keys" || n == "value" || n.ends_with("key") ||
         n.ends_with("accesskey");
}

// Walks the tree in place and hands below_secret down, so a string deep inside a member such as
// "secrets" is masked whatever its own name.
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
  // {"name": "db_password", "value": "x"} loses its x, while the same pair named "region" keeps
  // it.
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
    // Decoded only for the test; the output keeps the name as it came, so "a=1&client_secret=x"
    // becomes "a=1&client_secret=<masked>".
    const std::string name = marvend::UriDecode(pair.substr(0, eq), true);
    out += eq != std::string::npos && SecretName(name) ? pair.substr(0, eq) + "=<masked>" : pair;
  }
  return out;
}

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
    const std::string name = LowerText(pair.substr(0, eq));
    if (eq != std::string::npos &&
        (name == "sig" || name.find("token") != std::string::npos || name == "code" ||
         name.find("signature") != std::string::npos)) {
      out += pair.substr(0, eq) + "=<masked>";
    } else {
      out += pair;
    }
  }
  return out;
}

std::vector<std::string> SecretForms(const std::vector<std::string>& secrets) {
  std::set<std::string> out;
  for (const auto& secret : secrets) {
    // Shorter ones would blot out unrelated text wherever their few letters occur.
    if (secret.size() < 4) continue;
    out.insert(secret);
    out.insert(marvend::UriEncode(secret, true));
    out.insert(marvend::UriEncode(secret, false));
  }
  // Longest first, so that a secret holding another is masked whole.
  std::vector<std::string> sorted(out.begin(), out.end());
  // The set has dropped forms that encoding left unchanged. The stable sort keeps its order among
  // equal lengths, so the result does not depend on the order of secrets.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return sorted;
}

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// Text that parses but is an array, number or string gives false too, and out may then have been
// written.
bool ParseJsonObject(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), out, &errors) && out->isObject();
}

std::string MaskText(const std::string& text, const std::vector<std::string>& forms) {
  std::string out = text;
  Json::Value v;
  // A JSON object comes back re-serialized, so its spacing can differ from what was sent. The form
  // branch refuses blanks, newlines, '{' and '<', which keeps prose and markup from being cut at
  // '&'. The literal forms come last, so they also catch secrets under harmless names.
  if (ParseJsonObject(out, &v)) {
    MaskJson(&v, false);
    out = CompactJson(v);
  } else if (out.find('=') != std::string::npos && out.find_first_of(" \n{<") == std::string::npos) {
    out = MaskForm(out);
  }
  for (const auto& form : forms) {
    // Goes on behind the 8 characters just written; searching from at again would never end for a
    // secret such as "masked".
    for (size_t at = out.find(form); at != std::string::npos; at = out.find(form, at + 8)) {
      out.replace(at, form.size(), "<masked>");
    }
  }
  return out;
}

std::string BodyForLog(const std::string& body, const std::vector<std::string>& forms) {
  // Only printable ASCII, tabs and line ends up to 64 KiB count as text, so a body with UTF-8
  // letters is logged by size too.
  const bool text = body.size() <= 65536 && std::all_of(body.begin(), body.end(), [](char c) {
                      return c == '\n' || c == '\r' || c == '\t' ||
                             (static_cast<unsigned char>(c) >= 0x20 &&
                              static_cast<unsigned char>(c) < 0x7f);
                    });
  if (!text) return "<" + std::to_string(body.size()) + " bytes>";
  return MaskText(body, forms);
}

void AppendLogLine(const std::string& path, const std::string& line) {
  // One lock serves all paths in the process. The file is opened for each line, and closing the
  // temporary stream flushes it before the lock is released.
  static std::mutex mu;
  std::lock_guard<std::mutex> l(mu);
  std::ofstream(path, std::ios::app) << line << "\n";
}

}  // namespace velantra::kavix::cloud::testing
