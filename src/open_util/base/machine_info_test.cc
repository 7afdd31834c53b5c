/*
 * Checks the /proc parsers against small hand-written files and the MachineInfo methods against
 * the machine running the test. TempFile writes the text to disk and supplies the path the parsers
 * expect. Results from the real host are unknown in advance, so they are tested only through
 * bounds and agreement with each other.
 */
#include "open_util/base/machine_info.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "open_util/base/temp_dir_testing.h"

namespace velantra {
namespace {

using machine_info_internal::MemAvailableBytes;
using machine_info_internal::ParseMemInfoField;
using machine_info_internal::ReadCpuInfo;

class TempFile {
 public:
  explicit TempFile(const std::string& contents) : path_(dir_.File("file")) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a parser can open it.
    std::ofstream(path_) << contents;
  }
  const char* path() const { return path_.c_str(); }

 private:
  // Must stay declared before path_: members are initialized in declaration order, and path_ is
  // built from dir_.
  velantra::test_files::TempDir dir_{"", "machine_info_test"};
  std::string path_;
};

// Processor 2 adds "ssse3" and processor 3 lacks "avx", yet the union holds both, so a set flag
// means that at least one core listed it.
TEST(MachineInfoTest, CpuInfoCountsCoresAndUnitesFlags) {
  TempFile file(
      "processor\t: 0\nflags\t\t: fpu sse2 avx\n\n"
      "processor\t: 1\nflags\t\t: fpu sse2 avx\n\n"
      "processor\t: 2\nflags\t\t: fpu sse2 avx ssse3\n\n"
      "processor\t: 3\nflags\t\t: fpu sse2\n");
  const auto info = ReadCpuInfo(file.path());
  EXPECT_EQ(info.num_cores, 4);
  EXPECT_EQ(info.flag_set,
            (std::unordered_set<std::string>{"fpu", "sse2", "avx", "ssse3"}));
  EXPECT_TRUE(info.flags[MachineInfo::kSSE2]);
  EXPECT_TRUE(info.flags[MachineInfo::kAVX]);
  EXPECT_TRUE(info.flags[MachineInfo::kSSSE3]);
  EXPECT_FALSE(info.flags[MachineInfo::kAVX2]);
  EXPECT_FALSE(info.flags[MachineInfo::kSSE4_2]);
}

TEST(MachineInfoTest, LongFlagsLinesAreReadWhole) {
  std::string flags = "flags\t\t:";
  for (int i = 0; flags.size() < 1500; ++i) flags += " feature" + std::to_string(i);
  // The two known flags stand at the very end, past 1500 characters, where a reader that stopped
  // early would lose them.
  TempFile file("processor\t: 0\n" + flags + " sse4_2 avx2\n");
  const auto info = ReadCpuInfo(file.path());
  EXPECT_TRUE(info.flags[MachineInfo::kSSE4_2]);
  EXPECT_TRUE(info.flags[MachineInfo::kAVX2]);
  EXPECT_EQ(info.flag_set.count("feature1"), 1u);
  // No word is cut in two at a buffer boundary.
  for (const std::string& word : info.flag_set) {
    EXPECT_TRUE(word.rfind("feature", 0) == 0 || word == "sse4_2" || word == "avx2")
        << word;
  }
}

TEST(MachineInfoTest, HostFacts) {
  EXPECT_GE(MachineInfo::NumCPUCores(), 1);
  EXPECT_EQ(MachineInfo::HasCPUFlag(MachineInfo::kSSE2),
            MachineInfo::CPUCoreFlagSet().count("sse2") > 0);
  // 6 is one past kAVX2, so it must give false instead of reading beyond the six-element array.
  EXPECT_FALSE(MachineInfo::HasCPUFlag(static_cast<MachineInfo::CPUFlag>(6)));
  EXPECT_FALSE(MachineInfo::HasCPUFlag(static_cast<MachineInfo::CPUFlag>(-1)));
  const int64_t total = MachineInfo::MemTotalBytes();
  const int64_t available = MachineInfo::MemAvailableBytes();
  EXPECT_GT(total, 0);
  EXPECT_GT(available, 0);
  EXPECT_LE(available, total);
}

TEST(MachineInfoTest, MemInfoFields) {
  TempFile with("MemTotal:  2048 kB\nMemAvailable:     1024 kB\n");
  EXPECT_EQ(MemAvailableBytes(with.path()), 1048576);
  EXPECT_EQ(ParseMemInfoField(with.path(), "MemTotal:", true), 2048);
  EXPECT_EQ(ParseMemInfoField(with.path(), "MemTotal", false), -1);
  EXPECT_EQ(ParseMemInfoField(with.path(), "Missing:", false), -1);

  TempFile fallback(
      "MemFree: 1 kB\nActive(file): 2 kB\nInactive(file): 3 kB\n"
      "SReclaimable: 4 kB\n");
  // Without MemAvailable the four fields are added: 1 + 2 + 3 + 4 = 10 kB.
  EXPECT_EQ(MemAvailableBytes(fallback.path()), 10 * 1024);

  // "lots" does not parse, so the first line is skipped and the second supplies 7.
  TempFile bad_value("MemAvailable: lots kB\nMemAvailable: 7 kB\n");
  EXPECT_EQ(ParseMemInfoField(bad_value.path(), "MemAvailable:", false), 7);
}

TEST(MachineInfoDeathTest, MissingFallbackFieldIsFatal) {
  // SReclaimable is left out, so the fallback sum fails on its last field, after the other three
  // were read.
  TempFile partial("MemFree: 1 kB\nActive(file): 2 kB\nInactive(file): 3 kB\n");
  EXPECT_DEATH(MemAvailableBytes(partial.path()),
               "Could not read the field SReclaimable:");
}

}  // namespace
}  // namespace velantra
