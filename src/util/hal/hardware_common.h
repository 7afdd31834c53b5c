// The node's hardware identity file, hardware.json, and the small queries
// the platforms ask of it.
#pragma once

#include <string>
#include <utility>

#include <json/value.h>

#include "util/hal/chassis_models.h"
#include "util/utils/err.h"
#include "util/utils/file_util.h"

namespace velantra::hal {

struct HardwareInfo {
  std::string ChassisType;
  std::string ChassisModel;
  std::string VelantraChassisSerial;
  std::string ChassisSerial;
  std::string VelantraNodeSerial;
  std::string NodeSerial;
  std::string NodeModel;
  std::string MaxSlots;
  std::string SlotNumber;
  std::string IpmiLanChannel;
  std::string ProductModel;
  std::string ProductModelType;
  std::string HbaModel;

  bool operator==(const HardwareInfo&) const = default;
  utils::OrderedJson ToJson() const;
  // A value that is not a string is an error.
  utils::Err FromJson(const Json::Value& v);
};

// What a node without the file reports.
HardwareInfo NewUnknownHardware();

// The file's path: `database_dir`/hardware.json, for reading and writing
// alike (so a node with another directory reads what it wrote).
std::string GetHardwareJsonFilePath();
std::string GetDiskTierJsonFilePath();
std::string GetDiskConfigJsonFilePath();

// The file's record; the unknown record when there is no file.
std::pair<HardwareInfo, utils::Err> GetHardwareInfo();
// A read error is a fatal stop. The queries below instead log it and
// answer as for unknown hardware.
HardwareInfo GetHardwareInfoOrPanic();
ChassisModelEnum FindHardwareModel();
std::string GetIpmiLanChannel();
std::string GetVelantraChassisSerialNumber();

bool IsSorvikVE();
bool IsSorvikHyperv();
bool IsSorvikAWS();
bool IsSorvikAzure();
bool IsSorvikVariant();
bool IsMicrosoftCloud();
bool IsGoogleCloud();
bool IsGoogleCloudNextGen();
bool IsAmazonCloud();
bool IsCloudVariant();
bool IsTarquelOnPremOnEsx();
bool IsTarquelOnPremOnKvm();
bool IsTarquelOnPremVariant();

// Writes the record whole (creating `database_dir`); a failure is a fatal
// stop.
void WriteHardwareInfoIntoJsonFile(const HardwareInfo& info);

}  // namespace velantra::hal
