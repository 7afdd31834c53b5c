// The coordination error type: a value of ErrorProto::Type with an optional
// detail text, and the mapping of a finished RPC onto it.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "tolvane/base/error.pb.h"

namespace velantra::net {
class ProtoRpc;
}  // namespace velantra::net

namespace velantra::tolvane {

class Error : public ErrorProto {
 public:
  // Name of the enumerator, e.g. "kNotMaster". Fatal for a value without a
  // name (16, below 0, above Type_MAX).
  static const char* ToString(ErrorProto::Type type);

  // "<name>, Detail: <detail>"; a null detail prints as empty.
  static std::string ToString(ErrorProto::Type type,
                              const std::shared_ptr<std::string>& detail);

  // True for the transient kinds: transport error, time-out, retry, stale.
  static bool IsRetryable(ErrorProto::Type type);

  // The outcomes the client gives without asking a server; a peer that
  // sends one is treated like one sending an unnamed value.
  static bool IsClientLocal(ErrorProto::Type type);

  // Whether `value` is a named type (0 to Type_MAX, 16 excluded).
  static bool IsValid(int value);

  // Turns a finished RPC into a type and a detail text. Never ends the
  // process on what a peer sent: an application error that is not a
  // named, non-zero type gives kCriticalError with a detail naming it.
  static std::pair<ErrorProto::Type, std::string> ProtoRpcErrorConverter(
      const net::ProtoRpc* rpc);
};

}  // namespace velantra::tolvane
