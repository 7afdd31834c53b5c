#pragma once

// The error value of the cloud code: a type plus a detail text.

#include <memory>
#include <ostream>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/base/error.pb.h"

DECLARE_int32(mem_tracer_kavix_verbosity);

namespace velantra::util::net {
class CurlHttpRpc;
}  // namespace velantra::util::net

namespace velantra::kavix::base {

class Error : public ErrorProto {
 public:
  Error() = default;
  explicit Error(const ErrorProto& proto) : ErrorProto(proto) {}
  Error(ErrorProto::Type type, std::string detail) {
    set_type(type);
    set_error_detail(std::move(detail));
  }
  ~Error() override = default;

  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
  Error(Error&&) = default;
  Error& operator=(Error&&) = default;

  // The enumerator's name; empty for a number that names none.
  static const std::string& ToString(ErrorProto::Type type);
  static const std::string& ToString(int type);

  // "kNoError" alone, else "[<type name>]: <detail>".
  std::string ToString() const;

  // Fatal unless the type is kNoError.
  void CheckOk() const;

  // The error type of a finished HTTP call.
  static ErrorProto::Type FromCurlHttpRpc(
      const std::shared_ptr<const util::net::CurlHttpRpc>& rpc);
};

std::ostream& operator<<(std::ostream& os, const Error& error);

// Whether the tracer component "kavix" of the cloud operations was new when
// registered at start-up.
bool KavixTracerComponent();

}  // namespace velantra::kavix::base
