// The coordination tunnel against a plain generated gRPC unary echo on the
// same Debian gRPC, on loopback. With TLS, ours is a ProtoRPC echo through
// both tunnel transports; without TLS the server transport refuses every
// peer by design, so ours is the client transport alone against the plain
// echo server. 1 and 64 calls outstanding (8 for 5 MiB); 128 B, 64 KiB and
// 5 MiB.
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "open_util/net/protorpc_testing.h"
#include "paired.h"
#include "tolvane/base/grpc_transport.h"
#include "tolvane_grpc_echo.h"

namespace velantra::bench {
namespace {

using tolvane::TolvaneGrpcClientTransport;

// ProtoRPC echo through both tunnel transports (TLS).
Side TunnelEcho(size_t bytes, int n) {
  auto server = std::make_shared<TunnelServer>(ServerCredentials(Files(), "node"), kMaxMessage);
  server->Export(std::make_shared<net::testing::TestEchoService>());
  auto transport = std::make_shared<TolvaneGrpcClientTransport>(
      server->address(), 1, Creds(true), Args(true));
  auto client = std::make_shared<net::ProtoRpcClient>(transport);
  auto stub = std::make_shared<net::testing::EchoService::Stub>(client.get());
  auto arg = std::make_shared<net::testing::EchoArg>();
  arg->set_data(std::string(bytes, 'p'));
  return [server, client, stub, arg, n]() -> int64_t {
    std::vector<net::testing::EchoResult> results(n);
    std::vector<net::ProtoRpc::Ptr> rpcs;
    Countdown countdown(n);
    for (int i = 0; i < n; ++i) {
      rpcs.push_back(net::ProtoRpc::CreatePtr(false));
      stub->Echo(rpcs.back().get(), arg.get(), &results[i],
                 google::protobuf::NewCallback(&countdown, &Countdown::Done));
    }
    countdown.Wait();
    for (const auto& r : rpcs) {
      if (r->response()->Status() != net::ProtoRpcStatus::kNoError) abort();
    }
    return n;
  };
}

// The client transport alone against the plain echo server.
Side ClientTransportEcho(std::shared_ptr<ScriptedTunnelServer> server, bool tls, size_t bytes,
                         int n) {
  auto transport = std::make_shared<TolvaneGrpcClientTransport>(server->address(), 1, Creds(tls),
                                                                Args(tls), tls);
  const std::string frame(bytes, 'p');
  return [server, transport, frame, n]() -> int64_t {
    Countdown countdown(n);
    std::atomic<int> failures{0};
    for (int i = 0; i < n; ++i) {
      transport->SendRequest(
          ZeroCopyBuffer::FromString(frame), 10000, false,
          [&](net::ProtoRpcStatus::Type status, const std::string&, auto, auto) {
            if (status != net::ProtoRpcStatus::kNoError) ++failures;
            countdown.Done();
          },
          {}, "s", "m");
    }
    countdown.Wait();
    if (failures) abort();
    return n;
  };
}

const bool registered = [] {
  struct Size {
    const char* name;
    size_t bytes;
  };
  for (bool tls : {true, false}) {
    for (Size size : {Size{"128 B", 128}, Size{"64 KiB", 64 << 10}, Size{"5 MiB", 5 << 20}}) {
      // 64 calls of 5 MiB would hold gigabytes on a shared machine.
      for (int n : {1, size.bytes > (1 << 20) ? 8 : 64}) {
        const std::string name =
            std::string(tls ? "tunnel ProtoRPC echo (TLS)" : "tunnel client transport (insecure)") +
            " / plain gRPC unary echo, " + size.name + ", " + std::to_string(n) + " outstanding";
        RegisterPairing(name, "call", [tls, size, n] {
          std::shared_ptr<ScriptedTunnelServer> plain = EchoServer(tls);
          Side ours = tls ? TunnelEcho(size.bytes, n) : ClientTransportEcho(plain, tls, size.bytes, n);
          return std::pair<Side, Side>{ours, PlainEcho(plain, tls, size.bytes, n)};
        });
      }
    }
  }
  return true;
}();

}  // namespace
}  // namespace velantra::bench

VELANTRA_PAIRED_MAIN();
