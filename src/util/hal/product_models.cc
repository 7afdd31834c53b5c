#include "util/hal/product_models.h"

#include <utility>

#include <json/writer.h>

#include "configs/cluster_config.pb.h"
#include "util/utils/json_fields.h"

namespace velantra::hal {
namespace {

using utils::Err;
using utils::JsonIn;
using utils::OrderedJson;

constexpr char kProductModelEnumName[] = "ClusterConfigProto_ProductModel";

// The JSON text of a value for error messages.
std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v);
}

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

Err ReadProductModelId(const Json::Value& v, int32_t& out) {
  if (v.isNull()) return {};
  if (v.isString()) {
    configs::ClusterConfigProto_ProductModel value;
    if (!configs::ClusterConfigProto_ProductModel_Parse(v.asString(), &value)) {
      return Err(std::string("unrecognized enum ") + kProductModelEnumName + " value " +
                 Quoted(v.asString()));
    }
    out = value;
    return {};
  }
  if (!v.isInt()) {
    return Err("cannot unmarshal `" + Compact(v) + "` into enum " + kProductModelEnumName);
  }
  out = v.asInt();
  return {};
}

template <typename T, typename F>
void AddRefs(OrderedJson& o, const char* key, const std::vector<Ref<T>>& list, F to_json) {
  if (list.empty()) return;
  auto a = OrderedJson::Array();
  for (const auto& r : list) a.Append(to_json(*r));
  o.Add(key, std::move(a));
}

template <typename T, typename F>
void AddRef(OrderedJson& o, const char* key, const Ref<T>& r, F to_json) {
  if (r) o.Add(key, to_json(*r));
}

// Reads every object of the array `key` into a new record.
template <typename T, typename F>
void ReadRefs(JsonIn& in, const char* key, std::vector<Ref<T>>& out, F from_json) {
  in.Objects(key, [&](const Json::Value& item) {
    auto r = std::make_shared<T>();
    from_json(item, *r);
    out.push_back(std::move(r));
  });
}

template <typename T, typename F>
void ReadRef(JsonIn& in, const char* key, Ref<T>& out, F from_json) {
  in.Object(key, [&](const Json::Value& item) {
    auto r = std::make_shared<T>();
    from_json(item, *r);
    out = std::move(r);
  });
}

OrderedJson BmcJson(const BmcModelInfoDef& b) {
  return OrderedJson::Object().Add("ipmiLanChannel", Json::Value(b.IpmiLanChannel));
}
OrderedJson BaseboardJson(const BaseboardModelInfoDef& b) {
  auto o = OrderedJson::Object();
  o.Add("baseboardModel", Json::Value(b.Model));
  AddRef(o, "bmcModel", b.BmcInfo, BmcJson);
  return o;
}
OrderedJson CpuJson(const CpuModelDef& c) {
  auto o = OrderedJson::Object();
  o.Add("cpuManufacturer", Json::Value(c.Manufacturer));
  o.Add("cpuVersion", Json::Value(c.Version));
  o.Add("cpuSpeed", Json::Value(c.Speed));
  o.Add("cpuCoreCount", Json::Value(c.CoreCount));
  return o;
}
OrderedJson ProcessorJson(const ProcessorModelInfoDef& p) {
  auto o = OrderedJson::Object();
  o.Add("numOfCpu", Json::Value(p.NumOfCpu));
  o.Add("allowMixed", Json::Value(p.AllowMixed));
  AddRefs(o, "cpuModels", p.CpuModels, CpuJson);
  utils::AddIfAny(o, "cpuSlots", p.CpuSlots);
  return o;
}
OrderedJson DimmJson(const DimmModelDef& d) {
  auto o = OrderedJson::Object();
  o.Add("dimmManufacturer", Json::Value(d.Manufacturer));
  o.Add("dimmType", Json::Value(d.Type));
  o.Add("dimmSpeed", Json::Value(d.Speed));
  o.Add("dimmSize", Json::Value(d.Size));
  return o;
}
OrderedJson MemJson(const MemModelInfoDef& m) {
  auto o = OrderedJson::Object();
  o.Add("numOfDimm", Json::Value(m.NumOfDimm));
  o.Add("allowMixed", Json::Value(m.AllowMixed));
  AddRefs(o, "dimmModels", m.DimmModels, DimmJson);
  utils::AddIfAny(o, "dimmSlots", m.DimmSlots);
  o.Add("memSizeInGB", Json::Value(m.MemSizeInGB));
  return o;
}
OrderedJson DiskJson(const DiskModelDef& d) {
  auto o = OrderedJson::Object();
  o.Add("diskVendor", Json::Value(d.Vendor));
  o.Add("diskModel", Json::Value(d.Model));
  utils::AddU64(o, "diskCapacity", d.Capacity);
  if (!d.Revision.empty()) o.Add("diskRevision", Json::Value(d.Revision));
  o.Add("diskType", Json::Value(d.Type));
  return o;
}
OrderedJson AttachedJson(const AttachedDiskModelInfoDef& a) {
  auto o = OrderedJson::Object();
  o.Add("numOfDisk", Json::Value(a.NumOfDisk));
  o.Add("allowMixed", Json::Value(a.AllowMixed));
  AddRefs(o, "diskModels", a.DiskModels, DiskJson);
  return o;
}
OrderedJson DiskInfoJson(const DiskModelInfoDef& d) {
  auto o = OrderedJson::Object();
  AddRef(o, "bootDiskModel", d.BootDiskModel, AttachedJson);
  AddRef(o, "systemDiskModel", d.SystemDiskModel, AttachedJson);
  AddRef(o, "nvmeSsdDiskModel", d.NvmeSsdDiskModel, AttachedJson);
  AddRef(o, "sataSsdDiskModel", d.SataSsdDiskModel, AttachedJson);
  AddRef(o, "hddDiskModel", d.HddDiskModel, AttachedJson);
  if (d.MinSsdRatio != 0) o.Add("minSsdRatio", Json::Value(static_cast<double>(d.MinSsdRatio)));
  return o;
}
OrderedJson NicJson(const NicModelDef& n) {
  auto o = OrderedJson::Object();
  o.Add("PortsPerNic", Json::Value(n.PortsPerNic));
  o.Add("nicVendor", Json::Value(n.Vendor));
  o.Add("nicModel", Json::Value(n.Model));
  o.Add("nicType", Json::Value(n.Type));
  return o;
}
OrderedJson NicInfoJson(const NicModelInfoDef& n) {
  auto o = OrderedJson::Object();
  o.Add("numOfNic", Json::Value(n.NumOfNic));
  AddRefs(o, "nicModels", n.NicModels, NicJson);
  return o;
}
OrderedJson HbaJson(const HbaModelInfoDef& h) {
  auto o = OrderedJson::Object();
  o.Add("hbaVendor", Json::Value(h.Vendor));
  o.Add("hbaModel", Json::Value(h.Model));
  o.Add("hbaDriver", Json::Value(h.Driver));
  return o;
}

// Readers: each fills one record, the first type error going to `err`.
struct Reader {
  Err* err;

  void Bmc(const Json::Value& v, BmcModelInfoDef& b) {
    JsonIn(v, "bmcModel", err).Uint32("ipmiLanChannel", b.IpmiLanChannel);
  }
  void Baseboard(const Json::Value& v, BaseboardModelInfoDef& b) {
    JsonIn in(v, "baseboardModels", err);
    in.Text("baseboardModel", b.Model);
    ReadRef(in, "bmcModel", b.BmcInfo, [&](const Json::Value& x, BmcModelInfoDef& r) { Bmc(x, r); });
  }
  void Cpu(const Json::Value& v, CpuModelDef& c) {
    JsonIn in(v, "cpuModels", err);
    in.Text("cpuManufacturer", c.Manufacturer);
    in.Text("cpuVersion", c.Version);
    in.Text("cpuSpeed", c.Speed);
    in.Text("cpuCoreCount", c.CoreCount);
  }
  void Processor(const Json::Value& v, ProcessorModelInfoDef& p) {
    JsonIn in(v, "processorModels", err);
    in.Uint32("numOfCpu", p.NumOfCpu);
    in.Bool("allowMixed", p.AllowMixed);
    ReadRefs(in, "cpuModels", p.CpuModels, [&](const Json::Value& x, CpuModelDef& r) { Cpu(x, r); });
    in.TextList("cpuSlots", p.CpuSlots);
  }
  void Dimm(const Json::Value& v, DimmModelDef& d) {
    JsonIn in(v, "dimmModels", err);
    in.Text("dimmManufacturer", d.Manufacturer);
    in.Text("dimmType", d.Type);
    in.Text("dimmSpeed", d.Speed);
    in.Text("dimmSize", d.Size);
  }
  void Mem(const Json::Value& v, MemModelInfoDef& m) {
    JsonIn in(v, "memModels", err);
    in.Uint32("numOfDimm", m.NumOfDimm);
    in.Bool("allowMixed", m.AllowMixed);
    ReadRefs(in, "dimmModels", m.DimmModels, [&](const Json::Value& x, DimmModelDef& r) { Dimm(x, r); });
    in.TextList("dimmSlots", m.DimmSlots);
    in.Uint32("memSizeInGB", m.MemSizeInGB);
  }
  void Disk(const Json::Value& v, DiskModelDef& d) {
    JsonIn in(v, "diskModels", err);
    in.Text("diskVendor", d.Vendor);
    in.Text("diskModel", d.Model);
    in.Uint64("diskCapacity", d.Capacity);
    in.Text("diskRevision", d.Revision);
    in.Text("diskType", d.Type);
  }
  void Attached(const Json::Value& v, AttachedDiskModelInfoDef& a) {
    JsonIn in(v, "diskModel", err);
    in.Uint32("numOfDisk", a.NumOfDisk);
    in.Bool("allowMixed", a.AllowMixed);
    ReadRefs(in, "diskModels", a.DiskModels, [&](const Json::Value& x, DiskModelDef& r) { Disk(x, r); });
  }
  void DiskInfo(const Json::Value& v, DiskModelInfoDef& d) {
    JsonIn in(v, "diskModels", err);
    auto one = [&](const Json::Value& x, AttachedDiskModelInfoDef& r) { Attached(x, r); };
    ReadRef(in, "bootDiskModel", d.BootDiskModel, one);
    ReadRef(in, "systemDiskModel", d.SystemDiskModel, one);
    ReadRef(in, "nvmeSsdDiskModel", d.NvmeSsdDiskModel, one);
    ReadRef(in, "sataSsdDiskModel", d.SataSsdDiskModel, one);
    ReadRef(in, "hddDiskModel", d.HddDiskModel, one);
    in.Float("minSsdRatio", d.MinSsdRatio);
  }
  void Nic(const Json::Value& v, NicModelDef& n) {
    JsonIn in(v, "nicModels", err);
    in.Uint32("PortsPerNic", n.PortsPerNic);
    in.Text("nicVendor", n.Vendor);
    in.Text("nicModel", n.Model);
    in.Text("nicType", n.Type);
  }
  void NicInfo(const Json::Value& v, NicModelInfoDef& n) {
    JsonIn in(v, "nicModels", err);
    in.Uint32("numOfNic", n.NumOfNic);
    ReadRefs(in, "nicModels", n.NicModels, [&](const Json::Value& x, NicModelDef& r) { Nic(x, r); });
  }
  void Hba(const Json::Value& v, HbaModelInfoDef& h) {
    JsonIn in(v, "hbaModels", err);
    in.Text("hbaVendor", h.Vendor);
    in.Text("hbaModel", h.Model);
    in.Text("hbaDriver", h.Driver);
  }

  void Row(const Json::Value& v, ProductModelDef& row) {
    JsonIn in(v, "productModels", err);
    in.Object("productModelID", [&](const Json::Value& x) {
      auto id = std::make_shared<ProductModelIDDef>();
      if (Err e = id->FromJson(x); e && !*err) *err = e;
      row.ProductModelID = std::move(id);
    });
    if (!*err && !row.ProductModelID) *err = Err("A product model has no productModelID.");
    in.Objects("chassisModels", [&](const Json::Value& x) {
      auto c = std::make_shared<ChassisModelInfoDef>();
      if (Err e = c->FromJson(x); e && !*err) *err = e;
      row.ChassisModelVec.push_back(std::move(c));
    });
    ReadRefs(in, "baseboardModels", row.BaseboardModelVec,
             [&](const Json::Value& x, BaseboardModelInfoDef& r) { Baseboard(x, r); });
    ReadRefs(in, "processorModels", row.ProcessorModelVec,
             [&](const Json::Value& x, ProcessorModelInfoDef& r) { Processor(x, r); });
    ReadRefs(in, "memModels", row.MemModelVec,
             [&](const Json::Value& x, MemModelInfoDef& r) { Mem(x, r); });
    ReadRefs(in, "diskModels", row.DiskModelVec,
             [&](const Json::Value& x, DiskModelInfoDef& r) { DiskInfo(x, r); });
    ReadRefs(in, "nicModels", row.NicModelVec,
             [&](const Json::Value& x, NicModelInfoDef& r) { NicInfo(x, r); });
    ReadRefs(in, "hbaModels", row.HbaModelVec,
             [&](const Json::Value& x, HbaModelInfoDef& r) { Hba(x, r); });
    in.Object("partitionSchemes", [&](const Json::Value& x) {
      // The set owns the schemes it was read with.
      struct Owned {
        PartitionSchemesDef set;
        std::vector<std::unique_ptr<DiskPartitionScheme>> schemes;
      };
      auto owned = std::make_shared<Owned>();
      if (Err e = owned->set.FromJson(x, owned->schemes); e && !*err) *err = e;
      row.PartitionSchemes = Ref<PartitionSchemesDef>(owned, &owned->set);
    });
  }
};

}  // namespace

OrderedJson ProductModelIDDef::ToJson() const {
  auto o = OrderedJson::Object();
  o.Add("productModelId", Json::Value(Id));
  o.Add("productModelName", Json::Value(Name));
  o.Add("productIsVirtual", Json::Value(IsVirtual));
  o.Add("productModelType", Json::Value(Type));
  return o;
}

Err ProductModelIDDef::FromJson(const Json::Value& v) {
  // null reads as the empty record (what is written for an id without a row).
  if (!v.isNull() && !v.isObject()) return Err("The product model id is not a JSON object.");
  Err err;
  JsonIn in(v, "productModelID", &err);
  if (Err e = ReadProductModelId(in.Member("productModelId"), Id)) return e;
  in.Text("productModelName", Name);
  in.Bool("productIsVirtual", IsVirtual);
  in.Text("productModelType", Type);
  return err;
}

OrderedJson ProductModelDefToJson(const ProductModelDef& row) {
  auto o = OrderedJson::Object();
  AddRef(o, "productModelID", row.ProductModelID,
         [](const ProductModelIDDef& id) { return id.ToJson(); });
  AddRefs(o, "chassisModels", row.ChassisModelVec,
          [](const ChassisModelInfoDef& c) { return c.ToJson(); });
  AddRefs(o, "baseboardModels", row.BaseboardModelVec, BaseboardJson);
  AddRefs(o, "processorModels", row.ProcessorModelVec, ProcessorJson);
  AddRefs(o, "memModels", row.MemModelVec, MemJson);
  AddRefs(o, "diskModels", row.DiskModelVec, DiskInfoJson);
  AddRefs(o, "nicModels", row.NicModelVec, NicInfoJson);
  AddRefs(o, "hbaModels", row.HbaModelVec, HbaJson);
  AddRef(o, "partitionSchemes", row.PartitionSchemes,
         [](const PartitionSchemesDef& s) { return s.ToJson(); });
  return o;
}

OrderedJson ProductModelDB::ToJson() const {
  auto o = OrderedJson::Object();
  utils::AddI64(o, "createTimeInSecs", CreateTimeInSecs);
  AddRefs(o, "productModels", ProductModelVec, ProductModelDefToJson);
  return o;
}

Err ProductModelDB::FromJson(const Json::Value& v) {
  Err err;
  if (!v.isObject()) return Err("The product model database is not a JSON object.");
  JsonIn in(v, "productModelDB", &err);
  in.Int64("createTimeInSecs", CreateTimeInSecs);
  Reader reader{&err};
  in.Objects("productModels", [&](const Json::Value& x) {
    auto row = std::make_shared<ProductModelDef>();
    reader.Row(x, *row);
    ProductModelVec.push_back(std::move(row));
  });
  if (err) ProductModelVec.clear();
  return err;
}

}  // namespace velantra::hal
