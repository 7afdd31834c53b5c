#ifndef OPEN_UTIL_NET_HTTP_TEST_UTIL_H_
#define OPEN_UTIL_NET_HTTP_TEST_UTIL_H_

// Helpers for the HTTP tests: connected loopback TCP socket pairs and
// blocking reads with a bound.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include <glog/logging.h>

namespace velantra::net::testing {

// A listening IPv4 loopback socket on a kernel-chosen port.
inline int ListenLoopback(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  PCHECK(fd >= 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  PCHECK(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0);
  PCHECK(listen(fd, 64) == 0);
  socklen_t len = sizeof(sa);
  PCHECK(getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0);
  *port = ntohs(sa.sin_port);
  return fd;
}

inline int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  PCHECK(fd >= 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  PCHECK(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0);
  return fd;
}

// (first, second): a connected pair; `second` is non-blocking.
inline std::pair<int, int> TcpPair() {
  uint16_t port = 0;
  const int listener = ListenLoopback(&port);
  const int a = ConnectLoopback(port);
  const int b = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  PCHECK(b >= 0);
  close(listener);
  return {a, b};
}

inline void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 1000);
      continue;
    }
    PCHECK(n > 0);
    done += n;
  }
}

// Waits up to `timeout_msecs` for the descriptor to become readable.
inline bool WaitReadable(int fd, int timeout_msecs = 5000) {
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = poll(&p, 1, timeout_msecs);
  } while (rc < 0 && errno == EINTR);
  return rc == 1;
}

// Reads until `want` bytes arrived, the peer closed, or 5 s passed.
inline std::string ReadSome(int fd, size_t want) {
  std::string out;
  char buf[4096];
  while (out.size() < want && WaitReadable(fd)) {
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, n);
  }
  return out;
}

}  // namespace velantra::net::testing

#endif  // OPEN_UTIL_NET_HTTP_TEST_UTIL_H_
