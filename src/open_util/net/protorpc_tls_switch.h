// The per-port TLS switch as the SunRPC transports of the RPC layer see it:
// whether a port moves to a TLS transport, which TLS port serves it, the
// node's credentials, and factories for the TLS client and server
// transports. Nothing is installed by default, so every port stays on
// plain SunRPC; the TLS layer (or a test) installs the hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_server.h"
#include "open_util/net/sunrpc_connection.h"
#include "open_util/net/sunrpc_server.h"
#include "open_util/thread/event_driver.h"
#include "util/misc/cert/cert_util.h"

namespace velantra::net {

// The TLS credentials and the interface by which a TLS transport takes new
// ones are the service identity's.
using TlsTrustChain = Identity::CertificateTrustChain;

struct ProtoRpcTlsSwitch {
  // A transport and its credentials view (the same object).
  template <typename T>
  struct Made {
    std::unique_ptr<T> transport;
    TLSTransportInterface* tls = nullptr;
  };
  enum class Family { kFizz, kGrpc };

  std::function<bool(uint16_t port)> should_override;
  std::function<bool()> use_fizz;
  std::function<uint16_t(uint16_t port)> fizz_port;
  std::function<uint16_t(uint16_t port)> grpc_port;
  std::function<bool()> force_sunrpc_port_for_tls;
  std::function<std::shared_ptr<const TlsTrustChain>()> client_params;
  std::function<std::shared_ptr<const TlsTrustChain>()> server_params;
  std::function<int64_t(const std::string& file, std::function<void()> on_change)> register_cert_watch;
  std::function<bool(int64_t id)> cancel_cert_watch;
  std::function<Made<ProtoRpcClient::Transport>(Family family, const std::string& endpoint,
                                                const SunRpcConnection::Params& conn_params,
                                                std::shared_ptr<const TlsTrustChain> chain,
                                                std::shared_ptr<thread::EventDriver> ed)>
      make_client;
  std::function<Made<ProtoRpcServer::Transport>(
      Family family, uint16_t tls_port, const SunRpcServer::Params& server_params,
      const SunRpcConnection::Params& conn_params, int num_threads,
      std::shared_ptr<const TlsTrustChain> chain, std::shared_ptr<thread::EventDriver> ed)>
      make_server;
  // Connections a client opens per Fizz endpoint.
  int64_t fizz_num_connections_per_client = 1;

  // The installed switch (empty hooks: TLS off everywhere).
  static const ProtoRpcTlsSwitch& Get();
  static void Install(ProtoRpcTlsSwitch hooks);

  bool ShouldOverrideWithTLSTransport(uint16_t port) const { return should_override && should_override(port); }
  bool ShouldUseFizzForTLSTransport() const { return use_fizz && use_fizz(); }
  uint16_t GetFizzPort(uint16_t port) const { return fizz_port ? fizz_port(port) : 0; }
  uint16_t GetGrpcPort(uint16_t port) const { return grpc_port ? grpc_port(port) : 0; }
  bool ForceSunrpcPortForTls() const { return force_sunrpc_port_for_tls && force_sunrpc_port_for_tls(); }
};

}  // namespace velantra::net
