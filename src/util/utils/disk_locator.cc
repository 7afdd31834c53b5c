#include "util/utils/disk_locator.h"

#include <glog/logging.h>

#include <filesystem>
#include <regex>
#include <vector>

#include "util/utils/disk_info.h"
#include "util/utils/exec_utils.h"
#include "util/utils/file_util.h"
#include "util/utils/node_root.h"
#include "util/utils/text_util.h"

namespace velantra::utils {
namespace {

namespace fs = std::filesystem;

// Logical drives of these are not SAS end devices of their own.
constexpr const char* kRaidDrivers[] = {"megaraid_sas", "hpsa", "smartpqi"};

bool IsPciAddress(const std::string& name) {
  static const std::regex kPci("[0-9a-f]{4}:[0-9a-f]{2}:[0-9a-f]{2}\\.[0-7]");
  return std::regex_match(name, kPci);
}

}  // namespace

std::pair<DiskPlace, Err> GetDiskPlace(const std::string& device) {
  const std::string name = fs::path(device).filename().string();
  std::error_code ec;
  const fs::path root = fs::canonical(NodeRoot(), ec);
  // /sys/block/NAME leads into /sys/devices/…/CONTROLLER/…/block/NAME.
  const fs::path real = fs::canonical(NodePath("/sys/block/" + name), ec);
  if (ec) return {{}, Err("No sysfs entry for " + device + ": " + ec.message())};
  std::string pci, ata, endDevice;
  for (const auto& part : real.lexically_relative(root)) {
    const std::string p = part.string();
    if (IsPciAddress(p)) {
      pci = p;  // the innermost one is the disk's controller
      ata.clear();
      endDevice.clear();
    } else if (p.starts_with("ata") && p.size() > 3 &&
               p.find_first_not_of("0123456789", 3) == std::string::npos) {
      ata = p.substr(3);
    } else if (p.starts_with("end_device-")) {
      endDevice = p;
    }
  }
  if (pci.empty()) return {{}, Err("No PCI controller above " + device)};
  const fs::path driverLink = root / "sys/bus/pci/devices" / pci / "driver";
  const fs::path driverPath = fs::read_symlink(driverLink, ec);
  if (ec) return {{}, Err("No driver bound to controller " + pci + " of " + device)};
  DiskPlace place{driverPath.filename().string(), ""};
  if (place.driver == "nvme") {
    place.location = pci;
  } else if (!ata.empty()) {
    place.location = ata;
  } else if (!endDevice.empty()) {
    auto [phy, err] = ReadFile("/sys/class/sas_device/" + endDevice + "/phy_identifier");
    if (err) return {{}, err};
    place.location = TrimWhitespace(phy);
  } else {
    for (const char* raid : kRaidDrivers) {
      if (place.driver == raid) place = {kHardwareRaidDriver, kHardwareRaidLocation};
    }
  }
  if (place.location.empty()) {
    return {{}, Err("No location of " + device + " behind driver " + place.driver)};
  }
  return {place, {}};
}

DiskLocationMap ComputeDiskLocationMap(const std::string& driver,
                                       const std::map<std::string, std::string>& uiSlotToPhy) {
  DiskLocationMap out;
  if (uiSlotToPhy.empty()) return out;
  auto [entries, err] = RunLsBlk("", false);
  if (err) {
    LOG(ERROR) << "Failed to list the disks for the " << driver << " slot map: " << err.text();
    return out;
  }
  std::map<std::string, DiskIdentifier> byLocation;
  for (const auto& e : entries) {
    if (e.GetValue("TYPE") != "disk") continue;
    const std::string& path = e.GetValue("NAME");
    auto [place, perr] = GetDiskPlace(path);
    if (perr) {
      VLOG(1) << perr.text();
      continue;
    }
    if (place.driver != driver) continue;
    // Only the first disk at a location (a RAID controller shows all its
    // logical drives at one).
    byLocation.emplace(place.location, DiskIdentifier{e.GetValue("MODEL"), path,
                                                      e.GetValue("SERIAL"), e.GetValue("VENDOR")});
  }
  for (const auto& [slot, phy] : uiSlotToPhy) {
    if (auto it = byLocation.find(phy); it != byLocation.end()) out.slotMap[slot] = it->second;
  }
  return out;
}

AllDiskLocationMap GetAddressBasedDiskLocationMap() {
  const AllAttachedDiskInfo all = GetAllAttachedDiskInfo();
  AllDiskLocationMap out;
  for (const auto& [type, group] : {std::pair{"SystemDisk", &all.SystemDiskInfo},
                                    {"NvmeSsdDisk", &all.NvmeSsdInfo},
                                    {"SataSsdDisk", &all.SataSsdInfo},
                                    {"HddDisk", &all.HddInfo}}) {
    DiskLocationMap& m = out.locationMap[type];
    for (const auto& d : group->DiskList) {
      if (d.Address.empty()) {
        LOG(INFO) << "Disk " << d.Path << " has no device address; left out of the slot map.";
        continue;
      }
      m.slotMap[d.Address] = DiskIdentifier{d.Model, d.Path, d.Serial, d.Vendor};
    }
  }
  return out;
}

const std::vector<LocatorLedTool>& LocatorLedTools() {
  static const auto* kTools = new std::vector<LocatorLedTool>{
      {{3, 4, 5, 6},
       "/opt/velantra/hba/storage-cli",
       {"list-disks"},
       {"locate", "{}", "start"},
       {"locate", "{}", "stop"}},
      {{8},
       "/opt/velantra/hba/array-cli",
       {"ses", "list-disks"},
       {"ses", "locate", "{}", "on"},
       {"ses", "locate", "{}", "off"}},
      {{9, 10},
       "/opt/velantra/hba/pqi-cli",
       {"list-disks"},
       {"identify", "{}", "on"},
       {"identify", "{}", "off"}},
  };
  return *kTools;
}

void ControlDiskLocatorLed(const DiskIdentifier& disk, bool on) {
  const int model = GetDefaultHbaModel();
  const LocatorLedTool* tool = nullptr;
  for (const auto& t : LocatorLedTools()) {
    for (int m : t.models) {
      if (m == model) tool = &t;
    }
  }
  if (tool == nullptr) {
    LOG(INFO) << "Disk Locator LED control is not implemented for HBA model: " << model;
    return;
  }
  ExecResult list = SudoExecute(tool->program, tool->listArgs);
  if (list.err) {
    LOG(ERROR) << "Failed to list the disks of HBA model " << model << ": " << list.err.text();
    return;
  }
  // Only a location of the tool's own form reaches its command line.
  static const std::regex kLocation("[0-9]+(:[0-9]+)*");
  std::string location;
  for (const auto& line : Split(list.output, "\n", true, true)) {
    const auto words = Split(line, " ", true, true);
    if (words.size() == 2 && !disk.Serial.empty() && words[1] == disk.Serial &&
        std::regex_match(words[0], kLocation)) {
      location = words[0];
      break;
    }
  }
  if (location.empty()) {
    LOG(INFO) << "Disk " << disk.Path << " with serial " << disk.Serial
              << " is not listed by the HBA.";
    return;
  }
  std::vector<std::string> args = on ? tool->onArgs : tool->offArgs;
  for (auto& a : args) {
    if (a == "{}") a = location;
  }
  if (ExecResult r = SudoExecute(tool->program, args); r.err) {
    LOG(ERROR) << "Failed to turn " << (on ? "on" : "off") << " the locator LED of " << disk.Path
               << ": " << r.err.text();
    return;
  }
  LOG(INFO) << "Turned " << (on ? "on" : "off") << " the locator LED of " << disk.Path << " at "
            << location;
}

void ControlDiskLocatorLedViaSgpio(const DiskIdentifier& disk, bool on) {
  const std::vector<std::string> args = {"-d", fs::path(disk.Path).filename().string(), "-s",
                                         on ? "locate" : "off"};
  if (ExecResult r = SudoExecute(kSgpio, args); r.err) {
    LOG(ERROR) << "Failed to execute " << MaskedCommandLine(kSgpio, args) << ", err=" << r.err.text();
    return;
  }
  LOG(INFO) << "Successfuly " << (on ? "turn on" : "turn off") << " disk LED for " << disk.Path;
}

}  // namespace velantra::utils
