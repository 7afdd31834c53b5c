// The signer against the blob emulator installed by scripts/install-deps:
// it must accept what the signer signs, through the HTTP client as it
// sends, and refuse a wrong key.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/testing/azure_stand_in.h"
#include "kavix/cloud/connectors/azure/testing/azurite_testing.h"
#include "marvend/vault/util/azure_request_signer.h"
#include "open_util/net/http_test_util.h"
#include "util/net/curl/curl_new_http_client.h"

namespace velantra::marvend::vault::util {
namespace {

using velantra::util::net::CurlHttpClientInterface;
using velantra::util::net::CurlHttpRpc;
using velantra::util::net::CurlNewHttpClient;

constexpr char kAccount[] = "acct";
// The emulator is started with this key and Send signs with it by default, so both sides must use
// the same constant.
constexpr char kKey[] = "YXp1cml0ZSB0ZXN0IGtleSBvZiB0aGUgYWNjb3VudCBhY2N0";
// The certificate is issued for this name and the URLs use it, while the connection itself is
// redirected to the local port.
constexpr char kHost[] = "acct.blob.core.windows.net";

// The emulator's entry point under the checkout that holds this binary.
std::string FindAzurite() {
  // The search starts from the binary rather than the working directory, so it does not matter
  // where the test is started. It climbs one parent at a time and stops before the root directory.
  std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    const auto main = dir / ".deps/azurite/node_modules/azurite/dist/src/blob/main.js";
    if (std::filesystem::exists(main)) return main.string();
  }
  return "";
}

// What scripts/install-deps recorded when it could not install the emulator
// (no registry access on this machine), or "".
std::string InstallFailure() {
  std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    // The marker file is looked for along the same path as the emulator. Its first line is the
    // reason, and an empty one is replaced by a general text, because an empty result means no
    // failure was recorded.
    std::ifstream in(dir / ".deps/azurite.unavailable");
    if (in) {
      std::string line;
      std::getline(in, line);
      return line.empty() ? "npm install failed" : line;
    }
  }
  return "";
}

class AzuriteTest : public ::testing::Test {
 protected:
  // Starts the emulator as a child process for each test and returns once it accepts connections.
  // A recorded install failure skips the test, while a missing emulator without such a record
  // fails it.
  void SetUp() override {
    const std::string main = FindAzurite();
    if (main.empty()) {
      const std::string reason = InstallFailure();
      if (!reason.empty()) GTEST_SKIP() << "scripts/install-deps could not install the blob emulator: " << reason;
    }
    ASSERT_FALSE(main.empty()) << "The blob emulator is missing: run scripts/install-deps";
    auto [cert, key] = stand_in_.IssueCertificateFiles({kHost}, "azurite");
    uint16_t port = 0;
    // Listening briefly finds a free port; the socket is closed again so that the emulator can
    // bind that port.
    const int probe = velantra::net::testing::ListenLoopback(&port);
    close(probe);
    port_ = port;
    const std::string location = stand_in_.options().dir + "/azurite";
    std::filesystem::create_directories(location);
    // Made before fork: the child of a threaded process must not allocate.
    const std::string port_text = std::to_string(port_);
    // The environment and the strings behind argv are locals of this function, so the pointers
    // handed to the child stay valid until exec.
    const kavix::cloud::azure::testing::AzuriteEnvironment env(std::string(kAccount) + ":" + kKey);
    const char* const argv[] = {"node", main.c_str(), "--blobHost", "127.0.0.1", "--blobPort",
                                port_text.c_str(), "--cert", cert.c_str(), "--key", key.c_str(),
                                "--location", location.c_str(), "--silent", nullptr};
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    // The child only redirects its output and replaces itself. If exec fails, _exit leaves without
    // running the parent's exit handlers or test code.
    if (pid_ == 0) {
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execvpe("node", const_cast<char* const*>(argv), env.envp());
      _exit(127);
    }
    // Up when it takes connections (bounded: 20 s).
    for (int i = 0; i < 400; ++i) {
      // Each attempt takes a new socket, because one whose connect failed cannot be relied on for
      // another try.
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sa.sin_port = htons(port_);
      const bool up = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
      close(fd);
      if (up) return;
      int status = 0;
      // With WNOHANG, 0 means the child is still running. Another result ends the wait at once
      // instead of after all 400 rounds of 50 ms.
      ASSERT_EQ(waitpid(pid_, &status, WNOHANG), 0) << "the emulator exited";
      usleep(50000);
    }
    FAIL() << "the emulator did not start";
  }

  void TearDown() override {
    // After a skip pid_ is still -1, and kill(-1) would signal every process the user may signal.
    // Waiting afterwards reaps the child, so none is left behind between tests.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  // Sends one signed request; returns its HTTP status.
  int Send(velantra::util::net::TypeProto type, const std::string& path, const std::string& body,
           bool with_body, const std::string& key = kKey,
           std::vector<std::pair<std::string, std::string>> headers = {}) {
    CurlHttpClientInterface::Params params;
    params.max_concurrent_requests = -1;
    params.ssl_ca_cert_file = stand_in_.ca_file();
    // curl's form is host:port:target host:target port. The URL, the Host header and the signed
    // resource keep the public name, and only the connection goes to the emulator.
    params.connect_to = {std::string(kHost) + ":443:127.0.0.1:" + std::to_string(port_)};
    auto client = std::make_shared<CurlNewHttpClient>(nullptr, params);
    auto rpc = client->CreateCurlHttpRpc(nullptr);
    rpc->set_type(type);
    rpc->request()->set_url(std::string("https://") + kHost + path);
    // Extra headers and Content-Length are set before signing, since the signature covers them.
    for (auto& [k, v] : headers) rpc->request()->SetHeaderField(k, v);
    // An empty body with with_body set still sends "Content-Length: 0", which the signer signs as
    // an empty line. Creating the container and the empty blob both test that case.
    if (with_body) {
      rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
      rpc->request()->SetHeaderField("Content-Length", std::to_string(body.size()));
    }
    AzureRequestSigner::AuthParams auth;
    auth.account_name = kAccount;
    auth.access_key = key;
    AzureRequestSigner signer(auth);
    // Holds for the wrong key as well: it is valid Base64, so signing succeeds and the refusal has
    // to come from the server.
    EXPECT_TRUE(signer.SignRequest(rpc, AzureRequestSigningParams()));
    bool done = false;
    rpc->request()->Send([&done] { done = true; }, 20000);
    // Checked right after Send, so the callback must have run by the time Send returns; it also
    // refers to a local of this function.
    EXPECT_TRUE(done);
    last_body_ = rpc->response()->body_zcbuf() ? rpc->response()->body_zcbuf()->ToString() : "";
    return rpc->response()->http_status();
  }

  kavix::cloud::azure::testing::AzureStandIn stand_in_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string last_body_;
};

// The steps build on each other: the container must exist before a blob is put in it, the reads
// need the blob, and the last HEAD shows that the delete took effect.
TEST_F(AzuriteTest, AcceptsSignedRequestsAndRefusesAWrongKey) {
  using velantra::util::net::kDelete;
  using velantra::util::net::kGet;
  using velantra::util::net::kHead;
  using velantra::util::net::kPut;
  ASSERT_EQ(Send(kPut, "/images?restype=container", "", true), 201) << last_body_;
  const std::vector<std::pair<std::string, std::string>> block = {{"x-ms-blob-type", "BlockBlob"}};
  // The escaped space tests that the path is signed in the same form as the server computes it.
  ASSERT_EQ(Send(kPut, "/images/dir/a%20b.vhd", "hello", true, kKey, block), 201) << last_body_;
  EXPECT_EQ(Send(kPut, "/images/empty", "", true, kKey, block), 201) << last_body_;
  EXPECT_EQ(Send(kHead, "/images/dir/a%20b.vhd", "", false), 200);
  EXPECT_EQ(Send(kGet, "/images/dir/a%20b.vhd", "", false), 200);
  EXPECT_EQ(last_body_, "hello");
  // Lists the account root, where the signed resource has just "/" after the account name.
  EXPECT_EQ(Send(kGet, "/?comp=list", "", false), 200) << last_body_;
  EXPECT_EQ(Send(kGet, "/images?restype=container&comp=list", "", false), 200) << last_body_;
  // The same request succeeded above, so the key is the only difference that can explain the 403.
  EXPECT_EQ(Send(kGet, "/images/dir/a%20b.vhd", "", false, "d3Jvbmcga2V5IGZvciB0aGUgYWNjb3VudA=="),
            403);
  EXPECT_EQ(Send(kDelete, "/images/dir/a%20b.vhd", "", false), 202);
  EXPECT_EQ(Send(kHead, "/images/dir/a%20b.vhd", "", false), 404);
}

}  // namespace
}  // namespace velantra::marvend::vault::util
