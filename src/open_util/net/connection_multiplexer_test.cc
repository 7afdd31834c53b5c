#include "open_util/net/connection_multiplexer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/net/http_test_util.h"
#include "open_util/thread/event_driver.h"

namespace velantra::net {
namespace {

// Takes connections over and reads what the peer sent first.
class RecordingSink : public ConnectionSink {
 public:
  void AddConnection(int sock) override {
    char buf[64];
    std::string got;
    // The stream must be untouched: read up to 'expect' bytes.
    for (int i = 0; i < 200 && got.size() < 4; ++i) {
      ssize_t n = recv(sock, buf, sizeof(buf), 0);
      if (n > 0) got.append(buf, n);
      if (n == 0) break;
      if (n < 0) usleep(5000);
    }
    close(sock);
    std::lock_guard<std::mutex> l(mu_);
    firsts_.push_back(got);
    cv_.notify_all();
  }
  bool WaitCount(size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return firsts_.size() >= n; });
  }
  std::vector<std::string> firsts() {
    std::lock_guard<std::mutex> l(mu_);
    return firsts_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> firsts_;
};

int Connect(uint16_t port) { return testing::ConnectLoopback(port); }

// True when the multiplexer closed our connection within the bound.
bool ClosedByPeer(int fd) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, 10000) != 1) return false;
  char c;
  // 0 for an orderly close; a reset when our unread bytes were dropped.
  return recv(fd, &c, 1, 0) <= 0;
}

class MultiplexerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mux_ = std::make_unique<ConnectionMultiplexer>(ed_, 0, http_, sunrpc_);
    ASSERT_NE(mux_->port(), 0);
  }
  void TearDown() override { mux_.reset(); }

  gflags::FlagSaver saver_;
  std::shared_ptr<thread::EventDriver> ed_ =
      std::make_shared<thread::EventDriver>(2, "multiplexer_test", 1);
  std::shared_ptr<RecordingSink> http_ = std::make_shared<RecordingSink>();
  std::shared_ptr<RecordingSink> sunrpc_ = std::make_shared<RecordingSink>();
  std::unique_ptr<ConnectionMultiplexer> mux_;
};

TEST_F(MultiplexerTest, RoutesByFirstFourBytes) {
  struct Case {
    std::string first;
    bool sunrpc;
  };
  const std::vector<Case> cases = {
      {std::string("\x80\x00\x00\x1c", 4), true},  // last fragment, 28 bytes
      {std::string("\x00\x00\x00\x1c", 4), true},  // not the last fragment
      {std::string("\x08\x00\x00\x00", 4), true},  // exactly the limit
      {std::string("\x08\x00\x00\x01", 4), false},
      {"GET / HTTP/1.1\r\n", false},
      {std::string("\x16\x03\x01\x00", 4), false},  // TLS handshake record
  };
  size_t want_http = 0, want_sunrpc = 0;
  for (const auto& c : cases) {
    int fd = Connect(mux_->port());
    ASSERT_EQ(send(fd, c.first.data(), c.first.size(), 0), static_cast<ssize_t>(c.first.size()));
    if (c.sunrpc) {
      ASSERT_TRUE(sunrpc_->WaitCount(++want_sunrpc));
      EXPECT_EQ(sunrpc_->firsts().back().substr(0, 4), c.first.substr(0, 4));
    } else {
      ASSERT_TRUE(http_->WaitCount(++want_http));
      EXPECT_EQ(http_->firsts().back().substr(0, 4), c.first.substr(0, 4));
    }
    close(fd);
  }
  EXPECT_EQ(http_->firsts().size(), want_http);
  EXPECT_EQ(sunrpc_->firsts().size(), want_sunrpc);
}

TEST_F(MultiplexerTest, SlowFirstBytesStillRouted) {
  int fd = Connect(mux_->port());
  ASSERT_EQ(send(fd, "GE", 2, 0), 2);
  usleep(100000);
  ASSERT_EQ(send(fd, "T /", 3, 0), 3);
  ASSERT_TRUE(http_->WaitCount(1));
  EXPECT_EQ(http_->firsts()[0].substr(0, 4), "GET ");
  close(fd);
}

TEST_F(MultiplexerTest, QuietOrShortPeersAreClosed) {
  // Connect and close without a byte.
  int quiet = Connect(mux_->port());
  close(quiet);
  // Two bytes, then half-close: never four.
  int shortp = Connect(mux_->port());
  ASSERT_EQ(send(shortp, "ab", 2, 0), 2);
  shutdown(shortp, SHUT_WR);
  EXPECT_TRUE(ClosedByPeer(shortp));
  close(shortp);
  EXPECT_TRUE(http_->firsts().empty());
  EXPECT_TRUE(sunrpc_->firsts().empty());
}

TEST_F(MultiplexerTest, SilentPeerClosedAtDeadline) {
  // Set before any connection: the workers read it when they accept.
  FLAGS_connection_multiplexer_pending_timeout_msecs = 200;
  int silent = Connect(mux_->port());
  EXPECT_TRUE(ClosedByPeer(silent));
  close(silent);
  EXPECT_TRUE(http_->firsts().empty());
  EXPECT_TRUE(sunrpc_->firsts().empty());
}

TEST_F(MultiplexerTest, PendingCapClosesTheOldestAndDestructionClosesPending) {
  FLAGS_connection_multiplexer_max_pending_connections = 1;
  int a = Connect(mux_->port());
  // Wait until the first is pending; a second takes its place.
  for (int i = 0; i < 1000 && mux_->NumPendingConnections() == 0; ++i) usleep(1000);
  int b = Connect(mux_->port());
  EXPECT_TRUE(ClosedByPeer(a));
  close(a);
  // The newcomer is counted right after the oldest is closed.
  for (int i = 0; i < 1000 && mux_->NumPendingConnections() != 1; ++i) usleep(1000);
  EXPECT_EQ(mux_->NumPendingConnections(), 1u);
  mux_.reset();  // closes the pending one
  EXPECT_TRUE(ClosedByPeer(b));
  close(b);
  EXPECT_TRUE(http_->firsts().empty());
  EXPECT_TRUE(sunrpc_->firsts().empty());
}

// Raises the soft descriptor limit to at least `want` for the scope (as
// far as the hard limit allows) and puts it back.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t want) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit raised = saved_;
    if (raised.rlim_cur < want) raised.rlim_cur = std::min(want, raised.rlim_max);
    setrlimit(RLIMIT_NOFILE, &raised);
    getrlimit(RLIMIT_NOFILE, &now_);
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  rlim_t current() const { return now_.rlim_cur; }

 private:
  rlimit saved_{};
  rlimit now_{};
};

// Silent connections past the pending cap push the oldest out: a client
// that sends its first bytes during the flood is routed, and the first
// silent ones are closed.
TEST_F(MultiplexerTest, SilentFloodDoesNotLockNewClientsOut) {
  int flood = 2000;
  int cap = 1024;
  // Both ends of every connection live in this process.
  DescriptorLimit limit(2 * flood + 256);
  if (limit.current() < static_cast<rlim_t>(2 * flood + 256)) {
    flood = static_cast<int>((limit.current() - 256) / 2);
    cap = flood / 2;
  }
  ASSERT_GT(cap, 16) << "descriptor limit " << limit.current();
  FLAGS_connection_multiplexer_max_pending_connections = cap;
  // Longer than the test: only making room lets the newcomer in.
  FLAGS_connection_multiplexer_pending_timeout_msecs = 600000;
  struct Sockets : std::vector<int> {
    ~Sockets() {
      for (int fd : *this) close(fd);
    }
  } silent;
  for (int i = 0; i < flood; ++i) {
    const int fd = Connect(mux_->port());
    ASSERT_GE(fd, 0) << i;
    silent.push_back(fd);
  }
  // Every one pushed out marks the whole flood accepted; before that the
  // count dips below the cap between an eviction and the next admission.
  std::vector<pollfd> polls;
  for (int fd : silent) polls.push_back({fd, POLLIN, 0});
  int closed = 0;
  for (int i = 0; i < 10000 && closed < flood - cap; ++i) {
    usleep(1000);
    closed = poll(polls.data(), polls.size(), 0);
  }
  ASSERT_EQ(closed, flood - cap);
  for (int i = 0; i < 10000 && mux_->NumPendingConnections() != static_cast<size_t>(cap); ++i) {
    usleep(1000);
  }
  ASSERT_EQ(mux_->NumPendingConnections(), static_cast<size_t>(cap));

  int client = Connect(mux_->port());
  ASSERT_EQ(send(client, "GET / HTTP/1.1\r\n", 16, 0), 16);
  ASSERT_TRUE(http_->WaitCount(1)) << "the newcomer was not routed";
  EXPECT_EQ(http_->firsts()[0].substr(0, 4), "GET ");
  close(client);
  EXPECT_TRUE(ClosedByPeer(silent.front()));
  EXPECT_LE(mux_->NumPendingConnections(), static_cast<size_t>(cap));
}

TEST(ConnectionMultiplexer, SinkOverAnyServer) {
  struct Server {
    bool AddConnection(int fd) {
      got = fd;
      return true;
    }
    int got = -1;
  };
  auto server = std::make_shared<Server>();
  MakeConnectionSink(server)->AddConnection(42);
  EXPECT_EQ(server->got, 42);
}

TEST(ConnectionMultiplexer, PortRegistryFollowsTlsOverride) {
  auto ed = std::make_shared<thread::EventDriver>(1, "multiplexer_registry_test", 1);
  auto http = std::make_shared<RecordingSink>();
  auto sunrpc = std::make_shared<RecordingSink>();
  EXPECT_EQ(ConnectionMultiplexer::GetListenPortForSunrpcServer(sunrpc.get()), 0);
  {
    ConnectionMultiplexer plain(ed, 0, http, sunrpc);  // no override: not registered
    EXPECT_EQ(ConnectionMultiplexer::GetListenPortForSunrpcServer(sunrpc.get()), 0);
  }
  std::vector<uint16_t> told;
  ConnectionMultiplexer::SetTlsOverrideHooks(
      {[](uint16_t) { return true; },
       [&](const ConnectionSink*, uint16_t port) { told.push_back(port); }});
  {
    auto first = std::make_unique<ConnectionMultiplexer>(ed, 0, http, sunrpc);
    EXPECT_EQ(ConnectionMultiplexer::GetListenPortForSunrpcServer(sunrpc.get()), first->port());
    auto second = std::make_unique<ConnectionMultiplexer>(ed, 0, http, sunrpc);
    EXPECT_EQ(ConnectionMultiplexer::GetListenPortForSunrpcServer(sunrpc.get()), second->port());
    EXPECT_EQ(told, (std::vector<uint16_t>{first->port(), second->port()}));
    first.reset();  // either one's end removes the entry
    EXPECT_EQ(ConnectionMultiplexer::GetListenPortForSunrpcServer(sunrpc.get()), 0);
  }
  ConnectionMultiplexer::SetTlsOverrideHooks({});
}

}  // namespace
}  // namespace velantra::net
