// ProtoRPC over SunRPC: the process-wide counters of checksum failures that
// both SunRPC transports raise.
#pragma once

#include <memory>

#include <prometheus/counter.h>
#include <prometheus/registry.h>

namespace velantra::net {

// Exported as "sunrpc_transport_checksum_errors" with the constant label
// component="sunrpc_transport" and one series per side (type="server",
// type="client"). The /metrics page serializes the registry after the
// component registries.
class SunRpcTransportMetricsRegistry {
 public:
  // Built on first use (concurrent first users wait for that one build),
  // never destroyed.
  static SunRpcTransportMetricsRegistry* Singleton();

  SunRpcTransportMetricsRegistry(const SunRpcTransportMetricsRegistry&) = delete;
  SunRpcTransportMetricsRegistry& operator=(const SunRpcTransportMetricsRegistry&) = delete;

  const std::shared_ptr<prometheus::Registry>& GetRegistry() const { return registry_; }

  // A request whose checksum trailer failed (server transport).
  void IncrementServerErrorCount() { server_counter_.Increment(); }
  // A response whose checksum trailer failed (client transport).
  void IncrementClientErrorCount() { client_counter_.Increment(); }

 private:
  SunRpcTransportMetricsRegistry();

  const std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Counter& server_counter_;
  prometheus::Counter& client_counter_;
};

}  // namespace velantra::net
