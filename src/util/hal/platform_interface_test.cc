#include "util/hal/platform_interface.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/hal/hal_flags.h"
#include "util/hal/hal_testing.h"
#include "util/hal/product_helper.h"

namespace velantra::hal {
namespace {

TEST(PlatformTest, DefaultIpmiLanChannel) {
  utils::testing::FakeExecScope scope;
  testing::GoldenSupermicroNode(scope, UTILS_TESTDATA);  // a Supermicro baseboard
  gflags::FlagSaver flags;
  ResetProductModelDBForTesting();
  struct Case {
    const char* flag;
    int32_t id;
    const char* channel;
  } cases[] = {{"7", 2, "7"}, {"", 2, "3"}, {"", 35, "3"}, {"", 59, "2"},
               {"", 66, "2"}, {"", 42, "1"}, {"", 329, "1"}, {"", 0, "1"}};
  for (const auto& c : cases) {
    FLAGS_default_ipmi_lan_channel = c.flag;
    scope.WriteNodeFile(FLAGS_database_dir + "/product_model.json",
                        "{\"productModelId\": " + std::to_string(c.id) + "}");
    EXPECT_EQ(GetDefaultIpmiLanChannel(), c.channel) << c.id;
  }
  scope.exec().Answer({"/usr/bin/sudo", "-n", "/usr/sbin/dmidecode", "-t", "baseboard"},
                      {"Handle 0x0002, DMI type 2, 15 bytes\nBase Board Information\n"
                       "\tManufacturer: Intel Corporation\n\tProduct Name: S2600WF0\n"});
  scope.WriteNodeFile(FLAGS_database_dir + "/product_model.json", "{\"productModelId\": 329}");
  EXPECT_EQ(GetDefaultIpmiLanChannel(), "3") << "a generic node on an Intel board";
  EXPECT_TRUE(IsGenericPhysicalPlatform());
  EXPECT_FALSE(IsVirtualPlatform());
}

TEST(PlatformTest, SelectionByChassisModel) {
  LogCapture log;
  EXPECT_EQ(getPlatformInterface("NoSuchChassis")->GetDiskLocation("/dev/sdb", "S", "HddDisk"), "A");
  EXPECT_EQ(log.Count("Unknown Platform: NoSuchChassis"), 1);
  {
    testing::FakePlatformScope fake("TestChassis");
    EXPECT_EQ(getNodeSlot("TestChassis"), "3");
    EXPECT_EQ(fake.asked(), std::vector<std::string>{"GetNodeSlot"});
  }
  EXPECT_EQ(getNodeSlot("TestChassis"), "1") << "unregistered with its scope";
  EXPECT_TRUE(IsVelantraBaseboardName("S5T-MB (LBG-4)"));
  EXPECT_FALSE(IsVelantraBaseboardName("s2600tp"));
}

}  // namespace
}  // namespace velantra::hal
