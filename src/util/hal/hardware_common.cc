#include "util/hal/hardware_common.h"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include <json/reader.h>

#include <glog/logging.h>

#include "configs/node_config.pb.h"
#include "util/hal/hal_flags.h"
#include "util/utils/json_fields.h"
#include "util/utils/node_root.h"
#include "util/utils/exec_utils.h"

namespace velantra::hal {
namespace {

std::string JoinPath(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

// The record's fields with their keys, in file order.
template <typename R, typename F>
void ForEachField(R& info, F f) {
  f("chassisType", info.ChassisType);
  f("chassisModel", info.ChassisModel);
  f("velantraChassisSerial", info.VelantraChassisSerial);
  f("chassisSerial", info.ChassisSerial);
  f("velantraNodeSerial", info.VelantraNodeSerial);
  f("nodeSerial", info.NodeSerial);
  f("nodeModel", info.NodeModel);
  f("maxSlots", info.MaxSlots);
  f("slotNumber", info.SlotNumber);
  f("ipmiLanChannel", info.IpmiLanChannel);
  f("productModel", info.ProductModel);
  f("productModelType", info.ProductModelType);
  f("hbaModel", info.HbaModel);
}

}  // namespace

utils::OrderedJson HardwareInfo::ToJson() const {
  auto o = utils::OrderedJson::Object();
  ForEachField(*this, [&](const char* key, const std::string& v) { o.Add(key, Json::Value(v)); });
  return o;
}

utils::Err HardwareInfo::FromJson(const Json::Value& v) {
  utils::Err err;
  if (!v.isObject()) return utils::Err("the hardware record is not a JSON object");
  utils::JsonIn in(v, "hardware", &err);
  ForEachField(*this, [&](const char* key, std::string& out) { in.Text(key, out); });
  return err;
}

HardwareInfo NewUnknownHardware() {
  return {.ChassisType = "UnknownChassisVendor",
          .ChassisModel = "UnknownChassisModel",
          .VelantraChassisSerial = "UNKNOWN-VELANTRA-CHASSIS-SERIAL",
          .ChassisSerial = "UNKNOWN-CHASSIS-SERIAL",
          .VelantraNodeSerial = "UNKNOWN-VELANTRA-NODE-SERIAL",
          .NodeSerial = "UNKNOWN-BASEBOARD-SERIAL",
          .NodeModel = "UnknownBaseboardModel",
          .MaxSlots = "1",
          .SlotNumber = "1",
          .IpmiLanChannel = "",
          .ProductModel = "Unknown Platform",
          .ProductModelType = "UnknownNode",
          .HbaModel = "UnknownHbaModel"};
}

std::string GetHardwareJsonFilePath() { return JoinPath(FLAGS_database_dir, "hardware.json"); }

std::string GetDiskTierJsonFilePath() {
  return JoinPath(JoinPath(configs::NodeConfigProto().data_dirpath(), "kavix"), "disk_tiers.json");
}

std::string GetDiskConfigJsonFilePath() {
  return JoinPath(JoinPath(configs::NodeConfigProto().data_dirpath(), "kavix"), "disk_config.json");
}

std::pair<HardwareInfo, utils::Err> GetHardwareInfo() {
  const std::string path = GetHardwareJsonFilePath();
  struct stat st;
  if (::stat(utils::NodePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return {NewUnknownHardware(), {}};
  }
  auto [text, err] = utils::ReadFile(path);
  if (err) return {{}, utils::Err("Could not read hardware JSON file " + err.text() + "\n")};
  Json::CharReaderBuilder builder;
  Json::Value v;
  std::string errs;
  std::istringstream in(text);
  HardwareInfo info;
  if (!Json::parseFromStream(builder, in, &v, &errs)) {
    return {info, utils::Err("Error while unmarshalling hardware JSON contents " + errs + "\n")};
  }
  if (utils::Err e = info.FromJson(v)) {
    return {info, utils::Err("Error while unmarshalling hardware JSON contents " + e.text() + "\n")};
  }
  return {info, {}};
}

HardwareInfo GetHardwareInfoOrPanic() {
  auto [info, err] = GetHardwareInfo();
  if (err) throw utils::FatalStop(err.text());
  return info;
}

namespace {
// A damaged file is outside input: the queries report it and answer as for
// unknown hardware instead of stopping the process.
HardwareInfo HardwareInfoOrUnknown() {
  auto [info, err] = GetHardwareInfo();
  if (!err) return info;
  LOG(ERROR) << utils::TrimWhitespace(err.text());
  return NewUnknownHardware();
}
}  // namespace

ChassisModelEnum FindHardwareModel() {
  return ConvertChassisModelNameToEnum(HardwareInfoOrUnknown().ChassisModel);
}

std::string GetIpmiLanChannel() { return HardwareInfoOrUnknown().IpmiLanChannel; }

std::string GetVelantraChassisSerialNumber() {
  return HardwareInfoOrUnknown().VelantraChassisSerial;
}

bool IsSorvikVE() { return FindHardwareModel() == KChassisEnumSorvikVE; }
bool IsSorvikHyperv() { return FindHardwareModel() == KChassisEnumSorvikHyperv; }
bool IsSorvikAWS() { return FindHardwareModel() == KChassisEnumSorvikAWS; }
bool IsSorvikAzure() { return FindHardwareModel() == KChassisEnumSorvikAzure; }
bool IsSorvikVariant() { return IsSorvikVE() || IsSorvikHyperv() || IsSorvikAWS() || IsSorvikAzure(); }

bool IsMicrosoftCloud() {
  const auto m = FindHardwareModel();
  return m == KChassisEnumVelantraOnAzure || m == KChassisEnumSorvikAzure;
}
bool IsGoogleCloud() { return FindHardwareModel() == KChassisEnumVelantraOnGcp; }
bool IsGoogleCloudNextGen() { return FindHardwareModel() == KChassisEnumVelantraOnGcpNextGen; }
bool IsAmazonCloud() {
  const auto m = FindHardwareModel();
  return m == KChassisEnumVelantraOnAws || m == KChassisEnumSorvikAWS;
}
bool IsCloudVariant() {
  return IsMicrosoftCloud() || IsGoogleCloud() || IsGoogleCloudNextGen() || IsAmazonCloud();
}

bool IsTarquelOnPremOnEsx() { return FindHardwareModel() == KChassisEnumTarquelOnPremEsx; }
bool IsTarquelOnPremOnKvm() { return FindHardwareModel() == KChassisEnumTarquelOnPremKvm; }
bool IsTarquelOnPremVariant() { return IsTarquelOnPremOnEsx() || IsTarquelOnPremOnKvm(); }

void WriteHardwareInfoIntoJsonFile(const HardwareInfo& info) {
  if (!utils::DirExists(FLAGS_database_dir)) utils::CreateDir(FLAGS_database_dir);
  if (utils::Err err = utils::WriteDataToJsonFile(GetHardwareJsonFilePath(), info)) {
    throw utils::FatalStop(err.text());
  }
}

}  // namespace velantra::hal
