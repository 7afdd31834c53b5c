// One TCP port for two protocols: accepts every connection, peeks at the
// first four bytes without consuming them, and hands the socket to the
// SunRPC sink (a record mark: top bit set, or a length within
// sunrpc_max_message_size) or to the HTTP sink (anything else: an ASCII
// method, a TLS record), which read the stream from its first byte.
//
// A connection that has sent fewer than four bytes waits, up to
// connection_multiplexer_pending_timeout_msecs, and at most
// connection_multiplexer_max_pending_connections wait at once: at the cap
// the one waiting longest is closed to make room, so silent peers cannot
// lock newcomers out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <map>
#include <unordered_map>

#include <gflags/gflags_declare.h>

#include "open_util/thread/callback_muter.h"
#include "open_util/thread/event_driver.h"

DECLARE_int32(sunrpc_max_message_size);
DECLARE_int32(connection_multiplexer_pending_timeout_msecs);
DECLARE_int32(connection_multiplexer_max_pending_connections);

namespace velantra::net {

// What a server offers to take over an accepted, connected, non-blocking
// socket; it owns the descriptor from the call on.
class ConnectionSink {
 public:
  virtual ~ConnectionSink() = default;
  virtual void AddConnection(int sock) = 0;
  // The server behind the sink, as a key for lookups by server; or null.
  virtual const void* target() const { return nullptr; }
};

// A sink over any server with an AddConnection(int) member (the HTTP
// server, the SunRPC server), sharing the server.
template <typename Server>
std::shared_ptr<ConnectionSink> MakeConnectionSink(std::shared_ptr<Server> server) {
  struct Sink : ConnectionSink {
    explicit Sink(std::shared_ptr<Server> s) : server(std::move(s)) {}
    void AddConnection(int sock) override { server->AddConnection(sock); }
    const void* target() const override { return server.get(); }
    std::shared_ptr<Server> server;
  };
  return std::make_shared<Sink>(std::move(server));
}

class ConnectionMultiplexer {
 public:
  // Hooks of the TLS override of the RPC service on a port. The first
  // decides whether a SunRPC port is carried by TLS instead; the second is
  // told the port of a SunRPC sink registered for that. Unset: no override.
  struct TlsOverrideHooks {
    std::function<bool(uint16_t port)> should_override;
    std::function<void(const ConnectionSink* sunrpc_sink, uint16_t port)> on_port_registered;
  };
  static void SetTlsOverrideHooks(TlsOverrideHooks hooks);

  // Listens on 'port' (0 lets the system pick, see port()) of
  // 'bind_address' (empty: the IPv6 wildcard; an IPv4 address is bound in
  // its mapped form). An address that does not parse is fatal.
  ConnectionMultiplexer(std::shared_ptr<thread::EventDriver> ed, uint16_t port,
                        std::shared_ptr<ConnectionSink> http_server,
                        std::shared_ptr<ConnectionSink> sunrpc_server,
                        const std::string& bind_address = std::string());
  ~ConnectionMultiplexer();

  ConnectionMultiplexer(const ConnectionMultiplexer&) = delete;
  ConnectionMultiplexer& operator=(const ConnectionMultiplexer&) = delete;

  uint16_t port() const { return port_; }
  size_t NumPendingConnections() const;

  // The port registered for a SunRPC sink whose port is TLS-overridden, or 0.
  static uint16_t GetListenPortForSunrpcServer(const ConnectionSink* sunrpc_server);

 private:
  void AcceptConnection(uint32_t events);
  void EpollEventsHandler(int fd, uint64_t id, uint32_t events);
  void Recheck(int fd, uint64_t id);
  void Expire(int fd, uint64_t id);
  void RegisterPending(int fd, uint64_t id);
  void ClosePending(int fd);
  void ForgetPending(int fd);
  void HandOff(int fd, const unsigned char bytes[4]);
  bool ShouldOverride() const;

  thread::CallbackMuter muter_;
  std::shared_ptr<thread::EventDriver> ed_;
  uint16_t port_;
  std::shared_ptr<ConnectionSink> http_server_;
  std::shared_ptr<ConnectionSink> sunrpc_server_;
  thread::EventDriver::Component* component_ = nullptr;  // owned by the driver
  int listen_sock_ = -1;
  // Pending connections: descriptor -> accept number (tells a reused
  // descriptor number from the connection a timer was set for).
  std::unordered_map<int, uint64_t> clisock_set_;
  // The same connections by accept number: the oldest first.
  std::map<uint64_t, int> pending_by_age_;
  uint64_t next_id_ = 0;
  std::atomic<size_t> num_pending_{0};  // size of clisock_set_, for other threads
  bool registered_port_ = false;
};

}  // namespace velantra::net
