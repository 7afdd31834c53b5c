// The coordination service's ProtoRPC tunnel over gRPC: each framed ProtoRPC
// call travels as one unary call of ProtoRpcOverGrpcTransportService/Rpc,
// the frame copied into arg_str and the reply frame out of result_str.
#pragma once

#include <gflags/gflags_declare.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_server.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/concurrent_hash_map.h"
#include "open_util/thread/cq_tpool.h"
#include "tolvane/base/grpc_transport.grpc.pb.h"
#include "tolvane/base/grpc_transport.pb.h"

DECLARE_string(protorpc_over_grpc_cn_mismatch_errors);
DECLARE_string(protorpc_over_grpc_handshake_failed_errors);
DECLARE_bool(protorpc_over_grpc_drop_timed_out_requests);

namespace velantra::tolvane {

class TolvaneGrpcClientTransport : public net::ProtoRpcClient::Transport {
 public:
  using Ptr = std::shared_ptr<TolvaneGrpcClientTransport>;

  // Null credentials make a transport that fails every call with
  // kTransportError: a peer is never reached without the credentials the
  // creator meant to use. `secure` says whether the credentials are TLS.
  // Both pattern flags must be set (a lone "," means no patterns).
  TolvaneGrpcClientTransport(const std::string& server_address, int num_threads,
                             std::shared_ptr<grpc::ChannelCredentials> credentials,
                             const grpc::ChannelArguments& channel_args, bool secure = true);
  // Over a channel made elsewhere (one shared by several transports); a
  // null channel fails every call as null credentials do.
  TolvaneGrpcClientTransport(const std::string& server_address, int num_threads,
                             std::shared_ptr<grpc::Channel> channel, bool secure);
  ~TolvaneGrpcClientTransport() override;

  TolvaneGrpcClientTransport(const TolvaneGrpcClientTransport&) = delete;
  TolvaneGrpcClientTransport& operator=(const TolvaneGrpcClientTransport&) = delete;

  bool IsLocalServer() override { return false; }
  std::string ServerDescription() const override { return "GrpcServer: " + server_address_; }
  bool IsTransportSecure(const std::string&, const std::string&) override { return secure_; }
  void SendRequest(std::shared_ptr<ZeroCopyBuffer> request, int32_t timeout_msecs,
                   bool enable_retry_on_connection_termination, DoneCallback done_cb,
                   TraceCallback trace_cb, const std::string& service_name,
                   const std::string& method_name) override;

  // Which failure patterns a gRPC debug detail contains.
  struct FailureKind {
    bool cn_mismatch = false;
    bool handshake_failed = false;
  };
  static FailureKind ClassifyDebugDetail(const std::string& debug_detail);

  // Read by the coordination stub after a failed call, without a lock. Set
  // when calls end as authentication failures, cleared by a success.
  std::atomic<bool> authentication_failed_{false};
  // Whether the last failure that was not a time-out or UNAUTHENTICATED
  // looked like a certificate common-name mismatch.
  std::atomic<bool> cn_mismatch_{false};

 private:
  struct RpcContext {
    grpc::ClientContext context;
    util::net::grpclib::ProtoRpcOverGrpcTransportArg arg;
    std::unique_ptr<grpc::ClientAsyncResponseReader<util::net::grpclib::ProtoRpcOverGrpcTransportResult>>
        response_reader;
    util::net::grpclib::ProtoRpcOverGrpcTransportResult result;
    grpc::Status status;
    DoneCallback done_cb;
  };
  using ContextMap = thread::ConcurrentHashMap<void*, std::shared_ptr<RpcContext>>;

  void HandleGrpcResponse(RpcContext* ctx, bool ok, const DoneCallback& done_cb);

  const std::string server_address_;
  const bool secure_;
  std::shared_ptr<thread::CqThreadPool> cq_tpool_;
  std::shared_ptr<grpc::Channel> channel_;
  std::shared_ptr<util::net::grpclib::ProtoRpcOverGrpcTransportService::Stub> stub_;
  ContextMap rpc_map_;
  thread::CallbackMuter callback_muter_;
};

class ProtoRpcOverGrpcServerTransport : public net::ProtoRpcServer::Transport {
 public:
  using AsyncService = util::net::grpclib::ProtoRpcOverGrpcTransportService::WithAsyncMethod_Rpc<
      util::net::grpclib::ProtoRpcOverGrpcTransportService::Service>;

  // `grpc_service` must be registered with the gRPC server that owns the
  // pool's queue and outlive this transport. `listen_port` is the bound port.
  ProtoRpcOverGrpcServerTransport(std::shared_ptr<thread::ServerCqThreadPool> cq_tpool,
                                  AsyncService* grpc_service, int listen_port);
  // Answers calls still waiting for the handler CANCELLED.
  ~ProtoRpcOverGrpcServerTransport() override;

  ProtoRpcOverGrpcServerTransport(const ProtoRpcOverGrpcServerTransport&) = delete;
  ProtoRpcOverGrpcServerTransport& operator=(const ProtoRpcOverGrpcServerTransport&) = delete;

  bool IsLocalClient() override { return false; }
  // The gRPC server owns the port; the RPC server accepts nothing itself.
  int32_t ListenPort() const override { return 0; }
  // Each call starts one more listening chain; all use the newest handler.
  void RegisterRequestHandler(net::ProtoRpcServer::RequestHandler handler) override;

  // The connection handed to the handler for a gRPC peer text: "ipv4:" and
  // "ipv6:" peers get their endpoint and a loopback local endpoint on
  // `listen_port`; anything else gets none.
  // `identity` travels with the connection to the served RPC.
  static std::shared_ptr<const net::TcpConnectionHandle> ConnectionFromPeer(
      const std::string& peer, int listen_port,
      std::shared_ptr<const net::PeerIdentity> identity = nullptr);
  // The verified client certificate's names; null when the peer did not
  // authenticate with one.
  static std::shared_ptr<const net::PeerIdentity> PeerIdentityFromAuthContext(
      const grpc::AuthContext& auth);

 private:
  struct RpcContext {
    RpcContext() : responder(&server_context) {}
    grpc::ServerContext server_context;
    util::net::grpclib::ProtoRpcOverGrpcTransportArg arg;
    util::net::grpclib::ProtoRpcOverGrpcTransportResult result;
    grpc::ServerAsyncResponseWriter<util::net::grpclib::ProtoRpcOverGrpcTransportResult> responder;
    // Set once the call is answered; the destructor skips such calls.
    std::atomic<bool> answered{false};
  };
  using ContextMap = thread::ConcurrentHashMap<void*, std::shared_ptr<RpcContext>>;

  void ListenForNewRpc();
  void HandleRpc(const std::shared_ptr<RpcContext>& ctx);
  void SendResponse(const std::shared_ptr<RpcContext>& ctx, const grpc::Status& status,
                    std::shared_ptr<ZeroCopyBuffer> response, std::function<void()> done_cb);

  std::shared_ptr<thread::ServerCqThreadPool> cq_tpool_;
  AsyncService* const grpc_service_;
  const int listen_port_;
  std::mutex handler_mu_;
  net::ProtoRpcServer::RequestHandler request_handler_;
  ContextMap rpc_map_;
  thread::CallbackMuter callback_muter_;
};

}  // namespace velantra::tolvane
