#include "util/misc/cert/tls_transports.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/net/fizz_transport.h"
#include "open_util/net/protorpc_over_grpc_transport.h"
#include "open_util/net/protorpc_over_grpc_util.h"
#include "open_util/net/protorpc_tls_switch.h"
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

}  // namespace
}  // namespace velantra
