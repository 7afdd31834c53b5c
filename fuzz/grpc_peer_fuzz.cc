// Reads arbitrary text as a gRPC peer ("ipv4:a.b.c.d:port",
// "ipv6:[addr]:port"); only those two forms may give an endpoint.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "open_util/net/protorpc_over_grpc_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto ep = velantra::net::EndpointFromGrpcPeer(text);
  if (ep && text.rfind("ipv4:", 0) != 0 && text.rfind("ipv6:", 0) != 0) abort();
  return 0;
}
