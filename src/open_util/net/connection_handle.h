#ifndef OPEN_UTIL_NET_CONNECTION_HANDLE_H_
#define OPEN_UTIL_NET_CONNECTION_HANDLE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velantra::net {

class TcpEndpoint;

// Identity of one connection, shared by its owner, the connection itself and
// every exchange that travels on it.
class ConnectionHandle {
 public:
  virtual ~ConnectionHandle() = default;
};

// Who the peer proved to be: the names of the client certificate it
// presented and the TLS stack verified. Transports without TLS give none.
struct PeerIdentity {
  std::string common_name;
  std::vector<std::string> dns_names;
  std::vector<std::string> uris;
};

class TcpConnectionHandle : public ConnectionHandle {
 public:
  TcpConnectionHandle(int64_t connection_id,
                      std::shared_ptr<const TcpEndpoint> local_endpoint,
                      std::shared_ptr<const TcpEndpoint> remote_endpoint,
                      std::shared_ptr<const PeerIdentity> peer_identity = nullptr)
      : connection_id_(connection_id),
        local_endpoint_(std::move(local_endpoint)),
        remote_endpoint_(std::move(remote_endpoint)),
        peer_identity_(std::move(peer_identity)) {}
  ~TcpConnectionHandle() override = default;

  virtual std::shared_ptr<const TcpEndpoint> local_endpoint() const {
    return local_endpoint_;
  }
  virtual std::shared_ptr<const TcpEndpoint> remote_endpoint() const {
    return remote_endpoint_;
  }

  // Null unless the peer authenticated with a certificate.
  const std::shared_ptr<const PeerIdentity>& peer_identity() const { return peer_identity_; }

  int64_t connection_id() const { return connection_id_; }
  // Cleared when the connection closes; may be read from any thread.
  bool live() const { return live_.load(); }
  void set_live(bool live) { live_.store(live); }

 private:
  const int64_t connection_id_;
  std::atomic<bool> live_{true};
  const std::shared_ptr<const TcpEndpoint> local_endpoint_;
  const std::shared_ptr<const TcpEndpoint> remote_endpoint_;
  const std::shared_ptr<const PeerIdentity> peer_identity_;
};

}  // namespace velantra::net

#endif  // OPEN_UTIL_NET_CONNECTION_HANDLE_H_
