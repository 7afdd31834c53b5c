/*
 * Checks which tier a cloud VM's disks get and the fixed answers of the AWS, Azure and GCP
 * platforms. The Azure tests script an lsblk listing into a fake command runner, then ask for the
 * reserved mount points or for a disk's tier, so the listing has to be in place before the
 * platform is asked. A fake process clock takes the waits between repeated listings, which lets a
 * test measure them without sleeping.
 */
#include "util/hal/platform_cloud.h"

#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/hal/disk_kinds.h"
#include "util/utils/clock.h"
#include "util/utils/disk_info.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using utils::testing::FakeExecScope;

// One device in lsblk's KEY="value" output. `gib` becomes bytes by a shift of 30 bits, so 64 gives
// 68719476736; the 64-bit type is needed because such sizes don't fit in 32 bits.
std::string Line(const std::string& type, const std::string& name, const std::string& pk,
                 const std::string& mount, const std::string& label, uint64_t gib) {
  return "TYPE=\"" + type + "\" NAME=\"" + name + "\" PKNAME=\"" + pk +
         "\" FSTYPE=\"ext4\" MOUNTPOINT=\"" + mount + "\" UUID=\"\" LABEL=\"" + label +
         "\" VENDOR=\"Msft    \" MODEL=\"Virtual Disk\" SERIAL=\"\" ROTA=\"1\" SIZE=\"" +
         std::to_string(gib << 30) + "\" RM=\"0\" HCTL=\"\" DISC-MAX=\"0\" MAJ:MIN=\"8:0\" TRAN=\"\"\n";
}

// An Azure VM: the OS disk sda, the temporary disk sdb (when `temp`) and
// two data disk sizes.
std::string AzureListing(bool temp) {
  // The root mount sits on the partition sda1, and its PKNAME is what leads back to the whole disk
  // sda, the device the tests ask about.
  std::string out = Line("disk", "/dev/sda", "", "", "", 30) +
                    Line("part", "/dev/sda1", "/dev/sda", "/", "", 29);
  if (temp) {
    out += Line("disk", "/dev/sdb", "", "", "", 16) +
           Line("part", "/dev/sdb1", "/dev/sdb", "/mnt/resource", "Temporary Storage", 15);
  }
  return out + Line("disk", "/dev/sdc", "", "", "", 64) + Line("disk", "/dev/sdd", "", "", "", 512);
}

// Holds the fake runner and clock for the Azure tests.
class AzureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_.exec().AnswerProgram("chown", {});
    scope_.WriteNodeFile(kBootIdPath, "b\n");
    scope_.WriteNodeFile("/home/velantra/data/kavix/.keep", "");
    utils::SetProcessClockForTesting(&clock_);
  }
  // The clock pointer is process-wide while `clock_` dies with the fixture, so it must be cleared
  // here or later tests would read a dead object.
  void TearDown() override { utils::SetProcessClockForTesting(nullptr); }
  // Scripts the same listing for both spellings of the lsblk command, flags bundled and flags
  // apart. `status` applies to the bundled spelling alone; the other one succeeds even when a test
  // asks for a failure.
  void Listing(const std::string& out, int status = 0) {
    scope_.exec().Answer({"/usr/bin/sudo", "-n", utils::kLsBlk, "-npPb", "-o", utils::kLsBlkColumns},
                         {out, status});
    scope_.exec().Answer({"/usr/bin/sudo", "-n", utils::kLsBlk, "-n", "-p", "-P", "-b", "-o",
                          utils::kLsBlkColumns},
                         {out});
  }
  FakeExecScope scope_;
  utils::FakeClock clock_;
};

TEST_F(AzureTest, TemporaryDiskIsReserved) {
  Listing(AzureListing(true));
  PlatformAzure azure;
  EXPECT_EQ(azure.GetDiskTier("/dev/sdb", ""), "RESERVED");
  EXPECT_EQ(azure.GetDiskTier("/dev/sda", ""), "RESERVED");
  // The two data disks both report ROTA="1" and differ just in name and size, yet the 64 GiB one
  // is expected on the SSD tier and the 512 GiB one on the HDD tier.
  EXPECT_EQ(azure.GetDiskTier("/dev/sdc", ""), "PCIeSSD");
  EXPECT_EQ(azure.GetDiskTier("/dev/sdd", ""), "SATA-HDD");
}

TEST_F(AzureTest, WithoutTheTemporaryDiskOnlyTheOsDisk) {
  Listing(AzureListing(false));
  EXPECT_EQ(AzureReserveMountPoints(), std::vector<std::string>{"/"});
  PlatformAzure azure;
  EXPECT_EQ(azure.GetDiskTier("/dev/sda", ""), "RESERVED");
  EXPECT_EQ(azure.GetDiskTier("/dev/sdc", ""), "PCIeSSD");
}

// Three failed listings count as a temporary disk being present, said at
// WARNING with the error; with no disk at /mnt/resource the tier is INVALID.
TEST_F(AzureTest, ThreeListingFailuresAssumeTheTemporaryDisk) {
  Listing(AzureListing(false), 1);
  LogCapture log;
  EXPECT_EQ(AzureReserveMountPoints(), (std::vector<std::string>{"/", "/mnt/resource"}));
  // The waits around the three failed listings add up to six seconds of fake time.
  EXPECT_EQ(clock_.Elapsed(), std::chrono::seconds(6));
  EXPECT_EQ(log.Count("Assuming temporary storage disk is present."), 1);
  EXPECT_EQ(PlatformAzure().GetDiskTier("/dev/sdc", ""), "INVALID");
}

TEST(CloudPlatformsTest, FixedAnswers) {
  const std::string dir = "/home/velantra/software/trevo/conf/";
  EXPECT_EQ(PlatformAws().GetDefaultGrubConfigFilePath(), std::make_pair(dir + "grub.aws", false));
  EXPECT_EQ(PlatformAzure().GetDefaultGrubConfigFilePath(),
            std::make_pair(dir + "grub.azure", false));
  // PlatformGcpNextGen overrides nothing, so it inherits the GCP file name.
  EXPECT_EQ(PlatformGcpNextGen().GetDefaultGrubConfigFilePath(),
            std::make_pair(dir + "grub.gcp", false));
  // Goes through the lookup by platform name, so the four names are checked along with the answer.
  for (const char* name : {"VelantraOnAws", "MicrosoftCloud", "VelantraOnGcp", "VelantraOnGcpNextGen"}) {
    EXPECT_EQ(getPlatformInterface(name)->GetPrimaryIfaceName(), "eth0") << name;
  }
  EXPECT_EQ(PlatformAws().GetMemoryLimitConfig().ToJson().Write(),
            kSampleMixedMemLimitCfg64G.ToJson().Write());
}

}  // namespace
}  // namespace velantra::hal
