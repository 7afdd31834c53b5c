// The node's SMBIOS tables as dmidecode reports them. A failing dmidecode,
// or one that finds no table (VMs may have none), is an error to the
// caller, never a stop.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/utils/err.h"

namespace velantra::utils {

struct BaseboardInfo {
  std::string Manufacturer;
  std::string ProductName;
  std::string Version;
  std::string SerialNumber;
  std::string LocationInChassis;  // such as "Node 1" or "Slot 01"
};

struct SystemInfo {
  std::string Manufacturer;
  std::string ProductName;
  std::string Version;
  std::string SerialNumber;
  std::string Uuid;
};

struct ChassisInfo {
  std::string Manufacturer;
  std::string Type;
  std::string Version;
  std::string SerialNumber;
};

struct BiosInfo {
  std::string Vendor;
  std::string Version;
  std::string ReleaseDate;
  std::string BiosRevision;
  std::string FirmwareRevision;
};

struct Cpu {
  std::string Socket;
  std::string Family;
  std::string Manufacturer;
  std::string Version;
  std::string MaxSpeed;
  std::string Speed;
  std::string Status;
  std::string CoreCount;
  std::string CoreEnabled;
  std::string ThreadCount;
};

struct ProcessorInfo {
  uint32_t NumOfCpu = 0;
  std::vector<Cpu> CpuList;
};

struct Dimm {
  std::string Locator;
  std::string Type;
  std::string TypeDetail;
  std::string Speed;
  std::string Size;  // a number followed by " MB" or " GB"
  std::string Manufacturer;
  std::string Serial;
};

struct MemInfo {
  uint32_t NumOfDimm = 0;
  std::vector<Dimm> DimmList;
};

// One record of a dmidecode report: "Handle 0x0002, DMI type 2, 15 bytes",
// its title line and its "Name: value" lines (values trimmed as property
// values are). `data` holds the bytes of a "Header and Data:" block.
struct DmiRecord {
  std::string handle;
  int type = -1;
  std::string title;
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<uint8_t> data;
  // The first value of `name`, "" when no line names it.
  std::string Value(const std::string& name) const;
};

// The records of a report, in order; lines before the first handle (the
// version banner, "SMBIOS 3.2.0 present.") are skipped.
std::vector<DmiRecord> ParseDmidecode(const std::string& report);

// The system id of a Dell type 208 record ("0716"), "" when it has none.
std::string DellSystemId(const DmiRecord& record);

std::pair<BaseboardInfo, Err> GetBaseboardInfo();
std::pair<SystemInfo, Err> GetSystemInfo();
std::pair<ChassisInfo, Err> GetChassisInfo();
std::pair<BiosInfo, Err> GetBiosInfo();
std::pair<ProcessorInfo, Err> GetProcessorInfo();
// The populated memory devices only.
std::pair<MemInfo, Err> GetMemInfo();

inline constexpr char kDmidecode[] = "/usr/sbin/dmidecode";

// With `debug` set, the record's fields on standard output, one
// "Name: value" line each after a heading; otherwise nothing.
void Print(const BaseboardInfo& info, bool debug);
void Print(const ProcessorInfo& info, bool debug);
void Print(const MemInfo& info, bool debug);

}  // namespace velantra::utils
