// Sensor data records of one IPMI entity, from "sdr entity" table lines,
// and the catalogue of entity ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/ipmiutils/ipmitool_generic.h"

namespace velantra::ipmiutils {

struct IpmiSdrRecord {
  std::string Name;
  bool Status = false;  // the status column is "ok"
  std::string Value;    // entity id and instance
  std::string Sensor;   // sensor number
  std::string Description;  // reading
  bool operator==(const IpmiSdrRecord&) const = default;
};

struct IpmiEntityInfo {
  std::string Name;
  int64_t Instances = 0;
};

const std::unordered_map<int64_t, IpmiEntityInfo>& EntityCatalogue();

// The "|"-separated pieces, trimmed; other than 5 is the error "IPMI agent
// is not reachable".
std::pair<std::vector<std::string>, Err> ParseIpmiSdrOutputLine(const std::string& output_line);
std::pair<std::vector<IpmiSdrRecord>, Err> ParseIpmiSdrRecord(const std::string& sdr_record_str);
std::optional<IpmiSdrRecord> FindDataRecordByKey(const std::vector<IpmiSdrRecord>* records,
                                                 const std::string& key_name);

// The node's own BMC.
std::pair<std::vector<IpmiSdrRecord>, Err> GetMotherboardInfo();
std::pair<std::vector<IpmiSdrRecord>, Err> GetPowerSupplyInfo();
std::pair<std::vector<IpmiSdrRecord>, Err> GetPowerUnitInfo();
std::pair<std::vector<IpmiSdrRecord>, Err> GetFanInfo();

}  // namespace velantra::ipmiutils
