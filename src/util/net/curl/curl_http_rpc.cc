#include "util/net/curl/curl_http_rpc.h"

#include <sys/stat.h>

#include <cerrno>

#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "util/net/curl/curl_http_client_interface.h"
#include "util/net/curl/curl_log_masking.h"
#include "util/misc/secret_masking.h"

namespace velantra::util::net {

std::ostream& operator<<(std::ostream& os, RpcStatusProto status) {
  return os << static_cast<int>(status);
}

std::ostream& operator<<(std::ostream& os, HttpStatusCodeProto code) {
  return os << static_cast<int>(code);
}

// ---------------------------------------------------------------- Message

std::string CurlHttpRpc::Message::ToString() const {
  std::string out = "{";
  for (const auto& [name, values] : header_fields_) {
    if (out.size() > 1) out += ", ";
    // Renderings end up in logs: credential values stay out of them.
    const std::string shown = IsSecretHeaderName(name)
                                  ? std::string("<masked>")
                                  : misc::MaskUrlSignatures(
                                        Join(values, ", ", false));
    StringPrintf(&out, "%s : [%s]", name.c_str(), shown.c_str());
  }
  out += "}";
  return out;
}

void CurlHttpRpc::Message::SetHeaderField(const std::string& name,
                                          const std::string& value) {
  header_fields_[name].push_back(value);
}

bool CurlHttpRpc::Message::GetHeaderField(const std::string& name,
                                          std::string* value_out) const {
  const auto it = header_fields_.find(name);
  if (it == header_fields_.end()) return false;
  if (value_out != nullptr) *value_out = it->second.back();
  return true;
}

const std::vector<std::string>* CurlHttpRpc::Message::GetHeaderFields(
    const std::string& name) const {
  const auto it = header_fields_.find(name);
  return it == header_fields_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- Request

CurlHttpRpc::Request::~Request() {
  if (upload_file_handle_ != nullptr) fclose(upload_file_handle_);
}

void CurlHttpRpc::Request::Send(std::function<void()> done,
                                int timeout_msecs) {
  CHECK(send_func_);
  CHECK(done);
  timeout_msecs_ = timeout_msecs;
  CurlHttpRpc* const call = rpc();
  std::shared_ptr<CurlHttpClientInterface> client = call->client().lock();
  if (!client) {
    LOG(INFO) << "As client is dead performing cleanup steps.";
    call->set_status(kCancelled);
    call->response()->set_status_code(kUnknown);
    done();
    return;
  }
  Ptr self = call->shared_from_this();
  client->RegisterRpcCallback(self, std::move(done));
  // The client stays alive until the call is handed over.
  send_func_(std::move(self));
}

bool CurlHttpRpc::Request::SetFileToUpload(const std::string& file_path) {
  CHECK(upload_file_handle_ == nullptr);
  struct stat st;
  if (stat(file_path.c_str(), &st) != 0) {
    LOG(ERROR) << "Error while stat'ing file " << file_path
               << ", err: " << errno;
    return false;
  }
  FILE* file = fopen(file_path.c_str(), "rb");
  if (file == nullptr) {
    LOG(ERROR) << "Error while opening file " << file_path
               << ", err: " << errno;
    return false;
  }
  upload_file_size_ = st.st_size;
  upload_file_handle_ = file;
  return true;
}

std::string CurlHttpRpc::Request::ToString() const {
  return StringPrintf("Url: %s, request headers: %s",
                      misc::MaskUrlSignatures(url_).c_str(),
                      Message::ToString().c_str());
}

// ---------------------------------------------------------------- Response

HttpStatusCodeProto CurlHttpRpc::Response::ConvertHttpStatusToStatusCode(
    int http_status) {
  switch (http_status) {
    case kContinue: case kOk: case kCreated: case kAccepted: case kNoContent:
    case kPartialContent: case kResumeIncomplete: case kBadRequest:
    case kUnauthorized: case kForbidden: case kNotFound:
    case kMethodNotAllowed: case kRequestTimeout: case kRequestConflict:
    case kGone: case kLengthRequired: case kRequestEntityTooLarge:
    case kRangeNotSatisfiable: case kUnprocessableEntity:
    case kTooManyRequests: case kVersionNotSupported:
    case kInternalServerError: case kNotImplemented: case kBadGateway:
    case kServiceUnavailable: case kGatewayTimeout:
    case kHttpVersionNotSupported:
      return static_cast<HttpStatusCodeProto>(http_status);
    default:
      LOG(ERROR) << "Unknown CurlHttpRpc Response StatusCode: " << http_status;
      return kUnknown;
  }
}

bool CurlHttpRpc::Response::IsHttpStatusCodeError(int http_status) {
  return !((http_status >= 100 && http_status <= 101) ||
           (http_status >= 200 && http_status <= 206) ||
           (http_status >= 301 && http_status <= 308));
}

const char* CurlHttpRpc::Response::StatusCodeToString(
    HttpStatusCodeProto code) {
  switch (code) {
#define VELANTRA_CASE(name) \
  case name:                \
    return #name;
    VELANTRA_CASE(kContinue) VELANTRA_CASE(kOk) VELANTRA_CASE(kCreated)
    VELANTRA_CASE(kAccepted) VELANTRA_CASE(kNoContent)
    VELANTRA_CASE(kPartialContent) VELANTRA_CASE(kResumeIncomplete)
    VELANTRA_CASE(kBadRequest) VELANTRA_CASE(kUnauthorized)
    VELANTRA_CASE(kForbidden) VELANTRA_CASE(kNotFound)
    VELANTRA_CASE(kMethodNotAllowed) VELANTRA_CASE(kRequestTimeout)
    VELANTRA_CASE(kRequestConflict) VELANTRA_CASE(kGone)
    VELANTRA_CASE(kLengthRequired) VELANTRA_CASE(kRequestEntityTooLarge)
    VELANTRA_CASE(kRangeNotSatisfiable) VELANTRA_CASE(kUnprocessableEntity)
    VELANTRA_CASE(kTooManyRequests) VELANTRA_CASE(kVersionNotSupported)
    VELANTRA_CASE(kInternalServerError) VELANTRA_CASE(kNotImplemented)
    VELANTRA_CASE(kBadGateway) VELANTRA_CASE(kServiceUnavailable)
    VELANTRA_CASE(kGatewayTimeout) VELANTRA_CASE(kHttpVersionNotSupported)
    VELANTRA_CASE(kUnknown)
#undef VELANTRA_CASE
  }
  return "__UNKNOWN_STATUS__";
}

std::string CurlHttpRpc::Response::TakeBodyString() {
  ZeroCopyBuffer::Ptr owned = std::move(received_body_);
  std::shared_ptr<const ZeroCopyBuffer> body = body_zcbuf();
  set_body_zcbuf(nullptr);
  if (!body) return "";
  if (owned.get() != body.get()) return body->ToString();
  body.reset();
  return owned.use_count() == 1 ? owned->TakeString() : owned->ToString();
}

std::string CurlHttpRpc::Response::ToString() const {
  return StringPrintf("Http status: %d, curl status: %d, response headers: %s",
                      http_status_, static_cast<int>(status_code_),
                      Message::ToString().c_str());
}

// ---------------------------------------------------------------- CurlHttpRpc

CurlHttpRpc::CurlHttpRpc(int64_t rpc_id)
    : rpc_id_(rpc_id),
      request_(std::make_shared<Request>(this)),
      response_(std::make_shared<Response>(this)) {}

const char* CurlHttpRpc::RequestTypeToString(TypeProto type) {
  switch (type) {
    case kDelete: return "DELETE";
    case kGet: return "GET";
    case kHead: return "HEAD";
    case kPatch: return "PATCH";
    case kPost: return "POST";
    case kPut: return "PUT";
  }
  return "UNKNOWN";
}

const char* CurlHttpRpc::StatusToString(RpcStatusProto status) {
  switch (status) {
    case kResponseParsed: return "kResponseParsed";
    case kConnectionError: return "kConnectionError";
    case kTimeout: return "kTimeout";
    case kSSLCertificateError: return "kSSLCertificateError";
    case kSSLHandshakeError: return "kSSLHandshakeError";
    case kHostResolutionError: return "kHostResolutionError";
    case kResponseMalformed: return "kResponseMalformed";
    case kCancelled: return "kCancelled";
    case kRequestMalformed: return "kRequestMalformed";
  }
  return "__UNKNOWN_STATUS__";
}

}  // namespace velantra::util::net
