/*
 * Answers hardware questions for generic servers and for nodes whose chassis model has no
 * implementation. Serial and vendor go through one helper that tries four hardware sources in
 * turn, while LED, fan and power supply requests are just logged. The unknown platform hands its
 * disk tier and primary interface to shared helpers.
 */
#include "util/hal/platform_generic.h"

#include <glog/logging.h>

#include "util/hal/disk_kinds.h"
#include "util/hal/network_config.h"
#include "util/ipmiutils/ipmitool_local.h"
#include "util/utils/smbios_info.h"

namespace velantra::hal {
namespace {

// The first non-empty of the SMBIOS chassis, FRU 0, SMBIOS system and
// baseboard values.
std::string FirstOf(std::string utils::ChassisInfo::*chassis,
                    std::string ipmiutils::IpmiFruInfo::*fru, std::string utils::SystemInfo::*sys,
                    std::string utils::BaseboardInfo::*board) {
  // Each source is read only when the ones before it failed or held an empty value, so the IPMI
  // tool isn't asked if the SMBIOS chassis record has the answer. The member pointers pick the
  // field: an empty chassis serial and a FRU serial of "A1" give "A1".
  if (auto [c, err] = utils::GetChassisInfo(); !err && !(c.*chassis).empty()) return c.*chassis;
  if (auto [f, err] = ipmiutils::GetIpmiFruInfo(0); !err && !(f.*fru).empty()) return f.*fru;
  if (auto [s, err] = utils::GetSystemInfo(); !err && !(s.*sys).empty()) return s.*sys;
  if (auto [b, err] = utils::GetBaseboardInfo(); !err && !(b.*board).empty()) return b.*board;
  // Empty means that no source had a value; no error reaches the caller.
  return "";
}

}  // namespace

void PlatformGenericPhysical::ControlDiskLocatorLed(const std::string&, bool) {
  LOG(INFO) << "Control disk LED is not supported by generic physical platforms.";
}

std::string PlatformGenericPhysical::GetChassisSerial() {
  return FirstOf(&utils::ChassisInfo::SerialNumber, &ipmiutils::IpmiFruInfo::ChassisSerial,
                 &utils::SystemInfo::SerialNumber, &utils::BaseboardInfo::SerialNumber);
}

std::string PlatformGenericPhysical::GetChassisVendor() {
  return FirstOf(&utils::ChassisInfo::Manufacturer, &ipmiutils::IpmiFruInfo::ProductMfg,
                 &utils::SystemInfo::Manufacturer, &utils::BaseboardInfo::Manufacturer);
}

std::optional<FanInfo> PlatformGenericPhysical::GetFanInfo() {
  LOG(INFO) << "Get Fan info is not supported by generic physical platforms.";
  // No value, as opposed to a record with zero fans.
  return std::nullopt;
}

std::optional<PsuInfo> PlatformGenericPhysical::GetPsuInfo() {
  LOG(INFO) << "Get PSU info is not supported by generic physical platforms.";
  return std::nullopt;
}

std::string PlatformGenericPhysical::GetNodeSlot() {
  // The match is exact: "Slot 02" and "Node 2" both give "2", but "Slot 2" isn't in the table and
  // falls through to "1".
  static const std::map<std::string, std::string> kSlots = {
      {"Slot 01", "1"}, {"Slot 02", "2"}, {"Slot 03", "3"}, {"Slot 04", "4"},
      {"Node 1", "1"},  {"Node 2", "2"},  {"Node 3", "3"},  {"Node 4", "4"}};
  auto [board, err] = utils::GetBaseboardInfo();
  if (!err) {
    if (auto it = kSlots.find(board.LocationInChassis); it != kSlots.end()) return it->second;
  }
  // Also the answer when the baseboard record can't be read.
  return "1";
}

std::pair<std::string, bool> PlatformUnknown::GetDefaultGrubConfigFilePath() {
  return {std::string(kGrubConfDir) + "/grub.ttyS0", true};
}

std::string PlatformUnknown::GetDiskTier(const std::string& devPath, const std::string& hctl) {
  return getDiskTierDefault(devPath, hctl);
}

// Calls a different function, whose name differs from this method's in the first letter's case.
std::string PlatformUnknown::GetPrimaryIfaceName() { return getPrimaryIfaceName(); }

}  // namespace velantra::hal
