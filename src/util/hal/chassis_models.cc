#include "util/hal/chassis_models.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <string>
#include <utility>

#include "util/utils/json_fields.h"
#include "util/utils/checks.h"
#include "util/utils/exec_utils.h"
#include "util/utils/text_util.h"

namespace velantra::hal {
namespace {

using utils::KGiBUnit;

ChassisModelInfoDef Physical(std::string vendor, std::string model, uint32_t slots, uint32_t fans,
                             uint32_t psus, int64_t filter_gib, std::vector<std::string> boards,
                             std::vector<std::string> hba,
                             std::vector<std::string> layout = {}) {
  return {.Vendor = std::move(vendor),
          .Model = std::move(model),
          .FilterSize = filter_gib * KGiBUnit,
          .MaxNodeSlots = slots,
          .MaxFans = fans,
          .MaxPsus = psus,
          .BaseboardModels = std::move(boards),
          .SystemHbaDriver = std::move(hba),
          .UiSlotLayout = std::move(layout)};
}

ChassisModelInfoDef Virtual(std::string model, std::vector<std::string> boards,
                            uint64_t max_hdd_bytes = 0) {
  return {.Vendor = "Virtual",
          .Model = std::move(model),
          .MaxNodeSlots = kChassisMaxNodeSlot1,
          .BaseboardModels = std::move(boards),
          .MaxHDDDiskSize = max_hdd_bytes};
}

// The slot and sensor maps of a physical record, written compactly: entries
// "key=value" joined by ";", per-driver disk maps "driver: entries" joined
// by "|". "a..b=c..d" stands for the entries from a to b with values c to d
// counting up together (a trailing decimal number counts; sensor ids count
// in hexadecimal); "a..b=@0xNN" gives NVMe bays the PCI addresses
// 0000:NN:00.0 upwards. A NIC entry's value is "priority label".
struct SlotMapTexts {
  const char* system_disks;
  const char* data_disks;
  const char* nics;
  const char* psu_sensors = "";
  const char* disk_sensors = "";
  const char* fan_sensors = "";
};

[[noreturn]] void BadTable(const std::string& what) {
  throw utils::FatalStop("Malformed built-in chassis slot map: " + what);
}

std::vector<std::string> Pieces(const std::string& text, const std::string& sep) {
  return utils::Split(text, sep, true, true);
}

// Splits "prefix123" into "prefix" and 123.
std::pair<std::string, int64_t> TrailingNumber(const std::string& s) {
  size_t i = s.size();
  while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) --i;
  if (i == s.size()) BadTable(s);
  return {s.substr(0, i), std::stoll(s.substr(i))};
}

std::string Hex(int64_t v, int width, bool upper) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), upper ? "%0*llX" : "%0*llx", width, static_cast<long long>(v));
  return buf;
}

std::vector<std::pair<std::string, std::string>> Entries(const std::string& text, bool hex_keys) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& piece : Pieces(text, ";")) {
    const size_t eq = piece.find('=');
    if (eq == std::string::npos) BadTable(piece);
    const std::string key = utils::TrimWhitespace(piece.substr(0, eq));
    const std::string value = utils::TrimWhitespace(piece.substr(eq + 1));
    const size_t dots = key.find("..");
    if (dots == std::string::npos) {
      out.emplace_back(key, value);
      continue;
    }
    const std::string k1 = key.substr(0, dots), k2 = key.substr(dots + 2);
    std::vector<std::string> keys;
    if (hex_keys) {
      const bool upper = std::any_of(key.begin(), key.end(), ::isupper);
      for (int64_t k = std::stoll(k1, nullptr, 16); k <= std::stoll(k2, nullptr, 16); ++k) {
        keys.push_back(Hex(k, static_cast<int>(k1.size()), upper));
      }
    } else {
      const auto [p1, n1] = TrailingNumber(k1);
      const auto [p2, n2] = TrailingNumber(k2);
      if (p1 != p2) BadTable(key);
      for (int64_t k = n1; k <= n2; ++k) keys.push_back(p1 + std::to_string(k));
    }
    if (value.starts_with("@")) {
      const int64_t base = std::stoll(value.substr(1), nullptr, 16);
      for (size_t i = 0; i < keys.size(); ++i) {
        out.emplace_back(keys[i], "0000:" + Hex(base + static_cast<int64_t>(i), 2, false) + ":00.0");
      }
      continue;
    }
    const size_t vdots = value.find("..");
    if (vdots == std::string::npos) BadTable(piece);
    const auto [vp1, v1] = TrailingNumber(value.substr(0, vdots));
    const auto [vp2, v2] = TrailingNumber(value.substr(vdots + 2));
    if (vp1 != vp2 || v2 - v1 + 1 != static_cast<int64_t>(keys.size())) BadTable(piece);
    for (size_t i = 0; i < keys.size(); ++i) {
      out.emplace_back(keys[i], vp1 + std::to_string(v1 + static_cast<int64_t>(i)));
    }
  }
  return out;
}

DiskSlotMap DiskMaps(const std::string& text) {
  DiskSlotMap out;
  for (const auto& part : Pieces(text, "|")) {
    const size_t colon = part.find(": ");
    if (colon == std::string::npos) BadTable(part);
    auto& map = out[part.substr(0, colon)];
    for (auto& [k, v] : Entries(part.substr(colon + 2), false)) map[k] = v;
  }
  return out;
}

std::map<std::string, std::string> SensorMap(const std::string& text) {
  std::map<std::string, std::string> out;
  for (auto& [k, v] : Entries(text, true)) out[k] = v;
  return out;
}

ChassisModelInfoDef WithSlotMaps(ChassisModelInfoDef d, const SlotMapTexts& t) {
  d.SystemDiskUiSlotToPhyMap = DiskMaps(t.system_disks);
  d.DataDiskUiSlotToPhyMap = DiskMaps(t.data_disks);
  for (const auto& [pci, v] : Entries(t.nics, false)) {
    const size_t blank = v.find(' ');
    if (blank == std::string::npos) BadTable(v);
    d.NicSlotToUiSlotMap[pci] = {v.substr(blank + 1), v.substr(0, blank)};
  }
  d.PsuSensorIdToSlotMap = SensorMap(t.psu_sensors);
  d.DiskSensorIdToSlotMap = SensorMap(t.disk_sensors);
  d.FanSensorIdToSlotMap = SensorMap(t.fan_sensors);
  return d;
}

const std::vector<std::string> kLayoutIntel = {"1:1", "1:0", "0:1", "0:0"};
const std::vector<std::string> kLayoutApollo = {"1:1", "0:1", "1:0", "0:0"};
const std::vector<std::string> kLayoutDell = {"0:1", "1:1", "0:0", "1:0"};
const std::vector<std::string> kEsxBoards = {"VirtualBox", "440BX Desktop Reference Platform"};
const std::vector<std::string> kHypervBoards = {"VirtualBox", "Virtual Machine"};
const std::vector<std::string> kKvmBoards = {"VirtualBox", "None"};
constexpr uint64_t kGcpMaxDisk = uint64_t{kMaxGCPDiskSize} * KGiBUnit;

}  // namespace

const ChassisModelInfoDef kChassisUnknown = {.Vendor = "UnknownChassisVendor",
                                             .Model = "UnknownChassisModel",
                                             .MaxNodeSlots = kChassisMaxNodeSlot1,
                                             .BaseboardModels = {"UnknownBaseboardModel"}};
const ChassisModelInfoDef kChassisGeneric = {
    .Vendor = "OEM", .Model = "GenericChassisModel", .MaxNodeSlots = kChassisMaxNodeSlot1};

// Physical chassis: vendor, model, node slots, fans, PSUs, filter GiB,
// baseboards, system HBA drivers, node-slot layout.
const ChassisModelInfoDef kChassisIntelIvyBridge = WithSlotMaps(
    Physical("Velantra", "Ivybridge", 4, 6, 2, 64, {"S2600WP"}, {"ahci"}, kLayoutIntel),
    {"ahci: 1=1; 2=2", "isci: 0..2=0..2 | nvme: 1=0000:02:00.0", "0000:00:03.2=0 I/O Module Slot; 0000:00:1c.0=1 Embedded 1G NIC", "50=PS1; 51=PS2", "f0..f2=Disk1..Disk3", ""});
const ChassisModelInfoDef kChassisIntelHaswell = WithSlotMaps(
    Physical("Velantra", "Haswell", 4, 6, 2, 64, {"S2600TP", "S2600TPR"}, {"ahci"}, kLayoutIntel),
    {"ahci: 1=9; 2=10", "mpt3sas: 0..2=0..2 | megaraid_sas: 0..2=0..2 | nvme: 1=0000:02:00.0", "0000:00:03.2=0 I/O Module Slot; 0000:00:1c.4=1 Embedded 1G NIC", "50=PS1; 51=PS2", "f0..f2=Disk1..Disk3", ""});
const ChassisModelInfoDef kChassisIntelWttr = WithSlotMaps(
    Physical("Velantra", "WTTR", 1, 6, 2, 64, {"S2600WTTR"}, {"ahci"}),
    {"ahci: 1=8; 2=9", "mpt3sas: 1=2; 2=5; 3=8; 4=11; 5=1; 6=4; 7=7; 8=10; 9=0; 10=3; 11=6; 12=9 | nvme: 1=0000:81:00.0; 2=0000:82:00.0", "0000:06:00.0=0 I/O Module Slot; 0000:01:00.0=1 Embedded 1G NIC", "", "", ""});
const ChassisModelInfoDef kChassisCiscoUcsC240 = WithSlotMaps(
    Physical("Cisco", "UCS", 1, 6, 2, 64, {"UCSC-C240-M4L"}, {"ahci"}),
    {"ahci: 1=5; 2=6", "mpt3sas: 1..12=1..12 | nvme: 1=0000:0a:00.0; 2=0000:0c:00.0", "0000:00:01.0=0 mLOM Slot; 0000:00:1c.4=1 Embedded 1G NIC", "24=PS1; 2a=PS2", "47..52=Disk1..Disk12", ""});
const ChassisModelInfoDef kChassisHpProliantGen9 = WithSlotMaps(
    Physical("HPE", "ProLiantGen9", 1, 7, 2, 64, {"ProLiant DL360 Gen9"}, {"usb-storage"}),
    {"usb-storage: 1=4", "hpsa: 1..3=1..3 | nvme: 1=0000:08:00.0", "0000:00:02.0=0 FlexibleLOM Slot; 0000:00:1c.4=1 Embedded 1G NIC", "3d=PS1; 40=PS2", "", ""});
const ChassisModelInfoDef kChassisSupermicroMicrocloudType1 = WithSlotMaps(
    Physical("Supermicro", "MicroCloudType1", 12, 6, 2, 40, {"X10SLE"}, {"ahci"}),
    {"ahci: 1=1", "ahci: 2..4=2..4", "0000:00:01.0=0 Embedded 10G NIC", "", "", ""});
const ChassisModelInfoDef kChassisSupermicroMicrocloudType2 = WithSlotMaps(
    Physical("Supermicro", "MicroCloudType2", 12, 6, 2, 64, {"X11SSE-F"}, {"ahci"}),
    {"ahci: 1=3", "ahci: 2..4=4..6", "0000:00:01.0=0 Embedded 10G NIC", "", "", ""});
const ChassisModelInfoDef kChassisSupermicroSuperServer = WithSlotMaps(
    Physical("Supermicro", "SuperServer", 1, 5, 2, 64, {"X10DSC+"}, {"ahci"}),
    {"ahci: 1=1; 2=2", "mpt3sas: 1=12:2; 2=12:5; 3=12:8; 4=12:11; 5=12:1; 6=12:4; 7=12:7; 8=12:10; 9=12:0; 10=12:3; 11=12:6; 12=12:9; 13=25:2; 14=25:5; 15=25:8; 16=25:11; 17=25:1; 18=25:4; 19=25:7; 20=25:10; 21=25:0; 22=25:3; 23=25:6; 24=25:9", "0000:00:03.0=0 SIOM Slot; 0000:80:02.0=1 PCIe Slot 3; 0000:80:03.0=2 PCIe Slot 2; 0000:80:01.0=3 PCIe Slot 1", "", "", ""});
const ChassisModelInfoDef kChassisSupermicroSuperServerH = WithSlotMaps(
    Physical("Supermicro", "SuperServer", 1, 5, 2, 64, {"X10DSC+"}, {"ahci"}),
    {"ahci: 1=1; 2=2", "mpt3sas: 1=2:2; 2=2:5; 3=2:8; 4=2:11; 5=2:1; 6=2:4; 7=2:7; 8=2:10; 9=2:0; 10=2:3; 11=2:6; 12=2:9; 13=3:2; 14=3:5; 15=3:8; 16=3:11; 17=3:1; 18=3:4; 19=3:7; 20=3:10; 21=3:0; 22=3:3; 23=3:6; 24=3:9", "0000:00:03.0=0 SIOM Slot; 0000:80:02.0=1 PCIe Slot 3; 0000:80:03.0=2 PCIe Slot 2; 0000:80:01.0=3 PCIe Slot 1", "", "", ""});
const ChassisModelInfoDef kChassisSupermicroSC119UHTSR1K22HPT = WithSlotMaps(
    Physical("Supermicro", "SC119UHTSR1K22HPT", 1, 8, 2, 64, {"X11DPU-V"}, {"nvme"}),
    {"nvme: 1=0000:87:00.0; 2=0000:86:00.0", "nvme: 0..11=@0x18", "0000:17:00.0=0 Ultra Riser Card", "C4=PS1; C5=PS2", "", ""});
const ChassisModelInfoDef kChassisSupermicro6029PE1CR12L = WithSlotMaps(
    Physical("Supermicro", "6029PE1CR12L", 1, 8, 2, 64, {"X11DPH-T"}, {"nvme"}),
    {"nvme: M2-C1=0000:3c:00.0; M2-C2=0000:3b:00.0", "mpt3sas: 0..11=12:0..12:11 | nvme: 0=0000:5f:00.0; 1=0000:5e:00.0", "0000:d7:00.0=0 PCIe Slot 4; 0000:17:00.0=1 mLOM slot", "C8=PS1; C9=PS2", "", ""});
const ChassisModelInfoDef kChassisHpProliantDl360Gen10 = WithSlotMaps(
    Physical("HPE", "ProLiantDl360Gen10", 1, 7, 2, 64, {"ProLiant DL360 Gen10"}, {"ahci"}),
    {"ahci: 1=5; 2=6", "smartpqi: 1..4=1..4 | nvme: 1=0000:12:00.0", "0000:60:00.0=0 PCIe Slot 2; 0000:10:00.0=1 PCIe Slot 1; 0000:b0:02.0=2 FlexibleLOM Slot; 0000:5b:02.0=3 Embedded ALOM Slot", "32=PS1; 33=PS2", "02..05=Disk1..Disk4", ""});
const ChassisModelInfoDef kChassisHpProliantDl360Gen10SN = WithSlotMaps(
    Physical("HPE", "ProLiantDl360Gen10SN", 1, 7, 2, 64, {"ProLiant DL360 Gen10"}, {"ahci"}),
    {"ahci: 1=5; 2=6", "nvme: 1..10=@0x86", "0000:5b:02.0=0 PCIe Slot 2; 0000:36:00.0=1 Embedded 1G NIC", "32=PS1; 33=PS2", "", ""});
const ChassisModelInfoDef kChassisHpProliantDl360Gen10PlusSN = WithSlotMaps(
    Physical(
    "HPE", "ProLiantDl360Gen10PlusSN", 1, 7, 2, 64, {"ProLiant DL360 Gen10 Plus"}, {"nvme"}),
    {"nvme: VD_1=0000:0f:00.0", "nvme: Box1-Bay1..Box1-Bay8=@0x30; Box2-Bay1..Box2-Bay2=@0x38", "0000:46:04.0=0 OCP 3.0 Slot 10", "32=PS1; 33=PS2", "", ""});
const ChassisModelInfoDef kChassisHpProliantDl380Gen10 = WithSlotMaps(
    Physical(
    "HPE", "ProLiantDl380Gen10", 1, 6, 2, 64, {"ProLiant DL380 Gen10"}, {"ahci", "hardware-raid"}),
    {"ahci: 1=5; 2=6 | hardware-raid: HW-RAID=HWRAID", "smartpqi: 1..12=1..12 | nvme: 1=0000:86:00.0; 2=0000:af:00.0", "0000:5b:02.0=0 FlexibleLOM Slot; 0000:00:1c.0=1 Embedded 1G NIC", "32=PS1; 33=PS2", "02..0d=Disk1..Disk12; 0e=Hardware Raid System Disk 1; 0f=Hardware Raid System Disk 2", ""});
const ChassisModelInfoDef kChassisHpProliantDl380Gen10SN = WithSlotMaps(
    Physical(
    "HPE", "ProLiantDl380Gen10SN", 1, 6, 2, 64, {"ProLiant DL380 Gen10"}, {"hardware-raid"}),
    {"hardware-raid: HW-RAID=HWRAID", "nvme: 9..23=@0x5e", "0000:5b:02.0=0 FlexibleLOM Slot; 0000:d7:00.0=1 PCIe Slot 7", "32=PS1; 33=PS2", "02=Hardware Raid System Disk 1; 03=Hardware Raid System Disk 2", ""});
const ChassisModelInfoDef kChassisHpProliantDl380Gen10Plus = WithSlotMaps(
    Physical(
    "HPE", "ProLiantDl380Gen10Plus", 1, 6, 2, 64, {"ProLiant DL380 Gen10 Plus"}, {"nvme"}),
    {"nvme: VD_1=0000:84:00.0", "megaraid_sas: 1..4=250:1..250:4; 5..8=252:1..252:4; 9..12=251:1..251:4 | nvme: Box1-Bay1=0000:a5:00.0; Box1-Bay2=0000:a4:00.0", "0000:2a:02.0=0 PCIe Slot 2; 0000:0e:04.0=1 PCIe Slot 1; 0000:46:04.0=2 OCP 3.0 Slot 10", "32=PS1; 33=PS2", "", ""});
const ChassisModelInfoDef kChassisHpApolloR2200Gen10 = WithSlotMaps(
    Physical(
    "HPE", "ApolloR2200Gen10", 4, 8, 2, 120, {"ProLiant XL170r Gen10"}, {"ahci"}, kLayoutApollo),
    {"ahci: 1=7; 2=8", "ahci: 1..3=1..3 | nvme: 1=0000:5c:00.0", "0000:11:00.0=0 mLOM Slot; 0000:36:00.0=1 PCIe Slot 1", "32=PS1; 33=PS2", "", ""});
const ChassisModelInfoDef kChassisHpApollo4510Gen10 = WithSlotMaps(
    Physical("HPE", "Apollo4510Gen10", 1, 10, 4, 64, {"ProLiant XL450 Gen10"}, {"nvme", "ahci"}),
    {"nvme: M.2 Slot 1=0000:5d:00.0; M.2 Slot 2=0000:5e:00.0 | ahci: Front SFF Slot 1=1; Front SFF Slot 2=3", "smartpqi: 1..58=1..58", "0000:36:00.0=0 FlexLOM Slot; 0000:ae:00.0=1 PCIe Slot 3; 0000:00:1c.0=2 Embedded 1G NIC", "32=PS1; 33=PS2; 34=PS3; 35=PS4", "", ""});
const ChassisModelInfoDef kChassisHpApollo4200Gen10 = WithSlotMaps(
    Physical(
    "HPE", "Apollo4200Gen10", 1, 14, 2, 64, {"ProLiant XL420 Gen10"}, {"smartpqi", "ahci"}),
    {"smartpqi: 49=49; 50=50 | ahci: M2-Slot3=3; M2-Slot4=4", "smartpqi: 1..24=1..24 | nvme: 1=0000:d8:00.0; 2=0000:86:00.0; Box1-Bay1=0000:89:00.0; Box1-Bay2=0000:88:00.0", "0000:5b:00.0=0 PCIe Slot 1; 0000:ae:00.0=1 PCIe Slot 7; 0000:00:1c.0=2 Embedded 1G LOM", "32=PS1; 33=PS2", "02..19=Disk1..Disk24", ""});
const ChassisModelInfoDef kChassisCiscoUcsC240M5 = WithSlotMaps(
    Physical("Cisco", "UCSC240M5", 1, 12, 2, 64, {"UCSC-C240-M5L"}, {"ahci"}),
    {"ahci: M2-HWRAID-S1=15; M2-HWRAID-S2=16; M2-HWRAID-Slot1=7; M2-HWRAID-Slot2=8; MSTOR-M2-Slot1=1; MSTOR-M2-Slot2=3", "mpt3sas: 1..12=1..12 | nvme: 1=0000:88:00.0; 2=0000:89:00.0", "0000:17:02.0=0 PCIe Slot 1; 0000:3a:00.0=1 mLOM Slot; 0000:00:1c.0=2 Embedded 10GBaseT NIC", "2d=PS1; 33=PS2", "55..60=Disk1..Disk12; f7=Rear Disk1; f8=Rear Disk2", ""});
const ChassisModelInfoDef kChassisCiscoUcsC240M6 = WithSlotMaps(
    Physical("Cisco", "UCSC240M6", 1, 12, 2, 64, {"UCSC-C240-M6L"}, {"ahci"}),
    {"ahci: M2-HWRAID-S253=15; M2-HWRAID-S254=16", "mpt3sas: 1..16=1..16 | nvme: DRIVE-BAY-101=0000:4d:00.0; DRIVE-BAY-102=0000:4c:00.0", "0000:16:02.0=0 mLOM Slot; 0000:00:1c.0=1 Embedded 10GBaseT NIC", "38=PS1; 3c=PS2", "d0..db=Disk1..Disk12; f7..fa=Mid Disk1..Mid Disk4", ""});
const ChassisModelInfoDef kChassisCiscoUcsC220M5 = WithSlotMaps(
    Physical("Cisco", "UCSC220M5", 1, 14, 2, 64, {"UCSC-C220-M5L", "UCSC-C220-M5SX"}, {"ahci"}),
    {"ahci: M2-HWRAID-Slot1=15; M2-HWRAID-Slot2=16; MSTOR-M2-Slot1=1; MSTOR-M2-Slot2=3", "megaraid_sas: 1..4=1..4 | nvme: 1=0000:b0:00.0", "0000:17:00.0=0 mLOM Slot; 0000:3a:00.0=1 Embedded 10GBaseT NIC", "2a=PS1; 30=PS2", "45..48=Disk1..Disk4", ""});
const ChassisModelInfoDef kChassisCiscoUcsC220M5SN = WithSlotMaps(
    Physical("Cisco", "UCSC220M5SN", 1, 14, 2, 64, {"UCSC-C220-M5SN"}, {"ahci"}),
    {"ahci: M2-HWRAID-Slot1=15; M2-HWRAID-Slot2=16; MSTOR-M2-Slot1=1; MSTOR-M2-Slot2=3", "nvme: 1=0000:b0:00.0; 2=0000:af:00.0; 3..10=@0x3e", "0000:17:00.0=0 mLOM Slot; 0000:3a:00.0=1 Embedded 10GBaseT NIC", "2a=PS1; 30=PS2", "45..4e=Disk1..Disk10", ""});
const ChassisModelInfoDef kChassisCiscoUcsC220M6SN = WithSlotMaps(
    Physical("Cisco", "UCSC220M6SN", 1, 16, 2, 64, {"UCSC-C220-M6N"}, {"ahci"}),
    {"ahci: MSTOR-M2-Slot1=15; MSTOR-M2-Slot2=16", "nvme: 1..10=@0x31", "0000:30:02.0=0 mLOM Slot; 0000:00:1c.0=1 Embedded 10GBaseT NIC", "2d=PS1; 31=PS2", "42..4b=Disk1..Disk10", ""});
const ChassisModelInfoDef kChassisCiscoUcsX210CM6SN = WithSlotMaps(
    Physical("Cisco", "UCSX210CM6SN", 8, 4, 4, 64, {"UCSX-210C-M6"}, {"ahci"}),
    {"ahci: M2-HWRAID-Slot1=1; M2-HWRAID-Slot2=2", "nvme: 1..6=@0x4b", "0000:16:02.0=0 mLOM Slot", "", "", ""});
const ChassisModelInfoDef kChassisCiscoUcsS3260M5 = WithSlotMaps(
    Physical("Cisco", "UCSS3260M5", 1, 8, 4, 120, {"UCS-S3260-M5SRB"}, {"ahci"}),
    {"ahci: 1=1; 2=2", "mpt3sas: 1..56=1..56", "0000:3a:02.0=0 SIOC2; 0000:3a:00.0=1 SIOC1; 0000:85:00.0=2 PCIe Slot 1; 0000:00:1c.0=3 Embedded 1G NIC", "", "", ""});
const ChassisModelInfoDef kChassisDellPowerEdgeR740Xd = WithSlotMaps(
    Physical("Dell", "PowerEdgeR740Xd", 1, 6, 2, 64, {"PowerEdge R740xd"}, {"ahci"}),
    {"ahci: 0=15; 1=16", "mpt3sas: 0..11=0..11 | nvme: 1=0000:5e:00.0; 2=0000:5f:00.0", "0000:17:02.0=0 Network Card Slot; 0000:3a:00.0=1 PCIe Slot 1", "85=PS1; 86=PS2", "98..a3=Disk0..Disk11", ""});
const ChassisModelInfoDef kChassisDellPowerEdgeC6400 = WithSlotMaps(
    Physical("Dell", "PowerEdgeC6400", 4, 8, 2, 64, {"PowerEdge C6420"}, {"ahci"}, kLayoutDell),
    {"ahci: 0=15", "mpt3sas: 0..2=0..2 | nvme: 1=0000:5e:00.0", "0000:17:02.0=0 OCP Card Slot", "52=PS1; 53=PS2", "", ""});
const ChassisModelInfoDef kChassisDellPowerEdgeR640 = WithSlotMaps(
    Physical("Dell", "PowerEdgeR640", 1, 16, 2, 64, {"PowerEdge R640"}, {"ahci"}),
    {"ahci: 0=15; 1=16", "nvme: 0..9=@0xb1", "0000:5d:00.0=0 PCIe Slot 2; 0000:17:02.0=1 Network Card Slot P1P2; 0000:17:03.0=2 Network Card Slot P3P4", "66=PS1; 67=PS2", "", ""});
const ChassisModelInfoDef kChassisDellPowerEdgeR640L = WithSlotMaps(
    Physical("Dell", "PowerEdgeR640L", 1, 10, 2, 64, {"PowerEdge R640"}, {"ahci"}),
    {"ahci: 0=15; 1=16", "mpt3sas: 0..3=0..3", "0000:16:02.0=0 Network Card Slot", "66=PS1; 67=PS2", "", ""});
const ChassisModelInfoDef kChassisAdvantechSky9240Cra = WithSlotMaps(
    Physical("Advantech", "Sky9240Cra", 4, 8, 2, 120, {"MIC-8312"}, {"nvme"}, kLayoutApollo),
    {"nvme: 1=0000:19:00.0", "smartpqi: 0..2=0:0..0:2 | ahci: 0..2=7..9 | nvme: 1=10000:01:00.0", "0000:3a:00.0=0 PCIe Slot 1; 0000:5d:02.0=1 OCP Slot; 0000:5d:00.0=2 OCP Slot (Embedded NIC)", "61=PS1; 62=PS2", "5a..5c=Disk0..Disk2; 60=Rear Disk1", "67=Fan Module AB1; 68=Fan Module AB2; 69=Fan Module CD1; 6a=Fan Module CD2; 8c=Fan Module AB1 Fan 1; 8d=Fan Module AB1 Fan 2; 8e=Fan Module AB2 Fan 1; 8f=Fan Module AB2 Fan 2; 90=Fan Module CD1 Fan 1; 91=Fan Module CD1 Fan 2; 92=Fan Module CD2 Fan 1; 93=Fan Module CD2 Fan 2"});
const ChassisModelInfoDef kChassisAdvantechSky9232D3 = WithSlotMaps(
    Physical("Advantech", "Sky9232D3", 4, 8, 2, 120, {"MIC-8320"}, {"nvme"}, kLayoutApollo),
    {"nvme: 1=0000:53:00.0; 2=0000:54:00.0; M.2 Slot 1=0000:34:00.0; M.2 Slot 2=0000:33:00.0", "ahci: 0..2=7..9 | nvme: 1=0000:1a:00.0", "0000:c2:02.0=0 PCIe Slot 1; 0000:89:02.0=1 OCP Slot", "63=PS1; 64=PS2", "5b..5d=Disk0..Disk2; 61=Rear Disk1", "69=Fan Module 1 Fan 1; 6a=Fan Module 1 Fan 2; 6b=Fan Module 2 Fan 1; 6c=Fan Module 2 Fan 2; 96=Fan Module 1 Fan 1; 97=Fan Module 1 Fan 2; 98=Fan Module 2 Fan 1; 99=Fan Module 2 Fan 2; 9A=Fan Module 3 Fan 1; 9B=Fan Module 3 Fan 2; 9C=Fan Module 4 Fan 1; 9D=Fan Module 4 Fan 2"});
const ChassisModelInfoDef kChassisQuantaGridD52T = WithSlotMaps(
    Physical("Quanta", "GridD52T", 1, 12, 2, 120, {"S5T-MB (LBG-4)", "S5T-MB"}, {"nvme"}),
    {"nvme: 1=0000:03:00.0; 2=0000:04:00.0", "mpt3sas: 0..11=0..11 | nvme: F0=0000:18:00.0; F1=0000:1a:00.0; F2=0000:1c:00.0; F3=0000:1e:00.0", "0000:3a:00.0=0 OCP Slot; 0000:ae:00.0=1 PCIe Slot 1", "e3=PS0; e4=PS1", "25..30=Disk0..Disk11; 31..34=Front SSD0..Front SSD3", "b9=Fan Module Sys0; bA=Fan Module Sys1; c0..c5=Fan Module Sys0 Fan0..Fan Module Sys0 Fan5; c6..cb=Fan Module Sys1 Fan0..Fan Module Sys1 Fan5"});
const ChassisModelInfoDef kChassisInventecK900G4 = WithSlotMaps(
    Physical("Inventec", "K900G4", 4, 6, 2, 64, {"K900G4"}, {"nvme"}, kLayoutDell),
    {"nvme: 1=0000:3b:00.0; 2=0000:3c:00.0", "nvme: 0..5=@0x5e", "0000:5d:00.0=0 OCP Slot; 0000:3a:02.0=1 OCP Slot; 0000:17:00.0=2 PCIe Slot", "db=PS1; dc=PS2", "", ""});
const ChassisModelInfoDef kChassisAicAuriga = WithSlotMaps(
    Physical("Aic", "Auriga", 4, 8, 2, 120, {"MIC-8312"}, {"nvme"}, kLayoutApollo),
    {"nvme: 1=0000:81:00.0", "ahci: 1..3=5..7 | nvme: 1=0000:c1:00.0", "0000:40:03.0=0 PCIe Slot 1", "e4=PS1; e5=PS2", "", "50=FAN1_A; 51=FAN1_B; 52=FAN2_A; 53=FAN2_B; 54=FAN3_A; 55=FAN3_B; 56=FAN4_A; 57=FAN4_B"});
const ChassisModelInfoDef kChassisFujitsuPremergyRx2540M5 = WithSlotMaps(
    Physical("Fujitsu", "RX2540M5RA", 1, 6, 2, 64, {"D3384-B1"}, {"ahci"}),
    {"ahci: 1=3; 2=5", "mpt3sas: 0..11=0..11 | nvme: 1=0000:af:00.0; 2=0000:b0:00.0", "0000:17:00.0=0 PCIe Slot 3; 0000:00:1c.0=1 Embedded 1G NIC; 0000:5d:00.0=2 PCIe Slot 1; 0000:d7:00.0=3 PCIe Slot 7", "6D=PS1; 6E=PS2", "", "2C=FAN1 SYS; 2D=FAN2 SYS; 2E=FAN3 SYS; 2F=FAN4 SYS; 30=FAN5 SYS; 31=FAN6 SYS"});
const ChassisModelInfoDef kChassisLenovoThinkSystemSR650 = WithSlotMaps(
    Physical("Lenovo", "ThinkSystemSR650", 1, 8, 2, 64, {"-[7X06CTO1WW]-"}, {"ahci"}),
    {"ahci: M2-BAY0=15; M2-BAY1=16", "mpt3sas: 0..9=0..9; 24=24; 25=25 | nvme: 10=0000:d9:00.0; 11=0000:d8:00.0", "0000:05:02.0=0 LOM Slot", "D7=PS1; DB=PS2", "", ""});
const ChassisModelInfoDef kChassisLenovoThinkSystemSR645 = WithSlotMaps(
    Physical("Lenovo", "ThinkSystemSR645", 1, 16, 2, 64, {"7D2XCTO1WW"}, {"ahci"}),
    {"ahci: M2-BAY0=1; M2-BAY1=2", "mpt3sas: 1..3=1..3 | nvme: 0=0000:61:00.0", "0000:20:03.1=0 OCP Slot", "E1=PS1; E2=PS2", "", ""});
const ChassisModelInfoDef kChassisIntelR1000WF = WithSlotMaps(
    Physical("Intel", "R1000WF", 1, 12, 2, 64, {"S2600WF0"}, {"ahci"}),
    {"ahci: 0=2; 1=3", "nvme: 0..7=@0x5e", "0000:17:00.0=0 PCIe Slot 1; 0000:3a:00.0=1 OCP Slot", "50=PS1; 51=PS2", "", ""});
const ChassisModelInfoDef kChassisIntelR2000WF = WithSlotMaps(
    Physical("Intel", "R2000WF", 1, 6, 2, 64, {"S2600WF0"}, {"ahci"}),
    {"ahci: 1=2; 2=3", "nvme: 0..23=@0x60", "0000:ae:00.0=0 Riser 2 PCIe Slot 2; 0000:d7:02.0=1 Riser 3 PCIe Slot 2; 0000:3a:00.0=2 OCP Slot", "50=PS1; 51=PS2", "", ""});

const ChassisModelInfoDef kChassisVirtualCluster = Virtual("VirtualCluster", kEsxBoards);
const ChassisModelInfoDef kChassisVerovodIridEsx = Virtual("VerovodIrid", kEsxBoards);
const ChassisModelInfoDef kChassisVerovodIridHyperv = Virtual("VerovodIridHyperv", kHypervBoards);
const ChassisModelInfoDef kChassisDezozozIdizaveKvm = Virtual("DezozozIdizaveKvm", kKvmBoards);
const ChassisModelInfoDef kChassisVerovodIridKvm = Virtual("VerovodIridKvm", kKvmBoards);
const ChassisModelInfoDef kChassisDezozozIdizaveAhv = Virtual("DezozozIdizaveAhv", kKvmBoards);
const ChassisModelInfoDef kChassisVerovodIridAhv = Virtual("VerovodIridAhv", kKvmBoards);
const ChassisModelInfoDef kChassisVerovodIridVirtualBox =
    Virtual("VerovodIridVirtualBox", {"VirtualBox"});
const ChassisModelInfoDef kChassisVirtualAzure = Virtual("MicrosoftCloud", {"Virtual Machine"});
const ChassisModelInfoDef kChassisVirtualAws = Virtual("VelantraOnAws", {"None"});
const ChassisModelInfoDef kChassisVirtualGcp =
    Virtual("VelantraOnGcp", {"Google Compute Engine"}, kGcpMaxDisk);
const ChassisModelInfoDef kChassisVirtualGcpNextGen =
    Virtual("VelantraOnGcpNextGen", {"Google Compute Engine"}, kGcpMaxDisk);
const ChassisModelInfoDef kChassisDezozozIdizaveCluster8TBEsx =
    Virtual("DezozozIdizave8", kEsxBoards);
const ChassisModelInfoDef kChassisDezozozIdizaveCluster16TBEsx =
    Virtual("DezozozIdizave16", kEsxBoards);
const ChassisModelInfoDef kChassisTarquelOnPremEsx = Virtual("TarquelOnPrem", kEsxBoards);
const ChassisModelInfoDef kChassisTarquelOnPremKvm = Virtual("TarquelOnPremKvm", kKvmBoards);
const ChassisModelInfoDef kChassisSorvikVE = Virtual("VirtualSorvikVE", kEsxBoards);
const ChassisModelInfoDef kChassisSorvikAWS = Virtual("VirtualSorvikAWS", {"None"});
const ChassisModelInfoDef kChassisSorvikAzure = Virtual("VirtualSorvikAzure", {"Virtual Machine"});
const ChassisModelInfoDef kChassisSorvikHyperv = Virtual("VirtualSorvikHyperv", kHypervBoards);
const ChassisModelInfoDef kChassisStrelonHyperv = Virtual("VirtualStrelonHyperv", kHypervBoards);
const ChassisModelInfoDef kChassisZizezoRU = Virtual("VirtualZizezoRU", kEsxBoards);
const ChassisModelInfoDef kChassisDezozozIdizaveClusterHyperv =
    Virtual("DezozozIdizaveHyperv", kHypervBoards);
// Reached only through the product model catalogue.
const ChassisModelInfoDef kChassisDezozozIdizaveStrelon =
    Virtual("DezozozIdizaveStrelon", {"VirtualBox"});

const std::vector<ChassisModelInfoDef> kAllChassisModelInfoDefs = {
    kChassisUnknown,
    kChassisGeneric,
    kChassisIntelIvyBridge,
    kChassisIntelHaswell,
    kChassisIntelWttr,
    kChassisCiscoUcsC240,
    kChassisHpProliantGen9,
    kChassisSupermicroMicrocloudType1,
    kChassisSupermicroMicrocloudType2,
    kChassisSupermicroSuperServer,
    kChassisSupermicroSuperServerH,
    kChassisSupermicroSC119UHTSR1K22HPT,
    kChassisSupermicro6029PE1CR12L,
    kChassisVirtualCluster,
    kChassisVerovodIridEsx,
    kChassisVerovodIridHyperv,
    kChassisDezozozIdizaveKvm,
    kChassisVerovodIridKvm,
    kChassisDezozozIdizaveAhv,
    kChassisVerovodIridAhv,
    kChassisVerovodIridVirtualBox,
    kChassisVirtualAzure,
    kChassisVirtualAws,
    kChassisVirtualGcp,
    kChassisVirtualGcpNextGen,
    kChassisHpProliantDl360Gen10,
    kChassisHpProliantDl360Gen10SN,
    kChassisHpProliantDl360Gen10PlusSN,
    kChassisHpProliantDl380Gen10,
    kChassisHpProliantDl380Gen10SN,
    kChassisHpProliantDl380Gen10Plus,
    kChassisHpApolloR2200Gen10,
    kChassisHpApollo4510Gen10,
    kChassisHpApollo4200Gen10,
    kChassisCiscoUcsC240M5,
    kChassisCiscoUcsC240M6,
    kChassisCiscoUcsC220M5,
    kChassisCiscoUcsC220M5SN,
    kChassisCiscoUcsC220M6SN,
    kChassisCiscoUcsX210CM6SN,
    kChassisCiscoUcsS3260M5,
    kChassisDellPowerEdgeR740Xd,
    kChassisDellPowerEdgeC6400,
    kChassisDellPowerEdgeR640,
    kChassisDellPowerEdgeR640L,
    kChassisAdvantechSky9240Cra,
    kChassisAdvantechSky9232D3,
    kChassisQuantaGridD52T,
    kChassisInventecK900G4,
    kChassisAicAuriga,
    kChassisFujitsuPremergyRx2540M5,
    kChassisLenovoThinkSystemSR650,
    kChassisLenovoThinkSystemSR645,
    kChassisIntelR1000WF,
    kChassisIntelR2000WF,
    kChassisDezozozIdizaveCluster8TBEsx,
    kChassisDezozozIdizaveCluster16TBEsx,
    kChassisTarquelOnPremEsx,
    kChassisTarquelOnPremKvm,
    kChassisSorvikVE,
    kChassisSorvikAWS,
    kChassisSorvikAzure,
    kChassisSorvikHyperv,
    kChassisStrelonHyperv,
    kChassisZizezoRU,
    kChassisDezozozIdizaveClusterHyperv,
};

std::unordered_map<std::string, ChassisModelInfoDef> KChassisModelInfoDefMap;

void CheckAndIndexChassisModels(const std::vector<ChassisModelInfoDef>& list,
                                std::unordered_map<std::string, ChassisModelInfoDef>& map) {
  const int64_t last = static_cast<int64_t>(list.size()) - 1;
  utils::DCheckTrue(last == kChassisEnumEnd,
                    "Number of chassis enums and chassis model info defs should be the same: " +
                        std::to_string(kChassisEnumEnd) + " vs " + std::to_string(last));
  for (const auto& def : list) map.insert_or_assign(def.Model, def);
}

ChassisModelEnum ConvertChassisModelNameToEnum(const std::string& chassisModel) {
  static const std::unordered_map<std::string, ChassisModelEnum> kByName = {
      {"GenericChassisModel", 1},   {"VirtualCluster", 2},
      {"MicroCloudType1", 3},       {"MicroCloudType2", 4},
      {"Ivybridge", 5},             {"Haswell", 6},
      {"UCS", 7},                   {"WTTR", 8},
      {"ProLiantGen9", 9},          {"VerovodIrid", 10},
      {"MicrosoftCloud", 11},       {"VelantraOnAws", 12},
      {"VelantraOnGcp", 13},        {"VelantraOnGcpNextGen", 14},
      {"SuperServer", 15},          {"SC119UHTSR1K22HPT", 16},
      {"6029PE1CR12L", 17},         {"VerovodIridHyperv", 18},
      {"DezozozIdizaveKvm", 19},    {"VerovodIridKvm", 20},
      {"DezozozIdizaveAhv", 21},    {"VerovodIridAhv", 22},
      {"VerovodIridVirtualBox", 23}, {"ProLiantDl360Gen10", 24},
      {"ProLiantDl360Gen10SN", 25}, {"ProLiantDl360Gen10PlusSN", 26},
      {"ProLiantDl380Gen10", 27},   {"ProLiantDl380Gen10SN", 28},
      {"ProLiantDl380Gen10Plus", 29}, {"ApolloR2200Gen10", 30},
      {"Apollo4510Gen10", 31},      {"Apollo4200Gen10", 32},
      {"UCSC240M5", 33},            {"UCSC240M6", 34},
      {"UCSC220M5", 35},            {"UCSC220M5SN", 36},
      {"UCSC220M6SN", 37},          {"UCSX210CM6SN", 38},
      {"UCSS3260M5", 39},           {"PowerEdgeR740Xd", 40},
      {"PowerEdgeC6400", 41},       {"PowerEdgeR640", 42},
      {"PowerEdgeR640L", 43},       {"Sky9240Cra", 44},
      {"Sky9232D3", 45},            {"GridD52T", 46},
      {"K900G4", 47},               {"R1000WF", 48},
      {"R2000WF", 49},              {"Auriga", 50},
      {"RX2540M5RA", 51},           {"ThinkSystemSR650", 52},
      {"ThinkSystemSR645", 53},     {"DezozozIdizave8", 54},
      {"DezozozIdizave16", 55},     {"TarquelOnPrem", 56},
      {"TarquelOnPremKvm", 57},     {"VirtualSorvikVE", 58},
      {"VirtualZizezoRU", 59},      {"VirtualSorvikAWS", 60},
      {"VirtualSorvikAzure", 61},   {"VirtualSorvikHyperv", 62},
      {"VirtualStrelonHyperv", 63}, {"DezozozIdizaveHyperv", 64},
  };
  auto it = kByName.find(chassisModel);
  return it == kByName.end() ? KChassisEnumUnknown : it->second;
}

utils::OrderedJson ChassisModelInfoDef::ToJson() const {
  auto o = utils::OrderedJson::Object();
  o.Add("chassisVendor", Json::Value(Vendor));
  o.Add("chassisModel", Json::Value(Model));
  utils::AddI64(o, "filterSize", FilterSize);
  o.Add("chassisMaxSlots", Json::Value(MaxNodeSlots));
  o.Add("maxFans", Json::Value(MaxFans));
  o.Add("maxPsus", Json::Value(MaxPsus));
  utils::AddIfAny(o, "baseboardModels", BaseboardModels);
  utils::AddIfAny(o, "nodeUiSlotToPhyMap", NodeUiSlotToPhyMap);
  // Both disk maps share one declared key; each gets its own here so that a
  // file written by us fills both on reading.
  utils::AddIfAny(o, "systemDiskUiSlotToPhyMap", SystemDiskUiSlotToPhyMap);
  utils::AddIfAny(o, "diskUiSlotToPhyMap", DataDiskUiSlotToPhyMap);
  if (!NicBondingPairs.empty()) {
    auto pairs = utils::OrderedJson::Array();
    for (const auto& p : NicBondingPairs) {
      auto a = utils::OrderedJson::Array();
      for (const auto& s : p) a.Append(Json::Value(s));
      pairs.Append(std::move(a));
    }
    o.Add("nicBondingPairs", std::move(pairs));
  }
  if (!NicSlotToUiSlotMap.empty()) {
    auto m = utils::OrderedJson::Object();
    for (const auto& [pci, info] : NicSlotToUiSlotMap) {
      auto i = utils::OrderedJson::Object();
      if (!info.Slot.empty()) i.Add("slot", Json::Value(info.Slot));
      if (!info.BondingPriority.empty()) i.Add("bondingPriority", Json::Value(info.BondingPriority));
      m.Add(pci, std::move(i));
    }
    o.Add("nicSlotToUiSlotMap", std::move(m));
  }
  utils::AddIfAny(o, "psuSensorIdToSlotMap", PsuSensorIdToSlotMap);
  utils::AddIfAny(o, "fanSensorIdToSlotMap", FanSensorIdToSlotMap);
  utils::AddIfAny(o, "diskSensorIdToSlotMap", DiskSensorIdToSlotMap);
  utils::AddIfAny(o, "systemHbaDriver", SystemHbaDriver);
  utils::AddU64(o, "maxDiskSize", MaxHDDDiskSize);
  utils::AddU64(o, "maxSSDCapacity", MaxSSDCapacity);
  utils::AddU64(o, "minSSDCapacity", MinSSDCapacity);
  auto layout = utils::OrderedJson::Array();
  for (const auto& s : UiSlotLayout) layout.Append(Json::Value(s));
  o.Add("uiSlotLayout", std::move(layout));
  return o;
}

utils::Err ChassisModelInfoDef::FromJson(const Json::Value& v) {
  utils::Err err;
  utils::JsonIn in(v, "chassisModel", &err);
  in.Text("chassisVendor", Vendor);
  in.Text("chassisModel", Model);
  in.Int64("filterSize", FilterSize);
  in.Uint32("chassisMaxSlots", MaxNodeSlots);
  in.Uint32("maxFans", MaxFans);
  in.Uint32("maxPsus", MaxPsus);
  in.TextList("baseboardModels", BaseboardModels);
  in.TextList("nodeUiSlotToPhyMap", NodeUiSlotToPhyMap);
  in.TextMapMap("diskUiSlotToPhyMap", DataDiskUiSlotToPhyMap);
  // A file with only the shared key gives both maps its content.
  if (in.Member("systemDiskUiSlotToPhyMap").isNull()) {
    SystemDiskUiSlotToPhyMap = DataDiskUiSlotToPhyMap;
  } else {
    in.TextMapMap("systemDiskUiSlotToPhyMap", SystemDiskUiSlotToPhyMap);
  }
  const Json::Value& pairs = in.Member("nicBondingPairs");
  if (!pairs.isNull()) {
    if (!pairs.isArray()) {
      in.Fail("nicBondingPairs", "an array of arrays of strings");
    } else {
      NicBondingPairs.clear();
      for (const auto& p : pairs) {
        std::vector<std::string> pair;
        if (!p.isArray()) in.Fail("nicBondingPairs", "an array of arrays of strings");
        for (const auto& s : p) {
          if (!s.isString()) {
            in.Fail("nicBondingPairs", "an array of arrays of strings");
            break;
          }
          pair.push_back(s.asString());
        }
        NicBondingPairs.push_back(std::move(pair));
      }
    }
  }
  const Json::Value& nics = in.Member("nicSlotToUiSlotMap");
  if (!nics.isNull()) {
    if (!nics.isObject()) {
      in.Fail("nicSlotToUiSlotMap", "an object");
    } else {
      for (const auto& pci : nics.getMemberNames()) {
        if (!nics[pci].isObject()) {
          in.Fail("nicSlotToUiSlotMap", "an object of objects");
          break;
        }
        NicSlotInfo info;
        utils::JsonIn nic(nics[pci], "nicSlotToUiSlotMap." + pci, &err);
        nic.Text("slot", info.Slot);
        nic.Text("bondingPriority", info.BondingPriority);
        NicSlotToUiSlotMap[pci] = info;
      }
    }
  }
  in.TextMap("psuSensorIdToSlotMap", PsuSensorIdToSlotMap);
  in.TextMap("fanSensorIdToSlotMap", FanSensorIdToSlotMap);
  in.TextMap("diskSensorIdToSlotMap", DiskSensorIdToSlotMap);
  in.TextList("systemHbaDriver", SystemHbaDriver);
  in.Uint64("maxDiskSize", MaxHDDDiskSize);
  in.Uint64("maxSSDCapacity", MaxSSDCapacity);
  in.Uint64("minSSDCapacity", MinSSDCapacity);
  in.TextList("uiSlotLayout", UiSlotLayout);
  return err;
}

}  // namespace velantra::hal
