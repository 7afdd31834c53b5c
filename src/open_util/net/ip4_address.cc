#include "open_util/net/ip4_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <glog/logging.h>

namespace velantra::net {

namespace {

constexpr char kDigitTable[] =
    "00010203040506070809"
    "10111213141516171819"
    "20212223242526272829"
    "30313233343536373839"
    "40414243444546474849"
    "50515253545556575859"
    "60616263646566676869"
    "70717273747576777879"
    "80818283848586878889"
    "90919293949596979899";

char* WriteByte(char* p, unsigned v) {
  if (v >= 100) {
    *p++ = static_cast<char>('0' + v / 100);
    v %= 100;
    *p++ = kDigitTable[2 * v];
    *p++ = kDigitTable[2 * v + 1];
  } else if (v >= 10) {
    *p++ = kDigitTable[2 * v];
    *p++ = kDigitTable[2 * v + 1];
  } else {
    *p++ = static_cast<char>('0' + v);
  }
  return p;
}

}  // namespace

std::string Ip4Address::FormatAddress(uint32_t addr) {
  unsigned char bytes[4];
  memcpy(bytes, &addr, 4);
  char buf[15];
  char* p = buf;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *p++ = '.';
    p = WriteByte(p, bytes[i]);
  }
  return std::string(buf, p - buf);
}

Ip4Address::Ip4Address(uint32_t addr) {
  if (addr == 0) {
    addr_ = 0;
    text_ = "0.0.0.0";
  } else {
    Reset(addr);
  }
}

Ip4Address::Ip4Address(std::string ip4_addr_str) : addr_(0) {
  CHECK(Reset(std::move(ip4_addr_str))) << "Invalid IPv4 address";
}

Ip4Address::Ip4Address(const char* ip4_addr_str) : addr_(0) {
  CHECK(ip4_addr_str != nullptr);
  CHECK(Reset(std::string(ip4_addr_str)))
      << "Invalid IPv4 address: " << ip4_addr_str;
}

void Ip4Address::Reset(uint32_t addr) {
  addr_ = addr;
  text_ = FormatAddress(addr);
}

std::optional<Ip4Address> Ip4Address::Parse(const std::string& text) {
  in_addr a;
  // inet_aton stops at a NUL or at white space and ignores what follows;
  // text with anything after the address is not an address.
  const bool trailing = std::any_of(text.begin(), text.end(), [](char c) {
    return c == '\0' || std::isspace(static_cast<unsigned char>(c));
  });
  if (trailing || inet_aton(text.c_str(), &a) == 0) {
    return std::nullopt;
  }
  Ip4Address r;
  r.addr_ = a.s_addr;
  r.text_ = text;
  return r;
}

bool Ip4Address::Reset(std::string ip4_addr_str) {
  auto parsed = Parse(ip4_addr_str);
  if (!parsed) {
    LOG(ERROR) << "Invalid IPv4 address: " << ip4_addr_str;
    return false;
  }
  *this = std::move(*parsed);
  return true;
}

bool Ip4Address::IsLoopbackAddress() const {
  return (addr_ & 0xff) == 127;  // first byte in memory
}

bool Ip4Address::IsEqual(const Ip4Address& other, const Ip4Address& netmask) const {
  return ((addr_ ^ other.addr_) & netmask.addr_) == 0;
}

bool Ip4Address::IsEqual(const std::string& ip4_addr_str,
                         const std::string& netmask_str) const {
  auto other = Parse(ip4_addr_str);
  auto mask = Parse(netmask_str);
  if (!other || !mask) {
    LOG(ERROR) << "Invalid IPv4 address or netmask: " << ip4_addr_str << " "
               << netmask_str;
    return false;
  }
  return IsEqual(*other, *mask);
}

bool Ip4Address::IsEqual(const Ip4Address& other, int prefix_len) const {
  if (prefix_len <= 0) return true;
  return (ntohl(addr_ ^ other.addr_) & Ip4PrefixMaskHostOrder(prefix_len)) == 0;
}

bool Ip4Address::IsEqual(const std::string& ip4_addr_str, int prefix_len) const {
  if (prefix_len <= 0) return true;
  auto other = Parse(ip4_addr_str);
  if (!other) {
    LOG(ERROR) << "Invalid IPv4 address: " << ip4_addr_str;
    return false;
  }
  return IsEqual(*other, prefix_len);
}

bool Ip4Address::IsValidIp4Address(const std::string& ip4_addr_str) {
  in_addr a;
  return ip4_addr_str.find('\0') == std::string::npos &&
         inet_pton(AF_INET, ip4_addr_str.c_str(), &a) == 1;
}

std::string Ip4Address::GetSubnetIp(const std::string& ip4_addr_str, int prefix_len) {
  auto addr = Parse(ip4_addr_str);
  if (!addr) {
    LOG(ERROR) << "Invalid IPv4 address: " << ip4_addr_str;
    return "";
  }
  if (prefix_len <= 0) return "0.0.0.0";
  return FormatAddress(addr->addr_ & htonl(Ip4PrefixMaskHostOrder(prefix_len)));
}

const std::unordered_map<std::string, std::string>& NetmaskToCidrMapping() {
  static const auto* const netmask_to_cidr_entity_mapping = [] {
    auto* m = new std::unordered_map<std::string, std::string>();
    for (int n = 0; n <= 32; ++n) {
      (*m)[Ip4Address::FormatAddress(htonl(Ip4PrefixMaskHostOrder(n)))] =
          "/" + std::to_string(n);
    }
    return m;
  }();
  return *netmask_to_cidr_entity_mapping;
}

std::string Ip4Address::GetCIDRIp(const std::string& ip4_addr_str,
                                  const std::string& netmask_str) {
  if (!IsValidIp4Address(ip4_addr_str) || !IsValidIp4Address(netmask_str)) {
    LOG(ERROR) << "Invalid IPv4 address or netmask: " << ip4_addr_str << " "
               << netmask_str;
    return "";
  }
  const auto& table = NetmaskToCidrMapping();
  auto it = table.find(netmask_str);
  if (it == table.end()) {
    LOG(ERROR) << "Netmask is not contiguous: " << netmask_str;
    return "";
  }
  return ip4_addr_str + it->second;
}

}  // namespace velantra::net
