/*
 * Runs non-blocking TCP sockets on an event loop and reports through callbacks. A connecting
 * socket waits for writability and learns the outcome in HandleConnect; once established,
 * handlerReady drives reads first and queued writes second. UpdateRegistration derives the events
 * to wait for from the state, the reader and the queue. Read and write errors go through FailAll,
 * which tells the reader and then the queued writes, while closeNow tells only a pending connect
 * and the queued writes. The listening socket accepts in bounded batches and hands each descriptor
 * to its callback.
 */
#include "open_util/net/folly_async_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include <glog/logging.h>

namespace folly {

namespace {

constexpr size_t kReadBufferBytes = 64 * 1024;

void CloseFd(int fd) {
  if (fd >= 0) ::close(fd);
}

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

void SocketAddress::setFromIpPort(const std::string& host, uint16_t port) {
  storage_ = {};
  // Both views overlay the same zeroed storage; the family written on success tells later readers
  // which one applies.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage_);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage_);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len_ = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len_ = sizeof(sockaddr_in6);
  } else {
    throw std::invalid_argument("not a numeric address: " + host);
  }
}

void SocketAddress::setFromSockaddr(const sockaddr* sa, socklen_t len) {
  storage_ = {};
  memcpy(&storage_, sa, std::min<size_t>(len, sizeof(storage_)));
  len_ = len;
}

void SocketAddress::setFromLocalAddress(NetworkSocket s) {
  len_ = sizeof(storage_);
  if (getsockname(s.toFd(), reinterpret_cast<sockaddr*>(&storage_), &len_) != 0) len_ = 0;
}

void SocketAddress::setFromPeerAddress(NetworkSocket s) {
  len_ = sizeof(storage_);
  if (getpeername(s.toFd(), reinterpret_cast<sockaddr*>(&storage_), &len_) != 0) len_ = 0;
}

std::string SocketAddress::getAddressStr() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (storage_.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, text,
              sizeof(text));
  } else if (storage_.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, text,
              sizeof(text));
  }
  return text;
}

uint16_t SocketAddress::getPort() const {
  if (storage_.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
  }
  if (storage_.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
  }
  return 0;
}

std::string SocketAddress::describe() const {
  // Brackets keep the colons of an IPv6 address apart from the one before the port: ::1 and 80
  // give [::1]:80.
  if (storage_.ss_family == AF_INET6) {
    return "[" + getAddressStr() + "]:" + std::to_string(getPort());
  }
  return getAddressStr() + ":" + std::to_string(getPort());
}

// ----------------------------------------------------------------------------

AsyncSocket::AsyncSocket(EventBase* evb) : EventHandler(evb), evb_(evb) {}

AsyncSocket::AsyncSocket(EventBase* evb, NetworkSocket fd)
    : EventHandler(evb, fd.toFd()), evb_(evb), fd_(fd.toFd()), state_(State::kEstablished) {
  // The descriptor handed in may be blocking, and a blocking read would stall the whole loop.
  SetNonBlocking(fd_);
}

// Makes no callbacks: a pending connect or queued write is dropped in silence, so call closeNow
// first if its owner must hear. Clearing alive_ tells callers further up the stack, which hold a
// copy, that the members are gone.
AsyncSocket::~AsyncSocket() {
  *alive_ = false;
  if (isHandlerRegistered()) unregisterHandler();
  connect_timeout_.reset();
  CloseFd(fd_);
}

// The result reaches cb at most once, possibly before this returns: a failed socket call, an
// immediate success and an immediate refusal are reported from here. EINPROGRESS leaves it to
// HandleConnect or the timer, whichever comes first. A timeout of 0 or less sets no timer.
void AsyncSocket::connect(ConnectCallback* cb, const SocketAddress& address, int timeout_msecs) {
  connect_cb_ = cb;
  fd_ = ::socket(address.getFamily(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    state_ = State::kError;
    connect_cb_ = nullptr;
    cb->connectErr(AsyncSocketException(AsyncSocketException::INTERNAL_ERROR,
                                        "failed to create socket", errno));
    return;
  }
  changeHandlerFD(fd_);
  state_ = State::kConnecting;
  if (::connect(fd_, address.sockaddr_ptr(), address.length()) == 0) {
    HandleConnect();
    return;
  }
  if (errno != EINPROGRESS) {
    const int err = errno;
    state_ = State::kError;
    connect_cb_ = nullptr;
    cb->connectErr(
        AsyncSocketException(AsyncSocketException::NOT_OPEN, "connect failed", err));
    return;
  }
  if (timeout_msecs > 0) {
    connect_timeout_ = AsyncTimeout::make(*evb_, [this] {
      if (state_ != State::kConnecting) return;
      state_ = State::kError;
      // With kError set this drops the event registration, so a late handshake cannot report
      // success after the timeout. The descriptor stays open until closeNow or the destructor.
      UpdateRegistration();
      ConnectCallback* ccb = connect_cb_;
      connect_cb_ = nullptr;
      if (ccb) {
        ccb->connectErr(AsyncSocketException(AsyncSocketException::TIMED_OUT,
                                             "connect timed out"));
      }
    });
    connect_timeout_->scheduleTimeout(static_cast<uint32_t>(timeout_msecs));
  }
  UpdateRegistration();
}

void AsyncSocket::setReadCB(ReadCallback* cb) {
  read_cb_ = cb;
  UpdateRegistration();
}

// Queues buf and, when nothing is ahead of it, tries to send at once, so cb may run before this
// returns. Outside the established state the write fails directly with 0 bytes written.
void AsyncSocket::writeChain(WriteCallback* cb, std::unique_ptr<IOBuf> buf) {
  if (state_ != State::kEstablished || write_shut_) {
    if (cb) {
      cb->writeErr(0, AsyncSocketException(AsyncSocketException::NOT_OPEN,
                                           "socket not open for writes"));
    }
    return;
  }
  PendingWrite w{cb, std::move(buf), 0, 0};
  w.total = w.buf ? w.buf->computeChainDataLength() : 0;
  writes_.push_back(std::move(w));
  // A size of 1 means the queue was empty; otherwise the new write waits its turn behind the older
  // ones.
  if (writes_.size() == 1) HandleWrite();
  if (*alive_) UpdateRegistration();
}

size_t AsyncSocket::getPendingBytes() const {
  size_t n = 0;
  for (const auto& w : writes_) n += w.total - w.written;
  return n;
}

// Closes the descriptor before the callbacks run, so they already see a closed socket. A second
// call returns at once.
void AsyncSocket::closeNow() {
  if (state_ == State::kClosed) return;
  const bool had_connect = state_ == State::kConnecting;
  state_ = State::kClosed;
  if (isHandlerRegistered()) unregisterHandler();
  connect_timeout_.reset();
  CloseFd(fd_);
  fd_ = -1;
  // A copy, since connectErr or writeErr may destroy this object and alive_ with it.
  auto alive = alive_;
  if (had_connect && connect_cb_) {
    ConnectCallback* ccb = connect_cb_;
    connect_cb_ = nullptr;
    ccb->connectErr(AsyncSocketException(AsyncSocketException::NOT_OPEN, "socket closed"));
    if (!*alive) return;
  }
  // Pending writes fail, in order; the reader hears nothing more.
  read_cb_ = nullptr;
  while (!writes_.empty() && *alive) {
    PendingWrite w = std::move(writes_.front());
    writes_.pop_front();
    if (w.cb) {
      w.cb->writeErr(w.written, AsyncSocketException(AsyncSocketException::NOT_OPEN,
                                                     "socket closed locally"));
    }
  }
}

// Watches for writability while connecting, and later only while writes are queued: an idle socket
// is nearly always writable and would wake the loop again and again. Reads are watched only with a
// reader set.
void AsyncSocket::UpdateRegistration() {
  if (fd_ < 0 || state_ == State::kClosed || state_ == State::kError) {
    if (isHandlerRegistered()) unregisterHandler();
    return;
  }
  uint16_t events = 0;
  if (state_ == State::kConnecting) {
    events = WRITE;
  } else {
    if (read_cb_) events |= READ;
    if (!writes_.empty()) events |= WRITE;
  }
  if (events != 0 && (getRegisteredEvents() & READ_WRITE) == events) return;
  if (events == 0) {
    if (isHandlerRegistered()) unregisterHandler();
    return;
  }
  registerHandler(events | PERSIST);
}

void AsyncSocket::handlerReady(uint16_t events) noexcept {
  auto alive = alive_;
  if (state_ == State::kConnecting) {
    HandleConnect();
    return;
  }
  // Reads first: what the peer sent before it went away is delivered
  // before the failure of a write is.
  if ((events & READ) && read_cb_) HandleRead();
  if (!*alive) return;
  if ((events & WRITE) && !writes_.empty()) HandleWrite();
  if (!*alive) return;
  UpdateRegistration();
}

// Writability only says that the connect has ended; SO_ERROR says how, with 0 for success.
// Dropping the timer and clearing connect_cb_ before the callback keeps the result from being
// reported twice.
void AsyncSocket::HandleConnect() {
  int err = 0;
  socklen_t len = sizeof(err);
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  connect_timeout_.reset();
  ConnectCallback* cb = connect_cb_;
  connect_cb_ = nullptr;
  if (err != 0) {
    state_ = State::kError;
    UpdateRegistration();
    if (cb) {
      cb->connectErr(AsyncSocketException(AsyncSocketException::NOT_OPEN, "connect failed", err));
    }
    return;
  }
  state_ = State::kEstablished;
  auto alive = alive_;
  UpdateRegistration();
  if (cb) cb->connectSuccess();
  if (*alive) UpdateRegistration();
}

bool AsyncSocket::ReadOnce() {
  auto buf = IOBuf::create(kReadBufferBytes);
  ssize_t n;
  do {
    n = ::read(fd_, buf->writableData(), kReadBufferBytes);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    buf->append(static_cast<size_t>(n));
    read_cb_->readBufferAvailable(std::move(buf));
    return true;
  }
  if (n == 0) {
    ReadCallback* cb = read_cb_;
    read_cb_ = nullptr;
    // Set before readEOF, so a write made from that callback is refused. The reader is cleared as
    // well, which keeps the FailAll below from following its EOF with a readErr.
    state_ = State::kClosed;
    auto alive = alive_;
    cb->readEOF();
    if (!*alive) return false;
    // The peer is gone: writes still queued can never be acknowledged.
    FailAll(AsyncSocketException(AsyncSocketException::END_OF_FILE, "peer closed"));
    return false;
  }
  // Drained, not failed: false just ends this round and the reader stays in place.
  if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
  FailAll(AsyncSocketException(AsyncSocketException::NETWORK_ERROR, "read failed", errno));
  return false;
}

// Takes up to max_reads_per_event_ buffers, by default 16 or at most 1 MiB, so one busy peer
// cannot hold the loop; the rest comes on a later pass. Reader and state are checked each time
// because the callback can change them.
void AsyncSocket::HandleRead() {
  auto alive = alive_;
  for (uint16_t i = 0; i < max_reads_per_event_; ++i) {
    if (!read_cb_ || state_ != State::kEstablished) return;
    if (!ReadOnce() || !*alive) return;
  }
}

// Sends the front write until it is done, then goes on to the next. A full kernel buffer leaves
// the write at the front with its written count, to resume at the next write event.
void AsyncSocket::HandleWrite() {
  auto alive = alive_;
  while (!writes_.empty() && state_ == State::kEstablished) {
    PendingWrite& w = writes_.front();
    std::vector<iovec> iov;
    // Passes over what earlier calls sent. With buffers of 3 and 5 bytes and 4 written, the first
    // is skipped and the second gives 4 bytes from offset 1.
    size_t skip = w.written;
    for (const IOBuf* b = w.buf.get(); b != nullptr;) {
      size_t len = b->length();
      if (skip >= len) {
        skip -= len;
      } else if (len > 0) {
        iov.push_back({const_cast<uint8_t*>(b->data()) + skip, len - skip});
        skip = 0;
      }
      b = b->next();
      // The chain is circular, so coming back to the head ends it.
      if (b == w.buf.get()) break;
      // Stays within the Linux limit of 1024 entries per call; the outer loop sends the rest.
      if (iov.size() >= 1024) break;
    }
    if (!iov.empty()) {
      ssize_t n;
      do {
        msghdr msg{};
        msg.msg_iov = iov.data();
        msg.msg_iovlen = iov.size();
        // Without MSG_NOSIGNAL a vanished peer would raise SIGPIPE, which by default ends the
        // process, rather than just return EPIPE.
        n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        FailAll(AsyncSocketException(AsyncSocketException::NETWORK_ERROR, "write failed", errno));
        return;
      }
      w.written += static_cast<size_t>(n);
    }
    if (w.written < w.total) continue;
    WriteCallback* cb = w.cb;
    // Popped before the callback, which may queue another write; w dangles from here on. A write
    // of 0 bytes builds no iovec and comes straight here.
    writes_.pop_front();
    if (cb) cb->writeSuccess();
    if (!*alive) return;
  }
}

// An error ends the socket: the reader hears it first, then every pending
// write, in the order the writes were asked for.
void AsyncSocket::FailAll(const AsyncSocketException& ex) {
  auto alive = alive_;
  if (state_ != State::kClosed) state_ = State::kError;
  if (isHandlerRegistered()) unregisterHandler();
  if (ReadCallback* cb = read_cb_) {
    read_cb_ = nullptr;
    cb->readErr(ex);
    if (!*alive) return;
  }
  while (!writes_.empty()) {
    PendingWrite w = std::move(writes_.front());
    writes_.pop_front();
    if (w.cb) w.cb->writeErr(w.written, ex);
    if (!*alive) return;
  }
}

// ----------------------------------------------------------------------------

AsyncServerSocket::AsyncServerSocket(EventBase* evb) : EventHandler(evb), evb_(evb) {}

AsyncServerSocket::~AsyncServerSocket() {
  if (isHandlerRegistered()) unregisterHandler();
  CloseFd(fd_);
}

void AsyncServerSocket::bind(uint16_t port) {
  fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ >= 0) {
    const int off = 0;
    // Set explicitly, as the system default may restrict an IPv6 socket to IPv6 peers.
    setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    bind(SocketAddress("::", port));
    return;
  }
  bind(SocketAddress("0.0.0.0", port));
}

void AsyncServerSocket::bind(const SocketAddress& address) {
  if (fd_ < 0) {
    fd_ = ::socket(address.getFamily(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket: " + std::string(strerror(errno)));
  }
  // SO_REUSEADDR only: SO_REUSEPORT would let another process of this user
  // bind the same port and take a share of the connections.
  const int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (::bind(fd_, address.sockaddr_ptr(), address.length()) != 0) {
    // Copied before CloseFd, which may change errno. Resetting fd_ lets a later bind open a new
    // socket.
    const std::string err = strerror(errno);
    CloseFd(fd_);
    fd_ = -1;
    throw std::runtime_error("bind " + address.describe() + ": " + err);
  }
  changeHandlerFD(fd_);
}

void AsyncServerSocket::listen(int backlog) {
  if (::listen(fd_, backlog) != 0) {
    throw std::runtime_error("listen: " + std::string(strerror(errno)));
  }
}

void AsyncServerSocket::addAcceptCallback(AcceptCallback* cb) { accept_cb_ = cb; }

void AsyncServerSocket::startAccepting() { registerHandler(READ | PERSIST); }

void AsyncServerSocket::stopAccepting() {
  if (isHandlerRegistered()) unregisterHandler();
}

SocketAddress AsyncServerSocket::getAddress() const {
  SocketAddress a;
  // Asks the kernel, so after binding port 0 this gives the port really chosen.
  a.setFromLocalAddress(NetworkSocket::fromFd(fd_));
  return a;
}

void AsyncServerSocket::handlerReady(uint16_t /*events*/) noexcept {
  // Bounded per loop pass so that one busy listener cannot starve the loop.
  for (uint32_t i = 0; i < max_accept_at_once_ && accept_cb_ != nullptr; ++i) {
    sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&ss), &len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // A signal or a client that gave up early is no fault of the listener, though each uses up
      // one try.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      accept_cb_->acceptError(std::runtime_error("accept: " + std::string(strerror(errno))));
      return;
    }
    SocketAddress client;
    client.setFromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
    // The callback now owns fd; this class closes only the listening descriptor.
    accept_cb_->connectionAccepted(NetworkSocket::fromFd(fd), client);
  }
}

}  // namespace folly
