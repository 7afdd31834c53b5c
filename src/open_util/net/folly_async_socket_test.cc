/*
 * Tests the event-loop sockets against real kernel sockets. The tests of limits step an EventBase
 * by hand with loopOnce, so that the work of a single pass can be counted. The ordering and
 * connect tests run the loop on a LoopThread, create and drive the socket through Run, and poll a
 * Recorder with WaitFor until the expected events are in. Recorder turns callbacks into short
 * strings, so a test can compare a whole sequence.
 */
#include "open_util/net/folly_async_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace folly {
namespace {

struct Recorder : AsyncReader::ReadCallback, AsyncWriter::WriteCallback,
                  AsyncSocket::ConnectCallback {
  // The loop thread adds events while the test thread reads them.
  std::mutex mu;
  std::vector<std::string> events;
  std::string data;
  int reads = 0;
  void Add(std::string e) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(std::move(e));
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
  void readBufferAvailable(std::unique_ptr<IOBuf> buf) noexcept override {
    std::lock_guard<std::mutex> lock(mu);
    ++reads;
    // The chain is circular: stop on returning to the head.
    for (const IOBuf* b = buf.get(); b;) {
      data.append(reinterpret_cast<const char*>(b->data()), b->length());
      b = b->next();
      if (b == buf.get()) break;
    }
  }
  void readEOF() noexcept override { Add("eof"); }
  void readErr(const AsyncSocketException&) noexcept override { Add("readErr"); }
  void writeSuccess() noexcept override { Add("write"); }
  void writeErr(size_t, const AsyncSocketException&) noexcept override { Add("writeErr"); }
  void connectSuccess() noexcept override { Add("connected"); }
  void connectErr(const AsyncSocketException& ex) noexcept override {
    Add(ex.getType() == AsyncSocketException::TIMED_OUT ? "timeout" : "connectErr");
  }
};

// Polls for about 5 seconds (1000 sleeps of 5 ms), with one last try after the final sleep. On
// timeout it returns false, which the callers assert on.
bool WaitFor(const std::function<bool()>& cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

std::unique_ptr<IOBuf> Bytes(const std::string& s) { return IOBuf::copyBuffer(s.data(), s.size()); }

class LoopThread {
 public:
  LoopThread() : thread_([this] { evb_.loopForever(); }) {}
  // The loop must have ended before evb_ goes away, hence the join.
  ~LoopThread() {
    evb_.terminateLoopSoon();
    thread_.join();
  }
  EventBase* evb() { return &evb_; }
  void Run(std::function<void()> fn) { evb_.runInEventBaseThreadAndWait(std::move(fn)); }

 private:
  // Declared before thread_, so it is built before the new thread starts using it.
  EventBase evb_;
  std::thread thread_;
};

TEST(AsyncSocketTest, ReadsPerEventAreBounded) {
  for (uint16_t max_reads : {1, 16}) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EventBase evb;
    Recorder rec;
    auto sock = std::make_unique<AsyncSocket>(&evb, NetworkSocket::fromFd(sv[0]));
    sock->setMaxReadsPerEvent(max_reads);
    sock->setReadCB(&rec);
    const std::string chunk(64 * 1024, 'x');
    std::string sent;
    // Nothing reads yet, so a blocking write would hang once the buffer is full. Only what the
    // kernel took goes into sent.
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    for (int i = 0; i < 3; ++i) {
      const ssize_t n = write(sv[1], chunk.data(), chunk.size());
      if (n > 0) sent.append(chunk.data(), n);
    }
    // More than 128 KiB is waiting and one read takes at most 64 KiB, so a cap of 1 must leave
    // data behind.
    ASSERT_GT(sent.size(), 2 * chunk.size());
    evb.loopOnce();
    if (max_reads == 1) {
      EXPECT_EQ(rec.reads, 1);
    } else {
      EXPECT_GE(rec.reads, 2);
    }
    while (rec.data.size() < sent.size()) evb.loopOnce();
    EXPECT_EQ(rec.data, sent);
    sock.reset();
    close(sv[1]);
  }
}

TEST(AsyncSocketTest, AcceptsPerLoopPassAreBounded) {
  EventBase evb;
  AsyncServerSocket server(&evb);
  server.bind(SocketAddress("127.0.0.1", 0));
  server.listen(16);
  struct Acceptor : AsyncServerSocket::AcceptCallback {
    std::vector<int> fds;
    void connectionAccepted(NetworkSocket fd, const SocketAddress& client) noexcept override {
      EXPECT_EQ(client.getAddressStr(), "127.0.0.1");
      fds.push_back(fd.toFd());
    }
    void acceptError(const std::exception&) noexcept override {}
  } acceptor;
  server.addAcceptCallback(&acceptor);
  server.setMaxAcceptAtOnce(2);
  server.startAccepting();
  std::vector<int> clients;
  // The kernel completes these connects within the backlog of 16, so all five are waiting before
  // the loop first runs. With a cap of 2, the first pass takes two.
  for (int i = 0; i < 5; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    const SocketAddress addr = server.getAddress();
    ASSERT_EQ(connect(fd, addr.sockaddr_ptr(), addr.length()), 0);
    clients.push_back(fd);
  }
  evb.loopOnce();
  EXPECT_EQ(acceptor.fds.size(), 2u);
  while (acceptor.fds.size() < 5) evb.loopOnce();
  for (int fd : clients) close(fd);
  for (int fd : acceptor.fds) close(fd);
}

// Writes complete in order. When the peer ends its side the reader hears
// EOF after every byte sent before it; when the peer resets (closes with
// data unread) the reader hears the error. Either way the writes still
// queued then fail, in order.
TEST(AsyncSocketTest, WriteOrderThenEndOrErrorBeforeQueuedWritesFail) {
  for (bool reset : {false, true}) {
    LoopThread loop;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Recorder rec;
    std::unique_ptr<AsyncSocket> sock;
    loop.Run([&] {
      sock = std::make_unique<AsyncSocket>(loop.evb(), NetworkSocket::fromFd(sv[0]));
      sock->setReadCB(&rec);
      sock->writeChain(&rec, Bytes("one"));
      sock->writeChain(&rec, Bytes("two"));
    });
    ASSERT_TRUE(WaitFor([&] { return rec.Events().size() == 2; }));
    char buf[16];
    ASSERT_EQ(read(sv[1], buf, sizeof(buf)), 6);
    EXPECT_EQ(std::string(buf, 6), "onetwo");
    // Fill the socket so that later writes queue up.
    loop.Run([&] {
      // 12 MiB in all, far beyond the socket buffer; with nobody reading, none of the three can
      // finish.
      for (int i = 0; i < 3; ++i) sock->writeChain(&rec, Bytes(std::string(4 << 20, 'z')));
    });
    ASSERT_EQ(write(sv[1], "bye", 3), 3);
    // Closing with the z bytes unread gives a reset; shutdown only ends the peer's sending side,
    // which reads as EOF.
    if (reset) {
      close(sv[1]);
    } else {
      shutdown(sv[1], SHUT_WR);
    }
    // Two writes done, one end or error, three failed writes: six events.
    ASSERT_TRUE(WaitFor([&] { return rec.Events().size() >= 6; }));
    const std::vector<std::string> want = {"write", "write", reset ? "readErr" : "eof",
                                           "writeErr", "writeErr", "writeErr"};
    EXPECT_EQ(rec.Events(), want) << reset;
    if (!reset) EXPECT_EQ(rec.data, "bye");
    loop.Run([&] { sock.reset(); });
    // In the reset run it is closed already; a second close could hit a reused descriptor number.
    if (!reset) close(sv[1]);
  }
}

TEST(AsyncSocketTest, ConnectRefusedAndTimedOut) {
  LoopThread loop;
  // A port with no listener.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bound but not listening: the port stays reserved, so the connect is refused and no other
  // process can take it.
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);
  socklen_t len = sizeof(sin);
  getsockname(probe, reinterpret_cast<sockaddr*>(&sin), &len);
  // Copied now because sin is reused for the listener below.
  const uint16_t dead_port = ntohs(sin.sin_port);
  Recorder refused;
  std::unique_ptr<AsyncSocket> a;
  loop.Run([&] {
    a = std::make_unique<AsyncSocket>(loop.evb());
    a->connect(&refused, SocketAddress("127.0.0.1", dead_port), 1000);
  });
  ASSERT_TRUE(WaitFor([&] { return !refused.Events().empty(); }));
  EXPECT_EQ(refused.Events(), std::vector<std::string>{"connectErr"});
  close(probe);

  // A listener whose queue is full and that never accepts: SYNs are dropped.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sin.sin_port = 0;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  len = sizeof(sin);
  getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &len);
  std::vector<int> fillers;
  // Non-blocking, as connects beyond the full queue would hang here. The pause after them lets the
  // queue fill.
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Recorder slow;
  std::unique_ptr<AsyncSocket> b;
  const auto start = std::chrono::steady_clock::now();
  loop.Run([&] {
    b = std::make_unique<AsyncSocket>(loop.evb());
    b->connect(&slow, SocketAddress("127.0.0.1", ntohs(sin.sin_port)), 200);
  });
  ASSERT_TRUE(WaitFor([&] { return !slow.Events().empty(); }));
  EXPECT_EQ(slow.Events(), std::vector<std::string>{"timeout"});
  // The timer is 200 ms; 2 seconds leaves slack yet shows that the kernel's own, much longer
  // connect timeout did not end it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Destroyed on the loop thread, while the loop still runs.
  loop.Run([&] {
    a.reset();
    b.reset();
  });
  for (int fd : fillers) close(fd);
  close(listener);
}

}  // namespace
}  // namespace folly
