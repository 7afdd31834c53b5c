// The client end of the RPC framework: a protobuf RpcChannel that frames,
// compresses and encrypts requests, hands them to one transport and
// completes the calls from the transport's answers, resending on time-out
// where the call's options allow.
//
// Request buffer: 4-byte big-endian header length, ProtoRpcRequestHeader,
// then the body (argument and payload, or one compressed and/or encrypted
// blob). Response buffer: the same with ProtoRpcResponseHeader.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <google/protobuf/service.h>

#include "open_util/net/protorpc.h"
#include "open_util/net/protorpc_encryption_slicer.h"
#include "open_util/thread/callback_muter.h"

DECLARE_bool(protorpc_client_allow_missing_required_fields_in_arg);

namespace velantra::thread {
class ClosureRunner;
}  // namespace velantra::thread

namespace velantra::net {

// A key locator and the encryptor for the key it names.
struct EncryptionPair {
  std::string key_locator;
  std::shared_ptr<const AESEncryptorInterface> encryptor;
};

class ProtoRpcClient : public google::protobuf::RpcChannel {
 public:
  using Ptr = std::shared_ptr<ProtoRpcClient>;

  class Transport {
   public:
    using Ptr = std::shared_ptr<Transport>;
    // (status, detail, connection or null, response buffer). Statuses:
    // kNoError (buffer present), kTimeout, kTransportError, kServiceError.
    using DoneCallback =
        std::function<void(ProtoRpcStatus::Type, const std::string&,
                           std::shared_ptr<const TcpConnectionHandle>,
                           std::shared_ptr<ZeroCopyBuffer>)>;
    using TraceCallback = std::function<void(const char*)>;

    virtual ~Transport() = default;
    // The server lives in this process: bodies go plain.
    virtual bool IsLocalServer() = 0;
    virtual std::string ServerDescription() const = 0;
    // The transport protects this exchange itself: no RPC-level encryption.
    virtual bool IsTransportSecure(const std::string& service_name,
                                   const std::string& method_name) = 0;
    // Sends one framed request; calls 'done' exactly once. timeout_msecs
    // -1: no time-out.
    virtual void SendRequest(std::shared_ptr<ZeroCopyBuffer> request, int32_t timeout_msecs,
                             bool retry_on_connection_termination, DoneCallback done,
                             TraceCallback trace, const std::string& service_name,
                             const std::string& method_name) = 0;
  };

  using EncryptionPairGetter = std::function<std::shared_ptr<EncryptionPair>()>;
  using AuthTokenGetter = std::function<void(std::function<void(std::string)>)>;

  // incarnation_id < 0 draws a random one; cluster and constituent ids are
  // sent only when not negative. A null runner runs the crypto steps on
  // whatever thread reaches them.
  ProtoRpcClient(Transport::Ptr transport, int64_t incarnation_id = -1, int64_t cluster_id = -1,
                 std::shared_ptr<thread::ClosureRunner> runner = nullptr,
                 int64_t constituent_id = -1, EncryptionPairGetter encryption_pair_getter = {},
                 AuthTokenGetter auth_token_getter = {});
  ~ProtoRpcClient() override;
  ProtoRpcClient(const ProtoRpcClient&) = delete;
  ProtoRpcClient& operator=(const ProtoRpcClient&) = delete;

  // 'controller' must be a ProtoRpc made by ProtoRpc::CreatePtr; 'done'
  // must not be null.
  void CallMethod(const google::protobuf::MethodDescriptor* method,
                  google::protobuf::RpcController* controller,
                  const google::protobuf::Message* request, google::protobuf::Message* response,
                  google::protobuf::Closure* done) override;

  Transport::Ptr GetTransport() const { return transport_; }
  int64_t incarnation_id() const { return incarnation_id_; }
  const ProtoRPCEncryptionSlicer::Ptr& slicer() const { return slicer_; }

  // Reads a response buffer into rpc's response half, up to the point where
  // the body needs decryption or decompression. False when reading ended
  // (with an error status set, or a status that carries no body).
  static bool ParseResponseHeader(ProtoRpc* rpc, ZeroCopyBuffer* response);
  // Checks the plain body against the header sizes and parses the result.
  static void ExtractResult(ProtoRpc* rpc, std::shared_ptr<ZeroCopyBuffer> body);

 private:
  void MaybeSetupAuthentication(const ProtoRpc::Ptr& rpc);
  void MaybeSetupCompressionAndEncryption(const ProtoRpc::Ptr& rpc);
  void TransformRequestBody(const ProtoRpc::Ptr& rpc);
  void SendRequest(const ProtoRpc::Ptr& rpc);
  void HandleResponse(const ProtoRpc::Ptr& rpc, ProtoRpcStatus::Type status,
                      const std::string& detail,
                      std::shared_ptr<const TcpConnectionHandle> connection,
                      std::shared_ptr<ZeroCopyBuffer> response);
  void FinishTransformedResponse(const ProtoRpc::Ptr& rpc, std::shared_ptr<ZeroCopyBuffer> body);
  void FinishResult(const ProtoRpc::Ptr& rpc, std::shared_ptr<ZeroCopyBuffer> body);
  void MarkCompleted(const ProtoRpc::Ptr& rpc);
  void WriteBinaryLog(const ProtoRpc::Ptr& rpc, bool request);

  thread::CallbackMuter muter_;
  const Transport::Ptr transport_;
  const int64_t incarnation_id_;
  const int64_t constituent_id_;
  const int64_t cluster_id_;
  const std::shared_ptr<thread::ClosureRunner> runner_;
  const EncryptionPairGetter encryption_pair_getter_;
  const AuthTokenGetter auth_token_getter_;
  const ProtoRPCEncryptionSlicer::Ptr slicer_;

  static std::atomic<int64_t> request_id_generator_;
};

// A new buffer holding the 4-byte big-endian length and 'header'; the
// caller appends the body. Fatal when a required field is missing.
std::shared_ptr<ZeroCopyBuffer> FrameProtoRpcHeader(const google::protobuf::Message& header);
// The logged copy of a request header: the auth token stays out of logs.
ProtoRpcRequestHeader RequestHeaderForLog(const ProtoRpcRequestHeader& header);

}  // namespace velantra::net
