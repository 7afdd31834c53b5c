// The hardware platform interface as the hardware model database calls it:
// one implementation per chassis model, chosen by the chassis model name.
// Implementations register a factory under their chassis model name; a
// name without one gets the implementation for unknown platforms.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "util/utils/err.h"

namespace velantra::hal {

// The operations below answer as the implementation for unknown platforms
// does; implementations replace what their platform knows better.
class PlatformInterface {
 public:
  virtual ~PlatformInterface() = default;

  virtual std::string GetChassisSerial() { return ""; }
  virtual std::string GetVelantraChassisSerial() { return ""; }
  virtual std::string GetVelantraNodeSerial() { return ""; }
  virtual std::string GetNodeSlot() { return "1"; }
  // "A" when the platform cannot tell.
  virtual std::string GetDiskLocation(const std::string& devPath, const std::string& serial,
                                      const std::string& diskType);
  // "INVALID" where a tier cannot be decided.
  virtual std::string GetDiskTier(const std::string& devPath, const std::string& hctl);
  virtual std::string GetDiskType(const std::string& devPath, const std::string& hctl,
                                  const std::string& model);
  virtual utils::Err UpgradePlatformFirmware(const std::string& firmware);
};

using PlatformFactory = std::function<std::unique_ptr<PlatformInterface>()>;

// Registers (or with an empty factory removes) the implementation of a
// chassis model.
void RegisterPlatform(const std::string& chassisModel, PlatformFactory factory);

// A new implementation for the chassis model; an unknown name is logged as
// "Unknown Platform:" and gives the one for unknown platforms.
std::unique_ptr<PlatformInterface> getPlatformInterface(const std::string& chassisModel);

std::string getChassisSerial(const std::string& chassisModel);
std::string getVelantraChassisSerial(const std::string& chassisModel);
std::string getVelantraNodeSerial(const std::string& chassisModel);
std::string getNodeSlot(const std::string& chassisModel);
std::string getDiskTier(const std::string& chassisModel, const std::string& devPath,
                        const std::string& hctl, const std::string& serial);
std::string getDiskType(const std::string& chassisModel, const std::string& devPath,
                        const std::string& hctl, const std::string& model);
std::string getDiskLocation(const std::string& chassisModel, const std::string& devPath,
                            const std::string& serial, const std::string& diskType);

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
// The flag default_ipmi_lan_channel when set, else "3" on Intel platforms,
// "2" on Fujitsu platforms, else "1".
std::string GetDefaultIpmiLanChannel();

}  // namespace velantra::hal
