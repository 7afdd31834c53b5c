#pragma once

// A TLS server on 127.0.0.1 (and ::1 on the same port, since tests reach it
// as "localhost", which a standard Debian resolves to ::1 first) for tests,
// with a self-signed certificate for "localhost" made at start. It can stay silent after accepting, answer one
// HTTP request per connection, and require a client certificate.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "open_util/net/http_test_util.h"

namespace velantra::net::testing {

// A certificate for `key` valid for an hour, with subject CN `cn`, issued by
// itself but not yet signed (extensions may still be added).
inline X509* NewSelfIssuedCert(EVP_PKEY* key, const std::string& cn, long serial) {
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  return cert;
}

// Adds one X.509v3 extension to a self-issued certificate (before signing).
inline void AddCertExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str())) {
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
}

class TlsServer {
 public:
  struct Options {
    bool handshake = true;
    // Answer each connection's request with this (empty: no HTTP).
    std::string http_response;
    bool require_client_cert = false;
    // Names the certificate is for (subject CN and alternative names).
    std::string cert_cn = "localhost";
    std::string cert_alt_names = "DNS:localhost,IP:127.0.0.1,IP:::1";
    // Also listen on ::1 (where this machine has it).
    bool both_loopbacks = true;
  };

  explicit TlsServer(bool handshake) : TlsServer(Options{handshake, "", false}) {}

  explicit TlsServer(Options options) : options_(std::move(options)) {
    // Clients may hang up right after the handshake.
    signal(SIGPIPE, SIG_IGN);
    key_ = EVP_RSA_gen(2048);
    cert_ = NewSelfIssuedCert(key_, options_.cert_cn, 7);
    AddCertExtension(cert_, NID_subject_alt_name, options_.cert_alt_names);
    X509_sign(cert_, key_, EVP_sha256());
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert_);
    SSL_CTX_use_PrivateKey(ctx_, key_);
    // Recorded while the ClientHello is read, before the client can finish.
    SSL_CTX_set_tlsext_servername_callback(ctx_, &TlsServer::OnServerName);
    SSL_CTX_set_tlsext_servername_arg(ctx_, this);
    if (options_.require_client_cert) {
      SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                         [](int, X509_STORE_CTX*) { return 1; });
    }

    uint16_t port = 0;
    fd_ = ListenLoopback(&port);
    port_ = port;
    if (options_.both_loopbacks) fd6_ = ListenIpv6Loopback(port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~TlsServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
    if (fd6_ >= 0) close(fd6_);
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }

  int port() const { return port_; }

  std::string Digest(const EVP_MD* md) const {
    unsigned char buf[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    X509_digest(cert_, md, buf, &n);
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
      char hex[4];
      snprintf(hex, sizeof(hex), i ? ":%02x" : "%02x", buf[i]);
      out += hex;
    }
    return out;
  }

  // The certificate in PEM form, for a client's CA bundle.
  std::string CertPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert_);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    std::string pem(data, len);
    BIO_free(bio);
    return pem;
  }

  std::string server_name() {
    std::lock_guard<std::mutex> l(mu_);
    return server_name_;
  }
  bool saw_client_cert() {
    std::lock_guard<std::mutex> l(mu_);
    return saw_client_cert_;
  }

 private:
  static int OnServerName(SSL* ssl, int*, void* arg) {
    auto* self = static_cast<TlsServer*>(arg);
    const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    std::lock_guard<std::mutex> l(self->mu_);
    self->server_name_ = sni ? sni : "";
    return SSL_TLSEXT_ERR_OK;
  }

  // A listener on [::1]:port, or -1 where that cannot be had.
  static int ListenIpv6Loopback(uint16_t port) {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    sa.sin6_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(fd, 64) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  void Serve() {
    std::vector<int> held;
    while (!stop_) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {fd6_, POLLIN, 0}};
      if (poll(p, fd6_ >= 0 ? 2 : 1, 20) <= 0) continue;
      const int listener = (p[0].revents & POLLIN) ? fd_ : fd6_;
      const int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      if (!options_.handshake) {
        held.push_back(conn);
        continue;
      }
      timeval tv{5, 0};
      setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, conn);
      if (SSL_accept(ssl) == 1) {
        if (X509* peer = SSL_get1_peer_certificate(ssl)) {
          std::lock_guard<std::mutex> l(mu_);
          saw_client_cert_ = true;
          X509_free(peer);
        }
        if (!options_.http_response.empty()) {
          std::string request;
          char buf[4096];
          while (request.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl, buf, sizeof(buf));
            if (n <= 0) break;
            request.append(buf, n);
          }
          SSL_write(ssl, options_.http_response.data(),
                    static_cast<int>(options_.http_response.size()));
        }
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      close(conn);
    }
    for (int c : held) close(c);
  }

  const Options options_;
  EVP_PKEY* key_;
  X509* cert_;
  SSL_CTX* ctx_;
  int fd_;
  int fd6_ = -1;
  int port_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string server_name_;
  bool saw_client_cert_ = false;
  std::thread thread_;
};

}  // namespace velantra::net::testing
