/*
 * Checks the certificate thumbprint calls against a real TLS server on a thread of the test
 * process. Expected values come from the server's own Digest, so no fingerprint is hard-coded. The
 * cases cover a normal fetch, a name with two addresses, a server that never answers, and targets
 * that must be reported as errors. The two-address test runs its body twice, in the parent as
 * server and in a child process as client, with port and digest passed through the environment.
 */
#include "util/net/openssl_utils.h"

#include "util/net/hosts_file_testing.h"
#include "util/net/tls_test_server.h"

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

using testing::TlsServer;

TEST(OpenSSLUtilsTest, ThumbprintOfThePresentedCertificateWithSni) {
  TlsServer server(true);
  const std::string url = "HTTPS://LOCALHOST:" + std::to_string(server.port());
  std::string thumb = "prefix-";
  std::string error;
  ASSERT_TRUE(OpenSSLUtils::GetSHA1ThumbPrint(url, &thumb, &error, 5)) << error;
  // The thumbprint is appended, so the prefix must survive. SHA-1 gives 20 bytes: 40 hex digits
  // and 19 colons make 59 characters after the 7 of the prefix.
  EXPECT_EQ(thumb, "prefix-" + server.Digest(EVP_sha1()));
  EXPECT_EQ(thumb.size(), 7u + 59u);
  EXPECT_EQ(server.server_name(), "localhost");
  std::string sha256;
  ASSERT_TRUE(OpenSSLUtils::GetSHA256ThumbPrint(url, &sha256, &error, 0)) << error;
  EXPECT_EQ(sha256, server.Digest(EVP_sha256()));
}

// A server on 127.0.0.1 only, reached as "localhost", which a standard
// Debian 12 resolves to ::1 first.
TEST(OpenSSLUtilsTest, ThumbprintTriesEachAddressOfTheName) {
  if (testing::InHostsFileChild()) {
    // The child: the server runs in the parent, which passed its port and
    // certificate digest.
    const std::string port = getenv("THUMBPRINT_TEST_PORT");
    std::string thumb, error;
    ASSERT_TRUE(OpenSSLUtils::GetSHA1ThumbPrint("https://localhost:" + port,
                                                &thumb, &error, 5))
        << error;
    EXPECT_EQ(thumb, getenv("THUMBPRINT_TEST_DIGEST"));
    // No address reachable: each one tried is named.
    thumb.clear();
    error.clear();
    EXPECT_FALSE(OpenSSLUtils::GetSHA1ThumbPrint(
        "https://v6-only.test:" + port, &thumb, &error, 2));
    EXPECT_EQ(error,
              "Error: Cannot connect to host v6-only.test:" + port + " ip: ::1");
    return;
  }
  TlsServer::Options ipv4_only;
  ipv4_only.both_loopbacks = false;
  TlsServer server(ipv4_only);
  const std::string hosts =
      "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n"
      "::1 v6-only.test\n";
  const int rc = testing::RunTestWithHostsFile(
      hosts, {{"THUMBPRINT_TEST_PORT", std::to_string(server.port())},
              {"THUMBPRINT_TEST_DIGEST", server.Digest(EVP_sha1())}});
  if (rc == testing::kNoPrivateHosts) {
    GTEST_SKIP() << "no private mount namespace for a hosts file here";
  }
  EXPECT_EQ(rc, 0);
  // The name was recorded in this process during the child's handshake, which shows that the host
  // name is still sent as SNI when several addresses are tried.
  EXPECT_EQ(server.server_name(), "localhost");
}

TEST(OpenSSLUtilsTest, SilentServerTimesOutWithinTheLimit) {
  // Connections are accepted and then held without a handshake, so the connect succeeds and the
  // wait that must time out is the TLS one.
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
  // A port beyond 16 bits must not wrap onto another port and fingerprint
  // whatever listens there.
  {
    // A live server is needed to expose wrapping: with port 40000, both 105536 and -25536 cut to
    // 16 bits give 40000, and a thumbprint would come back.
    TlsServer live(true);
    for (const int bad_port : {live.port() + 65536, -65536 + live.port(), 0}) {
      error.clear();
      EXPECT_FALSE(OpenSSLUtils::GetSHA1ThumbPrint(
          "https://127.0.0.1:" + std::to_string(bad_port), &thumb, &error, 1))
          << bad_port;
      EXPECT_EQ(error.rfind("Error while parsing", 0), 0u) << error;
      EXPECT_TRUE(thumb.empty());
    }
  }
  EXPECT_FALSE(OpenSSLUtils::GetSHA1ThumbPrint("no-such-host.invalid/path",
                                               &thumb, &error, 1));
  // The string still held the last loop message before this call, so equality shows that a new
  // message replaces the old one.
  EXPECT_EQ(error, "Cannot resolve hostname no-such-host.invalid/path");
  int port;
  {
    // The destructor closes the listener at the end of this block, which leaves a port number
    // where nothing listens.
    TlsServer gone(true);
    port = gone.port();
  }
  EXPECT_FALSE(OpenSSLUtils::GetSHA1ThumbPrint(
      "https://127.0.0.1:" + std::to_string(port), &thumb, &error, 1));
  EXPECT_EQ(error.rfind("Error: Cannot connect to host 127.0.0.1:", 0), 0u);
}

}  // namespace
}  // namespace velantra::net
