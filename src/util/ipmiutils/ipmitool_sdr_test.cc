#include "util/ipmiutils/ipmitool_sdr.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/ipmiutils/ipmitool_remote.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::ipmiutils {
namespace {

class SdrTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_.LoadGolden(std::string(IPMIUTILS_TESTDATA) + "/sdr.golden"); }
  utils::testing::FakeExecScope scope_;
  utils::testing::FakeExecutor& fake_ = scope_.exec();
};

TEST_F(SdrTest, FiveColumnRowsInOrder) {
  auto [fans, err] = GetFanInfo();
  ASSERT_FALSE(err) << err.text();
  ASSERT_EQ(fans.size(), 4u);
  EXPECT_EQ(fans[0].Name, "FAN1");
  EXPECT_EQ(fans[0].Sensor, "41h");
  EXPECT_TRUE(fans[0].Status);
  EXPECT_EQ(fans[0].Value, "29.1");
  EXPECT_EQ(fans[0].Description, "4600 RPM");
  EXPECT_FALSE(fans[1].Status) << "ns";
  EXPECT_EQ(fans[1].Description, "No Reading");
  EXPECT_FALSE(fans[2].Status) << "cr";
  EXPECT_EQ(FindDataRecordByKey(&fans, "FAN1")->Sensor, "41h") << "the first of two";
  EXPECT_FALSE(FindDataRecordByKey(&fans, "fan1"));
  EXPECT_FALSE(FindDataRecordByKey(nullptr, "FAN1"));
}

TEST_F(SdrTest, AnyRowOfAnotherShapeDropsTheWholeAnswer) {
  for (auto* query : {&GetPowerSupplyInfo, &GetMotherboardInfo}) {
    auto [records, err] = query();
    EXPECT_EQ(err.text(), "IPMI agent is not reachable");
    EXPECT_TRUE(records.empty());
  }
  auto [none, failed] = GetPowerUnitInfo();
  EXPECT_TRUE(failed.text().starts_with("Failed to execute")) << failed.text();
  EXPECT_EQ(ParseIpmiSdrRecord(""), (std::pair<std::vector<IpmiSdrRecord>, Err>{}));
  EXPECT_EQ(ParseIpmiSdrOutputLine("a | | c | d | e").first,
            (std::vector<std::string>{"a", "", "c", "d", "e"}));
  auto [cut, e2] = ParseIpmiSdrRecord("F | 1 | ok | 2 | 3\n" + std::string(65536, 'x') + "\n");
  EXPECT_EQ(cut.size(), 1u);
  EXPECT_FALSE(e2);
}

TEST_F(SdrTest, CatalogueAndRemoteEntities) {
  EXPECT_EQ(EntityCatalogue().size(), 15u);
  EXPECT_EQ(EntityCatalogue().at(15).Name, "Drive Backplane ");
  EXPECT_EQ(EntityCatalogue().at(19).Name, EntityCatalogue().at(10).Name);
  EXPECT_EQ(EntityCatalogue().at(4).Name, "Disk or Disk Bay");
  fake_.AnswerProgram(kIpmitool, {.output = "Drive 0 | 60h | ok | 4.1 | Drive Present"});
  const RemoteIpmi bmc = NewRemoteIpmi("10.0.0.9", "admin", "pw");
  struct Case {
    std::pair<std::vector<IpmiSdrRecord>, Err> (RemoteIpmi::*query)() const;
    const char* entity;
  } cases[] = {{&RemoteIpmi::GetCpuInfo, "3"},         {&RemoteIpmi::GetMotherboardInfo, "7"},
               {&RemoteIpmi::GetMemoryInfo, "8"},      {&RemoteIpmi::GetPowerSupplyInfo, "10"},
               {&RemoteIpmi::GetPowerUnitInfo, "19"},  {&RemoteIpmi::GetFanInfo, "29"},
               {&RemoteIpmi::GetDriveInfo, "4"},       {&RemoteIpmi::GetPowerManagementInfo, "21"}};
  for (const auto& c : cases) {
    fake_.ClearRuns();
    auto [records, err] = (bmc.*c.query)();
    ASSERT_FALSE(err);
    EXPECT_EQ(records.size(), 1u);
    const auto run = fake_.Runs().at(0);
    EXPECT_EQ(std::vector<std::string>(run.end() - 3, run.end()),
              (std::vector<std::string>{"sdr", "entity", c.entity}));
  }
  fake_.ClearRuns();
  EXPECT_EQ(bmc.GetSdrListAll().first, "Drive 0 | 60h | ok | 4.1 | Drive Present");
  EXPECT_EQ(fake_.Runs().at(0).back(), "all");
}

}  // namespace
}  // namespace velantra::ipmiutils
