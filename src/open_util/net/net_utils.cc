#include "open_util/net/net_utils.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <gflags/gflags.h>
#include <glog/logging.h>

DEFINE_bool(disable_ipv6, false,
            "Flag to force use of IPv4 for opening socket. This flag is used "
            "only for unit testing");

namespace velantra::net {

namespace {

void CloseRetrying(int fd) {
  int r;
  do {
    r = ::close(fd);
  } while (r != 0 && errno == EINTR);
  PCHECK(r == 0) << "close(" << fd << ")";
}

bool ProbeIPv6() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    LOG(INFO) << "IPv6 is enabled on this system.";
    CloseRetrying(fd);
    return true;
  }
  if (errno == EAFNOSUPPORT) {
    LOG(INFO) << "Failed to open socket with PF_INET6, unsupported error.";
    return false;
  }
  PLOG(FATAL) << "Failed to open INET6 socket. Error: ";
  return false;
}

int SocketType(bool blocking) {
  return SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK);
}

}  // namespace

bool NetUtils::IsIPv6Enabled() {
  if (FLAGS_disable_ipv6) return false;
  static const bool enabled = ProbeIPv6();
  return enabled;
}

int NetUtils::StartListening(uint16_t port, int backlog, bool blocking) {
  const bool v6 = IsIPv6Enabled();
  if (!v6) LOG(INFO) << "Creating IPv4 socket";
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SocketType(blocking), 0);
  PCHECK(fd >= 0) << "socket";
  if (port == 0) {
    LOG(INFO) << "Listening over a random port.";
  } else {
    LOG(INFO) << "Listening on port " << port;
    int one = 1;
    PCHECK(setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == 0)
        << "SO_REUSEADDR";
    if (v6) {
      sockaddr_in6 sa;
      memset(&sa, 0, sizeof(sa));
      sa.sin6_family = AF_INET6;
      sa.sin6_addr = in6addr_any;
      sa.sin6_port = htons(port);
      PCHECK(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0)
          << "Failed to bind to port for INET6 " << port;
    } else {
      sockaddr_in sa;
      memset(&sa, 0, sizeof(sa));
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_ANY);
      sa.sin_port = htons(port);
      PCHECK(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0)
          << "Failed to bind to port for INET4 " << port;
    }
  }
  PCHECK(listen(fd, backlog) == 0) << "listen";
  return fd;
}

int NetUtils::CreateConnection(const std::shared_ptr<const TcpEndpoint>& peer,
                               bool blocking) {
  CHECK(peer);
  const bool v6 = IsIPv6Enabled();
  sockaddr_storage ss;
  memset(&ss, 0, sizeof(ss));
  socklen_t len;
  if (v6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_addr = peer->ip().addr();
    sa->sin6_port = htons(peer->port());
    len = sizeof(*sa);
  } else {
    if (peer->ip().IsV6Address()) {
      LOG(ERROR) << "Cannot connect to " << peer->ToString()
                 << ": not an IPv4 address and IPv6 is disabled";
      return -1;
    }
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    sa->sin_family = AF_INET;
    sa->sin_addr.s_addr = peer->ip().Ip4Addr().addr();
    sa->sin_port = htons(peer->port());
    len = sizeof(*sa);
  }
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SocketType(blocking), 0);
  PCHECK(fd >= 0) << "socket";
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
  } while (r != 0 && errno == EINTR);
  if (r == 0 || errno == EINPROGRESS) return fd;
  PLOG(INFO) << "Cannot connect to " << peer->ToString();
  CloseRetrying(fd);
  return -1;
}

std::shared_ptr<TcpEndpoint> NetUtils::GetLocalTcpEndpoint(int sock) {
  if (IsIPv6Enabled()) {
    sockaddr_in6 sa;
    socklen_t len = sizeof(sa);
    memset(&sa, 0, sizeof(sa));
    int r = getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len);
    if (r == 0 && sa.sin6_family == AF_INET) {
      // An IPv4 socket handed in while IPv6 is on.
      const auto* sa4 = reinterpret_cast<const sockaddr_in*>(&sa);
      return std::make_shared<TcpEndpoint>(Ip6Address(sa4->sin_addr.s_addr),
                                           ntohs(sa4->sin_port));
    }
    CHECK(r == 0 && sa.sin6_family == AF_INET6)
        << "Error getting the local endpoint for socket " << sock
        << " using IPv6. Please check if it's a valid TCP socket.";
    return std::make_shared<TcpEndpoint>(Ip6Address(sa.sin6_addr), ntohs(sa.sin6_port));
  }
  sockaddr_in sa;
  socklen_t len = sizeof(sa);
  memset(&sa, 0, sizeof(sa));
  CHECK(getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len) == 0 &&
        sa.sin_family == AF_INET)
      << "Error getting the local endpoint for socket " << sock
      << " using IPv4. Please check if it's a valid TCP socket.";
  return std::make_shared<TcpEndpoint>(Ip6Address(sa.sin_addr.s_addr), ntohs(sa.sin_port));
}

int NetUtils::GetSocketError(int sock) {
  int err = 0;
  socklen_t len = sizeof(err);
  PCHECK(getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) == 0) << "getsockopt";
  return err;
}

bool IsIpBelongsToSubnet(const std::string& ip, const std::string& subnet,
                         const std::string& netmask, int subnet_bits) {
  if (ip.empty()) {
    LOG(ERROR) << "Invalid(empty) IP address.";
    return false;
  }
  const bool ip_v4 = Ip4Address::IsValidIp4Address(ip);
  const bool subnet_v4 = Ip4Address::IsValidIp4Address(subnet);
  if (ip_v4 != subnet_v4) return false;
  if (ip_v4) {
    if (!netmask.empty()) {
      if (!Ip4Address::IsValidIp4Address(netmask)) return false;
      return Ip4Address(ip).IsEqual(subnet, netmask);
    }
    if (subnet_bits < 0 || subnet_bits > 32) return false;
    return Ip4Address(ip).IsEqual(Ip4Address(subnet), subnet_bits);
  }
  if (subnet_bits < 0 || subnet_bits > 128) return false;
  if (!Ip6Address::IsValidIp6Address(ip) || !Ip6Address::IsValidIp6Address(subnet)) {
    return false;
  }
  return Ip6Address(ip).IsEqual(Ip6Address(subnet), subnet_bits);
}

int GetSubnetBits(const std::string& netmask) {
  auto mask = Ip4Address::Parse(netmask);
  if (!mask) {
    LOG(ERROR) << "Invalid netmask: " << netmask;
    return -1;
  }
  uint32_t bits = mask->HostOrder();
  int count = 0;
  while (count < 32 && (bits & 0x80000000u)) {
    ++count;
    bits <<= 1;
  }
  if (bits != 0) {
    LOG(ERROR) << "Netmask is not contiguous: " << netmask;
    return -1;
  }
  return count;
}

}  // namespace velantra::net
