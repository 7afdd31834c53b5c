#include "util/utils/disk_location.h"

#include <glog/logging.h>

namespace velantra::utils {

OrderedJson AllDiskLocationMap::ToJson() const {
  auto types = OrderedJson::Object();
  for (const auto& [type, slots] : locationMap) {
    auto m = OrderedJson::Object();
    for (const auto& [slot, d] : slots.slotMap) {
      auto o = OrderedJson::Object();
      o.Add("Model", Json::Value(d.Model));
      o.Add("Path", Json::Value(d.Path));
      o.Add("Serial", Json::Value(d.Serial));
      o.Add("Vendor", Json::Value(d.Vendor));
      m.Add(slot, std::move(o));
    }
    auto s = OrderedJson::Object();
    s.Add("slotMap", std::move(m));
    types.Add(type, std::move(s));
  }
  auto top = OrderedJson::Object();
  top.Add("locationMap", std::move(types));
  return top;
}

Err AllDiskLocationMap::FromJson(const Json::Value& v) {
  locationMap.clear();
  auto bad = [](const std::string& what) { return Err("disk location map: " + what); };
  if (!v.isObject()) return bad("not a JSON object");
  const Json::Value& types = JsonMember(v, "locationMap");
  if (types.isNull()) return {};
  if (!types.isObject()) return bad("locationMap is not an object");
  for (const auto& type : types.getMemberNames()) {
    const Json::Value& t = types[type];
    if (t.isNull()) continue;
    if (!t.isObject()) return bad(type + " is not an object");
    const Json::Value& slots = JsonMember(t, "slotMap");
    if (slots.isNull()) continue;
    if (!slots.isObject()) return bad(type + ".slotMap is not an object");
    DiskLocationMap& out = locationMap[type];
    for (const auto& slot : slots.getMemberNames()) {
      const Json::Value& d = slots[slot];
      if (!d.isObject()) return bad(type + " slot " + slot + " is not an object");
      DiskIdentifier id;
      for (auto [key, field] : {std::pair{"Model", &id.Model}, {"Path", &id.Path},
                                {"Serial", &id.Serial}, {"Vendor", &id.Vendor}}) {
        const Json::Value& f = JsonMember(d, key);
        if (f.isNull()) continue;
        if (!f.isString()) return bad(type + " slot " + slot + ": " + key + " is not a string");
        *field = f.asString();
      }
      out.slotMap[slot] = std::move(id);
    }
  }
  return {};
}

std::pair<std::string, Err> AllDiskLocationMap::LookupUiSlot(const std::string& devPath,
                                                             const std::string& serial,
                                                             const std::string& diskType) const {
  for (const auto& [type, slots] : locationMap) {
    for (const auto& [slot, d] : slots.slotMap) {
      if (d.Path == devPath) return {slot, {}};
    }
  }
  return {"A", Err("UI slot not found for " + devPath + "/" + serial + "/" + diskType)};
}

std::pair<AllDiskLocationMap, Err> GetDiskLocationMapFromJsonFile(const std::string& path) {
  AllDiskLocationMap m;
  auto [v, err] = ReadJsonFile(path);
  if (err) return {m, err};
  if (auto e = m.FromJson(v)) return {AllDiskLocationMap(), e};
  return {m, {}};
}

Err SaveDiskLocationMapIntoJsonFile(const std::string& path, const AllDiskLocationMap& map) {
  LOG(INFO) << "Saving the Disk Location Map into " << path;
  return WriteJsonTextFile(path, map.ToJson().Write());
}

}  // namespace velantra::utils
