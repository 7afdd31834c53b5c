#pragma once

#include <string>
#include <utility>

#include "tolvane/server/paxos/base/paxos.pb.h"

namespace velantra::net {
class ProtoRpc;
}

namespace velantra::tolvane::server_paxos {

class PaxosError {
 public:
  using Type = PaxosErrorProto::Type;
  static constexpr Type kNoError = PaxosErrorProto::kNoError;
  static constexpr Type Type_MAX = PaxosErrorProto::Type_MAX;

  // The enumerator's name; fatal for values outside the enumeration.
  static const char* ToString(PaxosErrorProto::Type type);

  // Turns a finished RPC into a Paxos error type and a detail text. What a
  // peer sends never ends the process: an application error that is no
  // named, non-zero type gives kTransportError with a detail naming it.
  static std::pair<PaxosErrorProto::Type, std::string> ProtoRpcErrorConverter(
      const net::ProtoRpc* rpc);
};

}  // namespace velantra::tolvane::server_paxos
