#include "util/ipmiutils/ipmitool_sdr.h"

#include <glog/logging.h>

#include "util/ipmiutils/ipmitool_remote.h"
#include "util/utils/text_util.h"

namespace velantra::ipmiutils {
namespace {

std::pair<std::vector<IpmiSdrRecord>, Err> Parsed(const std::pair<std::string, Err>& run) {
  if (run.second) {
    LOG(INFO) << "Failed to get SDR entity: " << run.first << " " << run.second.text();
    return {{}, run.second};
  }
  return ParseIpmiSdrRecord(run.first);
}

std::pair<std::vector<IpmiSdrRecord>, Err> Local(int entity, const char* what) {
  LOG(INFO) << "Getting " << what << " info for node ...";
  return Parsed(RunTimed({"sdr", "entity", std::to_string(entity)}));
}

}  // namespace

const std::unordered_map<int64_t, IpmiEntityInfo>& EntityCatalogue() {
  static const auto* m = new std::unordered_map<int64_t, IpmiEntityInfo>{
      {3, {"Processor", 2}},         {4, {"Disk or Disk Bay", 1}},
      {7, {"System Board", 1}},      {8, {"Memory Module", 4}},
      {10, {"Power Supply", 2}},     {19, {"Power Supply", 2}},
      {15, {"Drive Backplane ", 2}}, {21, {"Power Management", 1}},
      {23, {"System Chassis", 1}},   {29, {"Fan Device", 1}},
      {32, {"Memory Device", 1}},    {34, {"BIOS", 1}},
      {44, {"I/O Module", 1}},       {46, {"Management Controller Firmware", 1}},
      {49, {"PCI Express Bus", 1}},
  };
  return *m;
}

std::pair<std::vector<std::string>, Err> ParseIpmiSdrOutputLine(const std::string& output_line) {
  auto pieces = utils::Split(output_line, "|", true, false);
  if (pieces.size() != 5) return {pieces, Err("IPMI agent is not reachable")};
  return {pieces, {}};
}

std::pair<std::vector<IpmiSdrRecord>, Err> ParseIpmiSdrRecord(const std::string& sdr_record_str) {
  std::vector<IpmiSdrRecord> records;
  for (const auto& line : OutputLines(sdr_record_str)) {
    if (line.empty()) continue;
    auto [p, err] = ParseIpmiSdrOutputLine(line);
    if (err) return {{}, err};
    records.push_back({p[0], p[2] == "ok", p[3], p[1], p[4]});
  }
  return {records, {}};
}

std::optional<IpmiSdrRecord> FindDataRecordByKey(const std::vector<IpmiSdrRecord>* records,
                                                 const std::string& key_name) {
  if (records == nullptr) return std::nullopt;
  for (const auto& r : *records) {
    if (r.Name == key_name) return r;
  }
  return std::nullopt;
}

std::pair<std::vector<IpmiSdrRecord>, Err> GetMotherboardInfo() { return Local(7, "motherboard"); }
std::pair<std::vector<IpmiSdrRecord>, Err> GetPowerSupplyInfo() {
  return Local(10, "power supply");
}
std::pair<std::vector<IpmiSdrRecord>, Err> GetPowerUnitInfo() { return Local(19, "power unit"); }
std::pair<std::vector<IpmiSdrRecord>, Err> GetFanInfo() { return Local(29, "fan device"); }

std::pair<std::vector<IpmiSdrRecord>, Err> RemoteIpmi::SdrEntity(int entity,
                                                                 const char* what) const {
  LOG(INFO) << "Getting " << what << " info for node " << String() << " ...";
  return Parsed(Run({"sdr", "entity", std::to_string(entity)}));
}

std::pair<std::string, Err> RemoteIpmi::GetSdrListAll() const {
  return Run({"sdr", "elist", "all"});
}

}  // namespace velantra::ipmiutils
