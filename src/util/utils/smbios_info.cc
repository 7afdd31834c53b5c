/*
 * Collects hardware facts by running dmidecode through SudoExecute and parsing its text.
 * ParseDmidecode turns a report into records, Query keeps those of one type, and Fill copies named
 * properties into the string fields of a result struct. Baseboard, system, chassis and BIOS take
 * the first matching record, while processors and memory modules give one entry per record. A Dell
 * baseboard needs up to two further runs to find its model name.
 */
#include "util/utils/smbios_info.h"

#include <cctype>
#include <cstdio>
#include <iostream>
#include <map>

#include <glog/logging.h>

#include "util/utils/exec_utils.h"
#include "util/utils/text_util.h"

namespace velantra::utils {
namespace {

bool IsHexByte(const std::string& w) {
  // The casts matter because isxdigit is undefined for a negative char.
  return w.size() == 2 && std::isxdigit(static_cast<unsigned char>(w[0])) &&
         std::isxdigit(static_cast<unsigned char>(w[1]));
}

// "Handle 0x0002, DMI type 2, 15 bytes" -> handle and type.
bool ParseHandleLine(const std::string& line, DmiRecord& r) {
  if (!line.starts_with("Handle ")) return false;
  const size_t comma = line.find(',');
  if (comma == std::string::npos) return false;
  // 7 is the length of "Handle ". In the example above the comma is at 13, so the 6 characters
  // "0x0002" are taken.
  r.handle = line.substr(7, comma - 7);
  const size_t at = line.find("DMI type ", comma);
  if (at == std::string::npos) return false;
  int type = 0;
  size_t i = at + 9;
  bool digits = false;
  // The limit on type ends the loop once the value reaches 1000, so it stays below 10000 and a
  // long run of digits cannot overflow the int.
  for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && type < 1000; ++i) {
    type = type * 10 + (line[i] - '0');
    digits = true;
  }
  if (!digits) return false;
  r.type = type;
  return true;
}

// Runs dmidecode for `type_word` and returns its records of `type`.
std::pair<std::vector<DmiRecord>, Err> Query(const std::string& type_word, int type) {
  ExecResult r = SudoExecute(kDmidecode, {"-t", type_word});
  if (r.err) return {{}, r.err};
  std::vector<DmiRecord> records;
  for (auto& rec : ParseDmidecode(r.output)) {
    // One keyword can print several types: "memory" also reports the memory array (type 16) next
    // to the devices (type 17). The number narrows the result down.
    if (rec.type == type) records.push_back(std::move(rec));
  }
  // An empty result is an error, so a caller that gets no error has at least one record. QueryOne
  // relies on this when it takes front().
  if (records.empty()) {
    return {{}, Err("No SMBIOS record of type " + std::to_string(type) + " in the output of " +
                    std::string(kDmidecode) + " -t " + type_word)};
  }
  return {std::move(records), {}};
}

// Pairs a property name as dmidecode prints it with the string member of R that receives it.
template <typename R>
using Field = std::pair<const char*, std::string R::*>;

template <typename R>
R Fill(const DmiRecord& rec, std::initializer_list<Field<R>> fields) {
  R out;
  // A property the record lacks leaves its member empty, since Value returns "" for it.
  for (const auto& [name, member] : fields) out.*member = rec.Value(name);
  return out;
}

template <typename R>
std::pair<R, Err> QueryOne(const std::string& type_word, int type,
                           std::initializer_list<Field<R>> fields) {
  auto [records, err] = Query(type_word, type);
  if (err) return {R{}, err};
  return {Fill<R>(records.front(), fields), {}};
}

// Keys have the form DellSystemId produces, four upper-case hex digits. The map is never
// destroyed, so it stays usable while the process exits.
const std::map<std::string, std::string>& DellModels() {
  static const auto* kModels = new std::map<std::string, std::string>{
      {"0716", "PowerEdge R640"}, {"0737", "PowerEdge R740xd"}, {"0757", "PowerEdge C6420"}};
  return *kModels;
}

}  // namespace

// The first property of that name wins. An absent property and one with an empty value look the
// same to the caller.
std::string DmiRecord::Value(const std::string& name) const {
  for (const auto& [k, v] : properties) {
    if (k == name) return v;
  }
  return "";
}

// Indentation drives the parser: an unindented line is a handle or a title, one level is a "key:
// value" property, and two levels are items under the property before. Text ahead of the first
// handle belongs to no record and is skipped.
std::vector<DmiRecord> ParseDmidecode(const std::string& report) {
  std::vector<DmiRecord> out;
  DmiRecord* cur = nullptr;
  bool in_data = false, want_title = false;
  for (const std::string& raw : Split(report, "\n", false, false)) {
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] != '\t' && line[0] != ' ') {
      DmiRecord rec;
      if (ParseHandleLine(line, rec)) {
        out.push_back(std::move(rec));
        // Adding a record may reallocate the vector and leave the old pointer dangling, so cur is
        // set anew after each push_back.
        cur = &out.back();
        want_title = true;
        in_data = false;
      } else if (cur && want_title) {
        // Only the first unindented line after a handle is the title; later ones are ignored until
        // the next handle.
        cur->title = TrimWhitespace(line);
        want_title = false;
      }
      continue;
    }
    if (!cur) continue;
    const std::string body = TrimWhitespace(line);
    // The second character tells the levels apart: "\tVersion: A00" is a property, "\t\tD0 0C" is
    // nested.
    const bool nested = line.size() > 1 && (line[1] == '\t' || line[1] == ' ');
    if (in_data && nested) {
      for (const auto& w : Split(body, " ", true, true)) {
        // Under "Header and Data", "D0 0C" appends the bytes 208 and 12. Words that are not
        // exactly two hex digits are passed over.
        if (IsHexByte(w)) cur->data.push_back(static_cast<uint8_t>(std::stoi(w, nullptr, 16)));
      }
      continue;
    }
    // Any line that is not a nested data line ends the hex dump, so a later nested list is not
    // read as bytes.
    in_data = false;
    if (nested) continue;  // items of a list such as "Characteristics:"
    const size_t colon = body.find(':');
    if (colon == std::string::npos) continue;
    // Cut at the first colon, so a value that has colons of its own stays whole.
    std::string key = body.substr(0, colon);
    if (key == "Header and Data") in_data = true;
    cur->properties.emplace_back(std::move(key), TrimPropertyText(body.substr(colon + 1)));
  }
  return out;
}

std::string DellSystemId(const DmiRecord& record) {
  // Byte 6 holds the id; 0xFE there means the 16-bit id follows at byte 8.
  const auto& d = record.data;
  // Byte 6 is read next, so at least 7 bytes are needed; the two-byte form below reads byte 9 and
  // needs 10.
  if (record.type != 208 || d.size() < 7) return "";
  unsigned id = d[6];
  if (id == 0xFE) {
    if (d.size() < 10) return "";
    // Low byte first: d[8] = 0x37 and d[9] = 0x07 give 0x0737, printed as "0737", which DellModels
    // maps to "PowerEdge R740xd".
    id = d[8] | (d[9] << 8);
  }
  char buf[8];
  // The id is at most 16 bits, so four digits and the terminator fit in buf.
  std::snprintf(buf, sizeof buf, "%04X", id);
  return buf;
}

std::pair<BaseboardInfo, Err> GetBaseboardInfo() {
  auto [info, err] = QueryOne<BaseboardInfo>("baseboard", 2,
                                             {{"Manufacturer", &BaseboardInfo::Manufacturer},
                                              {"Product Name", &BaseboardInfo::ProductName},
                                              {"Version", &BaseboardInfo::Version},
                                              {"Serial Number", &BaseboardInfo::SerialNumber},
                                              {"Location In Chassis",
                                               &BaseboardInfo::LocationInChassis}});
  if (err) return {info, err};
  // Dell boards name the server only through their OEM records.
  ExecResult oem = SudoExecute(kDmidecode, {"-t", "11"});
  // From here on a failed run is not reported: the values already read from the type 2 record are
  // returned as they are.
  if (oem.err || oem.output.find("Dell System") == std::string::npos) return {info, {}};
  info.Manufacturer = "Dell";
  ExecResult t208 = SudoExecute(kDmidecode, {"-t", "208"});
  if (t208.err) return {info, {}};
  for (const auto& rec : ParseDmidecode(t208.output)) {
    const std::string id = DellSystemId(rec);
    if (id.empty()) continue;
    if (auto it = DellModels().find(id); it != DellModels().end()) info.ProductName = it->second;
    // The first record that yields an id decides. If that id is not in the table, ProductName
    // keeps its type 2 value although Manufacturer is already "Dell".
    break;
  }
  return {info, {}};
}

std::pair<SystemInfo, Err> GetSystemInfo() {
  return QueryOne<SystemInfo>("system", 1,
                              {{"Manufacturer", &SystemInfo::Manufacturer},
                               {"Product Name", &SystemInfo::ProductName},
                               {"Version", &SystemInfo::Version},
                               {"Serial Number", &SystemInfo::SerialNumber},
                               {"UUID", &SystemInfo::Uuid}});
}

std::pair<ChassisInfo, Err> GetChassisInfo() {
  return QueryOne<ChassisInfo>("chassis", 3,
                               {{"Manufacturer", &ChassisInfo::Manufacturer},
                                {"Type", &ChassisInfo::Type},
                                {"Version", &ChassisInfo::Version},
                                {"Serial Number", &ChassisInfo::SerialNumber}});
}

std::pair<BiosInfo, Err> GetBiosInfo() {
  return QueryOne<BiosInfo>("bios", 0,
                            {{"Vendor", &BiosInfo::Vendor},
                             {"Version", &BiosInfo::Version},
                             {"Release Date", &BiosInfo::ReleaseDate},
                             {"BIOS Revision", &BiosInfo::BiosRevision},
                             {"Firmware Revision", &BiosInfo::FirmwareRevision}});
}

std::pair<ProcessorInfo, Err> GetProcessorInfo() {
  auto [records, err] = Query("processor", 4);
  ProcessorInfo info;
  if (err) return {info, err};
  for (const auto& rec : records) {
    // Status is copied but not used as a filter, so NumOfCpu counts every type 4 record, whatever
    // its Status says.
    info.CpuList.push_back(Fill<Cpu>(rec, {{"Socket Designation", &Cpu::Socket},
                                           {"Family", &Cpu::Family},
                                           {"Manufacturer", &Cpu::Manufacturer},
                                           {"Version", &Cpu::Version},
                                           {"Max Speed", &Cpu::MaxSpeed},
                                           {"Current Speed", &Cpu::Speed},
                                           {"Status", &Cpu::Status},
                                           {"Core Count", &Cpu::CoreCount},
                                           {"Core Enabled", &Cpu::CoreEnabled},
                                           {"Thread Count", &Cpu::ThreadCount}}));
  }
  info.NumOfCpu = static_cast<uint32_t>(info.CpuList.size());
  return {info, {}};
}

std::pair<MemInfo, Err> GetMemInfo() {
  auto [records, err] = Query("memory", 17);
  MemInfo info;
  if (err) return {info, err};
  for (const auto& rec : records) {
    // dmidecode lists empty slots as well and gives them this size. Skipping them makes NumOfDimm
    // the number of modules, not of slots.
    if (rec.Value("Size") == "No Module Installed") continue;
    info.DimmList.push_back(Fill<Dimm>(rec, {{"Locator", &Dimm::Locator},
                                             {"Type", &Dimm::Type},
                                             {"Type Detail", &Dimm::TypeDetail},
                                             {"Speed", &Dimm::Speed},
                                             {"Size", &Dimm::Size},
                                             {"Manufacturer", &Dimm::Manufacturer},
                                             {"Serial Number", &Dimm::Serial}}));
  }
  info.NumOfDimm = static_cast<uint32_t>(info.DimmList.size());
  return {info, {}};
}

void Print(const BaseboardInfo& b, bool debug) {
  // Without debug this and the other Print overloads write nothing, so a caller need not test the
  // flag itself.
  if (!debug) return;
  std::cout << "Baseboard Info:\n"
            << "Manufacturer: " << b.Manufacturer << "\n"
            << "ProductName: " << b.ProductName << "\n"
            << "Version: " << b.Version << "\n"
            << "SerialNumber: " << b.SerialNumber << "\n"
            << "LocationInChassis: " << b.LocationInChassis << "\n";
}

void Print(const ProcessorInfo& p, bool debug) {
  if (!debug) return;
  std::cout << "Processor Info:\nNumOfCpu: " << p.NumOfCpu << "\n";
  for (const auto& c : p.CpuList) {
    std::cout << "Socket: " << c.Socket << "\nFamily: " << c.Family
              << "\nManufacturer: " << c.Manufacturer << "\nVersion: " << c.Version
              << "\nMaxSpeed: " << c.MaxSpeed << "\nSpeed: " << c.Speed << "\nStatus: " << c.Status
              << "\nCoreCount: " << c.CoreCount << "\nCoreEnabled: " << c.CoreEnabled
              << "\nThreadCount: " << c.ThreadCount << "\n";
  }
}

void Print(const MemInfo& m, bool debug) {
  if (!debug) return;
  std::cout << "Memory Info:\nNumOfDimm: " << m.NumOfDimm << "\n";
  for (const auto& d : m.DimmList) {
    std::cout << "Locator: " << d.Locator << "\nType: " << d.Type << "\nTypeDetail: " << d.TypeDetail
              << "\nSpeed: " << d.Speed << "\nSize: " << d.Size
              << "\nManufacturer: " << d.Manufacturer << "\nSerial: " << d.Serial << "\n";
  }
}

}  // namespace velantra::utils
