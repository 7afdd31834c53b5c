// Credentials, the address-to-name map, the per-peer transport creator, file
// watches and the secure-gRPC marker.
#include <sys/stat.h>

#include <gflags/gflags.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include "open_util/storage/storage_testing.h"
#include "tolvane/base/grpc_transport.h"
#include "tolvane/base/testing/grpc_testing.h"
#include "tolvane/base/utils.h"
#include "util/net/file_watcher.h"

namespace velantra::tolvane {
namespace {

using testing::TlsFiles;

constexpr char kNodeCn[] = "node7.tolvane.test";

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class GrpcUtilsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new storage::TempDir();
    files_ = new TlsFiles(dir_->path());
    files_->Issue("server", kNodeCn);
    files_->Issue("client", "client.tolvane.test");
  }
  static void TearDownTestSuite() {
    delete files_;
    delete dir_;
  }
  void SetUp() override {
    FLAGS_tolvane_in_test_mode = true;
    FLAGS_tolvane_enforce_secure_grpc_marker_file = work_.path() + "/marker.json";
  }

  gflags::FlagSaver saver_;
  storage::TempDir work_;
  static storage::TempDir* dir_;
  static TlsFiles* files_;
};

storage::TempDir* GrpcUtilsTest::dir_ = nullptr;
TlsFiles* GrpcUtilsTest::files_ = nullptr;

// One call through `transport`, to its end.
std::pair<net::ProtoRpcStatus::Type, std::string> CallOnce(
    net::ProtoRpcClient::Transport* transport) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::pair<net::ProtoRpcStatus::Type, std::string> out;
  transport->SendRequest(
      ZeroCopyBuffer::FromString("x"), 10000, false,
      [&](net::ProtoRpcStatus::Type s, const std::string& text, auto, auto) {
        std::lock_guard<std::mutex> l(mu);
        out = {s, text};
        done = true;
        cv.notify_all();
      },
      {}, "s", "m");
  std::unique_lock<std::mutex> l(mu);
  cv.wait(l, [&] { return done; });
  return out;
}

// Sharing creators (a process's clients each make one) reach a server over
// one connection per identity; others keep a connection per transport. The
// server tells connections apart by the client's address and port.
TEST_F(GrpcUtilsTest, SharingCreatorsReuseOneConnectionPerIdentity) {
  files_->Issue("other_client", "other.tolvane.test");
  std::mutex mu;
  std::set<std::string> peers;
  testing::ScriptedTunnelServer server(testing::ServerCredentials(*files_, "server"),
                                       [&](grpc::ServerContext* ctx, auto*, auto* result) {
                                         std::lock_guard<std::mutex> l(mu);
                                         peers.insert(ctx->peer());
                                         return grpc::Status::OK;
                                       });
  auto connections = [&] {
    std::lock_guard<std::mutex> l(mu);
    return peers.size();
  };
  FLAGS_grpc_server_default_cn = kNodeCn;
  const net::TcpEndpoint endpoint(net::Ip6Address("127.0.0.1"), server.port());
  auto sharing = [&](const std::string& cert) {
    return Utils::MakeGrpcTransportCreator(1, files_->dir(), "ca.crt", cert + ".crt",
                                           cert + ".key", work_.path() + "/none", false, true);
  };
  // Two clients' creators, a transport each, and a second one of the first.
  auto first = sharing("client")(endpoint, nullptr);
  auto second = sharing("client")(endpoint, nullptr);
  auto again = sharing("client")(endpoint, nullptr);
  for (auto* t : {first.get(), second.get(), again.get()}) {
    ASSERT_EQ(CallOnce(t).first, net::ProtoRpcStatus::kNoError);
  }
  EXPECT_EQ(connections(), 1u);
  // Another identity never rides that connection.
  auto other = sharing("other_client")(endpoint, nullptr);
  ASSERT_EQ(CallOnce(other.get()).first, net::ProtoRpcStatus::kNoError);
  EXPECT_EQ(connections(), 2u);
  // Once every transport on it is gone the next one connects anew.
  first.reset();
  second.reset();
  again.reset();
  auto later = sharing("client")(endpoint, nullptr);
  ASSERT_EQ(CallOnce(later.get()).first, net::ProtoRpcStatus::kNoError);
  EXPECT_EQ(connections(), 3u);
  // Without sharing each transport has its own.
  auto plain = Utils::MakeGrpcTransportCreator(1, files_->dir(), "ca.crt", "client.crt",
                                               "client.key", work_.path() + "/none", false);
  auto own1 = plain(endpoint, nullptr);
  auto own2 = plain(endpoint, nullptr);
  ASSERT_EQ(CallOnce(own1.get()).first, net::ProtoRpcStatus::kNoError);
  ASSERT_EQ(CallOnce(own2.get()).first, net::ProtoRpcStatus::kNoError);
  EXPECT_EQ(connections(), 5u);
}

TEST_F(GrpcUtilsTest, ReadsCredentialsAndFailsClosed) {
  for (const std::string& dir : {files_->dir(), files_->dir() + "/"}) {
    auto content = Utils::ReadGrpcCredentialsFromFiles(dir, "ca.crt", "server.crt", "server.key");
    ASSERT_NE(content, nullptr) << dir;
    EXPECT_EQ(content->ca_cert, files_->Read("ca.crt"));
    EXPECT_EQ(content->node_cert, files_->Read("server.crt"));
    EXPECT_EQ(content->node_key, files_->Read("server.key"));
    EXPECT_EQ(content->node_cert_md5,
              ZeroCopyBuffer::FromString(content->node_cert)->MD5Checksum(int64_t{0}, int64_t{-1}));
    EXPECT_EQ(content->ca_cert_md5.size(), 16u);
    EXPECT_NE(Utils::FetchGrpcChannelCredentials(dir, "ca.crt", "server.crt", "server.key", false),
              nullptr);
  }
  // A missing or empty file: no content and no credentials, unless the
  // insecure switch asked for plain channels (then nothing is read).
  WriteFile(work_.path() + "/empty.key", "");
  struct Case {
    std::string dir, key;
  } cases[] = {{files_->dir(), "missing.key"}, {work_.path(), "empty.key"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Utils::ReadGrpcCredentialsFromFiles(c.dir, "ca.crt", "server.crt", c.key), nullptr);
    EXPECT_EQ(Utils::FetchGrpcChannelCredentials(c.dir, "ca.crt", "server.crt", c.key, false),
              nullptr);
    EXPECT_NE(Utils::FetchGrpcChannelCredentials(c.dir, "ca.crt", "server.crt", c.key, true),
              nullptr);
  }
}

TEST_F(GrpcUtilsTest, IpToCommonNameReader) {
  struct Case {
    std::string text;  // empty: no file
    bool ok;
    size_t entries;
  } cases[] = {
      {R"({"10.0.0.1": "n1", "fe80::1": "n2"})", true, 2},
      {R"(["10.0.0.1", "n1"])", false, 0},
      {"{}", false, 0},
      {"{not json", false, 0},
      {R"({"10.0.0.1": ["n1"], "10.0.0.2": "n2", "10.0.0.3": {"a": 1}})", true, 1},
      {R"({"10.0.0.1": 5})", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    const std::string path = work_.path() + "/map.json";
    std::remove(path.c_str());
    if (!c.text.empty()) WriteFile(path, c.text);
    auto map = std::make_shared<Utils::StringMap>();
    EXPECT_EQ(Utils::ReadIpToServerCommonNameMap(path, map), c.ok) << c.text;
    EXPECT_EQ(map->size(), c.entries) << c.text;
  }
}

// The creator's choice of target, name and credentials, shown by real calls
// against a server whose certificate names kNodeCn.
TEST_F(GrpcUtilsTest, TransportCreatorPicksNamePerPeer) {
  testing::ScriptedTunnelServer server(testing::ServerCredentials(*files_, "server"),
                                       [](auto*, auto*, auto* result) {
                                         result->set_result_str("hi");
                                         return grpc::Status::OK;
                                       });
  const std::string map_path = work_.path() + "/host_mapping.json";
  // Test mode: the local address is 127.0.0.1, so a loopback peer is looked
  // up under it.
  WriteFile(map_path, std::string(R"({"127.0.0.1": ")") + kNodeCn + R"(", "fe80::5": "n5"})");
  auto creator = Utils::MakeGrpcTransportCreator(1, files_->dir(), "ca.crt", "client.crt",
                                                 "client.key", map_path, false);

  auto call = [&](const net::TcpEndpoint& peer, const bool* arg) {
    return CallOnce(creator(peer, arg).get());
  };
  const net::TcpEndpoint loopback(net::Ip6Address("127.0.0.1"), server.port());
  const bool per_node = false;
  const bool default_cn = true;
  EXPECT_EQ(call(loopback, &per_node).first, net::ProtoRpcStatus::kNoError);
  // The default name is not the node's: the server is not believed.
  FLAGS_grpc_server_default_cn = "someone.else";
  EXPECT_EQ(call(loopback, &default_cn).second, "Grpc server authentication failure.");
  EXPECT_EQ(call(loopback, nullptr).second, "Grpc server authentication failure.");
  FLAGS_grpc_server_default_cn = kNodeCn;
  EXPECT_EQ(call(loopback, nullptr).first, net::ProtoRpcStatus::kNoError);

  // Without the map the default name is used, unless secure gRPC is
  // enforced: then the peer is refused rather than matched by any name.
  auto no_map = Utils::MakeGrpcTransportCreator(1, files_->dir(), "ca.crt", "client.crt",
                                                "client.key", map_path + ".missing", false);
  EXPECT_TRUE(no_map(loopback, &per_node)->IsTransportSecure("s", "m"));
  Utils::SetEnforceSecureGrpc();
  EXPECT_TRUE(Utils::ShouldEnforceSecureGrpc());
  EXPECT_FALSE(no_map(loopback, &per_node)->IsTransportSecure("s", "m"));
  // A peer missing from the map is refused too; one in it is not.
  const net::TcpEndpoint stranger(net::Ip6Address("10.9.9.9"), 9000);
  EXPECT_FALSE(creator(stranger, &per_node)->IsTransportSecure("s", "m"));
  const net::TcpEndpoint v6(net::Ip6Address("fe80::5"), 9000);
  auto v6_transport = creator(v6, &per_node);
  EXPECT_TRUE(v6_transport->IsTransportSecure("s", "m"));
  EXPECT_EQ(v6_transport->ServerDescription(), "GrpcServer: [fe80::5]:9000");
  EXPECT_EQ(creator(stranger, nullptr)->ServerDescription(), "GrpcServer: 10.9.9.9:9000");

  // The insecure switch reads nothing and says so.
  auto insecure = Utils::MakeGrpcTransportCreator(1, "/nonexistent", "ca.crt", "client.crt",
                                                  "client.key", "/nonexistent/map", true);
  EXPECT_FALSE(insecure(stranger, &per_node)->IsTransportSecure("s", "m"));
}

TEST_F(GrpcUtilsTest, MarkerIsCreated0644) {
  EXPECT_FALSE(Utils::ShouldEnforceSecureGrpc());
  const mode_t old = umask(077);
  Utils::SetEnforceSecureGrpc();
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(FLAGS_tolvane_enforce_secure_grpc_marker_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(Utils::ShouldEnforceSecureGrpc());
  Utils::SetEnforceSecureGrpc();  // already there: unchanged
}

TEST_F(GrpcUtilsTest, FileWatchReportsEachChange) {
  const std::string path = work_.path() + "/watched.crt";
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;  // "<null>" for a null buffer
  auto watcher = Utils::SetWatchOnFileUpdate(path, [&](std::shared_ptr<ZeroCopyBuffer> buf) {
    std::lock_guard<std::mutex> l(mu);
    seen.push_back(buf ? buf->MakeAccessor()->FetchString(-1) : "<null>");
    cv.notify_all();
  });
  auto wait_for = [&](const std::string& want) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(10),
                       [&] { return !seen.empty() && seen.back() == want; });
  };
  WriteFile(path, "one");  // create, then modify
  EXPECT_TRUE(wait_for("one"));
  WriteFile(work_.path() + "/other", "moved");
  ASSERT_EQ(std::rename((work_.path() + "/other").c_str(), path.c_str()), 0);
  EXPECT_TRUE(wait_for("moved"));
  ASSERT_EQ(std::remove(path.c_str()), 0);
  EXPECT_TRUE(wait_for("<null>"));
  WriteFile(path, "again");
  EXPECT_TRUE(wait_for("again"));
  watcher.reset();
}

TEST(GrpcUtilsDeathTest, WatchNeedsPathAndCallback) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Utils::SetWatchOnFileUpdate("", [](auto) {}), "Check failed: filepath.size\\(\\)");
  EXPECT_DEATH(Utils::SetWatchOnFileUpdate("/tmp/x", nullptr), "Check failed: file_updated_cb");
}

}  // namespace
}  // namespace velantra::tolvane
