/*
 * Exercises the node-wide operations and the disk location map against a fake executor and a
 * scratch root. Each test opens a FakeExecScope first, seeds node files and tool answers through
 * it, then checks returned values, file contents or the recorded command lines. The code under
 * test is handed plain node paths such as /proc/meminfo, which the scope maps under its root.
 */
#include "util/utils/node_ops.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/utils/disk_location.h"
#include "util/utils/file_util.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::utils {
namespace {

using testing::FakeExecScope;

TEST(NodeOpsTest, ProcFsValueIsWrittenWithoutAShell) {
  FakeExecScope scope;
  const std::string path = "/proc/sys/net/ipv6/conf/eth0/disable_ipv6";
  scope.WriteNodeFile(path, "0\n");
  // A value a shell would act on reaches the file as it is.
  EXPECT_FALSE(UpdateProcFsKeyValue(path, "1; touch /tmp/owned"));
  // The writer adds the newline itself, and the semicolon arrives as plain text.
  EXPECT_EQ(ReadFile(path).first, "1; touch /tmp/owned\n");
  EXPECT_FALSE(FileExists("/tmp/owned"));
  // An empty command list shows that the write is done in the process, not by a tool.
  EXPECT_TRUE(scope.exec().CommandLines().empty());
  // The directory is missing here, so the write has to report an error.
  EXPECT_TRUE(UpdateProcFsKeyValue("/proc/sys/no/such/dir/key", "1"));
}

TEST(NodeOpsTest, FreeNodeAlertsAreAddedOrReplacedById) {
  FakeExecScope scope;
  scope.exec().AnswerProgram("chown", {});
  // This placeholder is there for its directory, in which the alert file is then created.
  scope.WriteNodeFile("/home/velantra/data/kavix/.keep", "");
  ASSERT_FALSE(AddFreeNodeAlertInfo(11, "first", true));
  ASSERT_FALSE(AddFreeNodeAlertInfo(3, "other", false));
  ASSERT_FALSE(AddFreeNodeAlertInfo(11, "second", true));
  // Id 11 was added first and replaced last, yet it stays in front of id 3: a replacement keeps
  // the entry's place in the list.
  EXPECT_EQ(ReadFile(kFreeNodeAlertFile).first,
            "[\n {\n  \"id\": 11,\n  \"description\": \"second\",\n  \"action\": true\n },\n"
            " {\n  \"id\": 3,\n  \"description\": \"other\",\n  \"action\": false\n }\n]");
  // An object in place of the list, a text id, an entry that is no object, a numeric action and
  // broken JSON: each must give an error before anything is written.
  for (const char* bad : {"{}", "[{\"id\": \"11\"}]", "[1]", "[{\"id\": 1, \"action\": 1}]", "["}) {
    scope.WriteNodeFile(kFreeNodeAlertFile, bad);
    EXPECT_TRUE(AddFreeNodeAlertInfo(11, "x", true)) << bad;
    EXPECT_EQ(ReadFile(kFreeNodeAlertFile).first, bad) << "left as it was";
  }
}

TEST(NodeOpsTest, MemoryAndVirtualization) {
  FakeExecScope scope;
  scope.WriteNodeFile("/proc/meminfo", "MemTotal:       16777216 kB\nMemFree: 1 kB\n");
  EXPECT_EQ(GetTotalMemoryInKB().first, 16777216);
  // 16777216 kB / 1024 / 1024 = 16 GB.
  EXPECT_EQ(GetTotalMemoryInGB().first, 16);
  for (const char* bad : {"MemTotal: lots kB\n", "MemFree: 1 kB\n", "MemTotal: -5 kB\n"}) {
    scope.WriteNodeFile("/proc/meminfo", bad);
    EXPECT_TRUE(GetTotalMemoryInGB().second) << bad;
  }
  auto& exec = scope.exec();
  const std::vector<std::string> check = {"/usr/bin/sudo", "-n", "virt-host-validate", "qemu"};
  // The first two answers both exit with status 1, so the FAIL in the output is what tells them
  // apart.
  exec.Answer(check, {"QEMU: Checking for hardware virtualization : FAIL", 1});
  EXPECT_FALSE(IsVirtEnabled());
  exec.Answer(check, {"QEMU: Checking for device assignment IOMMU support : WARN", 1});
  EXPECT_TRUE(IsVirtEnabled()) << "only a FAIL counts";
  exec.Answer(check, {"QEMU: Checking for hardware virtualization : PASS"});
  EXPECT_TRUE(IsVirtEnabled());
}

TEST(NodeOpsTest, HostnameCopyFailureIsReturnedAndTheTemporaryFileRemoved) {
  FakeExecScope scope;
  auto& exec = scope.exec();
  for (const char* p : {"/usr/bin/mv", "chmod", "/bin/rm"}) exec.AnswerProgram(p, {});
  // This answer covers just the copy onto /etc/hostname; the program-wide answer below lets other
  // cp runs succeed.
  exec.Answer({"/usr/bin/sudo", "-n", "/bin/cp", scope.root() + "/etc/hostname.tmp",
               scope.root() + "/etc/hostname"},
              {"cp: cannot create regular file", 1});
  exec.AnswerProgram("/bin/cp", {});
  LogCapture log;
  EXPECT_TRUE(SetHostname("node-1"));
  EXPECT_EQ(log.Count("Failed to copy temp file to dst: /etc/hostname"), 1);
  int removed = 0, hostnamectl = 0;
  for (const auto& l : exec.CommandLines()) {
    // Each comparison adds 0 or 1, so the sums count matching command lines.
    removed += l.find("rm --one-file-system -f " + scope.root() + "/etc/hostname.tmp") !=
               std::string::npos;
    hostnamectl += l.find("hostnamectl") != std::string::npos;
  }
  EXPECT_EQ(removed, 1);
  // The failed copy ends the call before hostnamectl, though the temporary file is still removed.
  EXPECT_EQ(hostnamectl, 0);
}

TEST(DiskLocationMapTest, ReadLookupAndWrite) {
  FakeExecScope scope;
  scope.exec().AnswerProgram("chown", {});
  scope.WriteNodeFile("/home/velantra/data/kavix/.keep", "");
  AllDiskLocationMap m;
  m.locationMap["HddDisk"].slotMap["3"] = {"ST4000", "/dev/sdb", "Z1", "SEAGATE"};
  m.locationMap["NvmeSsdDisk"].slotMap["N1"] = {"PM", "/dev/nvme0n1", "S9", "SAMSUNG"};
  ASSERT_FALSE(SaveDiskLocationMapIntoJsonFile(kDiskLocationFile, m));
  auto [back, err] = GetDiskLocationMapFromJsonFile(kDiskLocationFile);
  ASSERT_FALSE(err);
  EXPECT_EQ(back.ToJson().Write(), m.ToJson().Write());
  EXPECT_EQ(back.LookupUiSlot("/dev/nvme0n1", "", "").first, "N1");
  // An unknown device gives the slot "A" together with the error, so callers have to look at both.
  auto [slot, lerr] = back.LookupUiSlot("/dev/sdz", "S", "HddDisk");
  EXPECT_EQ(slot, "A");
  EXPECT_EQ(lerr.text(), "UI slot not found for /dev/sdz/S/HddDisk");
  struct stat st{};
  ASSERT_EQ(::stat((scope.root() + kDiskLocationFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  for (const char* bad : {"[]", "{\"locationMap\": []}", "{\"locationMap\": {\"HddDisk\": "
                          "{\"slotMap\": {\"1\": {\"Path\": 5}}}}}"}) {
    scope.WriteNodeFile(kDiskLocationFile, bad);
    EXPECT_TRUE(GetDiskLocationMapFromJsonFile(kDiskLocationFile).second) << bad;
  }
}

}  // namespace
}  // namespace velantra::utils
