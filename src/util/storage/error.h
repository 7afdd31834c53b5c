#pragma once

// The error value of the storage and file utilities.

#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>

#include "apache_util/base/error.pb.h"
#include "strelon/base/error.h"
#include "util/storage/error.pb.h"

namespace velantra::net {
class ProtoRpc;
}  // namespace velantra::net

namespace velantra::storage {

class Error : public ErrorProto {
 public:
  using ArgsMap = std::unordered_map<std::string, std::string>;

  Error() = default;
  Error(ErrorProto_Type type, std::string detail) {
    set_type(type);
    set_error_detail(std::move(detail));
  }
  // The detail comes from the catalog text of `message_guid` when it has
  // one, else from `detail` prefixed with "[<guid>] "; the catalog message
  // is recorded either way.
  Error(const std::string& message_guid, ErrorProto_Type type,
        const std::string& detail, const ArgsMap& msg_args_map);
  ~Error() override = default;
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
  Error(Error&&) = default;
  Error& operator=(Error&&) = default;

  // The enumerator's name ("" for a number that is not a member).
  static const std::string& ToString(ErrorProto_Type type);
  // "kNoError" alone, else "[<type name>]: <detail>".
  std::string ToString() const;
  void CheckOk() const;

  static std::string GetShortErrorStringFromCatalog(
      const std::string& message_guid);
  static std::string GetFormattedErrorStringFromCatalog(
      const std::string& message_guid, const ArgsMap& msg_args_map);

  static ErrorProto_Type FromSmbErrorType(int smb_type);
  static apache_util::ErrorProto_Type ToSmbErrorType(ErrorProto_Type type);
  static Error FromSmbError(const apache_util::ErrorProto& smb_error);
  static apache_util::ErrorProto ToSmbError(const Error& error);
  static Error FromStrelonError(strelon::Error error);

  // The outcome of a finished RPC: the type and the response's error detail
  // (empty without one). With `transport_error_as_retry` a transport error
  // becomes kRetry. Failures are logged with the peer, service and method.
  static std::pair<ErrorProto_Type, std::string> ProtoRpcErrorConverter(
      const net::ProtoRpc* rpc, bool transport_error_as_retry);
};

std::ostream& operator<<(std::ostream& os, ErrorProto_Type type);

ErrorProto_Type ErrorTypeFromErrorNo(int error_no);
// No error for 0; else the mapped type with "<context>: <system text>".
Error ErrorFromErrorNo(int error_no, const std::string& context);
// True for EAGAIN only.
bool IsRetryableError(int error_no);

}  // namespace velantra::storage
