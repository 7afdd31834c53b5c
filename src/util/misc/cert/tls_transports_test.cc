#include "util/misc/cert/tls_transports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/net/connection_multiplexer.h"
#include "open_util/net/fizz_transport.h"
#include "open_util/net/protorpc_over_grpc_transport.h"
#include "open_util/net/protorpc_over_grpc_util.h"
#include "open_util/net/protorpc_tls_switch.h"
#include "open_util/net/protorpc_transport_sunrpc.h"
#include "open_util/net/sunrpc_client.h"
#include "open_util/net/sunrpc_server.h"
#include "open_util/qa/test_port_allocator.h"
#include "open_util/thread/event_driver.h"
#include "util/misc/cert/cert_testing.h"

namespace velantra {
namespace {

using net::ProtoRpcTlsSwitch;

// The installed switch answers from the port rules and builds the real
// transports of each family.
TEST(TlsTransportsTest, SwitchBuildsTheRealTransports) {
  gflags::FlagSaver saver;
  testing::SharedPki shared("velantra-service");
  InstallProtoRpcTlsTransports();
  const ProtoRpcTlsSwitch& tls = ProtoRpcTlsSwitch::Get();
  FLAGS_force_transport_mode = "fizz";
  EXPECT_TRUE(tls.ShouldOverrideWithTLSTransport(80));
  EXPECT_EQ(tls.GetFizzPort(80), 10201);
  EXPECT_EQ(tls.GetGrpcPort(80), 10001);
  FLAGS_force_transport_mode = "sunrpc";
  EXPECT_FALSE(tls.ShouldOverrideWithTLSTransport(80));

  auto ed = std::make_shared<thread::EventDriver>(1, "tls_switch_test");
  const uint16_t port = qa::TestPortAllocator::NextPort();
  auto fizz_server = tls.make_server(ProtoRpcTlsSwitch::Family::kFizz, port,
                                     net::SunRpcServer::Params(), net::SunRpcConnection::Params(),
                                     1, shared.pki.Chain("server"), ed);
  EXPECT_NE(dynamic_cast<net::FizzServerTransport*>(fizz_server.transport.get()), nullptr);
  EXPECT_NE(fizz_server.tls, nullptr);
  auto grpc_client = tls.make_client(ProtoRpcTlsSwitch::Family::kGrpc, "127.0.0.1:1",
                                     net::SunRpcConnection::Params(), shared.pki.Chain("client"),
                                     ed);
  EXPECT_NE(dynamic_cast<net::ProtoRpcOverGrpcClientTransport*>(grpc_client.transport.get()),
            nullptr);
  ASSERT_NE(grpc_client.tls, nullptr);
  grpc_client.tls->ReloadCerts(shared.pki.Chain("client"));
  fizz_server.transport.reset();
  grpc_client.transport.reset();
  ProtoRpcTlsSwitch::Install(ProtoRpcTlsSwitch());
}

// Hands the connections of a loopback port (127.0.0.1 or ::1) to a SunRPC
// server, so that the server's own listener (the wildcard) stays unused.
class LoopbackSunRpcListener {
 public:
  LoopbackSunRpcListener(bool ipv6, uint16_t port, std::shared_ptr<net::SunRpcServer> server)
      : server_(std::move(server)) {
    fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    bool bound;
    if (ipv6) {
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_addr = in6addr_loopback;
      addr.sin6_port = htons(port);
      bound = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    } else {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port);
      bound = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    CHECK(bound && listen(fd_, 64) == 0) << "port " << port;
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int c = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c >= 0) server_->AddConnection(c);
      }
    });
  }
  ~LoopbackSunRpcListener() {
    stop_.store(true);
    thread_.join();
    close(fd_);
  }

 private:
  std::shared_ptr<net::SunRpcServer> server_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The ports and the whitelist of the split-port tests, made once per
// process: the whitelist is read once per process.
struct SplitPorts {
  uint16_t sunrpc_v4 = qa::TestPortAllocator::NextPort();
  uint16_t tls_v4 = qa::TestPortAllocator::NextPort();
  uint16_t sunrpc_v6 = qa::TestPortAllocator::NextPort();
  uint16_t tls_v6 = qa::TestPortAllocator::NextPort();
  testing::CertTempDir dir;
  std::string whitelist = dir.path() + "/whitelist.txt";
  SplitPorts() {
    std::ofstream(whitelist) << "port_vec { server_port: " << sunrpc_v4
                             << " svc_vec { svc_full_name: \"velantra.fast.Svc\" all_methods: true } }\n"
                             << "port_vec { server_port: " << sunrpc_v6
                             << " svc_vec { svc_full_name: \"velantra.fast.Svc\" all_methods: true } }\n";
    FLAGS_protorpc_api_whitelist_for_native_sunrpc_file_path = whitelist;
    CHECK(!net::NativeSunrpcWhitelist::GetOrCreateSingleton()->empty());
  }
};

// Destroyed at exit, so its directory goes too.
SplitPorts& Ports() {
  static SplitPorts ports;
  return ports;
}

// A TLS-switched SunRPC port with the real TLS transports: the rules move
// the port to TLS, non-whitelisted APIs travel over TLS, whitelisted ones
// stay on SunRPC, and on SunRPC the split-port filter refuses the rest.
// The fixed port table knows no test port, so the TLS port comes from a
// small map; the credentials are the test PKI's.
class SplitPortTest : public ::testing::TestWithParam<bool> {};

TEST_P(SplitPortTest, TlsForTheRestWhitelistOnSunRpc) {
  const bool ipv6 = GetParam();
  gflags::FlagSaver saver;
  SplitPorts& ports = Ports();
  const uint16_t sunrpc_port = ipv6 ? ports.sunrpc_v6 : ports.sunrpc_v4;
  const uint16_t tls_port = ipv6 ? ports.tls_v6 : ports.tls_v4;
  testing::SharedPki shared("velantra-service");
  InstallProtoRpcTlsTransports();
  ProtoRpcTlsSwitch hooks = ProtoRpcTlsSwitch::Get();
  FLAGS_force_tls_for_port = sunrpc_port;
  ASSERT_TRUE(hooks.ShouldOverrideWithTLSTransport(sunrpc_port));
  ASSERT_FALSE(hooks.ShouldOverrideWithTLSTransport(tls_port));
  hooks.use_fizz = [] { return true; };
  hooks.fizz_port = [sunrpc_port, tls_port](uint16_t p) -> uint16_t { return p == sunrpc_port ? tls_port : 0; };
  auto server_chain = shared.pki.Chain("server");
  auto client_chain = shared.pki.Chain("client");
  hooks.server_params = [server_chain] { return std::const_pointer_cast<net::TlsTrustChain>(server_chain); };
  hooks.client_params = [client_chain] { return std::const_pointer_cast<net::TlsTrustChain>(client_chain); };
  hooks.register_cert_watch = nullptr;
  ProtoRpcTlsSwitch::Install(hooks);

  auto ed = std::make_shared<thread::EventDriver>(4, "split_port_test");
  auto server = std::make_shared<net::SunRpcServer>(ed, 0, 1, net::SunRpcServer::Params{});
  // Each answer tells the road it came by, and the handler applies the
  // filter to the API the body names, as the RPC server does.
  struct Seen {
    std::mutex mu;
    std::vector<std::string> answers;
  };
  auto handler = [](std::shared_ptr<ZeroCopyBuffer> request, std::shared_ptr<const net::TcpConnectionHandle>,
                    net::ProtoRpcServer::ResponseCallback respond,
                    const net::ProtoRpcServer::RpcFilterInterface* filter) {
    const std::string body = request->ToString();
    const std::string service = body.substr(0, body.find('/'));
    const std::string method = body.substr(body.find('/') + 1);
    std::string answer = filter ? "sunrpc:" : "tls:";
    answer += (filter && !filter->IsApiAllowed(service, method)) ? "refused" : body;
    respond(ZeroCopyBuffer::FromString(answer), nullptr);
  };
  auto server_transport = std::make_unique<net::ServerProtoRpcTransportSunRpc>(server);
  server_transport->RegisterRequestHandler(handler);
  server_transport->MaybeInitializeGrpcOverride(sunrpc_port);
  ASSERT_TRUE(server_transport->has_tls_transport());
  auto listener = std::make_unique<LoopbackSunRpcListener>(ipv6, sunrpc_port, server);

  auto Call = [&](net::ProtoRpcClient::Transport* transport, const std::string& service,
                  const std::string& method) {
    std::mutex mu;
    std::string result;
    bool done = false;
    transport->SendRequest(
        ZeroCopyBuffer::FromString(service + "/" + method), 5000, true,
        [&](net::ProtoRpcStatus::Type type, const std::string& detail,
            std::shared_ptr<const net::TcpConnectionHandle>, std::shared_ptr<ZeroCopyBuffer> response) {
          std::lock_guard<std::mutex> lock(mu);
          result = type == net::ProtoRpcStatus::kNoError && response ? response->ToString() : "error: " + detail;
          done = true;
        },
        nullptr, service, method);
    EXPECT_TRUE(testing::WaitFor([&] {
      std::lock_guard<std::mutex> lock(mu);
      return done;
    }));
    std::lock_guard<std::mutex> lock(mu);
    return result;
  };
  // The TLS server listens from its own loop thread: wait for the port.
  ASSERT_TRUE(testing::WaitFor([&] {
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool up;
    if (ipv6) {
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_addr = in6addr_loopback;
      addr.sin6_port = htons(tls_port);
      up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    } else {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(tls_port);
      up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    close(fd);
    return up;
  }));
  const net::Ip6Address address(ipv6 ? "::1" : "127.0.0.1");
  auto tls_client = std::make_unique<net::ClientProtoRpcTransportSunRpc>(
      std::make_shared<net::SunRpcClient>(ed, address, sunrpc_port, net::SunRpcClient::Params{}), nullptr);
  ASSERT_EQ(1u, tls_client->num_tls_transports());
  EXPECT_TRUE(tls_client->IsTransportSecure("velantra.test.Svc", "Echo"));
  EXPECT_FALSE(tls_client->IsTransportSecure("velantra.fast.Svc", "Read"));
  EXPECT_EQ("tls:velantra.test.Svc/Echo", Call(tls_client.get(), "velantra.test.Svc", "Echo"));
  EXPECT_EQ("sunrpc:velantra.fast.Svc/Read", Call(tls_client.get(), "velantra.fast.Svc", "Read"));

  // A client that knows no TLS (the switch is empty while it is made) sends
  // everything on SunRPC: the filter lets the whitelist and the always
  // allowed service through and refuses the rest.
  ProtoRpcTlsSwitch::Install(ProtoRpcTlsSwitch());
  auto plain_client = std::make_unique<net::ClientProtoRpcTransportSunRpc>(
      std::make_shared<net::SunRpcClient>(ed, address, sunrpc_port, net::SunRpcClient::Params{}), nullptr);
  ASSERT_EQ(0u, plain_client->num_tls_transports());
  EXPECT_EQ("sunrpc:refused", Call(plain_client.get(), "velantra.test.Svc", "Echo"));
  EXPECT_EQ("sunrpc:velantra.fast.Svc/Read", Call(plain_client.get(), "velantra.fast.Svc", "Read"));
  EXPECT_EQ("sunrpc:velantra.tezmar.stub.RpcService/Ping",
            Call(plain_client.get(), "velantra.tezmar.stub.RpcService", "Ping"));

  plain_client.reset();
  tls_client.reset();
  listener.reset();
  server_transport.reset();
  server.reset();
  ed->Shutdown();
}

// A SunRPC server made on port 0 behind a connection multiplexer learns its
// port from the multiplexer, and the installed hook-up moves it to TLS then;
// a multiplexer whose port the switch keeps on SunRPC changes nothing.
TEST(TlsTransportsTest, MultiplexerPortMovesAServerToTls) {
  Ports();  // the moved port reads the process's whitelist: make it first
  gflags::FlagSaver saver;
  testing::SharedPki shared("velantra-service");
  InstallProtoRpcTlsTransports();
  ProtoRpcTlsSwitch hooks = ProtoRpcTlsSwitch::Get();
  const uint16_t tls_port = qa::TestPortAllocator::NextPort();
  hooks.should_override = [](uint16_t) { return false; };
  hooks.use_fizz = [] { return true; };
  hooks.fizz_port = [tls_port](uint16_t) { return tls_port; };
  auto server_chain = shared.pki.Chain("server");
  hooks.server_params = [server_chain] { return std::const_pointer_cast<net::TlsTrustChain>(server_chain); };
  hooks.register_cert_watch = nullptr;
  ProtoRpcTlsSwitch::Install(hooks);

  struct ClosingSink : net::ConnectionSink {
    void AddConnection(int sock) override { close(sock); }
  };
  auto ed = std::make_shared<thread::EventDriver>(2, "multiplexer_tls_test");
  auto server = std::make_shared<net::SunRpcServer>(ed, 0, 1, net::SunRpcServer::Params{});
  auto transport = std::make_unique<net::ServerProtoRpcTransportSunRpc>(server);
  auto sink = net::MakeConnectionSink(server);
  {
    net::ConnectionMultiplexer kept(ed, 0, std::make_shared<ClosingSink>(), sink);
    EXPECT_FALSE(transport->has_tls_transport());
  }
  // The port is the system's choice; the switch moves whichever it is.
  {
    hooks.should_override = [](uint16_t p) { return p != 0; };
    ProtoRpcTlsSwitch::Install(hooks);
    net::ConnectionMultiplexer moved(ed, 0, std::make_shared<ClosingSink>(), sink);
    EXPECT_TRUE(transport->has_tls_transport());
    // A sink of no SunRPC server is left alone.
    net::ConnectionMultiplexer other(ed, 0, std::make_shared<ClosingSink>(), std::make_shared<ClosingSink>());
  }
  transport.reset();
  server.reset();
  ed->Shutdown();
  net::ConnectionMultiplexer::SetTlsOverrideHooks({});
  ProtoRpcTlsSwitch::Install(ProtoRpcTlsSwitch());
}

INSTANTIATE_TEST_SUITE_P(Families, SplitPortTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "IPv6" : "IPv4"; });

}  // namespace
}  // namespace velantra
