/*
 * Converts partition schemes to and from JSON. Writing adds the keys in a fixed order, and a
 * scheme writes its partitions through their own ToJson; reading goes through a JsonIn that
 * reports into one Err shared by the whole record. The key names in each ToJson and FromJson pair
 * have to match, or a saved value is lost on reading.
 */
#include "util/utils/partition_scheme.h"

#include "util/utils/json_fields.h"

namespace velantra::utils {

OrderedJson PartitionDef::ToJson() const {
  auto o = OrderedJson::Object();
  o.Add("partitionNumber", Json::Value(Json::Int64(Number)));
  o.Add("partitionLabel", Json::Value(Label));
  o.Add("partitionSize", Json::Value(Json::Int64(Size)));
  o.Add("partitionType", Json::Value(Type));
  o.Add("partitionFsType", Json::Value(FsType));
  o.Add("partitionStart", Json::Value(Json::Int64(Start)));
  o.Add("partitionEnd", Json::Value(Json::Int64(End)));
  // An empty list is left out, while the fields above are written even when zero or empty.
  AddIfAny(o, "partitionFlags", Flags);
  return o;
}

Err PartitionDef::FromJson(const Json::Value& v) {
  Err err;
  JsonIn r(v, "diskPartitions", &err);
  r.Int64("partitionNumber", Number);
  r.Text("partitionLabel", Label);
  r.Int64("partitionSize", Size);
  r.Text("partitionType", Type);
  r.Text("partitionFsType", FsType);
  r.Int64("partitionStart", Start);
  r.Int64("partitionEnd", End);
  r.TextList("partitionFlags", Flags);
  return err;
}

OrderedJson DiskPartitionScheme::ToJson() const {
  auto o = OrderedJson::Object();
  o.Add("diskPartitionStart", Json::Value(Json::Int64(Start)));
  o.Add("diskPartitionLabel", Json::Value(DiskLabel));
  AddIfAny(o, "diskPartitionSlots", Slots);
  // Zero stands for no limit, so the key is left out and the field's default of 0 says the same.
  if (MinCapacity) o.Add("diskPartitionMinCapacity", Json::Value(Json::UInt64(MinCapacity)));
  if (MaxCapacity) o.Add("diskPartitionMaxCapacity", Json::Value(Json::UInt64(MaxCapacity)));
  AddIfAny(o, "diskPartitionFlags", Flags);
  AddIfAny(o, "diskBootPartitions", BootParts);
  AddIfAny(o, "diskRaidPartitions", RaidParts);
  if (!Partitions.empty()) {
    auto a = OrderedJson::Array();
    for (const auto& p : Partitions) a.Append(p.ToJson());
    o.Add("diskPartitions", std::move(a));
  }
  return o;
}

Err DiskPartitionScheme::FromJson(const Json::Value& v) {
  Err err;
  JsonIn r(v, "partitionScheme", &err);
  r.Int64("diskPartitionStart", Start);
  r.Text("diskPartitionLabel", DiskLabel);
  r.TextList("diskPartitionSlots", Slots);
  r.Uint64("diskPartitionMinCapacity", MinCapacity);
  r.Uint64("diskPartitionMaxCapacity", MaxCapacity);
  r.TextList("diskPartitionFlags", Flags);
  r.Int64List("diskBootPartitions", BootParts);
  r.Int64List("diskRaidPartitions", RaidParts);
  // Entries are appended, so `Partitions` should be empty before the call. One with a bad value is
  // still added, and the first error is the one returned.
  r.Objects("diskPartitions", [&](const Json::Value& p) {
    PartitionDef def;
    if (Err e = def.FromJson(p); e && !err) err = e;
    Partitions.push_back(std::move(def));
  });
  return err;
}

}  // namespace velantra::utils
