// Any text as the node's ticket approval list, read the way the enabler
// reads it: JSON first, then the message, members it does not define
// ignored. An accepted list has every required member and survives a round
// trip through its own JSON form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <json/json.h>

#include "kavix/base/ticket_approval_list.pb.h"
#include "util/base/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velantra::JsonUtil;
  using velantra::kavix::TicketApprovalListProto;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json::Value json;
  if (!JsonUtil::ConvertStringToJSON(text, &json)) return 0;
  TicketApprovalListProto list;
  if (!JsonUtil::JsonStringToProto(JsonUtil::ToCompactString(json), &list, true)) return 0;
  if (!list.IsInitialized()) abort();
  std::string again;
  if (!JsonUtil::ProtoToJsonString(list, &again)) abort();
  TicketApprovalListProto back;
  if (!JsonUtil::JsonStringToProto(again, &back, false)) abort();
  if (back.SerializeAsString() != list.SerializeAsString()) abort();
  return 0;
}
