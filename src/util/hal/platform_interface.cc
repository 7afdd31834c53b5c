#include "util/hal/platform_interface.h"

#include <cctype>
#include <map>
#include <mutex>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/hal/hal_flags.h"
#include "util/hal/product_functions.h"
#include "util/utils/smbios_info.h"

namespace velantra::hal {
namespace {

std::mutex registry_mu;
std::map<std::string, PlatformFactory>& Registry() {
  static auto* kRegistry = new std::map<std::string, PlatformFactory>;
  return *kRegistry;
}

constexpr const char* kVelantraBaseboards[] = {
    "K900G4",  "S5T-MB",   "X10SLE",   "X10DSC+",  "S2600TP", "MIC-8312",
    "MIC-8320", "S2600TPR", "X11SSE-F", "S5T-MB (LBG-4)"};

}  // namespace

std::string PlatformInterface::GetDiskLocation(const std::string&, const std::string&,
                                               const std::string&) {
  return "A";
}
std::string PlatformInterface::GetDiskTier(const std::string&, const std::string&) {
  return "INVALID";
}
std::string PlatformInterface::GetDiskType(const std::string&, const std::string&,
                                           const std::string&) {
  return "UnknownDiskType";
}
utils::Err PlatformInterface::UpgradePlatformFirmware(const std::string&) {
  return utils::Err("Platform firmware upgrade is not supported.");
}

void RegisterPlatform(const std::string& chassisModel, PlatformFactory factory) {
  std::lock_guard<std::mutex> lock(registry_mu);
  if (factory) {
    Registry()[chassisModel] = std::move(factory);
  } else {
    Registry().erase(chassisModel);
  }
}

std::unique_ptr<PlatformInterface> getPlatformInterface(const std::string& chassisModel) {
  PlatformFactory factory;
  {
    std::lock_guard<std::mutex> lock(registry_mu);
    if (auto it = Registry().find(chassisModel); it != Registry().end()) factory = it->second;
  }
  if (factory) return factory();
  LOG(INFO) << "Unknown Platform: " << chassisModel;
  return std::make_unique<PlatformInterface>();
}

std::string getChassisSerial(const std::string& m) { return getPlatformInterface(m)->GetChassisSerial(); }
std::string getVelantraChassisSerial(const std::string& m) {
  return getPlatformInterface(m)->GetVelantraChassisSerial();
}
std::string getVelantraNodeSerial(const std::string& m) {
  return getPlatformInterface(m)->GetVelantraNodeSerial();
}
std::string getNodeSlot(const std::string& m) { return getPlatformInterface(m)->GetNodeSlot(); }
std::string getDiskTier(const std::string& m, const std::string& devPath, const std::string& hctl,
                        const std::string&) {
  return getPlatformInterface(m)->GetDiskTier(devPath, hctl);
}
std::string getDiskType(const std::string& m, const std::string& devPath, const std::string& hctl,
                        const std::string& model) {
  return getPlatformInterface(m)->GetDiskType(devPath, hctl, model);
}
std::string getDiskLocation(const std::string& m, const std::string& devPath,
                            const std::string& serial, const std::string& diskType) {
  return getPlatformInterface(m)->GetDiskLocation(devPath, serial, diskType);
}

bool IsVirtualPlatform() {
  auto [id, err] = GetCurrentProductModel();
  if (err) throw utils::FatalStop(err.text());
  return id->IsVirtual;
}

bool IsGenericPhysicalProductModel(int32_t id) { return id == 58 || (id >= 326 && id <= 329); }

bool IsGenericPhysicalPlatform() {
  auto [id, err] = GetCurrentProductModel();
  return !err && id && IsGenericPhysicalProductModel(id->Id);
}

bool IsVelantraBaseboard() {
  auto [board, err] = utils::GetBaseboardInfo();
  if (err) {
    LOG(WARNING) << err.text();
    return false;
  }
  return IsVelantraBaseboardName(board.ProductName);
}

bool IsVelantraBaseboardName(const std::string& productName) {
  for (const char* b : kVelantraBaseboards) {
    if (productName == b) return true;
  }
  return false;
}

namespace {

// Ids of a maker's platforms; on generic hardware the baseboard's maker.
bool IsMakerPlatform(std::initializer_list<int32_t> ids, const std::string& maker) {
  auto [id, err] = GetCurrentProductModel();
  if (err) throw utils::FatalStop(err.text());
  for (int32_t i : ids) {
    if (i == id->Id) return true;
  }
  if (!IsGenericPhysicalProductModel(id->Id)) return false;
  auto [board, berr] = utils::GetBaseboardInfo();
  std::string lower = board.Manufacturer;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return !berr && lower.find(maker) != std::string::npos;
}

}  // namespace

bool IsIntelPlatform() {
  return IsMakerPlatform({1, 2, 3, 4, 9, 10, 11, 12, 15, 16, 34, 35}, "intel");
}
bool IsFujitsuPlatform() { return IsMakerPlatform({59, 66}, "fujitsu"); }

std::string GetDefaultIpmiLanChannel() {
  if (!FLAGS_default_ipmi_lan_channel.empty()) return FLAGS_default_ipmi_lan_channel;
  if (IsIntelPlatform()) return "3";
  if (IsFujitsuPlatform()) return "2";
  return "1";
}

}  // namespace velantra::hal
