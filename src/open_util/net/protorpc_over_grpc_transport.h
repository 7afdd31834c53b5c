// ProtoRPC requests and responses carried as unary gRPC calls over mutual
// TLS: one call of "/velantra.net.ProtoRpcOverGrpcZeroCopyService/Rpc" per
// request, whose messages are the ProtoRPC buffers themselves, uncompressed
// and never copied.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <gflags/gflags_declare.h>
#include <grpcpp/channel.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/impl/codegen/async_unary_call.h>
#include <grpcpp/impl/codegen/serialization_traits.h>
#include <grpcpp/impl/codegen/service_type.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_over_grpc_transport.pb.h"
#include "open_util/net/protorpc_server.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/cq_tpool.h"
#include "open_util/thread/spin_lock.h"
#include "util/misc/cert/cert_util.h"

DECLARE_string(protorpc_over_grpc_cn_mismatch_errors);
DECLARE_string(protorpc_over_grpc_handshake_failed_errors);
DECLARE_bool(grpc_transport_enable_keepalives);
DECLARE_bool(protorpc_over_grpc_drop_timed_out_requests);
DECLARE_int32(protorpc_over_grpc_shutdown_deadline_msecs);

// The payload travels as the bytes of the buffer it points to.
template <>
class grpc::SerializationTraits<velantra::net::ProtoRpcOverGrpcTransportPayload, void> {
 public:
  // The message must point to a live buffer, since the address is used unchecked. Setting
  // own_buffer saves gRPC from duplicating the byte buffer.
  static grpc::Status Serialize(const velantra::net::ProtoRpcOverGrpcTransportPayload& msg,
                                grpc::ByteBuffer* bb, bool* own_buffer) {
    *own_buffer = true;
    reinterpret_cast<const velantra::ZeroCopyBuffer*>(msg.payload_zcbuf_ptr())
        ->PopulateGrpcByteBuffer(bb);
    return grpc::Status::OK;
  }
  static grpc::Status Deserialize(grpc::ByteBuffer* bb,
                                  velantra::net::ProtoRpcOverGrpcTransportPayload* msg) {
    // Stored in the message before Reset runs, so that a buffer whose Reset fails still has an
    // owner: the context with the message frees it through AdoptPayload.
    auto* buf = new velantra::ZeroCopyBuffer(0);
    msg->set_payload_zcbuf_ptr(reinterpret_cast<uint64_t>(buf));
    grpc::Status status = buf->Reset(*bb);
    bb->Clear();
    return status;
  }
};

namespace velantra::net {

// Stands where a generated gRPC service would, with a client stub and a server side for one unary
// method that uses the traits above. Copying such a message copies just the address, so adopting
// both copies would delete the buffer twice.
class ProtoRpcOverGrpcZeroCopyService {
 public:
  // The stub and AsyncService both register this path and gRPC finds the method by it, so client
  // and server must agree on it to the letter.
  static constexpr char kMethodPath[] = "/velantra.net.ProtoRpcOverGrpcZeroCopyService/Rpc";

  class Stub {
   public:
    explicit Stub(std::shared_ptr<grpc::ChannelInterface> channel);
    std::unique_ptr<grpc::ClientAsyncResponseReader<ProtoRpcOverGrpcTransportPayload>>
    AsyncRpcRaw(grpc::ClientContext* context, const ProtoRpcOverGrpcTransportPayload& request,
                grpc::CompletionQueue* cq);

   private:
    // Declared before rpcmethod_Rpc_, whose initialiser reads it; members are built in order of
    // declaration.
    std::shared_ptr<grpc::ChannelInterface> channel_;
    const grpc::internal::RpcMethod rpcmethod_Rpc_;
  };

  // The asynchronous server side of the one method.
  class AsyncService : public grpc::Service {
   public:
    AsyncService();
    void RequestRpc(grpc::ServerContext* context, ProtoRpcOverGrpcTransportPayload* request,
                    grpc::ServerAsyncResponseWriter<ProtoRpcOverGrpcTransportPayload>* response,
                    grpc::ServerCompletionQueue* cq, void* tag) {
      // Index 0 is the method added in the constructor. One queue serves both the call and the
      // notice of its arrival, and context, request and response must live until tag comes back.
      RequestAsyncUnary(0, context, request, response, cq, cq, tag);
    }
  };
};

// Takes ownership of the buffer a received payload points to (null if none).
std::shared_ptr<ZeroCopyBuffer> AdoptPayload(ProtoRpcOverGrpcTransportPayload* payload);

// The remote endpoint of a gRPC peer text ("ipv4:a.b.c.d:port" or
// "ipv6:[addr]:port"); null for anything else.
std::shared_ptr<const TcpEndpoint> EndpointFromGrpcPeer(const std::string& peer);

class ProtoRpcOverGrpcClientTransportInl;

// Outer shell that stays in place while the object doing the work is replaced on each certificate
// reload.
class ProtoRpcOverGrpcClientTransport : public ProtoRpcClient::Transport,
                                        public TLSTransportInterface {
 public:
  ProtoRpcOverGrpcClientTransport(std::string server_address,
                                  std::shared_ptr<const Identity::CertificateTrustChain> chain);
  ~ProtoRpcOverGrpcClientTransport() override;

  bool IsLocalServer() override { return false; }
  std::string ServerDescription() const override {
    return "GRPC Client Transport to: " + server_address_;
  }
  // True for every service and method because the channel is built with TLS credentials. The
  // client then leaves out its own RPC-level encryption.
  bool IsTransportSecure(const std::string&, const std::string&) override { return true; }
  void SendRequest(std::shared_ptr<ZeroCopyBuffer> request, int32_t timeout_msecs,
                   bool retry_on_connection_termination, DoneCallback done, TraceCallback trace,
                   const std::string& service_name, const std::string& method_name) override;
  // Calls still open on the old channel end with a transport error; later ones use the new
  // certificates.
  void ReloadCerts(std::shared_ptr<const Identity::CertificateTrustChain> chain) override;

 private:
  const std::string server_address_;
  // Replaced as a whole under lock_, which SendRequest also holds while using it.
  std::shared_ptr<ProtoRpcOverGrpcClientTransportInl> impl_;
  thread::SpinLock lock_{""};
};

class ProtoRpcOverGrpcServerTransportInl;

// The constructor already opens the port, but calls are taken up only once a handler is
// registered.
class ProtoRpcOverGrpcServerTransport : public ProtoRpcServer::Transport,
                                        public TLSTransportInterface {
 public:
  ProtoRpcOverGrpcServerTransport(int32_t port, int32_t num_cq_threads,
                                  std::shared_ptr<const Identity::CertificateTrustChain> chain);
  ~ProtoRpcOverGrpcServerTransport() override;

  bool IsLocalClient() override { return false; }
  // Also the port really in use, as ReloadCertsInl checks that gRPC bound exactly this one.
  // Passing 0 to get a free port therefore fails that check.
  int32_t ListenPort() const override { return port_; }
  void RegisterRequestHandler(ProtoRpcServer::RequestHandler handler) override;
  void ReloadCerts(std::shared_ptr<const Identity::CertificateTrustChain> chain) override;

 private:
  // Takes lock_ itself and keeps it until the new server is up, so a handler registered meanwhile
  // waits.
  void ReloadCertsInl(std::shared_ptr<const Identity::CertificateTrustChain> chain);
  // Takes no lock: ReloadCertsInl calls it with lock_ held, the destructor without.
  void ShutdownServer();

  const int32_t port_;
  const int32_t num_cq_threads_;
  std::shared_ptr<thread::ServerCqThreadPool> cq_tpool_;
  std::shared_ptr<grpc::ServerBuilder> builder_;
  std::unique_ptr<grpc::Server> server_;
  std::shared_ptr<ProtoRpcOverGrpcZeroCopyService::AsyncService> service_;
  std::shared_ptr<ProtoRpcOverGrpcServerTransportInl> impl_;
  // Kept here as well as in impl_, so that a reload can pass it to the new one.
  ProtoRpcServer::RequestHandler request_handler_;
  thread::SpinLock lock_{""};
};

}  // namespace velantra::net
