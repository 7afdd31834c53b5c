// The node's product model id file, product_model.json, and the lookup of
// the product model it names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "util/hal/product_models.h"
#include "util/utils/checks.h"
#include "util/utils/disk_info.h"
#include "util/utils/err.h"
#include "util/utils/smbios_info.h"

namespace velantra::hal {

// Time limit of each process-inspection command.
inline constexpr int kCmdTimeoutSecs = 180;

// The test-build flag `mock_product_model_id` (-1 when unset).
utils::QaFlagInt& MockProductModelId();

std::string GetProductModelIdFilePath();
// The first database row with the id, or null.
const ProductModelDef* GetProductModelDefForId(uint32_t id);
// The id record from the mock flag or from the file.
std::pair<Ref<ProductModelIDDef>, utils::Err> GetProductModelIdDefFromJsonFile();
// The row of the id in the file; never detects.
std::pair<const ProductModelDef*, utils::Err> GetCurrentProductModelDef();
// Writes the file for `id` unless it exists and `override_file` is off; a
// failed write is a fatal stop.
void CreateProductModelIDFile(uint32_t id, bool override_file);
// Logs which processes asked for the file to be written.
void printParentProcessDetails();

// Detection of the product model from the node's hardware.

inline constexpr uint64_t KMinCapacityDataDisk = 536870912000;  // 500 GiB
inline constexpr uint64_t KMaxDiskCapacityVariationPct = 3;

// Where detection and the generic profile tests read the node's hardware;
// the default reads it through the tool wrappers. Each step asks once.
struct NodeHardwareReader {
  std::function<std::pair<utils::BaseboardInfo, utils::Err>()> Baseboard = utils::GetBaseboardInfo;
  std::function<utils::AllAttachedDiskInfo()> Disks = utils::GetAllAttachedDiskInfo;
  std::function<std::pair<utils::ProcessorInfo, utils::Err>()> Processors =
      utils::GetProcessorInfo;
  std::function<std::pair<utils::MemInfo, utils::Err>()> Memory = utils::GetMemInfo;
};

// Candidates in database order; a model may be listed more than once.
using ProductModelIdVec = std::vector<Ref<ProductModelIDDef>>;

bool IsVirtualClusterBasedSystem(int32_t id);
bool isProductInModelIdVec(const ProductModelDef& row, const ProductModelIdVec& candidates);
bool IsDiskEquivalentByCapacity(uint64_t listed, uint64_t capacity);
bool isDiskCompatibleInCapacity(const utils::AttachedDiskInfo& disks,
                                const AttachedDiskModelInfoDef* entry);
bool processorInfoInProcessorModels(const utils::ProcessorInfo& cpus,
                                    const ProcessorModelInfoDef& entry);
bool memInfoInMemModels(const utils::MemInfo& mem, const MemModelInfoDef& entry);

// Each step gives a list that is never empty. A baseboard that cannot be
// read (a failing dmidecode, a VM without SMBIOS) is logged and counts as
// one the database does not know.
ProductModelIdVec lookupProductModelFromBaseboardInfo(
    const ProductModelDB& db, const std::pair<utils::BaseboardInfo, utils::Err>& baseboard);
ProductModelIdVec lookupProductModelFromDiskInfo(const ProductModelDB& db,
                                                 const ProductModelIdVec& candidates,
                                                 const utils::AllAttachedDiskInfo& disks);
ProductModelIdVec lookupProductModelFromProcessorInfo(
    const ProductModelDB& db, const ProductModelIdVec& candidates,
    const std::pair<utils::ProcessorInfo, utils::Err>& cpus);
ProductModelIdVec lookupProductModelFromMemInfo(const ProductModelDB& db,
                                                const ProductModelIdVec& candidates,
                                                const std::pair<utils::MemInfo, utils::Err>& mem);

// One id record, the unknown one when nothing matches; several matches
// after the memory step (a database that cannot tell its rows apart) are a
// fatal stop.
Ref<ProductModelIDDef> lookupProductModel(const ProductModelDB& db,
                                          const NodeHardwareReader& hw = {});
Ref<ProductModelIDDef> lookupProductModel();

void PrintProductModels(const std::string& header, const ProductModelIdVec& candidates);

// The generic node profiles, tried in this order.
bool validateAppNodeConfiguration(const NodeHardwareReader& hw = {});
bool validateRoboNodeConfiguration(const NodeHardwareReader& hw = {});
bool validateAllFlashNodeConfiguration(const NodeHardwareReader& hw = {});
bool validateDenseStorageNodeConfiguration(const NodeHardwareReader& hw = {});
bool validateGeneralStorageNodeConfiguration(const NodeHardwareReader& hw = {});

struct GenericProfile {
  int32_t id;
  bool (*validate)(const NodeHardwareReader&);
};
extern const GenericProfile kGenericProfiles[5];

// The current product model: the id file's record; without a readable file
// the model is detected and both the id file and hardware.json are written.
std::pair<Ref<ProductModelIDDef>, utils::Err> GetCurrentProductModel();
// Re-detects when the id file is missing, unreadable or holds the unknown
// model; true when it wrote the file.
bool UpdateCachedProductModel(const NodeHardwareReader& hw = {});
// Fills the node's hardware identity record from its product model,
// baseboard and platform, and writes hardware.json.
void CreateHardwareJsonFile();

}  // namespace velantra::hal
