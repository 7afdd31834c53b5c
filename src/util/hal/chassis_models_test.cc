#include "util/hal/chassis_models.h"

#include <set>

#include <gtest/gtest.h>

#include <json/reader.h>

#include "open_util/base/log_capture_testing.h"
#include "util/utils/checks.h"

namespace velantra::hal {
namespace {

TEST(ChassisModelsTest, NamesToEnum) {
  struct Case {
    std::string name;
    ChassisModelEnum want;
  };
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
  ASSERT_EQ(kAllChassisModelInfoDefs.size(), 66u);
  EXPECT_EQ(kAllChassisModelInfoDefs[0], kChassisUnknown);
  EXPECT_EQ(kAllChassisModelInfoDefs[30], kChassisHpProliantDl380Gen10Plus);
  EXPECT_EQ(kAllChassisModelInfoDefs[65], kChassisDezozozIdizaveClusterHyperv);
  std::multiset<ChassisModelEnum> values;
  for (const auto& def : kAllChassisModelInfoDefs) {
    if (def.Model != "UnknownChassisModel") values.insert(ConvertChassisModelNameToEnum(def.Model));
  }
  values.insert(0);
  for (ChassisModelEnum v = 0; v < kChassisEnumEnd; ++v) {
    EXPECT_EQ(values.count(v), v == KChassisEnumSupermicroSuperServer ? 2u : 1u) << v;
  }

  EXPECT_EQ(KChassisModelInfoDefMap.size(), 65u);
  EXPECT_TRUE(KChassisModelInfoDefMap.contains("GenericChassisModel"));
  EXPECT_TRUE(KChassisModelInfoDefMap.contains("UnknownChassisModel"));
  EXPECT_FALSE(KChassisModelInfoDefMap.contains("DezozozIdizaveStrelon"));
  for (const auto& def : kAllChassisModelInfoDefs) {
    if (def.Model == "SuperServer") continue;
    EXPECT_EQ(KChassisModelInfoDefMap.at(def.Model), def) << def.Model;
  }
  EXPECT_EQ(KChassisModelInfoDefMap.at("SuperServer"), kChassisSupermicroSuperServerH);
}

TEST(ChassisModelsTest, RecordKindsAndSizes) {
  int physical = 0, virtual_ = 0;
  for (size_t i = 0; i < kAllChassisModelInfoDefs.size(); ++i) {
    const auto& d = kAllChassisModelInfoDefs[i];
    if (d.Vendor == "Virtual") {
      ++virtual_;
      EXPECT_EQ(d.MaxNodeSlots, 1u) << d.Model;
      EXPECT_EQ(d.MaxFans + d.MaxPsus, 0u) << d.Model;
      EXPECT_EQ(d.FilterSize, 0) << d.Model;
      EXPECT_TRUE(d.SystemHbaDriver.empty()) << d.Model;
    } else if (i >= 2) {
      ++physical;
      EXPECT_FALSE(d.SystemHbaDriver.empty()) << d.Model;
      EXPECT_GT(d.FilterSize, 0) << d.Model;
    }
    if (!d.UiSlotLayout.empty()) EXPECT_EQ(d.UiSlotLayout.size(), 4u) << d.Model;
  }
  EXPECT_EQ(physical, 41);
  EXPECT_EQ(virtual_, 23);
  EXPECT_EQ(kChassisIntelIvyBridge.FilterSize, 68719476736);
  EXPECT_EQ(kChassisSupermicroMicrocloudType1.FilterSize, 42949672960);
  EXPECT_EQ(kChassisCiscoUcsS3260M5.FilterSize, 128849018880);
  EXPECT_EQ(kChassisVirtualAzure.FilterSize, 0);
  EXPECT_EQ(kChassisVirtualGcp.MaxHDDDiskSize, 2199023255552u);
  EXPECT_EQ(kChassisVirtualGcpNextGen.MaxHDDDiskSize, 2199023255552u);
  EXPECT_EQ(kChassisCiscoUcsX210CM6SN.MaxNodeSlots, 8u);
  EXPECT_EQ(kChassisCiscoUcsX210CM6SN.MaxFans, 4u);
  EXPECT_EQ(kChassisCiscoUcsX210CM6SN.MaxPsus, 4u);
  EXPECT_TRUE(kChassisCiscoUcsX210CM6SN.UiSlotLayout.empty());
  EXPECT_EQ(kChassisQuantaGridD52T.BaseboardModels,
            (std::vector<std::string>{"S5T-MB (LBG-4)", "S5T-MB"}));
  EXPECT_EQ(kChassisDellPowerEdgeC6400.UiSlotLayout,
            (std::vector<std::string>{"0:1", "1:1", "0:0", "1:0"}));
  EXPECT_EQ(kChassisDezozozIdizaveStrelon.BaseboardModels, std::vector<std::string>{"VirtualBox"});
}

// A short list is reported (outside "qa" builds, start-up goes on) and the
// rest indexed anyway.
TEST(ChassisModelsTest, ShortListIsReportedAndStillIndexed) {
  if (utils::IsQaBuild()) GTEST_SKIP() << "a qa build stops on the check";
  std::vector<ChassisModelInfoDef> list(kAllChassisModelInfoDefs.begin(),
                                        kAllChassisModelInfoDefs.end() - 1);
  std::unordered_map<std::string, ChassisModelInfoDef> map;
  LogCapture log;
  CheckAndIndexChassisModels(list, map);
  EXPECT_TRUE(log.text().find(
      "Number of chassis enums and chassis model info defs should be the same: 65 vs 64") != std::string::npos);
  EXPECT_EQ(map.size(), 64u);
}

TEST(ChassisModelsTest, JsonRoundTrip) {
  ChassisModelInfoDef d = kChassisHpApollo4200Gen10;
  d.SystemDiskUiSlotToPhyMap = {{"ahci", {{"1", "9"}}}};
  d.DataDiskUiSlotToPhyMap = {{"smartpqi", {{"3", "0:1"}}}};
  d.NicSlotToUiSlotMap = {{"0000:5e:00.0", {"PCIe Slot 2", "0"}}};
  d.FanSensorIdToSlotMap = {{"6a", "FAN3 SYS"}};
  Json::Value v;
  Json::Reader().parse(d.ToJson().Write(), v);
  ChassisModelInfoDef back;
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

  Json::Reader().parse(R"({"chassisMaxSlots":"4"})", v);
  EXPECT_TRUE(ChassisModelInfoDef().FromJson(v));
}

}  // namespace
}  // namespace velantra::hal
