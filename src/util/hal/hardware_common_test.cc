/*
 * Checks how the node's identity record is read, queried and written on a fake node file system,
 * and that the flags of the hardware layer are registered with fixed types and defaults. Tests
 * place a hardware.json, or none, then compare what the reader and the small queries answer; one
 * test goes the other way and writes the record before reading it back. The fixture holds the fake
 * node and puts changed flags back, so tests do not depend on their order. The flag check uses
 * neither the fixture nor a file.
 */
#include "util/hal/hardware_common.h"

#include <sys/stat.h>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/hal/hal_flags.h"
#include "util/utils/file_util.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using utils::testing::FakeExecScope;
using utils::testing::FakeExecutor;

class HardwareFileTest : public ::testing::Test {
 protected:
  // The path is the one under the default database_dir, so a test that moves the flag cannot feed
  // the reader through this helper.
  void WriteFile(const std::string& json) {
    scope_.WriteNodeFile("/home/velantra/data/kavix/hardware.json", json);
  }
  // Registers the reply to the ownership change that goes with a write. The command names the file
  // by its real place under the fake root, and the reply has to be in place before the record is
  // written.
  void AnswerChown(const std::string& node_path) {
    scope_.exec().Answer(FakeExecutor::SplitWords("/usr/bin/sudo -n chown velantra.velantra " +
                                                  scope_.root() + node_path),
                         {});
  }
  FakeExecScope scope_;
  // Restores flag values when the fixture is destroyed. WrittenWhereItIsRead moves database_dir,
  // and WellKnownPaths would fail if that change stayed.
  gflags::FlagSaver flags_;
};

TEST_F(HardwareFileTest, NoFileIsUnknownHardware) {
  auto [info, err] = GetHardwareInfo();
  EXPECT_FALSE(err);
  EXPECT_EQ(info, NewUnknownHardware());
  EXPECT_EQ(FindHardwareModel(), 0);
  EXPECT_EQ(GetIpmiLanChannel(), "");
  // The unknown serial is a placeholder text, so a caller cannot detect a missing serial by
  // testing for an empty string.
  EXPECT_EQ(GetVelantraChassisSerialNumber(), "UNKNOWN-VELANTRA-CHASSIS-SERIAL");
  EXPECT_FALSE(IsSorvikVariant() || IsCloudVariant() || IsTarquelOnPremVariant());
}

// The three groups are not exclusive: VirtualSorvikAzure counts as both sorvik and cloud, while
// VirtualSorvikVE is sorvik alone. An unlisted chassis belongs to none of them.
TEST_F(HardwareFileTest, VariantTestsByChassisModel) {
  struct Case {
    std::string chassis;
    bool sorvik, cloud, tarquel;
  };
  for (const Case& c : std::vector<Case>{{"VirtualSorvikAzure", true, true, false},
                                         {"VirtualSorvikVE", true, false, false},
                                         {"VirtualSorvikAWS", true, true, false},
                                         {"VirtualSorvikHyperv", true, false, false},
                                         {"MicrosoftCloud", false, true, false},
                                         {"VelantraOnGcpNextGen", false, true, false},
                                         {"VelantraOnAws", false, true, false},
                                         {"TarquelOnPremKvm", false, false, true},
                                         {"TarquelOnPrem", false, false, true},
                                         {"NoSuchChassis", false, false, false}}) {
    // The file is replaced on each pass and the answers must follow, so a query that kept the
    // first record it read would fail here. Only two members are written, which also shows that
    // absent ones are no error.
    WriteFile(R"({"chassisModel": ")" + c.chassis + R"(", "ipmiLanChannel": "2"})");
    EXPECT_EQ(IsSorvikVariant(), c.sorvik) << c.chassis;
    EXPECT_EQ(IsCloudVariant(), c.cloud) << c.chassis;
    EXPECT_EQ(IsTarquelOnPremVariant(), c.tarquel) << c.chassis;
    EXPECT_EQ(GetIpmiLanChannel(), "2");
  }
  // The file left by the last pass names NoSuchChassis, and a model text without a match gives 0,
  // the same answer as for no file.
  EXPECT_EQ(FindHardwareModel(), 0);
}

// A damaged file is reported to the caller of GetHardwareInfo; the small
// queries log it and answer as for unknown hardware instead of stopping.
TEST_F(HardwareFileTest, DamagedFileIsAnErrorNotAStop) {
  // Three kinds of damage: text that does not parse, a number where a string is required, and
  // valid JSON whose top level is not an object.
  for (const char* bad : {"{not json", R"({"maxSlots": 4})", "[1]"}) {
    WriteFile(bad);
    auto [info, err] = GetHardwareInfo();
    EXPECT_TRUE(err.text().starts_with("Error while unmarshalling hardware JSON contents "))
        << bad << ": " << err.text();
    EXPECT_TRUE(err.text().ends_with("\n"));
    // Under test a fatal stop arrives as an exception, so it can be expected here without ending
    // the process.
    EXPECT_THROW(GetHardwareInfoOrPanic(), utils::FatalStop);
    // Capturing starts after the two direct reads, so the count below covers only what the small
    // queries log.
    LogCapture log;
    EXPECT_EQ(FindHardwareModel(), 0) << bad;
    EXPECT_EQ(GetVelantraChassisSerialNumber(), "UNKNOWN-VELANTRA-CHASSIS-SERIAL");
    EXPECT_FALSE(IsCloudVariant());
    EXPECT_GE(log.Count("Error while unmarshalling hardware JSON contents"), 1) << bad;
  }
}

// With database_dir elsewhere, what is written is what is read, byte for
// byte in the file's own form and with mode 0644 whatever the umask.
TEST_F(HardwareFileTest, WrittenWhereItIsRead) {
  FLAGS_database_dir = "/srv/hal/db";
  AnswerChown("/srv/hal/db/hardware.json");
  HardwareInfo info = NewUnknownHardware();
  info.ChassisModel = "UCSC240M5";
  info.IpmiLanChannel = "1";
  // With a umask of 0 nothing is masked off, so 0644 has to come from the writer itself. Under the
  // common 022 a file created as 0666 would end up as 0644 too and hide a missing mode. The umask
  // belongs to the whole process, hence the restore right after the write.
  const mode_t old_mask = ::umask(0);
  WriteHardwareInfoIntoJsonFile(info);
  ::umask(old_mask);
  EXPECT_EQ(GetHardwareJsonFilePath(), "/srv/hal/db/hardware.json");
  EXPECT_EQ(GetHardwareInfo(), (std::pair<HardwareInfo, utils::Err>{info, {}}));
  EXPECT_EQ(FindHardwareModel(), KChassisEnumCiscoUcsC240M5);
  // The members stand in the order in which HardwareInfo declares them, the numbers are strings,
  // and no newline follows the closing brace. A change to any of these changes the file's form.
  EXPECT_EQ(utils::ReadFile("/srv/hal/db/hardware.json").first,
            "{\n \"chassisType\": \"UnknownChassisVendor\",\n \"chassisModel\": \"UCSC240M5\",\n"
            " \"velantraChassisSerial\": \"UNKNOWN-VELANTRA-CHASSIS-SERIAL\",\n"
            " \"chassisSerial\": \"UNKNOWN-CHASSIS-SERIAL\",\n"
            " \"velantraNodeSerial\": \"UNKNOWN-VELANTRA-NODE-SERIAL\",\n"
            " \"nodeSerial\": \"UNKNOWN-BASEBOARD-SERIAL\",\n"
            " \"nodeModel\": \"UnknownBaseboardModel\",\n \"maxSlots\": \"1\",\n"
            " \"slotNumber\": \"1\",\n \"ipmiLanChannel\": \"1\",\n"
            " \"productModel\": \"Unknown Platform\",\n \"productModelType\": \"UnknownNode\",\n"
            " \"hbaModel\": \"UnknownHbaModel\"\n}");
  struct stat st;
  // stat is a direct system call and needs the fake root in front, while the utils calls take the
  // path as the node sees it. A failed stat would leave st unset, so the test stops here.
  ASSERT_EQ(::stat((scope_.root() + "/srv/hal/db/hardware.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The default place stays untouched.
  EXPECT_FALSE(utils::FileExists("/home/velantra/data/kavix/hardware.json"));
}

TEST_F(HardwareFileTest, WellKnownPaths) {
  EXPECT_EQ(GetHardwareJsonFilePath(), "/home/velantra/data/kavix/hardware.json");
  EXPECT_EQ(GetDiskTierJsonFilePath(), "/home/velantra/data/kavix/disk_tiers.json");
  EXPECT_EQ(GetDiskConfigJsonFilePath(), "/home/velantra/data/kavix/disk_config.json");
}

}  // namespace
}  // namespace velantra::hal

namespace velantra::hal {
namespace {

// Every flag of the hardware layer exists with its type and default before
// any command line is parsed.
TEST(HalFlagsTest, RegisteredWithTheirDefaults) {
  // Defaults are compared as text, the form in which gflags reports them, so numbers and bools are
  // written as strings.
  struct Flag {
    const char* name;
    const char* type;
    const char* value;
  } flags[] = {
      {"debug_mode", "bool", "false"},
      {"database_dir", "string", "/home/velantra/data/kavix"},
      {"config_dir", "string", "/home/velantra/software/trevo/conf"},
      {"platform_gflags_dir", "string", "/home/velantra/bin"},
      {"platform_gflags_file", "string", "platform_gflags.proto.txt"},
      {"enable_disk_tier_ve", "bool", "true"},
      {"max_hdd_ssd_ratio_ve", "int64", "21"},
      {"skip_strong_ipmi_password_check", "bool", "false"},
      {"max_cfg_size_mb", "int64", "16000"},
      {"disable_avahi", "bool", "false"},
      {"default_ipmi_lan_channel", "string", ""},
      {"default_grub_config_file_name", "string", ""},
      {"mock_product_model_id", "string", ""},
      {"generic_product_model_test_mode", "bool", "false"},
      {"default_app_node_minimum_system_disk_size_in_byte", "uint64", "240057409536"},
      {"default_app_node_minimum_cpu_core_count", "int32", "32"},
      {"default_app_node_minimum_memory_size_in_gb", "int32", "128"},
      {"gflags_custom_services_gflags_disable", "bool", "false"},
      {"gflags_default_services_gflags_disable", "bool", "false"},
  };
  // Adding or dropping a row means changing this count as well. A flag that is missing from the
  // table goes unnoticed by the loop.
  static_assert(std::size(flags) == 19);
  for (const auto& f : flags) {
    gflags::CommandLineFlagInfo info;
    // Stops at the first unregistered flag, because info would not be filled in for the checks
    // that follow.
    ASSERT_TRUE(gflags::GetCommandLineFlagInfo(f.name, &info)) << f.name;
    EXPECT_EQ(info.type, f.type) << f.name;
    // default_value is the registered default and not the current value, so a flag set on the
    // command line does not disturb the check.
    EXPECT_EQ(info.default_value, f.value) << f.name;
  }
}

}  // namespace
}  // namespace velantra::hal
