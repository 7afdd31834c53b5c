// Endpoints: an address and a port. Values once built; shared between
// threads as shared pointers to const.
//
// Text form: "[fe80::1]:8080" for IPv6, "10.0.0.1:8080" for IPv4 (mapped).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "open_util/net/ip6_address.h"

namespace velantra::net {

class TransportEndpoint {
 public:
  explicit TransportEndpoint(uint16_t port = 0) : port_(port) {}
  virtual ~TransportEndpoint() = default;

  uint16_t port() const { return port_; }
  virtual std::string ToString() const { return std::to_string(port_); }

 protected:
  uint16_t port_;
};

class IpTransportEndpoint : public TransportEndpoint {
 public:
  IpTransportEndpoint() = default;
  IpTransportEndpoint(Ip6Address ip, uint16_t port)
      : TransportEndpoint(port), ip_(std::move(ip)) {}
  // Parses the form ToString() writes; fatal on text that breaks it. An
  // address part that does not parse leaves the address "::". For text from
  // users, peers or configuration use Parse().
  explicit IpTransportEndpoint(const std::string& ip_port_str);

  // Strict parse: nullopt unless the text is "[v6]:port" or "host:port" with
  // a valid address and a plain decimal port 0..65535.
  static std::optional<IpTransportEndpoint> Parse(const std::string& ip_port_str);

  const Ip6Address& ip() const { return ip_; }
  std::string ToString() const override;
  // Address bytes and port; the address texts are not compared.
  bool IsEqual(const IpTransportEndpoint& other) const {
    return port_ == other.port_ && ip_ == other.ip_;
  }
  bool operator==(const IpTransportEndpoint& other) const { return IsEqual(other); }

 protected:
  Ip6Address ip_;
};

class TcpEndpoint : public IpTransportEndpoint {
 public:
  using IpTransportEndpoint::IpTransportEndpoint;
  TcpEndpoint(const IpTransportEndpoint& other) : IpTransportEndpoint(other) {}  // NOLINT

  using Ptr = std::shared_ptr<TcpEndpoint>;
  using PtrConst = std::shared_ptr<const TcpEndpoint>;

  static std::optional<TcpEndpoint> Parse(const std::string& ip_port_str) {
    auto r = IpTransportEndpoint::Parse(ip_port_str);
    if (!r) return std::nullopt;
    return TcpEndpoint(*r);
  }
};

// Splits "host:port", "[v6]:port", "[v6]", "host" and a bare IPv6 address
// into host and port texts without checking them (the port may be empty).
// A text that begins with "[" and has no "]" gives nullopt.
std::optional<std::pair<std::string, std::string>> TryParseEndpoint(
    const std::string& text);
// The same; the malformed bracket case logs an error and gives two empty
// strings.
std::pair<std::string, std::string> ParseEndpoint(const std::string& text);

}  // namespace velantra::net
