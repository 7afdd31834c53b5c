#include "open_util/net/protorpc.h"

#include <algorithm>
#include <cinttypes>
#include <limits>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/aes_encryptor_interface.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "open_util/base/zero_copy_buffer.h"

DEFINE_int32(binary_log_protorpc_verbosity, 0,
             "Flag that determines the max verbosity for calls to the global "
             "binary logger by the component protorpc.");
DEFINE_int32(protorpc_client_server_max_time_diff_msecs, 5000,
             "The maximum time difference in milliseconds between the rpc "
             "client and the server.");
DEFINE_bool(protorpc_enable_progress_notification, true,
            "If set to true, ProtoRpc will enable progress notifications for "
            "RPCs.");
DEFINE_int32(protorpc_override_request_timeout_msecs, -1,
             "Flag to override timeouts for all rpc requests in a process. "
             "Disabled when set <= 0");
DEFINE_int32(protorpc_log_retried_rpc_arg_frequency, 0,
             "If greater than zero, log the arg for RPC after every these many "
             "retries.");
DEFINE_bool(protorpc_enable_sliced_rpc_encryption, true,
            "Flag to enable the slice internode encryption feature.");
DEFINE_int32(protorpc_sliced_rpc_min_size_bytes, 262144,
             "If protorpc_enable_sliced_rpc_encryption is true, then rpc "
             "packets > protorpc_sliced_rpc_min_size_bytes are sliced into 1 "
             "or more slices during encryption.");

namespace velantra::net {

namespace {

// Gives the shared-pointer factory a public constructor.
class DerivedProtoRpc : public ProtoRpc {
 public:
  explicit DerivedProtoRpc(bool is_server) : ProtoRpc(is_server) {}
};

// The client's send time arrives on the wire: a deadline far in the future
// stays at the end of time instead of wrapping into the past.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

}  // namespace

//-----------------------------------------------------------------------------
// Request

ProtoRpc::Request::Request(ProtoRpc* owner)
    : owner_(owner), owns_messages_(owner->is_server()) {}

ProtoRpc::Request::~Request() {
  if (owns_messages_) delete arg_proto_;
}

void ProtoRpc::Request::set_arg_proto(google::protobuf::Message* arg_proto) {
  if (owns_messages_ && arg_proto_ != arg_proto) delete arg_proto_;
  arg_proto_ = arg_proto;
}

std::string ProtoRpc::Request::GetProtoRpcIdString() const {
  const ProtoRpcId& id = GetProtoRpcId();
  return StringPrintf("(%" PRId64 ", %" PRId64 ")", id.incarnation_id(), id.request_id());
}

void ProtoRpc::Request::SetTimeoutMsecs(int32_t timeout_msecs) {
  const int32_t override_msecs = FLAGS_protorpc_override_request_timeout_msecs;
  header_.set_timeout_msecs(override_msecs > 0 ? override_msecs : timeout_msecs);
}

int64_t ProtoRpc::Request::DeadlineUsecs() const {
  const int64_t timeout_msecs = TimeoutMsecs();
  if (timeout_msecs < 1) return -1;
  const int64_t start_usecs =
      owner_->is_server() ? server_recv_time_usecs_ : header_.client_send_time_usecs();
  return SaturatingAdd(start_usecs, timeout_msecs * WallTime::kNumUsecsInMsec);
}

bool ProtoRpc::Request::HasTimedOut(int64_t now_usecs) const {
  const int64_t deadline_usecs = DeadlineUsecs();
  if (deadline_usecs <= 0) return false;
  if (now_usecs <= 0) now_usecs = WallTime::NowUsecs();
  return now_usecs >= deadline_usecs;
}

bool ProtoRpc::Request::HasPotentiallyTimedOut(int64_t now_usecs) const {
  // A request without a deadline cannot have timed out on any clock.
  const int64_t timeout_msecs = TimeoutMsecs();
  if (timeout_msecs < 1) return false;
  if (now_usecs <= 0) now_usecs = WallTime::NowUsecs();
  const int64_t max_diff_msecs =
      std::max<int64_t>(FLAGS_protorpc_client_server_max_time_diff_msecs, 0);
  return SaturatingAdd(header_.client_send_time_usecs(),
                       timeout_msecs * WallTime::kNumUsecsInMsec) <=
         SaturatingAdd(now_usecs, max_diff_msecs * WallTime::kNumUsecsInMsec);
}

void ProtoRpc::Request::SetMinProgressNotificationIntervalSecs(int32_t secs) {
  if (secs != MinProgressNotificationIntervalSecs()) {
    header_.set_min_progress_notification_interval_secs(secs);
  }
}

void ProtoRpc::Request::EnableEncryption(std::shared_ptr<const AESEncryptorInterface> encryptor,
                                         std::string key_locator) {
  header_.set_encryption_key_locator(std::move(key_locator));
  encryptor_ = std::move(encryptor);
}

void ProtoRpc::Request::SetSenderIpInfo(const std::string& ip, int64_t epoch) {
  IpInfo* info = header_.mutable_sender_ip_info();
  info->set_ip(ip);
  info->set_epoch(epoch);
}

//-----------------------------------------------------------------------------
// Response

ProtoRpc::Response::Response(ProtoRpc* owner)
    : owner_(owner), owns_messages_(owner->is_server()) {}

ProtoRpc::Response::~Response() {
  if (owns_messages_) delete result_proto_;
}

void ProtoRpc::Response::set_result_proto(google::protobuf::Message* result_proto) {
  if (owns_messages_ && result_proto_ != result_proto) delete result_proto_;
  result_proto_ = result_proto;
}

const char* ProtoRpc::Response::StatusString() const {
  static constexpr const char* kNames[] = {"kNoError",     "kTimeout",     "kTransportError",
                                           "kServiceError", "kMethodError", "kAppError"};
  const int status = Status();
  if (status < 0 || status >= static_cast<int>(std::size(kNames))) return nullptr;
  return kNames[status];
}

void ProtoRpc::Response::SetMethodErrorReason(ProtoRpcStatus::MethodErrorReason reason) {
  header_.set_method_error_reason(reason);
  header_.set_status(ProtoRpcStatus::kMethodError);
}

void ProtoRpc::Response::SetAppError(int32_t app_error) {
  header_.set_app_error(app_error);
  header_.set_status(ProtoRpcStatus::kAppError);
}

void ProtoRpc::Response::ClearError() {
  header_.clear_status();
  header_.clear_app_error();
  header_.clear_error_detail();
  header_.clear_method_error_reason();
}

//-----------------------------------------------------------------------------
// ProtoRpc

ProtoRpc::ProtoRpc(bool is_server)
    : is_server_(is_server),
      request_(std::make_shared<Request>(this)),
      response_(std::make_shared<Response>(this)) {}

ProtoRpc::~ProtoRpc() { delete done_; }

ProtoRpc::Ptr ProtoRpc::CreatePtr(bool is_server) {
  Ptr rpc = std::make_shared<DerivedProtoRpc>(is_server);
  rpc->weak_self_ = rpc;
  return rpc;
}

int32_t ProtoRpc::GetMethodTimeoutMsecs(const google::protobuf::MethodDescriptor* method) {
  CHECK(method);
  const auto& method_options = method->options();
  if (method_options.HasExtension(timeout_msecs)) {
    return method_options.GetExtension(timeout_msecs);
  }
  const auto& service_options = method->service()->options();
  if (service_options.HasExtension(default_timeout_msecs)) {
    return service_options.GetExtension(default_timeout_msecs);
  }
  LOG(FATAL) << "Default value for timeout is expected in the service definition in "
                "the proto file";
  return -1;
}

int32_t ProtoRpc::GetMethodTimeoutMsecs(const google::protobuf::ServiceDescriptor* service,
                                        const std::string& method_name) {
  CHECK(service);
  const google::protobuf::MethodDescriptor* method = service->FindMethodByName(method_name);
  CHECK(method) << "Service " << service->full_name() << " has no method " << method_name;
  return GetMethodTimeoutMsecs(method);
}

void ProtoRpc::set_done(google::protobuf::Closure* done) {
  if (done_ != done) delete done_;
  done_ = done;
}

void ProtoRpc::Reset() {
  CHECK(!is_server_);
  request_ = std::make_shared<Request>(this);
  response_ = std::make_shared<Response>(this);
  delete done_;
  done_ = nullptr;
}

bool ProtoRpc::Failed() const {
  CHECK(!is_server_);
  return response_->Status() != ProtoRpcStatus::kNoError;
}

std::string ProtoRpc::ErrorText() const {
  CHECK(!is_server_);
  return response_->ErrorDetail();
}

void ProtoRpc::StartCancel() { CHECK(!is_server_); }

void ProtoRpc::SetFailed(const std::string& reason) {
  CHECK(is_server_);
  response_->SetStatus(ProtoRpcStatus::kMethodError);
  response_->SetErrorDetail(reason);
}

bool ProtoRpc::IsCanceled() const {
  CHECK(is_server_);
  return false;
}

void ProtoRpc::NotifyOnCancel(google::protobuf::Closure* /*callback*/) {
  CHECK(is_server_);
  LOG(FATAL) << "Operation not supported";
}

}  // namespace velantra::net
