// What a peer's reply can carry into the Paxos stub: arbitrary bytes as
// each RPC's result message, and an arbitrary outcome (status, application
// error, detail) through the error converter. Must never crash; a failed
// outcome never converts to success.
#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "open_util/net/protorpc.h"
#include "tolvane/server/paxos/base/paxos_error.h"
#include "tolvane/server/paxos/stub/stub.h"

namespace sp = velantra::tolvane::server_paxos;
using velantra::net::ProtoRpc;
using velantra::net::ProtoRpcStatus;

namespace {

template <typename M>
void ParseResult(const std::string& bytes) {
  M m;
  if (!m.ParseFromString(bytes)) return;
  M again;
  CHECK(again.ParseFromString(m.SerializeAsString()));
  CHECK_EQ(again.SerializeAsString(), m.SerializeAsString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: ParseResult<sp::PrepareResult>(rest); return 0;
    case 1: ParseResult<sp::AcceptResult>(rest); return 0;
    case 2: ParseResult<sp::MarkChosenResult>(rest); return 0;
    case 3: ParseResult<sp::PullChosenInstanceResult>(rest); return 0;
    case 4: ParseResult<sp::GarbageCollectResult>(rest); return 0;
    default: break;
  }
  if (rest.size() < 5) return 0;
  // The status is the framework's own enumeration: only its values occur.
  const auto status = static_cast<ProtoRpcStatus::Type>(static_cast<uint8_t>(rest[0]) % 6);
  int32_t app_error;
  memcpy(&app_error, rest.data() + 1, 4);
  auto rpc = ProtoRpc::CreatePtr(false);
  rpc->mutable_response()->SetStatus(status);
  if (status == ProtoRpcStatus::kAppError) rpc->mutable_response()->SetAppError(app_error);
  if (rest.size() > 5) rpc->mutable_response()->SetErrorDetail(rest.substr(5));
  const auto [type, detail] = sp::PaxosError::ProtoRpcErrorConverter(rpc.get());
  CHECK_EQ(type == sp::PaxosErrorProto::kNoError, status == ProtoRpcStatus::kNoError);
  CHECK(sp::PaxosErrorProto::Type_IsValid(type));
  return 0;
}
