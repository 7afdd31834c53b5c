/*
 * Runs a small HTTP/1.1 server over TLS inside the test process and records what clients send. The
 * constructor builds the certificate, writes it to a file, opens the listening socket and then
 * starts the accept thread, which gives each accepted connection its own thread. A connection
 * thread reads a request, records it under the mutex, calls the handler and writes the reply, over
 * and over until the peer leaves, a write fails, the handler asks for a drop or the server stops.
 * Waits for input poll in 20 ms slices so that the stop flag is noticed, and the destructor joins
 * the threads before it frees what they use.
 */
#pragma once

// An HTTPS server on 127.0.0.1 for the client layer's tests, with a
// self-signed certificate for the real AWS host names: clients reach it
// through a connect-to list and trust it through its certificate file, with
// verification on. A thread per connection; connections are kept alive.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "kavix/cloud/connectors/aws/sdk/sigv4_oracle_testing.h"
#include "open_util/net/http_test_util.h"
#include "util/net/tls_test_server.h"

namespace Aws::Testing {

struct ServedRequest {
  std::string method;
  std::string target;
  // Names in lower case.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Returns the first match, so a repeated header shows only its earliest value, and an absent
  // header looks the same as an empty one. The argument must already be in lower case, since the
  // comparison is exact.
  std::string Header(const std::string& lower_name) const {
    for (const auto& [n, v] : headers) {
      if (n == lower_name) return v;
    }
    return "";
  }
};

struct ServedReply {
  int status = 200;
  std::string body;
  std::string content_type = "text/xml";
  // Close the connection without answering.
  bool drop = false;
};

// The handler runs on connection threads, possibly several at once, so state it captures needs its
// own locking and must outlive the server.
class HttpsTestServer {
 public:
  using Handler = std::function<ServedReply(const ServedRequest&)>;

  HttpsTestServer(std::vector<std::string> host_names, Handler handler)
      : hosts_(std::move(host_names)), handler_(std::move(handler)) {
    key_ = EVP_RSA_gen(2048);
    // The first host name is passed for the certificate itself; `at(0)` throws when the list is
    // empty.
    cert_ = velantra::net::testing::NewSelfIssuedCert(key_, hosts_.at(0), 11);
    std::string alt;
    // Hosts "a" and "b" give "DNS:a,DNS:b", so one certificate matches all the names.
    for (const auto& h : hosts_) alt += (alt.empty() ? "DNS:" : ",DNS:") + h;
    velantra::net::testing::AddCertExtension(cert_, NID_subject_alt_name, alt);
    // Marked as a CA because clients load this same self-signed certificate as their trust anchor.
    velantra::net::testing::AddCertExtension(cert_, NID_basic_constraints, "critical,CA:TRUE");
    // Signing comes after the extensions are added, because the signature covers them; a later
    // change to the certificate would invalidate it.
    X509_sign(cert_, key_, EVP_sha256());
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert_);
    SSL_CTX_use_PrivateKey(ctx_, key_);
    // The object's address in the name keeps servers that live at the same time in one process
    // from overwriting each other's file.
    ca_file_ = TempPath("aws_test_ca.pem." + std::to_string(reinterpret_cast<uintptr_t>(this)));
    BIO* bio = BIO_new_file(ca_file_.c_str(), "w");
    PEM_write_bio_X509(bio, cert_);
    BIO_free(bio);
    uint16_t port = 0;
    fd_ = velantra::net::testing::ListenLoopback(&port);
    port_ = port;
    // Started last: the thread uses the socket at once, and connections need the finished TLS
    // context.
    thread_ = std::thread([this] { Serve(); });
  }

  // The accept thread is joined first, so `connections_` can no longer grow while it is walked.
  // Only after the connection threads end are the socket, context and key released. A handler that
  // blocks forever blocks this destructor too.
  ~HttpsTestServer() {
    stop_ = true;
    thread_.join();
    for (auto& t : connections_) t.join();
    close(fd_);
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
    unlink(ca_file_.c_str());
  }

  int port() const { return port_; }
  const std::string& ca_file() const { return ca_file_; }
  // "host:443:127.0.0.1:port" for every host name, comma-separated.
  std::string ConnectTo() const {
    std::string out;
    for (const auto& h : hosts_) {
      out += (out.empty() ? "" : ",") + h + ":443:127.0.0.1:" + std::to_string(port_);
    }
    return out;
  }
  // Returns a copy taken under the lock, so a test can inspect it while connections still add
  // requests.
  std::vector<ServedRequest> requests() const {
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }
  int peak_in_flight() const { return peak_.load(); }
  // The certificate's private key as PEM, for another server (a wire peer)
  // to serve the same certificate.
  void WriteKeyFile(const std::string& path) const {
    BIO* bio = BIO_new_file(path.c_str(), "w");
    PEM_write_bio_PrivateKey(bio, key_, nullptr, nullptr, 0, nullptr, nullptr);
    BIO_free(bio);
  }

 private:
  // `connections_` needs no lock: this thread alone appends to it, and the destructor reads it
  // after joining this thread. Finished connection threads stay in the list until then.
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      connections_.emplace_back([this, c] { HandleConnection(c); });
    }
  }

  // Waits for input on `fd` while the server runs.
  bool Readable(SSL* ssl, int fd) {
    while (!stop_) {
      // Bytes that OpenSSL has already decrypted no longer show up on the socket, so polling alone
      // could wait for input that is already here.
      if (SSL_pending(ssl) > 0) return true;
      pollfd p{fd, POLLIN, 0};
      const int r = poll(&p, 1, 20);
      if (r > 0) return true;
      if (r < 0) return false;
    }
    return false;
  }

  // Reads one request and leaves bytes beyond it in `buffer` for the next call on the same
  // connection. False means the peer closed, a read failed or the server is stopping; `req` may
  // then be partly filled.
  bool ReadRequest(SSL* ssl, int fd, std::string* buffer, ServedRequest* req) {
    size_t header_end;
    while ((header_end = buffer->find("\r\n\r\n")) == std::string::npos) {
      char chunk[16384];
      if (!Readable(ssl, fd)) return false;
      const int n = SSL_read(ssl, chunk, sizeof(chunk));
      if (n <= 0) return false;
      buffer->append(chunk, n);
    }
    const std::string head = buffer->substr(0, header_end);
    size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const size_t sp1 = request_line.find(' ');
    // For "GET /x HTTP/1.1" the first space is at 3 and the last at 6, so the target is the 2
    // characters from 4, "/x".
    const size_t sp2 = request_line.rfind(' ');
    req->method = request_line.substr(0, sp1);
    req->target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t length = 0;
    // `line_end` is the CRLF before the next header. `head` excludes the final CRLF, so the last
    // header finds `npos`; the oversized length is clamped by `substr` and the loop then ends.
    while (line_end != std::string::npos && line_end < head.size()) {
      const size_t next = head.find("\r\n", line_end + 2);
      const std::string line = head.substr(line_end + 2, next - line_end - 2);
      line_end = next;
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (auto& ch : name) ch = static_cast<char>(tolower(ch));
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      req->headers.emplace_back(name, line.substr(v));
      // Without this header the length stays 0 and the body is empty; chunked bodies are not
      // decoded.
      if (name == "content-length") length = std::stoul(line.substr(v));
    }
    // A client that sent this header may hold its body back until it gets the interim reply, so it
    // must go out before the body is read.
    if (req->Header("expect") == "100-continue") {
      const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
      SSL_write(ssl, cont.data(), static_cast<int>(cont.size()));
    }
    buffer->erase(0, header_end + 4);
    while (buffer->size() < length) {
      char chunk[16384];
      if (!Readable(ssl, fd)) return false;
      const int n = SSL_read(ssl, chunk, sizeof(chunk));
      if (n <= 0) return false;
      buffer->append(chunk, n);
    }
    req->body = buffer->substr(0, length);
    buffer->erase(0, length);
    return true;
  }

  void HandleConnection(int fd) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string buffer;
      for (;;) {
        ServedRequest req;
        if (!ReadRequest(ssl, fd, &buffer, &req)) break;
        {
          std::lock_guard<std::mutex> l(mu_);
          // Recorded before the handler runs, so a request whose reply is a drop still counts.
          requests_.push_back(req);
        }
        const int now = ++in_flight_;
        // Raises the peak to `now` unless another thread has already stored a higher value; a
        // failed exchange reloads `peak` and tests again. Only time spent in the handler counts as
        // in flight.
        for (int peak = peak_.load(); now > peak && !peak_.compare_exchange_weak(peak, now);) {
        }
        const ServedReply reply = handler_(req);
        --in_flight_;
        if (reply.drop) break;
        const std::string out =
            "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: " +
            reply.content_type + "\r\nContent-Length: " + std::to_string(reply.body.size()) +
            "\r\n\r\n" + reply.body;
        if (SSL_write(ssl, out.data(), static_cast<int>(out.size())) <= 0) break;
      }
    }
    SSL_free(ssl);
    close(fd);
  }

  const std::vector<std::string> hosts_;
  const Handler handler_;
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  std::string ca_file_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::list<std::thread> connections_;
  mutable std::mutex mu_;
  std::vector<ServedRequest> requests_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> peak_{0};
};

}  // namespace Aws::Testing
