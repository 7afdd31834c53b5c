/*
 * Runs the client and server transports against each other over loopback TCP with real TLS
 * handshakes. The fixture's server echoes each request, except that those starting with "hold"
 * have their reply callbacks parked, which lets a test decide when, or whether, an answer is sent.
 * Results records how each request ended and how often its callback ran, so tests can demand
 * exactly one completion across timeouts, certificate reloads and destruction. Callbacks and
 * handlers run on other threads, so tests wait for a condition with WaitFor and read shared state
 * under a mutex.
 */
#include "open_util/net/fizz_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "open_util/qa/test_port_allocator.h"
#include "open_util/thread/event_driver.h"
#include "util/misc/cert/cert_testing.h"

namespace velantra::net {
namespace {

using testing::CertTempDir;
using testing::TestPki;
using testing::WaitFor;
using Chain = Identity::CertificateTrustChain;


// What one done callback reported; 'response' is empty when the callback got no buffer.
struct Outcome {
  ProtoRpcStatus::Type status;
  std::string text;
  std::string response;
};

// Collects the done callbacks of many requests, counting repeats.
class Results {
 public:
  // The callback captures 'this', so the Results object must outlive every request that was given
  // one.
  ProtoRpcClient::Transport::DoneCallback Callback(int index) {
    return [this, index](ProtoRpcStatus::Type s, const std::string& text,
                         std::shared_ptr<const TcpConnectionHandle>,
                         std::shared_ptr<ZeroCopyBuffer> resp) {
      std::lock_guard<std::mutex> lock(mu_);
      ++calls_[index];
      outcomes_[index] = {s, text, resp ? resp->ToString() : ""};
    };
  }
  // outcomes_ is keyed by index, so this counts distinct finished requests. A callback that runs
  // twice for one index raises calls_ but not this count.
  bool WaitForCount(size_t n) {
    return WaitFor([&] {
      std::lock_guard<std::mutex> lock(mu_);
      return outcomes_.size() >= n;
    });
  }
  // Throws std::out_of_range if the request has not completed, so wait for it first.
  Outcome Get(int index) {
    std::lock_guard<std::mutex> lock(mu_);
    return outcomes_.at(index);
  }
  int Calls(int index) {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_[index];
  }

 private:
  std::mutex mu_;
  std::map<int, Outcome> outcomes_;
  std::map<int, int> calls_;
};

class FizzTransportTest : public ::testing::Test {
 protected:
  // One set of certificates serves the whole suite. The other pointers point into the object
  // shared_ owns and are valid only until TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    shared_ = new testing::SharedPki("velantra-service");
    tmp_ = &shared_->tmp;
    pki_ = &shared_->pki;
    foreign_ = &shared_->foreign;
  }
  static void TearDownTestSuite() { delete shared_; }
  static std::shared_ptr<const Chain> MakeChain(const std::string& name) {
    return pki_->Chain(name);
  }
  static std::shared_ptr<ZeroCopyBuffer> Buf(const std::string& s) {
    return ZeroCopyBuffer::FromString(s);
  }

  // Answers "echo:<request>" unless the request starts with "hold".
  void StartServer() {
    // The port is read here, so a test that wants a different one must change port_ before calling
    // StartServer.
    server_ = std::make_unique<FizzServerTransport>(port_, SunRpcServer::Params(),
                                                    SunRpcConnection::Params(),
                                                    MakeChain("server"), ed_);
    server_->RegisterRequestHandler([this](std::shared_ptr<ZeroCopyBuffer> req,
                                           std::shared_ptr<const TcpConnectionHandle> conn,
                                           ProtoRpcServer::ResponseCallback reply,
                                           const ProtoRpcServer::RpcFilterInterface* filter) {
      EXPECT_EQ(filter, nullptr);
      const std::string text = req->ToString();
      std::lock_guard<std::mutex> lock(mu_);
      last_conn_ = conn;
      // rfind with position 0 can match only at the start, so this is a prefix test.
      if (text.rfind("hold", 0) == 0) {
        // Keeps a copy of the callback so that the request stays unanswered until the test calls
        // it.
        held_.push_back(reply);
        return;
      }
      reply(Buf("echo:" + text), nullptr);
    });
  }
  std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }
  size_t NumHeld() {
    std::lock_guard<std::mutex> lock(mu_);
    return held_.size();
  }

  // Restores the flags when the test ends, so a change made in one test does not leak into the
  // next.
  gflags::FlagSaver saver_;
  // Declared before server_, so it is destroyed after it and the server never outlives the
  // fixture's hold on its driver.
  std::shared_ptr<thread::EventDriver> ed_ = std::make_shared<thread::EventDriver>(2, "fizz_tr");
  uint16_t port_ = qa::TestPortAllocator::NextPort();
  std::unique_ptr<FizzServerTransport> server_;
  std::mutex mu_;
  std::shared_ptr<const TcpConnectionHandle> last_conn_;
  std::vector<ProtoRpcServer::ResponseCallback> held_;
  static inline testing::SharedPki* shared_ = nullptr;
  static inline CertTempDir* tmp_ = nullptr;
  static inline TestPki* pki_ = nullptr;
  static inline TestPki* foreign_ = nullptr;
};

TEST(FizzBackoffTest, DoublesFromStartToCap) {
  int64_t b = 0;
  std::vector<int64_t> seen;
  // Feeds each result back in as the current interval. Doubling 16000 would give 32000, which the
  // cap turns into 30000, and the last two rounds show that it stays there. The values are
  // compared exactly, so NextBackoffMsecs itself must add no random part.
  for (int i = 0; i < 9; ++i) seen.push_back(b = FizzClientTransport::NextBackoffMsecs(b));
  const std::vector<int64_t> want = {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  EXPECT_EQ(seen, want);
}

// A server listens once its handler is registered: a client that connects
// right away is not refused (it would back off and fail what it queued).
TEST_F(FizzTransportTest, ListensOnceTheHandlerIsRegistered) {
  // A gap between registering and listening would show up only now and then, hence many rounds,
  // each on a fresh port.
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    port_ = qa::TestPortAllocator::NextPort();
    StartServer();
    // A plain blocking socket reports a refused connection at once, with no client back-off or
    // retry to hide it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    // Saved before close(), which may overwrite errno.
    const int err = errno;
    ::close(fd);
    ASSERT_EQ(rc, 0) << "connect to port " << port_ << ": " << strerror(err);
    // Destroys this round's server before the next is built; otherwise the assignment in
    // StartServer would construct the new one while the old one still ran.
    server_.reset();
  }
}

TEST_F(FizzTransportTest, RequestsBeforeTheHandshakeGoOutInOrder) {
  StartServer();
  // The same server must accept both IPv4 and IPv6 clients.
  for (const std::string& host : {std::string("127.0.0.1"), std::string("[::1]")}) {
    FizzClientTransport client(host + ":" + std::to_string(port_), {}, MakeChain("client"), ed_);
    EXPECT_EQ(client.ServerDescription().rfind("Fizz: ", 0), 0u);
    Results results;
    // The first call opens the connection, so the requests are issued without waiting for the
    // handshake. Each must get back its own text, which shows that responses are matched to the
    // right callbacks.
    for (int i = 0; i < 3; ++i) {
      client.SendRequest(Buf("r" + std::to_string(i)), 5000, false, results.Callback(i), nullptr,
                         "svc", "m");
    }
    ASSERT_TRUE(results.WaitForCount(3)) << host;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(results.Get(i).status, ProtoRpcStatus::kNoError) << host;
      EXPECT_EQ(results.Get(i).response, "echo:r" + std::to_string(i)) << host;
    }
    EXPECT_EQ(client.backoff_msecs(), 0);
    // The handler writes last_conn_ on another thread. This lock is declared last in the loop
    // body, so it is released before the client is destroyed.
    std::lock_guard<std::mutex> lock(mu_);
    ASSERT_TRUE(last_conn_ && last_conn_->local_endpoint());
    // The real local address of the connection, not a made-up loopback one.
    EXPECT_EQ(last_conn_->local_endpoint()->port(), port_);
    EXPECT_EQ(last_conn_->local_endpoint()->ip().IpAddrStr(false),
              host == "[::1]" ? "::1" : "127.0.0.1");
  }
}

TEST_F(FizzTransportTest, DeadlineAndLateResponse) {
  StartServer();
  FizzClientTransport client(Target(), {}, MakeChain("client"), ed_);
  // Finish the handshake first: on a loaded machine it can outlast the
  // 200 ms deadline, and the held request would then never reach the server.
  // A first connection can fail there too (the client then backs off), so
  // send until one request goes through.
  bool warmed = false;
  for (int attempt = 0; attempt < 30 && !warmed; ++attempt) {
    // A new Results for each attempt, because index 0 is reused and an earlier failure would
    // satisfy the wait at once.
    Results warm;
    client.SendRequest(Buf("warm"), 10000, false, warm.Callback(0), nullptr, "", "");
    ASSERT_TRUE(warm.WaitForCount(1));
    warmed = warm.Get(0).response == "echo:warm";
    if (!warmed) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(warmed);
  Results results;
  // Capturing starts after the warm-up, so log lines from earlier attempts cannot affect the count
  // below.
  LogCapture logs;
  client.SendRequest(Buf("hold"), 200, false, results.Callback(0), nullptr, "", "");
  // Timeout 0 means no deadline: this request must survive the 200 ms that end the first one and
  // still receive its answer.
  client.SendRequest(Buf("hold"), 0, false, results.Callback(1), nullptr, "", "");
  ASSERT_TRUE(results.WaitForCount(1));
  EXPECT_EQ(results.Get(0).status, ProtoRpcStatus::kTimeout);
  EXPECT_EQ(results.Get(0).text, "Timed out");
  // Both requests must have reached the server, or there would be no late reply to send for the
  // one that timed out.
  ASSERT_TRUE(WaitFor([&] { return NumHeld() == 2; }));
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& r : held_) r(Buf("late"), nullptr);
  }
  ASSERT_TRUE(results.WaitForCount(2));
  EXPECT_EQ(results.Get(1).response, "late");
  // The log line shows that the late reply did reach the client. Only then does the call count
  // below prove that it was dropped and not merely still on its way.
  EXPECT_TRUE(WaitFor([&] { return logs.Count("Response received for an already timed out rpc: ") == 1; }));
  EXPECT_EQ(results.Calls(0), 1);
}

// Reload and destruction each complete every outstanding request once.
TEST_F(FizzTransportTest, ReloadAndDestructionCompletePendingRequestsOnce) {
  StartServer();
  // Held by pointer so that the test can destroy the client while 'results' is still alive to
  // record the outcome.
  auto client = std::make_unique<FizzClientTransport>(Target(), SunRpcConnection::Params(),
                                                      MakeChain("client"), ed_);
  Results results;
  // No deadline and no reply, so only the reload can complete these requests.
  for (int i = 0; i < 3; ++i) client->SendRequest(Buf("hold"), 0, false, results.Callback(i), nullptr, "", "");
  ASSERT_TRUE(WaitFor([&] { return NumHeld() == 3; }));
  client->ReloadCerts(MakeChain("client"));
  ASSERT_TRUE(results.WaitForCount(3));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(results.Get(i).status, ProtoRpcStatus::kTransportError);
  client->SendRequest(Buf("x"), 5000, false, results.Callback(3), nullptr, "", "");
  ASSERT_TRUE(results.WaitForCount(4));
  EXPECT_EQ(results.Get(3).response, "echo:x");

  for (int i = 4; i < 6; ++i) client->SendRequest(Buf("hold"), 0, false, results.Callback(i), nullptr, "", "");
  // Five, because held_ still contains the three callbacks parked before the reload.
  ASSERT_TRUE(WaitFor([&] { return NumHeld() == 5; }));
  client.reset();
  ASSERT_TRUE(results.WaitForCount(6));
  // Covers the requests from before the reload too, so destruction must not complete any of them a
  // second time.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(results.Calls(i), 1) << i;
  EXPECT_EQ(results.Get(5).status, ProtoRpcStatus::kTransportError);
}

// Nothing listens: the connection fails, the back-off starts at 500 ms and
// the pending request fails when it ends.
TEST_F(FizzTransportTest, BackoffThenTransportError) {
  FizzClientTransport client(Target(), {}, MakeChain("client"), ed_);
  Results results;
  const auto start = std::chrono::steady_clock::now();
  // Without a deadline the request cannot end in kTimeout, so the error below has to come from the
  // failed connection.
  client.SendRequest(Buf("x"), 0, false, results.Callback(0), nullptr, "", "");
  ASSERT_TRUE(WaitFor([&] { return client.backoff_msecs() == 500; }));
  ASSERT_TRUE(results.WaitForCount(1));
  // Only a lower bound can be checked, since the back-off is randomised and a loaded machine adds
  // delay.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(results.Get(0).status, ProtoRpcStatus::kTransportError);
  // A server comes up; a response resets the back-off.
  StartServer();
  bool answered = false;
  // The client may still be backing off from the failed attempts, so early requests are allowed to
  // fail. Request i brings the number of outcomes to i + 1, counting the one at index 0.
  for (int i = 1; i < 20 && !answered; ++i) {
    client.SendRequest(Buf("y"), 3000, false, results.Callback(i), nullptr, "", "");
    ASSERT_TRUE(results.WaitForCount(i + 1));
    answered = results.Get(i).status == ProtoRpcStatus::kNoError;
  }
  EXPECT_TRUE(answered);
  EXPECT_EQ(client.backoff_msecs(), 0);
}

TEST_F(FizzTransportTest, ServerReloadDropsConnectionsAndServesAgain) {
  StartServer();
  FizzClientTransport client(Target(), {}, MakeChain("client"), ed_);
  Results results;
  client.SendRequest(Buf("a"), 5000, false, results.Callback(0), nullptr, "", "");
  ASSERT_TRUE(results.WaitForCount(1));
  EXPECT_EQ(server_->NumConnections(), 1);
  server_->ReloadCerts(MakeChain("server"));
  // Checked without waiting: ReloadCerts must have dropped the connections by the time it returns.
  EXPECT_EQ(server_->NumConnections(), 0);
  bool answered = false;
  // The client may not have noticed the closed connection yet, so a request can still be lost on
  // it before one goes through on a new connection.
  for (int i = 1; i < 20 && !answered; ++i) {
    client.SendRequest(Buf("b"), 3000, false, results.Callback(i), nullptr, "", "");
    ASSERT_TRUE(results.WaitForCount(i + 1));
    answered = results.Get(i).status == ProtoRpcStatus::kNoError;
  }
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace velantra::net
