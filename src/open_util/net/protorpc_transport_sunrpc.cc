#include "open_util/net/protorpc_transport_sunrpc.h"

#include <prometheus/family.h>

namespace velantra::net {

namespace {

// The registry merges: the second registration returns the first family.
prometheus::Counter& AddChecksumErrorCounter(prometheus::Registry* registry, const char* type) {
  return prometheus::BuildCounter()
      .Name("sunrpc_transport_checksum_errors")
      .Help("Exports the checksum errors discovered.")
      .Labels({{"component", "sunrpc_transport"}})
      .Register(*registry)
      .Add({{"type", type}});
}

}  // namespace

SunRpcTransportMetricsRegistry* SunRpcTransportMetricsRegistry::Singleton() {
  static SunRpcTransportMetricsRegistry* const singleton = new SunRpcTransportMetricsRegistry();
  return singleton;
}

SunRpcTransportMetricsRegistry::SunRpcTransportMetricsRegistry()
    : registry_(std::make_shared<prometheus::Registry>(prometheus::Registry::InsertBehavior::Merge)),
      server_counter_(AddChecksumErrorCounter(registry_.get(), "server")),
      client_counter_(AddChecksumErrorCounter(registry_.get(), "client")) {}

}  // namespace velantra::net
