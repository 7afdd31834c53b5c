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

TEST(TestPortAllocatorTest, BusyPortInsideTheBucketIsSkipped) {
  TestPortAllocator::Reset();
  const uint16_t port = TestPortAllocator::NextPort();
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
