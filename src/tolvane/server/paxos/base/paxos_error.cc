/*
 * Translates between RPC outcomes, Paxos error types and their printable names.
 * ProtoRpcErrorConverter maps the transport's status to a Paxos type, unpacks an application error
 * if the peer sent one, and logs each failure with the peer and method, using ToString for the
 * name. Success returns early and logs nothing.
 */
#include "tolvane/server/paxos/base/paxos_error.h"

#include <glog/logging.h>

#include "open_util/net/protorpc.h"
#include "open_util/net/transport_endpoint.h"

namespace velantra::tolvane::server_paxos {

const char* PaxosError::ToString(PaxosErrorProto::Type type) {
  // There is no default case, so the compiler can warn when a new enumerator lacks a name here. A
  // value outside the enumeration falls through to the fatal log.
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

std::pair<PaxosErrorProto::Type, std::string> PaxosError::ProtoRpcErrorConverter(
    const net::ProtoRpc* rpc) {
  CHECK(rpc);
  const net::ProtoRpc::Response* response = rpc->response();
  const net::ProtoRpcStatus::Type status = response->Status();
  // Success carries an empty detail, even if the response has one set.
  if (status == net::ProtoRpcStatus::kNoError) return {PaxosErrorProto::kNoError, std::string()};

  std::string detail = response->HasErrorDetail() ? response->ErrorDetail() : std::string();
  PaxosErrorProto::Type type = PaxosErrorProto::kNoError;
  switch (status) {
    case net::ProtoRpcStatus::kTimeout:
      type = PaxosErrorProto::kTimeout;
      break;
    case net::ProtoRpcStatus::kTransportError:
      type = PaxosErrorProto::kTransportError;
      break;
    // A missing service and a missing method both become kRetry, so callers cannot tell them apart
    // by type; only the log lines differ.
    case net::ProtoRpcStatus::kServiceError:
      type = PaxosErrorProto::kRetry;
      LOG(ERROR) << "Peer reported that service is not implemented"
                 << (detail.empty() ? "" : ", detail: ") << detail;
      break;
    case net::ProtoRpcStatus::kMethodError:
      type = PaxosErrorProto::kRetry;
      LOG(ERROR) << "Peer reported that method is not implemented"
                 << (detail.empty() ? "" : ", detail: ") << detail;
      break;
    case net::ProtoRpcStatus::kAppError: {
      const int32_t app_error = response->AppError();
      // Zero needs its own test because kNoError is a named value and passes Type_IsValid. The
      // validity test must precede the cast, since ToString below is fatal for unnamed values. An
      // error of 0 with detail "lost" becomes kTransportError with "Invalid application error 0 in
      // reply: lost".
      if (app_error != PaxosErrorProto::kNoError && PaxosErrorProto::Type_IsValid(app_error)) {
        type = static_cast<PaxosErrorProto::Type>(app_error);
      } else {
        // A peer that breaks the protocol fails this call, never the
        // process, and never counts as a success.
        LOG(ERROR) << "Peer sent invalid application error " << app_error;
        type = PaxosErrorProto::kTransportError;
        detail = "Invalid application error " + std::to_string(app_error) + " in reply" +
                 (detail.empty() ? "" : ": " + detail);
      }
      break;
    }
    // Ends the process, so a status added to ProtoRpcStatus needs its own case above.
    default:
      LOG(FATAL) << "Unrecognized status " << static_cast<int>(status);
  }

  // Used for the log line only. The placeholder stays when there is no connection handle or no
  // remote endpoint, as can happen if no connection was made.
  std::string peer = "self (or timeout)";
  if (const auto& handle = rpc->connection_handle()) {
    if (auto remote = handle->remote_endpoint()) peer = remote->ToString();
  }
  LOG(INFO) << "RPC to peer=" << peer << " service=" << rpc->request()->GetServiceName()
            << " method=" << rpc->request()->GetMethodName()
            << " returned error=" << ToString(type) << " Error Detail: " << detail;
  return {type, detail};
}

}  // namespace velantra::tolvane::server_paxos
