/*
 * Turns endpoint texts into an address and a port, with two degrees of strictness. The constructor
 * and Parse() share SplitEndpoint() and ParsePort() but differ on a wrong form or port: the
 * constructor aborts the process, Parse() returns nullopt. TryParseEndpoint() and ParseEndpoint()
 * use neither helper and only cut the text in two, so host names and missing ports pass through
 * them.
 */
#include "open_util/net/transport_endpoint.h"

#include <algorithm>

#include <glog/logging.h>

namespace velantra::net {

namespace {

// Splits an endpoint text into address and port text. Returns false (with
// 'why' set to the broken rule) when the form is wrong.
bool SplitEndpoint(const std::string& s, std::string* addr, std::string* port,
                   const char** why) {
  if (s.empty()) {
    *why = "!ip_port_str.empty()";
    return false;
  }
  if (s[0] == '[') {
    // The last ']' ends the address. In "[fe80::1]:8080" it is at index 8, the ':' must be at 9,
    // and the port text starts at 10. With nothing after that ':' the port text is empty, which
    // ParsePort() refuses.
    const size_t close_brace_pos = s.rfind(']');
    if (close_brace_pos == std::string::npos) {
      *why = "close_brace_pos != string::npos";
      return false;
    }
    if (s.size() <= close_brace_pos + 1) {
      *why = "ip_port_str.size() > close_brace_pos + 1";
      return false;
    }
    if (s[close_brace_pos + 1] != ':') {
      *why = "ip_port_str[close_brace_pos + 1] == ':'";
      return false;
    }
    *addr = s.substr(1, close_brace_pos - 1);
    *port = s.substr(close_brace_pos + 2);
    return true;
  }
  // The last colon divides, so IPv6 text without brackets is cut too: "::1:80" gives "::1" and
  // "80".
  const size_t colon_pos = s.rfind(':');
  if (colon_pos == std::string::npos) {
    *why = "colon_pos != string::npos";
    return false;
  }
  *addr = s.substr(0, colon_pos);
  *port = s.substr(colon_pos + 1);
  return true;
}

// Only the plain decimal form of 0..65535.
bool ParsePort(const std::string& s, uint16_t* port) {
  // At most five digits keep v at 99999 or below, so it cannot overflow before the range check.
  if (s.empty() || s.size() > 5) return false;
  // "0" passes but "080" does not, which leaves each port one accepted spelling, the one
  // ToString() prints.
  if (s.size() > 1 && s[0] == '0') return false;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 65535) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

IpTransportEndpoint::IpTransportEndpoint(const std::string& ip_port_str) {
  std::string addr_str, port_str;
  const char* why = "";
  CHECK(SplitEndpoint(ip_port_str, &addr_str, &port_str, &why))
      << why << ": Invalid input " << ip_port_str;
  // A bad address part leaves "::" after the parser's error line.
  ip_.Reset(addr_str);
  CHECK(ParsePort(port_str, &port_))
      << "to_string(port_) == port_str: Invalid input " << ip_port_str;
}

std::optional<IpTransportEndpoint> IpTransportEndpoint::Parse(
    const std::string& ip_port_str) {
  std::string addr_str, port_str;
  const char* why = "";
  // Has to come first: it refuses the empty text, so the index 0 read below has a character to
  // look at.
  if (!SplitEndpoint(ip_port_str, &addr_str, &port_str, &why)) return std::nullopt;
  // A bracketed address must be IPv6 text.
  if (ip_port_str[0] == '[' && !Ip6Address::IsValidIp6Address(addr_str)) {
    return std::nullopt;
  }
  auto ip = Ip6Address::Parse(addr_str);
  if (!ip) return std::nullopt;
  uint16_t port;
  if (!ParsePort(port_str, &port)) return std::nullopt;
  return IpTransportEndpoint(std::move(*ip), port);
}

std::string IpTransportEndpoint::ToString() const {
  return ip_.IpAddrStr(true) + ":" + std::to_string(port_);
}

std::optional<std::pair<std::string, std::string>> TryParseEndpoint(
    const std::string& text) {
  const size_t colons = std::count(text.begin(), text.end(), ':');
  const size_t last_colon = text.rfind(':');
  if (!text.empty() && text[0] == '[') {
    const size_t close_brace_pos = text.rfind(']');
    if (close_brace_pos == std::string::npos) return std::nullopt;
    std::string host = text.substr(1, close_brace_pos - 1);
    std::string port;
    // A colon inside the brackets belongs to the address: in "[fe80::1]" the last one is at 6,
    // before the ']' at 8, so the port stays empty.
    if (last_colon != std::string::npos && last_colon > close_brace_pos) {
      port = text.substr(last_colon + 1);
    }
    return std::make_pair(std::move(host), std::move(port));
  }
  // With no colon or several, the whole text is the host, so "::1:80" stays in one piece here,
  // unlike in SplitEndpoint().
  if (colons == 1) {
    return std::make_pair(text.substr(0, last_colon), text.substr(last_colon + 1));
  }
  return std::make_pair(text, std::string());
}

std::pair<std::string, std::string> ParseEndpoint(const std::string& text) {
  auto r = TryParseEndpoint(text);
  if (!r) {
    LOG(ERROR) << "Invalid input " << text;
    // An empty text gives the same pair without an error, so the result alone does not show a
    // failure.
    return {};
  }
  return std::move(*r);
}

}  // namespace velantra::net
