/*
 * Checks the table of chassis records from several sides: how names convert to numbers, how the
 * list is indexed by Model, which fields physical and virtual records fill, and whether a record
 * survives a trip through JSON. The second group of tests reads the slot, NIC and sensor maps held
 * in the same records. The loops over kAllChassisModelInfoDefs treat positions 0 and 1 apart,
 * since those two entries count neither as physical nor as virtual. KChassisModelInfoDefMap is
 * read in one test only, and that test runs InitHal first.
 */
#include "util/hal/chassis_models.h"

#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include <json/reader.h>

#include "open_util/base/log_capture_testing.h"
#include "util/hal/hal_startup.h"
#include "util/utils/checks.h"

namespace velantra::hal {
namespace {

TEST(ChassisModelsTest, NamesToEnum) {
  struct Case {
    std::string name;
    ChassisModelEnum want;
  };
  // The match is exact: case and trailing spaces count, so "ucs" and "UCS " give 0 although "UCS"
  // gives 7. An empty name, an unlisted name and the unknown chassis share that 0, so the result
  // alone cannot tell them apart.
  for (const Case& c : std::vector<Case>{{"UCS", 7},
                                         {"VelantraOnGcpNextGen", 14},
                                         {"ProLiantDl380Gen10Plus", 29},
                                         {"DezozozIdizaveHyperv", 64},
                                         {"GenericChassisModel", 1},
                                         {"RX2540M5RA", 51},
                                         {"ucs", 0},
                                         {"UCS ", 0},
                                         {"", 0},
                                         {"UnknownChassisModel", 0},
                                         {"DezozozIdizaveStrelon", 0}}) {
    EXPECT_EQ(ConvertChassisModelNameToEnum(c.name), c.want) << c.name;
  }
}

// Every listed record has its number, the numbers cover 0..64 with one
// double (the two SuperServer records), and the map keeps the later one.
TEST(ChassisModelsTest, ListAndIndexAfterStartup) {
  // Startup has to come before the checks on the map further down. The list itself is read by the
  // other tests without this call.
  InitHal();
  ASSERT_EQ(kAllChassisModelInfoDefs.size(), 66u);
  EXPECT_EQ(kAllChassisModelInfoDefs[0], kChassisUnknown);
  EXPECT_EQ(kAllChassisModelInfoDefs[30], kChassisHpProliantDl380Gen10Plus);
  EXPECT_EQ(kAllChassisModelInfoDefs[65], kChassisDezozozIdizaveClusterHyperv);
  // A multiset keeps repeats, so it shows both a number that no record has (count 0) and a number
  // used twice. The unknown record is left out of the loop and its 0 added once by hand; a listed
  // record without a number would also convert to 0, raise that count to two and fail. The 65
  // other records plus this 0 make 66 values over 65 numbers.
  std::multiset<ChassisModelEnum> values;
  for (const auto& def : kAllChassisModelInfoDefs) {
    if (def.Model != "UnknownChassisModel") values.insert(ConvertChassisModelNameToEnum(def.Model));
  }
  values.insert(0);
  for (ChassisModelEnum v = 0; v < kChassisEnumEnd; ++v) {
    EXPECT_EQ(values.count(v), v == KChassisEnumSupermicroSuperServer ? 2u : 1u) << v;
  }

  // 66 records give 65 keys because two of them have the Model "SuperServer".
  EXPECT_EQ(KChassisModelInfoDefMap.size(), 65u);
  EXPECT_TRUE(KChassisModelInfoDefMap.contains("GenericChassisModel"));
  EXPECT_TRUE(KChassisModelInfoDefMap.contains("UnknownChassisModel"));
  EXPECT_FALSE(KChassisModelInfoDefMap.contains("DezozozIdizaveStrelon"));
  for (const auto& def : kAllChassisModelInfoDefs) {
    // The map holds one record under this name while the list has two, so comparing both would
    // fail for the one that was replaced. Which of them stays is checked after the loop.
    if (def.Model == "SuperServer") continue;
    EXPECT_EQ(KChassisModelInfoDefMap.at(def.Model), def) << def.Model;
  }
  EXPECT_EQ(KChassisModelInfoDefMap.at("SuperServer"), kChassisSupermicroSuperServerH);
}

TEST(ChassisModelsTest, RecordKindsAndSizes) {
  int physical = 0, virtual_ = 0;
  for (size_t i = 0; i < kAllChassisModelInfoDefs.size(); ++i) {
    const auto& d = kAllChassisModelInfoDefs[i];
    // The vendor decides first, whatever the position; other records count as physical only from
    // position 2 on. 41 physical and 23 virtual records make 64, and the two leading entries bring
    // that to the 66 of the list, so a new record changes one of these totals too.
    if (d.Vendor == "Virtual") {
      ++virtual_;
      EXPECT_EQ(d.MaxNodeSlots, 1u) << d.Model;
      // Both counts are unsigned, so a sum of zero means that neither fans nor power supplies are
      // set.
      EXPECT_EQ(d.MaxFans + d.MaxPsus, 0u) << d.Model;
      EXPECT_EQ(d.FilterSize, 0) << d.Model;
      EXPECT_TRUE(d.SystemHbaDriver.empty()) << d.Model;
    } else if (i >= 2) {
      ++physical;
      EXPECT_FALSE(d.SystemHbaDriver.empty()) << d.Model;
      EXPECT_GT(d.FilterSize, 0) << d.Model;
    }
    // The layout is optional, but when a record has one it must have exactly four entries, as
    // "0:1", "1:1", "0:0", "1:0" below.
    if (!d.UiSlotLayout.empty()) EXPECT_EQ(d.UiSlotLayout.size(), 4u) << d.Model;
  }
  EXPECT_EQ(physical, 41);
  EXPECT_EQ(virtual_, 23);
  // These sizes are 64, 40 and 120 times 2^30. None of them fits in 32 bits, so the field and any
  // arithmetic on it must stay 64 bits wide.
  EXPECT_EQ(kChassisIntelIvyBridge.FilterSize, 68719476736);
  EXPECT_EQ(kChassisSupermicroMicrocloudType1.FilterSize, 42949672960);
  EXPECT_EQ(kChassisCiscoUcsS3260M5.FilterSize, 128849018880);
  EXPECT_EQ(kChassisVirtualAzure.FilterSize, 0);
  // This is 2^41, again beyond 32 bits.
  EXPECT_EQ(kChassisVirtualGcp.MaxHDDDiskSize, 2199023255552u);
  EXPECT_EQ(kChassisVirtualGcpNextGen.MaxHDDDiskSize, 2199023255552u);
  EXPECT_EQ(kChassisCiscoUcsX210CM6SN.MaxNodeSlots, 8u);
  EXPECT_EQ(kChassisCiscoUcsX210CM6SN.MaxFans, 4u);
  EXPECT_EQ(kChassisCiscoUcsX210CM6SN.MaxPsus, 4u);
  // An empty layout does not mean a single node: this chassis has eight node slots and no layout.
  EXPECT_TRUE(kChassisCiscoUcsX210CM6SN.UiSlotLayout.empty());
  EXPECT_EQ(kChassisQuantaGridD52T.BaseboardModels,
            (std::vector<std::string>{"S5T-MB (LBG-4)", "S5T-MB"}));
  EXPECT_EQ(kChassisDellPowerEdgeC6400.UiSlotLayout,
            (std::vector<std::string>{"0:1", "1:1", "0:0", "1:0"}));
  EXPECT_EQ(kChassisDezozozIdizaveStrelon.BaseboardModels, std::vector<std::string>{"VirtualBox"});
}

// A short list stops a "qa" build; elsewhere it is reported and the rest
// indexed anyway.
TEST(ChassisModelsTest, ShortListIsReportedAndStillIndexed) {
  // Dropping the last record leaves 65, two of which are both "SuperServer", so 64 distinct names
  // remain. That is the 64 in the message and the final size of the map, not the length of the
  // list.
  std::vector<ChassisModelInfoDef> list(kAllChassisModelInfoDefs.begin(),
                                        kAllChassisModelInfoDefs.end() - 1);
  std::unordered_map<std::string, ChassisModelInfoDef> map;
  LogCapture log;
  if (utils::IsQaBuild()) {
    EXPECT_THROW(CheckAndIndexChassisModels(list, map), utils::FatalStop);
    return;
  }
  CheckAndIndexChassisModels(list, map);
  EXPECT_TRUE(log.text().find(
      "Number of chassis enums and chassis model info defs should be the same: 65 vs 64") != std::string::npos);
  EXPECT_EQ(map.size(), 64u);
}

TEST(ChassisModelsTest, JsonRoundTrip) {
  // Works on a copy, so the shared record stays as it is. Each map below gets its own keys and
  // values; a map that was lost, or swapped with another on the way through JSON, would make the
  // final comparison fail.
  ChassisModelInfoDef d = kChassisHpApollo4200Gen10;
  d.SystemDiskUiSlotToPhyMap = {{"ahci", {{"1", "9"}}}};
  d.DataDiskUiSlotToPhyMap = {{"smartpqi", {{"3", "0:1"}}}};
  d.NicSlotToUiSlotMap = {{"0000:5e:00.0", {"PCIe Slot 2", "0"}}};
  d.FanSensorIdToSlotMap = {{"6a", "FAN3 SYS"}};
  Json::Value v;
  Json::Reader().parse(d.ToJson().Write(), v);
  ChassisModelInfoDef back;
  // The returned error is true on failure, so ASSERT_FALSE means the record was read.
  ASSERT_FALSE(back.FromJson(v));
  EXPECT_EQ(back, d);

  // Only the shared key: both maps get it.
  Json::Reader().parse(R"({"ChassisModel":"X","diskUiSlotToPhyMap":{"nvme":{"1":"0000:01:00.0"}}})",
                       v);
  ChassisModelInfoDef shared;
  ASSERT_FALSE(shared.FromJson(v));
  EXPECT_EQ(shared.Model, "X");
  EXPECT_EQ(shared.SystemDiskUiSlotToPhyMap, shared.DataDiskUiSlotToPhyMap);
  EXPECT_EQ(shared.DataDiskUiSlotToPhyMap.at("nvme").at("1"), "0000:01:00.0");

  // The digits are in a string, not a number, and FromJson must report that rather than convert
  // it.
  Json::Reader().parse(R"({"chassisMaxSlots":"4"})", v);
  EXPECT_TRUE(ChassisModelInfoDef().FromJson(v));
}

}  // namespace
}  // namespace velantra::hal

namespace velantra::hal {
namespace {

// Ties each physical record's maps to its other fields, and requires virtual records to have no
// disk or NIC maps at all.
TEST(ChassisSlotMapsTest, EveryPhysicalRecordHasItsMaps) {
  int psu = 0, disk_sensors = 0, fans = 0;
  for (size_t i = 2; i < kAllChassisModelInfoDefs.size(); ++i) {
    const auto& d = kAllChassisModelInfoDefs[i];
    if (d.Vendor == "Virtual") {
      EXPECT_TRUE(d.SystemDiskUiSlotToPhyMap.empty() && d.DataDiskUiSlotToPhyMap.empty() &&
                  d.NicSlotToUiSlotMap.empty())
          << d.Model;
      continue;
    }
    std::vector<std::string> drivers;
    for (const auto& [driver, slots] : d.SystemDiskUiSlotToPhyMap) drivers.push_back(driver);
    std::vector<std::string> want = d.SystemHbaDriver;
    // The driver names are collected in the map's own order and are not sorted here, so the wanted
    // list is sorted to match. Equality then means one slot map for each system driver and none
    // for a driver the record does not name.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(drivers, want) << d.Model;
    EXPECT_FALSE(d.DataDiskUiSlotToPhyMap.empty()) << d.Model;
    // Bonding priorities "0" up to one less than the number of NICs.
    std::set<std::string> priorities;
    for (const auto& [pci, nic] : d.NicSlotToUiSlotMap) priorities.insert(nic.BondingPriority);
    // The assertion ends the test before rbegin() is used on an empty set.
    ASSERT_FALSE(priorities.empty()) << d.Model;
    EXPECT_EQ(priorities.size(), d.NicSlotToUiSlotMap.size()) << d.Model;
    // The set sorts text, so its last element is the highest number only up to ten NICs: "9" sorts
    // after "10". With two NICs the set is {"0", "1"} and the last must be "1". Together with the
    // size check above, this leaves no room for a shared priority or a gap.
    EXPECT_EQ(*priorities.rbegin(), std::to_string(priorities.size() - 1)) << d.Model;
    // Sensor maps are optional even for physical records, so they are only counted, each non-empty
    // map adding one. Filling or emptying one means changing the totals below.
    psu += !d.PsuSensorIdToSlotMap.empty();
    disk_sensors += !d.DiskSensorIdToSlotMap.empty();
    fans += !d.FanSensorIdToSlotMap.empty();
  }
  EXPECT_EQ(psu, 34);
  EXPECT_EQ(disk_sensors, 16);
  EXPECT_EQ(fans, 5);
  EXPECT_TRUE(kChassisDezozozIdizaveStrelon.NicSlotToUiSlotMap.empty());
}

TEST(ChassisSlotMapsTest, TellingEntries) {
  struct Case {
    // Points into the chassis records instead of copying the map, so the records must outlive the
    // cases.
    const std::map<std::string, std::string>* map;
    std::string key, want;
  };
  const auto& r380 = kChassisHpProliantDl380Gen10;
  // Keys are compared as written, so sensor ids keep their mixed case, as in "9D", "bA" and "cb".
  // Several keys may lead to one name: "69" and "96" both give "Fan Module 1 Fan 1". Slot "1"
  // under mpt3sas is "12:2" in one SuperServer record and "2:2" in the other, so it matters which
  // of them the index keeps.
  const std::vector<Case> cases = {
      {&kChassisAdvantechSky9232D3.FanSensorIdToSlotMap, "69", "Fan Module 1 Fan 1"},
      {&kChassisAdvantechSky9232D3.FanSensorIdToSlotMap, "96", "Fan Module 1 Fan 1"},
      {&kChassisAdvantechSky9232D3.FanSensorIdToSlotMap, "9D", "Fan Module 4 Fan 2"},
      {&kChassisQuantaGridD52T.FanSensorIdToSlotMap, "bA", "Fan Module Sys1"},
      {&kChassisQuantaGridD52T.FanSensorIdToSlotMap, "cb", "Fan Module Sys1 Fan5"},
      {&kChassisQuantaGridD52T.PsuSensorIdToSlotMap, "e3", "PS0"},
      {&kChassisQuantaGridD52T.DiskSensorIdToSlotMap, "30", "Disk11"},
      {&kChassisQuantaGridD52T.DiskSensorIdToSlotMap, "34", "Front SSD3"},
      {&kChassisCiscoUcsC240.DiskSensorIdToSlotMap, "52", "Disk12"},
      {&r380.DiskSensorIdToSlotMap, "0d", "Disk12"},
      {&r380.DiskSensorIdToSlotMap, "0f", "Hardware Raid System Disk 2"},
      {&r380.SystemDiskUiSlotToPhyMap.at("hardware-raid"), "HW-RAID", "HWRAID"},
      {&kChassisAdvantechSky9240Cra.DataDiskUiSlotToPhyMap.at("nvme"), "1", "10000:01:00.0"},
      {&kChassisAdvantechSky9240Cra.DataDiskUiSlotToPhyMap.at("smartpqi"), "2", "0:2"},
      {&kChassisHpProliantDl380Gen10Plus.DataDiskUiSlotToPhyMap.at("megaraid_sas"), "5", "252:1"},
      {&kChassisHpProliantDl380Gen10Plus.DataDiskUiSlotToPhyMap.at("megaraid_sas"), "12", "251:4"},
      {&kChassisSupermicroSuperServer.DataDiskUiSlotToPhyMap.at("mpt3sas"), "1", "12:2"},
      {&kChassisSupermicroSuperServer.DataDiskUiSlotToPhyMap.at("mpt3sas"), "24", "25:9"},
      {&kChassisSupermicroSuperServerH.DataDiskUiSlotToPhyMap.at("mpt3sas"), "1", "2:2"},
      {&kChassisSupermicroSuperServerH.DataDiskUiSlotToPhyMap.at("mpt3sas"), "9", "2:0"},
      {&kChassisIntelWttr.DataDiskUiSlotToPhyMap.at("mpt3sas"), "5", "1"},
      {&kChassisCiscoUcsC220M5SN.DataDiskUiSlotToPhyMap.at("nvme"), "10", "0000:45:00.0"},
      {&kChassisSupermicroMicrocloudType2.DataDiskUiSlotToPhyMap.at("ahci"), "4", "6"},
      {&kChassisFujitsuPremergyRx2540M5.FanSensorIdToSlotMap, "2F", "FAN4 SYS"},
      {&kChassisLenovoThinkSystemSR650.DataDiskUiSlotToPhyMap.at("nvme"), "11", "0000:d8:00.0"},
  };
  for (const Case& c : cases) {
    // Stops with the missing key in the message; at() on its own would throw without naming it.
    ASSERT_TRUE(c.map->contains(c.key)) << c.key;
    EXPECT_EQ(c.map->at(c.key), c.want) << c.key;
  }
  EXPECT_FALSE(kChassisAdvantechSky9232D3.FanSensorIdToSlotMap.contains("9a"));
  // The slots need not run from 1 upward: there are 15 entries, yet slot "23" is among them.
  EXPECT_EQ(kChassisHpProliantDl380Gen10SN.DataDiskUiSlotToPhyMap.at("nvme").size(), 15u);
  EXPECT_TRUE(kChassisHpProliantDl380Gen10SN.DataDiskUiSlotToPhyMap.at("nvme").contains("23"));
  EXPECT_EQ(kChassisHpProliantDl360Gen10PlusSN.DataDiskUiSlotToPhyMap.at("nvme").size(), 10u);
  EXPECT_EQ(kChassisIntelR2000WF.DataDiskUiSlotToPhyMap.at("nvme").size(), 24u);
  EXPECT_EQ(kChassisHpApollo4510Gen10.DataDiskUiSlotToPhyMap.at("smartpqi").size(), 58u);
  EXPECT_EQ(kChassisLenovoThinkSystemSR650.DataDiskUiSlotToPhyMap.at("mpt3sas").size(), 12u);
  EXPECT_EQ(kChassisInventecK900G4.NicSlotToUiSlotMap.at("0000:3a:02.0"),
            (NicSlotInfo{"OCP Slot", "1"}));
  EXPECT_EQ(kChassisCiscoUcsC240M6.DiskSensorIdToSlotMap.size(), 16u);
  EXPECT_EQ(kChassisCiscoUcsC240M6.DiskSensorIdToSlotMap.at("fa"), "Mid Disk4");
}

}  // namespace
}  // namespace velantra::hal
