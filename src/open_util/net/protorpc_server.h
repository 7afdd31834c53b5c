// The server end of the RPC framework. It owns no socket and no thread:
// transports deliver complete request frames to it, it decodes, checks,
// authenticates, decrypts and decompresses them, dispatches them to the
// exported service's method with a ProtoRpc controller, and sends the
// response back through the callback the delivering transport supplied.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <google/protobuf/service.h>

#include "open_util/net/protorpc.h"
#include "open_util/net/protorpc_encryption_slicer.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/spin_lock.h"

DECLARE_bool(protorpc_enable_oom_debug);
DECLARE_bool(protorpc_server_fatal_on_uncompress_failures);
DECLARE_bool(protorpc_server_track_memory_usage);
DECLARE_bool(protorpc_server_allow_missing_required_fields_in_result);

namespace velantra::thread {
class ClosureRunner;
}  // namespace velantra::thread

namespace velantra::net {

// Options of an export beyond the service itself.
struct ProtoRpcExportOptions {
  // Answers kMethodError to requests whose auth token was not accepted,
  // instead of leaving the check to the service.
  bool require_authentication = false;
};

class ProtoRpcServer {
 public:
  using Ptr = std::shared_ptr<ProtoRpcServer>;

  // (response frame, sent callback or empty).
  using ResponseCallback =
      std::function<void(std::shared_ptr<ZeroCopyBuffer>, std::function<void()>)>;

  class RpcFilterInterface {
   public:
    // Whether this transport may carry the method.
    virtual bool IsApiAllowed(const std::string& service_name,
                              const std::string& method_name) const = 0;
    virtual ~RpcFilterInterface() = default;
  };

  // (request frame, connection or null, response callback, filter or null).
  using RequestHandler =
      std::function<void(std::shared_ptr<ZeroCopyBuffer>, std::shared_ptr<const TcpConnectionHandle>,
                         ResponseCallback, const RpcFilterInterface*)>;

  class Transport {
   public:
    using Ptr = std::shared_ptr<Transport>;
    virtual ~Transport() = default;
    // The clients of this transport live in this process.
    virtual bool IsLocalClient() = 0;
    // 0 when the transport accepts no connections of its own.
    virtual int32_t ListenPort() const = 0;
    // Called once, after the transport is in the server's list.
    virtual void RegisterRequestHandler(RequestHandler handler) = 0;
  };

  // A null encryptor: no key found.
  using KeyLocator = std::function<void(
      std::string, std::function<void(std::shared_ptr<const AESEncryptorInterface>)>)>;
  // (valid, reason or null).
  using AuthTokenValidator = std::function<void(
      const std::string&, std::function<void(bool, std::shared_ptr<std::string>)>)>;

  struct UsageBytes {
    int64_t request_bytes = 0;
    int64_t max_request_bytes = 0;
    int64_t response_bytes = 0;
    int64_t max_response_bytes = 0;
  };
  using ActiveRpcCountMap =
      std::unordered_map<std::string, std::unordered_map<std::string, int64_t>>;
  using UsageBytesMap = std::unordered_map<std::string, UsageBytes>;

  using ExportOptions = ProtoRpcExportOptions;

  ProtoRpcServer(const std::vector<Transport::Ptr>& transports,
                 std::shared_ptr<thread::ClosureRunner> crypto_runner = nullptr,
                 std::shared_ptr<thread::ClosureRunner> request_runner = nullptr,
                 KeyLocator key_locator = {}, bool encryption_required = false,
                 AuthTokenValidator auth_validator = {});
  ProtoRpcServer(Transport::Ptr transport,
                 std::shared_ptr<thread::ClosureRunner> crypto_runner = nullptr,
                 std::shared_ptr<thread::ClosureRunner> request_runner = nullptr,
                 KeyLocator key_locator = {}, bool encryption_required = false,
                 AuthTokenValidator auth_validator = {});
  ~ProtoRpcServer();
  ProtoRpcServer(const ProtoRpcServer&) = delete;
  ProtoRpcServer& operator=(const ProtoRpcServer&) = delete;

  void AddTransport(Transport::Ptr transport);
  // Replaces an export of the same full name. 'muter' may be null.
  void ExportService(std::shared_ptr<google::protobuf::Service> service,
                     thread::CallbackMuter* muter = nullptr, KeyLocator key_locator = {},
                     ExportOptions options = {});
  void UnexportService(const std::string& full_service_name);
  std::vector<uint16_t> GetListenPorts() const;

  ActiveRpcCountMap active_rpc_count_map() const;
  UsageBytesMap method_to_usage_bytes_map() const;
  const ProtoRPCEncryptionSlicer::Ptr& slicer() const { return slicer_; }
  // Rejected tokens are logged on the 1st, 11th, 21st... of the process.
  static void ResetInvalidTokenCountForTesting() { invalid_token_count_.store(0); }

 private:
  struct Entry {
    std::shared_ptr<google::protobuf::Service> service;
    thread::CallbackMuter* muter = nullptr;
    KeyLocator key_locator;
    ExportOptions options;
  };
  using Registry = std::unordered_map<std::string, Entry>;
  using TransportPos = std::list<Transport::Ptr>::iterator;
  // What travels with a request from stage to stage.
  struct Pending {
    ProtoRpc::Ptr rpc;
    int64_t sequence_id = 0;
    TransportPos transport;
    bool local = false;
    ResponseCallback response_cb;
    std::shared_ptr<ZeroCopyBuffer> body;
  };
  using PendingPtr = std::shared_ptr<Pending>;

  void HandleRequest(TransportPos transport, std::shared_ptr<ZeroCopyBuffer> frame,
                     std::shared_ptr<const TcpConnectionHandle> conn, ResponseCallback response_cb,
                     const RpcFilterInterface* filter);
  void HandleRequestAuthentication(PendingPtr p);
  void HandleRequestCompressionAndEncryption(PendingPtr p);
  void HandleRemainingRequest(PendingPtr p);
  void HandleRemainingRequestAfterDecryption(PendingPtr p, std::optional<AESEncryptorMode> mode);

  void SendResponse(TransportPos transport, bool local, const ProtoRpc::Ptr& rpc,
                    ResponseCallback response_cb, int64_t sequence_id, int64_t dispatch_usecs,
                    std::optional<AESEncryptorMode> mode);
  void SendResponseAfterCompressionAndEncryption(bool local, const ProtoRpc::Ptr& rpc,
                                                 ResponseCallback response_cb,
                                                 std::shared_ptr<ZeroCopyBuffer> body);
  void RespondWithError(bool local, const std::shared_ptr<const TcpConnectionHandle>& conn,
                        ProtoRpcStatus::Type status,
                        std::optional<ProtoRpcStatus::MethodErrorReason> reason,
                        const std::string& text, int64_t sequence_id,
                        const ResponseCallback& response_cb);
  void Fail(const PendingPtr& p, ProtoRpcStatus::Type status, const std::string& text,
            std::optional<ProtoRpcStatus::MethodErrorReason> reason = std::nullopt);

  // The registry entry of the request's service with the registry lock
  // held shared; end() after answering "not found" (lock released then).
  Registry::iterator FindServiceShared(const PendingPtr& p);
  void InstallProgressNotifier(const ProtoRpc::Ptr& rpc);
  ProtoRpcBinaryLogHeader MakeBinaryLogHeader(const std::shared_ptr<const TcpConnectionHandle>& conn,
                                              bool local, int64_t sequence_id) const;
  void AccountRequest(const PendingPtr& p);

  thread::CallbackMuter muter_;
  const std::shared_ptr<thread::ClosureRunner> crypto_runner_;
  const std::shared_ptr<thread::ClosureRunner> request_runner_;
  std::atomic<int64_t> request_counter_{0};
  mutable thread::SpinLock registry_lock_;
  std::list<Transport::Ptr> transports_;
  Registry registry_;
  mutable thread::SpinLock accounting_lock_;
  UsageBytesMap method_usage_bytes_;
  ActiveRpcCountMap active_rpc_counts_;
  const KeyLocator key_locator_;
  const bool encryption_required_;
  const AuthTokenValidator auth_validator_;
  const ProtoRPCEncryptionSlicer::Ptr slicer_;

  static std::atomic<int64_t> invalid_token_count_;
};

}  // namespace velantra::net
