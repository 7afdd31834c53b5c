#include "util/hal/product_functions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <set>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "configs/cluster_config.pb.h"
#include "util/hal/disk_apis.h"
#include "util/hal/hal_flags.h"
#include "util/hal/hardware_common.h"
#include "util/hal/platform_interface.h"
#include "util/hal/product_helper.h"
#include "util/utils/exec_utils.h"
#include "util/utils/file_util.h"
#include "util/utils/node_root.h"
#include "util/utils/text_util.h"

DEFINE_string(mock_product_model_id, "",
              "If >= 0, use this product model ID instead of reading the ID from the product model "
              "JSON file. Only works for test builds.");

namespace velantra::hal {
namespace {

bool SetMockProductModelId(const char*, const std::string& value) {
  if (value.empty()) return true;
  return !MockProductModelId().Set(value);
}
const bool kMockValidator =
    gflags::RegisterFlagValidator(&FLAGS_mock_product_model_id, &SetMockProductModelId);

// The file's content: an id record, or null for an id without one.
struct IdFileRecord {
  Ref<ProductModelIDDef> id;
  utils::OrderedJson ToJson() const { return id ? id->ToJson() : utils::OrderedJson(Json::Value()); }
  void FromJson(const Json::Value& v) {
    auto rec = std::make_shared<ProductModelIDDef>();
    err = rec->FromJson(v);
    id = std::move(rec);
  }
  utils::Err err;
};

std::string EnumName(int32_t id) {
  const auto* d = configs::ClusterConfigProto_ProductModel_descriptor()->FindValueByNumber(id);
  return d ? d->name() : std::to_string(id);
}

constexpr char kPs[] = "/bin/ps";

// Lines of `ps aef` that mention `id`.
std::pair<std::string, utils::Err> PsLinesWith(const std::string& id) {
  auto r = utils::TimedExecute(kCmdTimeoutSecs, kPs, {"aef"});
  if (r.err) return {"", r.err};
  std::string out;
  for (const auto& line : utils::Split(r.output, "\n", false, true)) {
    if (line.find(id) == std::string::npos) continue;
    if (!out.empty()) out += "\n";
    out += line;
  }
  return {out, {}};
}

}  // namespace

utils::QaFlagInt& MockProductModelId() {
  static utils::QaFlagInt flag;
  return flag;
}

std::string GetProductModelIdFilePath() {
  return (std::filesystem::path(FLAGS_database_dir) / "product_model.json").string();
}

const ProductModelDef* GetProductModelDefForId(uint32_t id) {
  if (id > static_cast<uint32_t>(INT32_MAX)) return nullptr;
  return GetProductModelDef(static_cast<int32_t>(id));
}

std::pair<Ref<ProductModelIDDef>, utils::Err> GetProductModelIdDefFromJsonFile() {
  const int64_t mock = MockProductModelId().GetValue();
  if (mock >= 0) {
    const ProductModelDef* row =
        mock <= UINT32_MAX ? GetProductModelDefForId(static_cast<uint32_t>(mock)) : nullptr;
    if (row) return {row->ProductModelID, {}};
    return {nullptr, utils::Err("Can't find matching product model definition for mock product ID " +
                                std::to_string(mock) + "\n")};
  }
  IdFileRecord rec;
  if (utils::Err err = utils::ReadDataFromJsonFile(GetProductModelIdFilePath(), rec)) {
    return {nullptr, err};
  }
  if (rec.err) return {nullptr, utils::Err("Failed to parse Json with err=" + rec.err.text() + ".")};
  return {rec.id, {}};
}

std::pair<const ProductModelDef*, utils::Err> GetCurrentProductModelDef() {
  auto [id, err] = GetProductModelIdDefFromJsonFile();
  if (err) return {nullptr, err};
  const ProductModelDef* row = id->Id >= 0 ? GetProductModelDefForId(id->Id) : nullptr;
  if (!row) {
    return {nullptr, utils::Err("Can't find matching product model definitions. Product Id: " +
                                EnumName(id->Id) + " Product Name: " + id->Name + "\n")};
  }
  return {row, {}};
}

void CreateProductModelIDFile(uint32_t id, bool override_file) {
  LOG(INFO) << "Creating product model id " << id;
  printParentProcessDetails();
  if (!utils::DirExists(FLAGS_database_dir)) utils::CreateDir(FLAGS_database_dir);
  IdFileRecord rec;
  if (id <= static_cast<uint32_t>(INT32_MAX)) rec.id = GetProductModelIDDef(static_cast<int32_t>(id));
  const std::string path = GetProductModelIdFilePath();
  struct stat st;
  const bool exists = ::stat(utils::NodePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (override_file || !exists) {
    if (utils::Err err = utils::WriteDataToJsonFile(path, rec)) {
      LOG(ERROR) << "Failed to create product model due to error : " << err.text();
      throw utils::FatalStop(err.text());
    }
    const std::string text = rec.id ? rec.id->ToJson().Write() : "null";
    std::cout << "Successfuly created product_model file for product id " << text << std::endl;
    LOG(INFO) << "Successfuly created product_model file for product id " << text << " ...";
    return;
  }
  std::cout << "File already exists. Not Overriding " << path << std::endl;
  LOG(INFO) << "File already exists. Not Overriding " << path;
}

// Every command runs without a shell; the grandparent id taken from ps
// output is used only once it reads as a process number.
void printParentProcessDetails() {
  const pid_t ppid = ::getppid();
  LOG(INFO) << "process id : " << ::getpid();
  LOG(INFO) << "parent process id : " << ppid;
  const std::string parent = std::to_string(ppid);
  auto name = utils::TimedExecute(kCmdTimeoutSecs, kPs, {"-p", parent, "-o", "comm="});
  if (name.err) {
    LOG(INFO) << "Failed to get process name for id " << ppid;
    return;
  }
  LOG(INFO) << "parent process: " << name.output;
  auto gp = utils::TimedExecute(kCmdTimeoutSecs, kPs, {"ho", "ppid", parent});
  auto [gpid, parse_err] = utils::ParseToInt64(utils::TrimWhitespace(gp.output));
  if (gp.err || parse_err || gpid < 0) {
    LOG(INFO) << "Failed to get grand parent process id for " << name.output;
    return;
  }
  const std::string grandparent = std::to_string(gpid);
  LOG(INFO) << "grand parent process id: " << grandparent;
  auto gname = utils::TimedExecute(kCmdTimeoutSecs, kPs, {"-p", grandparent, "-o", "comm="});
  if (gname.err) {
    LOG(INFO) << "Failed to get process name for id " << grandparent;
    return;
  }
  LOG(INFO) << "grand parent process: " << gname.output;
  auto [by_parent, e1] = PsLinesWith(parent);
  if (e1) {
    LOG(INFO) << "Failed to run ps command";
    return;
  }
  LOG(INFO) << "ps output for ppid " << ppid << ": " << by_parent;
  auto [by_grandparent, e2] = PsLinesWith(grandparent);
  if (e2) {
    LOG(INFO) << "Failed to run ps command";
    return;
  }
  LOG(INFO) << "ps output for gpid " << grandparent << ": " << by_grandparent;
}

}  // namespace velantra::hal

namespace velantra::hal {
namespace {

constexpr int32_t kVirtualClusterIds[] = {101, 105, 106, 107, 108, 109, 110, 111,
                                          112, 113, 114, 115, 116, 118, 119, 120};

std::string ModelList(const std::vector<Ref<DiskModelDef>>& models) {
  std::string out = "[";
  for (size_t i = 0; i < models.size(); ++i) {
    if (i) out += " ";
    out += std::to_string(models[i]->Capacity);
  }
  return out + "]";
}

std::string IdText(const ProductModelIDDef& id) {
  return "{Id:" + std::to_string(id.Id) + " Name:" + id.Name + " IsVirtual:" +
         (id.IsVirtual ? "true" : "false") + " Type:" + id.Type + "}";
}

void printProductModelsDebug(const std::string& header, const ProductModelIdVec& candidates) {
  if (FLAGS_debug_mode) PrintProductModels(header, candidates);
}

ProductModelIdVec OrUnknown(ProductModelIdVec out, const char* none) {
  if (out.empty()) {
    LOG(INFO) << none;
    out.push_back(kProductModelIDUnknown);
  }
  return out;
}

// The processor and memory steps: each candidate once per accepted entry.
template <typename Facts, typename Entries, typename Accepts>
ProductModelIdVec NarrowBy(const ProductModelDB& db, const ProductModelIdVec& candidates,
                           const Facts& facts, Entries entries, Accepts accepts,
                           const char* found, const char* none) {
  ProductModelIdVec out;
  if (!facts.second) {
    for (const auto& row : db.ProductModelVec) {
      if (!isProductInModelIdVec(*row, candidates)) continue;
      for (const auto& entry : entries(*row)) {
        if (!accepts(facts.first, *entry)) continue;
        LOG(INFO) << found << IdText(*row->ProductModelID);
        out.push_back(row->ProductModelID);
      }
    }
  } else {
    LOG(WARNING) << facts.second.text();
  }
  return OrUnknown(std::move(out), none);
}

}  // namespace

bool IsVirtualClusterBasedSystem(int32_t id) {
  for (int32_t v : kVirtualClusterIds) {
    if (v == id) return true;
  }
  return false;
}

bool isProductInModelIdVec(const ProductModelDef& row, const ProductModelIdVec& candidates) {
  for (const auto& c : candidates) {
    if (c && row.ProductModelID && c->Id == row.ProductModelID->Id) return true;
  }
  return false;
}

bool IsDiskEquivalentByCapacity(uint64_t listed, uint64_t capacity) {
  // Widened so that a listed size near the top of the range cannot wrap.
  const unsigned __int128 b = listed;
  const unsigned __int128 lo = b * (100 - KMaxDiskCapacityVariationPct) / 100;
  const unsigned __int128 hi = b * (100 + KMaxDiskCapacityVariationPct) / 100;
  return lo <= capacity && capacity <= hi;
}

bool isDiskCompatibleInCapacity(const utils::AttachedDiskInfo& disks,
                                const AttachedDiskModelInfoDef* entry) {
  const uint32_t want = entry ? entry->NumOfDisk : 0;
  if (disks.DiskList.empty()) return want == 0;
  bool found = false;
  for (const auto& d : disks.DiskList) {
    if (d.Capacity < KMinCapacityDataDisk) {
      LOG(INFO) << d.Path << " " << d.Capacity << " is not valid for model decision";
      continue;
    }
    const DiskModelDef* match = nullptr;
    if (entry) {
      for (const auto& m : entry->DiskModels) {
        if (IsDiskEquivalentByCapacity(m->Capacity, d.Capacity)) {
          match = m.get();
          break;
        }
      }
    }
    if (!match) {
      LOG(INFO) << d.Path << " " << d.Capacity << " is not found in "
                << (entry ? ModelList(entry->DiskModels) : "[]");
      return false;
    }
    LOG(INFO) << d.Path << " " << d.Capacity << " is (almost) equivalent to " << match->Capacity;
    found = true;
  }
  return found;
}

bool processorInfoInProcessorModels(const utils::ProcessorInfo& cpus,
                                    const ProcessorModelInfoDef& entry) {
  if (cpus.CpuList.empty()) {
    LOG(INFO) << "The number of CPU is zero!";
    return false;
  }
  if (cpus.NumOfCpu != entry.NumOfCpu) {
    LOG(INFO) << "The number of CPU does not match! " << cpus.NumOfCpu << " vs "
              << entry.NumOfCpu;
    return false;
  }
  std::set<const CpuModelDef*> matched;
  for (const auto& cpu : cpus.CpuList) {
    const CpuModelDef* hit = nullptr;
    for (const auto& m : entry.CpuModels) {
      if (m->Manufacturer.find(cpu.Manufacturer) != std::string::npos &&
          m->Version == cpu.Version && m->Speed == cpu.Speed && m->CoreCount == cpu.CoreCount) {
        hit = m.get();
        break;
      }
    }
    if (!hit) {
      utils::Print(cpus, FLAGS_debug_mode);
      return false;
    }
    matched.insert(hit);
  }
  if (matched.size() >= 2 && !entry.AllowMixed) {
    LOG(INFO) << "More than one cpu model match with the system and cpuAllowMixed is set to "
                 "false.";
    return false;
  }
  return true;
}

bool memInfoInMemModels(const utils::MemInfo& mem, const MemModelInfoDef& entry) {
  if (mem.NumOfDimm != entry.NumOfDimm) return false;
  std::set<const DimmModelDef*> matched;
  for (const auto& dimm : mem.DimmList) {
    const DimmModelDef* hit = nullptr;
    for (const auto& m : entry.DimmModels) {
      if (m->Manufacturer == dimm.Manufacturer && m->Type == dimm.Type &&
          m->Speed == dimm.Speed && m->Size == dimm.Size) {
        hit = m.get();
        break;
      }
    }
    if (!hit) return false;
    matched.insert(hit);
  }
  if (matched.size() >= 2 && !entry.AllowMixed) {
    LOG(INFO) << "More than one mem model match with the system and memAllowMixed is set to "
                 "false.";
    return false;
  }
  return true;
}

ProductModelIdVec lookupProductModelFromBaseboardInfo(
    const ProductModelDB& db, const std::pair<utils::BaseboardInfo, utils::Err>& baseboard) {
  LOG(INFO) << "Looking up product model from baseboard ...";
  ProductModelIdVec out;
  if (baseboard.second) {
    LOG(WARNING) << "Failed to read the baseboard: " << baseboard.second.text();
  } else {
    utils::Print(baseboard.first, FLAGS_debug_mode);
    for (const auto& row : db.ProductModelVec) {
      for (const auto& b : row->BaseboardModelVec) {
        if (b->Model != baseboard.first.ProductName ||
            IsVirtualClusterBasedSystem(row->ProductModelID->Id)) {
          continue;
        }
        LOG(INFO) << "Found product model from Baseboard info: " << IdText(*row->ProductModelID);
        out.push_back(row->ProductModelID);
      }
    }
  }
  out = OrUnknown(std::move(out), "Baseboard is unknown to product model DB.");
  out.push_back(kProductModelIDAppNode);
  return out;
}

ProductModelIdVec lookupProductModelFromDiskInfo(const ProductModelDB& db,
                                                 const ProductModelIdVec& candidates,
                                                 const utils::AllAttachedDiskInfo& disks) {
  LOG(INFO) << "Looking up product model from disk ...";
  utils::Print(disks, FLAGS_debug_mode);
  ProductModelIdVec out;
  for (const auto& row : db.ProductModelVec) {
    if (!isProductInModelIdVec(*row, candidates)) {
      if (FLAGS_debug_mode) LOG(INFO) << "Skipping excluded " << row->ProductModelID->Name;
      continue;
    }
    for (const auto& entry : row->DiskModelVec) {
      const std::string id = IdText(*row->ProductModelID);
      const bool nvme = isDiskCompatibleInCapacity(disks.NvmeSsdInfo, entry->NvmeSsdDiskModel.get());
      if (nvme) LOG(INFO) << "Found product model from NVMe SSD disk match: " << id;
      const bool sata = isDiskCompatibleInCapacity(disks.SataSsdInfo, entry->SataSsdDiskModel.get());
      if (sata) LOG(INFO) << "Found product model from SATA SSD disk match: " << id;
      const bool hdd = isDiskCompatibleInCapacity(disks.HddInfo, entry->HddDiskModel.get());
      if (hdd) LOG(INFO) << "Found product model from HDD disk match: " << id;
      if (nvme && sata && hdd) {
        LOG(INFO) << "Found product model from Disk info: " << id;
        out.push_back(row->ProductModelID);
      }
    }
  }
  return OrUnknown(std::move(out), "Disk configuration is unknown to product model DB.");
}

ProductModelIdVec lookupProductModelFromProcessorInfo(
    const ProductModelDB& db, const ProductModelIdVec& candidates,
    const std::pair<utils::ProcessorInfo, utils::Err>& cpus) {
  LOG(INFO) << "Looking up product model from processor ...";
  if (!cpus.second) utils::Print(cpus.first, FLAGS_debug_mode);
  return NarrowBy(
      db, candidates, cpus, [](const ProductModelDef& r) -> auto& { return r.ProcessorModelVec; },
      processorInfoInProcessorModels, "Found product model from Processor info: ",
      "Processor model is unknown to product model DB.");
}

ProductModelIdVec lookupProductModelFromMemInfo(const ProductModelDB& db,
                                                const ProductModelIdVec& candidates,
                                                const std::pair<utils::MemInfo, utils::Err>& mem) {
  LOG(INFO) << "Looking up product model from memory ...";
  if (!mem.second) utils::Print(mem.first, FLAGS_debug_mode);
  return NarrowBy(
      db, candidates, mem, [](const ProductModelDef& r) -> auto& { return r.MemModelVec; },
      memInfoInMemModels, "Found product model from Mem info: ",
      "Memory configuration is unknown to product model DB.");
}

Ref<ProductModelIDDef> lookupProductModel(const ProductModelDB& db, const NodeHardwareReader& hw) {
  const ProductModelIdVec from_board = lookupProductModelFromBaseboardInfo(db, hw.Baseboard());
  printProductModelsDebug("Product models after looking up baseboard:", from_board);
  if (from_board.size() == 1) return from_board.front();
  const ProductModelIdVec from_disk = lookupProductModelFromDiskInfo(db, from_board, hw.Disks());
  printProductModelsDebug("Product models after looking up disks:", from_disk);
  if (from_disk.size() == 1) return from_disk.front();
  const ProductModelIdVec from_cpu =
      lookupProductModelFromProcessorInfo(db, from_disk, hw.Processors());
  printProductModelsDebug("Product models after looking up cpu:", from_cpu);
  if (from_cpu.size() == 1) return from_cpu.front();
  // The memory step looks at the disk step's candidates again.
  const ProductModelIdVec from_mem = lookupProductModelFromMemInfo(db, from_disk, hw.Memory());
  printProductModelsDebug("Product models after looking up memory:", from_mem);
  if (from_mem.size() == 1) return from_mem.front();
  const std::string text = "Product model lookup failed. Found multiple product models match.";
  LOG(ERROR) << text;
  throw utils::FatalStop(text);
}

Ref<ProductModelIDDef> lookupProductModel() { return lookupProductModel(GetProductModelDB()); }

void PrintProductModels(const std::string& header, const ProductModelIdVec& candidates) {
  std::cout << header << "\n" << std::string(59, '-') << "\n";
  for (const auto& c : candidates) std::cout << "\t " << c->Id << " : \t " << c->Name << "\n";
  std::cout << std::endl;
}

// Generic node profiles.
namespace {

uint32_t DataDisks(const utils::AllAttachedDiskInfo& d) {
  return d.NvmeSsdInfo.NumOfDisk + d.SataSsdInfo.NumOfDisk + d.HddInfo.NumOfDisk;
}

// A module size in GB: "N MB" counts N / 1024, "N GB" counts N, anything
// else 0; a number that does not parse is an error.
std::pair<int64_t, bool> DimmSizeInGB(const std::string& size) {
  for (const auto& [suffix, div] : {std::pair<const char*, int64_t>{"MB", 1024}, {"GB", 1}}) {
    if (!size.ends_with(suffix)) continue;
    auto [n, err] = utils::ParseToInt64(utils::TrimWhitespace(size.substr(0, size.size() - 2)));
    if (err) return {0, false};
    return {n / div, true};
  }
  return {0, true};
}

bool DiskCountProfile(const NodeHardwareReader& hw, const char* name, const char* requirement,
                      bool (*passes)(uint32_t n, uint32_t s, uint32_t h)) {
  const utils::AllAttachedDiskInfo d = hw.Disks();
  const uint32_t n = d.NvmeSsdInfo.NumOfDisk, s = d.SataSsdInfo.NumOfDisk, h = d.HddInfo.NumOfDisk;
  if (!passes(n, s, h)) {
    LOG(INFO) << "Data disk numbers doesn't meet " << name << " requirement: " << requirement
              << " Current configuration has: " << n << " NVMe SSD, " << s << " SATA SSD, " << h
              << " HDD.";
    return false;
  }
  LOG(INFO) << "Data disk numbers meet " << name << " requirement.";
  return true;
}

}  // namespace

bool validateAppNodeConfiguration(const NodeHardwareReader& hw) {
  const utils::AllAttachedDiskInfo disks = hw.Disks();
  if (DataDisks(disks) > 0) {
    LOG(INFO) << "Data disk number doesn't meet AppNode requirement of 0.";
    return false;
  }
  if (disks.SystemDiskInfo.NumOfDisk == 0) {
    LOG(INFO) << "System disk number " << disks.SystemDiskInfo.NumOfDisk
              << " doesn't meet AppNode requirement of 1.";
    return false;
  }
  const uint64_t min_disk = FLAGS_default_app_node_minimum_system_disk_size_in_byte;
  const uint64_t floor97 = static_cast<uint64_t>(
      static_cast<unsigned __int128>(min_disk) * (100 - KMaxDiskCapacityVariationPct) / 100);
  for (const auto& d : disks.SystemDiskInfo.DiskList) {
    if (d.Capacity < floor97) {
      LOG(INFO) << "System disk " << d.Path << " of capacity " << d.Capacity
                << " doesn't meet AppNode requirement of " << min_disk;
      return false;
    }
  }
  auto [cpus, cpu_err] = hw.Processors();
  if (cpu_err) {
    LOG(WARNING) << cpu_err.text();
    return false;
  }
  int64_t cores = 0;
  for (const auto& c : cpus.CpuList) {
    auto [n, err] = utils::ParseToInt64(c.CoreCount);
    if (err) return false;
    cores += n;
  }
  if (cores < FLAGS_default_app_node_minimum_cpu_core_count) {
    LOG(INFO) << "Total CPU core count " << cores << " doesn't meet AppNode requirement of "
              << FLAGS_default_app_node_minimum_cpu_core_count;
    return false;
  }
  auto [mem, mem_err] = hw.Memory();
  if (mem_err) {
    LOG(WARNING) << mem_err.text();
    return false;
  }
  int64_t gb = 0;
  for (const auto& dimm : mem.DimmList) {
    auto [n, ok] = DimmSizeInGB(dimm.Size);
    if (!ok) return false;
    gb += n;
  }
  if (gb < FLAGS_default_app_node_minimum_memory_size_in_gb) {
    LOG(INFO) << "Total physical memory size " << gb << " GB doesn't meet AppNode requirement of "
              << FLAGS_default_app_node_minimum_memory_size_in_gb << " GB.";
    return false;
  }
  return true;
}

bool validateRoboNodeConfiguration(const NodeHardwareReader& hw) {
  return DiskCountProfile(hw, "RoboNode", "0 NVMe SSD, 2 SATA SSDs and 2 HDDs.",
                          [](uint32_t n, uint32_t s, uint32_t h) { return n == 0 && s == 2 && h == 2; });
}

bool validateAllFlashNodeConfiguration(const NodeHardwareReader& hw) {
  return DiskCountProfile(hw, "AllFlashNode", "minimum 3 NVMe SSDs, 0 SATA SSD and 0 HDD.",
                          [](uint32_t n, uint32_t s, uint32_t h) { return n >= 3 && s == 0 && h == 0; });
}

bool validateDenseStorageNodeConfiguration(const NodeHardwareReader& hw) {
  return DiskCountProfile(hw, "DenseStorageNode", "at least 2 SATA SSD and 10 HDD.",
                          [](uint32_t n, uint32_t s, uint32_t h) { return n == 0 && s >= 2 && h >= 10; });
}

bool validateGeneralStorageNodeConfiguration(const NodeHardwareReader& hw) {
  return DiskCountProfile(hw, "GeneralStorageNode", "at least 1 NVMe SSD and 1 HDD.",
                          [](uint32_t n, uint32_t s, uint32_t h) { return n >= 1 && s == 0 && h >= 1; });
}

const GenericProfile kGenericProfiles[5] = {
    {configs::ClusterConfigProto::kProductModelAppNode, validateAppNodeConfiguration},
    {configs::ClusterConfigProto::kProductModelRoboNode, validateRoboNodeConfiguration},
    {configs::ClusterConfigProto::kProductModelAllFlashNode, validateAllFlashNodeConfiguration},
    {configs::ClusterConfigProto::kProductModelDenseStorageNode,
     validateDenseStorageNodeConfiguration},
    {configs::ClusterConfigProto::kProductModelGeneralStorageNode,
     validateGeneralStorageNodeConfiguration},
};

}  // namespace velantra::hal

namespace velantra::hal {

std::pair<Ref<ProductModelIDDef>, utils::Err> GetCurrentProductModel() {
  auto [id, err] = GetProductModelIdDefFromJsonFile();
  if (!err && id) {
    VLOG(2) << "Using cached file to retrieve product model.";
    return {id, {}};
  }
  LOG(INFO) << "Updating cached product model.";
  UpdateCachedProductModel();
  auto again = GetProductModelIdDefFromJsonFile();
  if (again.second) LOG(WARNING) << again.second.text();
  return again;
}

namespace {

bool BoardIsOurs(const NodeHardwareReader& hw) {
  auto [board, err] = hw.Baseboard();
  return !err && IsVelantraBaseboardName(board.ProductName);
}

}  // namespace

bool UpdateCachedProductModel(const NodeHardwareReader& hw) {
  auto [cached, err] = GetProductModelIdDefFromJsonFile();
  if (err) {
    LOG(WARNING) << err.text();
    cached = nullptr;
  }
  if (cached && cached->Id != 0) return false;
  if (cached) LOG(INFO) << "Product model json has Unknown product model.";
  LOG(INFO) << "Lookup product model based on the actual hardware configuration of this node.";
  Ref<ProductModelIDDef> model = lookupProductModel(GetProductModelDB(), hw);
  if (FLAGS_generic_product_model_test_mode || (model->Id == 0 && !BoardIsOurs(hw))) {
    for (const auto& profile : kGenericProfiles) {
      if (profile.validate(hw)) {
        model = NewProductModelIDDef(profile.id, false);
        break;
      }
    }
  }
  if (cached && model->Id == cached->Id) return false;
  CreateProductModelIDFile(static_cast<uint32_t>(model->Id), true);
  if (cached) {
    LOG(INFO) << "Updated cached product model from " << cached->Name << " to " << model->Name
              << " based on hardware configuration of the node.";
  } else {
    LOG(INFO) << "Created cached product model " << model->Name
              << " based on the hardware configuration of the node.";
  }
  CreateHardwareJsonFile();
  return true;
}

void CreateHardwareJsonFile() {
  auto [def, err] = GetCurrentProductModelDef();
  if (err) {
    LOG(ERROR) << err.text();
    throw utils::FatalStop(err.text());
  }
  const ProductModelIDDef& id = *def->ProductModelID;
  const bool unknown = id.Id == 0;
  HardwareInfo info;
  if (unknown) {
    LOG(INFO) << "Create hardware JSON file for Unknown hardware model.";
    info = NewUnknownHardware();
  }
  info.ProductModel = id.Name;
  info.ProductModelType = id.Type;
  auto [board, board_err] = utils::GetBaseboardInfo();
  if (board_err) {
    const std::string text = "Failed to find baseboard for " + info.ProductModel;
    LOG(ERROR) << text << ": " << board_err.text();
    if (!unknown) throw utils::FatalStop(text);
  } else {
    info.NodeModel = board.ProductName;
    info.NodeSerial = board.SerialNumber;
  }
  if (IsGenericPhysicalProductModel(id.Id)) {
    auto [sys, sys_err] = utils::GetSystemInfo();
    if (!sys_err && !sys.ProductName.empty()) info.NodeModel = sys.ProductName;
    if (!sys_err && !sys.SerialNumber.empty()) info.NodeSerial = sys.SerialNumber;
  }
  // Without a baseboard record the unknown model's lookups take an empty name.
  if (const ChassisModelInfoDef* chassis = def->GetChassisModelDef(board.ProductName)) {
    info.ChassisType = chassis->Vendor;
    info.ChassisModel = chassis->Model;
    info.VelantraChassisSerial = getVelantraChassisSerial(chassis->Model);
    info.VelantraNodeSerial = getVelantraNodeSerial(chassis->Model);
    info.ChassisSerial = getChassisSerial(chassis->Model);
    info.SlotNumber = getNodeSlot(chassis->Model);
    info.MaxSlots = std::to_string(chassis->MaxNodeSlots);
  } else if (!unknown) {
    const std::string text =
        "Failed to find chassis for baseboard " + board.ProductName + " product " + info.ProductModel;
    LOG(ERROR) << text;
    throw utils::FatalStop(text);
  }
  const BaseboardModelInfoDef* bdef = def->GetBaseboardModelDef(board.ProductName);
  info.IpmiLanChannel = bdef && bdef->BmcInfo ? std::to_string(bdef->BmcInfo->IpmiLanChannel)
                                              : GetDefaultIpmiLanChannel();
  info.HbaModel = GetDefaultHbaModelName();
  if (!id.IsVirtual && !unknown && info.HbaModel == "HBA Not Found") {
    LOG(INFO) << "Failed to find HBA model on " << info.ChassisType << " " << info.ChassisModel
              << "\n";
  }
  WriteHardwareInfoIntoJsonFile(info);
}

}  // namespace velantra::hal
