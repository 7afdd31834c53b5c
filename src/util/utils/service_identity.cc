/*
 * Converts the settings to ordered JSON and back, with an empty port list left out on writing and
 * any list that is not an array read as empty.
 */
#include "util/utils/service_identity.h"

namespace velantra::utils {

OrderedJson ServiceIdentity::ToJson() const {
  OrderedJson out = OrderedJson::Object();
  out.Add("globalEnabled", Json::Value(GlobalEnabled));
  if (!DisabledPortsVec.empty()) {
    OrderedJson ports = OrderedJson::Array();
    for (const uint32_t p : DisabledPortsVec) ports.Append(Json::Value(p));
    out.Add("disabledPorts", std::move(ports));
  }
  return out;
}

void ServiceIdentity::FromJson(const Json::Value& v) {
  const Json::Value& enabled = JsonMember(v, "globalEnabled");
  // Only a JSON boolean can switch this on; a number or a string reads as false.
  GlobalEnabled = enabled.isBool() && enabled.asBool();
  DisabledPortsVec.clear();
  const Json::Value& ports = JsonMember(v, "disabledPorts");
  if (!ports.isArray()) return;
  for (const Json::Value& p : ports) {
    // Entries that do not fit an unsigned int, such as text or negative numbers, are dropped and
    // the others kept.
    if (p.isUInt()) DisabledPortsVec.push_back(p.asUInt());
  }
}

}  // namespace velantra::utils
