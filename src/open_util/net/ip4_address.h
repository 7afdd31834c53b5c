// IPv4 address value: the address in network byte order plus its text form,
// computed once so that printing costs nothing.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace velantra::net {

class Ip4Address {
 public:
  // 'addr' is in network byte order (the s_addr of an in_addr).
  explicit Ip4Address(uint32_t addr = 0);
  explicit Ip4Address(const in_addr& addr) : Ip4Address(addr.s_addr) {}
  // Fatal on bad text: for text the program wrote itself. Text from peers,
  // users or configuration goes through Parse() or Reset().
  explicit Ip4Address(std::string ip4_addr_str);
  explicit Ip4Address(const char* ip4_addr_str);

  void Reset(uint32_t addr);
  void Reset(Ip4Address other) { *this = std::move(other); }
  // Parses the classic inet_aton forms (a.b.c.d, a.b.c, a.b, a; decimal,
  // octal or hex parts). The text is kept as given. False and an ERROR log
  // on bad text; the value is then unchanged.
  bool Reset(std::string ip4_addr_str);
  bool Reset(const char* ip4_addr_str) { return Reset(std::string(ip4_addr_str)); }

  // Parses without logging; nullopt on bad text.
  static std::optional<Ip4Address> Parse(const std::string& text);

  // Network byte order.
  uint32_t addr() const { return addr_; }
  in_addr in_addr_value() const {
    in_addr a;
    a.s_addr = addr_;
    return a;
  }
  // The address as a host-order number.
  uint32_t HostOrder() const { return ntohl(addr_); }
  const std::string& ToString() const { return text_; }

  bool IsLoopbackAddress() const;

  bool IsEqual(const Ip4Address& other, const Ip4Address& netmask) const;
  // Text forms: false when a text is not an address.
  bool IsEqual(const std::string& ip4_addr_str, const std::string& netmask_str) const;
  bool IsEqual(const Ip4Address& other, int prefix_len) const;
  bool IsEqual(const std::string& ip4_addr_str, int prefix_len) const;

  bool operator==(const Ip4Address& other) const { return addr_ == other.addr_; }
  bool operator!=(const Ip4Address& other) const { return addr_ != other.addr_; }

  // Strict check: exactly four decimal parts 0-255.
  static bool IsValidIp4Address(const std::string& ip4_addr_str);
  // Canonical text of the address with the bits after 'prefix_len' cleared;
  // empty when the text is not an address.
  static std::string GetSubnetIp(const std::string& ip4_addr_str, int prefix_len);
  // "10.1.2.0" + "255.255.255.0" -> "10.1.2.0/24". Empty when either text is
  // not a valid address or the netmask is not contiguous.
  static std::string GetCIDRIp(const std::string& ip4_addr_str,
                               const std::string& netmask_str);

  // Canonical dotted text of a network-order address.
  static std::string FormatAddress(uint32_t addr);

 private:
  uint32_t addr_;
  std::string text_;
};

// Netmask text ("255.255.255.0") to prefix text ("/24"), for the 33
// contiguous netmasks.
const std::unordered_map<std::string, std::string>& NetmaskToCidrMapping();

// Mask of the first 'prefix_len' bits (0..32), host byte order.
inline uint32_t Ip4PrefixMaskHostOrder(int prefix_len) {
  return prefix_len <= 0 ? 0 : prefix_len >= 32 ? ~0u : ~0u << (32 - prefix_len);
}

}  // namespace velantra::net
