#include "util/hal/platform_kvm_ahv.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/hal/hal_flags.h"
#include "util/hal/platform_onprem.h"
#include "util/utils/disk_info.h"
#include "util/utils/file_util.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using utils::testing::FakeExecScope;

TEST(DiskHintsTest, TableReplacedWholeAndDefaultsOtherwise) {
  gflags::FlagSaver flags;
  PlatformVerovodIridKvm robo;
  PlatformDezozozIdizaveKvm edition;
  robo.SetDiskHints({});
  edition.SetDiskHints({});
  EXPECT_TRUE(robo.SupportDiskHints());
  EXPECT_EQ(robo.GetDiskType("/dev/vdb", "", ""), "HddDisk") << "empty table";
  EXPECT_EQ(robo.GetDiskTier("/dev/vdb", ""), "SATA-HDD");

  robo.SetDiskHints({{"/dev/vdb", {"NvmeSsdDisk", "PCIeSSD"}}, {"/dev/vdc", {"SystemDisk"}}});
  EXPECT_EQ(robo.GetDiskType("/dev/vdb", "", ""), "NvmeSsdDisk");
  EXPECT_EQ(robo.GetDiskTier("/dev/vdb", ""), "PCIeSSD");
  EXPECT_EQ(robo.GetDiskTier("/dev/vdc", ""), "SATA-HDD") << "a one-element hint is refused";
  EXPECT_EQ(robo.GetDiskType("/dev/vdd", "", ""), "HddDisk");
  EXPECT_EQ(edition.GetDiskTier("/dev/vdb", ""), "SATA-HDD") << "each platform has its table";
  EXPECT_EQ(PlatformVerovodIridKvm().GetDiskTier("/dev/vdb", ""), "PCIeSSD")
      << "the table outlives the instance";

  robo.SetDiskHints({{"/dev/vde", {"SataSsdDisk", "SATA-SSD"}}});
  EXPECT_EQ(robo.GetDiskTier("/dev/vdb", ""), "SATA-HDD") << "forgotten by the second call";
  EXPECT_EQ(robo.GetDiskTier("/dev/vde", ""), "SATA-SSD");

  FLAGS_enable_disk_tier_ve = false;
  EXPECT_FALSE(robo.SupportDiskHints());
  robo.SetDiskHints({{"/dev/vdf", {"NvmeSsdDisk", "PCIeSSD"}}});
  EXPECT_EQ(robo.CheckSsdHddRatio().first, 0);
  FLAGS_enable_disk_tier_ve = true;
  EXPECT_EQ(robo.GetDiskTier("/dev/vdf", ""), "SATA-HDD") << "left unchanged while off";
  EXPECT_EQ(robo.GetDiskTier("/dev/vde", ""), "SATA-SSD");
}

TEST(KvmPlatformsTest, NicOrderHostnamesAndAvahi) {
  FakeExecScope scope;
  auto& exec = scope.exec();
  exec.LoadGolden(UTILS_TESTDATA "/lshw_virtio.golden");
  EXPECT_EQ(PlatformVerovodIridKvm().GetNicSlotOrder(), std::vector<std::string>{"eth0"});
  EXPECT_EQ(PlatformVerovodIridVirtualBox().GetNicSlotOrder(),
            (std::vector<std::string>{"enp0s3", "eth0"}));
  EXPECT_FALSE(PlatformVerovodIridKvm().ShouldRunAvahi());
  EXPECT_TRUE(PlatformDezozozIdizaveKvm().ShouldRunAvahi());

  for (const char* p : {"/bin/cp", "/usr/bin/mv", "chmod", "/bin/rm", "/usr/bin/hostnamectl"}) {
    exec.AnswerProgram(p, {});
  }
  scope.WriteNodeFile("/home/velantra/data/kavix/hardware.json",
                      "{\"velantraChassisSerial\": \"52:54:00:12:34:56\"}");
  const std::vector<std::string> restart = {"/usr/bin/sudo", "-n", "systemctl", "restart",
                                            "avahi-daemon"};
  exec.Answer(restart, {});
  EXPECT_FALSE(PlatformDezozozIdizaveKvm().SetDefaultHostname());
  exec.Answer(restart, {"Failed to restart avahi-daemon.service", 1});
  EXPECT_TRUE(PlatformDezozozIdizaveKvm().SetDefaultHostname()) << "a failed restart is returned";
  EXPECT_FALSE(PlatformVerovodIridKvm().SetDefaultHostname());
  int edition = 0, robo = 0;
  for (const auto& l : exec.CommandLines()) {
    edition += l.find("set-hostname VE-525400123456-Kvm") != std::string::npos;
    robo += l.find("set-hostname virtual-robo-kvm") != std::string::npos;
  }
  EXPECT_EQ(edition, 2);
  EXPECT_EQ(robo, 1);

  exec.Answer({"/usr/bin/sudo", "-n", "systemctl", "enable", "avahi-daemon"}, {"", 1});
  LogCapture log;
  EXPECT_FALSE(PlatformDezozozIdizaveKvm().ConfigureNetworkPostBoot());
  EXPECT_EQ(log.Count("Enabling Avahi-Daemon for Dezozoz Idizave"), 1);
}

}  // namespace
}  // namespace velantra::hal

namespace velantra::hal {
namespace {

TEST(AhvWhitelistTest, AhvDisksAtFirstBootAndAnyDiskOnRequest) {
  FakeExecScope scope;
  auto& exec = scope.exec();
  exec.AnswerProgram("chown", {});
  scope.WriteNodeFile("/home/velantra/data/kavix/.keep", "");
  auto line = [](const std::string& name, const std::string& vendor, const std::string& serial) {
    return "TYPE=\"disk\" NAME=\"" + name +
           "\" PKNAME=\"\" FSTYPE=\"\" MOUNTPOINT=\"\" UUID=\"\" LABEL=\"\" VENDOR=\"" + vendor +
           "\" MODEL=\"VDISK\" SERIAL=\"" + serial +
           "\" ROTA=\"1\" SIZE=\"107374182400\" RM=\"0\" HCTL=\"0:0:1:0\" DISC-MAX=\"0\" "
           "MAJ:MIN=\"8:0\" TRAN=\"iscsi\"\n";
  };
  const std::vector<std::string> lsblk = {
      "/usr/bin/sudo", "-n", "/usr/bin/lsblk", "-n", "-p", "-P", "-b", "-o",
      "TYPE,NAME,PKNAME,FSTYPE,MOUNTPOINT,UUID,LABEL,VENDOR,MODEL,SERIAL,ROTA,SIZE,RM,HCTL,DISC-"
      "MAX,MAJ:MIN,TRAN"};
  auto with = [](std::vector<std::string> v, const std::string& w) {
    v.push_back(w);
    return v;
  };
  const std::string sdb = line("/dev/sdb", "NUTANIX ", "NFS_1_0_1"),
                    sdc = line("/dev/sdc", "NUTANIX ", "NFS_1_0_2"),
                    sdd = line("/dev/sdd", "NUTANIX ", "NFS_1_0_3"),
                    sde = line("/dev/sde", "LIO-ORG ", "6001405a");
  exec.Answer(lsblk, {sdb + sdc + sdd + sde});
  auto udev = [&](const std::string& dev, utils::testing::FakeAnswer a) {
    exec.Answer({"/usr/bin/udevadm", "info", "--query=property", "--name=" + scope.root() + dev}, a);
  };
  udev("/dev/sdb", {"ID_SCSI_SERIAL=NFS_1_0_1\n"});
  udev("/dev/sdc", {"ID_SCSI_SERIAL=SCSI-2\n"});
  udev("/dev/sdd", {"Unknown device", 1});
  udev("/dev/sde", {"ID_SCSI_SERIAL=6001405a\n"});
  PlatformVerovodIridAhv().InitDiskWhitelist();
  auto members = [&] {
    auto [v, err] = utils::ReadJsonFile(utils::kDiskWhitelistFile);
    std::vector<std::string> m = v.isObject() ? v.getMemberNames() : std::vector<std::string>{};
    return m;
  };
  EXPECT_EQ(members(), (std::vector<std::string>{"NFS_1_0_1", "NFS_1_0_2", "NFS_1_0_3", "SCSI-2"}));
  auto [v, err] = utils::ReadJsonFile(utils::kDiskWhitelistFile);
  EXPECT_EQ(v["SCSI-2"]["cause"].asString(), "Velantra AHV VE disk present during first boot.");

  exec.Answer(with(lsblk, scope.root() + "/dev/sde"), {sde});
  exec.Answer(with(lsblk, scope.root() + "/dev/sdz"), {""});
  PlatformDezozozIdizaveAhv().AddDiskPathIntoWhitelist("/dev/sde");
  PlatformDezozozIdizaveAhv().AddDiskPathIntoWhitelist("/dev/sdz");
  EXPECT_EQ(members().size(), 5u);
  exec.Answer(with(lsblk, scope.root() + "/dev/sdc"), {sdc});
  PlatformVerovodIridAhv().RemoveDiskPathFromWhitelist("/dev/sdc");
  PlatformVerovodIridAhv().RemoveDiskPathFromWhitelist("/dev/sdz");
  EXPECT_EQ(members(), (std::vector<std::string>{"6001405a", "NFS_1_0_1", "NFS_1_0_3"}));
  // The KVM platforms never touch it.
  exec.ClearRuns();
  PlatformVerovodIridKvm().InitDiskWhitelist();
  PlatformDezozozIdizaveKvm().AddDiskPathIntoWhitelist("/dev/sde");
  EXPECT_TRUE(exec.CommandLines().empty());
}

}  // namespace
}  // namespace velantra::hal

namespace velantra::hal {
namespace {

TEST(OnPremPlatformsTest, OnlyTheirServicesAndNoHints) {
  std::unique_ptr<PlatformInterface> both[] = {std::make_unique<PlatformTarquelOnPremEsx>(),
                                               std::make_unique<PlatformTarquelOnPremKvm>()};
  for (auto& p : both) {
    for (int s : {6, 7, 13, 15, 16, 17, 20, 44, 104}) {
      EXPECT_TRUE(p->IsServiceSupported(static_cast<ServiceName>(s))) << s;
    }
    for (int s : {0, 1, 5, 14, 18, 43, 103, 105}) {
      EXPECT_FALSE(p->IsServiceSupported(static_cast<ServiceName>(s))) << s;
    }
    p->SetDiskHints({{"/dev/zz1", {"NvmeSsdDisk", "PCIeSSD"}}});
    EXPECT_FALSE(p->SupportDiskHints());
    EXPECT_EQ(p->GetDiskTier("/dev/zz1", ""), "SATA-HDD") << "hints never taken";
    EXPECT_EQ(p->GetPrimaryIfaceName(), "bond0");
    EXPECT_FALSE(p->ShouldRunAvahi());
  }
  FakeExecScope scope;
  for (const char* p : {"/bin/cp", "/usr/bin/mv", "chmod", "/bin/rm", "/usr/bin/hostnamectl"}) {
    scope.exec().AnswerProgram(p, {});
  }
  scope.WriteNodeFile("/home/velantra/data/kavix/hardware.json",
                      "{\"velantraChassisSerial\": \"00:50:56:aa:bb:cc\"}");
  // The node slot comes through the current node's chassis: the unknown model's.
  scope.exec().AnswerProgram("/usr/sbin/dmidecode", {"", 1});
  scope.WriteNodeFile("/home/velantra/data/kavix/product_model.json", "{\"productModelId\": 0}");
  EXPECT_FALSE(PlatformTarquelOnPremKvm().SetDefaultHostname());
  int named = 0, restarts = 0;
  for (const auto& l : scope.exec().CommandLines()) {
    named += l.find("set-hostname tarquel-005056aabbcc-node-1") != std::string::npos;
    restarts += l.find("restart avahi-daemon") != std::string::npos;
  }
  EXPECT_EQ(named, 1);
  EXPECT_EQ(restarts, 0);
}

}  // namespace
}  // namespace velantra::hal
