// The chassis a node can run in: one record per enclosure model (server
// chassis, hypervisor VM, cloud instance), their numbering and their index
// by model name. Built once at start-up, read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <json/value.h>

#include "util/utils/err.h"
#include "util/utils/file_util.h"

namespace velantra::hal {

struct NicSlotInfo {
  std::string Slot;
  std::string BondingPriority;
  bool operator==(const NicSlotInfo&) const = default;
};

// HBA driver name → (UI slot label → physical identifier).
using DiskSlotMap = std::map<std::string, std::map<std::string, std::string>>;

struct ChassisModelInfoDef {
  std::string Vendor;
  std::string Model;
  int64_t FilterSize = 0;
  uint32_t MaxNodeSlots = 0;
  uint32_t MaxFans = 0;
  uint32_t MaxPsus = 0;
  std::vector<std::string> BaseboardModels;
  std::vector<std::string> NodeUiSlotToPhyMap;
  DiskSlotMap SystemDiskUiSlotToPhyMap;
  DiskSlotMap DataDiskUiSlotToPhyMap;
  std::vector<std::vector<std::string>> NicBondingPairs;
  std::map<std::string, NicSlotInfo> NicSlotToUiSlotMap;
  std::map<std::string, std::string> PsuSensorIdToSlotMap;
  std::map<std::string, std::string> FanSensorIdToSlotMap;
  std::map<std::string, std::string> DiskSensorIdToSlotMap;
  std::vector<std::string> SystemHbaDriver;
  uint64_t MaxHDDDiskSize = 0;
  uint64_t MaxSSDCapacity = 0;
  uint64_t MinSSDCapacity = 0;
  std::vector<std::string> UiSlotLayout;

  bool operator==(const ChassisModelInfoDef&) const = default;

  utils::OrderedJson ToJson() const;
  // Fills the record from a JSON object; a value of the wrong type is an
  // error (the record is then partly filled).
  utils::Err FromJson(const Json::Value& v);
};

using ChassisModelEnum = int64_t;
inline constexpr ChassisModelEnum KChassisEnumUnknown = 0;
inline constexpr ChassisModelEnum KChassisEnumGeneric = 1;
inline constexpr ChassisModelEnum KChassisEnumVirtualCluster = 2;
inline constexpr ChassisModelEnum KChassisEnumSupermicroMicrocloudType1 = 3;
inline constexpr ChassisModelEnum KChassisEnumSupermicroMicrocloudType2 = 4;
inline constexpr ChassisModelEnum KChassisEnumIntelIvybridge = 5;
inline constexpr ChassisModelEnum KChassisEnumIntelHaswell = 6;
inline constexpr ChassisModelEnum KChassisEnumCiscoUcs = 7;
inline constexpr ChassisModelEnum KChassisEnumIntelWttr = 8;
inline constexpr ChassisModelEnum KChassisEnumHpProliantGen9 = 9;
inline constexpr ChassisModelEnum KChassisEnumVerovodIridEsx = 10;
inline constexpr ChassisModelEnum KChassisEnumVelantraOnAzure = 11;
inline constexpr ChassisModelEnum KChassisEnumVelantraOnAws = 12;
inline constexpr ChassisModelEnum KChassisEnumVelantraOnGcp = 13;
inline constexpr ChassisModelEnum KChassisEnumVelantraOnGcpNextGen = 14;
inline constexpr ChassisModelEnum KChassisEnumSupermicroSuperServer = 15;
inline constexpr ChassisModelEnum KChassisEnumSupermicroSC119UHTSR1K22HPT = 16;
inline constexpr ChassisModelEnum KChassisEnumSupermicro6029PE1CR12L = 17;
inline constexpr ChassisModelEnum KChassisEnumVerovodIridHyperv = 18;
inline constexpr ChassisModelEnum KChassisEnumDezozozIdizaveKvm = 19;
inline constexpr ChassisModelEnum KChassisEnumVerovodIridKvm = 20;
inline constexpr ChassisModelEnum KChassisEnumDezozozIdizaveAhv = 21;
inline constexpr ChassisModelEnum KChassisEnumVerovodIridAhv = 22;
inline constexpr ChassisModelEnum KChassisEnumVerovodIridVirtualBox = 23;
inline constexpr ChassisModelEnum KChassisEnumHpProliantDl360Gen10 = 24;
inline constexpr ChassisModelEnum KChassisEnumHpProliantDl360Gen10SN = 25;
inline constexpr ChassisModelEnum KChassisEnumHpProliantDl360Gen10PlusSN = 26;
inline constexpr ChassisModelEnum KChassisEnumHpProliantDl380Gen10 = 27;
inline constexpr ChassisModelEnum KChassisEnumHpProliantDl380Gen10SN = 28;
inline constexpr ChassisModelEnum KChassisEnumHpProliantDl380Gen10Plus = 29;
inline constexpr ChassisModelEnum KChassisEnumHpApolloR2200Gen10 = 30;
inline constexpr ChassisModelEnum KChassisEnumHpApollo4510Gen10 = 31;
inline constexpr ChassisModelEnum KChassisEnumHpApollo4200Gen10 = 32;
inline constexpr ChassisModelEnum KChassisEnumCiscoUcsC240M5 = 33;
inline constexpr ChassisModelEnum KChassisEnumCiscoUcsC240M6 = 34;
inline constexpr ChassisModelEnum KChassisEnumCiscoUcsC220M5 = 35;
inline constexpr ChassisModelEnum KChassisEnumCiscoUcsC220M5SN = 36;
inline constexpr ChassisModelEnum KChassisEnumCiscoUcsC220M6SN = 37;
inline constexpr ChassisModelEnum KChassisEnumCiscoUcsX210CM6SN = 38;
inline constexpr ChassisModelEnum KChassisEnumCiscoUcsS3260M5 = 39;
inline constexpr ChassisModelEnum KChassisEnumDellPowerEdgeR740Xd = 40;
inline constexpr ChassisModelEnum KChassisEnumDellPowerEdgeC6400 = 41;
inline constexpr ChassisModelEnum KChassisEnumDellPowerEdgeR640 = 42;
inline constexpr ChassisModelEnum KChassisEnumDellPowerEdgeR640L = 43;
inline constexpr ChassisModelEnum KChassisEnumAdvantechSky9240Cra = 44;
inline constexpr ChassisModelEnum KChassisEnumAdvantechSky9232D3 = 45;
inline constexpr ChassisModelEnum KChassisEnumQuantaGridD52T = 46;
inline constexpr ChassisModelEnum KChassisEnumInventecK900G4 = 47;
inline constexpr ChassisModelEnum KChassisEnumIntelR1000WF = 48;
inline constexpr ChassisModelEnum KChassisEnumIntelR2000WF = 49;
inline constexpr ChassisModelEnum KChassisEnumAicAuriga = 50;
inline constexpr ChassisModelEnum KChassisEnumFujitsuPrimergyRx2540M5 = 51;
inline constexpr ChassisModelEnum kChassisEnumLenovoThinkSystemSR650 = 52;
inline constexpr ChassisModelEnum kChassisEnumLenovoThinkSystemSR645 = 53;
inline constexpr ChassisModelEnum KChassisEnumDezozozIdizaveCluster8TBEsx = 54;
inline constexpr ChassisModelEnum KChassisEnumDezozozIdizaveCluster16TBEsx = 55;
inline constexpr ChassisModelEnum KChassisEnumTarquelOnPremEsx = 56;
inline constexpr ChassisModelEnum KChassisEnumTarquelOnPremKvm = 57;
inline constexpr ChassisModelEnum KChassisEnumSorvikVE = 58;
inline constexpr ChassisModelEnum KChassisEnumZizezoRU = 59;
inline constexpr ChassisModelEnum KChassisEnumSorvikAWS = 60;
inline constexpr ChassisModelEnum KChassisEnumSorvikAzure = 61;
inline constexpr ChassisModelEnum KChassisEnumSorvikHyperv = 62;
inline constexpr ChassisModelEnum KChassisEnumStrelonHyperv = 63;
inline constexpr ChassisModelEnum KChassisEnumDezozozIdizaveClusterHyperv = 64;
inline constexpr ChassisModelEnum kChassisEnumEnd = 65;

// The value whose model name equals `chassisModel` exactly; 0 for any other.
ChassisModelEnum ConvertChassisModelNameToEnum(const std::string& chassisModel);

// Counts and sizes of the built-in records.
inline constexpr uint32_t kChassisMaxNodeSlot1 = 1, kChassisMaxNodeSlot4 = 4,
                          kChassisMaxNodeSlot8 = 8, kChassisMaxNodeSlot12 = 12;
inline constexpr uint32_t kChassisMaxPsus2 = 2, kChassisMaxPsus4 = 4;
inline constexpr uint32_t kChassisMaxFans4 = 4, kChassisMaxFans5 = 5, kChassisMaxFans6 = 6,
                          kChassisMaxFans7 = 7, kChassisMaxFans8 = 8, kChassisMaxFans10 = 10,
                          kChassisMaxFans12 = 12, kChassisMaxFans14 = 14, kChassisMaxFans16 = 16;
inline constexpr int64_t kDefaultFilterSize = 64;  // GiB
inline constexpr int64_t kMaxGCPDiskSize = 2048;   // GiB

// The named built-in records.
extern const ChassisModelInfoDef kChassisUnknown, kChassisGeneric, kChassisIntelIvyBridge,
    kChassisIntelHaswell, kChassisIntelWttr, kChassisCiscoUcsC240, kChassisHpProliantGen9,
    kChassisSupermicroMicrocloudType1, kChassisSupermicroMicrocloudType2,
    kChassisSupermicroSuperServer, kChassisSupermicroSuperServerH,
    kChassisSupermicroSC119UHTSR1K22HPT, kChassisSupermicro6029PE1CR12L, kChassisVirtualCluster,
    kChassisVerovodIridEsx, kChassisVerovodIridHyperv, kChassisDezozozIdizaveKvm,
    kChassisVerovodIridKvm, kChassisDezozozIdizaveAhv, kChassisVerovodIridAhv,
    kChassisVerovodIridVirtualBox, kChassisVirtualAzure, kChassisVirtualAws, kChassisVirtualGcp,
    kChassisVirtualGcpNextGen, kChassisHpProliantDl360Gen10, kChassisHpProliantDl360Gen10SN,
    kChassisHpProliantDl360Gen10PlusSN, kChassisHpProliantDl380Gen10,
    kChassisHpProliantDl380Gen10SN, kChassisHpProliantDl380Gen10Plus, kChassisHpApolloR2200Gen10,
    kChassisHpApollo4510Gen10, kChassisHpApollo4200Gen10, kChassisCiscoUcsC240M5,
    kChassisCiscoUcsC240M6, kChassisCiscoUcsC220M5, kChassisCiscoUcsC220M5SN,
    kChassisCiscoUcsC220M6SN, kChassisCiscoUcsX210CM6SN, kChassisCiscoUcsS3260M5,
    kChassisDellPowerEdgeR740Xd, kChassisDellPowerEdgeC6400, kChassisDellPowerEdgeR640,
    kChassisDellPowerEdgeR640L, kChassisAdvantechSky9240Cra, kChassisAdvantechSky9232D3,
    kChassisQuantaGridD52T, kChassisInventecK900G4, kChassisAicAuriga,
    kChassisFujitsuPremergyRx2540M5, kChassisLenovoThinkSystemSR650,
    kChassisLenovoThinkSystemSR645, kChassisIntelR1000WF, kChassisIntelR2000WF,
    kChassisDezozozIdizaveCluster8TBEsx, kChassisDezozozIdizaveCluster16TBEsx,
    kChassisTarquelOnPremEsx, kChassisTarquelOnPremKvm, kChassisSorvikVE, kChassisSorvikAWS,
    kChassisSorvikAzure, kChassisSorvikHyperv, kChassisStrelonHyperv, kChassisZizezoRU,
    kChassisDezozozIdizaveClusterHyperv, kChassisDezozozIdizaveStrelon;

// Copies of the 66 listed records, in list order.
extern const std::vector<ChassisModelInfoDef> kAllChassisModelInfoDefs;
// Model name → a copy of the last list entry with that name; filled by
// the layer's start-up (InitHal), empty before it.
extern std::unordered_map<std::string, ChassisModelInfoDef> KChassisModelInfoDefMap;

// The chassis start-up step: checks that `list` has one entry per chassis
// value (a debug check) and then indexes it into `map` by model name, a
// later entry replacing an earlier one of the same name.
void CheckAndIndexChassisModels(const std::vector<ChassisModelInfoDef>& list,
                                std::unordered_map<std::string, ChassisModelInfoDef>& map);

}  // namespace velantra::hal
