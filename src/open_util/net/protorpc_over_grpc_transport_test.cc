/*
 * Drives the gRPC client and server transports over TLS with certificates on both sides, against
 * each other and against small Python gRPC peers run as child processes. A request goes in through
 * SendRequest, reaches the handler registered on the server, and comes back through the handler's
 * response callback to the client's done callback; Call makes that round trip synchronous. The
 * certificates and scripts are made once for the suite, while flags are restored after each test.
 * The last two tests keep response callbacks unanswered, then reload or destroy one side, so they
 * first wait until the handler has the calls.
 */
#include "open_util/net/protorpc_over_grpc_transport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <thread>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/net/protorpc_over_grpc_util.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/qa/test_port_allocator.h"
#include "util/misc/cert/cert_testing.h"

namespace velantra::net {
namespace {

using testing::CertTempDir;
using testing::TestPki;
using testing::WaitFor;
using Chain = Identity::CertificateTrustChain;

// Absolute, since execv does no PATH search.
constexpr char kPython[] = "/usr/bin/python3";

bool PythonGrpcAvailable() {
  // The shell's exit status is non-zero both when the interpreter is missing and when the import
  // fails, so either one leads to a skipped test.
  return std::system((std::string(kPython) + " -c 'import grpc' >/dev/null 2>&1").c_str()) == 0;
}

// A child process whose first stdout line says it is ready.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int fds[2];
    CHECK_EQ(pipe(fds), 0);
    // Made before fork: the child of a threaded process must not allocate.
    std::vector<char*> args;
    // The pointers lead into the by-value argv, which lives until the constructor ends, well past
    // the fork. execv needs the null entry that follows as its end mark.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // Only stdout goes into the pipe. stderr stays the test's own, so a Python traceback shows
      // up in the test output.
      dup2(fds[1], 1);
      close(fds[0]);
      execv(args[0], args.data());
      // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers
      // inherited from the parent, which would otherwise run or be flushed twice.
      _exit(127);
    }
    // While the parent held the write end, ReadLine would never see end of file after the child's
    // death.
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  ~Child() {
    // A pid of -1 must not get through: kill(-1, ...) signals every process the caller may signal.
    // waitpid then reaps the child so that no zombie stays behind.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
  }
  std::string ReadLine() {
    char line[4096];
    // Blocks until a line, end of file or a full buffer of 4095 characters. A child that dies
    // without output yields an empty string, which fails the caller's comparison instead of
    // hanging it.
    if (!fgets(line, sizeof(line), out_)) return "";
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

constexpr char kPyClient[] = R"PY(
import sys, grpc
port, ca, cert, key, cn, msg = sys.argv[1:7]
rd = lambda p: open(p, 'rb').read() if p != '-' else None
creds = grpc.ssl_channel_credentials(rd(ca), rd(key), rd(cert))
ch = grpc.secure_channel('127.0.0.1:' + port, creds,
                         options=[('grpc.ssl_target_name_override', cn)])
rpc = ch.unary_unary('/velantra.net.ProtoRpcOverGrpcZeroCopyService/Rpc')
try:
    resp, call = rpc.with_call(msg.encode(), timeout=10)
    print('OK ' + resp.hex())
except grpc.RpcError as e:
    print('ERR %d %s' % (e.code().value[0], e.details()))
)PY";

// The request text picks the behaviour: three words abort with a scripted status, "sleep" answers
// after 3 seconds, and anything else comes back behind "py:". "ready" is flushed because stdout is
// a pipe and therefore block-buffered; unflushed, it would leave the test's ReadLine waiting on a
// server that does not exit.
constexpr char kPyServer[] = R"PY(
import sys, time, grpc
from concurrent import futures
port, ca, cert, key = sys.argv[1:5]
rd = lambda p: open(p, 'rb').read()
def rpc(req, ctx):
    codes = {b'unauth': grpc.StatusCode.UNAUTHENTICATED, b'cancel': grpc.StatusCode.CANCELLED,
             b'invalid': grpc.StatusCode.INVALID_ARGUMENT}
    if req in codes:
        ctx.abort(codes[req], 'scripted ' + req.decode())
    if req == b'sleep':
        time.sleep(3)
    return b'py:' + req
h = grpc.method_handlers_generic_handler('velantra.net.ProtoRpcOverGrpcZeroCopyService',
                                         {'Rpc': grpc.unary_unary_rpc_method_handler(rpc)})
s = grpc.server(futures.ThreadPoolExecutor(4), handlers=[h])
s.add_secure_port('127.0.0.1:' + port, grpc.ssl_server_credentials(
    [(rd(key), rd(cert))], root_certificates=rd(ca), require_client_auth=True))
s.start()
print('ready', flush=True)
s.wait_for_termination()
)PY";

// What the done callback received, copied out for checks after it has returned. A null response
// and an empty one both become an empty string.
struct Result {
  ProtoRpcStatus::Type status;
  std::string text;
  std::string response;
};

class GrpcTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The certificates are made for the flag's value at this point, so a client that checks the
    // same flag accepts them. tmp_, pki_ and foreign_ point into this object and are valid only
    // until TearDownTestSuite deletes it.
    shared_ = new testing::SharedPki(FLAGS_grpc_net_server_default_cn);
    tmp_ = &shared_->tmp;
    pki_ = &shared_->pki;
    foreign_ = &shared_->foreign;
    TestPki::WriteFile(tmp_->path() + "/client.py", kPyClient);
    TestPki::WriteFile(tmp_->path() + "/server.py", kPyServer);
  }
  static void TearDownTestSuite() { delete shared_; }

  static std::shared_ptr<const Chain> MakeChain(const std::string& name) {
    return pki_->Chain(name);
  }

  static std::shared_ptr<ZeroCopyBuffer> Buf(const std::string& s) {
    auto b = std::make_shared<ZeroCopyBuffer>(0);
    b->Append(s);
    return b;
  }

  // Sends and waits for the one done callback.
  static Result Call(ProtoRpcClient::Transport* t, const std::string& req, int timeout_msecs = 5000) {
    std::promise<Result> p;
    std::atomic<int> calls{0};
    t->SendRequest(Buf(req), timeout_msecs, false,
                   [&](ProtoRpcStatus::Type s, const std::string& text,
                       std::shared_ptr<const TcpConnectionHandle>,
                       std::shared_ptr<ZeroCopyBuffer> resp) {
                     // Setting a promise twice throws, so only the first call hands over its
                     // result.
                     if (++calls == 1) p.set_value({s, text, resp ? resp->ToString() : ""});
                   },
                   nullptr, "", "");
    return p.get_future().get();
  }

  static std::string Target(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

  // A server that echoes with a prefix and records the connection.
  std::unique_ptr<ProtoRpcOverGrpcServerTransport> EchoServer(uint16_t port) {
    auto server = std::make_unique<ProtoRpcOverGrpcServerTransport>(port, 2, MakeChain("server"));
    // The handler captures the fixture. Tests keep the server in a local variable, so it is gone
    // before mu_ and last_conn_ are.
    server->RegisterRequestHandler([this](std::shared_ptr<ZeroCopyBuffer> req,
                                          std::shared_ptr<const TcpConnectionHandle> conn,
                                          ProtoRpcServer::ResponseCallback respond,
                                          const ProtoRpcServer::RpcFilterInterface* filter) {
      EXPECT_EQ(filter, nullptr);
      {
        // Stored before respond is called, so a test whose Call has returned finds the connection
        // already there.
        std::lock_guard<std::mutex> lock(mu_);
        last_conn_ = conn;
      }
      respond(Buf("echo:" + req->ToString()), nullptr);
    });
    return server;
  }

  // Puts the flags back when the test ends, so tests may assign FLAGS_ variables directly.
  gflags::FlagSaver saver_;
  std::mutex mu_;
  std::shared_ptr<const TcpConnectionHandle> last_conn_;
  static inline testing::SharedPki* shared_ = nullptr;
  static inline CertTempDir* tmp_ = nullptr;
  static inline TestPki* pki_ = nullptr;
  static inline TestPki* foreign_ = nullptr;
};

TEST(GrpcPeerTest, PeerTextForms) {
  auto v4 = EndpointFromGrpcPeer("ipv4:10.1.2.3:41234");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->port(), 41234);
  EXPECT_EQ(v4->ip().Ip4AddrStr(), "10.1.2.3");
  auto v6 = EndpointFromGrpcPeer("ipv6:[::1]:5000");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->port(), 5000);
  // The refused forms include a peer that is no IP address, an address without a port, and host
  // and port texts that are not numeric.
  for (const char* bad : {"unix:/tmp/x", "ipv4:", "ipv4:1.2.3.4", "", "ipv4:a:b"}) {
    EXPECT_FALSE(EndpointFromGrpcPeer(bad)) << bad;
  }
}

TEST_F(GrpcTransportTest, OwnClientAndServerRoundTrip) {
  const uint16_t port = qa::TestPortAllocator::NextPort();
  auto server = EchoServer(port);
  ProtoRpcOverGrpcClientTransport client(Target(port), MakeChain("client"));
  EXPECT_EQ(client.ServerDescription(), "GRPC Client Transport to: " + Target(port));
  EXPECT_TRUE(client.IsTransportSecure("a", "b"));
  // The second request is 1 << 20 = 1,048,576 bytes, far more than one default 16 KiB HTTP/2
  // frame, so it also covers messages put together from many frames.
  for (const std::string& req : {std::string("hello"), std::string(1 << 20, 'x')}) {
    Result r = Call(&client, req);
    EXPECT_EQ(r.status, ProtoRpcStatus::kNoError) << r.text;
    EXPECT_EQ(r.response, "echo:" + req);
  }
  std::lock_guard<std::mutex> lock(mu_);
  ASSERT_TRUE(last_conn_);
  EXPECT_EQ(last_conn_->local_endpoint()->port(), port);
  // The local address is unknown to gRPC and must not pass for loopback.
  EXPECT_EQ(last_conn_->local_endpoint()->ip().IpAddrStr(false), "::");
}

TEST_F(GrpcTransportTest, PythonClientSeesTheRawBuffer) {
  if (!PythonGrpcAvailable()) GTEST_SKIP() << "python3-grpcio is not installed";
  const uint16_t port = qa::TestPortAllocator::NextPort();
  auto server = EchoServer(port);
  const std::string cn = FLAGS_grpc_net_server_default_cn;
  // Each run is a new process with its own handshake. In the expected hex, 6563686f is "echo", 3a
  // is ":" and 616263 is "abc".
  auto run = [&](const std::string& cert, const std::string& key) {
    Child c({kPython, tmp_->path() + "/client.py", std::to_string(port), pki_->CaCertPath(), cert,
             key, cn, "abc"});
    return c.ReadLine();
  };
  // The message is the ProtoRPC buffer itself: "echo:abc", nothing around it.
  EXPECT_EQ(run(pki_->Path("client.crt"), pki_->Path("client.key")), "OK 6563686f3a616263");
  // No client certificate, or one from another CA: refused in the handshake.
  EXPECT_EQ(run("-", "-").rfind("ERR 14 ", 0), 0u);
  // rfind with position 0 is a prefix test. Status 14 is UNAVAILABLE; the details after it are
  // gRPC's own wording and are left unchecked.
  EXPECT_EQ(run(foreign_->Path("intruder.crt"), foreign_->Path("intruder.key")).rfind("ERR 14 ", 0),
            0u);
}

TEST_F(GrpcTransportTest, ClientStatusMappingAgainstPythonServer) {
  if (!PythonGrpcAvailable()) GTEST_SKIP() << "python3-grpcio is not installed";
  const uint16_t port = qa::TestPortAllocator::NextPort();
  Child server({kPython, tmp_->path() + "/server.py", std::to_string(port), pki_->CaCertPath(),
                pki_->Path("server.crt"), pki_->Path("server.key")});
  // The script prints this after starting its server, so the first call cannot arrive before the
  // port is open.
  ASSERT_EQ(server.ReadLine(), "ready");
  ProtoRpcOverGrpcClientTransport client(Target(port), MakeChain("client"));
  // CANCELLED and an expired deadline both map to kTimeout, the other scripted codes to
  // kTransportError, and the server's text is passed through. In the last row the client gives up
  // after 300 ms, long before the 3 second answer, so its text comes from gRPC and not from the
  // script.
  const struct {
    const char* request;
    int timeout_msecs;
    ProtoRpcStatus::Type status;
    const char* text;
    const char* response;
  } kCases[] = {
      {"abc", 5000, ProtoRpcStatus::kNoError, "", "py:abc"},
      {"unauth", 5000, ProtoRpcStatus::kTransportError, "scripted unauth", ""},
      {"cancel", 5000, ProtoRpcStatus::kTimeout, "scripted cancel", ""},
      {"invalid", 5000, ProtoRpcStatus::kTransportError, "scripted invalid", ""},
      {"sleep", 300, ProtoRpcStatus::kTimeout, "Deadline Exceeded", ""},
  };
  // One client runs the rows in turn, so a failed call must also leave it usable for the next.
  for (const auto& c : kCases) {
    Result r = Call(&client, c.request, c.timeout_msecs);
    EXPECT_EQ(r.status, c.status) << c.request;
    EXPECT_EQ(r.text, c.text) << c.request;
    EXPECT_EQ(r.response, c.response) << c.request;
  }
  // The server's certificate must name the configured CN.
  FLAGS_grpc_net_server_default_cn = "someone-else";
  // A new client is built after the flag change, because the first one was set up under the
  // matching name.
  ProtoRpcOverGrpcClientTransport wrong_cn(Target(port), MakeChain("client"));
  Result r = Call(&wrong_cn, "abc");
  EXPECT_EQ(r.status, ProtoRpcStatus::kTransportError);
}

// A handler that never answers must not hold a reload or the destruction
// past the shutdown deadline; the client still hears back once per request.
TEST_F(GrpcTransportTest, ReloadAndDestructionWithHeldCallsEndInTime) {
  // Short, so that the 3 second limits below leave ten times the deadline for a slow machine and
  // still catch a shutdown that waits for the held call.
  FLAGS_protorpc_over_grpc_shutdown_deadline_msecs = 300;
  const uint16_t port = qa::TestPortAllocator::NextPort();
  std::mutex held_mu;
  // Lives outside the server, so the callbacks can still be called once the server is destroyed.
  std::vector<ProtoRpcServer::ResponseCallback> held;
  auto server = std::make_unique<ProtoRpcOverGrpcServerTransport>(port, 2, MakeChain("server"));
  std::atomic<int> arrived{0};
  server->RegisterRequestHandler([&](std::shared_ptr<ZeroCopyBuffer> req,
                                     std::shared_ptr<const TcpConnectionHandle>,
                                     ProtoRpcServer::ResponseCallback respond,
                                     const ProtoRpcServer::RpcFilterInterface*) {
    // Keeping the callback leaves the call open on the server. Other requests are answered at
    // once, which lets the test check that the server still works after a reload.
    if (req->ToString() == "hold") {
      std::lock_guard<std::mutex> lock(held_mu);
      held.push_back(std::move(respond));
      ++arrived;
    } else {
      respond(Buf("ok"), nullptr);
    }
  });
  ProtoRpcOverGrpcClientTransport client(Target(port), MakeChain("client"));
  std::atomic<int> done_calls{0};
  auto send_held = [&] {
    client.SendRequest(Buf("hold"), 0, false,
                       [&](ProtoRpcStatus::Type s, const std::string&,
                           std::shared_ptr<const TcpConnectionHandle>,
                           std::shared_ptr<ZeroCopyBuffer>) {
                         // Nobody answers a held call before its server side is shut down, so
                         // success here would be wrong.
                         EXPECT_NE(s, ProtoRpcStatus::kNoError);
                         ++done_calls;
                       },
                       nullptr, "", "");
  };
  send_held();
  // Polls for up to 500 * 10 ms = 5 seconds. It must succeed before the reload, which would
  // otherwise have no open call to deal with.
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500 && arrived < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return arrived == 1;
  }());
  auto start = std::chrono::steady_clock::now();
  server->ReloadCerts(MakeChain("server"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // The same client and port work again without registering the handler anew, so the reload kept
  // it.
  EXPECT_EQ(Call(&client, "after").response, "ok");

  send_held();
  for (int i = 0; i < 500 && arrived < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(arrived, 2);
  start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // Answers after the end do nothing.
  for (auto& r : held) r(Buf("late"), nullptr);
  // The client may learn of the end shortly after reset has returned, so this waits for the second
  // callback too.
  for (int i = 0; i < 500 && done_calls < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(done_calls, 2);
}

// Calls in flight when the client's certificates are reloaded, or when it
// is destroyed, end once each with a transport error.
TEST_F(GrpcTransportTest, ClientReloadAndDestructionCompleteInFlightCallsOnce) {
  // The server also holds unanswered calls when the test ends, and this deadline applies to its
  // destruction as well.
  FLAGS_protorpc_over_grpc_shutdown_deadline_msecs = 200;
  const uint16_t port = qa::TestPortAllocator::NextPort();
  std::mutex held_mu;
  std::vector<ProtoRpcServer::ResponseCallback> held;
  ProtoRpcOverGrpcServerTransport server(port, 2, MakeChain("server"));
  std::atomic<int> arrived{0};
  server.RegisterRequestHandler([&](std::shared_ptr<ZeroCopyBuffer> req,
                                    std::shared_ptr<const TcpConnectionHandle>,
                                    ProtoRpcServer::ResponseCallback respond,
                                    const ProtoRpcServer::RpcFilterInterface*) {
    if (req->ToString() != "hold") return respond(Buf("ok"), nullptr);
    std::lock_guard<std::mutex> lock(held_mu);
    // Stored before the count goes up, so a test that sees the count knows the callback is held.
    held.push_back(std::move(respond));
    ++arrived;
  });
  auto client = std::make_unique<ProtoRpcOverGrpcClientTransport>(Target(port), MakeChain("client"));
  // Guards results, which the done callbacks fill while the test reads it.
  std::mutex mu;
  std::vector<std::pair<ProtoRpcStatus::Type, std::string>> results;
  auto send3 = [&] {
    for (int i = 0; i < 3; ++i) {
      client->SendRequest(Buf("hold"), 0, true,
                          [&](ProtoRpcStatus::Type s, const std::string& text,
                              std::shared_ptr<const TcpConnectionHandle>,
                              std::shared_ptr<ZeroCopyBuffer>) {
                            std::lock_guard<std::mutex> lock(mu);
                            results.emplace_back(s, text);
                          },
                          nullptr, "", "");
    }
  };
  send3();
  for (int i = 0; i < 500 && arrived < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  client->ReloadCerts(MakeChain("client"));
  {
    // Read with no polling: all three callbacks are expected to have run by the time ReloadCerts
    // returns.
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(results.size(), 3u);
    for (const auto& [s, text] : results) {
      EXPECT_EQ(s, ProtoRpcStatus::kTransportError);
      EXPECT_EQ(text, "Context destruction");
    }
  }
  EXPECT_EQ(Call(client.get(), "x").response, "ok");
  send3();
  // The count runs on from the first round: 3 calls before the reload and 3 after it make 6.
  for (int i = 0; i < 500 && arrived < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  client.reset();
  std::lock_guard<std::mutex> lock(mu);
  // Three results from each round. A lost callback would give fewer, a repeated one more.
  EXPECT_EQ(results.size(), 6u);
}

}  // namespace
}  // namespace velantra::net
