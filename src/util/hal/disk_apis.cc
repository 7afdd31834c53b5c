#include "util/hal/disk_apis.h"

#include <algorithm>

#include <glog/logging.h>

#include "util/hal/hal_startup.h"
#include "util/hal/platform_interface.h"
#include "util/hal/product_functions.h"
#include "util/hal/product_helper.h"
#include "util/utils/checks.h"
#include "util/utils/disk_info.h"
#include "util/utils/exec_utils.h"
#include "util/utils/node_root.h"
#include "util/utils/smbios_info.h"

namespace velantra::hal {
namespace {

[[noreturn]] void Stop(const std::string& text) {
  LOG(ERROR) << text;
  throw utils::FatalStop(text);
}

}  // namespace

const ChassisModelInfoDef& getChassisModelDef() {
  auto [def, err] = GetCurrentProductModelDef();
  if (err) Stop(err.text());
  // A definition read from product_model_db.json may list no chassis.
  if (def->ChassisModelVec.empty()) {
    Stop("Product model " + def->ProductModelID->Name + " lists no chassis");
  }
  const int32_t id = def->ProductModelID->Id;
  if (IsGenericPhysicalProductModel(id)) return *def->ChassisModelVec.front();
  const bool unknown = id == 0;
  if (unknown) VLOG(2) << "Return Unknown Chassis for Unknown hardware model.";
  if (MockProductModelId().GetValue() >= 0) return *def->ChassisModelVec.front();
  auto [board, board_err] = utils::GetBaseboardInfo();
  if (board_err) {
    // The unknown model has its one chassis whatever the board.
    if (unknown) return *def->ChassisModelVec.front();
    LOG(ERROR) << board_err.text();
    Stop("Failed to find baseboard for " + def->ProductModelID->Name);
  }
  const ChassisModelInfoDef* chassis = def->GetChassisModelDef(board.ProductName);
  if (!chassis) {
    Stop("Failed to find chassis for baseboard " + board.ProductName + " product " +
         def->ProductModelID->Name);
  }
  return *chassis;
}

std::string GetChassisModel() { return getChassisModelDef().Model; }

std::map<std::string, NicSlotInfo> GetNicSlotToUiSlotMap() {
  return getChassisModelDef().NicSlotToUiSlotMap;
}

std::vector<std::string> GetPhysicalNicSlotOrder() {
  // Priorities are unique within a chassis; addresses sharing one keep
  // their map order.
  std::vector<std::pair<std::string, std::string>> by_priority;
  for (const auto& [pci, slot] : GetNicSlotToUiSlotMap()) {
    by_priority.emplace_back(slot.BondingPriority, pci);
  }
  std::stable_sort(by_priority.begin(), by_priority.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto& p : by_priority) out.push_back(p.second);
  return out;
}

std::map<std::string, std::string> GetDiskUiSlotToPhyMap(const std::string& driver,
                                                         const std::string& usage) {
  const DiskSlotMap* maps = nullptr;
  if (usage == kDiskUsageSystem) {
    maps = &getChassisModelDef().SystemDiskUiSlotToPhyMap;
  } else if (usage == kDiskUsageData) {
    maps = &getChassisModelDef().DataDiskUiSlotToPhyMap;
  } else {
    LOG(INFO) << "Incorrect disk usage for DiskUISlotToPhy mapping: " << usage;
    return {};
  }
  if (auto it = maps->find(driver); it != maps->end()) return it->second;
  LOG(INFO) << "Can't get DiskUISlotToPhy mapping for " << driver;
  return {};
}

std::map<std::string, std::string> GetDefaultDiskUiSlotToPhyMap() {
  std::string driver = utils::GetDefaultHbaDriver();
  if (driver.empty()) driver = "UnknownHbaModel";
  return GetDiskUiSlotToPhyMap(driver, kDiskUsageData);
}

uint32_t GetMaxNodeSlotsForChassis(const std::string& chassisModel) {
  InitHal();
  if (auto it = KChassisModelInfoDefMap.find(chassisModel); it != KChassisModelInfoDefMap.end()) {
    return it->second.MaxNodeSlots;
  }
  LOG(ERROR) << "Failed to find max node slots for chassis: " << chassisModel;
  return 1;
}

std::string GetDefaultHbaModelName() {
  return utils::ConvertHbaModelNameFromID(utils::GetDefaultHbaModel());
}

std::string GetDiskTier(const std::string& devPath, const std::string& hctl,
                        const std::string& serial) {
  return getDiskTier(GetChassisModel(), devPath, hctl, serial);
}

std::string GetDiskType(const std::string& devPath, const std::string& hctl,
                        const std::string& model) {
  utils::TimeTrack track;
  return getDiskType(GetChassisModel(), devPath, hctl, model);
}

std::string GetDiskLocation(const std::string& devPath, const std::string& serial,
                            const std::string& diskType) {
  return getDiskLocation(GetChassisModel(), devPath, serial, diskType);
}

std::string GetDiskLocationFromPath(const std::string& devPath) {
  std::string model, serial;
  auto [disk, err] = utils::GetBasicDiskInfo(devPath);
  if (err) {
    LOG(WARNING) << err.text();
  } else {
    model = disk.Model;
    serial = disk.Serial;
  }
  const std::string hctl = utils::GetHctl(devPath);
  return GetDiskLocation(devPath, serial, GetDiskType(devPath, hctl, model));
}

utils::Err UpgradePlatformFirmware(const std::string& firmware) {
  return getPlatformInterface(GetChassisModel())->UpgradePlatformFirmware(firmware);
}

std::vector<std::string> getDiskHintForDevPathNoLock(const DiskHintMap* hints,
                                                     const std::string& devPath) {
  if (hints && !hints->empty()) {
    if (auto it = hints->find(devPath); it != hints->end()) return it->second;
    LOG(WARNING) << "No disk-hint found for devpath " << devPath;
  } else {
    LOG(ERROR) << "Disk-hints empty/not set!!";
  }
  return {"HddDisk", "SATA-HDD"};
}

utils::Err cleanupIscsiFolders() {
  utils::Err first;
  for (const auto& [folder, name] : {std::pair<const char*, const char*>{
                                         "/var/lib/iscsi/send_targets", "send_targets"},
                                     {"/var/lib/iscsi/nodes", "nodes"}}) {
    const std::string cmd = "/bin/rm -r -f " + utils::NodePath(folder) + "/*";
    utils::ExecResult r = utils::SudoExecute("/bin/bash", {"-c", cmd});
    if (r.err) {
      LOG(ERROR) << "Failed to clean up " << name << " folder: " << r.output << ", "
                 << r.err.text();
      if (!first) first = r.err;
    } else {
      LOG(INFO) << "Successfully cleaned up " << name << " folder";
    }
  }
  return first;
}

}  // namespace velantra::hal
