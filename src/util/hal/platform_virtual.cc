#include "util/hal/platform_virtual.h"

#include <glog/logging.h>

#include "util/hal/disk_apis.h"
#include "util/hal/disk_kinds.h"
#include "util/hal/disk_prep.h"
#include "util/hal/network_config.h"
#include "util/hal/platform_physical.h"
#include "util/netutils/net_generic.h"
#include "util/utils/exec_utils.h"
#include "util/utils/file_util.h"
#include "util/utils/ip_util.h"
#include "util/utils/node_ops.h"
#include "util/utils/random_util.h"
#include "util/utils/smbios_info.h"

namespace velantra::hal {
namespace {

constexpr int kRandomBits = 24;
constexpr int64_t kNodeIdMask = (int64_t{1} << 53) - 1;
// 2016-11-10 00:00:00 UTC.
constexpr std::chrono::sys_seconds kNodeIdEpoch{std::chrono::sys_days{
    std::chrono::year{2016} / std::chrono::November / 10}};
constexpr char kUuidPath[] = "/proc/sys/kernel/random/uuid";

}  // namespace

utils::Err NotSupportedOnThisPlatform(const char* op) {
  std::string text = std::string(op) + " is not supported on this platform.";
  LOG(ERROR) << text;
  return utils::Err(std::move(text));
}

int64_t MakeVirtualNodeId(std::chrono::system_clock::time_point now, uint32_t random24) {
  const auto secs =
      static_cast<int64_t>(std::chrono::duration<double>(now - kNodeIdEpoch).count());
  const int64_t r = static_cast<int64_t>(random24) & ((int64_t{1} << kRandomBits) - 1);
  return ((secs << kRandomBits) | r) & kNodeIdMask;
}

utils::Err PlatformVirtual::CleanupIscsiFolders() { return cleanupIscsiFolders(); }

utils::Err PlatformVirtual::ConfigureNetworkPostBoot() {
  for (const char* step : {"stop", "disable"}) {
    if (auto e = utils::SudoExecute("systemctl", {step, "avahi-daemon"}).err) {
      LOG(INFO) << "Failed to " << step << " avahi-daemon: " << e.text();
    }
  }
  return {};
}

void PlatformVirtual::ControlDiskLocatorLed(const std::string&, bool) {
  LOG(INFO) << "Disk locator LED is not controlled on virtual platform.";
}

void PlatformVirtual::ControlDiskPower(const std::string&, bool) {
  LOG(INFO) << "Disk Power Control is not implemented on virtual platform.";
}

void PlatformVirtual::DoPlatformSpecificPreUpgrade(const std::string&) {
  if (!utils::RegularFileExists(kNetworkConfigFile)) {
    if (auto e = MaybeSetBondInfoIntoNetworkConfig()) LOG(INFO) << e.text();
  }
}

int64_t PlatformVirtual::GenerateNodeId() {
  return MakeVirtualNodeId(std::chrono::system_clock::now(),
                           static_cast<uint32_t>(utils::ProcessRandomInt(int64_t{1} << 24)));
}

std::string PlatformVirtual::GetChassisSerial() { return getChassisSerialVirtual(); }
std::string PlatformVirtual::GetVelantraChassisSerial() { return getChassisSerialVirtual(); }
std::string PlatformVirtual::GetVelantraNodeSerial() { return getChassisSerialVirtual(); }

std::string PlatformVirtual::GetChassisVendor() {
  auto [chassis, err] = utils::GetChassisInfo();
  if (err) {
    LOG(ERROR) << err.text();
    return "";
  }
  return chassis.Manufacturer;
}

std::pair<std::string, bool> PlatformVirtual::GetDefaultGrubConfigFilePath() {
  return {std::string(kGrubConfDir) + "/grub.vbox", false};
}

std::string PlatformVirtual::GetDiskPowerStatus(const std::string&) {
  LOG(INFO) << "Get Disk Power Status is not implemented on virtual platform.";
  return "";
}

Answer<std::string> PlatformVirtual::GetDiskSlotFromIpmiInfo(const std::string&) {
  return {"", NotSupportedOnThisPlatform("GetDiskSlotFromIpmiInfo")};
}
Answer<std::string> PlatformVirtual::GetFanSlotFromIpmiInfo(const std::string&) {
  return {"", NotSupportedOnThisPlatform("GetFanSlotFromIpmiInfo")};
}
Answer<std::string> PlatformVirtual::GetPsSlotFromIpmiInfo(const std::string&) {
  return {"", NotSupportedOnThisPlatform("GetPsSlotFromIpmiInfo")};
}
Answer<std::optional<NodePresence>> PlatformVirtual::GetNodePresenceFromIpmiInfo(
    const ipmiutils::RemoteIpmi&) {
  return {std::nullopt, NotSupportedOnThisPlatform("GetNodePresenceFromIpmiInfo")};
}
Answer<std::optional<NodePresence>> PlatformVirtual::GetNodePresenceFromLocalIpmiInfo() {
  return {std::nullopt, NotSupportedOnThisPlatform("GetNodePresenceFromLocalIpmiInfo")};
}
Answer<std::string> PlatformVirtual::GetSensorNameFromIpmiInfo(const std::string&) {
  return {"", NotSupportedOnThisPlatform("GetSensorNameFromIpmiInfo")};
}
utils::Err PlatformVirtual::SetIpmiNetwork(const std::string&, const std::string&,
                                           const std::string&) {
  return NotSupportedOnThisPlatform("SetIpmiNetwork");
}
utils::Err PlatformVirtual::ResetBmc(bool, bool) { return NotSupportedOnThisPlatform("ResetBmc"); }
utils::Err PlatformVirtual::ValidateIpmiPassword(const std::string&) {
  return NotSupportedOnThisPlatform("ValidateBmcPassword");
}

std::string PlatformVirtual::GetDiskTier(const std::string& devPath, const std::string& hctl) {
  return getDiskTierVirtual(devPath, hctl, {});
}

std::string PlatformVirtualCluster::GetDiskTier(const std::string& devPath,
                                                const std::string& hctl) {
  return getDiskTierVirtual(devPath, hctl, {});
}

std::string PlatformVirtual::GetDiskType(const std::string& devPath, const std::string& hctl,
                                         const std::string&) {
  const std::string tier = hal::GetDiskTier(devPath, hctl, "");
  if (tier == "CLOUD" || tier == kTierSataHdd) return kDiskTypeHdd;
  if (tier == kTierPcieSsd || tier == kTierSataSsd) return kDiskTypeNvme;
  return kDiskTypeSystem;
}

MemoryLimitConfig PlatformVirtual::GetMemoryLimitConfig() {
  auto [gb, err] = utils::GetTotalMemoryInGB();
  if (err) {
    LOG(INFO) << "Failed to find system Memory. Using default memory limit configured for 32G.";
    return kSampleMixedMemLimitCfg32G;
  }
  const char* size = gb >= 60 ? "64G" : gb < 30 ? "16G" : "32G";
  LOG(INFO) << "System Memory " << gb << "G configured with memory limit for " << size << ".";
  if (gb >= 60) return kSampleMixedMemLimitCfg64G;
  if (gb < 30) return kSampleMixedMemLimitCfg16G;
  return kSampleMixedMemLimitCfg32G;
}

bool PlatformVirtual::IsServiceSupported(ServiceName service) {
  return !KSorvikExclusiveServiceNamesMap.contains(static_cast<int32_t>(service));
}

utils::Err PlatformVirtual::PerformFirstBootOp() {
  if (auto e = netutils::CleanupInterfaceConfigFiles(false, {hal::GetPrimaryIfaceName()})) {
    LOG(ERROR) << e.text();
  }
  return {};
}

utils::Err PlatformVirtual::PrepareDisk(const std::string& devPath, const std::string& diskType) {
  return prepareDiskDefault(devPath, diskType);
}

utils::Err PlatformVirtual::PreparePartition(const std::string& partPath,
                                             const std::string& diskType) {
  return preparePartitionDefault(partPath, diskType);
}

utils::Err PlatformVirtual::SetDefaultHostname() {
  auto [uuid, err] = utils::ReadFile(kUuidPath);
  if (err) return err;
  return utils::SetHostname(uuid.substr(0, uuid.find('-')));
}

}  // namespace velantra::hal
