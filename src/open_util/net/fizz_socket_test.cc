/*
 * Exercises both ends over loopback TCP, first against foreign TLS peers and then against each
 * other. An openssl command line client probes what the server refuses, openssl and Python servers
 * take the client's connections, and the own pair checks the pause on unanswered requests. Foreign
 * peers run as child processes whose output lands in files, and the sockets work on event-base
 * threads, so the tests poll with WaitFor instead of expecting results at once. Each test gets its
 * own port and driver, while the certificates are shared by the suite.
 */
#include "open_util/net/fizz_socket.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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


// A shell command in the background; its stdout is collected in a file.
class Background {
 public:
  Background(const std::string& cmd, const std::string& out) : out_(out) {
    // Made before fork: the child of a threaded process must not allocate.
    const std::string line = cmd + " >" + out + " 2>&1";
    pid_ = fork();
    if (pid_ == 0) {
      // The shell leads a process group of its own, so a signal sent to the group also reaches the
      // commands of its pipeline.
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", line.c_str(), nullptr);
      // Reached only if execl fails. _exit skips the exit handlers and stream flushes that the
      // child inherited from the test process; 127 is the shell's own code for a command that
      // cannot be run.
      _exit(127);
    }
  }
  ~Background() {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::string Output() const { return TestPki::ReadFile(out_); }
  // Exit code, or -1 after 'msecs'.
  int Wait(int msecs) {
    // Polls every 10 ms, so 8000 gives 800 tries; a value below 10 gives none and returns -1 at
    // once.
    for (int i = 0; i < msecs / 10; ++i) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // A child ended by a signal also yields -1, so callers cannot tell it from a timeout.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_;
  std::string out_;
};

// Builds the wire bytes with the same function the sockets use. For "abc" that is the 17-byte
// header plus 3 bytes, 20 in all.
std::string FrameText(int64_t id, const std::string& payload) {
  ZeroCopyBuffer b(0);
  b.Append(FizzTransportCommon::ConstructIOBufForWritingToWire(id, ZeroCopyBuffer::FromString(payload)));
  return b.ToString();
}

std::string Hex(const std::string& s) {
  std::string out;
  char h[3];
  for (unsigned char c : s) {
    snprintf(h, sizeof(h), "%02x", c);
    out += h;
  }
  return out;
}

class FizzSocketTest : public ::testing::Test {
 protected:
  // Certificates are made once for the whole suite. tmp_, pki_ and foreign_ point into shared_,
  // which alone is deleted at the end.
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
  // Goes through the same certificate and root helpers as the client socket, but asks for a server
  // context. It is called anew for each accepted connection.
  static fizz::SslCtxPtr ServerContext() {
    auto chain = MakeChain("server");
    auto self = FizzTransportCommon::ConstructCertForSelf(chain);
    auto roots = FizzTransportCommon::ConstructX509CertStore(chain->pem_root_certs);
    return fizz::MakeContext(true, self.front(), roots.get());
  }

  // Accepts on 127.0.0.1:port_ and serves each connection with an echo
  // FizzServerSocket.
  struct EchoServer : folly::AsyncServerSocket::AcceptCallback {
    // Returns only when the listener is accepting, since the setup is waited for on the event
    // base; a test can connect right after construction. The limit of 0 by default leaves reads
    // unpaused.
    explicit EchoServer(FizzSocketTest* t, int max_unresponded = 0) : test(t), max(max_unresponded) {
      evb = FollyThreadPoolRegistry::PickRandomEventBase(t->ed_.get());
      evb->runInEventBaseThreadAndWait([this] {
        listener = std::make_unique<folly::AsyncServerSocket>(evb);
        listener->bind(folly::SocketAddress("127.0.0.1", test->port_));
        listener->listen(16);
        listener->addAcceptCallback(this);
        listener->startAccepting();
      });
    }
    ~EchoServer() override {
      // The listener goes first, on its own event base, so that no further connection is accepted
      // while the sockets are being destroyed.
      evb->runInEventBaseThreadAndWait([this] { listener.reset(); });
      // Destroyed outside the lock: a socket logs as it goes, under the
      // logging library's own lock.
      decltype(sockets) closing;
      {
        std::lock_guard<std::mutex> lock(mu);
        closing.swap(sockets);
      }
      closing.clear();
    }
    void connectionAccepted(folly::NetworkSocket fd, const folly::SocketAddress&) noexcept override {
      // Building the context and the socket is left to a driver thread, so the accept callback
      // returns quickly. The FizzServerSocket constructor then hops back to evb for the part that
      // needs the loop.
      test->ed_->Add([this, fd] {
        // A handle has to be supplied, because the server socket checks for it when the first
        // request arrives.
        auto handle = std::make_shared<const TcpConnectionHandle>(1, nullptr, nullptr);
        FizzServerSocket::Params params;
        params.max_unresponded_requests = max;
        auto sock = std::make_unique<FizzServerSocket>(
            test->ed_, evb, fd, handle, params, ServerContext(),
            [this](std::shared_ptr<ZeroCopyBuffer> req, std::shared_ptr<const TcpConnectionHandle>,
                   FizzServerSocketInterface::ReplyFunction reply) {
              ++requests;
              // In hold mode the handler returns without answering. The stored reply keeps the
              // request counted as unanswered until a test invokes it.
              if (hold) {
                std::lock_guard<std::mutex> lock(mu);
                held.push_back({req, reply});
                return;
              }
              auto resp = std::make_shared<ZeroCopyBuffer>(0);
              resp->Append("echo:" + req->ToString());
              // The null second argument is allowed, as the reply tests it before calling.
              reply(resp, nullptr);
            },
            [this] { ++closes; });
        std::lock_guard<std::mutex> lock(mu);
        sockets.push_back(std::move(sock));
      });
    }
    void acceptError(const std::exception&) noexcept override {}

    FizzSocketTest* test;
    int max;
    // The listener and all sockets it accepts share this one event base.
    folly::EventBase* evb;
    std::unique_ptr<folly::AsyncServerSocket> listener;
    std::mutex mu;
    std::vector<std::unique_ptr<FizzServerSocket>> sockets;
    std::vector<std::pair<std::shared_ptr<ZeroCopyBuffer>, FizzServerSocketInterface::ReplyFunction>>
        held;
    std::atomic<bool> hold{false};
    std::atomic<int> requests{0}, closes{0};
  };

  // The event-base threads end with the test, and OpenSSL's per-thread
  // state with them.
  void TearDown() override {
    // The fixture gives up its own reference first, so that it does not itself keep the driver in
    // use when the registry is told to clear.
    ed_.reset();
    FollyThreadPoolRegistry::Singleton()->ClearUnused();
  }

  // Sends the frame for id 1 and "abc" and returns whatever the client has printed within 8
  // seconds, also when it failed or is still running. The output includes stderr, so callers
  // search it for the echoed frame instead of comparing it. The sleep holds the client's stdin
  // open for a second after the frame.
  std::string SClient(const std::string& extra) {
    const std::string frame = tmp_->path() + "/frame.bin";
    TestPki::WriteFile(frame, FrameText(1, "abc"));
    const std::string out = tmp_->path() + "/s_client.out";
    Background c("(cat " + frame + "; sleep 1) | openssl s_client -connect 127.0.0.1:" +
                     std::to_string(port_) + " -tls1_3 -CAfile " + pki_->CaCertPath() +
                     " -noservername -quiet " + extra,
                 out);
    c.Wait(8000);
    return c.Output();
  }

  // Restores the flags a test has changed, so they do not leak into the next one.
  gflags::FlagSaver saver_;
  std::shared_ptr<thread::EventDriver> ed_ = std::make_shared<thread::EventDriver>(2, "fizz_test");
  uint16_t port_ = qa::TestPortAllocator::NextPort();
  static inline testing::SharedPki* shared_ = nullptr;
  static inline CertTempDir* tmp_ = nullptr;
  static inline TestPki* pki_ = nullptr;
  static inline TestPki* foreign_ = nullptr;
};

// The first connection shows that the command line works, so the later refusals can be put down to
// the one thing each case changes: no client certificate, another key exchange group, or a
// certificate from a foreign CA.
TEST_F(FizzSocketTest, OpensslClientMatrixAgainstServerSocket) {
  EchoServer server(this);
  const std::string cert = " -cert " + pki_->Path("client.crt") + " -key " + pki_->Path("client.key");
  const std::string echo = FrameText(1, "echo:abc");
  EXPECT_NE(SClient("-groups P-256" + cert).find(echo), std::string::npos);
  EXPECT_EQ(server.requests, 1);

  LogCapture logs;
  const struct {
    const char* name;
    std::string args;
  } kRefused[] = {
      {"no certificate", "-groups P-256"},
      {"X25519 only", "-groups X25519" + cert},
      {"foreign CA", "-groups P-256 -cert " + foreign_->Path("intruder.crt") + " -key " +
                         foreign_->Path("intruder.key")},
  };
  for (const auto& c : kRefused) {
    // The counter runs on across the cases, so each one compares with the value from before its
    // own connection.
    const int closes = server.closes;
    // In TLS 1.3 a client can finish its side before the server has judged its certificate. A
    // refusal is therefore read from the missing echo and the server's close, not from the
    // client's exit code.
    EXPECT_EQ(SClient(c.args).find(echo), std::string::npos) << c.name;
    EXPECT_TRUE(WaitFor([&] { return server.closes > closes; })) << c.name;
  }
  // TLS 1.2 only: the fallback path, refused.
  const std::string out = tmp_->path() + "/s_client12.out";
  Background tls12("openssl s_client -connect 127.0.0.1:" + std::to_string(port_) +
                       " -tls1_2 -noservername </dev/null",
                   out);
  tls12.Wait(8000);
  EXPECT_TRUE(WaitFor([&] { return logs.Logged(google::GLOG_INFO, "Fallback not supported."); }));
  // Still the one request from the accepted client: none of the refused connections got as far as
  // the handler.
  EXPECT_EQ(server.requests, 1);
}

TEST_F(FizzSocketTest, ClientAgainstOpensslServerAndPythonEcho) {
  // openssl s_server: the handshake completes.
  // Its stdin must stay open, or it ends at once.
  Background s_server("sleep 60 | openssl s_server -tls1_3 -groups P-256 -Verify 1 -CAfile " +
                          pki_->CaCertPath() + " -cert " + pki_->Path("server.crt") + " -key " +
                          pki_->Path("server.key") + " -accept 127.0.0.1:" +
                          std::to_string(port_) + " -naccept 1",
                      tmp_->path() + "/s_server.out");
  // Connecting before openssl listens would be refused and the client does not retry, so its
  // ACCEPT line is awaited first.
  ASSERT_TRUE(WaitFor([&] { return s_server.Output().find("ACCEPT") != std::string::npos; }));
  auto endpoint = std::make_shared<const TcpEndpoint>("127.0.0.1:" + std::to_string(port_));
  std::atomic<int> connected{0}, closed{0};
  {
    // The inner scope destroys the client while the server is still up. closed is checked after
    // it, which shows that neither the handshake nor the teardown ran the close callback.
    FizzClientSocket sock(endpoint, {}, MakeChain("client"), ed_, [](int64_t, auto) {},
                          [&] { ++closed; });
    sock.Connect([&] { ++connected; });
    EXPECT_TRUE(WaitFor([&] { return connected == 1; })) << s_server.Output();
  }
  EXPECT_EQ(closed, 0);

  // A Python ssl server that echoes the 17-byte header and the payload.
  const uint16_t py_port = qa::TestPortAllocator::NextPort();
  const std::string script = tmp_->path() + "/echo.py";
  // The script reads exactly 20 bytes, the 17-byte header plus "abc", and sends them back
  // unchanged, so the client sees its own id and payload again. "ready" is flushed because stdout
  // is a file and would otherwise stay buffered. The last recv keeps the connection open until the
  // client sends or closes.
  TestPki::WriteFile(script, R"PY(
import socket, ssl, sys
port, ca, cert, key = sys.argv[1:5]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.minimum_version = ssl.TLSVersion.TLSv1_3
ctx.load_cert_chain(cert, key)
ctx.load_verify_locations(ca)
ctx.verify_mode = ssl.CERT_REQUIRED
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(port)))
s.listen(1)
print('ready', flush=True)
c, _ = s.accept()
t = ctx.wrap_socket(c, server_side=True)
data = b''
while len(data) < 20:
    data += t.recv(20 - len(data))
t.sendall(data)
t.recv(1)
)PY");
  Background py("/usr/bin/python3 " + script + " " + std::to_string(py_port) + " " +
                    pki_->CaCertPath() + " " + pki_->Path("server.crt") + " " +
                    pki_->Path("server.key"),
                tmp_->path() + "/py.out");
  ASSERT_TRUE(WaitFor([&] { return py.Output().find("ready") != std::string::npos; }));
  std::mutex mu;
  std::vector<std::pair<int64_t, std::string>> responses;
  FizzClientSocket sock(std::make_shared<const TcpEndpoint>("127.0.0.1:" + std::to_string(py_port)),
                        {}, MakeChain("client"), ed_,
                        [&](int64_t id, std::shared_ptr<ZeroCopyBuffer> payload) {
                          // The response callback runs on a driver thread while the test thread
                          // polls the same vector.
                          std::lock_guard<std::mutex> lock(mu);
                          responses.emplace_back(id, payload->ToString());
                        },
                        [] {});
  std::atomic<bool> up{false};
  sock.Connect([&] { up = true; });
  ASSERT_TRUE(WaitFor([&] { return up.load(); }));
  sock.Write(1, ZeroCopyBuffer::FromString("abc"));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mu);
    return !responses.empty();
  }));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(responses.front(), std::make_pair(int64_t{1}, std::string("abc")));
}

// Our client and server: echo, then the read pause above the unanswered
// limit and its release.
TEST_F(FizzSocketTest, OwnPairAndUnansweredLimit) {
  EchoServer server(this, /*max_unresponded=*/2);
  // Set before the client connects, so that even the first request is held back.
  server.hold = true;
  auto endpoint = std::make_shared<const TcpEndpoint>("127.0.0.1:" + std::to_string(port_));
  std::mutex mu;
  std::vector<int64_t> ids;
  FizzClientSocket sock(endpoint, {}, MakeChain("client"), ed_,
                        [&](int64_t id, std::shared_ptr<ZeroCopyBuffer>) {
                          std::lock_guard<std::mutex> lock(mu);
                          ids.push_back(id);
                        },
                        [] {});
  std::atomic<bool> up{false};
  sock.Connect([&] { up = true; });
  ASSERT_TRUE(WaitFor([&] { return up.load(); }));
  // Capture starts before the writes, or the pause message could be missed.
  LogCapture logs;
  // Requests 1 and 2 stay within the limit of 2 and the third makes the count 3. Since the count
  // is compared after complete messages have been posted, the message reads 3 whether the frames
  // arrive in one read or in three.
  for (int i = 1; i <= 3; ++i) sock.Write(i, ZeroCopyBuffer::FromString("r" + std::to_string(i)));
  ASSERT_TRUE(WaitFor([&] { return server.requests == 3; }));
  EXPECT_TRUE(WaitFor([&] {
    return logs.Count("Stopping reads from fizz server socket as number of unresponded requests 3 "
                      "exceeded threshold: 2") == 1;
  }));
  {
    std::lock_guard<std::mutex> lock(server.mu);
    auto resp = std::make_shared<ZeroCopyBuffer>(0);
    resp->Append("one");
    // Called from the test thread; the write itself happens on the server's event base. When it
    // completes the count falls from 3 to 2, which is no longer above the limit, and reading
    // resumes.
    server.held.front().second(resp, nullptr);
  }
  EXPECT_TRUE(WaitFor([&] {
    return logs.Count("Re-enabling reads from fizz server socket as number of unresponded "
                      "requests 2 is now below threshold: 2") == 1;
  }));
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mu);
    // One reply was sent, so one id is expected. The test does not check which, as it answered
    // whatever request was first in held.
    return ids.size() == 1;
  }));
}

// A peer that connects and never speaks TLS is dropped at the handshake
// deadline.
TEST_F(FizzSocketTest, StalledHandshakeTimesOut) {
  // Shortened before the server exists, so its connection is handled under the 300 ms deadline;
  // the 5000 ms wait below leaves ample room.
  FLAGS_fizz_handshake_timeout_msecs = 300;
  EchoServer server(this);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port_);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);
  // Nothing is sent on fd and it is closed only after this wait, so the counted close comes from
  // the server and not from the peer hanging up.
  EXPECT_TRUE(WaitFor([&] { return server.closes == 1; }, 5000));
  close(fd);
}

}  // namespace
}  // namespace velantra::net
