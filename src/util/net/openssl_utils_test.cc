#include "util/net/openssl_utils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace velantra::net {
namespace {

// A TLS server on 127.0.0.1 with a self-signed certificate made here. With
// `handshake` off it accepts TCP connections and never answers.
class TlsServer {
 public:
  explicit TlsServer(bool handshake) : handshake_(handshake) {
    // The client hangs up right after the handshake.
    signal(SIGPIPE, SIG_IGN);
    key_ = EVP_RSA_gen(2048);
    cert_ = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert_), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"),
                               -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    X509_sign(cert_, key_, EVP_sha256());
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert_);
    SSL_CTX_use_PrivateKey(ctx_, key_);
    // Recorded while the ClientHello is read, before the client can finish.
    SSL_CTX_set_tlsext_servername_callback(ctx_, &TlsServer::OnServerName);
    SSL_CTX_set_tlsext_servername_arg(ctx_, this);

    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(fd_, 8);
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TlsServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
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
  std::string server_name() {
    std::lock_guard<std::mutex> l(mu_);
    return server_name_;
  }

 private:
  static int OnServerName(SSL* ssl, int*, void* arg) {
    auto* self = static_cast<TlsServer*>(arg);
    const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    std::lock_guard<std::mutex> l(self->mu_);
    self->server_name_ = sni ? sni : "";
    return SSL_TLSEXT_ERR_OK;
  }

  void Serve() {
    std::vector<int> held;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      if (!handshake_) {
        held.push_back(conn);
        continue;
      }
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, conn);
      SSL_accept(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      close(conn);
    }
    for (int c : held) close(c);
  }

  const bool handshake_;
  EVP_PKEY* key_;
  X509* cert_;
  SSL_CTX* ctx_;
  int fd_;
  int port_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string server_name_;
  std::thread thread_;
};

TEST(OpenSSLUtilsTest, ThumbprintOfThePresentedCertificateWithSni) {
  TlsServer server(true);
  const std::string url = "HTTPS://LOCALHOST:" + std::to_string(server.port());
  std::string thumb = "prefix-";
  std::string error;
  ASSERT_TRUE(OpenSSLUtils::GetSHA1ThumbPrint(url, &thumb, &error, 5)) << error;
  EXPECT_EQ(thumb, "prefix-" + server.Digest(EVP_sha1()));
  EXPECT_EQ(thumb.size(), 7u + 59u);
  EXPECT_EQ(server.server_name(), "localhost");
  std::string sha256;
  ASSERT_TRUE(OpenSSLUtils::GetSHA256ThumbPrint(url, &sha256, &error, 0)) << error;
  EXPECT_EQ(sha256, server.Digest(EVP_sha256()));
}

TEST(OpenSSLUtilsTest, SilentServerTimesOutWithinTheLimit) {
  TlsServer server(false);
  std::string thumb, error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(OpenSSLUtils::GetSHA1ThumbPrint(
      "https://127.0.0.1:" + std::to_string(server.port()), &thumb, &error, 1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(error.rfind("Reading from socket timed out. Error code ", 0), 0u)
      << error;
  EXPECT_NE(error.find("Could not SSL connect to https://127.0.0.1:"),
            std::string::npos);
  EXPECT_TRUE(thumb.empty());
}

TEST(OpenSSLUtilsTest, BadUrlsAreReported) {
  std::string thumb, error;
  EXPECT_FALSE(OpenSSLUtils::GetSHA1ThumbPrint("https://host:443/path", &thumb,
                                               &error, 1));
  EXPECT_EQ(error,
            "Error while parsing the hostname and port number from the URL: "
            "https://host:443/path");
  EXPECT_FALSE(OpenSSLUtils::GetSHA1ThumbPrint("https://host:abc", &thumb,
                                               &error, 1));
  EXPECT_EQ(error.rfind("Error while parsing", 0), 0u);
  EXPECT_FALSE(OpenSSLUtils::GetSHA1ThumbPrint("no-such-host.invalid/path",
                                               &thumb, &error, 1));
  EXPECT_EQ(error, "Cannot resolve hostname no-such-host.invalid/path");
  int port;
  {
    TlsServer gone(true);
    port = gone.port();
  }
  EXPECT_FALSE(OpenSSLUtils::GetSHA1ThumbPrint(
      "https://127.0.0.1:" + std::to_string(port), &thumb, &error, 1));
  EXPECT_EQ(error.rfind("Error: Cannot connect to host 127.0.0.1:", 0), 0u);
}

}  // namespace
}  // namespace velantra::net
