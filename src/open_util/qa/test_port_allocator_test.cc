#include "open_util/qa/test_port_allocator.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

namespace velantra::qa {
namespace {

bool CanListen(uint16_t port) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 addr = {};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  addr.sin6_port = htons(port);
  const bool ok =
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      listen(fd, 1) == 0;
  close(fd);
  return ok;
}

// Each TEST runs in its own process under ctest, but not when the binary
// runs whole: every test starts from a fresh claim.
TEST(TestPortAllocatorTest, BucketsAreHandedOutInOrderAndHeld) {
  TestPortAllocator::Reset();
  const uint16_t first = TestPortAllocator::NextPort();
  const uint16_t claim = first - 1;
  EXPECT_EQ((claim - FLAGS_test_port_allocator_min) %
                FLAGS_test_port_allocator_bucket_size,
            0);
  EXPECT_FALSE(CanListen(claim));  // the claim is held
  uint16_t last = first;
  for (int i = 1; i < 49; ++i) {
    const uint16_t port = TestPortAllocator::NextPort();
    ASSERT_GT(port, last);
    // Another process on the machine may hold a port of the bucket; the
    // skipping itself is checked below.
    if (port != last + 1) GTEST_SKIP() << "port " << last + 1 << " is busy elsewhere";
    last = port;
  }
  EXPECT_EQ(last, claim + 49);
  // The next bucket; the used one stays claimed.
  const uint16_t second = TestPortAllocator::NextPort();
  EXPECT_EQ((second - 1 - FLAGS_test_port_allocator_min) %
                FLAGS_test_port_allocator_bucket_size,
            0);
  EXPECT_NE(second - 1, claim);
  EXPECT_FALSE(CanListen(claim));
  EXPECT_FALSE(CanListen(second - 1));
  TestPortAllocator::Reset();
  EXPECT_TRUE(CanListen(claim) || CanListen(second - 1));
}

// Leaves `port` in TIME_WAIT: the side that closes first keeps the pair, so
// the accepted socket (local port `port`) closes before the client.
void LeaveTimeWaitOn(uint16_t port) {
  const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;
  ASSERT_EQ(setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)), 0);
  sockaddr_in6 addr = {};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  addr.sin6_port = htons(port);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  const int client = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  const int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  close(accepted);
  char byte;
  ASSERT_EQ(read(client, &byte, 1), 0);  // the FIN has arrived
  close(client);
  close(listener);
}

// A port that an earlier process's connection left in TIME_WAIT is free for
// a listener that reuses addresses, as our servers do; one held by a live
// listener is skipped.
TEST(TestPortAllocatorTest, BusyPortInsideTheBucketIsSkipped) {
  TestPortAllocator::Reset();
  const uint16_t port = TestPortAllocator::NextPort();
  ASSERT_NO_FATAL_FAILURE(LeaveTimeWaitOn(port + 1));
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)), 0);
  sockaddr_in6 addr = {};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  addr.sin6_port = htons(port + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  EXPECT_EQ(TestPortAllocator::NextPort(), port + 2);
  close(fd);
}

TEST(TestPortAllocatorDeathTest, BadRanges) {
  EXPECT_DEATH(
      {
        FLAGS_test_port_allocator_max = FLAGS_test_port_allocator_min - 1;
        TestPortAllocator::Reset();
      },
      "num_buckets >= 1");
  EXPECT_DEATH(
      {
        FLAGS_test_port_allocator_bucket_size = 1;
        TestPortAllocator::Reset();
        TestPortAllocator::NextPort();
      },
      "remaining_ports_in_bucket_ > 0");
}

}  // namespace
}  // namespace velantra::qa
