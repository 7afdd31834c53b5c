// Product models: the identity of each kind of node and the hardware it
// may consist of, the database of them, and its JSON form (the file
// product_model_db.json and the id object of product_model.json).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "util/hal/chassis_models.h"
#include "util/hal/partition_schemes.h"
#include "util/utils/err.h"
#include "util/utils/file_util.h"

namespace velantra::hal {

// Records are shared and never changed once built.
template <typename T>
using Ref = std::shared_ptr<const T>;

struct ProductModelIDDef {
  int32_t Id = 0;  // a ClusterConfigProto.ProductModel value
  std::string Name;
  bool IsVirtual = false;
  std::string Type;

  bool operator==(const ProductModelIDDef&) const = default;
  utils::OrderedJson ToJson() const;
  // "productModelId" takes a number or an enumerator name.
  utils::Err FromJson(const Json::Value& v);
};

struct BmcModelInfoDef {
  uint32_t IpmiLanChannel = 0;
};
inline constexpr uint32_t kBmcIpmiLanChannel1 = 1, kBmcIpmiLanChannel2 = 2,
                          kBmcIpmiLanChannel3 = 3;

struct BaseboardModelInfoDef {
  std::string Model;
  Ref<BmcModelInfoDef> BmcInfo;
};

struct CpuModelDef {
  std::string Manufacturer, Version, Speed, CoreCount;
};

struct ProcessorModelInfoDef {
  uint32_t NumOfCpu = 0;
  bool AllowMixed = false;
  std::vector<Ref<CpuModelDef>> CpuModels;
  std::vector<std::string> CpuSlots;
};
inline constexpr uint32_t kCpuSockets1 = 1, kCpuSockets2 = 2;

struct DimmModelDef {
  std::string Manufacturer, Type, Speed, Size;
};

struct MemModelInfoDef {
  uint32_t NumOfDimm = 0;
  bool AllowMixed = false;
  std::vector<Ref<DimmModelDef>> DimmModels;
  std::vector<std::string> DimmSlots;
  uint32_t MemSizeInGB = 0;
};

struct DiskModelDef {
  std::string Vendor, Model;
  uint64_t Capacity = 0;
  std::string Revision, Type;
};

struct AttachedDiskModelInfoDef {
  uint32_t NumOfDisk = 0;
  bool AllowMixed = false;
  std::vector<Ref<DiskModelDef>> DiskModels;
};

struct DiskModelInfoDef {
  Ref<AttachedDiskModelInfoDef> BootDiskModel, SystemDiskModel, NvmeSsdDiskModel,
      SataSsdDiskModel, HddDiskModel;
  float MinSsdRatio = 0;
};

struct NicModelDef {
  uint32_t PortsPerNic = 0;
  std::string Vendor, Model, Type;
};
inline constexpr uint32_t kPortsPerNic1 = 1, kPortsPerNic2 = 2, kPortsPerNic4 = 4;

struct NicModelInfoDef {
  uint32_t NumOfNic = 0;
  std::vector<Ref<NicModelDef>> NicModels;
};

struct HbaModelInfoDef {
  std::string Vendor, Model, Driver;
};

struct ProductModelDef {
  Ref<ProductModelIDDef> ProductModelID;
  std::vector<Ref<ChassisModelInfoDef>> ChassisModelVec;
  std::vector<Ref<BaseboardModelInfoDef>> BaseboardModelVec;
  std::vector<Ref<ProcessorModelInfoDef>> ProcessorModelVec;
  std::vector<Ref<MemModelInfoDef>> MemModelVec;
  std::vector<Ref<DiskModelInfoDef>> DiskModelVec;
  std::vector<Ref<NicModelInfoDef>> NicModelVec;
  std::vector<Ref<HbaModelInfoDef>> HbaModelVec;
  Ref<PartitionSchemesDef> PartitionSchemes;

  // The row's chassis whose baseboards hold `baseboard` (trimmed
  // comparison); else its first chassis (logged at verbose level 1); null
  // when it lists none.
  const ChassisModelInfoDef* GetChassisModelDef(const std::string& baseboard) const;
  // The baseboard record of exactly that name, or null.
  const BaseboardModelInfoDef* GetBaseboardModelDef(const std::string& baseboard) const;
  // The processor entry that allows a CPU of exactly that version, or null.
  const ProcessorModelInfoDef* GetProcessorModelDef(const std::string& cpu_version) const;
};

struct ProductModelDB {
  int64_t CreateTimeInSecs = 0;
  std::vector<Ref<ProductModelDef>> ProductModelVec;

  utils::OrderedJson ToJson() const;
  // The whole database or an error (a value of the wrong type, an unknown
  // enumerator name, a row without its id object or a null entry); no
  // partial database.
  utils::Err FromJson(const Json::Value& v);
};

utils::OrderedJson ProductModelDefToJson(const ProductModelDef& row);

}  // namespace velantra::hal

namespace velantra::hal {

// The display name of a product model number; "Unknown Platform" for a
// number without one.
std::string GetProductModelName(int32_t id);
// The node type of a display name (exact comparison); "StorageNode" for
// any name not listed.
std::string GetProductModelType(const std::string& name);
Ref<ProductModelIDDef> NewProductModelIDDef(int32_t id, bool is_virtual);

// The built-in database, complete after start-up.
extern const ProductModelDB& KProductModelDB;
extern const Ref<ProductModelIDDef> kProductModelIDUnknown;
extern const Ref<ProductModelIDDef> kProductModelIDAppNode;

}  // namespace velantra::hal
