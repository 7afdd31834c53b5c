// The base of every physical chassis implementation. It leaves the chassis
// serial and vendor and the fan and power-supply readings to each chassis.
#pragma once

#include "util/hal/platform_interface.h"

namespace velantra::hal {

inline constexpr char kGrubConfDir[] = "/home/velantra/software/trevo/conf";
// The lowest accepted length: 8 characters pass and 7 are refused unless the skip flag is set. The
// comment on ValidateIpmiPassword repeats the number, so change both together.
inline constexpr int kMinIpmiPasswordLength = 8;

// The slot of a sensor id in the chassis definition's table; a miss is
// logged and answers the id itself. Chassis platforms fall back on these.
Answer<std::string> getDiskSlotFromIpmiInfoDefault(const std::string& sensorId);
Answer<std::string> getFanSlotFromIpmiInfoDefault(const std::string& sensorId);
Answer<std::string> getPsSlotFromIpmiInfoDefault(const std::string& sensorId);

// The inline bodies are neutral answers: success, zero, false, nullopt or nothing done. A chassis
// that inherits one reports no error, so a caller can't tell "not implemented here" from "nothing
// to do". Override the method where that difference matters.
class PlatformPhysical : public PlatformInterface {
 public:
  // The base keeps no whitelist: this, InitDiskWhitelist and RemoveDiskPathFromWhitelist all do
  // nothing. A chassis that keeps one should override the three together, or paths would be added
  // and never dropped.
  void AddDiskPathIntoWhitelist(const std::string&) override {}
  bool CanLaunchVelantraServiceAsVM() override;
  // A default-built Err tests false, which is success, so without an override the boot disk is
  // reported healthy and nothing is read from it.
  utils::Err CheckBootDiskHealth() override { return {}; }
  Answer<float> CheckSsdHddRatio() override;
  utils::Err CleanupIscsiFolders() override;
  utils::Err ConfigureNetworkPostBoot() override { return {}; }
  void ControlDiskLocatorLed(const std::string& uiSlot, bool on) override;
  void ControlDiskPower(const std::string& uiSlot, bool on) override;
  void DoPlatformSpecificPostUpgrade() override {}
  void DoPlatformSpecificPreUpgrade(const std::string& newRootMountPath) override;
  int64_t GenerateNodeId() override;
  // Answers 0 without asking the remote side, so 0 here means "not counted" as well as "no
  // sessions".
  uint32_t GetActiveIpmiSessions(const ipmiutils::RemoteIpmi&) override { return 0; }
  std::string GetVelantraChassisSerial() override;
  std::string GetVelantraNodeSerial() override;
  // Count 0, minimum 0 and no error. A caller that compares the two sees 0 >= 0, so the core count
  // can't fail a chassis that keeps this default.
  CountAndMinimum GetCpuCoreCount() override { return {}; }
  std::pair<std::string, bool> GetDefaultGrubConfigFilePath() override;
  std::string GetDiskLocation(const std::string& devPath, const std::string& serial,
                              const std::string& diskType) override;
  std::string GetDiskPowerStatus(const std::string& uiSlot) override;
  Answer<std::string> GetDiskSlotFromIpmiInfo(const std::string& sensorId) override;
  std::string GetDiskTier(const std::string& devPath, const std::string& hctl) override;
  std::string GetDiskType(const std::string& devPath, const std::string& hctl,
                          const std::string& model) override;
  Answer<std::string> GetFanSlotFromIpmiInfo(const std::string& sensorId) override;
  // nullopt says there is no LED information at all, which a caller can tell apart from an empty
  // string.
  std::optional<std::string> GetLocalSystemLedInfo() override { return std::nullopt; }
  MemoryLimitConfig GetMemoryLimitConfig() override;
  CountAndMinimum GetMemorySizeInGB() override;
  std::vector<std::string> GetNicSlotOrder() override;
  // Two layers: the Answer carries an error and the optional carries the presence. The empty
  // braces mean no error and no presence, so test the error first and then the optional.
  Answer<std::optional<NodePresence>> GetNodePresenceFromIpmiInfo(
      const ipmiutils::RemoteIpmi&) override {
    return {};
  }
  Answer<std::optional<NodePresence>> GetNodePresenceFromLocalIpmiInfo() override { return {}; }
  // The slot is text, not a number. Nodes that share a chassis would all answer "1" here, so such
  // a chassis needs its own override.
  std::string GetNodeSlot() override { return "1"; }
  bool GetPartitionMountPolicy() override { return false; }
  std::pair<bool, std::string> GetPartitionPreparePolicy() override { return {true, ""}; }
  std::optional<utils::PlatformFirmwareInfo> GetPlatformFirmwareInfo() override {
    return std::nullopt;
  }
  std::string GetPrimaryIfaceName() override;
  std::string GetProcessorSpeedFromSpec(const std::string& cpuVersion) override;
  Answer<std::string> GetPsSlotFromIpmiInfo(const std::string& sensorId) override;
  std::optional<std::string> GetRemoteSystemLedInfo(const ipmiutils::RemoteIpmi&) override {
    return std::nullopt;
  }
  std::vector<std::string> GetSecondaryIfaceNames() override;
  // Hands the name back unchanged with an empty error: "FAN1" gives "FAN1". Override it where the
  // reported name differs from the one wanted.
  Answer<std::string> GetSensorNameFromIpmiInfo(const std::string& sensorName) override {
    return {sensorName, {}};
  }
  bool HasUsbDisk() override { return false; }
  void InitDiskWhitelist() override {}
  bool IsServiceSupported(ServiceName service) override;
  utils::Err PerformFirstBootOp() override { return {}; }
  utils::Err PrepareDisk(const std::string& devPath, const std::string& diskType) override;
  utils::Err PreparePartition(const std::string& partPath, const std::string& diskType) override;
  void RemoveDiskPathFromWhitelist(const std::string&) override {}
  utils::Err ResetBmc(bool cold, bool async) override;
  utils::Err SetDefaultHostname() override;
  // Drops the hints, which agrees with SupportDiskHints answering false. Override both or neither,
  // or hints would be accepted and lost.
  void SetDiskHints(const DiskHints&) override {}
  utils::Err SetIpmiNetwork(const std::string& address, const std::string& netmask,
                            const std::string& gateway) override;
  bool ShouldRunAvahi() override { return true; }
  bool SupportDiskHints() override { return false; }
  // Reports success with no firmware touched, as does UpgradePlatformFirmware, whatever name it is
  // given.
  utils::Err UpgradeAllPlatformFirmware() override { return {}; }
  utils::Err UpgradePlatformFirmware(const std::string&) override { return {}; }
  utils::Err ValidateDisks() override;
  // Refuses the empty password, and one shorter than 8 characters unless
  // skip_strong_ipmi_password_check is set.
  utils::Err ValidateIpmiPassword(const std::string& password) override;
};

// The shared steps of several chassis.
utils::Err setIpmiNetworkDefault(const std::string& address, const std::string& netmask,
                                 const std::string& gateway);
std::string getProcessorSpeedFromSpecDefault(const std::string& cpuVersion);
// Format "%q" of an integer: a single-quoted character literal.
std::string QuoteRune(int value);

}  // namespace velantra::hal
