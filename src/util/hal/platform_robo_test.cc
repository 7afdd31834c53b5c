#include "util/hal/platform_robo.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <fstream>

#include "open_util/base/log_capture_testing.h"
#include "util/hal/cluster_config_dump.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using utils::testing::FakeExecScope;
using Disk = configs::ClusterConfigProto::Disk;

// A negative status leaves removal_state unset, which is not the same as setting it to 0. The
// filter keeps the disk in both cases but reaches that answer by different branches, so the tests
// use both.
Disk MakeDisk(const std::string& tier, int64_t bytes, int status) {
  Disk d;
  d.set_tier(tier);
  d.set_max_capacity_bytes(bytes);
  if (status >= 0) {
    d.mutable_removal_state()->set_status(
        static_cast<configs::ClusterConfigProto::RemovalState::Status>(status));
  }
  return d;
}

// The dump script's stand-in writes `disks` as the cluster's disk list.
void AnswerClusterConfig(FakeExecScope& scope, const std::vector<Disk>& disks, int status = 0) {
  configs::ClusterConfigProto config;
  for (const auto& d : disks) *config.add_disk_vec() = d;
  // The partial form doesn't insist on required fields, so a config holding nothing but disks can
  // be serialized.
  const std::string bytes = config.SerializePartialAsString();
  scope.exec().AnswerProgram(FLAGS_cluster_config_dump_script,
                             {.output = "", .exit_status = status,
                              .on_run = [bytes](const std::vector<std::string>& argv) {
                                // bytes is captured by value because this runs after
                                // AnswerClusterConfig has returned. The file is written whatever
                                // the exit status is, so a row with status 1 fails through the
                                // status and not through an absent file.
                                std::ofstream(argv.back(), std::ios::binary) << bytes;
                              }});
}

// Statuses 1 and 2 drop the disks of 10 and 20. The disks of 100, 1000 and 5 stay, but the SSD is
// not an HDD tier, so the capacity is 100 + 5 = 105.
TEST(RoboBaseTest, RemovalFilterAndDataCapacity) {
  const std::vector<Disk> disks = {MakeDisk("SATA-HDD", 100, -1), MakeDisk("SATA-HDD", 10, 1),
                                   MakeDisk("SATA-HDD", 20, 2), MakeDisk("PCIeSSD", 1000, 0),
                                   MakeDisk("SATA-HDD", 5, 0)};
  auto kept = FilterMarkedForRemovalDisks(disks);
  // ASSERT, not EXPECT: with fewer disks the indexing below would run past the end.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].max_capacity_bytes(), 100);
  EXPECT_EQ(kept[1].max_capacity_bytes(), 1000);
  EXPECT_EQ(kept[2].max_capacity_bytes(), 5);
  FakeExecScope scope;
  AnswerClusterConfig(scope, disks);
  EXPECT_EQ(GetActiveDataDisksTierSize().first, 105);
}

TEST(RoboBaseTest, MinimumsGrowAbove8TiB) {
  struct Case {
    std::vector<Disk> disks;
    int dump_status;
    // Exactly 8 TiB keeps 4 cores and 30 GB. One more byte on a second disk moves to 8 and 60. A
    // disk of 8 TiB + 1 that is being removed counts for nothing and stays at 4 and 30.
    int64_t cpu_min, mem_min;
  } cases[] = {
      {{MakeDisk("SATA-HDD", kLargeDataTierBytes, -1)}, 0, 4, 30},
      {{MakeDisk("SATA-HDD", kLargeDataTierBytes, -1), MakeDisk("SATA-HDD", 1, 0)}, 0, 8, 60},
      {{MakeDisk("SATA-HDD", kLargeDataTierBytes + 1, 1)}, 0, 4, 30},
      {{}, 1, 4, 30},  // a failed read counts as no data
  };
  for (const auto& c : cases) {
    // A new scope for each row, so the config and exit status of the row before are gone.
    FakeExecScope scope;
    AnswerClusterConfig(scope, c.disks, c.dump_status);
    scope.exec().Answer({"nproc"}, {"12\n"});
    // 67108864 kB / 1024 / 1024 = 64 GB, the count expected below.
    scope.WriteNodeFile("/proc/meminfo", "MemTotal: 67108864 kB\n");
    PlatformVerovodIridBase p;
    auto cpu = p.GetCpuCoreCount();
    auto mem = p.GetMemorySizeInGB();
    ASSERT_FALSE(cpu.err) << cpu.err.text();
    ASSERT_FALSE(mem.err) << mem.err.text();
    EXPECT_EQ(cpu.count, 12);
    EXPECT_EQ(mem.count, 64);
    EXPECT_EQ(cpu.minimum, c.cpu_min);
    EXPECT_EQ(mem.minimum, c.mem_min);
  }
  FakeExecScope scope;
  // Text in place of a number must come back as an error, not as a count of 0.
  scope.exec().Answer({"nproc"}, {"many\n"});
  EXPECT_TRUE(PlatformVerovodIridBase().GetCpuCoreCount().err);
  // nproc still answers "many" in this scope, so the absence of an error shows that the VirtualBox
  // type doesn't count at all.
  auto none = PlatformVerovodIridVirtualBox().GetCpuCoreCount();
  EXPECT_EQ(none.count, 0);
  EXPECT_FALSE(none.err);
}

TEST(RoboBaseTest, VirtualBoxAnswers) {
  FakeExecScope scope;
  for (const char* p : {"/bin/cp", "/usr/bin/mv", "chmod", "/bin/rm", "/usr/bin/hostnamectl"}) {
    scope.exec().AnswerProgram(p, {});
  }
  EXPECT_FALSE(PlatformVerovodIridVirtualBox().SetDefaultHostname());
  EXPECT_FALSE(PlatformVerovodIridBase().SetDefaultHostname());
  int vb = 0, edition = 0;
  // Each command line adds 0 or 1 to a counter, so the totals show that each type set its own name
  // once and that the VirtualBox override didn't also run the base's.
  for (const auto& l : scope.exec().CommandLines()) {
    vb += l.find("hostnamectl set-hostname virtual-robo-vb") != std::string::npos;
    edition += l.find("hostnamectl set-hostname virtual-edition") != std::string::npos;
  }
  EXPECT_EQ(vb, 1);
  EXPECT_EQ(edition, 1);
  EXPECT_EQ(PlatformVerovodIridVirtualBox().GetMemoryLimitConfig().ToJson().Write(),
            kSampleMixedMemLimitCfg6G.ToJson().Write());
  // With no recorded bonds the primary falls back to "bond0" and the list of secondaries is empty.
  EXPECT_EQ(PlatformVerovodIridBase().GetPrimaryIfaceName(), "bond0") << "no network_config.json";
  EXPECT_TRUE(PlatformVerovodIridBase().GetSecondaryIfaceNames().empty());
}

}  // namespace
}  // namespace velantra::hal
