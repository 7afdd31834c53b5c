// Socket helpers shared by the servers and transports: the one-time IPv6
// probe, listening and outgoing TCP sockets, local endpoints and socket
// errors; and subnet questions on address text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "open_util/net/transport_endpoint.h"

DECLARE_bool(disable_ipv6);

namespace velantra::net {

class NetUtils {
 public:
  // True when IPv6 sockets are to be used (probed once per process).
  static bool IsIPv6Enabled();

  // A listening TCP socket on 'port' (0: the system picks one). IPv6 when
  // enabled (dual-stack by the system default), else IPv4.
  static int StartListening(uint16_t port, int backlog, bool blocking);

  // A connected (or, non-blocking, connecting) socket to 'peer', or -1.
  static int CreateConnection(const std::shared_ptr<const TcpEndpoint>& peer,
                              bool blocking);

  static std::shared_ptr<TcpEndpoint> GetLocalTcpEndpoint(int sock);
  static std::shared_ptr<TransportEndpoint> GetLocalEndpoint(int sock) {
    return GetLocalTcpEndpoint(sock);
  }

  // Pending error of the socket (read and cleared), 0 when none.
  static int GetSocketError(int sock);
};

// True when 'ip' lies in 'subnet'. IPv4 uses 'netmask' when given, else
// 'subnet_bits'; IPv6 uses 'subnet_bits'. False for anything that cannot be
// judged (empty or bad text, mixed families, no netmask and no bits).
bool IsIpBelongsToSubnet(const std::string& ip, const std::string& subnet,
                         const std::string& netmask, int subnet_bits = -1);

// One bits of a contiguous dotted netmask (0..32); -1 for text that is not
// an address or a netmask whose one bits are not contiguous.
int GetSubnetBits(const std::string& netmask);

}  // namespace velantra::net
