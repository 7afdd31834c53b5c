/*
 * Keeps an IPv6 or IPv4 address as 16 network-order bytes plus text, and parses, classifies,
 * compares and masks it. Text enters through Parse(), which gives anything with a colon to
 * inet_pton and the rest to the IPv4 parser, whose result is stored in mapped form; Reset() and
 * the fatal text constructors build on that. Comparison, ordering and hashing read the bytes
 * alone, so two spellings of one address are the same value. The methods that extract an IPv4
 * address need a mapped or compatible one.
 */
#include "open_util/net/ip6_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include <glog/logging.h>

namespace velantra::net {

namespace {

uint64_t Load64(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// Host-order halves: 'hi' holds the first 8 address bytes.
void HostHalves(const in6_addr& a, uint64_t* hi, uint64_t* lo) {
  *hi = be64toh(Load64(a.s6_addr));
  *lo = be64toh(Load64(a.s6_addr + 8));
}

}  // namespace

Ip6Address::Ip6Address(uint128 addr) {
  if (addr == 0) {
    memset(&addr_, 0, sizeof(addr_));
    text_ = "::";
  } else {
    Reset(addr);
  }
}

Ip6Address::Ip6Address(std::string ip_addr_str) {
  memset(&addr_, 0, sizeof(addr_));
  // The argument is moved into Reset(), so the failure message needs its own copy.
  const std::string copy = ip_addr_str;
  CHECK(Reset(std::move(ip_addr_str))) << "Invalid IPv6 address" << copy;
}

Ip6Address::Ip6Address(const char* ip_addr_str) {
  memset(&addr_, 0, sizeof(addr_));
  CHECK(ip_addr_str != nullptr);
  CHECK(Reset(std::string(ip_addr_str))) << "Invalid IPv6 address: " << ip_addr_str;
}

// The integer's bytes in memory are the address bytes, so nothing is swapped here; a number
// produced by arithmetic must go through MaybeReverseByteOrder() first.
void Ip6Address::Reset(uint128 addr) {
  memcpy(addr_.s6_addr, &addr, 16);
  char buf[INET6_ADDRSTRLEN];
  const char* ptr = inet_ntop(AF_INET6, &addr_, buf, sizeof(buf));
  PCHECK(ptr == buf);
  text_ = buf;
}

void Ip6Address::Reset(const in6_addr& addr) {
  uint128 v;
  memcpy(&v, addr.s6_addr, 16);
  Reset(v);
}

void Ip6Address::Reset(const Ip4Address& addr) {
  memset(addr_.s6_addr, 0, 10);
  addr_.s6_addr[10] = 0xff;
  addr_.s6_addr[11] = 0xff;
  const uint32_t v4 = addr.addr();
  memcpy(addr_.s6_addr + 12, &v4, 4);
  text_ = "::ffff:" + Ip4Address::FormatAddress(v4);
}

std::optional<Ip6Address> Ip6Address::Parse(const std::string& text) {
  // inet_pton reads up to the first NUL, so without this test a good address followed by a NUL and
  // more characters would pass.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  if (text.find(':') != std::string::npos) {
    in6_addr a;
    if (inet_pton(AF_INET6, text.c_str(), &a) != 1) return std::nullopt;
    Ip6Address r;
    r.addr_ = a;
    r.text_ = text;
    return r;
  }
  auto v4 = Ip4Address::Parse(text);
  if (!v4) return std::nullopt;
  return Ip6Address(*v4);
}

bool Ip6Address::Reset(std::string ip_addr_str) {
  // Parsing fills a separate object, so a failure leaves both the bytes and the text as they were.
  auto parsed = Parse(ip_addr_str);
  if (!parsed) {
    LOG(ERROR) << (ip_addr_str.find(':') != std::string::npos
                       ? "Invalid IPv6 address: "
                       : "Invalid IPv4 address: ")
               << ip_addr_str;
    return false;
  }
  *this = std::move(*parsed);
  return true;
}

uint128 Ip6Address::AddrImage() const {
  uint128 v;
  memcpy(&v, addr_.s6_addr, 16);
  return v;
}

bool Ip6Address::IsV6LoopbackAddress() const {
  static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, 0, 0, 0, 1};
  return memcmp(addr_.s6_addr, kLoopback, 16) == 0;
}

bool Ip6Address::IsLinkLocalAddress() const {
  // Tests the top 10 bits (fe80::/10): for febf:: the second byte gives 0xbf & 0xc0 = 0x80, a
  // match, while fec0:: gives 0xc0.
  return addr_.s6_addr[0] == 0xfe && (addr_.s6_addr[1] & 0xc0) == 0x80;
}

bool Ip6Address::IsV4MappedAddress() const {
  static const unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return memcmp(addr_.s6_addr, kPrefix, 12) == 0;
}

bool Ip6Address::IsV4CompatibleAddress() const {
  static const unsigned char kZero[12] = {};
  if (memcmp(addr_.s6_addr, kZero, 12) != 0) return false;
  uint32_t v;
  memcpy(&v, addr_.s6_addr + 12, 4);
  // The last 32 bits must exceed 1, which keeps "::" and "::1" out; "::2" is the lowest compatible
  // address.
  return ntohl(v) > 1;
}

bool Ip6Address::IsLoopbackAddress() const {
  if (IsV6LoopbackAddress()) return true;
  if (IsV4MappedAddress() || IsV4CompatibleAddress()) {
    return addr_.s6_addr[12] == 127;
  }
  return false;
}

uint32_t Ip6Address::Ip4AddrInt() const {
  CHECK(IsV4MappedAddress() || IsV4CompatibleAddress()) << text_;
  uint32_t v;
  memcpy(&v, addr_.s6_addr + 12, 4);
  return ntohl(v);
}

Ip4Address Ip6Address::Ip4Addr() const { return Ip4Address(htonl(Ip4AddrInt())); }

std::string Ip6Address::Ip4AddrStr() const { return Ip4Addr().ToString(); }

std::string Ip6Address::IpAddrStr(bool with_brackets) const {
  if (IsV4MappedAddress()) {
    // The usual text of a mapped address ends in its canonical dotted form
    // (the parser takes no leading zeros there): no formatting needed.
    if (text_.size() > 7 && text_.compare(0, 7, "::ffff:") == 0 &&
        text_.find(':', 7) == std::string::npos) {
      return text_.substr(7);
    }
    return Ip4AddrStr();
  }
  if (IsV4CompatibleAddress()) return Ip4AddrStr();
  if (with_brackets) return "[" + text_ + "]";
  return text_;
}

bool Ip6Address::IsEqual(const Ip6Address& other, int prefix_len) const {
  if (prefix_len <= 0) return true;
  prefix_len = std::min(prefix_len, 128);
  uint64_t ahi, alo, bhi, blo;
  HostHalves(addr_, &ahi, &alo);
  HostHalves(other.addr_, &bhi, &blo);
  // Number of low bits to ignore, 0 to 127 here. Prefix 48 gives 80: the low half is ignored and
  // the high mask drops 16 bits. Prefix 65 gives 63: the whole high half and one bit of the low
  // half must match. Splitting at 64 keeps each shift below the 64-bit width, where it would be
  // undefined.
  const int shift = 128 - prefix_len;
  uint64_t mask_hi, mask_lo;
  if (shift >= 64) {
    mask_lo = 0;
    mask_hi = ~uint64_t{0} << (shift - 64);
  } else {
    mask_hi = ~uint64_t{0};
    mask_lo = shift == 0 ? ~uint64_t{0} : ~uint64_t{0} << shift;
  }
  return ((ahi ^ bhi) & mask_hi) == 0 && ((alo ^ blo) & mask_lo) == 0;
}

bool Ip6Address::IsEqual(const std::string& ip_addr_str, int prefix_len) const {
  // Answered before parsing, so prefix 0 matches even bad text and logs nothing.
  if (prefix_len <= 0) return true;
  auto other = Parse(ip_addr_str);
  if (!other) {
    LOG(ERROR) << "Invalid IP address: " << ip_addr_str;
    return false;
  }
  return IsEqual(*other, prefix_len);
}

bool Ip6Address::operator<(const Ip6Address& other) const {
  return memcmp(addr_.s6_addr, other.addr_.s6_addr, 16) < 0;
}

// Swaps the two halves and the bytes inside each. It is its own inverse, so the same call turns an
// address image into a number and back.
uint128 Ip6Address::MaybeReverseByteOrder(uint128 value) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const uint64_t lo = static_cast<uint64_t>(value);
  const uint64_t hi = static_cast<uint64_t>(value >> 64);
  return (static_cast<uint128>(__builtin_bswap64(lo)) << 64) | __builtin_bswap64(hi);
#else
  return value;
#endif
}

bool Ip6Address::IsValidIp6Address(const std::string& ip_addr_str) {
  in6_addr a;
  return ip_addr_str.find('\0') == std::string::npos &&
         inet_pton(AF_INET6, ip_addr_str.c_str(), &a) == 1;
}

std::string Ip6Address::GetSubnetIp(const std::string& ip_addr_str, int prefix_len) {
  auto addr = Parse(ip_addr_str);
  if (!addr) {
    LOG(ERROR) << "Invalid IP address: " << ip_addr_str;
    return "";
  }
  if (addr->IsV4MappedAddress() || addr->IsV4CompatibleAddress()) {
    // Prefix over 32 bits; needs dotted text, as the IPv4 side does.
    return Ip4Address::GetSubnetIp(addr->Ip4AddrStr(), prefix_len);
  }
  // Also keeps the shift below from reaching 128, which is undefined for this type. Prefix 48
  // shifts by 80 and turns 2001:db8:1:2::5 into 2001:db8:1::.
  if (prefix_len <= 0) return "::";
  prefix_len = std::min(prefix_len, 128);
  uint128 host = MaybeReverseByteOrder(addr->AddrImage());
  const uint128 mask = prefix_len >= 128 ? ~uint128{0} : ~uint128{0} << (128 - prefix_len);
  return Ip6Address(MaybeReverseByteOrder(host & mask)).ToString();
}

bool IsLoopbackAddress(const Ip6Address& addr) { return addr.IsLoopbackAddress(); }

std::string GetFormattedHost(const std::string& host) {
  if (host.empty() || host[0] == '[') return host;
  // Even the shortest IPv6 text, "::", has two colons, so one colon can only separate a port.
  if (std::count(host.begin(), host.end(), ':') <= 1) return host;
  auto addr = Ip6Address::Parse(host);
  if (!addr) return "[" + host + "]";
  return addr->IpAddrStr(true);
}

// Hashes the same bytes that operator== compares, so equal addresses hash alike whatever their
// text.
size_t Ip6AddressHash::operator()(const Ip6Address& a) const {
  uint64_t hi, lo;
  HostHalves(a.addr(), &hi, &lo);
  return std::hash<uint64_t>()(hi * 0x9e3779b97f4a7c15ULL ^ lo);
}

}  // namespace velantra::net
