#include "kavix/base/error.h"

#include <glog/logging.h>

#include "util/message_catalog/error_text.h"
#include "util/net/curl/curl_http_rpc.h"

namespace velantra::kavix::base {

const std::string& Error::ToString(ErrorProto::Type type) {
  return ToString(static_cast<int>(type));
}

const std::string& Error::ToString(int type) {
  return util::EnumValueName(ErrorProto_Type_descriptor(), type);
}

std::string Error::ToString() const {
  return util::ErrorText(ErrorProto_Type_descriptor(), type(), error_detail());
}

void Error::CheckOk() const {
  if (type() != kNoError) {
    LOG(FATAL) << "Check failed: type() == kNoError " << ToString();
  }
}

ErrorProto::Type Error::FromCurlHttpRpc(
    const std::shared_ptr<const util::net::CurlHttpRpc>& rpc) {
  namespace net = util::net;
  switch (rpc->status()) {
    case net::kResponseParsed:
      break;
    case net::kTimeout:
      return kTimeout;
    case net::kSSLCertificateError:
      return kSSLCertificateError;
    case net::kCancelled:
      return kCancel;
    case net::kRequestMalformed:
      return kInvalidRequest;
    default:
      return kTransportError;
  }
  switch (rpc->response()->status_code()) {
    case net::kOk:
    case net::kCreated:
    case net::kAccepted:
    case net::kNoContent:
    case net::kPartialContent:
      return kNoError;
    case net::kResumeIncomplete:
      return kResumeIncomplete;
    case net::kBadRequest:
    case net::kUnauthorized:
    case net::kForbidden:
      return kPermissionDenied;
    case net::kNotFound:
      return kNonExistent;
    case net::kRequestTimeout:
    case net::kGatewayTimeout:
      return kTimeout;
    case net::kRequestConflict:
      return kAlreadyExists;
    case net::kTooManyRequests:
    case net::kInternalServerError:
    case net::kBadGateway:
    case net::kServiceUnavailable:
      return kRetry;
    default:
      return kInvalidRequest;
  }
}

std::ostream& operator<<(std::ostream& os, const Error& error) {
  return os << error.ToString();
}

}  // namespace velantra::kavix::base
