// What kind of disk a block device is, which storage tier it belongs to,
// and the per-boot tier cache disk_tiers.json that virtual nodes keep.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "util/utils/disk_info.h"
#include "util/utils/disk_location.h"
#include "util/utils/err.h"
#include "util/utils/file_util.h"

namespace velantra::hal {

inline constexpr char kDiskTypeBoot[] = "BootDisk";
inline constexpr char kDiskTypeSystem[] = "SystemDisk";
inline constexpr char kDiskTypeNvme[] = "NvmeSsdDisk";
inline constexpr char kDiskTypeSataSsd[] = "SataSsdDisk";
inline constexpr char kDiskTypeHdd[] = "HddDisk";
inline constexpr char kDiskTypeUnknown[] = "UnknownDiskType";

inline constexpr char kTierPcieSsd[] = "PCIeSSD";
inline constexpr char kTierSataSsd[] = "SATA-SSD";
inline constexpr char kTierSataHdd[] = "SATA-HDD";
inline constexpr char kTierReserved[] = "RESERVED";
inline constexpr char kTierInvalid[] = "INVALID";

inline constexpr char kBootIdPath[] = "/proc/sys/kernel/random/boot_id";

using TierMap = std::map<std::string, std::vector<std::string>>;

// disk_tiers.json. A table never filled is written as null.
struct DiskTier {
  std::string BootId;  // as read, with its line end
  std::optional<TierMap> Tier2SerialMap;
  std::optional<TierMap> Tier2HctlMap;
  std::optional<TierMap> Tier2DevicePathMap;

  utils::OrderedJson ToJson() const;
  // A table that is not an object of string lists is an error.
  utils::Err FromJson(const Json::Value& v);
};

std::pair<std::string, utils::Err> ReadBootId();

std::string getDiskTypeDefault(const std::string& devPath, const std::string& hctl,
                               const std::string& model);
std::string getDiskTierDefault(const std::string& devPath, const std::string& hctl);
// "INVALID" when the file cannot answer; a stale file (another boot) is
// moved aside to disk_tiers.json.old.
std::string getCachedDiskTier(const std::string& devPath, const std::string& hctl,
                              const std::string& serial);
// The cache, else every disk of the VM classified by size and the file
// rebuilt. A listing or a write that fails is logged and answered
// "INVALID" rather than stopping the process.
std::string getDiskTierVirtual(const std::string& devPath, const std::string& hctl,
                               const std::vector<std::string>& reserveMountPoints);

using LsBlkEntries = std::vector<utils::LsBlkDeviceAttrs>;
std::vector<std::string> getDevNamesWithMountpoints(const LsBlkEntries& entries,
                                                    const std::vector<std::string>& mountPoints);
// A SIZE that is not a number is an error.
std::pair<std::vector<std::string>, utils::Err> getDevNamesOfSmallestSizeDisks(
    const LsBlkEntries& entries, const std::vector<std::string>& skip);
// An entry with neither HCTL nor NAME is an error, as is an unreadable
// boot id.
std::pair<DiskTier, utils::Err> constructDiskTier(const LsBlkEntries& entries,
                                                  const std::vector<std::string>& ssdDevs,
                                                  const std::vector<std::string>& reservedDevs);

}  // namespace velantra::hal

namespace velantra::hal {

// disk_location.json rebuilt: the address-based map on a generic model,
// else the chassis's slot tables against where each disk sits.
utils::Err CreateAndSaveDiskLocationJson();
// The UI slot from disk_location.json, rebuilt once when it does not know
// the disk; "A" when the rebuilt one does not either.
std::string getDiskLocationDefault(const std::string& devPath, const std::string& serial,
                                   const std::string& diskType);
// The disk in that slot, or absent (logged).
std::optional<utils::DiskIdentifier> FindDiskAtSlot(const std::string& uiSlot);
// The locator LED of the disk in that slot, through the HBA's tool.
void controlDiskLocatorLedDefault(const std::string& uiSlot, bool on);

}  // namespace velantra::hal
