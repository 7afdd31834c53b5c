// Parses arbitrary text as IPv4/IPv6 addresses and endpoints; whatever
// parses must print and parse back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "open_util/net/ip4_address.h"
#include "open_util/net/ip6_address.h"
#include "open_util/net/transport_endpoint.h"

using velantra::net::GetFormattedHost;
using velantra::net::Ip4Address;
using velantra::net::Ip6Address;
using velantra::net::TcpEndpoint;
using velantra::net::TryParseEndpoint;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (auto a4 = Ip4Address::Parse(text)) {
    auto back = Ip4Address::Parse(Ip4Address::FormatAddress(a4->addr()));
    if (!back || *back != *a4) abort();
    (void)Ip4Address::GetSubnetIp(text, static_cast<int>(size % 33));
  }
  if (auto a6 = Ip6Address::Parse(text)) {
    auto back = Ip6Address::Parse(a6->ToString());
    if (!back || *back != *a6) abort();
    (void)a6->IpAddrStr(true);
    (void)a6->IsLoopbackAddress();
    (void)Ip6Address::GetSubnetIp(text, static_cast<int>(size % 129));
  }
  if (auto ep = TcpEndpoint::Parse(text)) {
    auto back = TcpEndpoint::Parse(ep->ToString());
    if (!back) abort();
    // IPv4-compatible addresses print as dotted text, which reads back as
    // the IPv4-mapped form of the same IPv4 address.
    if (ep->ip().IsV4CompatibleAddress()) {
      if (!back->ip().IsV4MappedAddress() ||
          back->ip().Ip4AddrInt() != ep->ip().Ip4AddrInt() ||
          back->port() != ep->port()) {
        abort();
      }
    } else if (!back->IsEqual(*ep)) {
      abort();
    }
  }
  (void)TryParseEndpoint(text);
  (void)GetFormattedHost(text);
  (void)Ip4Address::IsValidIp4Address(text);
  (void)Ip6Address::IsValidIp6Address(text);
  return 0;
}
