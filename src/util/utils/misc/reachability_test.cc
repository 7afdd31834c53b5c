#include "util/utils/misc/reachability.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <glog/logging.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/utils/clock.h"

namespace velantra::utils::misc {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 (or ::1); `port` is known before it
// listens, so a test can start answering later.
class Listener {
 public:
  explicit Listener(bool v6 = false) : v6_(v6) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof(*a);
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof(*a);
    }
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    CHECK_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~Listener() { ::close(fd_); }
  void Listen() { CHECK_EQ(::listen(fd_, 16), 0); }
  int port() const { return port_; }

 private:
  bool v6_;
  int fd_;
  int port_;
};

class ReachabilityTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProcessClockForTesting(&clock_); }
  void TearDown() override { SetProcessClockForTesting(nullptr); }
  FakeClock clock_;
};

TEST_F(ReachabilityTest, UpAtOnceIsOneProbeWithoutLogOrSleep) {
  Listener l;
  l.Listen();
  LogCapture log;
  EXPECT_FALSE(WaitForIpReachableOnPort("127.0.0.1", l.port(), 300, 5));
  EXPECT_EQ(clock_.sleeps(), 0);
  EXPECT_EQ(log.Count("Waiting for"), 0);
}

TEST_F(ReachabilityTest, UpAfterTwelveSecondsCountsOnlyTheSleeps) {
  Listener l;
  clock_.set_on_sleep([&](Duration elapsed) {
    if (elapsed >= 12s && elapsed < 17s) l.Listen();
  });
  LogCapture log;
  EXPECT_FALSE(WaitForIpReachableOnPort("127.0.0.1", l.port(), 300, 5));
  EXPECT_EQ(clock_.Elapsed(), 15s);
  for (int n : {0, 5, 10}) {
    EXPECT_EQ(log.Count("Waiting for 127.0.0.1 to become reachable (" + std::to_string(n) +
                        "/300 secs) ..."),
              1)
        << n;
  }
  EXPECT_EQ(log.Count("Waiting for"), 3);
}

TEST_F(ReachabilityTest, NeverUpEndsWithTheTimeOut) {
  Listener l;  // bound, not listening: refused
  for (std::string ip : {"127.0.0.1", "", "node1.example.com"}) {
    clock_.Advance(-clock_.Elapsed());
    Err err = WaitForIpReachableOnPort(ip, l.port(), 300, 5);
    ASSERT_TRUE(err) << ip;
    EXPECT_EQ(err.text(), "Timeout waiting for " + ip + " to become reachable.");
    EXPECT_EQ(clock_.Elapsed(), 300s) << ip;
  }
}

TEST_F(ReachabilityTest, SelectFormatsAndRefuses) {
  Listener v4;
  v4.Listen();
  auto [addr, err] = SelectIpReachableOnPort({"127.0.0.1"}, v4.port(), "tcp");
  EXPECT_FALSE(err);
  EXPECT_EQ(addr, "127.0.0.1");
  Listener v6(true);
  v6.Listen();
  auto [addr6, err6] = SelectIpReachableOnPort({"0:0::1"}, v6.port(), "tcp");
  EXPECT_FALSE(err6) << err6.text();
  EXPECT_EQ(addr6, "[::1]");

  EXPECT_EQ(SelectIpReachableOnPort({}, 80, "tcp").second.text(), "No IPs given");
  EXPECT_EQ(SelectIpReachableOnPort({"not-an-ip"}, 80, "tcp").second.text(),
            "Invalid IP string: not-an-ip\n");
  Listener closed;
  LogCapture log;
  EXPECT_EQ(SelectIpReachableOnPort({"127.0.0.1", "::1"}, closed.port(), "tcp").second.text(),
            "No reachable IPs");
  EXPECT_EQ(log.Count("IP 127.0.0.1:" + std::to_string(closed.port()) + " is not reachable: "), 1);
  EXPECT_EQ(log.Count("IP [::1]:" + std::to_string(closed.port()) + " is not reachable: "), 1);
}

TEST(FuncNameTest, NamesTheCaller) {
  EXPECT_NE(FuncName().find("TestBody"), std::string::npos) << FuncName();
}

}  // namespace
}  // namespace velantra::utils::misc
