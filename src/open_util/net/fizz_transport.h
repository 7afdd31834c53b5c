// ProtoRPC over TLS 1.3 frames: the client transport (one connection per
// transport, opened by the first request, request ids matched to response
// frames, deadlines, randomised exponential reconnect back-off) and the
// server transport (a listener on the TLS port, one socket and one fresh
// TLS context per accepted connection).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include <gflags/gflags_declare.h>

#include "open_util/net/fizz_socket.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_server.h"
#include "open_util/net/sunrpc_server.h"

// The two flags use different units: the start is in milliseconds, the cap in seconds. A 500 ms
// start with a 30 s cap gives 500, 1000, 2000, 4000, 8000, 16000 and then 30000 for good.
DECLARE_int64(fizz_client_starting_backoff_interval_msecs);
DECLARE_int64(fizz_client_transport_exponential_backoff_max_value_secs);

namespace velantra::net {

class FizzClientTransport : public ProtoRpcClient::Transport, public TLSTransportInterface {
 public:
  FizzClientTransport(const std::string& server_address, SunRpcConnection::Params conn_params,
                      std::shared_ptr<const Identity::CertificateTrustChain> chain,
                      std::shared_ptr<thread::EventDriver> ed);
  // Requests still outstanding complete with kTransportError.
  ~FizzClientTransport() override;

  bool IsLocalServer() override { return false; }
  std::string ServerDescription() const override { return "Fizz: " + server_endpoint_->ToString(); }
  bool IsTransportSecure(const std::string&, const std::string&) override { return true; }
  // Each request ends in one call of 'done': with the response, with kTimeout once its deadline
  // passes, or with kTransportError when the connection is lost. A timeout_msecs of 0 sets no
  // deadline, so such a request can wait as long as the connection lives.
  void SendRequest(std::shared_ptr<ZeroCopyBuffer> request, int32_t timeout_msecs,
                   bool retry_on_connection_termination, DoneCallback done, TraceCallback trace,
                   const std::string& service_name, const std::string& method_name) override;
  // Outstanding requests complete with kTransportError instead of moving to a new connection;
  // requests sent afterwards connect again.
  void ReloadCerts(std::shared_ptr<const Identity::CertificateTrustChain> chain) override;

  // The next back-off interval after 'current' (0: none yet).
  static int64_t NextBackoffMsecs(int64_t current);
  // Atomic, so it can be read without taking lock_.
  int64_t backoff_msecs() const { return backoff_msecs_.load(); }

 private:
  // One request, shared by pointer between the map, the deadline queue and the waiting list.
  // std::priority_queue cannot remove an entry from its middle, so a request that is answered
  // early cannot simply be erased from that queue.
  struct RpcContext {
    int64_t rpc_id = -1;
    std::shared_ptr<ZeroCopyBuffer> request;
    DoneCallback done_cb;
    int64_t deadline_msecs = -1;
    // std::priority_queue keeps the greatest element on top, so the reversed comparison brings up
    // the earliest deadline: of 900 and 400, 400 comes first.
    static bool DeadlineIsGreater(const std::shared_ptr<RpcContext>& a,
                                  const std::shared_ptr<RpcContext>& b) {
      return a->deadline_msecs > b->deadline_msecs;
    }
  };
  struct ConnectionSlot {
    std::unique_ptr<FizzClientSocket> socket;
    // A slot starts out as connecting, so a socket that exists is not yet taken for one that can
    // carry requests.
    bool connect_in_progress = true;
  };
  using RpcMap = std::unordered_map<uint64_t, std::shared_ptr<RpcContext>>;
  using DeadlineQueue =
      std::priority_queue<std::shared_ptr<RpcContext>, std::vector<std::shared_ptr<RpcContext>>,
                          decltype(&RpcContext::DeadlineIsGreater)>;

  // Also true when there is no slot at all, so "not started" and "still connecting" look the same
  // to callers.
  bool ConnectInProgress() const { return !connection_ || connection_->connect_in_progress; }
  void ResetConnection(int64_t connection_id, bool backoff, thread::ScopedSpinLocker* sl);
  void WriteRpcToWireIfActive(const std::shared_ptr<RpcContext>& ctx);
  void WriteConnectionWaitingRequestsToWire(thread::ScopedSpinLocker* sl);
  void ProcessRpcResponse(int64_t connection_id, int64_t rpc_id,
                          std::shared_ptr<ZeroCopyBuffer> response);
  // A loop over rpc_map_ has to continue from the returned iterator, since the one passed in is
  // invalid once its entry is erased.
  RpcMap::iterator InvokeResponseCallbackIfActive(RpcMap::iterator it, ProtoRpcStatus::Type status,
                                                  const std::string& message,
                                                  std::shared_ptr<ZeroCopyBuffer> response,
                                                  thread::ScopedSpinLocker* sl);
  void ProcessDeadlineQueue(int64_t now_msecs, thread::ScopedSpinLocker* sl);
  void DeadlineAlarmHandler();

  std::shared_ptr<const TcpEndpoint> server_endpoint_;
  SunRpcConnection::Params conn_params_;
  std::shared_ptr<const Identity::CertificateTrustChain> cert_chain_;
  std::shared_ptr<thread::EventDriver> ed_;
  thread::SpinLock lock_{""};
  thread::CallbackMuter muter_;
  bool initialized_ = false;
  int64_t last_id_ = 0;
  std::unique_ptr<ConnectionSlot> connection_;
  int64_t current_connection_id_ = 0;
  // The key is unsigned while ids are int64_t elsewhere; non-negative ids convert unchanged.
  RpcMap rpc_map_;
  // The comparator type is a plain function pointer, so it must be passed here; a
  // default-constructed queue would hold a null one and crash on its first comparison.
  DeadlineQueue deadline_queue_{&RpcContext::DeadlineIsGreater};
  std::list<std::shared_ptr<RpcContext>> waiting_queue_;
  int64_t alarm_deadline_msecs_ = -1;
  int64_t alarm_id_ = -1;
  std::atomic<int64_t> backoff_msecs_{0};
};

class FizzServerTransport : public ProtoRpcServer::Transport,
                            public TLSTransportInterface,
                            public folly::AsyncServerSocket::AcceptCallback {
 public:
  FizzServerTransport(int32_t port, SunRpcServer::Params server_params,
                      SunRpcConnection::Params conn_params,
                      std::shared_ptr<const Identity::CertificateTrustChain> chain,
                      std::shared_ptr<thread::EventDriver> ed);
  ~FizzServerTransport() override;

  bool IsLocalClient() override { return false; }
  int32_t ListenPort() const override { return port_; }
  // Clients can connect as soon as this returns, so whatever the handler uses must be ready before
  // the call.
  void RegisterRequestHandler(ProtoRpcServer::RequestHandler handler) override;
  // Existing connections are already gone from the count when this returns; their clients have to
  // connect again.
  void ReloadCerts(std::shared_ptr<const Identity::CertificateTrustChain> chain) override;

  // Both accept callbacks are noexcept, so an exception that escapes one ends the process.
  void acceptError(const std::exception& ex) noexcept override;
  void connectionAccepted(folly::NetworkSocket fd, const folly::SocketAddress& client) noexcept override;

  int NumConnections();

 private:
  void RegisterRequestHandlerImpl(ProtoRpcServer::RequestHandler handler,
                                  thread::ScopedSpinLocker* sl);
  // Takes the address by value, so it stays valid even if this runs after connectionAccepted has
  // returned and the caller's reference has ended.
  void connectionAcceptedImpl(folly::NetworkSocket fd, folly::SocketAddress client);
  void DestroyConnection(int64_t connection_id);

  const int32_t port_;
  SunRpcServer::Params server_params_;
  SunRpcConnection::Params conn_params_;
  folly::EventBase* event_base_;
  std::unique_ptr<folly::AsyncServerSocket> server_socket_;
  ProtoRpcServer::RequestHandler request_handler_;
  std::shared_ptr<const Identity::CertificateTrustChain> cert_chain_;
  std::unordered_map<int64_t, std::shared_ptr<FizzServerSocketInterface>> connections_;
  int64_t last_connection_id_ = 0;
  thread::SpinLock lock_{""};
  std::shared_ptr<thread::EventDriver> ed_;
  thread::CallbackMuter muter_;
};

}  // namespace velantra::net
