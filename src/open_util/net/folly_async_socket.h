// Non-blocking TCP sockets on folly::EventBase (open_util/thread), with the
// calls and callback names the TLS 1.3 sockets use. Everything but the
// constructors and getters runs on the socket's loop thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "open_util/base/folly_iobuf.h"
#include "open_util/thread/folly_event_base.h"

namespace folly {

class NetworkSocket {
 public:
  NetworkSocket() = default;
  static NetworkSocket fromFd(int fd) {
    NetworkSocket s;
    s.fd_ = fd;
    return s;
  }
  int toFd() const { return fd_; }
  bool operator==(const NetworkSocket& o) const { return fd_ == o.fd_; }

 private:
  int fd_ = -1;
};

class SocketAddress {
 public:
  SocketAddress() = default;
  SocketAddress(const std::string& host, uint16_t port) { setFromIpPort(host, port); }
  // A numeric IPv4 or IPv6 address (no brackets); throws on anything else.
  void setFromIpPort(const std::string& host, uint16_t port);
  void setFromSockaddr(const sockaddr* sa, socklen_t len);
  void setFromLocalAddress(NetworkSocket s);
  void setFromPeerAddress(NetworkSocket s);

  std::string getAddressStr() const;
  uint16_t getPort() const;
  sa_family_t getFamily() const { return storage_.ss_family; }
  // "a.b.c.d:port" or "[v6]:port".
  std::string describe() const;
  const sockaddr* sockaddr_ptr() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t length() const { return len_; }

 private:
  sockaddr_storage storage_{};
  socklen_t len_ = 0;
};

class AsyncSocketException : public std::runtime_error {
 public:
  enum Type { UNKNOWN, NOT_OPEN, TIMED_OUT, END_OF_FILE, INTERNAL_ERROR, SSL_ERROR, NETWORK_ERROR };
  AsyncSocketException(Type type, const std::string& message, int errno_copy = 0)
      : std::runtime_error(message + (errno_copy ? " (errno " + std::to_string(errno_copy) + ")" : "")),
        type_(type),
        errno_(errno_copy) {}
  Type getType() const { return type_; }
  int getErrno() const { return errno_; }

 private:
  Type type_;
  int errno_;
};

class AsyncReader {
 public:
  class ReadCallback {
   public:
    virtual ~ReadCallback() = default;
    // Only the movable form is served: whole buffers are handed over.
    virtual bool isBufferMovable() noexcept { return true; }
    virtual void readBufferAvailable(std::unique_ptr<IOBuf> buf) noexcept = 0;
    virtual void readEOF() noexcept = 0;
    virtual void readErr(const AsyncSocketException& ex) noexcept = 0;
  };
};

class AsyncWriter {
 public:
  class WriteCallback {
   public:
    virtual ~WriteCallback() = default;
    virtual void writeSuccess() noexcept = 0;
    virtual void writeErr(size_t bytes_written, const AsyncSocketException& ex) noexcept = 0;
  };
};

class AsyncSocket : private EventHandler {
 public:
  using UniquePtr = std::unique_ptr<AsyncSocket>;
  using ReadCallback = AsyncReader::ReadCallback;
  using WriteCallback = AsyncWriter::WriteCallback;

  class ConnectCallback {
   public:
    virtual ~ConnectCallback() = default;
    virtual void connectSuccess() noexcept = 0;
    virtual void connectErr(const AsyncSocketException& ex) noexcept = 0;
  };

  explicit AsyncSocket(EventBase* evb);
  // Takes over an open (accepted) descriptor.
  AsyncSocket(EventBase* evb, NetworkSocket fd);
  ~AsyncSocket() override;

  void connect(ConnectCallback* cb, const SocketAddress& address, int timeout_msecs = 0);
  void setReadCB(ReadCallback* cb);
  ReadCallback* getReadCallback() const { return read_cb_; }
  // Writes complete in the order they were asked for; cb may be null.
  void writeChain(WriteCallback* cb, std::unique_ptr<IOBuf> buf);
  void closeNow();
  bool good() const { return state_ == State::kEstablished && !write_shut_; }
  bool connecting() const { return state_ == State::kConnecting; }
  bool readable() const { return state_ == State::kEstablished; }
  NetworkSocket getNetworkSocket() const { return NetworkSocket::fromFd(fd_); }
  void getPeerAddress(SocketAddress* out) const { out->setFromPeerAddress(getNetworkSocket()); }
  void getLocalAddress(SocketAddress* out) const { out->setFromLocalAddress(getNetworkSocket()); }
  EventBase* getEventBase() const { return evb_; }
  void setMaxReadsPerEvent(uint16_t n) { max_reads_per_event_ = n; }
  uint16_t getMaxReadsPerEvent() const { return max_reads_per_event_; }
  // Bytes waiting to be written.
  size_t getPendingBytes() const;

 private:
  enum class State { kUninit, kConnecting, kEstablished, kClosed, kError };
  struct PendingWrite {
    WriteCallback* cb;
    std::unique_ptr<IOBuf> buf;
    size_t written = 0;
    size_t total = 0;
  };

  void handlerReady(uint16_t events) noexcept override;
  void UpdateRegistration();
  void HandleConnect();
  void HandleRead();
  void HandleWrite();
  void FailAll(const AsyncSocketException& ex);
  // Reads a ready socket; false when the socket ended or failed.
  bool ReadOnce();

  EventBase* evb_;
  int fd_ = -1;
  State state_ = State::kUninit;
  bool write_shut_ = false;
  ConnectCallback* connect_cb_ = nullptr;
  std::unique_ptr<AsyncTimeout> connect_timeout_;
  ReadCallback* read_cb_ = nullptr;
  std::deque<PendingWrite> writes_;
  uint16_t max_reads_per_event_ = 16;
  // Guards against the socket being destroyed from one of its callbacks.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class AsyncServerSocket : private EventHandler {
 public:
  class AcceptCallback {
   public:
    virtual ~AcceptCallback() = default;
    virtual void connectionAccepted(NetworkSocket fd, const SocketAddress& client) noexcept = 0;
    virtual void acceptError(const std::exception& ex) noexcept = 0;
  };

  explicit AsyncServerSocket(EventBase* evb);
  ~AsyncServerSocket() override;

  // Binds every local address (IPv6 with IPv4 mapped, IPv4 when the host
  // has no IPv6) on 'port'; 0 picks a free one. Throws on failure.
  void bind(uint16_t port);
  // Binds one address.
  void bind(const SocketAddress& address);
  void listen(int backlog);
  void addAcceptCallback(AcceptCallback* cb);
  void startAccepting();
  void stopAccepting();
  SocketAddress getAddress() const;
  void setMaxAcceptAtOnce(uint32_t n) { max_accept_at_once_ = n; }

 private:
  void handlerReady(uint16_t events) noexcept override;

  EventBase* evb_;
  int fd_ = -1;
  AcceptCallback* accept_cb_ = nullptr;
  uint32_t max_accept_at_once_ = 30;
};

}  // namespace folly
