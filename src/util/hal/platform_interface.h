// The hardware platform interface: one implementation per chassis model and
// per cloud or virtual platform, chosen afresh on every call by the node's
// chassis model name or virtual product model. Implementations hold no
// state; each replaces only what its platform does differently from its
// base (PlatformPhysical or PlatformVirtual).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "configs/cluster_config.pb.h"
#include "util/hal/memory_limit.h"
#include "util/hal/product_models.h"
#include "util/ipmiutils/ipmitool_remote.h"
#include "util/utils/err.h"
#include "util/utils/firmware_info.h"

namespace velantra::hal {

struct Fan {
  std::string Slot, Rpm, State;
  bool operator==(const Fan&) const = default;
};
struct FanInfo {
  uint32_t NumOfFan = 0;
  std::vector<Fan> FanList;
};
struct Psu {
  std::string Slot, Watts, State, Msg;
  bool operator==(const Psu&) const = default;
};
struct PsuInfo {
  uint32_t NumOfPsu = 0;
  std::vector<Psu> PsuList;
};
struct NodePresence {
  std::map<uint32_t, bool> SlotMap;
};

using ServiceName = configs::ClusterConfigProto::Bulletin::ServiceName;
using DiskHints = std::unordered_map<std::string, std::vector<std::string>>;

// A string answer, or the error of a platform that cannot give one.
template <typename T>
using Answer = std::pair<T, utils::Err>;

// The operations in their slot order (alphabetical by name).
class PlatformInterface {
 public:
  virtual ~PlatformInterface() = default;

  virtual void AddDiskPathIntoWhitelist(const std::string& diskPath) = 0;
  virtual bool CanLaunchVelantraServiceAsVM() = 0;
  virtual utils::Err CheckBootDiskHealth() = 0;
  // The threshold applied (0 where none applies).
  virtual Answer<float> CheckSsdHddRatio() = 0;
  virtual utils::Err CleanupIscsiFolders() = 0;
  virtual utils::Err ConfigureNetworkPostBoot() = 0;
  virtual void ControlDiskLocatorLed(const std::string& uiSlot, bool on) = 0;
  virtual void ControlDiskPower(const std::string& uiSlot, bool on) = 0;
  virtual void DoPlatformSpecificPostUpgrade() = 0;
  virtual void DoPlatformSpecificPreUpgrade(const std::string& newRootMountPath) = 0;
  virtual int64_t GenerateNodeId() = 0;
  virtual uint32_t GetActiveIpmiSessions(const ipmiutils::RemoteIpmi& remote) = 0;
  virtual std::string GetChassisSerial() = 0;
  virtual std::string GetChassisVendor() = 0;
  virtual std::string GetVelantraChassisSerial() = 0;
  virtual std::string GetVelantraNodeSerial() = 0;
  // Core count and the platform's minimum (0 where it sets none).
  struct CountAndMinimum {
    int64_t count = 0;
    int64_t minimum = 0;
    utils::Err err;
  };
  virtual CountAndMinimum GetCpuCoreCount() = 0;
  // The path, and whether it is the serial-console file of physical nodes.
  virtual std::pair<std::string, bool> GetDefaultGrubConfigFilePath() = 0;
  // "A" when the platform cannot tell.
  virtual std::string GetDiskLocation(const std::string& devPath, const std::string& serial,
                                      const std::string& diskType) = 0;
  virtual std::string GetDiskPowerStatus(const std::string& uiSlot) = 0;
  virtual Answer<std::string> GetDiskSlotFromIpmiInfo(const std::string& sensorId) = 0;
  virtual std::string GetDiskTier(const std::string& devPath, const std::string& hctl) = 0;
  virtual std::string GetDiskType(const std::string& devPath, const std::string& hctl,
                                  const std::string& model) = 0;
  virtual std::optional<FanInfo> GetFanInfo() = 0;
  virtual Answer<std::string> GetFanSlotFromIpmiInfo(const std::string& sensorId) = 0;
  virtual std::optional<std::string> GetLocalSystemLedInfo() = 0;
  virtual MemoryLimitConfig GetMemoryLimitConfig() = 0;
  // Memory in GB and the platform's minimum (0 where it sets none).
  virtual CountAndMinimum GetMemorySizeInGB() = 0;
  virtual std::vector<std::string> GetNicSlotOrder() = 0;
  virtual Answer<std::optional<NodePresence>> GetNodePresenceFromIpmiInfo(
      const ipmiutils::RemoteIpmi& remote) = 0;
  virtual Answer<std::optional<NodePresence>> GetNodePresenceFromLocalIpmiInfo() = 0;
  virtual std::string GetNodeSlot() = 0;
  virtual bool GetPartitionMountPolicy() = 0;
  virtual std::pair<bool, std::string> GetPartitionPreparePolicy() = 0;
  virtual std::optional<utils::PlatformFirmwareInfo> GetPlatformFirmwareInfo() = 0;
  virtual std::string GetPrimaryIfaceName() = 0;
  virtual std::string GetProcessorSpeedFromSpec(const std::string& cpuVersion) = 0;
  virtual Answer<std::string> GetPsSlotFromIpmiInfo(const std::string& sensorId) = 0;
  virtual std::optional<PsuInfo> GetPsuInfo() = 0;
  virtual std::optional<std::string> GetRemoteSystemLedInfo(
      const ipmiutils::RemoteIpmi& remote) = 0;
  virtual std::vector<std::string> GetSecondaryIfaceNames() = 0;
  virtual Answer<std::string> GetSensorNameFromIpmiInfo(const std::string& sensorName) = 0;
  virtual bool HasUsbDisk() = 0;
  virtual void InitDiskWhitelist() = 0;
  virtual bool IsServiceSupported(ServiceName service) = 0;
  virtual utils::Err PerformFirstBootOp() = 0;
  virtual utils::Err PrepareDisk(const std::string& devPath, const std::string& diskType) = 0;
  virtual utils::Err PreparePartition(const std::string& partPath,
                                      const std::string& diskType) = 0;
  virtual void RemoveDiskPathFromWhitelist(const std::string& diskPath) = 0;
  virtual utils::Err ResetBmc(bool cold, bool async) = 0;
  virtual utils::Err SetDefaultHostname() = 0;
  virtual void SetDiskHints(const DiskHints& hints) = 0;
  virtual utils::Err SetIpmiNetwork(const std::string& address, const std::string& netmask,
                                    const std::string& gateway) = 0;
  virtual bool ShouldRunAvahi() = 0;
  virtual bool SupportDiskHints() = 0;
  virtual utils::Err UpgradeAllPlatformFirmware() = 0;
  virtual utils::Err UpgradePlatformFirmware(const std::string& firmware) = 0;
  virtual utils::Err ValidateDisks() = 0;
  virtual utils::Err ValidateIpmiPassword(const std::string& password) = 0;
};

using PlatformFactory = std::function<std::unique_ptr<PlatformInterface>()>;

// Registers (or with an empty factory removes) an implementation for a
// chassis model name; it takes precedence over the built-in table.
void RegisterPlatform(const std::string& chassisModel, PlatformFactory factory);

// A row of the built-in selection table. `impl` is the implementation's
// type name; rows whose implementation is not built yet select
// PlatformUnknown and say so in `pending`.
struct PlatformRow {
  const char* name;
  const char* impl;
  bool pending;
};
const std::vector<PlatformRow>& ChassisPlatformTable();

// A new implementation for the chassis model; an unknown name is logged as
// "Unknown Platform:" and gives PlatformUnknown. Never null.
std::unique_ptr<PlatformInterface> getPlatformInterface(const std::string& chassisModel);
// A new implementation for a virtual product model, or null (also for a
// non-virtual record and for models found by chassis model name).
std::unique_ptr<PlatformInterface> GetPlatformInterfaceFromVirtualProductModel(
    const ProductModelIDDef* id);
// The current node's: by its virtual product model, else by its chassis.
std::unique_ptr<PlatformInterface> GetPlatformInterfaceFromProductOrChassisModel();

std::string getChassisSerial(const std::string& chassisModel);
std::string getVelantraChassisSerial(const std::string& chassisModel);
std::string getVelantraNodeSerial(const std::string& chassisModel);
std::string getNodeSlot(const std::string& chassisModel);
// The cached tier first, unless the platform answers from disk hints.
std::string getDiskTier(const std::string& chassisModel, const std::string& devPath,
                        const std::string& hctl, const std::string& serial);
std::string getDiskType(const std::string& chassisModel, const std::string& devPath,
                        const std::string& hctl, const std::string& model);
std::string getDiskLocation(const std::string& chassisModel, const std::string& devPath,
                            const std::string& serial, const std::string& diskType);

// The current node's, through its chassis model's implementation.
std::string GetChassisSerial();
std::string GetNodeSlot();
std::vector<std::string> GetSecondaryIfaceNames();

// The current product model's id; an error is a fatal stop.
int32_t GetCurrentProductModelID();
// The current product model's IsVirtual (detecting it when there is no id
// file); an error is a fatal stop.
bool IsVirtualPlatform();
// Product models 58 and 326 to 329.
bool IsGenericPhysicalPlatform();
bool IsGenericPhysicalProductModel(int32_t id);
// Whether the baseboard is one of the appliance line's own boards; false
// when the baseboard cannot be read.
bool IsVelantraBaseboard();
bool IsVelantraBaseboardName(const std::string& productName);
bool IsIntelPlatform();
bool IsFujitsuPlatform();
// The first non-empty hardware address of the host's interfaces in their
// index order, "None" without one.
std::string getChassisSerialVirtual();
// "<product>-<recorded chassis serial without colons>-<platform>".
utils::Err SetDezozozIdizaveDefaultHostname(const std::string& productName,
                                            const std::string& platformName);
// The flag default_ipmi_lan_channel when set, else "3" on Intel platforms,
// "2" on Fujitsu platforms, else "1".
std::string GetDefaultIpmiLanChannel();

}  // namespace velantra::hal
