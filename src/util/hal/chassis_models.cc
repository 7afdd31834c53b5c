#include "util/hal/chassis_models.h"

#include <string>
#include <utility>

#include "util/utils/json_fields.h"
#include "util/utils/checks.h"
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
const ChassisModelInfoDef kChassisIntelIvyBridge =
    Physical("Velantra", "Ivybridge", 4, 6, 2, 64, {"S2600WP"}, {"ahci"}, kLayoutIntel);
const ChassisModelInfoDef kChassisIntelHaswell =
    Physical("Velantra", "Haswell", 4, 6, 2, 64, {"S2600TP", "S2600TPR"}, {"ahci"}, kLayoutIntel);
const ChassisModelInfoDef kChassisIntelWttr =
    Physical("Velantra", "WTTR", 1, 6, 2, 64, {"S2600WTTR"}, {"ahci"});
const ChassisModelInfoDef kChassisCiscoUcsC240 =
    Physical("Cisco", "UCS", 1, 6, 2, 64, {"UCSC-C240-M4L"}, {"ahci"});
const ChassisModelInfoDef kChassisHpProliantGen9 =
    Physical("HPE", "ProLiantGen9", 1, 7, 2, 64, {"ProLiant DL360 Gen9"}, {"usb-storage"});
const ChassisModelInfoDef kChassisSupermicroMicrocloudType1 =
    Physical("Supermicro", "MicroCloudType1", 12, 6, 2, 40, {"X10SLE"}, {"ahci"});
const ChassisModelInfoDef kChassisSupermicroMicrocloudType2 =
    Physical("Supermicro", "MicroCloudType2", 12, 6, 2, 64, {"X11SSE-F"}, {"ahci"});
const ChassisModelInfoDef kChassisSupermicroSuperServer =
    Physical("Supermicro", "SuperServer", 1, 5, 2, 64, {"X10DSC+"}, {"ahci"});
const ChassisModelInfoDef kChassisSupermicroSuperServerH =
    Physical("Supermicro", "SuperServer", 1, 5, 2, 64, {"X10DSC+"}, {"ahci"});
const ChassisModelInfoDef kChassisSupermicroSC119UHTSR1K22HPT =
    Physical("Supermicro", "SC119UHTSR1K22HPT", 1, 8, 2, 64, {"X11DPU-V"}, {"nvme"});
const ChassisModelInfoDef kChassisSupermicro6029PE1CR12L =
    Physical("Supermicro", "6029PE1CR12L", 1, 8, 2, 64, {"X11DPH-T"}, {"nvme"});
const ChassisModelInfoDef kChassisHpProliantDl360Gen10 =
    Physical("HPE", "ProLiantDl360Gen10", 1, 7, 2, 64, {"ProLiant DL360 Gen10"}, {"ahci"});
const ChassisModelInfoDef kChassisHpProliantDl360Gen10SN =
    Physical("HPE", "ProLiantDl360Gen10SN", 1, 7, 2, 64, {"ProLiant DL360 Gen10"}, {"ahci"});
const ChassisModelInfoDef kChassisHpProliantDl360Gen10PlusSN = Physical(
    "HPE", "ProLiantDl360Gen10PlusSN", 1, 7, 2, 64, {"ProLiant DL360 Gen10 Plus"}, {"nvme"});
const ChassisModelInfoDef kChassisHpProliantDl380Gen10 = Physical(
    "HPE", "ProLiantDl380Gen10", 1, 6, 2, 64, {"ProLiant DL380 Gen10"}, {"ahci", "hardware-raid"});
const ChassisModelInfoDef kChassisHpProliantDl380Gen10SN = Physical(
    "HPE", "ProLiantDl380Gen10SN", 1, 6, 2, 64, {"ProLiant DL380 Gen10"}, {"hardware-raid"});
const ChassisModelInfoDef kChassisHpProliantDl380Gen10Plus = Physical(
    "HPE", "ProLiantDl380Gen10Plus", 1, 6, 2, 64, {"ProLiant DL380 Gen10 Plus"}, {"nvme"});
const ChassisModelInfoDef kChassisHpApolloR2200Gen10 = Physical(
    "HPE", "ApolloR2200Gen10", 4, 8, 2, 120, {"ProLiant XL170r Gen10"}, {"ahci"}, kLayoutApollo);
const ChassisModelInfoDef kChassisHpApollo4510Gen10 =
    Physical("HPE", "Apollo4510Gen10", 1, 10, 4, 64, {"ProLiant XL450 Gen10"}, {"nvme", "ahci"});
const ChassisModelInfoDef kChassisHpApollo4200Gen10 = Physical(
    "HPE", "Apollo4200Gen10", 1, 14, 2, 64, {"ProLiant XL420 Gen10"}, {"smartpqi", "ahci"});
const ChassisModelInfoDef kChassisCiscoUcsC240M5 =
    Physical("Cisco", "UCSC240M5", 1, 12, 2, 64, {"UCSC-C240-M5L"}, {"ahci"});
const ChassisModelInfoDef kChassisCiscoUcsC240M6 =
    Physical("Cisco", "UCSC240M6", 1, 12, 2, 64, {"UCSC-C240-M6L"}, {"ahci"});
const ChassisModelInfoDef kChassisCiscoUcsC220M5 =
    Physical("Cisco", "UCSC220M5", 1, 14, 2, 64, {"UCSC-C220-M5L", "UCSC-C220-M5SX"}, {"ahci"});
const ChassisModelInfoDef kChassisCiscoUcsC220M5SN =
    Physical("Cisco", "UCSC220M5SN", 1, 14, 2, 64, {"UCSC-C220-M5SN"}, {"ahci"});
const ChassisModelInfoDef kChassisCiscoUcsC220M6SN =
    Physical("Cisco", "UCSC220M6SN", 1, 16, 2, 64, {"UCSC-C220-M6N"}, {"ahci"});
const ChassisModelInfoDef kChassisCiscoUcsX210CM6SN =
    Physical("Cisco", "UCSX210CM6SN", 8, 4, 4, 64, {"UCSX-210C-M6"}, {"ahci"});
const ChassisModelInfoDef kChassisCiscoUcsS3260M5 =
    Physical("Cisco", "UCSS3260M5", 1, 8, 4, 120, {"UCS-S3260-M5SRB"}, {"ahci"});
const ChassisModelInfoDef kChassisDellPowerEdgeR740Xd =
    Physical("Dell", "PowerEdgeR740Xd", 1, 6, 2, 64, {"PowerEdge R740xd"}, {"ahci"});
const ChassisModelInfoDef kChassisDellPowerEdgeC6400 =
    Physical("Dell", "PowerEdgeC6400", 4, 8, 2, 64, {"PowerEdge C6420"}, {"ahci"}, kLayoutDell);
const ChassisModelInfoDef kChassisDellPowerEdgeR640 =
    Physical("Dell", "PowerEdgeR640", 1, 16, 2, 64, {"PowerEdge R640"}, {"ahci"});
const ChassisModelInfoDef kChassisDellPowerEdgeR640L =
    Physical("Dell", "PowerEdgeR640L", 1, 10, 2, 64, {"PowerEdge R640"}, {"ahci"});
const ChassisModelInfoDef kChassisAdvantechSky9240Cra =
    Physical("Advantech", "Sky9240Cra", 4, 8, 2, 120, {"MIC-8312"}, {"nvme"}, kLayoutApollo);
const ChassisModelInfoDef kChassisAdvantechSky9232D3 =
    Physical("Advantech", "Sky9232D3", 4, 8, 2, 120, {"MIC-8320"}, {"nvme"}, kLayoutApollo);
const ChassisModelInfoDef kChassisQuantaGridD52T =
    Physical("Quanta", "GridD52T", 1, 12, 2, 120, {"S5T-MB (LBG-4)", "S5T-MB"}, {"nvme"});
const ChassisModelInfoDef kChassisInventecK900G4 =
    Physical("Inventec", "K900G4", 4, 6, 2, 64, {"K900G4"}, {"nvme"}, kLayoutDell);
const ChassisModelInfoDef kChassisAicAuriga =
    Physical("Aic", "Auriga", 4, 8, 2, 120, {"MIC-8312"}, {"nvme"}, kLayoutApollo);
const ChassisModelInfoDef kChassisFujitsuPremergyRx2540M5 =
    Physical("Fujitsu", "RX2540M5RA", 1, 6, 2, 64, {"D3384-B1"}, {"ahci"});
const ChassisModelInfoDef kChassisLenovoThinkSystemSR650 =
    Physical("Lenovo", "ThinkSystemSR650", 1, 8, 2, 64, {"-[7X06CTO1WW]-"}, {"ahci"});
const ChassisModelInfoDef kChassisLenovoThinkSystemSR645 =
    Physical("Lenovo", "ThinkSystemSR645", 1, 16, 2, 64, {"7D2XCTO1WW"}, {"ahci"});
const ChassisModelInfoDef kChassisIntelR1000WF =
    Physical("Intel", "R1000WF", 1, 12, 2, 64, {"S2600WF0"}, {"ahci"});
const ChassisModelInfoDef kChassisIntelR2000WF =
    Physical("Intel", "R2000WF", 1, 6, 2, 64, {"S2600WF0"}, {"ahci"});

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

namespace {
// Runs after the records and the list above (same translation unit).
const bool kChassisIndexed = [] {
  CheckAndIndexChassisModels(kAllChassisModelInfoDefs, KChassisModelInfoDefMap);
  return true;
}();
}  // namespace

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
