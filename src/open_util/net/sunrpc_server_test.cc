/*
 * Runs a SunRpcServer over loopback TCP and checks its replies, its limits on unanswered work, and
 * how it closes connections and shuts down. The fixture's Start builds the event driver, the
 * server and a listener that hands accepted sockets to AddConnection; a test then registers a
 * handler and talks to it through the system RPC library or a raw socket. Tests of limits park
 * calls in a vector and answer them later, sharing that vector with handler threads under one
 * mutex. Start must come before port() or RegisterService, because the server and listener are
 * null until then, and limits are set before Start.
 */
#include "open_util/net/sunrpc_server.h"

#include <poll.h>
#include <rpc/rpc.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "open_util/net/sunrpc_testing.h"
#include "open_util/thread/fault_site_registry.h"

namespace velantra::net {
namespace {

using testing::BigEndian;
using testing::EchoHandler;
using testing::EncodeCallMessage;
using testing::Hex;
using testing::LoopbackListener;
using testing::RawClient;
using testing::WaitFor;

constexpr uint32_t kProg = 0x20000123;

// A handler that keeps every call unanswered in `held`.
SunRpcServer::Handler Holder(std::mutex* mu, std::vector<SunRpc::Ptr>* held) {
  // The lambda captures bare pointers, so the mutex and the vector must outlive the calls that
  // reach this handler. Storing the shared pointer keeps the call alive until a test passes it to
  // EchoHandler.
  return [mu, held](const SunRpc::Ptr& call) {
    std::lock_guard<std::mutex> lock(*mu);
    held->push_back(call);
  };
}
// Returns a reader of the number of held calls. It takes the mutex itself, and std::mutex is not
// recursive, so a thread that already holds the mutex must not call it.
std::function<size_t()> Counter(std::mutex* mu, std::vector<SunRpc::Ptr>* held) {
  return [mu, held] {
    std::lock_guard<std::mutex> lock(*mu);
    return held->size();
  };
}

// Owns the driver, server and listener of one test. They stay null until Start, which lets a test
// change flags or fill in Params first.
class SunRpcServerTest : public ::testing::Test {
 protected:
  void Start(SunRpcServer::Params params = {}, int shards = 2) {
    ed_ = std::make_shared<thread::EventDriver>(4, "sunrpc_server_test");
    server_ = std::make_shared<SunRpcServer>(ed_, 0, shards, params);
    // The callback reads server_ when a socket is accepted, not when the lambda is made. The
    // listener is therefore created last and has to be destroyed before server_ is reset.
    listener_ = std::make_unique<LoopbackListener>([this](int fd) { server_->AddConnection(fd); });
  }
  void TearDown() override {
    // Tears down in the reverse order of Start: first no new sockets, then the server, then the
    // driver it was built on. Tests that have already reset the first two are fine, as resetting a
    // null pointer does nothing. ed_ is null when a test was skipped before Start.
    listener_.reset();
    server_.reset();
    if (ed_) ed_->Shutdown();
  }
  uint16_t port() const { return listener_->port(); }

  // With no arguments the message is ten 4-byte words, 40 bytes: xid, message type, RPC version,
  // program, version, procedure, then flavor and length for both credential and verifier. Tests
  // that frame messages by hand rely on that 40.
  static std::string NoneCall(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc = 1,
                              const std::string& args = "") {
    return EncodeCallMessage(xid, prog, vers, proc, _null_auth, _null_auth, args);
  }

  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<SunRpcServer> server_;
  std::unique_ptr<LoopbackListener> listener_;
};

TEST_F(SunRpcServerTest, LibtirpcClientCallsWithAuthNoneAndAuthUnix) {
  Start();
  std::atomic<int> unix_creds{0};
  std::string peer_ip;
  server_->RegisterService(kProg, 1, [&](const SunRpc::Ptr& call) {
    if (call->request()->auth_unix_parms()) unix_creds.fetch_add(1);
    // Written before EchoHandler answers, so the string is in place by the time the client's
    // blocking call returns.
    peer_ip = call->connection_handle->remote_endpoint()->ip().IpAddrStr();
    EchoHandler(call);
  });
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port());
  // RPC_ANYSOCK makes the library open and connect a socket of its own. Because the address
  // already holds a port, it does not ask the portmapper.
  int sock = RPC_ANYSOCK;
  CLIENT* clnt = clnttcp_create(&addr, kProg, 1, &sock, 0, 0);
  ASSERT_NE(nullptr, clnt) << clnt_spcreateerror("clnttcp_create");
  timeval timeout{5, 0};
  for (bool use_unix : {false, true}) {
    if (use_unix) {
      // The client handle does not free the auth object it points to, so the old one is destroyed
      // before the pointer is replaced. The second pass then sends AUTH_UNIX on the same
      // connection.
      auth_destroy(clnt->cl_auth);
      clnt->cl_auth = authunix_create_default();
    }
    u_int arg = use_unix ? 77 : 42;
    u_int result = 0;
    ASSERT_EQ(RPC_SUCCESS, clnt_call(clnt, 3, reinterpret_cast<xdrproc_t>(xdr_u_int),
                                     reinterpret_cast<char*>(&arg),
                                     reinterpret_cast<xdrproc_t>(xdr_u_int),
                                     reinterpret_cast<char*>(&result), timeout));
    EXPECT_EQ(arg, result);
  }
  // Two calls were made, but the AUTH_NONE one must leave auth_unix_parms() null.
  EXPECT_EQ(1, unix_creds.load());
  // The call came over an IPv4 socket: its peer reads as it was sent.
  EXPECT_EQ(peer_ip, "127.0.0.1");
  // A version the server lacks: the library reports the mismatch range.
  u_long vers2 = 2;
  // Changes the version on the open client, so the next call asks for version 2 while version 1
  // alone is registered.
  clnt_control(clnt, CLSET_VERS, reinterpret_cast<char*>(&vers2));
  u_int arg = 1;
  u_int result = 0;
  EXPECT_EQ(RPC_PROGVERSMISMATCH,
            clnt_call(clnt, 3, reinterpret_cast<xdrproc_t>(xdr_u_int), reinterpret_cast<char*>(&arg),
                      reinterpret_cast<xdrproc_t>(xdr_u_int), reinterpret_cast<char*>(&result), timeout));
  // This has to come before clnt_destroy, which frees the handle holding the cl_auth pointer but
  // not the auth object itself.
  auth_destroy(clnt->cl_auth);
  clnt_destroy(clnt);
}

TEST_F(SunRpcServerTest, MessageSplitIntoFragmentsOverRawSocket) {
  Start();
  server_->RegisterService(kProg, 1, EchoHandler);
  RawClient client(port());
  ASSERT_TRUE(client.connected());
  // 40 header bytes plus a 4-byte argument make 44. The cut at 10 falls inside the RPC version
  // word (bytes 8 to 11), so the server has to join the fragments before it can decode the header.
  const std::string call = NoneCall(11, kProg, 1, 1, BigEndian(0xabcdef01));
  // Three fragments, the middle one empty.
  ASSERT_TRUE(client.SendBytes(BigEndian(10) + call.substr(0, 10)));
  ASSERT_TRUE(client.SendBytes(BigEndian(0)));
  // The top bit marks the last fragment and the other 31 bits hold its length: 44 - 10 = 34 bytes,
  // so the mark is 0x80000022.
  ASSERT_TRUE(client.SendBytes(BigEndian(0x80000000u | (call.size() - 10)) + call.substr(10)));
  std::string reply;
  ASSERT_TRUE(client.ReadRecord(&reply));
  EXPECT_EQ(Hex(SunRpcServer::EncodeAccepted(11, SUCCESS)->ToString() + BigEndian(0xabcdef01)), Hex(reply));
}

TEST_F(SunRpcServerTest, DropSiteClosesConnectionsOfItsPortOnly) {
  // Restores the flags when the test ends, on an early return from a failed assertion too.
  gflags::FlagSaver saver;
  FLAGS_crash_injector_enabled = true;
  thread::ModuleInitializer_open_util_thread_crash_injector();
  Start();
  server_->RegisterService(kProg, 1, EchoHandler);
  // Site names contain the port, which is known only once Start has created the listener. The sum
  // below is an int, so the cast brings it back to 16 bits: port 65535 would give 0.
  const std::string site = SunRpcServer::DropRequestsSiteName(port());
  const std::string other = SunRpcServer::DropRequestsSiteName(static_cast<uint16_t>(port() + 1));
  for (const std::string& name : {site, other}) {
    thread::FaultSiteRegistry::InsertFaultSiteToMap(thread::FaultSiteType::kErrorSite,
                                                    "sunrpc_server", name, 0, 0, 0);
  }
  auto set = [](const std::string& name, float p) {
    thread::FaultSiteRegistry::SetFaultSiteProperties(thread::FaultSiteType::kErrorSite,
                                                      "sunrpc_server", name, p, 0, 0, 0);
  };
  // Opens a new connection for each try, since a cut one is closed by the server. The xid doubles
  // as the argument, so a reply to some other call cannot match. The chain stops at the first step
  // that fails and returns false.
  auto echoed = [this](uint32_t xid) {
    RawClient client(port());
    std::string reply;
    return client.connected() &&
           client.SendRecord(NoneCall(xid, kProg, 1, 1, BigEndian(xid))) &&
           client.ReadRecord(&reply) &&
           reply == SunRpcServer::EncodeAccepted(xid, SUCCESS)->ToString() + BigEndian(xid);
  };
  set(other, 1.0f);
  EXPECT_TRUE(echoed(1)) << "another port's site cut this one";
  set(site, 1.0f);
  {
    // Connecting still works while the site is on; it is the request that gets the connection
    // closed, so the send is asserted and the close is expected after it.
    RawClient client(port());
    ASSERT_TRUE(client.SendRecord(NoneCall(2, kProg, 1, 1, BigEndian(2))));
    EXPECT_TRUE(client.SeesClose()) << "a cut-off server answered";
  }
  set(site, 0.0f);
  EXPECT_TRUE(echoed(3)) << "a healed server stays cut off";
  // The sites are set through static registry functions and are not flags, so FlagSaver does not
  // undo them.
  for (const std::string& name : {site, other}) {
    thread::FaultSiteRegistry::DisableFaultSites(thread::FaultSiteType::kErrorSite,
                                                 "sunrpc_server", name);
  }
}

TEST_F(SunRpcServerTest, RefusalsTable) {
  Start();
  // Versions 1 and 3 leave a gap at 2. A call for version 2 lies inside the registered range and
  // still has to get PROG_MISMATCH, with 1 and 3 as the lowest and highest version.
  server_->RegisterService(100, 1, EchoHandler);
  server_->RegisterService(100, 3, EchoHandler);
  RawClient client(port());
  ASSERT_TRUE(client.connected());
  opaque_auth flavor3{static_cast<enum_t>(3), nullptr, 0};
  opaque_auth gss{static_cast<enum_t>(6), nullptr, 0};
  std::string v3 = NoneCall(4, 100, 1);
  // Bytes 8 to 11 hold the RPC version in big-endian order, so changing byte 11 turns version 2
  // into version 3.
  v3[11] = 3;
  // One call and the exact bytes expected back. The xid differs in each row, so a reply that
  // belongs to another row shows up as a mismatch.
  struct Case {
    const char* name;
    std::string call;
    std::string reply;
  };
  const Case cases[] = {
      {"flavor 3", EncodeCallMessage(1, 100, 1, 1, flavor3, _null_auth),
       SunRpcServer::EncodeDeniedAuthError(1, AUTH_BADCRED)->ToString()},
      {"RPCSEC_GSS", EncodeCallMessage(2, 100, 1, 1, gss, _null_auth),
       SunRpcServer::EncodeDeniedAuthError(2, AUTH_BADCRED)->ToString()},
      {"unregistered program", NoneCall(3, 101, 1), SunRpcServer::EncodeAccepted(3, PROG_UNAVAIL)->ToString()},
      {"rpc version 3", v3, SunRpcServer::EncodeDeniedRpcMismatch(4)->ToString()},
      {"missing version", NoneCall(5, 100, 2),
       SunRpcServer::EncodeAccepted(5, PROG_MISMATCH, 1, 3)->ToString()},
      {"AUTH_NONE passes", NoneCall(6, 100, 3, 1, "abcd"),
       SunRpcServer::EncodeAccepted(6, SUCCESS)->ToString() + "abcd"},
  };
  // The rows share one connection, which also shows that a refusal leaves it open. Failed sends
  // and reads stop the test, because each later reply would otherwise be compared with the wrong
  // row.
  for (const Case& c : cases) {
    ASSERT_TRUE(client.SendRecord(c.call)) << c.name;
    std::string reply;
    ASSERT_TRUE(client.ReadRecord(&reply)) << c.name;
    EXPECT_EQ(Hex(c.reply), Hex(reply)) << c.name;
  }
  // Once its last version is gone the program itself is unknown, so version 3 now gets
  // PROG_UNAVAIL and not PROG_MISMATCH.
  server_->UnregisterService(100, 1);
  server_->UnregisterService(100, 3);
  ASSERT_TRUE(client.SendRecord(NoneCall(7, 100, 3)));
  std::string reply;
  ASSERT_TRUE(client.ReadRecord(&reply));
  EXPECT_EQ(Hex(SunRpcServer::EncodeAccepted(7, PROG_UNAVAIL)->ToString()), Hex(reply));
}

TEST_F(SunRpcServerTest, BadInputClosesTheConnection) {
  std::mutex mu;
  std::vector<SunRpcConnection::TerminateReason::Type> reasons;
  SunRpcServer::Params params;
  // The callback may run on another thread, hence the lock around the vector.
  params.connection_terminated_cb = [&](SunRpcConnection::TerminateReason::Type r,
                                        std::shared_ptr<const TcpConnectionHandle>) {
    std::lock_guard<std::mutex> lock(mu);
    reasons.push_back(r);
  };
  Start(params);
  server_->RegisterService(kProg, 1, EchoHandler);
  // The first input is a well-formed record of 4 bytes, too short for a call header. The second
  // announces 0x7fffffff bytes and sends one, so the server has to refuse it on the length alone;
  // waiting for the rest would leave the connection open.
  const std::string inputs[] = {
      BigEndian(0x80000004) + "junk",                  // not a call
      BigEndian(0x80000000u | 0x7fffffffu) + "x",      // larger than the limit
  };
  for (const std::string& input : inputs) {
    RawClient client(port());
    ASSERT_TRUE(client.SendBytes(input));
    EXPECT_TRUE(client.SeesClose());
  }
  // A client can see its socket close before the callback has run, so the count is polled.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mu);
    return reasons.size() == 2;
  }));
  EXPECT_EQ(SunRpcConnection::TerminateReason::kProtocolError, reasons[0]);
  EXPECT_EQ(SunRpcConnection::TerminateReason::kProtocolError, reasons[1]);
}

TEST_F(SunRpcServerTest, AnswersLeaveLowestReadyRequestFirst) {
  Start();
  std::mutex mu;
  std::vector<SunRpc::Ptr> held;
  server_->RegisterService(kProg, 1, Holder(&mu, &held));
  RawClient client(port());
  // Each mark is 0x80000028: last fragment, 40 bytes. The three calls go out in one send, so the
  // server has to split them itself.
  ASSERT_TRUE(client.SendBytes(BigEndian(0x80000000u | 40) + NoneCall(1, kProg, 1) +
                               BigEndian(0x80000000u | 40) + NoneCall(2, kProg, 1) +
                               BigEndian(0x80000000u | 40) + NoneCall(3, kProg, 1)));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mu);
    return held.size() == 3;
  }));
  // Held to the end of the test. That blocks no handler, since the three calls sent have all
  // arrived.
  std::lock_guard<std::mutex> lock(mu);
  // Handlers run on several threads: put the calls back in request order.
  std::sort(held.begin(), held.end(), [](const SunRpc::Ptr& a, const SunRpc::Ptr& b) {
    return a->request()->call_header()->rm_xid < b->request()->call_header()->rm_xid;
  });
  // After sorting, held[2] is xid 3. Its reply has to come at once even though calls 1 and 2 are
  // still open; replies are not kept back to match request order.
  EchoHandler(held[2]);
  std::string reply;
  ASSERT_TRUE(client.ReadRecord(&reply));
  EXPECT_EQ(BigEndian(3), reply.substr(0, 4));
  // Two answers made back to back on different threads may become ready in
  // either order, so each is read before the next is made.
  EchoHandler(held[0]);
  ASSERT_TRUE(client.ReadRecord(&reply));
  EXPECT_EQ(BigEndian(1), reply.substr(0, 4));
  EchoHandler(held[1]);
  ASSERT_TRUE(client.ReadRecord(&reply));
  EXPECT_EQ(BigEndian(2), reply.substr(0, 4));
}

TEST_F(SunRpcServerTest, PerConnectionBoundStopsReadingUntilAnAnswerIsWritten) {
  LogCapture log;
  SunRpcServer::Params params;
  params.max_unresponded_requests = 2;
  Start(params, 1);
  std::mutex mu;
  std::vector<SunRpc::Ptr> held;
  server_->RegisterService(kProg, 1, Holder(&mu, &held));
  auto count = Counter(&mu, &held);
  RawClient client(port());
  ASSERT_TRUE(client.SendRecord(NoneCall(1, kProg, 1)));
  ASSERT_TRUE(client.SendRecord(NoneCall(2, kProg, 1)));
  ASSERT_TRUE(WaitFor([&] { return count() == 2; }));
  // The bound of 2 is reached, so this call should stay unread in the socket. Nothing signals that
  // a call was not delivered, so the test waits 200 ms and checks that the count is still 2.
  ASSERT_TRUE(client.SendRecord(NoneCall(3, kProg, 1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(2u, count());
  // The message is expected once for the one time reading stops, not once for each waiting call.
  EXPECT_EQ(1, log.Count("Skipping watching for EPOLLIN events for connection from "));
  {
    // The lock must end with this block: the handler for call 3 needs it, and so does count() in
    // the wait below.
    std::lock_guard<std::mutex> lock(mu);
    EchoHandler(held[0]);
  }
  std::string reply;
  ASSERT_TRUE(client.ReadRecord(&reply));
  ASSERT_TRUE(WaitFor([&] { return count() == 3; }));
  EXPECT_EQ(1, log.Count("Resuming watching for EPOLLIN events for connection "));
  std::lock_guard<std::mutex> lock(mu);
  // Calls 2 and 3 are answered so that none is left open at teardown.
  EchoHandler(held[1]);
  EchoHandler(held[2]);
}

TEST_F(SunRpcServerTest, AllConnectionsBoundOverTwoConnections) {
  LogCapture log;
  SunRpcServer::Params params;
  // The bound covers the whole server, so neither connection reaches it alone: each contributes 5
  // of the 10 calls.
  params.max_unresponded_requests_all_connections = 10;
  Start(params, 2);
  std::mutex mu;
  std::vector<SunRpc::Ptr> held;
  server_->RegisterService(kProg, 1, Holder(&mu, &held));
  auto count = Counter(&mu, &held);
  RawClient a(port());
  RawClient b(port());
  // Waiting after each send fixes the order of arrival. In round i the count reaches 2i + 1 after
  // a's call and 2i + 2 after b's, so the last round ends at 9 and then 10.
  for (uint32_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(a.SendRecord(NoneCall(i, kProg, 1)));
    ASSERT_TRUE(WaitFor([&] { return count() == 2 * i + 1; }));
    ASSERT_TRUE(b.SendRecord(NoneCall(100 + i, kProg, 1)));
    ASSERT_TRUE(WaitFor([&] { return count() == 2 * i + 2; }));
  }
  // Calls 11 and 12, one on each connection, have to stay unread, which shows that both
  // connections were stopped.
  ASSERT_TRUE(a.SendRecord(NoneCall(50, kProg, 1)));
  ASSERT_TRUE(b.SendRecord(NoneCall(150, kProg, 1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(10u, count());
  EXPECT_EQ(1, log.Count("Skipping watching for EPOLLIN events for sunrpc server "));
  {
    std::lock_guard<std::mutex> lock(mu);
    EchoHandler(held[0]);
  }
  // One answer leaves 9 open, which is below 10, so reading resumes. The comparison is >= because
  // both waiting calls may have come in by the time of the poll.
  ASSERT_TRUE(WaitFor([&] { return count() >= 11; }));
  EXPECT_EQ(1, log.Count("Resuming watching for EPOLLIN events for sunrpc server "));
  // Answer everything so that both connections drain.
  ASSERT_TRUE(WaitFor([&] {
    // This condition also does work: each poll answers the calls that are in, which makes room for
    // any still waiting. Slots are emptied but not erased, so no call is answered twice and the
    // size can still reach 12. Index 0 is left out because it was answered above.
    std::lock_guard<std::mutex> lock(mu);
    for (size_t i = 1; i < held.size(); ++i) {
      if (held[i]) EchoHandler(held[i]);
      held[i].reset();
    }
    return held.size() == 12;
  }));
}

TEST_F(SunRpcServerTest, IdleAlarmPeriodAndClose) {
  std::mutex mu;
  std::vector<int> delays;
  // The observer is set through a static function and captures locals by reference, so it has to
  // be removed before they go out of scope.
  SunRpcServer::SetIdleAlarmObserverForTesting([&](int d) {
    std::lock_guard<std::mutex> lock(mu);
    delays.push_back(d);
  });
  {
    // A server with default Params is expected to report one delay of 60000 ms. There is no wait,
    // so the report must come from within the constructor.
    auto ed = std::make_shared<thread::EventDriver>(1, "idle60");
    SunRpcServer::Params params;
    SunRpcServer server(ed, 0, 1, params);
    // Declared after the server and therefore released before the server's destructor runs.
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(std::vector<int>{60000}, delays);
    // Empties the list so that entries 0 and 1 below belong to the server made by Start.
    delays.clear();
  }
  SunRpcServer::Params params;
  params.idle_timeout_secs = 1;
  Start(params, 1);
  server_->RegisterService(kProg, 1, EchoHandler);
  RawClient client(port());
  ASSERT_TRUE(client.SendRecord(NoneCall(1, kProg, 1)));
  std::string reply;
  ASSERT_TRUE(client.ReadRecord(&reply));
  EXPECT_TRUE(client.SeesClose());  // within the 5 s read timeout
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mu);
    return delays.size() >= 2;
  }));
  // Removed before the lock is taken and the list is read, while mu and delays still exist.
  SunRpcServer::SetIdleAlarmObserverForTesting(nullptr);
  std::lock_guard<std::mutex> lock(mu);
  // With a 1 s idle timeout the first delay is the full 1000 ms and the next one 500 ms.
  EXPECT_EQ(1000, delays[0]);
  EXPECT_EQ(500, delays[1]);
}

TEST_F(SunRpcServerTest, DestructionEndsConnectionsWithShuttingDown) {
  LogCapture log;
  std::atomic<int> shutting_down{0};
  SunRpcServer::Params params;
  // Inline callbacks have finished by the time server_.reset() returns, so the counts below are
  // checked without polling.
  params.run_connection_terminated_cb_inline = true;
  params.connection_terminated_cb = [&](SunRpcConnection::TerminateReason::Type r,
                                        std::shared_ptr<const TcpConnectionHandle>) {
    if (r == SunRpcConnection::TerminateReason::kShuttingDown) shutting_down.fetch_add(1);
  };
  Start(params);
  server_->RegisterService(kProg, 1, EchoHandler);
  RawClient a(port());
  RawClient b(port());
  std::string reply;
  // A connect can succeed while the socket still waits in the kernel's queue. A full round trip on
  // each client proves that the server has the connection before it is destroyed.
  ASSERT_TRUE(a.SendRecord(NoneCall(1, kProg, 1)));
  ASSERT_TRUE(a.ReadRecord(&reply));
  ASSERT_TRUE(b.SendRecord(NoneCall(1, kProg, 1)));
  ASSERT_TRUE(b.ReadRecord(&reply));
  listener_.reset();
  server_.reset();
  EXPECT_EQ(2, shutting_down.load());
  EXPECT_EQ(2, log.Count("reason=Shutting down"));
  EXPECT_TRUE(a.SeesClose());
}

TEST_F(SunRpcServerTest, ConnectionCapRefusesFurtherSockets) {
  FLAGS_sunrpc_server_max_connections = 1;
  Start();
  server_->RegisterService(kProg, 1, EchoHandler);
  RawClient a(port());
  std::string reply;
  // The answered call shows that a already occupies the single slot. Without it, b might be the
  // one that is accepted.
  ASSERT_TRUE(a.SendRecord(NoneCall(1, kProg, 1)));
  ASSERT_TRUE(a.ReadRecord(&reply));
  RawClient b(port());
  EXPECT_TRUE(b.SeesClose());
  EXPECT_EQ(1, server_->NumConnections());
  // The server goes away before the flag is put back, so it does not see the limit change while it
  // runs.
  listener_.reset();
  server_.reset();
  FLAGS_sunrpc_server_max_connections = 10000;
}

TEST_F(SunRpcServerTest, ByteCapStopsReadingUntilAnswered) {
  FLAGS_sunrpc_server_max_unresponded_bytes = 100;
  Start({}, 1);
  std::mutex mu;
  std::vector<SunRpc::Ptr> held;
  server_->RegisterService(kProg, 1, Holder(&mu, &held));
  auto count = Counter(&mu, &held);
  RawClient client(port());
  // The call is 40 + 100 = 140 bytes, over the cap of 100 by itself. It is still delivered; what
  // the cap stops is reading the next one.
  ASSERT_TRUE(client.SendRecord(NoneCall(1, kProg, 1, 1, std::string(100, 'a'))));
  ASSERT_TRUE(WaitFor([&] { return count() == 1; }));
  ASSERT_TRUE(client.SendRecord(NoneCall(2, kProg, 1)));
  // Call 2 is only 40 bytes, but it has to wait because the 140 unanswered bytes are still
  // counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(1u, count());
  {
    std::lock_guard<std::mutex> lock(mu);
    EchoHandler(held[0]);
  }
  // Answering call 1 releases its bytes, which lets the server read call 2 without any further
  // input from the client.
  ASSERT_TRUE(WaitFor([&] { return count() == 2; }));
  {
    std::lock_guard<std::mutex> lock(mu);
    EchoHandler(held[1]);
    // Drops the test's references to the calls before the server is destroyed.
    held.clear();
  }
  listener_.reset();
  server_.reset();
  FLAGS_sunrpc_server_max_unresponded_bytes = 1LL << 30;
}

// True when the peer closed `fd` within `msecs`.
bool ClosedWithin(int fd, int msecs) {
  pollfd p = {fd, POLLIN, 0};
  // A timeout gives 0 and an error gives -1; both are reported as not closed.
  if (poll(&p, 1, msecs) != 1) return false;
  char c;
  // A closed socket also polls as readable. recv then gives 0 for an orderly end or -1 for a
  // reset, while real data gives 1 and means the socket is open. That byte is consumed, so use
  // this where no reply is expected.
  return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// A peer that trickles a message byte by byte keeps the connection active
// but never finishes: the read deadline closes it. A caller whose messages
// each arrive promptly stays, however long it stays.
TEST_F(SunRpcServerTest, SlowPartialMessageClosedAtReadDeadline) {
  gflags::FlagSaver saver;
  FLAGS_sunrpc_server_request_read_timeout_secs = 1;
  Start({}, 1);
  server_->RegisterService(kProg, 1, EchoHandler);
  // Opened before the slow client, so that this connection is older than the 1 s deadline when it
  // is used again at the end.
  RawClient prompt(port());
  std::string reply;
  ASSERT_TRUE(prompt.SendRecord(NoneCall(1, kProg, 1)));
  ASSERT_TRUE(prompt.ReadRecord(&reply));

  RawClient slow(port());
  // 40 + 200 = 240 bytes of message and a 4-byte mark make 244. The loop below stops one byte
  // short, so at most 243 are sent and the message cannot complete, whatever the timing.
  const std::string call = NoneCall(2, kProg, 1, 1, std::string(200, 'a'));
  const std::string framed = BigEndian(0x80000000u | static_cast<uint32_t>(call.size())) + call;
  bool closed = false;
  // 100 ms a byte: the whole message would take over 20 s.
  for (size_t i = 0; i + 1 < framed.size() && !closed; ++i) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error; the default SIGPIPE would
    // kill the test process.
    if (send(slow.fd(), framed.data() + i, 1, MSG_NOSIGNAL) != 1) break;
    // Serves both as the check for a close and as the 100 ms pause between bytes.
    closed = ClosedWithin(slow.fd(), 100);
  }
  EXPECT_TRUE(closed) << "a message trickled for 20 s was still being read";

  // More than the deadline after its first call.
  ASSERT_TRUE(prompt.SendRecord(NoneCall(3, kProg, 1)));
  EXPECT_TRUE(prompt.ReadRecord(&reply));
}

// Incomplete messages over all connections may hold only so much: past
// the cap the connection holding the most is closed, the others stay.
TEST_F(SunRpcServerTest, IncompleteMessageCapClosesTheLargest) {
  gflags::FlagSaver saver;
  FLAGS_sunrpc_server_max_incomplete_message_bytes = 64 << 10;
  Start({}, 2);
  server_->RegisterService(kProg, 1, EchoHandler);
  // A header announcing 1 MiB, then `bytes` of it.
  auto begin = [](RawClient* client, size_t bytes) {
    // The mark is 0x80100000. The test sends far less than the 1 MiB it announces, so these
    // messages stay incomplete and their bytes stay counted.
    return client->SendBytes(BigEndian(0x80000000u | (1u << 20)) + std::string(bytes, 'x'));
  };
  RawClient big(port()), small(port()), third(port());
  ASSERT_TRUE(begin(&big, 40 << 10));
  // The match is exact, 40960 bytes, so the 4-byte mark is not part of the count. Waiting here
  // makes sure big is counted before the others begin.
  ASSERT_TRUE(WaitFor([&] { return server_->IncompleteMessageBytes() == (40 << 10); }));
  ASSERT_TRUE(begin(&small, 10 << 10));
  ASSERT_TRUE(WaitFor([&] { return server_->IncompleteMessageBytes() == (50 << 10); }));
  ASSERT_TRUE(begin(&third, 20 << 10));  // 70 KiB in all
  // 70 KiB exceeds the 64 KiB cap. Although third's bytes crossed it, big is closed because it
  // holds 40 KiB against 10 and 20.
  EXPECT_TRUE(big.SeesClose());
  // Closing big gives back its share: 70 - 40 = 30 KiB, held by small and third.
  EXPECT_TRUE(WaitFor([&] { return server_->IncompleteMessageBytes() == (30 << 10); }))
      << server_->IncompleteMessageBytes();
  EXPECT_TRUE(WaitFor([&] { return server_->NumConnections() == 2; }));
  // The server goes on serving.
  RawClient caller(port());
  std::string reply;
  ASSERT_TRUE(caller.SendRecord(NoneCall(1, kProg, 1)));
  EXPECT_TRUE(caller.ReadRecord(&reply));
}

TEST_F(SunRpcServerTest, AllRespondedNotifierFiresOnce) {
  Start();
  std::atomic<int> fired{0};
  // No call has been received, so nothing is unanswered and the notifier has to fire without any
  // traffic.
  server_->RegisterAllRespondedNotifier([&] { fired.fetch_add(1); });
  ASSERT_TRUE(WaitFor([&] { return fired.load() == 1; }));
  // A second registration stops the process even though the first notifier has already fired.
  // EXPECT_DEATH runs the statement in a child process, so this server is unaffected.
  EXPECT_DEATH(server_->RegisterAllRespondedNotifier([] {}), "Check failed: !all_responded_notifier_");
}

// rpcinfo's null-procedure ping against programs we do not serve.
TEST_F(SunRpcServerTest, RpcinfoSeesProgUnavailAndMismatch) {
  if (access("/usr/sbin/rpcinfo", X_OK) != 0) GTEST_SKIP() << "rpcinfo (package rpcbind) is not installed";
  // rpcinfo asks the portmapper before it honours -n.
  {
    // Connecting is the whole probe. The block closes the socket again before rpcinfo runs.
    RawClient portmapper(111);
    if (!portmapper.connected()) GTEST_SKIP() << "rpcinfo needs a portmapper on 127.0.0.1:111";
  }
  Start();
  server_->RegisterService(kProg, 1, EchoHandler);
  auto run = [&](const std::string& args) {
    // The port is passed with -n, and stderr is merged into stdout because popen reads stdout
    // alone.
    std::string cmd = "/usr/sbin/rpcinfo -n " + std::to_string(port()) + " -t 127.0.0.1 " + args + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[512];
    while (fgets(buf, sizeof(buf), p)) out += buf;
    pclose(p);
    return out;
  };
  EXPECT_NE(std::string::npos, run("536871203 1").find("Program unavailable")) << run("536871203 1");
  const std::string mismatch = run(std::to_string(kProg) + " 5");
  EXPECT_NE(std::string::npos, mismatch.find("program " + std::to_string(kProg) + " version 1 ready"))
      << mismatch;
}

}  // namespace
}  // namespace velantra::net
