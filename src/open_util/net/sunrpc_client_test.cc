/*
 * Drives SunRpcClient over loopback TCP against an in-process SunRpcServer, a libtirpc server and
 * a port where nobody listens. A test sets up its peer, then a client for the peer's port, and
 * issues calls whose completion callbacks fill an Outcome that the test thread waits on.
 * LoopbackListener passes accepted descriptors to a callback, which lets one test drop a
 * connection instead of serving it. Client and server share one event driver, which is shut down
 * after the client, listener and server have been released. Flags are process-wide, so a test that
 * changes one affects those that run after it.
 */
#include "open_util/net/sunrpc_client.h"

#include <rpc/rpc.h>
#include <sys/select.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "open_util/net/sunrpc_server.h"
#include "open_util/net/sunrpc_testing.h"
#include "open_util/thread/fault_site_registry.h"
#include "open_util/thread/fault_site_testing.h"

namespace velantra::net {
namespace {

using testing::BigEndian;
using testing::EchoHandler;
using testing::LoopbackListener;
using testing::RawClient;
using testing::WaitFor;

constexpr uint32_t kProg = 0x20000456;

// The outcome of one call, filled by its completion callback.
struct Outcome {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // Counts callback runs, so a test can tell a call completed twice from one completed once.
  int calls = 0;
  SunRpc::Status status = SunRpc::kResponseAwaited;
  accept_stat stat = SUCCESS;
  u_int result = 0;

  // Returns false if the callback has not run within `msecs`. The callback notifies while it still
  // holds `mu`, so a waiter cannot return and destroy the Outcome before the callback has finished
  // with `cv`.
  bool Wait(int msecs = 5000) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(msecs), [&] { return done; });
  }
};

// Sends `arg` as one u_int call and records the outcome.
SunRpc::Ptr Call(SunRpcClient* client, u_int* arg, Outcome* out, int timeout_msecs = 5000,
                 bool allow_resend = true, u_long proc = 1) {
  // Both `arg` and `out` are handed over as raw pointers and the reply is decoded straight into
  // out->result, so the caller has to keep them alive until the callback has run.
  SunRpc::Ptr call = client->CreateSunRpc(kProg, 1, proc, arg, reinterpret_cast<xdrproc_t>(xdr_u_int),
                                          &out->result, reinterpret_cast<xdrproc_t>(xdr_u_int),
                                          client->auth_none(), allow_resend, nullptr);
  // Held weakly so that the callback does not itself keep the call alive. If the call is gone when
  // the callback runs, `status` stays kResponseAwaited but `done` is still set, and the waiter
  // wakes.
  std::weak_ptr<SunRpc> weak = call;
  call->SendRequest(
      [out, weak] {
        std::lock_guard<std::mutex> lock(out->mu);
        ++out->calls;
        if (auto c = weak.lock()) {
          out->status = c->status;
          // The reply header is looked at just for a parsed response; after a timeout or
          // connection error there may be no reply to read.
          if (c->status == SunRpc::kResponseParsed) {
            out->stat = c->response()->header_body()->rm_reply.rp_acpt.ar_stat;
          }
        }
        out->done = true;
        out->cv.notify_all();
      },
      timeout_msecs);
  return call;
}

class SunRpcClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ed_ = std::make_shared<thread::EventDriver>(4, "sunrpc_client_test"); }
  // The listener's accept callback uses server_, so the listener goes before the server. Tests
  // that already released some of these are fine, since resetting an empty pointer does nothing.
  void TearDown() override {
    client_.reset();
    listener_.reset();
    server_.reset();
    ed_->Shutdown();
  }
  void StartServer(SunRpcServer::Handler handler = EchoHandler) {
    server_ = std::make_shared<SunRpcServer>(ed_, 0, 1, SunRpcServer::Params{});
    // The service is registered before the listener exists, so the first connection already finds
    // its handler.
    server_->RegisterService(kProg, 1, std::move(handler));
    listener_ = std::make_unique<LoopbackListener>([this](int fd) { server_->AddConnection(fd); });
  }
  void MakeClient(uint16_t port, SunRpcClient::Params params = {}) {
    client_ = std::make_unique<SunRpcClient>(ed_, Ip6Address("127.0.0.1"), port, params);
  }

  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<SunRpcServer> server_;
  std::unique_ptr<LoopbackListener> listener_;
  std::unique_ptr<SunRpcClient> client_;
};

// Puts 50 calls in flight before waiting for one. The arguments 1000 to 1049 all differ, so a
// reply matched to the wrong call would show up as a wrong result.
TEST_F(SunRpcClientTest, RoundTripsAgainstOurServer) {
  StartServer();
  MakeClient(listener_->port());
  // Sized up front because the calls keep pointers into it. The outcomes sit behind unique_ptr for
  // the same reason: they must not move when `outs` grows.
  std::vector<u_int> args(50);
  std::vector<std::unique_ptr<Outcome>> outs;
  std::vector<SunRpc::Ptr> calls;
  for (size_t i = 0; i < args.size(); ++i) {
    args[i] = 1000 + i;
    outs.push_back(std::make_unique<Outcome>());
    calls.push_back(Call(client_.get(), &args[i], outs.back().get()));
  }
  EXPECT_EQ(0, calls[0]->sunrpc_id);
  for (size_t i = 0; i < args.size(); ++i) {
    ASSERT_TRUE(outs[i]->Wait()) << i;
    EXPECT_EQ(SunRpc::kResponseParsed, outs[i]->status);
    EXPECT_EQ(args[i], outs[i]->result);
    EXPECT_EQ(1, outs[i]->calls);
  }
}

// A libtirpc server of its own, registered without a portmapper.
u_int g_tirpc_offset = 0;
void TirpcDispatch(svc_req* req, SVCXPRT* xprt) {
  // Procedure 0 is the customary null procedure: no arguments, an empty reply.
  if (req->rq_proc == 0) {
    svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_void), nullptr);
    return;
  }
  u_int arg = 0;
  if (!svc_getargs(xprt, reinterpret_cast<xdrproc_t>(xdr_u_int), reinterpret_cast<char*>(&arg))) {
    svcerr_decode(xprt);
    return;
  }
  u_int result = arg + g_tirpc_offset;
  svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_u_int), reinterpret_cast<char*>(&result));
}

// The offset makes the result differ from the argument, 35 + 7 = 42, so an untouched or merely
// echoed value cannot pass.
TEST_F(SunRpcClientTest, CallsALibtirpcServer) {
  g_tirpc_offset = 7;
  testing::TirpcServer tirpc(kProg, 1, TirpcDispatch);
  ASSERT_NE(0, tirpc.port());
  MakeClient(tirpc.port());
  u_int arg = 35;
  Outcome out;
  auto call = Call(client_.get(), &arg, &out);
  ASSERT_TRUE(out.Wait());
  EXPECT_EQ(SunRpc::kResponseParsed, out.status);
  EXPECT_EQ(42u, out.result);
  // `tirpc` is destroyed at the end of this scope, before TearDown() runs, so the client is
  // released first.
  client_.reset();
}

// The xid is the low 32 bits of a 64-bit id. Id 2^32 + 5 would map to xid 5, which `held` still
// occupies, so the client moves on to 2^32 + 6 and xid 6. The second call is created but not sent.
TEST_F(SunRpcClientTest, XidsInUseAreSkippedAfterAWrap) {
  StartServer();
  MakeClient(listener_->port());
  u_int arg = 1;
  Outcome first;
  client_->SetNextSunRpcIdForTesting(5);
  SunRpc::Ptr held = Call(client_.get(), &arg, &first);  // xid 5 stays taken while held
  ASSERT_TRUE(first.Wait());
  client_->SetNextSunRpcIdForTesting((int64_t{1} << 32) + 5);
  SunRpc::Ptr next = client_->CreateSunRpc(kProg, 1, 1, &arg, reinterpret_cast<xdrproc_t>(xdr_u_int), nullptr,
                                           nullptr, nullptr, true, nullptr);
  EXPECT_EQ((int64_t{1} << 32) + 6, next->sunrpc_id);
  EXPECT_EQ(6u, next->request()->call_header()->rm_xid);
}

TEST_F(SunRpcClientTest, UnexpectedXidEndsTheConnection) {
  LogCapture log;
  std::atomic<int> terminations{0};
  StartServer([](const SunRpc::Ptr& call) {
    // The first call of a new client has xid 0, so this reply carries xid 1000, the number
    // expected in the log below.
    call->SendResponse(SunRpcServer::EncodeAccepted(call->request()->call_header()->rm_xid + 1000, SUCCESS));
  });
  SunRpcClient::Params params;
  params.terminate_cb = [&](SunRpcConnection::TerminateReason::Type r, std::shared_ptr<const TcpConnectionHandle>) {
    if (r == SunRpcConnection::TerminateReason::kProtocolError) terminations.fetch_add(1);
  };
  MakeClient(listener_->port(), params);
  u_int arg = 3;
  Outcome out;
  // With resending off, losing the connection completes the call instead of moving it to a new
  // connection.
  auto call = Call(client_.get(), &arg, &out, 5000, /*allow_resend=*/false);
  ASSERT_TRUE(out.Wait());
  EXPECT_EQ(SunRpc::kConnectionError, out.status);
  EXPECT_EQ(1, log.Count("Unexpected xid 1000 seen in response"));
  // Polled, because the termination callback may run after the call's own callback.
  ASSERT_TRUE(WaitFor([&] { return terminations.load() == 1; }));
}

// The first connection swallows the call and closes; later ones are served.
TEST_F(SunRpcClientTest, ResendOrConnectionErrorByAllowResend) {
  for (bool allow_resend : {true, false}) {
    // Each pass builds its own driver, server, listener and client, so `accepted` starts from 0
    // and the first connection is again the dropped one.
    ed_ = std::make_shared<thread::EventDriver>(4, "sunrpc_client_test");
    server_ = std::make_shared<SunRpcServer>(ed_, 0, 1, SunRpcServer::Params{});
    server_->RegisterService(kProg, 1, EchoHandler);
    std::atomic<int> accepted{0};
    listener_ = std::make_unique<LoopbackListener>([&](int fd) {
      if (accepted.fetch_add(1) == 0) {
        // Waits until the request has begun to arrive, so that the client loses the connection
        // after sending and not before.
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 5000);
        close(fd);
        return;
      }
      server_->AddConnection(fd);
    });
    MakeClient(listener_->port());
    u_int arg = 9;
    Outcome out;
    auto call = Call(client_.get(), &arg, &out, 10000, allow_resend);
    ASSERT_TRUE(out.Wait()) << allow_resend;
    if (allow_resend) {
      EXPECT_EQ(SunRpc::kResponseParsed, out.status);
      EXPECT_EQ(9u, out.result);
      // One connection dropped plus one that served the resent call.
      EXPECT_EQ(2, accepted.load());
    } else {
      EXPECT_EQ(SunRpc::kConnectionError, out.status);
    }
    // The listener's callback refers to `accepted`, a local of this pass, so everything is torn
    // down before the pass ends.
    client_.reset();
    listener_.reset();
    server_.reset();
    ed_->Shutdown();
  }
}

uint16_t ClosedPort() {
  // The port in `addr` is 0, so bind() picks a free one and getsockname() reads it back.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);  // nothing listens there now
  return ntohs(addr.sin_port);
}

TEST_F(SunRpcClientTest, ReconnectDelays) {
  struct Case {
    bool adaptive;
    int timeout_msecs;
    int min_delay;
    int max_delay;
  };
  // The adaptive delay needs both the flag and a deadline: without either, the delay is 251 ms.
  // With both, the accepted range lies around half of the 10000 ms deadline.
  for (const Case& c : {Case{true, 0, 251, 251}, Case{false, 10000, 251, 251}, Case{true, 10000, 4900, 5001}}) {
    FLAGS_sunrpc_client_enable_adaptive_connection_retry_duration = c.adaptive;
    std::mutex mu;
    std::vector<int> delays;
    // The observer refers to locals of this pass, so it is removed below, after the client that
    // triggers it is gone.
    SunRpcClient::SetAlarmObserverForTesting([&](int d) {
      std::lock_guard<std::mutex> lock(mu);
      delays.push_back(d);
    });
    SunRpcClient::Params params;
    params.retry_on_connect_failure = true;
    MakeClient(ClosedPort(), params);
    u_int arg = 1;
    Outcome out;
    auto call = Call(client_.get(), &arg, &out, c.timeout_msecs);
    // The first alarm may be the call's deadline; the reconnect comes after
    // the refusal.
    auto in_range = [&] {
      std::lock_guard<std::mutex> lock(mu);
      for (int d : delays) {
        if (d >= c.min_delay && d <= c.max_delay) return true;
      }
      return false;
    };
    EXPECT_TRUE(WaitFor(in_range, std::chrono::milliseconds(2000))) << c.adaptive << " " << c.timeout_msecs;
    client_.reset();
    SunRpcClient::SetAlarmObserverForTesting(nullptr);
    // Nothing ever accepted the connection, so it is the destruction of the client that completes
    // the call, with a connection error.
    EXPECT_TRUE(out.Wait());
    EXPECT_EQ(SunRpc::kConnectionError, out.status);
    // In the adaptive case the fixed delay must not have been used even once.
    if (c.min_delay > 251) {
      std::lock_guard<std::mutex> lock(mu);
      for (int d : delays) EXPECT_NE(251, d);
    }
  }
  FLAGS_sunrpc_client_enable_adaptive_connection_retry_duration = true;
}

// With default Params the refusal itself fails the call, well before its 5000 ms deadline would
// give kTimeout.
TEST_F(SunRpcClientTest, RefusedWithoutRetryFailsQueuedCalls) {
  MakeClient(ClosedPort());
  u_int arg = 1;
  Outcome out;
  auto call = Call(client_.get(), &arg, &out);
  ASSERT_TRUE(out.Wait());
  EXPECT_EQ(SunRpc::kConnectionError, out.status);
}

TEST_F(SunRpcClientTest, DeadlinePassesWhileAwaitingReply) {
  std::mutex mu;
  std::vector<SunRpc::Ptr> held;
  std::atomic<int> seen{0};
  StartServer([&](const SunRpc::Ptr& call) {
    // The first call is answered at once; later ones are parked in `held` and answered by the
    // test.
    if (seen.fetch_add(1) == 0) return EchoHandler(call);
    std::lock_guard<std::mutex> lock(mu);
    held.push_back(call);
  });
  MakeClient(listener_->port());
  // A first answered call brings the connection up, so the short deadline
  // below runs out while the reply is awaited, not while connecting.
  u_int warm_arg = 7;
  Outcome warm;
  auto warm_call = Call(client_.get(), &warm_arg, &warm);
  ASSERT_TRUE(warm.Wait());
  ASSERT_EQ(SunRpc::kResponseParsed, warm.status);
  u_int arg = 1;
  Outcome out;
  auto call = Call(client_.get(), &arg, &out, 100);
  ASSERT_TRUE(out.Wait());
  EXPECT_EQ(SunRpc::kTimeout, out.status);
  // The late reply is dropped; the connection stays up for the next call.
  {
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(1u, held.size());
    EchoHandler(held[0]);
  }
  // Gives the late reply time to arrive; the call must not complete a second time.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(1, out.calls);
  Outcome second;
  u_int arg2 = 2;
  auto call2 = Call(client_.get(), &arg2, &second, 100);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mu);
    return held.size() == 2;
  }));
  std::lock_guard<std::mutex> lock(mu);
  EchoHandler(held[1]);
  ASSERT_TRUE(second.Wait());
  EXPECT_EQ(SunRpc::kResponseParsed, second.status);
}

// The limit of 48 bytes lies between an ordinary request, 40 + 4 = 44, and the padded one, 44 + 8
// = 52. The first call must fail without harming the client, which the second then shows.
TEST_F(SunRpcClientTest, LargeRequestTimesOutUnsent) {
  StartServer();
  MakeClient(listener_->port());
  FLAGS_sunrpc_max_message_size = 48;
  u_int arg = 1;
  Outcome big;
  // The 40-byte header, the 4-byte argument and 8 more bytes of junk.
  SunRpc::Ptr call = client_->CreateSunRpc(kProg, 1, 1, &arg, reinterpret_cast<xdrproc_t>(xdr_u_int), &big.result,
                                           reinterpret_cast<xdrproc_t>(xdr_u_int), client_->auth_none(), true, nullptr);
  auto padded = std::make_shared<ZeroCopyBuffer>();
  padded->Append(*call->request()->header_body_zcbuf());
  padded->Append(std::string(8, 'x'));
  call->request()->set_header_body_zcbuf(padded, call->request()->header_size());
  call->SendRequest(
      [&big, call_ptr = call.get()] {
        std::lock_guard<std::mutex> lock(big.mu);
        big.status = call_ptr->status;
        big.done = true;
        big.cv.notify_all();
      },
      0);
  ASSERT_TRUE(big.Wait());
  EXPECT_EQ(SunRpc::kTimeout, big.status);
  Outcome ok;
  auto second = Call(client_.get(), &arg, &ok);
  ASSERT_TRUE(ok.Wait());
  EXPECT_EQ(SunRpc::kResponseParsed, ok.status);
  // The client is gone before the limit goes back up to 128 MiB for later tests.
  client_.reset();
  FLAGS_sunrpc_max_message_size = 134217728;
}

class SunRpcClientFaultTest : public thread::FaultSiteTest {
 protected:
  // The base class is torn down last, once no client or server is left that could reach a fault
  // site.
  void TearDown() override {
    client_.reset();
    listener_.reset();
    server_.reset();
    ed_->Shutdown();
    thread::FaultSiteTest::TearDown();
  }
  std::shared_ptr<thread::EventDriver> ed_ = std::make_shared<thread::EventDriver>(4, "sunrpc_fault_test");
  std::shared_ptr<SunRpcServer> server_;
  std::unique_ptr<LoopbackListener> listener_;
  std::unique_ptr<SunRpcClient> client_;
};

TEST_F(SunRpcClientFaultTest, ThreeFaultSites) {
  LogCapture log;
  server_ = std::make_shared<SunRpcServer>(ed_, 0, 1, SunRpcServer::Params{});
  server_->RegisterService(kProg, 1, EchoHandler);
  listener_ = std::make_unique<LoopbackListener>([this](int fd) { server_->AddConnection(fd); });
  client_ = std::make_unique<SunRpcClient>(ed_, Ip6Address("127.0.0.1"), listener_->port(), SunRpcClient::Params{});
  for (const char* site : {"request_delay", "response_delay", "rpc_error"}) {
    thread::FaultSiteRegistry::InsertFaultSiteToMap(thread::FaultSiteType::kErrorSite, "sunrpc_client", site, 1.0f,
                                                    0, 0);
  }
  // Zero delay keeps the test fast; the delay sites still log, which is what the counts below rely
  // on.
  FLAGS_sunrpc_client_error_injection_max_delay_msecs = 0;
  u_int arg = 4;
  Outcome out;
  auto call = Call(client_.get(), &arg, &out);
  ASSERT_TRUE(out.Wait());
  // The server would have echoed the value, so this status comes from the injected error.
  EXPECT_EQ(SunRpc::kConnectionError, out.status);
  EXPECT_EQ(1, out.calls);
  EXPECT_EQ(1, log.Count("milliseconds to RPC request to server IP=127.0.0.1"));
  EXPECT_EQ(1, log.Count("milliseconds to RPC response from server IP=127.0.0.1"));
  EXPECT_EQ(1, log.Count("Injecting error after "));
}

}  // namespace
}  // namespace velantra::net
