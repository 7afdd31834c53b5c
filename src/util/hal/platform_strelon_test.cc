#include "util/hal/platform_strelon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "open_util/base/log_capture_testing.h"
#include "util/hal/network_config.h"
#include "util/utils/file_util.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using utils::testing::FakeExecScope;

class StrelonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"chmod", "chown", "/bin/rm"}) scope_.exec().AnswerProgram(p, {});
    // Root writes copy a temporary file into place and move it over the
    // file: do both here, and keep what was written.
    scope_.exec().AnswerProgram("/bin/cp", {.on_run = [this](const std::vector<std::string>& a) {
      written_[a.back()] += utils::ReadFile(a[a.size() - 2].substr(scope_.root().size())).first;
      std::filesystem::copy_file(a[a.size() - 2], a.back(),
                                 std::filesystem::copy_options::overwrite_existing);
    }});
    scope_.exec().AnswerProgram("/usr/bin/mv", {.on_run = [](const std::vector<std::string>& a) {
      std::filesystem::rename(a[a.size() - 2], a.back());
    }});
    scope_.WriteNodeFile("/home/velantra/data/kavix/.keep", "");
    scope_.WriteNodeFile("/etc/sysconfig/network-scripts/.keep", "");
    scope_.exec().LoadGolden(UTILS_TESTDATA "/lshw_virtio.golden");  // the VM has eth0
  }
  std::string Written(const std::string& iface) {
    std::string all;
    for (const auto& [dest, text] : written_) {
      if (dest.find("ifcfg-" + iface) != std::string::npos) all += text;
    }
    return all;
  }
  FakeExecScope scope_;
  std::map<std::string, std::string> written_;
};

TEST_F(StrelonTest, StaticConfigurationIsCheckedFirst) {
  EXPECT_TRUE(validateAndConfigureNetwork("eth0", "10.3.0.9", "255.255.255.0", "gw"));
  EXPECT_TRUE(validateAndConfigureNetwork("eth0", "10.3.0.9", "255.0.255.0", "10.3.0.1"));
  EXPECT_TRUE(Written("eth0").empty()) << "nothing written for refused settings";
  EXPECT_FALSE(validateAndConfigureNetwork("eth0", "10.3.0.9", "255.255.255.0", "10.3.0.1"));
  const std::string cfg = Written("eth0");
  for (const char* want : {"IPADDR=10.3.0.9", "PREFIX=24", "GATEWAY=10.3.0.1"}) {
    EXPECT_NE(cfg.find(want), std::string::npos) << want << " in\n" << cfg;
  }
}

TEST_F(StrelonTest, MissingGatewayMeansDhcp) {
  scope_.WriteNodeFile(kNetworkConfigFile, "{\"primaryInterface\": \"eth0\"}");
  scope_.exec().AnswerProgram("/usr/sbin/dmidecode", {"", 1});
  scope_.WriteNodeFile("/home/velantra/data/kavix/product_model.json", "{\"productModelId\": 0}");
  scope_.exec().Answer({"/usr/bin/vmtoolsd", "--cmd", "info-get guestinfo.ovfenv"},
                       {"<Environment xmlns:oe=\"http://schemas.dmtf.org/ovf/environment/1\">"
                        "<PropertySection><Property oe:key=\"dataIp\" oe:value=\"10.3.0.9\"/>"
                        "<Property oe:key=\"dataNetmask\" oe:value=\"24\"/></PropertySection>"
                        "</Environment>"});
  LogCapture log;
  EXPECT_FALSE(configureVmNetworkForStrelon());
  EXPECT_EQ(log.Count("Parameter missing. IP '10.3.0.9' netmask '24' gateway ''"), 1);
  EXPECT_EQ(log.Count("No secondary interface found in the system."), 1);
  EXPECT_NE(utils::ReadFile("/etc/sysconfig/network-scripts/ifcfg-eth0").first.find("dhcp"),
            std::string::npos);
}

TEST(StrelonPlatformsTest, Interfaces) {
  FakeExecScope scope;
  scope.exec().Answer({"/usr/bin/vmtoolsd", "--cmd", "info-get guestinfo.ovfenv"}, {"", 1});
  EXPECT_EQ(PlatformZizezoRU().GetPrimaryIfaceName(), "bond0");
  EXPECT_EQ(PlatformDezozozIdizaveStrelon().GetPrimaryIfaceName(), "");
  EXPECT_TRUE(PlatformDezozozIdizaveStrelon().GetSecondaryIfaceNames().empty());
  EXPECT_EQ(PlatformStrelonHyperv().GetPrimaryIfaceName(), "eth0");
  EXPECT_EQ(PlatformStrelonHyperv().GetSecondaryIfaceNames(), std::vector<std::string>{"eth1"});
  EXPECT_TRUE(PlatformZizezoRU().ShouldRunAvahi());
  EXPECT_FALSE(PlatformZizezoRU().SupportDiskHints());
}

}  // namespace
}  // namespace velantra::hal
