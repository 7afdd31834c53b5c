/*
 * Runs the life of a pending connection, from accept until a sink or close() takes the descriptor.
 * AcceptConnection records a socket in two maps that mirror each other, by descriptor and by
 * accept number, and arms both an epoll callback and a deadline timer. EpollEventsHandler peeks at
 * the socket and then hands it off, closes it or schedules another look. Timers are not cancelled,
 * so callbacks compare accept numbers before acting. A process-wide registry, filled when TLS
 * overrides a port, maps SunRPC sinks to listen ports.
 */
#include "open_util/net/connection_multiplexer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/thread/module.h"
#include "open_util/thread/spin_lock.h"

// Read at each accept, so a change affects the deadlines of later connections and not timers
// already set.
DEFINE_int32(connection_multiplexer_pending_timeout_msecs, 10000,
             "How long an accepted connection may take to send its first four bytes before "
             "the multiplexer closes it.");
DEFINE_int32(connection_multiplexer_max_pending_connections, 1024,
             "Most accepted connections that may wait for their first bytes at once; a further "
             "one closes the connection that has waited longest.");

namespace velantra::net {

namespace {

constexpr int kPartialRecheckMsecs = 20;
constexpr int kAcceptBackoffMsecs = 100;

// Keyed by the sink's address, so two multiplexers that share a SunRPC sink share one entry. The
// lock guards both the map and the hooks.
struct PortRegistry {
  thread::SpinLock lock{""};
  std::unordered_map<const ConnectionSink*, uint16_t> ports;
  ConnectionMultiplexer::TlsOverrideHooks hooks;
};

PortRegistry* sunrpc_server_listen_port_map = nullptr;

PortRegistry* Registry() {
  CHECK(sunrpc_server_listen_port_map != nullptr)
      << "module connection_multiplexer not initialized";
  return sunrpc_server_listen_port_map;
}

void CloseOrDie(int fd) {
  int r;
  do {
    r = ::close(fd);
  } while (r != 0 && errno == EINTR);
  PCHECK(r == 0) << "Closing socket " << fd << " failed";
}

}  // namespace

}  // namespace velantra::net

// The null test makes a repeated run keep the existing registry, with its ports and hooks.
VELANTRA_MODULE_INITIALIZER(connection_multiplexer) {
  if (velantra::net::sunrpc_server_listen_port_map == nullptr) {
    velantra::net::sunrpc_server_listen_port_map = new velantra::net::PortRegistry();
  }
}

namespace velantra::net {

// Replaces both hooks at once. Only the constructor consults them, so multiplexers that already
// exist keep their registration, or their lack of one.
void ConnectionMultiplexer::SetTlsOverrideHooks(TlsOverrideHooks hooks) {
  ModuleInitializer_connection_multiplexer();
  PortRegistry* reg = Registry();
  thread::ScopedSpinLocker locker(&reg->lock);
  reg->hooks = std::move(hooks);
}

// Copies the hook under the lock and calls it after release, so the hook may itself use the
// registry.
bool ConnectionMultiplexer::ShouldOverride() const {
  PortRegistry* reg = Registry();
  std::function<bool(uint16_t)> should;
  {
    thread::ScopedSpinLocker locker(&reg->lock);
    should = reg->hooks.should_override;
  }
  return should && should(port_);
}

ConnectionMultiplexer::ConnectionMultiplexer(std::shared_ptr<thread::EventDriver> ed,
                                             uint16_t port,
                                             std::shared_ptr<ConnectionSink> http_server,
                                             std::shared_ptr<ConnectionSink> sunrpc_server,
                                             const std::string& bind_address)
    : ed_(std::move(ed)),
      port_(port),
      http_server_(std::move(http_server)),
      sunrpc_server_(std::move(sunrpc_server)) {
  // Tests the members, because the parameters have been moved from by now.
  CHECK(ed_ && http_server_ && sunrpc_server_);
  ModuleInitializer_connection_multiplexer();
  component_ = ed_->CreateComponent(1, false, "connection_multiplexer", false);

  // The socket must not block: the accept loop relies on EAGAIN to learn that the queue is empty.
  listen_sock_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  PCHECK(listen_sock_ >= 0) << "socket";
  int one = 1;
  PCHECK(setsockopt(listen_sock_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == 0)
      << "SO_REUSEADDR";
  sockaddr_in6 sa;
  memset(&sa, 0, sizeof(sa));
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_any;
  if (!bind_address.empty()) {
    // An address without a colon is taken as IPv4 and gets the mapped prefix. A host name takes
    // the same path, fails to parse and ends the process.
    const std::string v6 =
        bind_address.find(':') == std::string::npos ? "::ffff:" + bind_address : bind_address;
    CHECK_EQ(inet_pton(AF_INET6, v6.c_str(), &sa.sin6_addr), 1)
        << "Bad bind address " << bind_address;
  }
  sa.sin6_port = htons(port_);
  PCHECK(bind(listen_sock_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0)
      << "Failed to bind to port " << port_;
  PCHECK(listen(listen_sock_, 500) == 0) << "listen";
  // The real port must be known before the override check below, which passes port_ to the hooks
  // and stores it in the registry.
  if (port_ == 0) {
    socklen_t len = sizeof(sa);
    PCHECK(getsockname(listen_sock_, reinterpret_cast<sockaddr*>(&sa), &len) == 0);
    port_ = ntohs(sa.sin6_port);
  }

  if (ShouldOverride()) {
    PortRegistry* reg = Registry();
    std::function<void(const ConnectionSink*, uint16_t)> notify;
    {
      thread::ScopedSpinLocker locker(&reg->lock);
      // Assignment overwrites, so with a shared sink the latest multiplexer's port wins.
      reg->ports[sunrpc_server_.get()] = port_;
      notify = reg->hooks.on_port_registered;
    }
    // Remembered so that the destructor removes the entry even if the hooks have changed since.
    registered_port_ = true;
    if (notify) notify(sunrpc_server_.get(), port_);
  }

  // Registered last, because a callback may run as soon as the descriptor is watched and needs the
  // members set and the port announced.
  std::function<void(uint32_t)> cb = [this](uint32_t events) { AcceptConnection(events); };
  muter_.Wrap(&cb);
  component_->RegisterDescriptor(listen_sock_, EPOLLIN, std::move(cb));
}

ConnectionMultiplexer::~ConnectionMultiplexer() {
  // Callbacks must be stopped and finished before the maps and sockets below are torn down, since
  // they use the same state without a lock.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  if (registered_port_) {
    PortRegistry* reg = Registry();
    thread::ScopedSpinLocker locker(&reg->lock);
    auto it = reg->ports.find(sunrpc_server_.get());
    // A later multiplexer may have taken the entry over; either one's end
    // removes it.
    if (it != reg->ports.end()) reg->ports.erase(it);
  }
  if (listen_sock_ >= 0) {
    component_->UnregisterDescriptor(listen_sock_);
    int r;
    do {
      r = ::close(listen_sock_);
    } while (r != 0 && errno == EINTR);
    PCHECK(r == 0) << "Closing listen sock failed";
    listen_sock_ = -1;
  }
  while (!clisock_set_.empty()) {
    const int fd = clisock_set_.begin()->first;
    ForgetPending(fd);
    component_->UnregisterDescriptor(fd);
    CloseOrDie(fd);
  }
  ed_->DeactivateComponent(component_);
}

size_t ConnectionMultiplexer::NumPendingConnections() const {
  return num_pending_.load();
}

uint16_t ConnectionMultiplexer::GetListenPortForSunrpcServer(
    const ConnectionSink* sunrpc_server) {
  ModuleInitializer_connection_multiplexer();
  PortRegistry* reg = Registry();
  thread::ScopedSpinLocker locker(&reg->lock);
  auto it = reg->ports.find(sunrpc_server);
  return it == reg->ports.end() ? 0 : it->second;
}

void ConnectionMultiplexer::AcceptConnection(uint32_t events) {
  if (!(events & EPOLLIN)) {
    LOG(ERROR) << "Unexpected epoll events 0x" << std::hex << events << " seen on listen socket";
    return;
  }
  CHECK(listen_sock_ >= 0);
  // Accept what is waiting; the descriptor is re-armed after we return.
  for (int i = 0; i < 64; ++i) {
    sockaddr_in6 peer;
    socklen_t len = sizeof(peer);
    const int fd = accept4(listen_sock_, reinterpret_cast<sockaddr*>(&peer), &len,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    // An interrupted call or a peer that gave up while queued costs one of the 64 tries; EAGAIN
    // means the queue is drained.
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN) return;
      // Out of descriptors or memory: stop watching the listen socket for a
      // moment instead of spinning on it.
      PLOG(ERROR) << "accept on port " << port_ << " failed; retrying in "
                  << kAcceptBackoffMsecs << " ms";
      component_->UnregisterDescriptor(listen_sock_);
      std::function<void()> rearm = [this] {
        std::function<void(uint32_t)> cb = [this](uint32_t ev) { AcceptConnection(ev); };
        muter_.Wrap(&cb);
        component_->RegisterDescriptor(listen_sock_, EPOLLIN, std::move(cb));
      };
      muter_.Wrap(&rearm);
      component_->Add(std::move(rearm), kAcceptBackoffMsecs);
      return;
    }
    // Refusing the newcomer would let peers that hold connections open
    // without a byte lock everyone else out: the oldest waiter goes.
    const size_t cap =
        static_cast<size_t>(std::max(1, FLAGS_connection_multiplexer_max_pending_connections));
    // The newcomer is not yet counted: with a cap of 1 and one waiter, the waiter is closed and
    // the newcomer becomes the one. The floor of 1 matters, as a cap of 0 would keep this loop
    // going on an empty map.
    while (clisock_set_.size() >= cap) {
      const int oldest = pending_by_age_.begin()->second;
      LOG_EVERY_N(WARNING, 100) << "Too many connections waiting for their first bytes on port "
                                << port_ << "; closing the oldest, socket " << oldest << " ("
                                << google::COUNTER << " so far)";
      ClosePending(oldest);
    }
    // Numbers only grow, so the first key of pending_by_age_ is the oldest connection.
    const uint64_t id = ++next_id_;
    CHECK(clisock_set_.emplace(fd, id).second) << fd;
    pending_by_age_.emplace(id, fd);
    num_pending_ = clisock_set_.size();
    // Must follow the map updates, because the handler ignores events for a descriptor and id it
    // cannot find.
    RegisterPending(fd, id);
    // Outlives a hand-off. If socket 12 was accepted as 5, handed off, closed and reused as 9, the
    // timer for 5 finds 9 and does nothing.
    std::function<void()> expire = [this, fd, id] { Expire(fd, id); };
    muter_.Wrap(&expire);
    component_->Add(std::move(expire), FLAGS_connection_multiplexer_pending_timeout_msecs);
  }
}

void ConnectionMultiplexer::RegisterPending(int fd, uint64_t id) {
  std::function<void(uint32_t)> cb = [this, fd, id](uint32_t events) {
    EpollEventsHandler(fd, id, events);
  };
  muter_.Wrap(&cb);
  component_->RegisterDescriptor(fd, EPOLLIN | EPOLLRDHUP, std::move(cb));
}

void ConnectionMultiplexer::EpollEventsHandler(int fd, uint64_t id, uint32_t events) {
  auto it = clisock_set_.find(fd);
  if (it == clisock_set_.end() || it->second != id) return;
  if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
    LOG(ERROR) << "Unexpected epoll events 0x" << std::hex << events << " seen on socket "
               << fd;
    return;
  }
  unsigned char buf[4] = {0, 0, 0, 0};
  ssize_t n;
  // Peeking leaves the bytes queued, so the sink still reads them.
  do {
    n = ::recv(fd, buf, sizeof(buf), MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN) return;
    PLOG(ERROR) << "Error while peeking at socket " << fd;
    ClosePending(fd);
    return;
  }
  // Tested before the hangup flags, so a peer that sends four bytes and half-closes at once is
  // still routed.
  if (n == 4) {
    HandOff(fd, buf);
    return;
  }
  // Zero means end of stream. With a hangup flag, one to three bytes cannot become four: "ab"
  // followed by a half-close ends here.
  if (n == 0 || (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
    LOG(WARNING) << "Insufficient data peeked on socket " << fd << " - closing";
    ClosePending(fd);
    return;
  }
  // 1 to 3 bytes so far: the rest may be on its way. The socket stays
  // readable, so stop watching it and look again shortly.
  component_->UnregisterDescriptor(fd);
  // The connection stays in both maps meanwhile, so it still counts toward the cap and its
  // original deadline still runs.
  std::function<void()> recheck = [this, fd, id] { Recheck(fd, id); };
  muter_.Wrap(&recheck);
  component_->Add(std::move(recheck), kPartialRecheckMsecs);
}

// Does not peek itself: watching the readable socket again brings a new event to
// EpollEventsHandler. A connection closed during the pause fails the id test.
void ConnectionMultiplexer::Recheck(int fd, uint64_t id) {
  auto it = clisock_set_.find(fd);
  if (it == clisock_set_.end() || it->second != id) return;
  RegisterPending(fd, id);
}

void ConnectionMultiplexer::Expire(int fd, uint64_t id) {
  auto it = clisock_set_.find(fd);
  if (it == clisock_set_.end() || it->second != id) return;
  LOG(WARNING) << "Socket " << fd << " sent no complete first bytes within "
               << FLAGS_connection_multiplexer_pending_timeout_msecs << " ms - closing";
  ClosePending(fd);
}

// Erases the age entry first, while the iterator still holds its key. The caller still has to
// unregister the descriptor and close it or pass it on.
void ConnectionMultiplexer::ForgetPending(int fd) {
  auto it = clisock_set_.find(fd);
  if (it == clisock_set_.end()) return;
  pending_by_age_.erase(it->second);
  clisock_set_.erase(it);
  num_pending_ = clisock_set_.size();
}

// Closing comes last, because the kernel may reuse the number right afterwards.
void ConnectionMultiplexer::ClosePending(int fd) {
  component_->UnregisterDescriptor(fd);
  ForgetPending(fd);
  LOG(INFO) << "Going to close socket, socket no: " << fd;
  CloseOrDie(fd);
}

// All bookkeeping ends before AddConnection, since the sink may close the socket inside that call
// and the number could then return from accept4, where a leftover entry would trip the CHECK.
void ConnectionMultiplexer::HandOff(int fd, const unsigned char bytes[4]) {
  component_->UnregisterDescriptor(fd);
  ForgetPending(fd);
  if (bytes[0] & 0x80) {
    sunrpc_server_->AddConnection(fd);
    return;
  }
  uint32_t be;
  memcpy(&be, bytes, 4);
  const int32_t len = static_cast<int32_t>(ntohl(be));
  // The top bit is clear here, so len is not negative. With a limit of 134217728, that exact
  // length goes to SunRPC, while "GET " reads as 1195725856 and goes to HTTP. A TLS record
  // starting 16 03 01 00 reads as 369295616, so a limit that high would send it to SunRPC.
  if (len <= FLAGS_sunrpc_max_message_size) {
    sunrpc_server_->AddConnection(fd);
  } else {
    http_server_->AddConnection(fd);
  }
}

}  // namespace velantra::net
