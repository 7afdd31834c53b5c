// Fan and power-supply readings from the node's BMC: one sensor listing per
// call, then one lookup per entry of a fixed per-chassis table. The chassis
// classes differ only in the settings below.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/hal/platform_interface.h"
#include "util/ipmiutils/ipmitool_sdr.h"

namespace velantra::hal {

// Lists the sensor records of one IPMI entity.
using SdrSource = std::pair<std::vector<ipmiutils::IpmiSdrRecord>, utils::Err> (*)();

struct FanReading {
  SdrSource source = &ipmiutils::GetFanInfo;
  std::vector<std::string> names;
  // The record name; "%s" takes the fan name.
  std::string format = "%s";
  bool logFailure = false;
};

enum class PsuReadingKind {
  kSingleRecord,     // one record: state and watts
  kStatusAndPower,   // state from the status record, watts from the power one
  kStatusAndInput,   // as above, but a found input record also sets the state
};

struct PsuReading {
  SdrSource source = &ipmiutils::GetPowerSupplyInfo;
  PsuReadingKind kind = PsuReadingKind::kSingleRecord;
  std::vector<std::string> slots;
  std::string format;       // the single record, or the status record
  std::string powerFormat;  // the power or input record (two-record kinds)
  bool logFailure = false;
};

// Absent when the listing fails; otherwise one entry per table name, in
// table order, empty where no record matched.
std::optional<FanInfo> ReadFans(const FanReading& settings);
std::optional<PsuInfo> ReadPsus(const PsuReading& settings);

// The settings of a chassis class; absent readings mean the class asks the
// BMC nothing and answers absent.
struct SensorReadingRow {
  const char* platform;
  std::optional<FanReading> fans;
  std::optional<PsuReading> psus;
};
const std::vector<SensorReadingRow>& SensorReadingTable();
// Null for a class that is not in the table.
const SensorReadingRow* SensorReadingOf(std::string_view platform);

// The shared routines of the Intel 2U four-node chassis (Haswell, Ivybridge).
std::optional<FanInfo> getFanInfoForIntel2U4N();
std::optional<PsuInfo> getPsuInfoForIntel2U4N();

}  // namespace velantra::hal
