// One RPC of the RPC framework: the controller that travels with a call from
// the caller through the client and transport to the server and back. The
// request and response halves wrap the wire headers together with the
// in-memory state of the call (messages, payloads, encryption and retry
// settings, sizes, receive time).
//
// The object has no lock: it is handed over, never shared. The caller owns
// it until CallMethod, the client and transport until the done closure
// runs, the caller again afterwards; on the server the pipeline, then the
// service method until its done closure, then the server again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gflags/gflags_declare.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/service.h>

#include "open_util/base/aes_encryptor.pb.h"
#include "open_util/base/compression_types.pb.h"
#include "open_util/base/folly_function.h"
#include "open_util/net/connection_handle.h"
#include "open_util/net/protorpc.pb.h"

DECLARE_int32(binary_log_protorpc_verbosity);
DECLARE_int32(protorpc_client_server_max_time_diff_msecs);
DECLARE_bool(protorpc_enable_progress_notification);
DECLARE_int32(protorpc_override_request_timeout_msecs);
DECLARE_int32(protorpc_log_retried_rpc_arg_frequency);
DECLARE_bool(protorpc_enable_sliced_rpc_encryption);
DECLARE_int32(protorpc_sliced_rpc_min_size_bytes);

namespace velantra {
class AESEncryptorInterface;
class ZeroCopyBuffer;
}  // namespace velantra

namespace velantra::net {

class ProtoRpcClient;

class ProtoRpc : public google::protobuf::RpcController {
 public:
  using Ptr = std::shared_ptr<ProtoRpc>;
  using PtrConst = std::shared_ptr<const ProtoRpc>;

  // Hooks of a call. The trace and progress callbacks are copyable because
  // the client hands copies to the transport and the notification service.
  using RpcSizeCallback = folly::Function<void(int32_t request_bytes, int32_t response_bytes)>;
  using ProgressNotificationCallback = std::function<void()>;
  using TraceCallback = std::function<void(const char*)>;
  using OnSendCallback = std::function<void(const ProtoRpcClient*)>;

  class Request {
   public:
    using Ptr = std::shared_ptr<Request>;
    using PtrConst = std::shared_ptr<const Request>;

    explicit Request(ProtoRpc* owner);
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    ProtoRpc* owner() const { return owner_; }
    const ProtoRpcRequestHeader& header() const { return header_; }
    ProtoRpcRequestHeader* mutable_header() { return &header_; }

    // The header's id, or the default instance (all zero) when absent.
    const ProtoRpcId& GetProtoRpcId() const { return header_.protorpc_id(); }
    // "(<incarnation_id>, <request_id>)".
    std::string GetProtoRpcIdString() const;
    const std::string& GetServiceName() const { return header_.service_name(); }
    const std::string& GetMethodName() const { return header_.method_name(); }
    int64_t ClientSendTimeUsecs() const { return header_.client_send_time_usecs(); }

    // -1 when the header carries no time-out.
    int32_t TimeoutMsecs() const {
      return header_.has_timeout_msecs() ? header_.timeout_msecs() : -1;
    }
    // Stores protorpc_override_request_timeout_msecs instead when that flag
    // is positive. The field is present afterwards, negative values too.
    void SetTimeoutMsecs(int32_t timeout_msecs);
    // -1 without a deadline (time-out below 1). Measured from the server's
    // receipt on a server-side call, from the client's send time otherwise.
    int64_t DeadlineUsecs() const;
    // now_usecs <= 0 reads the wall clock. Reaching the deadline counts.
    bool HasTimedOut(int64_t now_usecs = -1) const;
    // True when the client's deadline may have passed given a clock
    // difference of up to protorpc_client_server_max_time_diff_msecs.
    bool HasPotentiallyTimedOut(int64_t now_usecs = -1) const;

    // Leaves the header untouched when the value equals the current one
    // (5 when absent), so the default stays off the wire.
    void SetMinProgressNotificationIntervalSecs(int32_t secs);
    int32_t MinProgressNotificationIntervalSecs() const {
      return header_.min_progress_notification_interval_secs();
    }

    // The presence of compression_type is what makes the body compressed.
    void EnableCompression(CompressionProto::Type type) { header_.set_compression_type(type); }
    // The presence of the key locator is what makes the call encrypted.
    void EnableEncryption(std::shared_ptr<const AESEncryptorInterface> encryptor,
                          std::string key_locator);
    // Keeps the client's default encryption off this call; a key locator
    // already set stays.
    void DisableEncryption() { encryption_disabled_ = true; }
    // Does not by itself make the call encrypted.
    void OverrideEncryptionMode(AESEncryptorMode mode) { encryption_mode_override_ = mode; }
    void EnableAuthentication(std::string auth_token) {
      header_.set_auth_token(std::move(auth_token));
    }
    void SetSenderIpInfo(const std::string& ip, int64_t epoch);

    // Client: the caller's message (not owned). Server: the server's own,
    // deleted with this half.
    google::protobuf::Message* arg_proto() const { return arg_proto_; }
    void set_arg_proto(google::protobuf::Message* arg_proto);

    const std::shared_ptr<ZeroCopyBuffer>& serialized_arg_proto() const {
      return serialized_arg_proto_;
    }
    void set_serialized_arg_proto(std::shared_ptr<ZeroCopyBuffer> buf) {
      serialized_arg_proto_ = std::move(buf);
    }
    const std::shared_ptr<ZeroCopyBuffer>& arg_payload() const { return arg_payload_; }
    void set_arg_payload(std::shared_ptr<ZeroCopyBuffer> payload) {
      arg_payload_ = std::move(payload);
    }
    const std::shared_ptr<const AESEncryptorInterface>& encryptor() const { return encryptor_; }
    void set_encryptor(std::shared_ptr<const AESEncryptorInterface> encryptor) {
      encryptor_ = std::move(encryptor);
    }
    bool encryption_disabled() const { return encryption_disabled_; }
    const std::optional<AESEncryptorMode>& encryption_mode_override() const {
      return encryption_mode_override_;
    }
    int32_t request_size_bytes() const { return request_size_bytes_; }
    void set_request_size_bytes(int32_t bytes) { request_size_bytes_ = bytes; }
    bool authenticated() const { return authenticated_; }
    void set_authenticated(bool authenticated) { authenticated_ = authenticated; }
    // Argument and payload after compression and encryption; when set they
    // replace both in the framed request.
    const std::shared_ptr<ZeroCopyBuffer>& morphed_arg_zcbuf() const { return morphed_arg_zcbuf_; }
    void set_morphed_arg_zcbuf(std::shared_ptr<ZeroCopyBuffer> buf) {
      morphed_arg_zcbuf_ = std::move(buf);
    }
    const std::optional<bool>& timeout_exponential_backoff() const {
      return timeout_exponential_backoff_;
    }
    void set_timeout_exponential_backoff(bool backoff) { timeout_exponential_backoff_ = backoff; }
    // Empty counts as 0.
    const std::optional<int32_t>& timeout_max_retries() const { return timeout_max_retries_; }
    void set_timeout_max_retries(int32_t retries) { timeout_max_retries_ = retries; }
    int32_t num_timeout_retries() const { return num_timeout_retries_; }
    void set_num_timeout_retries(int32_t retries) { num_timeout_retries_ = retries; }
    // Empty counts as true.
    const std::optional<bool>& enable_retry_on_connection_termination() const {
      return enable_retry_on_connection_termination_;
    }
    void set_enable_retry_on_connection_termination(bool enable) {
      enable_retry_on_connection_termination_ = enable;
    }
    const OnSendCallback& on_send_cb() const { return on_send_cb_; }
    void set_on_send_cb(OnSendCallback cb) { on_send_cb_ = std::move(cb); }
    int64_t server_recv_time_usecs() const { return server_recv_time_usecs_; }
    void set_server_recv_time_usecs(int64_t usecs) { server_recv_time_usecs_ = usecs; }

   private:
    ProtoRpc* const owner_;
    ProtoRpcRequestHeader header_;
    google::protobuf::Message* arg_proto_ = nullptr;
    std::shared_ptr<ZeroCopyBuffer> serialized_arg_proto_;
    std::shared_ptr<ZeroCopyBuffer> arg_payload_;
    std::shared_ptr<const AESEncryptorInterface> encryptor_;
    bool encryption_disabled_ = false;
    std::optional<AESEncryptorMode> encryption_mode_override_;
    int32_t request_size_bytes_ = -1;
    bool authenticated_ = false;
    std::shared_ptr<ZeroCopyBuffer> morphed_arg_zcbuf_;
    std::optional<bool> timeout_exponential_backoff_;
    std::optional<int32_t> timeout_max_retries_;
    int32_t num_timeout_retries_ = 0;
    std::optional<bool> enable_retry_on_connection_termination_;
    OnSendCallback on_send_cb_;
    int64_t server_recv_time_usecs_ = 0;
    // Whether arg_proto_ is ours to delete (server side), fixed at creation
    // so that destruction never reads the owner.
    const bool owns_messages_;
  };

  class Response {
   public:
    using Ptr = std::shared_ptr<Response>;
    using PtrConst = std::shared_ptr<const Response>;

    explicit Response(ProtoRpc* owner);
    ~Response();
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;

    ProtoRpc* owner() const { return owner_; }
    const ProtoRpcResponseHeader& header() const { return header_; }
    ProtoRpcResponseHeader* mutable_header() { return &header_; }

    // kNoError when absent.
    ProtoRpcStatus::Type Status() const { return header_.status(); }
    // The enumerator's name; null for a value outside the enumeration.
    const char* StatusString() const;
    void SetStatus(ProtoRpcStatus::Type status) { header_.set_status(status); }

    bool HasMethodErrorReason() const { return header_.has_method_error_reason(); }
    // kMethodNotFound when absent.
    ProtoRpcStatus::MethodErrorReason MethodErrorReason() const {
      return header_.method_error_reason();
    }
    // Also sets the status kMethodError.
    void SetMethodErrorReason(ProtoRpcStatus::MethodErrorReason reason);

    bool HasErrorDetail() const { return header_.has_error_detail(); }
    std::string ErrorDetail() const { return header_.error_detail(); }
    void SetErrorDetail(std::string detail) { header_.set_error_detail(std::move(detail)); }

    // The application's own error code; 0 when absent.
    int32_t AppError() const { return header_.app_error(); }
    // Also sets the status kAppError.
    void SetAppError(int32_t app_error);

    // Status, app error, detail and method error reason back to absent.
    void ClearError();

    // Client: the caller's message (not owned). Server: the server's own,
    // deleted with this half.
    google::protobuf::Message* result_proto() const { return result_proto_; }
    void set_result_proto(google::protobuf::Message* result_proto);
    const std::shared_ptr<ZeroCopyBuffer>& result_payload() const { return result_payload_; }
    void set_result_payload(std::shared_ptr<ZeroCopyBuffer> payload) {
      result_payload_ = std::move(payload);
    }
    // The result message travels although the status is kAppError.
    bool result_with_app_error() const { return result_with_app_error_; }
    void set_result_with_app_error(bool with_result) { result_with_app_error_ = with_result; }
    int32_t response_size_bytes() const { return response_size_bytes_; }
    void set_response_size_bytes(int32_t bytes) { response_size_bytes_ = bytes; }

   private:
    ProtoRpc* const owner_;
    ProtoRpcResponseHeader header_;
    google::protobuf::Message* result_proto_ = nullptr;
    std::shared_ptr<ZeroCopyBuffer> result_payload_;
    bool result_with_app_error_ = false;
    int32_t response_size_bytes_ = -1;
    const bool owns_messages_;
  };

  // incarnation ^ request ^ cluster (absent: 0); constituent_id is not used.
  struct ProtoRpcIdHasher {
    size_t operator()(const ProtoRpcId& id) const {
      return static_cast<size_t>(static_cast<uint64_t>(id.incarnation_id()) ^
                                 static_cast<uint64_t>(id.request_id()) ^
                                 static_cast<uint64_t>(id.cluster_id()));
    }
  };

  // Equal incarnation, request, presence of cluster_id and cluster_id value.
  struct ProtoRpcIdComparator {
    bool operator()(const ProtoRpcId& a, const ProtoRpcId& b) const {
      return a.incarnation_id() == b.incarnation_id() && a.request_id() == b.request_id() &&
             a.has_cluster_id() == b.has_cluster_id() && a.cluster_id() == b.cluster_id();
    }
  };

  // The only way to make a call object: object and reference count share
  // one allocation, and weak_self() refers to the result.
  static Ptr CreatePtr(bool is_server);
  ~ProtoRpc() override;
  ProtoRpc(const ProtoRpc&) = delete;
  ProtoRpc& operator=(const ProtoRpc&) = delete;

  // The method's timeout_msecs option, else its service's
  // default_timeout_msecs; fatal when neither is set.
  static int32_t GetMethodTimeoutMsecs(const google::protobuf::MethodDescriptor* method);
  // The same for the method of that name, which the service must have.
  static int32_t GetMethodTimeoutMsecs(const google::protobuf::ServiceDescriptor* service,
                                       const std::string& method_name);

  bool is_server() const { return is_server_; }
  // The client turns the controller it is given back into a shared pointer
  // through this.
  const std::weak_ptr<ProtoRpc>& weak_self() const { return weak_self_; }

  const Request* request() const { return request_.get(); }
  Request* mutable_request() { return request_.get(); }
  const Response* response() const { return response_.get(); }
  Response* mutable_response() { return response_.get(); }

  // Server: the connection the request arrived on. Client: the one the
  // transport reported with its completion. Empty without a connection.
  const std::shared_ptr<const TcpConnectionHandle>& connection_handle() const {
    return connection_handle_;
  }
  void set_connection_handle(std::shared_ptr<const TcpConnectionHandle> handle) {
    connection_handle_ = std::move(handle);
  }
  // Server: the certificate identity the peer authenticated with; null for
  // calls without one (plain text, SunRPC, the local transport).
  std::shared_ptr<const PeerIdentity> peer_identity() const {
    return connection_handle_ ? connection_handle_->peer_identity() : nullptr;
  }

  // The done closure of CallMethod, owned here until the client takes it
  // out to run it. Setting one deletes a closure still held.
  google::protobuf::Closure* done() const { return done_; }
  void set_done(google::protobuf::Closure* done);
  google::protobuf::Closure* release_done() {
    google::protobuf::Closure* done = done_;
    done_ = nullptr;
    return done;
  }

  // One-shot: called with the request and response sizes once a call ends
  // with kNoError, and emptied by that call.
  RpcSizeCallback* mutable_rpc_size_cb() { return &rpc_size_cb_; }
  void set_rpc_size_cb(RpcSizeCallback cb) { rpc_size_cb_ = std::move(cb); }
  const ProgressNotificationCallback& progress_notification_cb() const {
    return progress_notification_cb_;
  }
  void set_progress_notification_cb(ProgressNotificationCallback cb) {
    progress_notification_cb_ = std::move(cb);
  }
  int64_t notification_registration_id() const { return notification_registration_id_; }
  void set_notification_registration_id(int64_t id) { notification_registration_id_ = id; }
  const TraceCallback& trace_cb() const { return trace_cb_; }
  void set_trace_cb(TraceCallback cb) { trace_cb_ = std::move(cb); }

  void MaybePrintTrace(const char* text) const {
    if (trace_cb_) trace_cb_(text);
  }

  // RpcController. Reset, Failed, ErrorText and StartCancel are client-side
  // only, SetFailed and IsCanceled server-side only; the wrong side is a
  // fatal error, and NotifyOnCancel is never supported.
  //
  // Fresh halves and no done closure; callbacks, the connection handle and
  // the notification registration stay.
  void Reset() override;
  // Any status but kNoError, application errors included.
  bool Failed() const override;
  std::string ErrorText() const override;
  // Calls cannot be cancelled.
  void StartCancel() override;
  // kMethodError with the reason as detail, without a method error reason.
  void SetFailed(const std::string& reason) override;
  bool IsCanceled() const override;
  void NotifyOnCancel(google::protobuf::Closure* callback) override;

 protected:
  explicit ProtoRpc(bool is_server);

 private:
  const bool is_server_;
  std::weak_ptr<ProtoRpc> weak_self_;
  std::shared_ptr<Request> request_;
  std::shared_ptr<Response> response_;
  std::shared_ptr<const TcpConnectionHandle> connection_handle_;
  google::protobuf::Closure* done_ = nullptr;
  RpcSizeCallback rpc_size_cb_;
  ProgressNotificationCallback progress_notification_cb_;
  int64_t notification_registration_id_ = -1;
  TraceCallback trace_cb_;
};

}  // namespace velantra::net
