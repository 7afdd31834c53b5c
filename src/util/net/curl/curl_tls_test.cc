// TLS behaviour of the request executor against a local TLS server.
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "kavix/base/error.h"
#include "util/net/curl/curl_http_rpc_executor.h"
#include "util/net/tls_test_server.h"

namespace velantra::util::net {
namespace {

using velantra::net::testing::TlsServer;

// A complete raw response; Content-Length has to match the two bytes of "ok".
const char kOk[] =
    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

// Fixture that runs single requests directly on an executor, without a client or event driver, and
// deletes the temporary files it wrote when the test ends.
class CurlTlsTest : public ::testing::Test {
 protected:
  ~CurlTlsTest() override {
    for (const auto& p : files_) unlink(p.c_str());
  }
  std::string WriteTemp(const std::string& contents) {
    char path[] = "/tmp/curl_tls_testXXXXXX";
    const int fd = mkstemp(path);
    // mkstemp has created the file under a unique name; the descriptor is not needed, as the
    // stream reopens it by path.
    close(fd);
    std::ofstream(path, std::ios::binary) << contents;
    files_.push_back(path);
    return path;
  }
  CurlHttpRpc::Ptr Get(const CurlHttpClientInterface::Params& params,
                       const std::string& url) {
    // Each call gets a new executor built on the params as they stand, so a test can change a
    // field between two calls. The outcome can be read from the returned call at once.
    CurlHttpRpcExecutor executor(&params, 0);
    auto rpc = std::make_shared<CurlHttpRpc>(0);
    rpc->set_type(kGet);
    rpc->request()->set_url(url);
    rpc->request()->set_timeout_msecs(10000);
    executor.Execute(rpc);
    return rpc;
  }
  // A PKCS#12 file with an EC (not RSA) key and a self-signed certificate.
  std::string MakeEcPkcs12(const char* pass) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = velantra::net::testing::NewSelfIssuedCert(key, "client", 3);
    X509_sign(cert, key, EVP_sha256());
    // The zeros select OpenSSL's default ciphers, iteration counts and key type.
    PKCS12* p12 = PKCS12_create(pass, "client", key, cert, nullptr, 0, 0, 0, 0, 0);
    unsigned char* der = nullptr;
    // With a null der OpenSSL allocates the buffer itself, which is why OPENSSL_free releases it
    // below. The length is passed on because DER data may contain zero bytes.
    const int len = i2d_PKCS12(p12, &der);
    std::string out(reinterpret_cast<char*>(der), len);
    OPENSSL_free(der);
    PKCS12_free(p12);
    X509_free(cert);
    EVP_PKEY_free(key);
    return WriteTemp(out);
  }

  std::vector<std::string> files_;
};

// The server listens on 127.0.0.1 only, and "localhost" may resolve to ::1
// first: the tests name the address (the certificate carries it), except
// where the name itself is under test.
TEST_F(CurlTlsTest, VerificationIsOnByDefault) {
  TlsServer server(TlsServer::Options{true, kOk, false});
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  CurlHttpClientInterface::Params params;
  // No CA file is set, so nothing vouches for the server's self-made certificate.
  auto refused = Get(params, url);
  EXPECT_EQ(refused->status(), kSSLCertificateError);
  EXPECT_EQ(kavix::base::Error::FromCurlHttpRpc(refused),
            kavix::base::ErrorProto::kSSLCertificateError);

  // Naming the server's own certificate as the CA is the only change, and the same request now
  // succeeds.
  params.ssl_ca_cert_file = WriteTemp(server.CertPem());
  auto trusted = Get(params, url);
  EXPECT_EQ(trusted->status(), kResponseParsed);
  EXPECT_EQ(trusted->response()->http_status(), 200);

  // Starts from new params without the CA file, so success here comes from verify_ssl alone.
  CurlHttpClientInterface::Params unverified;
  unverified.verify_ssl = false;
  auto insecure = Get(unverified, url);
  EXPECT_EQ(insecure->response()->http_status(), 200);
}

TEST_F(CurlTlsTest, TrustedCertificateForAnotherHostIsRefused) {
  TlsServer::Options options{true, kOk, false};
  options.cert_cn = "other.invalid";
  options.cert_alt_names = "DNS:other.invalid";
  TlsServer server(options);
  CurlHttpClientInterface::Params params;
  // The certificate itself is trusted, which leaves the host name as the only reason to refuse.
  params.ssl_ca_cert_file = WriteTemp(server.CertPem());
  // Covers both a DNS name and a literal address, neither of which the certificate lists.
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    auto rpc = Get(params, "https://" + host + ":" + std::to_string(server.port()) + "/");
    EXPECT_EQ(rpc->status(), kSSLCertificateError) << host;
  }
}

TEST_F(CurlTlsTest, ConnectToKeepsTheHostNameOfTheUrl) {
  TlsServer::Options options{true, kOk, false};
  options.cert_cn = "service.example.test";
  options.cert_alt_names = "DNS:service.example.test";
  TlsServer server(options);
  CurlHttpClientInterface::Params params;
  params.ssl_ca_cert_file = WriteTemp(server.CertPem());
  // Each entry reads host:port:target host:target port. The URLs below name no port, so they use
  // 443 and match the entries, while the connection goes to the local server's port. The leading
  // blank checks that the parser tolerates spaces around an entry.
  params.connect_to = ParseConnectToList(
      " service.example.test:443:127.0.0.1:" + std::to_string(server.port()) +
      ",other.example.test:443:127.0.0.1:" + std::to_string(server.port()));
  ASSERT_EQ(params.connect_to.size(), 2u);
  auto rpc = Get(params, "https://service.example.test/");
  EXPECT_EQ(rpc->response()->http_status(), 200);
  // The server was told the name from the URL, not the address actually connected to.
  EXPECT_EQ(server.server_name(), "service.example.test");
  // Reached as well, but the certificate is for another name.
  EXPECT_EQ(Get(params, "https://other.example.test/")->status(), kSSLCertificateError);
}

TEST_F(CurlTlsTest, Pkcs12ClientCertificateWithAnyKeyType) {
  TlsServer server(TlsServer::Options{true, kOk, true});
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  CurlHttpClientInterface::Params params;
  params.ssl_ca_cert_file = WriteTemp(server.CertPem());
  params.pkcs12_file = MakeEcPkcs12("p12pass");
  params.client_key_password = "p12pass";
  auto rpc = Get(params, url);
  EXPECT_EQ(rpc->status(), kResponseParsed);
  EXPECT_EQ(rpc->response()->http_status(), 200);
  // A 200 alone would not prove that the client presented its certificate.
  EXPECT_TRUE(server.saw_client_cert());

  // A wrong password and a missing file must both fail the call, rather than let it go on without
  // a client certificate.
  params.client_key_password = "wrong";
  EXPECT_EQ(Get(params, url)->status(), kSSLCertificateError);
  params.pkcs12_file = "/nonexistent/client.p12";
  EXPECT_EQ(Get(params, url)->status(), kSSLCertificateError);
}

}  // namespace
}  // namespace velantra::util::net
