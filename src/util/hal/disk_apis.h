// The node's chassis, slot and disk questions, answered from the current
// product model, the chassis definitions and the platform of the node's
// chassis model; the disk-hint lookup and the iSCSI folder clean-up that
// the platforms share.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/hal/chassis_models.h"
#include "util/utils/err.h"

namespace velantra::hal {

inline constexpr char kDiskUsageSystem[] = "SystemDisk";
inline constexpr char kDiskUsageData[] = "DataDisk";

// Fatal stop when the id file cannot be read, its id has no definition or
// a known model's baseboard or chassis cannot be found.
const ChassisModelInfoDef& getChassisModelDef();
std::string GetChassisModel();
std::map<std::string, NicSlotInfo> GetNicSlotToUiSlotMap();
// NIC PCI addresses by bonding priority (compared as texts).
std::vector<std::string> GetPhysicalNicSlotOrder();
// UI slot → physical location; empty for an unknown usage or driver.
std::map<std::string, std::string> GetDiskUiSlotToPhyMap(const std::string& driver,
                                                         const std::string& usage);
std::map<std::string, std::string> GetDefaultDiskUiSlotToPhyMap();
uint32_t GetMaxNodeSlotsForChassis(const std::string& chassisModel);
std::string GetDefaultHbaModelName();

std::string GetDiskTier(const std::string& devPath, const std::string& hctl,
                        const std::string& serial);
std::string GetDiskType(const std::string& devPath, const std::string& hctl,
                        const std::string& model);
std::string GetDiskLocation(const std::string& devPath, const std::string& serial,
                            const std::string& diskType);
std::string GetDiskLocationFromPath(const std::string& devPath);
utils::Err UpgradePlatformFirmware(const std::string& firmware);

// Device path → {disk type, tier}; the caller holds the map's lock.
using DiskHintMap = std::unordered_map<std::string, std::vector<std::string>>;
std::vector<std::string> getDiskHintForDevPathNoLock(const DiskHintMap* hints,
                                                     const std::string& devPath);

// Empties the iSCSI initiator's discovery and node folders; both run, the
// first failure is the result.
utils::Err cleanupIscsiFolders();

}  // namespace velantra::hal
