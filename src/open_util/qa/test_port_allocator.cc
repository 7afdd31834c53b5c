/*
 * Divides the flag range into equal buckets and claims one by listening on its first port, then
 * hands out the other ports in rising order. One InternalState per process, made on first use,
 * holds the claims and the position in the current bucket. NextPort() probes each port before
 * returning it and goes through Reset(false) for another bucket when the current one runs out; the
 * public Reset() gives up all claims first. Nothing here takes a lock.
 */
#include "open_util/qa/test_port_allocator.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/acm_random.h"

DEFINE_int32(test_port_allocator_min, 30001,
             "Minimum port that can be allocated by the TestPortAllocator.");
DEFINE_int32(test_port_allocator_max, 32500,
             "Maximum port that can be allocated by the TestPortAllocator.");
DEFINE_int32(test_port_allocator_bucket_size, 50,
             "Number of ports in a port allocation bucket. Only one instance "
             "of TestAllocator can allocate ports from a given bucket.");

namespace velantra::qa {

std::map<uint16_t, uint16_t> TestPortAllocator::server_grpc_port_map_;

namespace {

class InternalState {
 public:
  InternalState() { Reset(false); }

  // With release_all false the earlier claims stay, because ports already handed out from those
  // buckets may still be in use.
  void Reset(bool release_all) {
    if (release_all) {
      LOG(INFO) << "Releasing all port buckets";
      for (const auto& entry : listen_port_to_sock_map_) {
        PCHECK(TEMP_FAILURE_RETRY(close(entry.second) == 0));
      }
      listen_port_to_sock_map_.clear();
    }
    LOG(INFO) << "Resetting port bucket.";
    const int32_t bucket_size = FLAGS_test_port_allocator_bucket_size;
    remaining_ports_in_bucket_ = bucket_size;
    // Both ends of the range count: the defaults give (32500 - 30001 + 1) / 50 = 50 buckets. A
    // bucket size of 0 skips the division and fails the check below, as does a range smaller than
    // one bucket.
    const int num_buckets =
        bucket_size > 0 ? (FLAGS_test_port_allocator_max -
                           FLAGS_test_port_allocator_min + 1) /
                              bucket_size
                        : 0;
    CHECK_GE(num_buckets, 1);
    std::unordered_set<uint16_t> busy_ports;
    int retry_count = 0;
    constexpr int max_retries = 20;
    for (;;) {
      // A port enters busy_ports only if it is not held, so the two sizes add up without overlap,
      // and passing means some bucket is still untried.
      CHECK_LT(listen_port_to_sock_map_.size() + busy_ports.size(),
               num_buckets * 1ULL)
          << "All ports exhausted.";
      ACMRandom rng(ACMRandom::HostnamePidTimeSeed());
      const int index = static_cast<int>(rng.Next() % num_buckets);
      // Index 3 gives 30001 + 3 * 50 = 30151 with the defaults; the highest index, 49, gives
      // 32451, whose bucket ends exactly at 32500.
      const uint16_t port = static_cast<uint16_t>(
          FLAGS_test_port_allocator_min + index * bucket_size);
      next_port_ = port;
      if (listen_port_to_sock_map_.count(port) || busy_ports.count(port)) {
        continue;
      }
      // Close-on-exec keeps the claim out of programs the test starts; an inherited copy would
      // hold the port after this process closes its own.
      const int listen_sock =
          socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      PCHECK(listen_sock >= 0);
      // bind() alone is no claim: with SO_REUSEADDR two processes can both bind a port on which
      // nobody listens yet. listen() then succeeds for only one of them.
      if (BindToPort(listen_sock, port) && listen(listen_sock, 1) == 0) {
        LOG(INFO) << "Bound to port " << port;
        listen_port_to_sock_map_[port] = listen_sock;
        // The claimed port itself is never handed out, so a bucket of 50 yields at most 49 ports.
        next_port_ = static_cast<uint16_t>(port + 1);
        --remaining_ports_in_bucket_;
        return;
      }
      LOG(INFO) << "Failed to bind to port " << port;
      busy_ports.insert(port);
      PCHECK(TEMP_FAILURE_RETRY(close(listen_sock) == 0));
      // Only failed claims count; draws of a bucket already known to be taken do not. The 20th
      // failure aborts.
      ++retry_count;
      CHECK_LT(retry_count, max_retries);
    }
  }

  static bool BindToPort(int sockfd, uint16_t port) {
    const int reuse = 1;
    // Lets a port whose old connections are in TIME_WAIT be bound, while one with a live listener
    // still fails.
    PCHECK(setsockopt(sockfd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) ==
           0);
    sockaddr_in6 addr = {};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(port);
    return bind(sockfd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }

  uint16_t NextPort() {
    for (;;) {
      if (remaining_ports_in_bucket_ == 0) Reset(false);
      // Fails for a bucket size of 1, where the claim uses up the only port.
      CHECK_GT(remaining_ports_in_bucket_, 0);
      const uint16_t port = next_port_;
      // Counted before the probe, so a busy port is used up as well and the loop moves on to the
      // next.
      --remaining_ports_in_bucket_;
      ++next_port_;
      const int sockfd =
          socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      PCHECK(sockfd >= 0);
      const bool bound = BindToPort(sockfd, port);
      // The caller gets a port that is free to bind, not an open socket. From here on only the
      // bucket claim keeps other users of this allocator away from it.
      PCHECK(TEMP_FAILURE_RETRY(close(sockfd) == 0));
      if (bound) return port;
      LOG(INFO) << "Port " << port << " unavailable. Trying the next one.";
    }
  }

 private:
  // First port of each claimed bucket to its listening socket; the claim lasts as long as the
  // socket is open.
  std::unordered_map<uint16_t, int> listen_port_to_sock_map_;
  uint16_t next_port_ = 0;
  // Moves together with next_port_: their sum stays at the first port after the bucket, such as
  // 30002 + 49 = 30051.
  int remaining_ports_in_bucket_ = 0;
};

InternalState* GetInternalState() {
  // Never deleted, so the claims last until the process ends. Creation waits for the first call,
  // so flags set before that call take effect.
  static InternalState* const state = new InternalState();
  return state;
}

}  // namespace

uint16_t TestPortAllocator::NextPort() { return GetInternalState()->NextPort(); }

// As the first call in a process this claims a bucket while building the state, then releases it
// and claims again.
void TestPortAllocator::Reset() { GetInternalState()->Reset(true); }

}  // namespace velantra::qa
