#include "util/hal/disk_kinds.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <glog/logging.h>

#include "util/hal/hardware_common.h"
#include "util/utils/node_root.h"

namespace velantra::hal {
namespace {

constexpr uint64_t kOneGiB = 1ULL << 30;

bool Contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

utils::OrderedJson TierMapJson(const std::optional<TierMap>& m) {
  if (!m) return Json::Value();
  auto o = utils::OrderedJson::Object();
  for (const auto& [tier, list] : *m) {
    auto a = utils::OrderedJson::Array();
    for (const auto& s : list) a.Append(Json::Value(s));
    o.Add(tier, std::move(a));
  }
  return o;
}

utils::Err TierMapFromJson(const Json::Value& v, const char* key, std::optional<TierMap>& out) {
  const Json::Value& m = utils::JsonMember(v, key);
  if (m.isNull()) return {};
  if (!m.isObject()) return utils::Err(std::string(key) + " is not an object");
  TierMap map;
  for (const auto& tier : m.getMemberNames()) {
    const Json::Value& list = m[tier];
    if (list.isNull()) continue;
    if (!list.isArray()) return utils::Err(std::string(key) + "." + tier + " is not a list");
    for (const auto& s : list) {
      if (!s.isString()) return utils::Err(std::string(key) + "." + tier + " holds a non-string");
      map[tier].push_back(s.asString());
    }
  }
  out = std::move(map);
  return {};
}

// The tier whose list holds `value`, or empty.
std::string TierOf(const std::optional<TierMap>& m, const std::string& value) {
  if (!m) return "";
  for (const auto& [tier, list] : *m) {
    if (Contains(list, value)) return tier;
  }
  return "";
}

}  // namespace

utils::OrderedJson DiskTier::ToJson() const {
  auto o = utils::OrderedJson::Object();
  o.Add("BootId", Json::Value(BootId));
  o.Add("Tier2SerialMap", TierMapJson(Tier2SerialMap));
  o.Add("Tier2HctlMap", TierMapJson(Tier2HctlMap));
  o.Add("Tier2DevicePathMap", TierMapJson(Tier2DevicePathMap));
  return o;
}

utils::Err DiskTier::FromJson(const Json::Value& v) {
  if (!v.isObject()) return utils::Err("disk tiers: not a JSON object");
  const Json::Value& id = utils::JsonMember(v, "BootId");
  if (!id.isNull() && !id.isString()) return utils::Err("disk tiers: BootId is not a string");
  BootId = id.isString() ? id.asString() : "";
  if (auto e = TierMapFromJson(v, "Tier2SerialMap", Tier2SerialMap)) return e;
  if (auto e = TierMapFromJson(v, "Tier2HctlMap", Tier2HctlMap)) return e;
  return TierMapFromJson(v, "Tier2DevicePathMap", Tier2DevicePathMap);
}

std::pair<std::string, utils::Err> ReadBootId() {
  auto [id, err] = utils::ReadFile(kBootIdPath);
  if (err) return {"", err};
  if (id.empty()) return {"", utils::Err(std::string(kBootIdPath) + " is empty")};
  return {id, {}};
}

std::string getDiskTypeDefault(const std::string& devPath, const std::string&,
                               const std::string& model) {
  if (model.find("SATADOM") != std::string::npos ||
      model.find("8GB_EM_USB_Drive") != std::string::npos) {
    return kDiskTypeBoot;
  }
  if (utils::IsSystemDiskBySize(devPath)) return kDiskTypeSystem;
  if (devPath.find("nvme") != std::string::npos) return kDiskTypeNvme;
  if (auto [ssd, err] = utils::IsSsdByRotational(devPath); !err && ssd) return kDiskTypeSataSsd;
  if (auto [hdd, err] = utils::IsHddByRotational(devPath); !err && hdd) return kDiskTypeHdd;
  return kDiskTypeUnknown;
}

std::string getDiskTierDefault(const std::string& devPath, const std::string&) {
  if (devPath.find("nvme") != std::string::npos) return kTierPcieSsd;
  if (auto [ssd, err] = utils::IsSsdByRotational(devPath); !err && ssd) return kTierSataSsd;
  return kTierSataHdd;
}

std::string getCachedDiskTier(const std::string& devPath, const std::string& hctl,
                              const std::string& serial) {
  const std::string path = GetDiskTierJsonFilePath();
  if (!utils::FileExists(path)) {
    VLOG(2) << path << " does not exist";
    return kTierInvalid;
  }
  DiskTier cached;
  auto [value, rerr] = utils::ReadJsonFile(path);
  utils::Err err = rerr ? rerr : cached.FromJson(value);
  if (err) {
    LOG(WARNING) << "Can't decide disk tier for: " << devPath << " " << hctl << " " << serial
                 << " Error: " << err.text();
    return kTierInvalid;
  }
  if (!serial.empty() && cached.Tier2SerialMap && !cached.Tier2SerialMap->empty()) {
    if (auto t = TierOf(cached.Tier2SerialMap, serial); !t.empty()) return t;
    LOG(WARNING) << "Can't decide disk tier for: " << devPath << " " << hctl << " " << serial;
    return kTierInvalid;
  }
  auto [boot, berr] = ReadBootId();
  if (berr) {
    // Without the boot id the file cannot be trusted for this boot.
    LOG(WARNING) << "Can't read boot id: " << berr.text();
    return kTierInvalid;
  }
  if (boot != cached.BootId) {
    LOG(INFO) << "Current boot ID " << boot << " does not match boot Id " << cached.BootId
              << " in disk tiers file.";
    const std::string from = utils::NodePath(path);
    if (std::rename(from.c_str(), (from + ".old").c_str()) != 0) {
      LOG(WARNING) << "rename " << path << ": " << std::strerror(errno);
    }
    return kTierInvalid;
  }
  if (hctl.empty()) {
    if (auto t = TierOf(cached.Tier2DevicePathMap, devPath); !t.empty()) return t;
    LOG(WARNING) << "Can't decide disk tier for: " << devPath << " " << hctl << " " << serial;
  } else {
    if (auto t = TierOf(cached.Tier2HctlMap, hctl); !t.empty()) return t;
    LOG(WARNING) << "Can't decide disk tier for: " << devPath << " " << hctl;
  }
  return kTierInvalid;
}

std::vector<std::string> getDevNamesWithMountpoints(const LsBlkEntries& entries,
                                                    const std::vector<std::string>& mountPoints) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    if (Contains(mountPoints, e.GetValue("MOUNTPOINT"))) out.push_back(e.GetValue("PKNAME"));
  }
  return out;
}

std::pair<std::vector<std::string>, utils::Err> getDevNamesOfSmallestSizeDisks(
    const LsBlkEntries& entries, const std::vector<std::string>& skip) {
  std::vector<std::pair<uint64_t, const utils::LsBlkDeviceAttrs*>> sized;
  for (const auto& e : entries) {
    const std::string& s = e.GetValue("SIZE");
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
      return {{}, utils::Err("lsblk SIZE is not a number: \"" + s + "\"")};
    }
    sized.emplace_back(n, &e);
  }
  std::stable_sort(sized.begin(), sized.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> group, larger;
  uint64_t smallest = 0;
  for (const auto& [size, e] : sized) {
    if (e->GetValue("TYPE") != utils::KLsBlkTypeDisk || Contains(skip, e->GetValue("NAME"))) {
      continue;
    }
    if (group.empty() || size < smallest) {
      larger.insert(larger.end(), group.begin(), group.end());
      group = {e->GetValue("NAME")};
      smallest = size;
    } else if (size == smallest) {
      group.push_back(e->GetValue("NAME"));
    }
  }
  if (!larger.empty()) return {group, {}};
  if (!group.empty()) return {{group.front()}, {}};
  LOG(INFO) << "No metadata, data disks found. Returning an empty slice.";
  return {{}, {}};
}

std::pair<DiskTier, utils::Err> constructDiskTier(const LsBlkEntries& entries,
                                                  const std::vector<std::string>& ssdDevs,
                                                  const std::vector<std::string>& reservedDevs) {
  DiskTier t;
  auto [boot, err] = ReadBootId();
  if (err) return {t, err};
  t.BootId = boot;
  t.Tier2HctlMap.emplace();
  t.Tier2DevicePathMap.emplace();
  for (const auto& e : entries) {
    if (e.GetValue("TYPE") != utils::KLsBlkTypeDisk) continue;
    const std::string& name = e.GetValue("NAME");
    const char* tier = Contains(reservedDevs, name) ? kTierReserved
                       : Contains(ssdDevs, name)    ? kTierPcieSsd
                                                    : kTierSataHdd;
    if (!e.GetValue("HCTL").empty()) {
      (*t.Tier2HctlMap)[tier].push_back(e.GetValue("HCTL"));
    } else if (!name.empty()) {
      (*t.Tier2DevicePathMap)[tier].push_back(name);
    } else {
      return {t, utils::Err("lsblk output: an entry without HCTL doesn't contain device path")};
    }
  }
  return {t, {}};
}

std::string getDiskTierVirtual(const std::string& devPath, const std::string& hctl,
                               const std::vector<std::string>& reserveMountPoints) {
  if (auto t = getCachedDiskTier(devPath, hctl, ""); t != kTierInvalid) return t;
  auto [entries, err] =
      utils::GetFilteredLsBlkEntries(utils::NewLsBlkFilterParams(false, {}, std::nullopt, kOneGiB));
  auto fail = [&](const std::string& why) {
    LOG(ERROR) << "Can't classify the disks of this VM: " << why;
    return std::string(kTierInvalid);
  };
  if (err) return fail(err.text());
  const auto reserved = getDevNamesWithMountpoints(entries, reserveMountPoints);
  if (!reserveMountPoints.empty() && reserved.size() != reserveMountPoints.size()) {
    std::string found, mps;
    for (const auto& d : reserved) found += (found.empty() ? "" : " ") + d;
    for (const auto& m : reserveMountPoints) mps += (mps.empty() ? "" : " ") + m;
    return fail("Not all reserved disks found. Found disks [" + found + "] for mountpoints [" +
                mps + "]");
  }
  auto [ssd, serr] = getDevNamesOfSmallestSizeDisks(entries, reserved);
  if (serr) return fail(serr.text());
  auto [tier, terr] = constructDiskTier(entries, ssd, reserved);
  if (terr) return fail(terr.text());
  if (auto werr = utils::WriteDataToJsonFile(GetDiskTierJsonFilePath(), tier)) {
    return fail(werr.text());
  }
  return getCachedDiskTier(devPath, hctl, "");
}

}  // namespace velantra::hal

#include "util/hal/disk_apis.h"
#include "util/hal/platform_interface.h"
#include "util/utils/disk_locator.h"
#include "util/utils/disk_location.h"

namespace velantra::hal {

utils::Err CreateAndSaveDiskLocationJson() {
  utils::AllDiskLocationMap all;
  if (IsGenericPhysicalPlatform()) {
    all = utils::GetAddressBasedDiskLocationMap();
  } else {
    std::string driver = utils::GetDefaultHbaDriver();
    if (driver.empty()) driver = "UnknownHbaModel";
    if (driver != "nvme") {
      for (auto& [slot, disk] :
           utils::ComputeDiskLocationMap(driver, GetDefaultDiskUiSlotToPhyMap()).slotMap) {
        auto [hdd, err] = utils::IsHddByRotational(disk.Path);
        if (err) LOG(ERROR) << err.text();
        all.locationMap[hdd ? "HddDisk" : "SataSsdDisk"].slotMap[slot] = disk;
      }
    }
    std::vector<std::string> systemDrivers = getChassisModelDef().SystemHbaDriver;
    if (systemDrivers.empty()) systemDrivers = {"ahci"};
    auto& system = all.locationMap["SystemDisk"].slotMap;
    for (const auto& d : systemDrivers) {
      system.merge(
          utils::ComputeDiskLocationMap(d, GetDiskUiSlotToPhyMap(d, kDiskUsageSystem)).slotMap);
    }
    all.locationMap["NvmeSsdDisk"] =
        utils::ComputeDiskLocationMap("nvme", GetDiskUiSlotToPhyMap("nvme", kDiskUsageData));
  }
  for (const char* type : {"SystemDisk", "NvmeSsdDisk", "HddDisk", "SataSsdDisk"}) {
    (void)all.locationMap[type];
  }
  if (auto e = utils::SaveDiskLocationMapIntoJsonFile(utils::kDiskLocationFile, all)) {
    LOG(ERROR) << "Failed to save " << utils::kDiskLocationFile << ": " << e.text();
    return e;
  }
  return {};
}

std::string getDiskLocationDefault(const std::string& devPath, const std::string& serial,
                                   const std::string& diskType) {
  // The file first, then once more after rebuilding it.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1 && CreateAndSaveDiskLocationJson()) break;
    auto [map, err] = utils::GetDiskLocationMapFromJsonFile(utils::kDiskLocationFile);
    if (err) continue;
    auto [slot, lerr] = map.LookupUiSlot(devPath, serial, diskType);
    if (!lerr) return slot;
    LOG(INFO) << lerr.text();
  }
  LOG(WARNING) << "Disk location for " << devPath << " " << serial << " " << diskType
               << " was not found.";
  return "A";
}

std::optional<utils::DiskIdentifier> FindDiskAtSlot(const std::string& uiSlot) {
  auto [map, err] = utils::GetDiskLocationMapFromJsonFile(utils::kDiskLocationFile);
  if (err) {
    LOG(INFO) << "Failed to read disk location map from file: " << utils::kDiskLocationFile << " "
              << err.text();
    return std::nullopt;
  }
  for (const auto& [type, slots] : map.locationMap) {
    if (auto it = slots.slotMap.find(uiSlot); it != slots.slotMap.end()) return it->second;
  }
  LOG(INFO) << "Can't find disk path and serial for disk at slot " << uiSlot;
  return std::nullopt;
}

void controlDiskLocatorLedDefault(const std::string& uiSlot, bool on) {
  if (auto disk = FindDiskAtSlot(uiSlot)) utils::ControlDiskLocatorLed(*disk, on);
}

}  // namespace velantra::hal
