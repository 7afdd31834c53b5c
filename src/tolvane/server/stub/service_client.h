// Pieces every client stub of a tolvane service shares.
#pragma once

#include <memory>

#include "open_util/net/protorpc_client.h"
#include "open_util/net/transport_endpoint.h"

namespace velantra::tolvane::server::stub {

// Any local address, any port: what a stub asks its client repository for.
inline const net::TcpEndpoint& AnyLocalEndpoint() {
  static const net::TcpEndpoint* const kLocal = new net::TcpEndpoint(net::Ip6Address(), 0);
  return *kLocal;
}

// A generated service client over `client`, keeping the channel alive as
// long as the service client lives; null without a client.
template <typename Service, typename ServiceStub>
std::shared_ptr<Service> MakeServiceClient(std::shared_ptr<net::ProtoRpcClient> client) {
  if (!client) return nullptr;
  auto* service = new ServiceStub(client.get());
  return std::shared_ptr<Service>(service, [client = std::move(client)](Service* s) { delete s; });
}

}  // namespace velantra::tolvane::server::stub
