/*
 * Runs an HttpClient against a scripted loopback server and checks how calls end when replies are
 * malformed or never come. Each test gives a peer a script, points client_ at the peer's port and
 * starts calls with Get(); the returned Outcome carries a promise that Status() waits on. The
 * peer's counters then show whether a request was written twice or a new connection was opened.
 * Peer threads raise those counters while the test thread reads them, so they are atomic.
 */
#include "open_util/net/http_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/net/http_test_util.h"
#include "open_util/thread/event_driver.h"

DECLARE_int32(http_client_default_request_timeout_msecs);

namespace velantra::net {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A loopback peer that answers each request (head only) as its script says:
// the script gets the connection's and the request's number (over all
// connections, from 0) and returns the reply's bytes, or nothing to keep
// the connection open without an answer.
class ScriptedPeer {
 public:
  using Script = std::function<std::optional<std::string>(int connection, int request)>;

  explicit ScriptedPeer(Script script) : script_(std::move(script)) {
    listener_ = testing::ListenLoopback(&port_);
    acceptor_ = std::thread([this] {
      while (!stop_) {
        // A bounded wait instead of a bare accept(), so the loop comes back to stop_ and the join
        // in the destructor can finish.
        if (!testing::WaitReadable(listener_, 20)) continue;
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        const int c = connections_++;
        std::lock_guard<std::mutex> l(mu_);
        servers_.emplace_back([this, fd, c] { Serve(fd, c); });
      }
    });
  }
  ~ScriptedPeer() {
    stop_ = true;
    // The acceptor is joined before the loop below, so servers_ can no longer grow while its
    // threads are joined; the listener is closed last because the acceptor polls it.
    acceptor_.join();
    for (auto& t : servers_) t.join();
    close(listener_);
  }

  uint16_t port() const { return port_; }
  int connections() const { return connections_; }
  int requests() const { return requests_; }

 private:
  void Serve(int fd, int c) {
    std::string buffer;
    // Once the script gives no reply, the connection is still read but not answered, so the
    // client's own close is noticed through recv() returning 0.
    bool answering = true;
    while (!stop_) {
      if (!testing::WaitReadable(fd, 20)) continue;
      char chunk[65536];
      const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0) break;
      buffer.append(chunk, n);
      size_t end;
      while (answering && (end = buffer.find("\r\n\r\n")) != std::string::npos) {
        buffer.erase(0, end + 4);
        const std::optional<std::string> reply = script_(c, requests_++);
        if (!reply) {
          answering = false;
          break;
        }
        // The client may hang up part way: that is what some cases expect.
        for (size_t done = 0; done < reply->size();) {
          // MSG_DONTWAIT keeps a full socket buffer from blocking the thread past stop_, which the
          // 4 MiB reply could cause; MSG_NOSIGNAL turns a hang-up into an error instead of
          // SIGPIPE.
          const ssize_t w = send(fd, reply->data() + done, reply->size() - done,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
          if (w > 0) {
            done += w;
          } else if (w < 0 && (errno == EAGAIN || errno == EINTR) && !stop_) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 20);
          } else {
            break;
          }
        }
      }
    }
    close(fd);
  }

  const Script script_;
  int listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> requests_{0};
  std::mutex mu_;
  std::thread acceptor_;
  std::vector<std::thread> servers_;
};

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Shared by the test and the completion callback, so the promise outlives whichever lets go first.
struct Outcome {
  std::promise<void> done;
  HttpRpc::Ptr rpc;
  steady_clock::time_point sent = steady_clock::now();
};

class HttpClientTest : public ::testing::Test {
 protected:
  ~HttpClientTest() override {
    // The client goes first, while the event driver it was built on is still running.
    client_.reset();
    ed_->Shutdown();
    usleep(50000);
  }

  void Connect(uint16_t port) {
    client_ = std::make_unique<HttpClient>(ed_, Ip6Address("127.0.0.1"), port,
                                           HttpClient::Params());
  }

  std::shared_ptr<Outcome> Get(int timeout_msecs) {
    auto outcome = std::make_shared<Outcome>();
    outcome->rpc = client_->CreateHttpRpc();
    outcome->rpc->set_type(HttpRpc::kGet);
    outcome->rpc->request()->set_uri("/");
    outcome->rpc->SendRequest([outcome] { outcome->done.set_value(); }, timeout_msecs);
    return outcome;
  }

  // The status once done, within 10 s.
  static std::optional<HttpRpc::RpcStatus> Status(const std::shared_ptr<Outcome>& o) {
    // A promise hands out its future once, so call Status() once per Outcome; a second call would
    // throw. On a missed deadline the empty result fails the comparison instead of hanging the
    // test.
    if (o->done.get_future().wait_for(std::chrono::seconds(10)) !=
        std::future_status::ready) {
      return std::nullopt;
    }
    return o->rpc->rpc_status();
  }

  // Measured up to now, not up to completion, so call it right after Status().
  static milliseconds Took(const std::shared_ptr<Outcome>& o) {
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - o->sent);
  }

  std::shared_ptr<thread::EventDriver> ed_ =
      std::make_shared<thread::EventDriver>(2, "http_client_test");
  std::unique_ptr<HttpClient> client_;
};

TEST_F(HttpClientTest, UnparsableResponsesEndTheCallAndTheConnection) {
  struct Case {
    bool after_a_good_one;  // on a kept connection
    std::string reply;
  };
  const Case cases[] = {
      {false, "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n"},
      {false, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"},
      {false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
      {false, "HTTP/1.1 200 OK\r\nX-Big: " + std::string(4 << 20, 'x') + "\r\n\r\n"},
      {false, "no status line\r\n\r\n"},
      {false, "HTTP/9.9 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {true, std::string(4096, 'x')},
      {true, "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    // With after_a_good_one, request 0 is good, 1 is bad and 2 is good again; otherwise 0 is bad
    // and 1 is good.
    ScriptedPeer peer([&](int, int n) -> std::optional<std::string> {
      if (c.after_a_good_one && n == 0) return kOk;
      if (n == (c.after_a_good_one ? 1 : 0)) return c.reply;
      return kOk;
    });
    Connect(peer.port());
    if (c.after_a_good_one) EXPECT_EQ(Status(Get(10000)), HttpRpc::kResponseParsed);
    auto call = Get(10000);
    EXPECT_EQ(Status(call), HttpRpc::kResponseParseError);
    // Far below the 10 s time-out, so the reply itself ended the call, not the deadline.
    EXPECT_LT(Took(call), milliseconds(3000));
    // Not written again: the same reply would come back.
    EXPECT_EQ(peer.requests(), c.after_a_good_one ? 2 : 1);
    // The next call goes out on a new connection.
    EXPECT_EQ(Status(Get(5000)), HttpRpc::kResponseParsed);
    // One connection carried the bad reply, and the good one before it if there was one; the
    // second carried the last call.
    EXPECT_EQ(peer.connections(), 2);
    client_.reset();
  }
}

TEST_F(HttpClientTest, TimedOutCallClosesItsConnection) {
  // The first connection never answers; later ones do.
  ScriptedPeer peer([](int connection, int) -> std::optional<std::string> {
    if (connection == 0) return std::nullopt;
    return kOk;
  });
  Connect(peer.port());
  auto late = Get(300);
  EXPECT_EQ(Status(late), HttpRpc::kTimeout);
  // Had the silent connection been kept, this call would wait on it and time out too.
  auto next = Get(5000);
  EXPECT_EQ(Status(next), HttpRpc::kResponseParsed);
  EXPECT_EQ(peer.connections(), 2);
}

TEST_F(HttpClientTest, NoTimeOutMeansTheDefaultDeadline) {
  const int32_t saved = FLAGS_http_client_default_request_timeout_msecs;
  FLAGS_http_client_default_request_timeout_msecs = 300;
  ScriptedPeer peer([](int, int) -> std::optional<std::string> { return std::nullopt; });
  Connect(peer.port());
  auto call = Get(0);
  EXPECT_EQ(Status(call), HttpRpc::kTimeout);
  EXPECT_LT(Took(call), milliseconds(3000));
  // The flag is global to the process; EXPECT failures do not return early, so this line is still
  // reached after one.
  FLAGS_http_client_default_request_timeout_msecs = saved;
}

}  // namespace
}  // namespace velantra::net
