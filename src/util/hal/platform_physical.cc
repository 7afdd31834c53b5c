#include "util/hal/platform_physical.h"

#include <charconv>
#include <cstdio>

#include <glog/logging.h>

#include "util/hal/disk_apis.h"
#include "util/hal/disk_kinds.h"
#include "util/hal/disk_prep.h"
#include "util/hal/hal_flags.h"
#include "util/hal/hardware_common.h"
#include "util/hal/network_config.h"
#include "util/hal/product_functions.h"
#include "util/hal/product_helper.h"
#include "util/ipmiutils/ipmitool_local.h"
#include "util/ipmiutils/ipmitool_sel.h"
#include "util/netutils/bonds.h"
#include "util/netutils/interface.h"
#include "util/utils/disk_info.h"
#include "util/utils/exec_utils.h"
#include "util/utils/file_util.h"
#include "util/utils/lan_info.h"
#include "util/utils/node_ops.h"
#include "util/utils/node_root.h"
#include "util/utils/smbios_info.h"

namespace velantra::hal {
namespace {

constexpr int32_t kBondModeAlertId = 11;

Answer<std::string> SensorSlot(const std::map<std::string, std::string> ChassisModelInfoDef::*table,
                               const char* what, const std::string& sensorId) {
  const auto& map = getChassisModelDef().*table;
  if (auto it = map.find(sensorId); it != map.end()) return {it->second, {}};
  LOG(INFO) << "Unknown sensor Id for " << what << " slot: " << sensorId;
  return {sensorId, {}};
}

}  // namespace

std::string QuoteRune(int value) {
  if (value >= 0x20 && value < 0x7f && value != '\'' && value != '\\') {
    return std::string("'") + static_cast<char>(value) + "'";
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "'\\x%02x'", value & 0xff);
  if (value == 0) return "'\\x00'";
  return buf;
}

bool PlatformPhysical::CanLaunchVelantraServiceAsVM() {
  if (utils::IsVirtEnabled()) return true;
  LOG(INFO) << "Virtualization is not enabled on the system.";
  return false;
}

Answer<float> PlatformPhysical::CheckSsdHddRatio() { return checkSsdHddRatioDefault(); }

utils::Err PlatformPhysical::CleanupIscsiFolders() { return cleanupIscsiFolders(); }

void PlatformPhysical::ControlDiskLocatorLed(const std::string& uiSlot, bool on) {
  controlDiskLocatorLedDefault(uiSlot, on);
}

void PlatformPhysical::ControlDiskPower(const std::string&, bool) {
  LOG(INFO) << "Disk Power Control is not implemented on this platform.";
}

void PlatformPhysical::DoPlatformSpecificPreUpgrade(const std::string& newRootMountPath) {
  if (!utils::FileExists(kNetworkConfigFile)) {
    if (auto e = MaybeSetBondInfoIntoNetworkConfig()) LOG(ERROR) << e.text();
  }
  if (auto e = MaybeSetActiveBondSlavesInBondInfo()) {
    LOG(ERROR) << "Set active bond slave failed with error " << e.text();
  }
  const std::string iface = GetPrimaryIfaceNameBase();
  auto [mode, merr] = netutils::GetLocalNodeBondingMode(iface);
  if (!merr && (mode == 1 || mode == 4)) return;
  const std::string from = QuoteRune(mode);
  if (auto e = netutils::ConfigureBondingOpts(iface, "1", "", "")) {
    LOG(INFO) << "Fail to change local node bonding mode from " << from
              << " to \"Active-backup\" on " << iface;
    return;
  }
  const std::string msg =
      "Changed local node bonding mode from " + from + " to \"Active-backup\" on " + iface;
  LOG(INFO) << msg;
  const std::string src = "/etc/sysconfig/network-scripts/ifcfg-" + iface;
  const std::string dst = newRootMountPath + src;
  utils::SudoExecute("/bin/cp", {utils::NodePath(src), utils::NodePath(dst)});
  LOG(INFO) << "Copied ifcfg file from " << src << " to " << dst;
  if (auto e = utils::AddFreeNodeAlertInfo(kBondModeAlertId, msg, true)) {
    LOG(ERROR) << "Set Bond Mode migration alert failed with error " << e.text();
  }
}

int64_t PlatformPhysical::GenerateNodeId() {
  const std::string mac = utils::GetLanInfo(hal::GetPrimaryIfaceName()).MacAddress;
  LOG(INFO) << "Using the MAC address " << mac << " to generate node ID";
  return netutils::ConvertMacToInt64(mac);
}

std::string PlatformPhysical::GetVelantraChassisSerial() {
  auto [chassis, err] = utils::GetChassisInfo();
  if (!err && !chassis.SerialNumber.empty()) return chassis.SerialNumber;
  return hal::GetChassisSerial();
}

std::string PlatformPhysical::GetVelantraNodeSerial() {
  auto [sys, err] = utils::GetSystemInfo();
  if (!err && !sys.SerialNumber.empty()) return sys.SerialNumber;
  auto [board, berr] = utils::GetBaseboardInfo();
  return berr ? sys.SerialNumber : board.SerialNumber;
}

std::pair<std::string, bool> PlatformPhysical::GetDefaultGrubConfigFilePath() {
  return {std::string(kGrubConfDir) + "/grub.ttyS0", true};
}

std::string PlatformPhysical::GetDiskLocation(const std::string& devPath,
                                              const std::string& serial,
                                              const std::string& diskType) {
  return getDiskLocationDefault(devPath, serial, diskType);
}

std::string PlatformPhysical::GetDiskPowerStatus(const std::string&) {
  LOG(INFO) << "Get Disk Power Status is not implemented on this platform.";
  return "";
}

Answer<std::string> getDiskSlotFromIpmiInfoDefault(const std::string& sensorId) {
  return SensorSlot(&ChassisModelInfoDef::DiskSensorIdToSlotMap, "disk", sensorId);
}
Answer<std::string> getFanSlotFromIpmiInfoDefault(const std::string& sensorId) {
  return SensorSlot(&ChassisModelInfoDef::FanSensorIdToSlotMap, "Fan", sensorId);
}
Answer<std::string> getPsSlotFromIpmiInfoDefault(const std::string& sensorId) {
  return SensorSlot(&ChassisModelInfoDef::PsuSensorIdToSlotMap, "PS", sensorId);
}

Answer<std::string> PlatformPhysical::GetDiskSlotFromIpmiInfo(const std::string& sensorId) {
  return getDiskSlotFromIpmiInfoDefault(sensorId);
}
Answer<std::string> PlatformPhysical::GetFanSlotFromIpmiInfo(const std::string& sensorId) {
  return getFanSlotFromIpmiInfoDefault(sensorId);
}
Answer<std::string> PlatformPhysical::GetPsSlotFromIpmiInfo(const std::string& sensorId) {
  return getPsSlotFromIpmiInfoDefault(sensorId);
}

std::string PlatformPhysical::GetDiskTier(const std::string& devPath, const std::string& hctl) {
  return getDiskTierDefault(devPath, hctl);
}

std::string PlatformPhysical::GetDiskType(const std::string& devPath, const std::string& hctl,
                                          const std::string& model) {
  return getDiskTypeDefault(devPath, hctl, model);
}

MemoryLimitConfig PlatformPhysical::GetMemoryLimitConfig() { return kSampleMixedMemLimitCfg64G; }

PlatformInterface::CountAndMinimum PlatformPhysical::GetMemorySizeInGB() {
  auto [def, err] = GetCurrentProductModelDef();
  if (err) {
    LOG(INFO) << "Error fetching current product model definition " << err.text();
    return {0, 0, err};
  }
  if (def->MemModelVec.empty() || !def->MemModelVec.front()) {
    const std::string model = def->ChassisModelVec.empty() || !def->ChassisModelVec.front()
                                  ? ""
                                  : def->ChassisModelVec.front()->Model;
    LOG(INFO) << "Memory model undefined for the platform " << model;
    return {0, 0, utils::Err("Memory model undefined for the platform " + model)};
  }
  auto [kb, kerr] = utils::GetTotalMemoryInKB();
  if (kerr) return {0, 0, kerr};
  const int64_t minimum = def->MemModelVec.front()->MemSizeInGB;
  LOG(INFO) << "Minimum required memory is  " << minimum;
  const int64_t gb = kb / 1048576;
  LOG(INFO) << "Memory Size in GB is :" << gb << " GB.";
  return {gb, minimum, {}};
}

std::vector<std::string> PlatformPhysical::GetNicSlotOrder() { return GetPhysicalNicSlotOrder(); }

std::string PlatformPhysical::GetPrimaryIfaceName() { return getPrimaryIfaceName(); }

std::string getProcessorSpeedFromSpecDefault(const std::string& cpuVersion) {
  auto [def, err] = GetCurrentProductModelDef();
  if (err) {
    LOG(ERROR) << "Failed to find current node product model definition.";
    return "";
  }
  for (const auto& entry : def->ProcessorModelVec) {
    if (!entry) continue;
    for (const auto& cpu : entry->CpuModels) {
      if (cpu && cpu->Version == cpuVersion) return cpu->Speed;
    }
  }
  return "";
}

std::string PlatformPhysical::GetProcessorSpeedFromSpec(const std::string& cpuVersion) {
  return getProcessorSpeedFromSpecDefault(cpuVersion);
}

std::vector<std::string> PlatformPhysical::GetSecondaryIfaceNames() {
  return GetSecondaryBondName();
}

bool PlatformPhysical::IsServiceSupported(ServiceName service) {
  return !KSorvikExclusiveServiceNamesMap.contains(static_cast<int32_t>(service));
}

utils::Err PlatformPhysical::PrepareDisk(const std::string& devPath, const std::string& diskType) {
  return prepareDiskDefault(devPath, diskType);
}

utils::Err PlatformPhysical::PreparePartition(const std::string& partPath,
                                              const std::string& diskType) {
  return preparePartitionDefault(partPath, diskType);
}

utils::Err PlatformPhysical::ResetBmc(bool, bool async) {
  // Only a cold reset recovers a wedged controller.
  return ipmiutils::ResetBmc(true, async);
}

utils::Err PlatformPhysical::SetDefaultHostname() {
  return utils::SetHostname("chassis-" + hal::GetChassisSerial() + "-node-" + hal::GetNodeSlot());
}

utils::Err setIpmiNetworkDefault(const std::string& address, const std::string& netmask,
                                 const std::string& gateway) {
  const std::string text = GetIpmiLanChannel();
  int64_t channel = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), channel);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return utils::Err("Failed to get IPMI LAN channel.");
  }
  return ipmiutils::NewIpmiLanInfo(channel, address, netmask, gateway)
      .AddOrUpdateNetworkConfig(false);
}

utils::Err PlatformPhysical::SetIpmiNetwork(const std::string& address,
                                            const std::string& netmask,
                                            const std::string& gateway) {
  return setIpmiNetworkDefault(address, netmask, gateway);
}

utils::Err PlatformPhysical::ValidateDisks() {
  if (!utils::FindAllAttachedHddDisks().empty()) return {};
  const ProductModelDef* def = GetProductModelDef(GetCurrentProductModelID());
  if (def && def->ProductModelID &&
      (def->ProductModelID->Type == "AppNode" || def->ProductModelID->Type == "AllFlashNode")) {
    return {};
  }
  if (def) {
    for (const auto& entry : def->DiskModelVec) {
      if (entry && entry->HddDiskModel && entry->HddDiskModel->NumOfDisk == 0) return {};
    }
  }
  LOG(ERROR) << "No HDD data disks found on node";
  return utils::Err("No HDD data disks found on node\n");
}

utils::Err PlatformPhysical::ValidateIpmiPassword(const std::string& password) {
  if (password.empty()) return utils::Err("IPMI password must not be empty.");
  if (!FLAGS_skip_strong_ipmi_password_check &&
      password.size() < static_cast<size_t>(kMinIpmiPasswordLength)) {
    return utils::Err("IPMI password must be at least " +
                      std::to_string(kMinIpmiPasswordLength) + " characters long.");
  }
  return {};
}

}  // namespace velantra::hal
