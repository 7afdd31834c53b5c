/*
 * Finds out whether a TCP port accepts connections, by opening one and closing it at once.
 * SelectIpReachableOnPort tries the addresses in random order through TryConnect and returns the
 * first that answers. WaitForIpReachableOnPort repeats that for a single address until it succeeds
 * or the deadline has passed. TryConnect reports by text, where empty means connected, and its
 * callers see an Err instead.
 */
#include "util/utils/misc/reachability.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <numeric>
#include <random>

#include <glog/logging.h>

#include "util/utils/clock.h"

namespace velantra::utils::misc {
namespace {

constexpr int kConnectTimeoutSecs = 5;

std::mutex g_rng_mu;
std::mt19937_64 g_rng;

// A TCP connection to `ip`:`port` within the time-out; the error text on
// failure.
std::string TryConnect(const ParsedIp& ip, int port) {
  sockaddr_storage ss{};
  socklen_t len;
  int family;
  if (ip.is_v4) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(static_cast<uint16_t>(port));
    // An IPv4 address sits in the last 4 of the 16 bytes, hence the offset of 12.
    std::memcpy(&sin->sin_addr, ip.bytes + 12, 4);
    len = sizeof(*sin);
    family = AF_INET;
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&sin6->sin6_addr, ip.bytes, 16);
    len = sizeof(*sin6);
    family = AF_INET6;
  }
  int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  std::string err;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    // A non-blocking connect normally reports EINPROGRESS and goes on in the background; any other
    // error is final and needs no wait.
    if (errno != EINPROGRESS) {
      err = std::string("connect: ") + std::strerror(errno);
    } else {
      auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
          ProcessClock().RealDuration(std::chrono::seconds(kConnectTimeoutSecs)));
      struct pollfd p = {fd, POLLOUT, 0};
      int r;
      do {
        // At least 1 ms, because 0 would make poll return at once and a negative value would wait
        // without limit.
        r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(1, limit.count())));
      } while (r < 0 && errno == EINTR);
      if (r == 0) {
        err = "connect: i/o timeout";
      } else {
        // The socket also turns writable when the attempt has failed, so the outcome is read from
        // SO_ERROR, where 0 means connected.
        int so = 0;
        socklen_t sl = sizeof(so);
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &sl);
        if (so != 0) err = std::string("connect: ") + std::strerror(so);
      }
    }
  }
  ::close(fd);
  return err;
}

}  // namespace

std::pair<std::string, Err> SelectIpReachableOnPort(const std::vector<std::string>& ips, int port,
                                                    const std::string& network) {
  if (ips.empty()) return {"", Err("No IPs given")};
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    return {"", Err("unknown network " + network)};
  }
  std::vector<size_t> order(ips.size());
  std::iota(order.begin(), order.end(), 0);
  {
    // Seeding and shuffling both change the shared generator, so they stay under one lock; the
    // connections are made after it is released.
    std::lock_guard<std::mutex> l(g_rng_mu);
    g_rng.seed(static_cast<uint64_t>(
        std::chrono::system_clock::now().time_since_epoch().count()));
    std::shuffle(order.begin(), order.end(), g_rng);
  }
  for (size_t i : order) {
    auto ip = ParseIp(ips[i]);
    if (!ip) return {"", Err("Invalid IP string: " + ips[i] + "\n")};
    std::string formatted = PrepareIpForUrlFormatting(CanonicalizeIp(ips[i]));
    std::string err = TryConnect(*ip, port);
    if (err.empty()) {
      VLOG(10) << "Closing net connection. " << formatted << " " << port;
      return {formatted, {}};
    }
    LOG(WARNING) << "IP " << formatted << ":" << port << " is not reachable: " << err;
  }
  return {"", Err("No reachable IPs")};
}

Err WaitForIpReachableOnPort(const std::string& ip, int port, int timeout_secs, int poll_secs) {
  Clock& clock = ProcessClock();
  const TimePoint deadline = clock.Now() + std::chrono::seconds(timeout_secs);
  Err err = SelectIpReachableOnPort({ip}, port, "tcp").second;
  int counted = 0;
  while (err) {
    // Checked only after a failed try, so even a timeout_secs of 0 gives one try.
    if (clock.Now() >= deadline) return Err("Timeout waiting for " + ip + " to become reachable.");
    LOG(INFO) << "Waiting for " << ip << " to become reachable (" << counted << "/" << timeout_secs
              << " secs) ...";
    clock.SleepFor(std::chrono::seconds(poll_secs));
    err = SelectIpReachableOnPort({ip}, port, "tcp").second;
    // Adds up the sleeps but not the time spent connecting, so it serves the log line only; the
    // deadline decides when to stop.
    counted += poll_secs;
  }
  return {};
}

std::string FuncName(CallSite where) { return where.function_name(); }

}  // namespace velantra::utils::misc
