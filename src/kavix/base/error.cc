/*
 * Gives the cloud error type its text forms, its fatal check and its mapping from HTTP calls, and
 * registers the memory tracer component at start-up. The text forms look names up by number in the
 * protobuf enum descriptor.
 */
#include "kavix/base/error.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/misc/mem_tracer.h"

#include "util/message_catalog/error_text.h"
#include "util/net/curl/curl_http_rpc.h"

// Must stay above the tracer component, which takes this flag's address during static
// initialisation; within one file that runs from top to bottom.
DEFINE_int32(mem_tracer_kavix_verbosity, 0,
             "MemTracer verbosity flag for component name");

namespace velantra::kavix::base {

namespace {

// The tracer component of the cloud operations, registered before main().
const bool kKavixTracerComponent = misc::MemTracer::CreateComponent(
    "kavix", {1, 10, 100, 1000, 10000}, &FLAGS_mem_tracer_kavix_verbosity,
    /*must_be_new=*/true, /*export_metrics=*/false);

}  // namespace

bool KavixTracerComponent() { return kKavixTracerComponent; }

const std::string& Error::ToString(ErrorProto::Type type) {
  return ToString(static_cast<int>(type));
}

// Takes a plain int so that numbers without an enumerator can be asked for as well.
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

// Decides in two steps: the outcome of the call first, then the HTTP status, which counts only
// when a response was parsed. A timed-out call is kTimeout even if its response holds 200.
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
    // Connection, host lookup and handshake failures end here, as does a malformed response.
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
    // A 400 is reported as a permission problem together with 401 and 403, not as kInvalidRequest.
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
    // Of the 5xx codes, 500, 502 and 503 ask for a retry; 504 was taken as a timeout above, and
    // 501 falls to the default.
    case net::kTooManyRequests:
    case net::kInternalServerError:
    case net::kBadGateway:
    case net::kServiceUnavailable:
      return kRetry;
    // Also catches success codes not listed above, such as 203 and 205.
    default:
      return kInvalidRequest;
  }
}

std::ostream& operator<<(std::ostream& os, const Error& error) {
  return os << error.ToString();
}

}  // namespace velantra::kavix::base
