/*
 * Checks the AWS helpers against small tables of inputs and expected results, including near
 * misses such as another case or stray blanks. No AWS service is called: SDK objects are built in
 * memory and files are written to temporary directories. Flags are shared by the whole process, so
 * tests that change them hold a FlagSaver, and others rely on the defaults being back in place.
 * Filling records from RDS descriptions is not exercised here.
 */
#include "kavix/cloud/connectors/aws/util.h"

#include <fstream>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/flags.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/storage/storage_testing.h"

namespace velantra::kavix::cloud::aws {
namespace {

using Tag = AwsConnectorInterface::Tag;
using Aws::EC2::Model::BootModeValues;

// Runs on the flags' default values and sets none itself. "io1" is provisioned for IOPS but not
// for throughput, which shows that the two functions read different flags.
TEST(AwsUtilTest, VolumeTypesWithTheDefaults) {
  for (const char* type : {"gp3", "io1", "io2"}) {
    EXPECT_TRUE(IsProvisionedIOPSVolumeType(type)) << type;
  }
  // Besides types that are not listed, this has near misses: another case, a blank on either side,
  // and the empty text.
  for (const char* type : {"gp2", "st1", "sc1", "standard", "IO1", " io1", "io1 ", ""}) {
    EXPECT_FALSE(IsProvisionedIOPSVolumeType(type)) << "'" << type << "'";
  }
  EXPECT_TRUE(IsProvisionedThroughputVolumeType("gp3"));
  for (const char* type : {"gp2", "io1", "io2", "st1", "sc1", "standard", ""}) {
    EXPECT_FALSE(IsProvisionedThroughputVolumeType(type)) << "'" << type << "'";
  }
}

TEST(AwsUtilTest, VolumeTypeListsAreTrimmedAndReadOnEveryCall) {
  // Puts the flags back when the test ends, so the test of the defaults passes in whatever order
  // the tests run.
  gflags::FlagSaver saver;
  const struct {
    const char* list;
    const char* type;
    bool listed;
  } kCases[] = {
      {" gp3 ,  io1 ", "gp3", true},
      {" gp3 ,  io1 ", "io1", true},
      {"\tgp3,io1\n", "io1", true},
      {" gp3 ,  io1 ", " gp3 ", false},  // the asked type is not trimmed
      {",,io2,", "io2", true},
      {",,io2,", "", false},  // empty pieces are dropped
      {" , ,", "", false},
      {"", "", false},
      {"", "gp3", false},
  };
  for (const auto& c : kCases) {
    // Both flags get the same list, since both functions should split and match alike. Setting
    // them inside the loop, with no reset in between, shows that no earlier list is remembered.
    FLAGS_aws_ebs_provisioned_iops_volume_types = c.list;
    FLAGS_aws_ebs_provisioned_throughput_volume_types = c.list;
    EXPECT_EQ(IsProvisionedIOPSVolumeType(c.type), c.listed) << c.list << " / " << c.type;
    EXPECT_EQ(IsProvisionedThroughputVolumeType(c.type), c.listed) << c.list << " / " << c.type;
  }
}

TEST(AwsUtilTest, ReservedTags) {
  for (const char* key : {"aws:cloudformation:stack-name", "aws:"}) {
    EXPECT_TRUE(IsAWSReservedTag(key)) << key;
  }
  // Each key misses the prefix in one way: upper case, no colon, or something in front of it.
  for (const char* key : {"AWS:Name", "aws", "Name", "", " aws:x", "xaws:"}) {
    EXPECT_FALSE(IsAWSReservedTag(key)) << key;
  }

  AwsConnectorInterface::BlockDeviceMapping mixed;
  mixed.volume_id = "vol-1";
  // The reserved tag sits between two others, so the checks below also show that the order of the
  // kept tags survives.
  mixed.tags = {{"Name", "a"}, {"aws:x", "b"}, {"env", "c"}};
  AwsConnectorInterface::BlockDeviceMapping reserved_only;
  reserved_only.tags = {{"aws:a", "1"}, {"aws:b", "2"}};
  // The vector holds copies, so the results have to be read from `mappings`; `mixed` and
  // `reserved_only` keep their tags.
  std::vector<AwsConnectorInterface::BlockDeviceMapping> mappings = {mixed, reserved_only, {}};
  RemoveAWSReservedTags(mappings);
  // An ASSERT, because the lines after it index the first two tags and would read past the end of
  // a shorter vector.
  ASSERT_EQ(mappings[0].tags.size(), 2u);
  EXPECT_EQ(mappings[0].tags[0].key, "Name");
  EXPECT_EQ(mappings[0].tags[0].value, "a");
  EXPECT_EQ(mappings[0].tags[1].key, "env");
  EXPECT_EQ(mappings[0].tags[1].value, "c");
  EXPECT_EQ(mappings[0].volume_id, "vol-1");
  EXPECT_TRUE(mappings[1].tags.empty());
  EXPECT_TRUE(mappings[2].tags.empty());

  std::vector<AwsConnectorInterface::BlockDeviceMapping> none;
  RemoveAWSReservedTags(none);
  EXPECT_TRUE(none.empty());
}

TEST(AwsUtilTest, ReservedTagIsLoggedAtVerbosityTwo) {
  gflags::FlagSaver saver;
  // The message is written with VLOG(2), which stays silent below verbosity 2 and logs at INFO
  // severity, hence GLOG_INFO further down.
  SetVerboseLogLevelForTesting(2);
  LogCapture log;
  EXPECT_TRUE(IsAWSReservedTag("aws:x"));
  EXPECT_FALSE(IsAWSReservedTag("Name"));
  EXPECT_TRUE(log.Logged(google::GLOG_INFO, "Skipping reserved aws tag with key: aws:x"))
      << log.text();
  // Two keys were asked and one line is expected, so the ordinary key logged nothing.
  EXPECT_EQ(log.Count("Skipping reserved aws tag"), 1);
}

TEST(AwsUtilTest, OnlyTheUefiPreferredBootMode) {
  EXPECT_TRUE(IsBootUefiPreferred(BootModeValues::uefi_preferred));
  // Plain uefi is the important case: it must not pass for the preferred mode.
  for (BootModeValues mode :
       {BootModeValues::legacy_bios, BootModeValues::uefi, BootModeValues::NOT_SET}) {
    EXPECT_FALSE(IsBootUefiPreferred(mode)) << static_cast<int>(mode);
  }
}

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is returned. Returning the path lets a call be nested in the function under
// test. Binary mode keeps the bytes as given.
std::string WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(ReadFileContentTest, EmptySmallAndSeveralMebibytes) {
  storage::TempDir dir;
  // 5243003 bytes: several mebibytes with an odd tail, so a reader that handles only full blocks
  // would lose the end.
  std::string big(5 * 1048576 + 123, '\0');
  // i * 131 alone repeats every 256 bytes and would make all 4096-byte blocks equal. Adding i /
  // 4096 shifts each block by one: byte 0 is 0 and byte 4096 is 1, so neighbouring blocks that
  // were swapped or repeated would show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 4096) % 256);
  // The explicit length 4 of the small content keeps its zero byte; without it the string would
  // end after "a".
  const struct {
    const char* name;
    std::string content;
  } kCases[] = {{"empty", ""}, {"small", std::string("a\0b\n", 4)}, {"big", big}};
  for (const auto& c : kCases) {
    const std::shared_ptr<ZeroCopyBuffer> zcbuf = ReadFileContent(WriteFile(dir.File(c.name), c.content));
    ASSERT_NE(zcbuf, nullptr) << c.name;
    EXPECT_EQ(zcbuf->size(), static_cast<int64_t>(c.content.size())) << c.name;
    // Compared with == inside EXPECT_TRUE, so a mismatch prints the case's name and not megabytes
    // of content.
    EXPECT_TRUE(zcbuf->MakeAccessor()->FetchString(-1) == c.content) << c.name;
  }
}

TEST(ReadFileContentTest, MissingFileIsFatalWithTheCause) {
  storage::TempDir dir;
  // Only the path is made; nothing is written there, so the open fails.
  const std::string path = dir.File("missing.template");
  // EXPECT_DEATH runs the call in a child process and matches its error output, so this test
  // survives the fatal check. The [2] is errno ENOENT, escaped because the pattern is a regular
  // expression.
  EXPECT_DEATH(ReadFileContent(path),
               "Check failed: fd >= 0 .*missing.template: No such file or directory \\[2\\]");
}

TEST(AwsUtilTest, NameTagOfTheSdkTagList) {
  const auto tag = [](const std::string& key, const std::string& value) {
    Aws::EC2::Model::Tag t;
    t.SetKey(key);
    t.SetValue(value);
    return t;
  };
  // The type is spelled out because a bare {} would fit both overloads of GetNameTagValue.
  EXPECT_EQ(GetNameTagValue(std::vector<Aws::EC2::Model::Tag>{}), "");
  // Covers two rules at once: "name" in lower case is passed over, and the first of two "Name"
  // tags wins.
  EXPECT_EQ(GetNameTagValue({tag("name", "lower"), tag("Name", "a"), tag("Name", "b")}), "a");
  EXPECT_EQ(GetNameTagValue({tag("name", "lower"), tag("Name ", "blank")}), "");
  EXPECT_EQ(GetNameTagKey(), "Name");
  EXPECT_EQ(GetUniqueTagKey(), "UniqueTag");
}

TEST(AwsUtilTest, SizeOfFile) {
  storage::TempDir dir;
  EXPECT_EQ(SizeOfFile(WriteFile(dir.File("empty"), "")), 0);
  // 51201 is 50 KiB plus one byte, so a size rounded to whole blocks would fail.
  EXPECT_EQ(SizeOfFile(WriteFile(dir.File("some"), std::string(51201, 'x'))), 51201);
  EXPECT_EQ(SizeOfFile(dir.File("missing")), -1);
  // A directory can be opened for reading, so this -1 comes from the test for a regular file and
  // not from the open.
  EXPECT_EQ(SizeOfFile(dir.path()), -1) << "a directory is no file";
}

// Every value to its text and back; texts outside the tables (empty, other
// case) take the fallback; values outside name nothing.
TEST(AwsUtilTest, EnumerationTextsBothWays) {
  using I = AwsConnectorInterface;
  // Disk formats and import states share the loop because both tables have five entries; raise the
  // bound when one grows. A text listed twice would fail here, since the search returns the first
  // match.
  for (int v = 0; v <= 4; ++v) {
    const auto f = static_cast<I::DiskFormat>(v);
    EXPECT_EQ(GetDiskFormatForName(GetNameForDiskFormat(f)), f);
    const auto s = static_cast<I::ImportSnapshotTaskStatus>(v);
    EXPECT_EQ(GetImportSnapshotTaskStatusForName(GetNameForImportSnapshotTaskStatus(s)), s);
  }
  for (int v = 0; v <= 2; ++v) {
    const auto a = static_cast<I::ArchitectureType>(v);
    EXPECT_EQ(GetArchitectureTypeForName(GetNameForArchitectureType(a)), a);
  }
  for (int v = 0; v <= 1; ++v) {
    const auto t = static_cast<I::VirtualizationType>(v);
    EXPECT_EQ(GetVirtualizationTypeForName(GetNameForVirtualizationType(t)), t);
  }
  // The round trips alone would also pass with two texts swapped in a table; fixed pairs like
  // these tie a text to its enumerator.
  EXPECT_EQ(GetNameForDiskFormat(I::kVhdx), "VHDX");
  EXPECT_EQ(GetDiskFormatForName("OVA"), I::kOva);
  for (const char* text : {"", "vmdk", "QCOW2"}) {
    EXPECT_EQ(GetDiskFormatForName(text), I::kOva) << text;
    EXPECT_EQ(GetImportSnapshotTaskStatusForName(text), I::kImportError) << text;
    EXPECT_EQ(GetVirtualizationTypeForName(text), I::kParavirtual) << text;
  }
  // Checked apart from the loop above because an unknown architecture falls back to arm64, even
  // when the text is x86_64 in another case.
  EXPECT_EQ(GetArchitectureTypeForName("X86_64"), I::kArm64);
  EXPECT_EQ(GetVirtualizationTypeForName("HVM"), I::kParavirtual);
  // One past the last entry; the next line tries the other side with a negative value.
  EXPECT_EQ(GetNameForDiskFormat(static_cast<I::DiskFormat>(5)), "");
  EXPECT_EQ(GetNameForDiskFormat(static_cast<I::DiskFormat>(-1)), "");
  EXPECT_EQ(GetNameForArchitectureType(static_cast<I::ArchitectureType>(3)), "");
  EXPECT_EQ(GetNameForVirtualizationType(static_cast<I::VirtualizationType>(2)), "");
  EXPECT_EQ(GetNameForImportSnapshotTaskStatus(static_cast<I::ImportSnapshotTaskStatus>(5)), "");
}

TEST(AwsUtilTest, BootModesAndImportRoleName) {
  EXPECT_EQ(GetNameForBootModeType(brevast::aws::UEFI), "uefi");
  EXPECT_EQ(GetNameForBootModeType(brevast::aws::LEGACY_BIOS), "legacy-bios");
  // 7 is no boot mode of the enumeration; it still has to give a text, and gives the legacy one.
  EXPECT_EQ(GetNameForBootModeType(static_cast<brevast::aws::BootMode_Type>(7)), "legacy-bios");
  EXPECT_EQ(GetBootModeTypeForAwsBootMode(BootModeValues::uefi), brevast::aws::UEFI);
  // uefi_preferred is among these on purpose: the conversion back keeps only plain uefi as UEFI.
  for (auto mode : {BootModeValues::NOT_SET, BootModeValues::legacy_bios,
                    BootModeValues::uefi_preferred}) {
    EXPECT_EQ(GetBootModeTypeForAwsBootMode(mode), brevast::aws::LEGACY_BIOS);
  }
  EXPECT_EQ(ConstructVMImportRoleName(""), "vmimport-velantra-default");
  EXPECT_EQ(ConstructVMImportRoleName("Ops Role/1"), "vmimport-Ops Role/1");
}

// One table drives all four status tests, so each status shows its answers side by side:
// "backing-up" is in progress and usable, "creating" is in progress and not usable. The last rows
// hold texts that match no set.
TEST(AwsUtilTest, RdsStateTests) {
  // creation in progress, being deleted, usable instance state, usable cluster state
  const struct {
    const char* status;
    bool creating;
    bool deleting;
    bool instance_usable;
    bool cluster_usable;
  } kStates[] = {
      {"available", false, false, true, true},
      {"backing-up", true, false, true, true},
      {"backtracking", false, false, false, true},
      {"configuring-enhanced-monitoring", false, false, true, false},
      {"configuring-iam-database-auth", false, false, true, false},
      {"configuring-log-exports", false, false, true, false},
      {"converting-to-vpc", false, false, true, false},
      {"creating", true, false, false, false},
      {"deleting", false, true, false, false},
      {"migrating", false, false, false, true},
      {"modifying", true, false, true, true},
      {"moving-to-vpc", false, false, true, false},
      {"promoting", false, false, false, true},
      {"rebooting", true, false, true, false},
      {"starting", false, false, true, true},
      {"storage-optimization", false, false, true, true},
      {"update-iam-db-auth", false, false, false, true},
      {"upgrading", false, false, true, true},
      {"", false, false, false, false},
      {"Available", false, false, false, false},
      {" available", false, false, false, false},
      {"stopped", false, false, false, false},
  };
  for (const auto& s : kStates) {
    EXPECT_EQ(IsDBInstanceCreationInProgress(s.status), s.creating) << "'" << s.status << "'";
    EXPECT_EQ(IsDBInstanceBeingDeleted(s.status), s.deleting) << "'" << s.status << "'";
    // The table says usable while the function says invalid, hence the negation here and in the
    // next line.
    EXPECT_EQ(IsDBInstanceInInvalidState(s.status), !s.instance_usable) << "'" << s.status << "'";
    EXPECT_EQ(IsDBClusterInInvalidState(s.status), !s.cluster_usable) << "'" << s.status << "'";
  }
}

TEST(AwsUtilTest, WaitsFollowTheAwsScale) {
  gflags::FlagSaver saver;
  // Taken before the flag is changed: the default scale leaves a wait as it is.
  EXPECT_EQ(ScaledWaitMsecs(30000), 30000);
  FLAGS_kavix_aws_connector_wait_scale = 0.001;
  EXPECT_EQ(ScaledWaitMsecs(30000), 30);
  // A plain product of -1 and 0.001 would truncate to 0, so this shows that -1 passes through
  // unscaled.
  EXPECT_EQ(ScaledWaitMsecs(-1), -1);
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
