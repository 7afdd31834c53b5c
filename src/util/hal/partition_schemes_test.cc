#include "util/hal/partition_schemes.h"

#include <set>

#include <json/reader.h>
#include <gtest/gtest.h>

namespace velantra::hal {
namespace {

// Labels and sizes of a scheme's partitions, "label:size" each.
std::vector<std::string> Layout(const DiskPartitionScheme& s) {
  std::vector<std::string> out;
  for (const auto& p : s.Partitions) out.push_back(p.Label + ":" + std::to_string(p.Size));
  return out;
}

TEST(PartitionSchemesTest, TablesAndTheirCommonFields) {
  EXPECT_EQ(AllDiskPartitionSchemes().size(), 50u);
  EXPECT_EQ(std::set(AllDiskPartitionSchemes().begin(), AllDiskPartitionSchemes().end()).size(),
            50u);
  EXPECT_EQ(AllPartitionSchemesDefs().size(), 45u);
  for (const auto* s : AllDiskPartitionSchemes()) {
    EXPECT_EQ(s->Start, 1);
    EXPECT_EQ(s->DiskLabel, "gpt");
    EXPECT_TRUE(s->Flags.empty() && s->BootParts.empty());
    ASSERT_FALSE(s->Partitions.empty());
    EXPECT_EQ(s->Partitions.back(), kDefaultDataPartitionDef);
    for (const auto& p : s->Partitions) {
      EXPECT_EQ(p.Type, "primary");
      EXPECT_EQ(p.FsType, "ext4");
    }
  }
  // Lists of more than one scheme tell them apart by slot alone; the one
  // slot two schemes of a list share is "6" of the C220 M5 SN set, where
  // the first (scratch and data) wins.
  std::set<std::string> shared;
  for (const auto* set : AllPartitionSchemesDefs()) {
    for (const auto& [type, list] : set->DiskPartitionSchemeMap) {
      ASSERT_FALSE(list.empty()) << type;
      if (list.size() < 2) continue;
      std::set<std::string> seen;
      for (const auto* s : list) {
        EXPECT_EQ(s->MinCapacity + s->MaxCapacity, 0u);
        for (const auto& slot : s->Slots) {
          if (!seen.insert(slot).second) shared.insert(type + " " + slot);
        }
      }
    }
  }
  EXPECT_EQ(shared, std::set<std::string>{"NvmeSsdDisk 6"});
  EXPECT_EQ(Layout(*ChooseDiskPartitionScheme(&kPartitionSchemesUcsC220M5SN, "NvmeSsdDisk", "6",
                                              0, false)),
            (std::vector<std::string>{"vltq-scratch:66560", "vltq-data:-1"}));
  EXPECT_EQ(kDefaultHddType8DiskPartitionScheme.Slots.size(), 39u + 11u);
  EXPECT_EQ(kDefaultType2SsdDiskPartitionScheme.MaxCapacity, UINT64_MAX);
  EXPECT_EQ(kDefaultType1SsdDiskPartitionScheme.MaxCapacity, 3000000000000u);
  EXPECT_EQ(kPartitionSchemesGenericAllFlash.DiskPartitionSchemeMap.size(), 1u);
}

TEST(PartitionSchemesTest, ChoosingASchemeForADataDisk) {
  struct Case {
    const PartitionSchemesDef* set;
    std::string type, slot;
    uint64_t bytes;
    bool homedata_on_system;
    std::vector<std::string> want;  // empty: no scheme
    std::vector<int64_t> raid = {};
  };
  const std::vector<std::string> kScratchData = {"vltq-scratch:66560", "vltq-data:-1"};
  const std::vector<std::string> kDataOnly = {"vltq-data:-1"};
  const std::vector<Case> cases = {
      {&kPartitionSchemesApplianceE, "HddDisk", "5", 0, false, {}},
      {&kPartitionSchemesApplianceE, "HddDisk", "4", 0, false, kScratchData, {1, 2}},
      {&kPartitionSchemesUcsC240, "HddDisk", "2", 0, false, kScratchData},
      {&kPartitionSchemesUcsC240, "HddDisk", "7", 0, false, kDataOnly},
      {&kPartitionSchemesUcsC240, "HddDisk", "23", 0, false, {}},
      {&kPartitionSchemesUcsC240, "HddDisk", "05", 0, false, {}},
      {&kPartitionSchemesUcsC240, "SataSsdDisk", "1", 0, false, {}},
      {&kPartitionSchemesVirtualMachine, "NvmeSsdDisk", "99", 0, false, kDataOnly},
      {&kPartitionSchemesGenericHybrid, "SataSsdDisk", "", 0, false, kDataOnly},
      {&kPartitionSchemesGenericHybrid, "HddDisk", "", 0, false, kScratchData},
      {&kPartitionSchemesGenericAllFlash, "NvmeSsdDisk", "", 0, false, kScratchData},
      {&kPartitionSchemesGenericAllFlash, "HddDisk", "", 0, false, {}},
      {&kPartitionSchemesUcsC240M6, "NvmeSsdDisk", "1", 0, false,
       {"vltq-homedata:51200", "vltq-data:-1"}, {1}},
      {&kPartitionSchemesUcsC240M6, "NvmeSsdDisk", "1", 0, true, kDataOnly, {}},
      {&kPartitionSchemesUcsC220M5Robo, "SataSsdDisk", "9", 0, true, kDataOnly, {1}},
      {&kPartitionSchemesPowerEdgeR640, "NvmeSsdDisk", "7", 0, false, kDataOnly},
      {&kPartitionSchemesPowerEdgeR640, "NvmeSsdDisk", "4", 0, false, kScratchData},
      {nullptr, "HddDisk", "1", 0, false, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto got = ChooseDiskPartitionScheme(c.set, c.type, c.slot, c.bytes, c.homedata_on_system);
    if (c.want.empty()) {
      EXPECT_FALSE(got) << "case " << i;
      continue;
    }
    ASSERT_TRUE(got) << "case " << i;
    EXPECT_EQ(Layout(*got), c.want) << "case " << i;
    EXPECT_EQ(got->RaidParts, c.raid) << "case " << i;
  }
  // The built-in schemes stay as they were.
  EXPECT_EQ(kDefaultType3NvmeDiskPartitionScheme.Partitions.size(), 2u);
  EXPECT_EQ(kDefaultType5SsdDiskPartitionScheme.RaidParts, (std::vector<int64_t>{1, 2}));
}

TEST(PartitionSchemesTest, CapacityBoundsAreStrict) {
  PartitionSchemesDef set;
  DiskPartitionScheme small = kDefaultType1SsdDiskPartitionScheme;  // (0, 3e12)
  DiskPartitionScheme big = kDefaultType2SsdDiskPartitionScheme;    // (3e12, max)
  set.DiskPartitionSchemeMap["SataSsdDisk"] = {&small, &big};
  EXPECT_EQ(ChooseDiskPartitionScheme(&set, "SataSsdDisk", "", 2999999999999, false)->Partitions[0].Size,
            102400);
  EXPECT_EQ(ChooseDiskPartitionScheme(&set, "SataSsdDisk", "", 3000000000001, false)->Partitions[0].Size,
            204800);
  EXPECT_FALSE(ChooseDiskPartitionScheme(&set, "SataSsdDisk", "", 3000000000000, false));
}

TEST(PartitionSchemesTest, SetJsonRoundTripAndTypeErrors) {
  const std::string text = kPartitionSchemesUcsC240.ToJson().Write();
  Json::Value v;
  ASSERT_TRUE(Json::Reader().parse(text, v));
  std::vector<std::unique_ptr<DiskPartitionScheme>> owned;
  PartitionSchemesDef back;
  ASSERT_FALSE(back.FromJson(v, owned));
  ASSERT_EQ(back.DiskPartitionSchemeMap.size(), 2u);
  ASSERT_EQ(back.DiskPartitionSchemeMap["HddDisk"].size(), 2u);
  EXPECT_EQ(*back.DiskPartitionSchemeMap["HddDisk"][1], kDefaultHddType2DiskPartitionScheme);
  EXPECT_EQ(*back.DiskPartitionSchemeMap["NvmeSsdDisk"][0], kDefaultType2NvmeDiskPartitionScheme);

  for (const char* bad : {R"({"diskPartitionSchemeMap":{"HddDisk":[null]}})",
                          R"({"diskPartitionSchemeMap":{"HddDisk":[{"diskPartitionStart":"1"}]}})",
                          R"({"diskPartitionSchemeMap":[]})"}) {
    ASSERT_TRUE(Json::Reader().parse(bad, v));
    PartitionSchemesDef def;
    EXPECT_TRUE(def.FromJson(v, owned)) << bad;
  }
}

}  // namespace
}  // namespace velantra::hal
