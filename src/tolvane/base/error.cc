/*
 * Holds the rules over coordination error types and turns a finished RPC into a type and a detail
 * text. The converter looks at the RPC status first and, for an application error, uses IsValid
 * and IsClientLocal to decide whether the peer's number may pass through. ToString then names the
 * result for the log, so the chosen type must be a named one.
 */
#include "tolvane/base/error.h"

#include <glog/logging.h>

#include "open_util/net/connection_handle.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/transport_endpoint.h"

namespace velantra::tolvane {

bool Error::IsValid(int value) {
  // 16 is ruled out by hand, whatever the generated check answers for it.
  return value != 16 && ErrorProto::Type_IsValid(value);
}

bool Error::IsClientLocal(ErrorProto::Type type) {
  return type == kValueTooLarge || type == kUpdateRefused || type == kOutcomeUnknown;
}

const char* Error::ToString(ErrorProto::Type type) {
  // Type_Name gives an empty string for an unknown number, so without this check a bad value would
  // print as nothing.
  CHECK(IsValid(type)) << "Invalid error";
  // The generated names are kept for the life of the process.
  return ErrorProto::Type_Name(type).c_str();
}

std::string Error::ToString(ErrorProto::Type type,
                            const std::shared_ptr<std::string>& detail) {
  std::string out = ToString(type);
  out += ", Detail: ";
  if (detail) out += *detail;
  return out;
}

bool Error::IsRetryable(ErrorProto::Type type) {
  switch (type) {
    case kTransportError:
    case kTimeout:
    case kRetry:
    case kStale:
      return true;
    default:
      return false;
  }
}

std::pair<ErrorProto::Type, std::string> Error::ProtoRpcErrorConverter(
    const net::ProtoRpc* rpc) {
  const net::ProtoRpc::Response* response = rpc->response();
  const net::ProtoRpcStatus::Type status = response->Status();
  // Success leaves before the log line below and drops any detail in the reply.
  if (status == net::ProtoRpcStatus::kNoError) return {kNoError, std::string()};

  std::string detail = response->HasErrorDetail() ? response->ErrorDetail() : std::string();
  ErrorProto::Type type = kNoError;
  switch (status) {
    case net::ProtoRpcStatus::kTimeout:
      type = kTimeout;
      break;
    case net::ProtoRpcStatus::kTransportError:
      type = kTransportError;
      break;
    case net::ProtoRpcStatus::kServiceError:
      // A missing service is worth another try, while a missing method below gets a type that
      // IsRetryable refuses.
      type = kRetry;
      LOG(ERROR) << "Peer reported that service is not implemented"
                 << (detail.empty() ? "" : ", detail: ") << detail;
      break;
    case net::ProtoRpcStatus::kMethodError:
      type = kMethodError;
      LOG(ERROR) << "Peer reported that method is not implemented"
                 << (detail.empty() ? "" : ", detail: ") << detail;
      break;
    case net::ProtoRpcStatus::kAppError: {
      const int32_t app_error = response->AppError();
      // Zero is refused because kNoError under an error status would read as success. For example
      // 7 passes as kStale, while 16 has no name and 20 is a client-local outcome, so both become
      // kCriticalError.
      if (app_error != kNoError && IsValid(app_error) && !IsClientLocal(static_cast<Type>(app_error))) {
        type = static_cast<ErrorProto::Type>(app_error);
      } else {
        // A peer that breaks the protocol must not stop us, nor be retried.
        LOG(ERROR) << "Peer sent invalid application error " << app_error;
        type = kCriticalError;
        detail = "Invalid application error " + std::to_string(app_error) +
                 " in reply" + (detail.empty() ? "" : ": " + detail);
      }
      break;
    }
    default:
      LOG(FATAL) << "Unrecognized status " << static_cast<int>(status);
  }

  // This stays "self" when the RPC has no connection handle or the handle has no remote endpoint.
  std::string peer = "self";
  if (const auto& handle = rpc->connection_handle()) {
    if (auto remote = handle->remote_endpoint()) peer = remote->ToString();
  }
  LOG(INFO) << "RPC to peer=" << peer
            << " service=" << rpc->request()->GetServiceName()
            << " method=" << rpc->request()->GetMethodName()
            << " returned error=" << ToString(type) << ". " << detail;
  return {type, detail};
}

}  // namespace velantra::tolvane
