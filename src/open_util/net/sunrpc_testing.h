// Test helpers of the SunRPC transport: a loopback listener that hands
// accepted sockets to a server, raw record-marked sockets, and echo replies.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/rpc.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/protorpc_server.h"
#include "open_util/net/protorpc_transport_sunrpc.h"
#include "open_util/net/sunrpc.h"
#include "open_util/net/sunrpc_server.h"

namespace velantra::net::testing {

// Listens on 127.0.0.1 (a port the system picks) and gives every accepted
// socket, non-blocking, to `sink`.
class LoopbackListener {
 public:
  explicit LoopbackListener(std::function<void(int)> sink) : sink_(std::move(sink)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    // Room for a whole cluster of peers connecting at once.
    listen(fd_, SOMAXCONN);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int c = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c >= 0) sink_(c);
      }
    });
  }
  ~LoopbackListener() {
    stop_.store(true);
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  std::function<void(int)> sink_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A ProtoRPC server over SunRPC on 127.0.0.1, exporting `service`; torn
// down in dependency order.
class ProtoRpcSunRpcLoopbackServer {
 public:
  ProtoRpcSunRpcLoopbackServer(const std::shared_ptr<thread::EventDriver>& ed,
                               std::shared_ptr<google::protobuf::Service> service) {
    sun_server_ = std::make_shared<SunRpcServer>(ed, 0, 1, SunRpcServer::Params{});
    listener_ = std::make_unique<LoopbackListener>(
        [this](int fd) { sun_server_->AddConnection(fd); });
    transport_ = std::make_shared<ServerProtoRpcTransportSunRpc>(sun_server_);
    rpc_server_ = std::make_unique<ProtoRpcServer>(transport_);
    rpc_server_->ExportService(std::move(service));
  }
  ~ProtoRpcSunRpcLoopbackServer() {
    rpc_server_.reset();
    transport_.reset();
    listener_.reset();
    sun_server_.reset();
  }

  uint16_t port() const { return listener_->port(); }

 private:
  std::shared_ptr<SunRpcServer> sun_server_;
  std::unique_ptr<LoopbackListener> listener_;
  std::shared_ptr<ServerProtoRpcTransportSunRpc> transport_;
  std::unique_ptr<ProtoRpcServer> rpc_server_;
};

// A libtirpc TCP server of one program and version on 127.0.0.1, registered
// without a portmapper, served by a thread of its own.
class TirpcServer {
 public:
  TirpcServer(uint32_t prog, uint32_t vers, void (*dispatch)(svc_req*, SVCXPRT*)) : prog_(prog), vers_(vers) {
    xprt_ = svctcp_create(RPC_ANYSOCK, 0, 0);
    if (!xprt_ || !svc_register(xprt_, prog, vers, dispatch, 0)) return;
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    getsockname(xprt_->xp_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    loop_ = std::thread([this] {
      while (!stop_.load()) {
        fd_set fds = svc_fdset;
        timeval tv{0, 20000};
        if (select(FD_SETSIZE, &fds, nullptr, nullptr, &tv) > 0) svc_getreqset(&fds);
      }
    });
  }
  ~TirpcServer() {
    stop_.store(true);
    if (loop_.joinable()) loop_.join();
    svc_unregister(prog_, vers_);
    if (xprt_) svc_destroy(xprt_);
  }
  // 0 when the server could not be set up.
  uint16_t port() const { return port_; }

 private:
  const uint32_t prog_;
  const uint32_t vers_;
  SVCXPRT* xprt_ = nullptr;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread loop_;
};

inline std::string BigEndian(uint32_t word) {
  return std::string{static_cast<char>(word >> 24), static_cast<char>(word >> 16),
                     static_cast<char>(word >> 8), static_cast<char>(word)};
}

// A blocking client socket to 127.0.0.1:port that speaks raw records.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void Close() {
    close(fd_);
    fd_ = -1;
  }
  bool SendBytes(const std::string& bytes) {
    return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // One message as a single last fragment.
  bool SendRecord(const std::string& message) {
    return SendBytes(BigEndian(0x80000000u | static_cast<uint32_t>(message.size())) + message);
  }
  // Reads one record (any fragmentation); false on close or timeout.
  bool ReadRecord(std::string* message) {
    message->clear();
    for (;;) {
      std::string header;
      if (!ReadExactly(4, &header)) return false;
      const uint32_t word = (uint32_t{static_cast<unsigned char>(header[0])} << 24) |
                            (uint32_t{static_cast<unsigned char>(header[1])} << 16) |
                            (uint32_t{static_cast<unsigned char>(header[2])} << 8) |
                            static_cast<unsigned char>(header[3]);
      std::string body;
      if (!ReadExactly(word & 0x7fffffffu, &body)) return false;
      *message += body;
      if (word & 0x80000000u) return true;
    }
  }
  // True when the peer closed the connection (within the read timeout).
  bool SeesClose() {
    char c;
    return read(fd_, &c, 1) == 0;
  }

 private:
  bool ReadExactly(size_t n, std::string* out) {
    out->resize(n);
    size_t got = 0;
    while (got < n) {
      const ssize_t r = read(fd_, out->data() + got, n - got);
      if (r <= 0) return false;
      got += r;
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
};

// An encoded call message with the given credential.
inline std::string EncodeCallMessage(uint32_t xid, uint32_t prog, uint32_t vers, uint32_t proc,
                                     const opaque_auth& cred, const opaque_auth& verf,
                                     const std::string& args = "") {
  rpc_msg msg{};
  msg.rm_xid = xid;
  msg.rm_direction = CALL;
  msg.rm_call.cb_rpcvers = 2;
  msg.rm_call.cb_prog = prog;
  msg.rm_call.cb_vers = vers;
  msg.rm_call.cb_proc = proc;
  msg.rm_call.cb_cred = cred;
  msg.rm_call.cb_verf = verf;
  auto buf = std::make_shared<ZeroCopyBuffer>();
  auto xdr = buf->MakeSerializerXDR();
  xdr_callmsg(xdr.get(), &msg);
  xdr.reset();
  return buf->ToString() + args;
}

// Answers a call with SUCCESS and its own argument bytes as the results.
inline void EchoHandler(const SunRpc::Ptr& call) {
  auto reply = SunRpcServer::EncodeAccepted(call->request()->call_header()->rm_xid, SUCCESS);
  const auto& body = call->request()->header_body_zcbuf();
  reply->Append(*body, call->request()->header_size());
  call->SendResponse(reply);
}

inline std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += kDigits[static_cast<unsigned char>(bytes[i]) >> 4];
    out += kDigits[static_cast<unsigned char>(bytes[i]) & 15];
  }
  return out;
}

// Polls `done` for up to `limit`.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace velantra::net::testing
