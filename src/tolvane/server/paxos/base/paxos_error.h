#pragma once

#include "tolvane/server/paxos/base/paxos.pb.h"

namespace velantra::tolvane::server_paxos {

class PaxosError {
 public:
  // The enumerator's name; fatal for values outside the enumeration.
  static const char* ToString(PaxosErrorProto::Type type);
};

}  // namespace velantra::tolvane::server_paxos
