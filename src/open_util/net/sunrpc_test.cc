/*
 * Checks the SunRpc call object, the server's reply encodings and SunRpcConnection's record
 * marking and health sampling, without an event loop. Calls are encoded with the system RPC
 * library and parsed back, and replies are compared with fixed bytes. Connection tests work on a
 * real loopback TCP pair: the connection under test owns one end, the test reads and writes the
 * other, and it calls the epoll handlers itself, so the steps run in a fixed order on one thread.
 * Health tests replace the kernel's answers through a static probe, which has to be cleared before
 * other tests use a connection.
 */
#include "open_util/net/sunrpc.h"

#include <rpc/rpc.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/monotonic_time.h"
#include "open_util/net/sunrpc_connection.h"
#include "open_util/net/sunrpc_server.h"
#include "open_util/net/sunrpc_testing.h"

namespace velantra::net {
namespace {

std::string Hex(const ZeroCopyBuffer& buf) { return testing::Hex(buf.ToString()); }

// A call message encoded the way a client does it.
ZeroCopyBuffer::Ptr EncodeCall(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc, AUTH* auth) {
  // The auth object supplies both credential and verifier, so its kind decides the header size.
  // The caller still owns it and must destroy it.
  return ZeroCopyBuffer::FromString(testing::EncodeCallMessage(xid, prog, vers, proc, auth->ah_cred, auth->ah_verf));
}

TEST(SunRpcTest, AuthNoneCallHeaderIs40BytesAndParses) {
  AUTH* none = authnone_create();
  auto buf = EncodeCall(7, 0x23456789, 1, 2, none);
  // Ten 4-byte words: six for the call, then flavor and length for an empty credential and an
  // empty verifier.
  EXPECT_EQ(40, buf->size());
  EXPECT_EQ(
      "00 00 00 07 00 00 00 00 00 00 00 02 23 45 67 89 00 00 00 01 00 00 00 02 "
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
      Hex(*buf));
  // The first argument makes this a server-side call, which Parse requires; on a client-side call
  // it stops the process.
  auto call = SunRpc::CreatePtr(true, 0);
  EXPECT_EQ(SunRpc::kResponseAwaited, call->status);
  EXPECT_EQ(0, call->request()->deadline_usecs);
  EXPECT_TRUE(call->request()->allow_resend);
  EXPECT_FALSE(call->connection_handle);
  ASSERT_TRUE(call->request()->Parse(buf));
  // Equal to the buffer size because no arguments follow; with arguments, this is where they would
  // start.
  EXPECT_EQ(40u, call->request()->header_size());
  EXPECT_EQ(7u, call->request()->call_header()->rm_xid);
  EXPECT_EQ(2u, call->request()->call_header()->rm_call.cb_proc);
  EXPECT_FALSE(call->request()->auth_unix_parms());
  AUTH_DESTROY(none);
}

TEST(SunRpcTest, ParsesAuthUnixAndRefusesMalformedBodies) {
  gid_t groups[] = {5, 6};
  AUTH* unix_auth = authunix_create(const_cast<char*>("host-a"), 1000, 100, 2, groups);
  auto good = EncodeCall(1, 100, 1, 0, unix_auth);
  auto call = SunRpc::CreatePtr(true, 0);
  ASSERT_TRUE(call->request()->Parse(good));
  ASSERT_TRUE(call->request()->auth_unix_parms());
  EXPECT_STREQ("host-a", call->request()->auth_unix_parms()->aup_machname);
  EXPECT_EQ(1000u, call->request()->auth_unix_parms()->aup_uid);
  EXPECT_EQ(2u, call->request()->auth_unix_parms()->aup_len);

  // A credential body that claims a 300-byte machine name.
  std::string bytes = good->ToString();
  // After six words of call header come credential flavor (24), credential length (28), stamp (32)
  // and the machine name's length at 36. The new bytes 00 00 01 2c make it 300, while the whole
  // credential body is 36 bytes, so Parse has to refuse it and not read past the body.
  bytes[36] = 0;
  bytes[37] = 0;
  bytes[38] = 1;
  bytes[39] = 0x2c;
  auto bad = SunRpc::CreatePtr(true, 1);
  EXPECT_FALSE(bad->request()->Parse(ZeroCopyBuffer::FromString(bytes)));
  // Truncated header.
  auto cut = SunRpc::CreatePtr(true, 2);
  // 20 bytes end just before the procedure number, so the header cannot be complete.
  EXPECT_FALSE(cut->request()->Parse(ZeroCopyBuffer::FromString(good->ToString().substr(0, 20))));
  AUTH_DESTROY(unix_auth);
}

TEST(SunRpcTest, OtherRpcVersionParsesForAMismatchAnswer) {
  AUTH* none = authnone_create();
  std::string bytes = EncodeCall(9, 100, 1, 0, none)->ToString();
  bytes[11] = 3;  // RPC version 3
  auto call = SunRpc::CreatePtr(true, 0);
  // Parse accepts a foreign RPC version on purpose: the mismatch reply needs the caller's xid,
  // which a plain failure would not give.
  ASSERT_TRUE(call->request()->Parse(ZeroCopyBuffer::FromString(bytes)));
  EXPECT_EQ(3u, call->request()->call_header()->rm_call.cb_rpcvers);
  EXPECT_EQ(9u, call->request()->call_header()->rm_xid);
  AUTH_DESTROY(none);
}

TEST(SunRpcTest, SendRequestSetsSteadyDeadlineAndConsumesSendFunction) {
  // Zero and negative timeouts both mean no deadline, stored as 0. The third is in milliseconds:
  // 1500 becomes 1500000 microseconds.
  for (int timeout : {0, -5, 1500}) {
    auto call = SunRpc::CreatePtr(false, 3);
    int sends = 0;
    call->request()->set_send_func([&](const SunRpc::Ptr& c, std::function<void()> done) {
      EXPECT_EQ(call, c);
      ++sends;
      done();
    });
    bool done = false;
    // The deadline is now + 1500000 for some moment inside SendRequest. Clock readings from before
    // and after the call bound it, so the test does not depend on how long the call takes.
    const int64_t before = MonotonicTime::NowUsecs();
    call->SendRequest([&] { done = true; }, timeout);
    EXPECT_TRUE(done);
    EXPECT_EQ(1, sends);
    // Sending uses up the function. That is what makes a second SendRequest fail its check.
    EXPECT_FALSE(call->request()->has_send_func());
    if (timeout <= 0) {
      EXPECT_EQ(0, call->request()->deadline_usecs);
    } else {
      EXPECT_GE(call->request()->deadline_usecs, before + 1500000);
      EXPECT_LE(call->request()->deadline_usecs, MonotonicTime::NowUsecs() + 1500000);
    }
  }
}

TEST(SunRpcTest, SecondSendStops) {
  auto call = SunRpc::CreatePtr(false, 0);
  // This function ignores its callback, so the request counts as sent without ever being reported
  // done.
  call->request()->set_send_func([](const SunRpc::Ptr&, std::function<void()>) {});
  call->SendRequest(nullptr, 0);
  EXPECT_DEATH(call->SendRequest(nullptr, 0), "Check failed: send_func_ ");
  // The call is made as a client, and Parse checks the side before it looks at the buffer.
  EXPECT_DEATH(SunRpc::CreatePtr(false, 0)->request()->Parse(std::make_shared<ZeroCopyBuffer>()),
               "Check failed: owner_->is_server_ ");
}

TEST(SunRpcTest, SendResponseKeepsEarlierBufferWhenGivenNone) {
  auto call = SunRpc::CreatePtr(true, 0);
  call->response()->set_reply_zcbuf(ZeroCopyBuffer::FromString("earlier"));
  std::string sent;
  call->response()->set_send_func([&](const SunRpc::Ptr& c) { sent = c->response()->reply_zcbuf()->ToString(); });
  // A null buffer means the one set earlier is to be sent; it does not clear it.
  call->SendResponse(nullptr);
  EXPECT_EQ("earlier", sent);
}

TEST(SunRpcTest, DestructorActionRunsLastSetOnceWhenLastHolderGoes) {
  std::vector<int> runs;
  std::shared_ptr<SunRpc::ScopedRunner> share;
  {
    auto call = SunRpc::CreatePtr(false, 0);
    call->SetDestructorAction([&] { runs.push_back(1); });
    // Replaces the first action without running it, so 1 must not appear in the list.
    call->SetDestructorAction([&] { runs.push_back(2); });
    // A second holder of the action. It outlives the call, so the end of the block must not run
    // the action; the reset below lets go of the last reference and does.
    share = call->destructor_action();
  }
  EXPECT_TRUE(runs.empty());
  share.reset();
  EXPECT_EQ(std::vector<int>{2}, runs);
}

TEST(SunRpcTest, StatusNames) {
  std::ostringstream os;
  // 7 has no name, so the text falls back to the number and the process goes on.
  os << SunRpc::kTimeout << "," << static_cast<SunRpc::Status>(7);
  EXPECT_EQ("kTimeout,Unknown SunRpc status 7", os.str());
}

// Every reply form the server writes, byte for byte.
TEST(SunRpcTest, ReplyFormsGoldenBytes) {
  struct Case {
    const char* name;
    ZeroCopyBuffer::Ptr buf;
    const char* hex;
  };
  // Word 2 is 1 for a reply, and word 3 is 0 for accepted or 1 for denied. Accepted replies then
  // carry an empty 8-byte verifier before the status, 24 bytes in all, and PROG_MISMATCH adds the
  // lowest and highest version for 32. Denied replies have no verifier: the RPC mismatch takes 24
  // bytes with its range of 2 to 2, the auth error 20.
  const Case cases[] = {
      {"SUCCESS", SunRpcServer::EncodeAccepted(5, SUCCESS),
       "00 00 00 05 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"PROG_UNAVAIL", SunRpcServer::EncodeAccepted(5, PROG_UNAVAIL),
       "00 00 00 05 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"},
      {"PROG_MISMATCH", SunRpcServer::EncodeAccepted(5, PROG_MISMATCH, 1, 3),
       "00 00 00 05 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02 "
       "00 00 00 01 00 00 00 03"},
      {"RPC_MISMATCH", SunRpcServer::EncodeDeniedRpcMismatch(5),
       "00 00 00 05 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 02"},
      {"AUTH_BADCRED", SunRpcServer::EncodeDeniedAuthError(5, AUTH_BADCRED),
       "00 00 00 05 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 01"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.hex, Hex(*c.buf)) << c.name;
}

// ---------------------------------------------------------------------------
// Connection: record marking over a loopback TCP pair.

bool TcpLoopbackPair(int fds[2]) {
  // Makes a connected pair: fds[0] is the accepted end and fds[1] the connecting one. The port is
  // left at 0 so that the kernel picks a free one, and getsockname reads it back for the connect.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listener);
    return false;
  }
  fds[1] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Can run before accept on the same thread, because the kernel completes the handshake for a
  // listening socket by itself.
  if (connect(fds[1], reinterpret_cast<sockaddr*>(&addr), len) != 0) return false;
  fds[0] = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  close(listener);
  int flags = fcntl(fds[1], F_GETFL);
  // Set after connect, since a non-blocking connect would return before it is done. From here on a
  // read with nothing waiting returns at once and does not hang the test.
  fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
  return fds[0] >= 0;
}

// Gives each test a live connection over one end of the pair. peer_ is the other end and is closed
// by the fixture; a test that closes it must set it to -1.
class SunRpcConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_TRUE(TcpLoopbackPair(fds));
    peer_ = fds[1];
    auto ep = std::make_shared<TcpEndpoint>(Ip6Address(0x7f000001u), 1);
    conn_ = std::make_unique<SunRpcConnection>(
        fds[0], std::make_shared<TcpConnectionHandle>(0, ep, ep), SunRpcConnection::Params{});
  }
  void TearDown() override {
    // conn_ is null and peer_ is still -1 if SetUp stopped at its assertion.
    if (conn_) conn_->set_terminate_reason(SunRpcConnection::TerminateReason::kShuttingDown);
    conn_.reset();
    if (peer_ >= 0) close(peer_);
  }
  void PeerWrite(const std::string& bytes) {
    // The bytes must fit in a single write; a short write on the non-blocking socket fails the
    // test.
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(peer_, bytes.data(), bytes.size()));
  }
  std::string PeerRead() {
    // Does one read, so a longer stream needs several calls. An empty result can mean that nothing
    // has arrived yet or that the other end has closed.
    char buf[65536];
    ssize_t n = read(peer_, buf, sizeof(buf));
    return n > 0 ? std::string(buf, n) : std::string();
  }

  int peer_ = -1;
  std::unique_ptr<SunRpcConnection> conn_;
};

std::string Mark(uint32_t word) {
  // Each cast keeps the low 8 bits, so the result is big-endian on any host: 0x80000002 gives 80
  // 00 00 02. The brace list keeps zero bytes, which a C string would end at.
  return std::string{static_cast<char>(word >> 24), static_cast<char>(word >> 16),
                     static_cast<char>(word >> 8), static_cast<char>(word)};
}

TEST_F(SunRpcConnectionTest, EmptyMessageOnTheWireAndBack) {
  auto* ws = conn_->write_state();
  // An empty message still needs a mark of its own: the last-fragment bit with length 0.
  ws->Queue(std::make_shared<ZeroCopyBuffer>(), nullptr, nullptr);
  // No event loop is involved, so the test sets the flag itself before calling the handler. The
  // handler clears it once the queue is empty.
  ws->writing_ = true;
  ws->HandleEpollOut();
  EXPECT_FALSE(ws->writing_);
  EXPECT_EQ(1, ws->num_messages_written.load());
  const std::string wire = PeerRead();
  EXPECT_EQ("80 00 00 00", Hex(*ZeroCopyBuffer::FromString(wire)));
  // Feeds the written bytes back in, which checks that the reader and the writer agree on the
  // framing.
  PeerWrite(wire);
  auto messages = conn_->read_state()->HandleEpollIn();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ(0, messages[0]->size());
}

TEST_F(SunRpcConnectionTest, ReassemblyTable) {
  auto* rs = conn_->read_state();
  // Three fragments fed one byte at a time: one message after the last byte.
  const std::string stream = Mark(2) + "ab" + Mark(0) + Mark(0x80000003) + "cde";
  // The stream is three 4-byte marks and 5 data bytes, 17 in all. Single bytes split the marks as
  // well as the data, so the reader has to keep its place between calls: the first 16 give nothing
  // and the 17th gives the message.
  for (size_t i = 0; i < stream.size(); ++i) {
    rs->AppendInput(*ZeroCopyBuffer::FromString(stream.substr(i, 1)));
    auto m = rs->MaybeFetchMessage();
    if (i + 1 < stream.size()) {
      EXPECT_FALSE(m) << i;
    } else {
      ASSERT_TRUE(m);
      EXPECT_EQ("abcde", m->ToString());
    }
  }
  // Two messages in one read, in order.
  PeerWrite(Mark(0x80000001) + "x" + Mark(0x80000002) + "yz");
  auto two = rs->HandleEpollIn();
  ASSERT_EQ(2u, two.size());
  EXPECT_EQ("x", two[0]->ToString());
  EXPECT_EQ("yz", two[1]->ToString());
  // One message came through AppendInput and two from the socket, so the count follows completed
  // messages and not reads.
  EXPECT_EQ(3, rs->num_messages_read.load());
}

TEST_F(SunRpcConnectionTest, MaxMessageSizeAndOneMore) {
  FLAGS_sunrpc_max_message_size = 16;
  auto* rs = conn_->read_state();
  // 0x80000010 announces 16 bytes, exactly the limit, which is still allowed.
  rs->AppendInput(*ZeroCopyBuffer::FromString(Mark(0x80000010) + std::string(16, 'a')));
  auto m = rs->MaybeFetchMessage();
  ASSERT_TRUE(m);
  EXPECT_EQ(16, m->size());
  // Split across fragments the sum counts.
  rs->AppendInput(*ZeroCopyBuffer::FromString(Mark(8) + std::string(8, 'b') + Mark(0x80000009) +
                                              std::string(9, 'c')));
  // 8 and 9 bytes are each within the limit, but together they make 17. A check of single
  // fragments would let this through.
  EXPECT_FALSE(rs->MaybeFetchMessage());
  EXPECT_EQ(SunRpcConnection::TerminateReason::kProtocolError, conn_->terminate_reason());
  // The failure is final: asking again does not resume in the middle of the refused message.
  EXPECT_FALSE(rs->MaybeFetchMessage());
  FLAGS_sunrpc_max_message_size = 134217728;
}

TEST_F(SunRpcConnectionTest, PeerCloseIsTerminatedByPeer) {
  close(peer_);
  // Keeps TearDown from closing the same number twice; by then it could belong to another
  // descriptor.
  peer_ = -1;
  EXPECT_TRUE(conn_->read_state()->HandleEpollIn().empty());
  EXPECT_EQ(SunRpcConnection::TerminateReason::kTerminatedByPeer, conn_->terminate_reason());
}

TEST_F(SunRpcConnectionTest, PartialWriteRunsOnlyCallbacksOfWrittenMessages) {
  int sndbuf = 4096;
  // Shrinks the send buffer so that 4 MiB cannot fit in the kernel's buffers, which forces the
  // write to stop part way.
  setsockopt(conn_->fd(), SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
  auto* ws = conn_->write_state();
  std::vector<std::string> traces;
  auto small = ZeroCopyBuffer::FromString("small");
  auto big = ZeroCopyBuffer::FromString(std::string(4 << 20, 'z'));
  auto runner = std::make_shared<FastScopedRunner<>>();
  bool runner_ran = false;
  runner->Reset([&] { runner_ran = true; });
  ws->Queue(small, nullptr, [&](const char* t) { traces.push_back(std::string("1:") + t); });
  // The runner is moved, so the queue holds the last reference. It runs when the queue lets go of
  // the message, which makes runner_ran show when that happens.
  ws->Queue(big, std::move(runner), [&](const char* t) { traces.push_back(std::string("2:") + t); });
  ws->writing_ = true;
  ws->HandleEpollOut();
  EXPECT_TRUE(ws->writing_);  // EAGAIN with the big one pending
  EXPECT_EQ(std::vector<std::string>{"1:SunRpc: written to connection"}, traces);
  EXPECT_FALSE(runner_ran);
  EXPECT_EQ(0, ws->num_messages_written.load());
  int64_t drained = 0;
  // Reading at the peer makes room for the next write. An empty read just means another turn, and
  // the loop ends when the handler clears writing_ after the last byte.
  while (ws->writing_) {
    drained += PeerRead().size();
    ws->HandleEpollOut();
  }
  EXPECT_TRUE(runner_ran);
  EXPECT_EQ(2u, traces.size());
  EXPECT_EQ(2, ws->num_messages_written.load());
}

TEST(SunRpcConnectionStaticTest, TerminateReasonTexts) {
  EXPECT_STREQ("Is live", SunRpcConnection::TerminateReason::ToString(SunRpcConnection::TerminateReason::kLive));
  EXPECT_STREQ("System call error",
               SunRpcConnection::TerminateReason::ToString(SunRpcConnection::TerminateReason::kSystemCallError));
  // 8 is outside the known reasons. Unlike an unknown SunRpc status, which prints as text, this
  // stops the process.
  EXPECT_DEATH(SunRpcConnection::TerminateReason::ToString(
                   static_cast<SunRpcConnection::TerminateReason::Type>(8)),
               "Unknown reason 8");
}

TEST(SunRpcConnectionStaticTest, SocketOptions) {
  struct Case {
    SunRpcConnection::Params params;
    int rcvbuf_set;  // what we ask for (kernel doubles it), -1: untouched
  };
  // The last Params value is the receive buffer setting. 0 has to leave the kernel's default
  // alone, and 100 is expected to ask for 128.
  for (const Case& c : {Case{{0, true, 0}, -1}, Case{{0, true, 100}, 128}}) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int untouched = 0;
    socklen_t len = sizeof(int);
    // Read before the options are set, because the default differs between machines.
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &untouched, &len);
    SunRpcConnection::SetSocketOptions(fd, c.params);
    auto get = [&](int level, int opt) {
      // Starts at -1, which none of the expected values equals, so a failed getsockopt cannot pass
      // as a match.
      int v = -1;
      socklen_t l = sizeof(v);
      getsockopt(fd, level, opt, &v, &l);
      return v;
    };
    EXPECT_EQ(1, get(SOL_SOCKET, SO_KEEPALIVE));
    // After 120 idle seconds, 4 probes 15 s apart go unanswered before a silent peer is given up:
    // about 180 s.
    EXPECT_EQ(120, get(IPPROTO_TCP, TCP_KEEPIDLE));
    EXPECT_EQ(15, get(IPPROTO_TCP, TCP_KEEPINTVL));
    EXPECT_EQ(4, get(IPPROTO_TCP, TCP_KEEPCNT));
    EXPECT_EQ(1, get(IPPROTO_TCP, TCP_NODELAY));
    EXPECT_EQ(0, get(IPPROTO_TCP, TCP_USER_TIMEOUT));
    if (c.rcvbuf_set < 0) {
      EXPECT_EQ(untouched, get(SOL_SOCKET, SO_RCVBUF));
    } else {
      // The kernel doubles the value and applies its own floor.
      EXPECT_EQ(std::max(2 * c.rcvbuf_set, get(SOL_SOCKET, SO_RCVBUF)), get(SOL_SOCKET, SO_RCVBUF));
      // The comparison above accepts any size of at least 2 * 128 = 256, which an untouched
      // default would pass too. This one proves that the size was changed.
      EXPECT_NE(untouched, get(SOL_SOCKET, SO_RCVBUF));
    }
    close(fd);
  }
}

}  // namespace
}  // namespace velantra::net

namespace velantra::net {
namespace {

// Health samples with injected kernel answers.
class HealthSamplingTest : public SunRpcConnectionTest {
 protected:
  void TearDown() override {
    // The probe is static and would carry over into later tests. An empty one removes the injected
    // functions.
    SunRpcConnection::HealthState::SetProbeForTesting({});
    SunRpcConnectionTest::TearDown();
  }
  // Sets the readings that the next calls of Check will see. info_failures, if given, is the
  // number of tcp_info reads that fail first; the lambda keeps the pointer and counts it down, so
  // the variable must outlive the checks.
  void Inject(int backoff, uint32_t timer_msecs, uint32_t send_q, int* info_failures = nullptr) {
    SunRpcConnection::HealthState::Probe probe;
    probe.tcp_info = [=](int, tcp_info* info) {
      if (info_failures && *info_failures > 0) {
        --*info_failures;
        return false;
      }
      info->tcpi_backoff = backoff;
      return true;
    };
    probe.sock_diag = [=](const SunRpcConnection&) { return std::make_pair(timer_msecs, send_q); };
    SunRpcConnection::HealthState::SetProbeForTesting(std::move(probe));
  }
  // The sample number (1-based) at which Check first reports failure, or 0.
  int FirstFailure(int samples) {
    for (int i = 1; i <= samples; ++i) {
      if (conn_->health_state()->Check() == 1) return i;
    }
    return 0;
  }
};

TEST_F(HealthSamplingTest, HungSendQueueFailsAtTheEleventhSample) {
  Inject(/*backoff=*/5, /*timer_msecs=*/15000, /*send_q=*/100);
  // The same bad readings have to persist: samples 1 to 10 return 0 and the 11th returns 1, so a
  // short stall does not end a connection.
  EXPECT_EQ(11, FirstFailure(20));
  EXPECT_EQ(1, conn_->health_state()->Check());  // stays failed
}

TEST_F(HealthSamplingTest, TimerThresholdIsInSeconds) {
  // 50 ms left on the retransmission timer is normal: the threshold is 10 s.
  Inject(5, 50, 100);
  // Compared as a bare number, 50 would exceed 10 and fail like the hung queue does. Taken as 0.05
  // s it stays below, and 20 samples pass.
  EXPECT_EQ(0, FirstFailure(20));
}

TEST_F(HealthSamplingTest, NormalBackoffRestartsTheCounts) {
  // Only the backoff differs from the hung case, 4 in place of 5. That alone keeps the connection
  // healthy, although the timer and the queue look just as bad.
  Inject(4, 15000, 100);
  EXPECT_EQ(0, FirstFailure(20));
}

TEST_F(HealthSamplingTest, FailedTcpInfoReadIsRetriedAtTheNextSample) {
  int failures = 1;
  Inject(5, 15000, 100, &failures);
  EXPECT_EQ(0, conn_->health_state()->Check());  // the failed read
  // The failed read was sample 1 and counted for nothing. The usual 11 samples follow, so the
  // failure comes at sample 12.
  EXPECT_EQ(12, 1 + FirstFailure(20));
}

TEST_F(HealthSamplingTest, ThresholdZeroReportsAtOnce) {
  // With a threshold of 0 even all-zero readings fail at the first sample. The flag is global, so
  // it is set back to 4 below for the tests that follow.
  FLAGS_sunrpc_connection_exception_detection_threshold = 0;
  Inject(0, 0, 0);
  EXPECT_EQ(1, FirstFailure(1));
  FLAGS_sunrpc_connection_exception_detection_threshold = 4;
}

TEST(ConnectionAttributeTrackerTest, ThresholdAndTrendForms) {
  ConnectionAttributeTracker over(10);
  EXPECT_FALSE(over.AddSample(10));  // equal is normal
  EXPECT_EQ(0, over.count);
  // Three samples above the threshold raise the count to 3 and are still tolerated; the fourth
  // reaches 4 and reports.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(over.AddSample(11));
  EXPECT_TRUE(over.AddSample(11));
  // Built with 0, the tracker has no fixed threshold and compares each sample with the one before.
  // A value that does not shrink counts as bad: 5 then 5 gives 1, and the drop to 4 sets the count
  // back to 0.
  ConnectionAttributeTracker trend(0);
  EXPECT_FALSE(trend.AddSample(5));  // first sample only sets the last value
  EXPECT_FALSE(trend.AddSample(5));
  EXPECT_EQ(1, trend.count);
  EXPECT_FALSE(trend.AddSample(4));  // shrinking is normal
  EXPECT_EQ(0, trend.count);
}

// The real netlink query on a live loopback connection: whatever the
// sandbox allows, it never fails the connection.
TEST_F(SunRpcConnectionTest, RealSockDiagAnswersOrGivesZeros) {
  auto [timer, send_q] = conn_->health_state()->DoSockDiag();
  // Nothing has been written, so a working query finds an empty send queue and no timer. A refused
  // query gives the same zeros, so the test passes either way.
  EXPECT_EQ(0u, send_q);
  EXPECT_EQ(0u, timer);
  EXPECT_EQ(0, conn_->health_state()->Check());
}

}  // namespace
}  // namespace velantra::net
