#pragma once

// The error value of the networking service's client code.

#include <string>
#include <unordered_map>

#include "strelon/base/error.pb.h"

namespace velantra::strelon {

class Error : public ErrorProto {
 public:
  static constexpr ErrorProto_Type kRetryableErrorArray[] = {
      ErrorProto::kRetry, ErrorProto::kTimeout, ErrorProto::kTransportError,
      ErrorProto::kStrelonDisconnected};

  Error() = default;
  Error(ErrorProto_Type type, std::string detail) {
    set_type(type);
    set_error_detail(std::move(detail));
  }
  ~Error() override = default;
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
  Error(Error&&) = default;
  Error& operator=(Error&&) = default;

  static bool IsRetryable(ErrorProto_Type type);
  bool IsRetryable() const { return IsRetryable(type()); }

  // The enumerator's name; empty for a number that is not a member.
  static const std::string& ToString(ErrorProto_Type type);
  static const std::string& ToString(int type);
  static const char* ToStaticCString(ErrorProto_Type type);
  static const char* ToStaticCString(int type);

  // "kNoError" alone, else "[<type name>]: <detail>".
  std::string ToString() const;

  // Fatal unless the type is kNoError.
  void CheckOk() const;

  // No error when errno is 0, else `type` with "<op> failure. errno code: N".
  static Error FromErrno(ErrorProto_Type type, std::string op);

  // The catalog text of `message_guid` with its arguments filled in, or
  // empty.
  static std::string GetFormattedErrorStringFromCatalog(
      std::string message_guid,
      std::unordered_map<std::string, std::string> msg_args_map);
};

}  // namespace velantra::strelon
