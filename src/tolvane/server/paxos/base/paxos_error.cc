#include "tolvane/server/paxos/base/paxos_error.h"

#include <glog/logging.h>

namespace velantra::tolvane::server_paxos {

const char* PaxosError::ToString(PaxosErrorProto::Type type) {
  switch (type) {
    case PaxosErrorProto::kNoError: return "kNoError";
    case PaxosErrorProto::kTransportError: return "kTransportError";
    case PaxosErrorProto::kUnresolvable: return "kUnresolvable";
    case PaxosErrorProto::kTimeout: return "kTimeout";
    case PaxosErrorProto::kRetry: return "kRetry";
    case PaxosErrorProto::kIncorrectNodeId: return "kIncorrectNodeId";
    case PaxosErrorProto::kProposerNotInView: return "kProposerNotInView";
    case PaxosErrorProto::kInstanceAlreadyChosen: return "kInstanceAlreadyChosen";
    case PaxosErrorProto::kPreviousInstanceUnchosen: return "kPreviousInstanceUnchosen";
    case PaxosErrorProto::kLeasedToAnotherNode: return "kLeasedToAnotherNode";
    case PaxosErrorProto::kPreempted: return "kPreempted";
    case PaxosErrorProto::kNoAcceptedValue: return "kNoAcceptedValue";
    case PaxosErrorProto::kAcceptedValueMismatch: return "kAcceptedValueMismatch";
    case PaxosErrorProto::kCannotGarbageCollect: return "kCannotGarbageCollect";
    case PaxosErrorProto::kNoValueForInstance: return "kNoValueForInstance";
    case PaxosErrorProto::kClusterIdMismatch: return "kClusterIdMismatch";
    case PaxosErrorProto::kEncryptionRequired: return "kEncryptionRequired";
  }
  LOG(FATAL) << "Invalid error kErrorCount";
  return "";
}

}  // namespace velantra::tolvane::server_paxos
