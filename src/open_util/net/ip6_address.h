// IPv6 address value, the address type of the whole system. IPv4 addresses
// are held in their IPv4-mapped form (::ffff:a.b.c.d). Besides the 16 bytes
// it keeps a text form, so printing costs no formatting.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "open_util/net/ip4_address.h"

namespace velantra::net {

using uint128 = unsigned __int128;

class Ip6Address {
 public:
  // The all-zero address "::".
  Ip6Address() : text_("::") { memset(&addr_, 0, sizeof(addr_)); }
  // 'addr' is the address image: its bytes in memory are the 16 address
  // bytes in network order.
  explicit Ip6Address(uint128 addr);
  explicit Ip6Address(const in6_addr& addr) { Reset(addr); }
  explicit Ip6Address(const Ip4Address& addr) { Reset(addr); }
  // An IPv4 address in network byte order.
  explicit Ip6Address(uint32_t ip4_addr) { Reset(ip4_addr); }
  // Fatal on bad text: for text the program wrote itself. Text from peers,
  // users or configuration goes through Parse() or Reset().
  explicit Ip6Address(std::string ip_addr_str);
  explicit Ip6Address(const char* ip_addr_str);

  void Reset(uint128 addr);
  void Reset(const in6_addr& addr);
  void Reset(const Ip4Address& addr);
  void Reset(uint32_t ip4_addr) { Reset(Ip4Address(ip4_addr)); }
  void Reset(Ip6Address other) { *this = std::move(other); }
  // IPv6 text (any RFC 4291 form; no brackets, zone or prefix) is kept as
  // given; IPv4 text becomes the mapped form with the text ::ffff:a.b.c.d.
  // False and an ERROR log on bad text; the value is then unchanged.
  bool Reset(std::string ip_addr_str);
  bool Reset(const char* ip_addr_str) { return Reset(std::string(ip_addr_str)); }

  // Parses like Reset() without logging; nullopt on bad text.
  static std::optional<Ip6Address> Parse(const std::string& text);

  const in6_addr& addr() const { return addr_; }
  uint128 AddrImage() const;
  const std::string& ToString() const { return text_; }

  bool IsV6LoopbackAddress() const;
  bool IsLinkLocalAddress() const;
  bool IsV4MappedAddress() const;
  bool IsV4CompatibleAddress() const;
  bool IsV6Address() const { return !IsV4MappedAddress() && !IsV4CompatibleAddress(); }
  bool IsLoopbackAddress() const;

  // The embedded IPv4 address; the address must be IPv4-mapped or
  // IPv4-compatible.
  uint32_t Ip4AddrInt() const;  // host byte order
  Ip4Address Ip4Addr() const;
  std::string Ip4AddrStr() const;

  // Dotted text for IPv4-mapped/compatible addresses (never bracketed),
  // otherwise the stored text, in brackets when asked.
  std::string IpAddrStr(bool with_brackets = false) const;

  // True when the first 'prefix_len' bits (0..128) are equal.
  bool IsEqual(const Ip6Address& other, int prefix_len = 128) const;
  // False when the text is not an address (prefix 0 is always true).
  bool IsEqual(const std::string& ip_addr_str, int prefix_len) const;
  bool operator==(const Ip6Address& other) const { return IsEqual(other, 128); }
  bool operator!=(const Ip6Address& other) const { return !(*this == other); }
  // Byte order; for use as a map key.
  bool operator<(const Ip6Address& other) const;

  static uint128 MaybeReverseByteOrder(uint128 value);

  // True when inet_pton(AF_INET6) accepts the text; dotted IPv4 is not.
  static bool IsValidIp6Address(const std::string& ip_addr_str);
  // Text of the subnet address; empty when the text is not an address.
  static std::string GetSubnetIp(const std::string& ip_addr_str, int prefix_len);

 private:
  in6_addr addr_;
  std::string text_;
};

bool IsLoopbackAddress(const Ip6Address& addr);

// Makes a host text fit to stand before ":port": an IPv6 literal comes back
// in brackets (an IPv4-mapped one as dotted text); host names, dotted IPv4,
// "host:port" and bracketed text come back unchanged. A text with two or more
// colons that is not an address (for instance one with a zone suffix) is
// bracketed as it stands.
std::string GetFormattedHost(const std::string& host);

struct Ip6AddressHash {
  size_t operator()(const Ip6Address& a) const;
};

}  // namespace velantra::net
