/*
 * Builds storage error values and translates them to and from the error spaces of SMB, Strelon,
 * finished RPCs and errno. Each translation first maps the foreign number to a storage type, with
 * a fallback for numbers it has no case for, then carries the text across as the error detail.
 * Errors that name a catalog message go through the catalog constructor, which looks up the text
 * and records the message with its arguments. The functions keep no state of their own; they work
 * on their arguments, the message catalog and the log.
 */
#include "util/storage/error.h"

#include <cerrno>
#include <cstring>

#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/transport_endpoint.h"
#include "util/message_catalog/error_text.h"
#include "util/message_catalog/message_catalog.h"

namespace velantra::storage {

Error::Error(const std::string& message_guid, ErrorProto_Type type,
             const std::string& detail, const ArgsMap& msg_args_map) {
  set_type(type);
  const std::string formatted =
      GetFormattedErrorStringFromCatalog(message_guid, msg_args_map);
  if (!formatted.empty()) {
    set_error_detail(formatted);
  } else {
    const std::string prefix =
        message_guid.empty() ? std::string() : "[" + message_guid + "] ";
    // An empty guid gives an empty prefix, which matches at once, so the detail stays as it is.
    // With guid "1-1-16", "D" becomes "[1-1-16] D", while "[1-1-16] D" is kept, so an error that
    // is converted again does not collect a second prefix. A detail shorter than the prefix simply
    // compares unequal.
    set_error_detail(detail.compare(0, prefix.size(), prefix) == 0
                         ? detail
                         : prefix + detail);
  }
  // Taking the mutable pointer marks the message as present, even when the guid is empty and there
  // are no arguments.
  auto* msg = mutable_detailed_error_msg();
  if (!message_guid.empty()) msg->set_message_guid(message_guid);
  // The map is unordered, so the recorded arguments have no fixed order; look them up by name, not
  // by index.
  for (const auto& [name, value] : msg_args_map) {
    auto* arg = msg->add_message_args_vec();
    arg->set_arg_name(name);
    arg->set_arg_value(value);
  }
  msg->set_short_message_string(GetShortErrorStringFromCatalog(message_guid));
}

const std::string& Error::ToString(ErrorProto_Type type) {
  return util::EnumValueName(ErrorProto_Type_descriptor(), type);
}

std::string Error::ToString() const {
  return util::ErrorText(ErrorProto_Type_descriptor(), type(), error_detail());
}

// LOG(FATAL) ends the process, so control returns to the caller only for kNoError.
void Error::CheckOk() const {
  if (type() != kNoError) {
    LOG(FATAL) << "Check failed: type() == kNoError (" << ToString(type())
               << " vs. " << ToString(kNoError) << ") " << ToString();
  }
}

std::string Error::GetShortErrorStringFromCatalog(
    const std::string& message_guid) {
  return util::MessageCatalog::GetShortErrorStringFromCatalog(message_guid);
}

std::string Error::GetFormattedErrorStringFromCatalog(
    const std::string& message_guid, const ArgsMap& msg_args_map) {
  return util::MessageCatalog::GetFormattedErrorStringFromCatalog(
      message_guid, msg_args_map, "error_msg()");
}

ErrorProto_Type Error::FromSmbErrorType(int smb_type) {
  using Smb = apache_util::ErrorProto;
  // From kNoError to kAttrNonExistent the number is cast unchanged, so both enumerations must keep
  // the same numbering across that range. Above it the numbers are matched by name in the switch.
  if (smb_type >= Smb::kNoError && smb_type <= Smb::kAttrNonExistent) {
    return static_cast<ErrorProto_Type>(smb_type);
  }
  switch (smb_type) {
    case Smb::kAlreadyExists: return kAlreadyExists;
    // This mapping goes one way: ToSmbErrorType has no case for kFsError, so converting back gives
    // kInvalid.
    case Smb::kCannotDelete: return kFsError;
    case Smb::kPathNotCovered: return kPathNotCovered;
    case Smb::kStoppedOnSymlink: return kStoppedOnSymlink;
    case Smb::kExpectedError: return kExpectedError;
    case Smb::kResourceBusy: return kResourceBusy;
    case Smb::kSharingViolation: return kSharingViolation;
    default: return kInvalid;
  }
}

apache_util::ErrorProto_Type Error::ToSmbErrorType(ErrorProto_Type type) {
  using Smb = apache_util::ErrorProto;
  if (type >= kNoError && type <= kAttrNonExistent) {
    return static_cast<apache_util::ErrorProto_Type>(type);
  }
  switch (type) {
    case kAlreadyExists: return Smb::kAlreadyExists;
    case kPathNotCovered: return Smb::kPathNotCovered;
    case kResourceBusy: return Smb::kResourceBusy;
    case kStoppedOnSymlink: return Smb::kStoppedOnSymlink;
    case kExpectedError: return Smb::kExpectedError;
    case kSharingViolation: return Smb::kSharingViolation;
    default: return Smb::kInvalid;
  }
}

Error Error::FromSmbError(const apache_util::ErrorProto& smb_error) {
  Error error;
  error.set_type(FromSmbErrorType(smb_error.type()));
  // The detail is copied only when present, so an absent detail stays distinct from an empty one.
  if (smb_error.has_error_detail()) {
    error.set_error_detail(smb_error.error_detail());
  }
  return error;
}

apache_util::ErrorProto Error::ToSmbError(const Error& error) {
  apache_util::ErrorProto smb_error;
  smb_error.set_type(ToSmbErrorType(error.type()));
  if (error.has_error_detail()) smb_error.set_error_detail(error.error_detail());
  return smb_error;
}

// Types without a case here become kInvalid, even where the storage enumeration has one of the
// same name, such as kPermissionDenied.
Error Error::FromStrelonError(strelon::Error error) {
  ErrorProto_Type type;
  switch (error.type()) {
    case strelon::ErrorProto::kNoError: type = kNoError; break;
    case strelon::ErrorProto::kTransportError: type = kTransportError; break;
    case strelon::ErrorProto::kTimeout: type = kTimeout; break;
    case strelon::ErrorProto::kStale: type = kStale; break;
    case strelon::ErrorProto::kNonExistent: type = kNonExistent; break;
    case strelon::ErrorProto::kRetry: type = kRetry; break;
    case strelon::ErrorProto::kInternalError: type = kInternalError; break;
    case strelon::ErrorProto::kAlreadyExists: type = kAlreadyExists; break;
    case strelon::ErrorProto::kStrelonDisconnected: type = kTransportError; break;
    default: type = kInvalid; break;
  }
  // The whole Strelon text is wrapped in brackets, so a timeout with "no reply" reads
  // "[[kTimeout]: no reply]". For kNoError the detail starts out empty.
  const std::string detail =
      type == kNoError ? std::string() : "[" + error.ToString() + "]";
  const util::MessageProto& msg = error.detailed_error_msg();
  // Without a guid the two-argument constructor is used, which leaves detailed_error_msg unset.
  if (msg.message_guid().empty()) return Error(type, detail);
  ArgsMap args;
  for (const auto& arg : msg.message_args_vec()) {
    // If an argument name repeats, the last value wins.
    args[arg.arg_name()] = arg.arg_value();
  }
  // The catalog is consulted whatever the type is, so even a kNoError result can end up with a
  // detail here.
  return Error(msg.message_guid(), type, detail, args);
}

// The rpc must not be null and should already have its response, since both are read without a
// check.
std::pair<ErrorProto_Type, std::string> Error::ProtoRpcErrorConverter(
    const net::ProtoRpc* rpc, bool transport_error_as_retry) {
  std::pair<ErrorProto_Type, std::string> result(kNoError, std::string());
  const net::ProtoRpc::Response& response = *rpc->response();
  const net::ProtoRpcStatus::Type status = response.Status();
  // Success returns before any logging, so the warning at the end is written for failures alone.
  if (status == net::ProtoRpcStatus::kNoError) return result;
  if (response.HasErrorDetail()) result.second = response.ErrorDetail();
  const std::string detail_suffix =
      response.HasErrorDetail() ? ", detail: " + result.second : std::string();

  switch (status) {
    case net::ProtoRpcStatus::kTimeout:
      result.first = kTimeout;
      break;
    case net::ProtoRpcStatus::kTransportError:
      result.first = transport_error_as_retry ? kRetry : kTransportError;
      break;
    case net::ProtoRpcStatus::kServiceError:
      LOG(ERROR) << "Endpoint reported that service is not implemented" << detail_suffix;
      // A missing service maps to kRetry whatever transport_error_as_retry says; the flag affects
      // kTransportError alone.
      result.first = kRetry;
      break;
    case net::ProtoRpcStatus::kMethodError:
      // The peer has no such method (or no key for the call): asking again
      // unchanged would meet the same answer.
      LOG(ERROR) << "Endpoint reported that method is not implemented" << detail_suffix;
      result.first = kNotSupported;
      break;
    case net::ProtoRpcStatus::kAppError: {
      const int32_t app_error = response.AppError();
      if (app_error != kNoError && ErrorProto_Type_IsValid(app_error)) {
        result.first = static_cast<ErrorProto_Type>(app_error);
      } else {
        // A failed call must never read as success, nor carry a number the
        // enumeration does not hold.
        LOG(ERROR) << "Unrecognized application error " << app_error;
        result.first = kInternalError;
      }
      break;
    }
    default:
      LOG(ERROR) << "Unrecognized status " << static_cast<int>(status);
      result.first = kInternalError;
      break;
  }

  // "self" stands for a call without a connection handle, "unknown" for a handle that has no
  // remote endpoint.
  std::string peer = "self";
  if (const auto& connection = rpc->connection_handle()) {
    const auto remote = connection->remote_endpoint();
    peer = remote ? remote->ToString() : "unknown";
  }
  LOG(WARNING) << "RPC to endpoint=" << peer
               << " service=" << rpc->request()->GetServiceName()
               << " method=" << rpc->request()->GetMethodName()
               << " returned error=" << ToString(result.first);
  return result;
}

std::ostream& operator<<(std::ostream& os, ErrorProto_Type type) {
  return os << Error::ToString(type);
}

// Zero has no case and would give kInvalid, so callers must rule out success first, as
// ErrorFromErrorNo does. EAGAIN also lands in the default, so whether to retry has to be asked of
// the errno value through IsRetryableError, before the conversion loses it.
ErrorProto_Type ErrorTypeFromErrorNo(int error_no) {
  switch (error_no) {
    case ENOENT:
    case ENOTDIR:
      return ErrorProto::kNonExistent;
    case E2BIG: return ErrorProto::kSizeExceededSystemLimit;
    case EACCES: return ErrorProto::kPermissionDenied;
    case ERANGE: return ErrorProto::kBufferTooSmall;
    case ENAMETOOLONG: return ErrorProto::kNameTooLong;
    case ENODATA: return ErrorProto::kAttrNonExistent;
    case EOPNOTSUPP: return ErrorProto::kNotSupported;
    default: return ErrorProto::kInvalid;
  }
}

Error ErrorFromErrorNo(int error_no, const std::string& context) {
  if (error_no == 0) return Error();
  char buf[128] = {};
  // The GNU strerror_r returns the text, which may not be in `buf`.
  const char* text = strerror_r(error_no, buf, sizeof(buf));
  // The number is printed when the system gives no text, so the detail still identifies the error.
  const std::string system_text = (text == nullptr || *text == '\0')
                                      ? StringPrintf("Error number %d", error_no)
                                      : std::string(text);
  return Error(ErrorTypeFromErrorNo(error_no), context + ": " + system_text);
}

// On Linux EWOULDBLOCK has the same value as EAGAIN and so matches too; EINTR does not.
bool IsRetryableError(int error_no) { return error_no == EAGAIN; }

}  // namespace velantra::storage
