// The root of every cloud and virtual implementation: no BMC, sensors,
// enclosure slots or disk LEDs; disks classified by size; identity from
// the VM's network addresses.
#pragma once

#include <chrono>

#include "util/hal/platform_interface.h"

namespace velantra::hal {

// "<op> is not supported on this platform." (logged at ERROR): the IPMI,
// BMC, sensor and slot operations of virtual platforms.
utils::Err NotSupportedOnThisPlatform(const char* op);

// The node id of a virtual node: whole seconds since 2016-11-10 UTC in bits
// 24 to 52, `random24` (below 2^24) in bits 0 to 23.
int64_t MakeVirtualNodeId(std::chrono::system_clock::time_point now, uint32_t random24);

class PlatformVirtual : public PlatformInterface {
 public:
  void AddDiskPathIntoWhitelist(const std::string&) override {}
  bool CanLaunchVelantraServiceAsVM() override { return false; }
  utils::Err CheckBootDiskHealth() override { return {}; }
  Answer<float> CheckSsdHddRatio() override { return {0, {}}; }
  utils::Err CleanupIscsiFolders() override;
  utils::Err ConfigureNetworkPostBoot() override;
  void ControlDiskLocatorLed(const std::string& uiSlot, bool on) override;
  void ControlDiskPower(const std::string& uiSlot, bool on) override;
  void DoPlatformSpecificPostUpgrade() override {}
  void DoPlatformSpecificPreUpgrade(const std::string& newRootMountPath) override;
  int64_t GenerateNodeId() override;
  uint32_t GetActiveIpmiSessions(const ipmiutils::RemoteIpmi&) override { return 0; }
  std::string GetChassisSerial() override;
  std::string GetChassisVendor() override;
  std::string GetVelantraChassisSerial() override;
  std::string GetVelantraNodeSerial() override;
  CountAndMinimum GetCpuCoreCount() override { return {}; }
  std::pair<std::string, bool> GetDefaultGrubConfigFilePath() override;
  std::string GetDiskLocation(const std::string&, const std::string&,
                              const std::string&) override {
    return "A";
  }
  std::string GetDiskPowerStatus(const std::string& uiSlot) override;
  Answer<std::string> GetDiskSlotFromIpmiInfo(const std::string& sensorId) override;
  std::string GetDiskTier(const std::string& devPath, const std::string& hctl) override;
  std::string GetDiskType(const std::string& devPath, const std::string& hctl,
                          const std::string& model) override;
  std::optional<FanInfo> GetFanInfo() override { return std::nullopt; }
  Answer<std::string> GetFanSlotFromIpmiInfo(const std::string& sensorId) override;
  std::optional<std::string> GetLocalSystemLedInfo() override { return std::nullopt; }
  MemoryLimitConfig GetMemoryLimitConfig() override;
  CountAndMinimum GetMemorySizeInGB() override { return {}; }
  std::vector<std::string> GetNicSlotOrder() override { return {}; }
  Answer<std::optional<NodePresence>> GetNodePresenceFromIpmiInfo(
      const ipmiutils::RemoteIpmi& remote) override;
  Answer<std::optional<NodePresence>> GetNodePresenceFromLocalIpmiInfo() override;
  std::string GetNodeSlot() override { return "1"; }
  bool GetPartitionMountPolicy() override { return false; }
  std::pair<bool, std::string> GetPartitionPreparePolicy() override { return {false, ""}; }
  std::optional<utils::PlatformFirmwareInfo> GetPlatformFirmwareInfo() override {
    return std::nullopt;
  }
  std::string GetPrimaryIfaceName() override { return "bond0"; }
  std::string GetProcessorSpeedFromSpec(const std::string&) override { return ""; }
  Answer<std::string> GetPsSlotFromIpmiInfo(const std::string& sensorId) override;
  std::optional<PsuInfo> GetPsuInfo() override { return std::nullopt; }
  std::optional<std::string> GetRemoteSystemLedInfo(const ipmiutils::RemoteIpmi&) override {
    return std::nullopt;
  }
  std::vector<std::string> GetSecondaryIfaceNames() override { return {}; }
  Answer<std::string> GetSensorNameFromIpmiInfo(const std::string& sensorName) override;
  bool HasUsbDisk() override { return false; }
  void InitDiskWhitelist() override {}
  bool IsServiceSupported(ServiceName service) override;
  utils::Err PerformFirstBootOp() override;
  utils::Err PrepareDisk(const std::string& devPath, const std::string& diskType) override;
  utils::Err PreparePartition(const std::string& partPath, const std::string& diskType) override;
  void RemoveDiskPathFromWhitelist(const std::string&) override {}
  utils::Err ResetBmc(bool cold, bool async) override;
  utils::Err SetDefaultHostname() override;
  void SetDiskHints(const DiskHints&) override {}
  utils::Err SetIpmiNetwork(const std::string& address, const std::string& netmask,
                            const std::string& gateway) override;
  bool ShouldRunAvahi() override { return false; }
  bool SupportDiskHints() override { return false; }
  utils::Err UpgradeAllPlatformFirmware() override { return {}; }
  utils::Err UpgradePlatformFirmware(const std::string&) override { return {}; }
  utils::Err ValidateDisks() override { return {}; }
  utils::Err ValidateIpmiPassword(const std::string& password) override;
};

// "VirtualCluster": the virtual base under its own name.
class PlatformVirtualCluster : public PlatformVirtual {
 public:
  std::string GetDiskTier(const std::string& devPath, const std::string& hctl) override;
};

}  // namespace velantra::hal
