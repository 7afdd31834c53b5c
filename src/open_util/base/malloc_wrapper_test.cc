#include "open_util/base/malloc_wrapper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include "open_util/base/memory_alloc_hooks.h"
#include "open_util/base/program_info.h"

namespace velantra {
namespace {

#define SKIP_WITHOUT_JEMALLOC()                                            \
  if (!MallocWrapper::IsAvailable())                                       \
  GTEST_SKIP() << "jemalloc is not linked into this build (sanitizer "     \
                  "builds cannot use it); covered by the plain build"

TEST(MallocWrapperTest, DegradesCleanlyWithoutJemalloc) {
  if (MallocWrapper::IsAvailable()) GTEST_SKIP() << "jemalloc is linked";
  uint64_t free_bytes = 12345;
  EXPECT_FALSE(MallocWrapper::GetFreeBytes(&free_bytes));
  EXPECT_EQ(free_bytes, 12345u);
  char buf[16] = "untouched";
  EXPECT_FALSE(MallocWrapper::HeapProfile::GetStats(buf, sizeof(buf)));
  EXPECT_FALSE(MallocWrapper::HeapProfile::IsHeapLeakCheckActive());
  std::string sample;
  EXPECT_FALSE(MallocWrapper::HeapProfile::GetHeapSample(&sample));
  EXPECT_EQ(sample, "jemalloc not available");
  EXPECT_NE(MallocWrapper::HeapProfile::SetMallocSampleParameter(19), 0);
  EXPECT_EQ(MemoryAllocHooks::DisableHeapCoreDumpAllocDalloc(), 0);
  MallocWrapper::Init();
  MallocWrapper::ReleaseFreeMemory();
}

TEST(MallocWrapperTest, CommonAnswers) {
  EXPECT_TRUE(MallocWrapper::IsProfileSupported());
  EXPECT_EQ(MallocWrapper::HeapProfile::GetMallocSampleParameter(), -1);
  MallocWrapper::HeapProfile::SetMallocSampleParameter(20);
  EXPECT_EQ(MallocWrapper::HeapProfile::GetMallocSampleParameter(), -1);
  gflags::FlagSaver saver;
  FLAGS_malloc_wrapper_heap_profile_file = "/some/dir/x.prof";
  EXPECT_EQ(MallocWrapper::HeapProfile::ProfileFilePath(), "/some/dir/x.prof");
  FLAGS_malloc_wrapper_heap_profile_file = "";
  EXPECT_TRUE(MallocWrapper::HeapProfile::ProfileFilePath().ends_with(
      "/heap_info.prof"));
  // Without a log directory the dump goes to a directory of our own, not to
  // a guessable name in the shared /tmp.
  FLAGS_log_dir = "";
  const std::string path = MallocWrapper::HeapProfile::ProfileFilePath();
  const std::string dir = path.substr(0, path.rfind('/'));
  struct stat st {};
  ASSERT_EQ(lstat(dir.c_str(), &st), 0) << path;
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
  EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(MallocWrapper::HeapProfile::ProfileFilePath(), path);
  // The directory is made once per process and then reused: remove it when
  // the binary ends, so a later test (or a repeated run) still finds it.
  static std::string made_dir;
  if (made_dir.empty()) std::atexit([] { rmdir(made_dir.c_str()); });
  made_dir = dir;
  void* frames[8];
  EXPECT_GT(MallocWrapper::CPUProfile::GetStackTraceWithCtx(frames, 8, 0,
                                                            nullptr),
            0);
}

TEST(MallocWrapperJemallocTest, StatsAreCutToTheCallersBuffer) {
  SKIP_WITHOUT_JEMALLOC();
  std::vector<char> full(1 << 16, 'z');
  ASSERT_TRUE(MallocWrapper::HeapProfile::GetStats(full.data(), full.size()));
  const std::string text(full.data());
  ASSERT_GT(text.size(), 15u);
  // Overlapping requests with different buffers each stay inside their own.
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &results] {
      const size_t len = (t % 2) ? 16 : 4096;
      std::vector<char> buf(len + 8, 'G');
      for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(MallocWrapper::HeapProfile::GetStats(buf.data(), len));
        for (size_t j = len; j < buf.size(); ++j) ASSERT_EQ(buf[j], 'G');
      }
      results[t] = buf.data();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(results[1].size(), 15u);
  EXPECT_EQ(results[1], text.substr(0, 15));
  EXPECT_EQ(results[0].size(), 4095u);
}

TEST(MallocWrapperJemallocTest, FreeBytesAreFresh) {
  SKIP_WITHOUT_JEMALLOC();
  // Free a good amount of memory without purging; the figure must see it.
  std::vector<void*> blocks;
  for (int i = 0; i < 256; ++i) blocks.push_back(malloc(64 * 1024));
  for (void* p : blocks) memset(p, 1, 64 * 1024);
  for (void* p : blocks) free(p);
  uint64_t free_bytes = 0;
  ASSERT_TRUE(MallocWrapper::GetFreeBytes(&free_bytes));
  EXPECT_GT(free_bytes, 0u);
  MallocWrapper::ReleaseFreeMemory();
  uint64_t after = 0;
  ASSERT_TRUE(MallocWrapper::GetFreeBytes(&after));
  EXPECT_LT(after, free_bytes);
}

TEST(MallocWrapperJemallocTest, FailedDumpIsReported) {
  SKIP_WITHOUT_JEMALLOC();
  bool prof = false;
  size_t len = sizeof(prof);
  MallocWrapper::Mallctl("opt.prof", &prof, &len, nullptr, 0);
  gflags::FlagSaver saver;
  char dir[] = "/tmp/heap_sample_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/heap_info.prof";
  FLAGS_malloc_wrapper_heap_profile_file = path;
  // A stale file must never come back as the sample.
  std::ofstream(path) << "stale";
  std::string out;
  const bool ok = MallocWrapper::HeapProfile::GetHeapSample(&out);
  EXPECT_NE(out, "stale");
  if (prof) {
    EXPECT_TRUE(ok);
    EXPECT_FALSE(out.empty());
  } else {
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.starts_with("dump failed with error : ")) << out;
  }
  unlink(path.c_str());
  rmdir(dir);
}

// Whether the mapping holding addr carries the "dd" (do not dump) flag.
bool MappingExcludedFromDump(const void* addr) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  const auto target = reinterpret_cast<uintptr_t>(addr);
  bool in_mapping = false;
  while (std::getline(smaps, line)) {
    unsigned long lo = 0, hi = 0;
    if (sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 &&
        line.find(':') > line.find(' ')) {
      in_mapping = target >= lo && target < hi;
      continue;
    }
    if (in_mapping && line.starts_with("VmFlags:")) {
      return line.find(" dd") != std::string::npos;
    }
  }
  return false;
}

// Installs the hooks and checks fresh extents of this thread's arena,
// another thread's and the arena of large blocks; exits 0 when all of them
// are left out of core dumps.
[[noreturn]] void CheckFreshHeapExcludedFromDump() {
  bool ok = MemoryAllocHooks::DisableHeapCoreDumpAllocDalloc() > 0;
  ok = ok && MemoryAllocHooks::DisableHeapCoreDumpAllocDalloc() > 0;  // idempotent
  constexpr size_t kSmall = 3 << 20, kLarge = 40 << 20;
  std::vector<std::pair<void*, size_t>> blocks;
  for (int i = 0; i < 4; ++i) blocks.emplace_back(malloc(kSmall), kSmall);
  blocks.emplace_back(malloc(kLarge), kLarge);
  std::thread([&] { blocks.emplace_back(malloc(kSmall), kSmall); }).join();
  for (auto [p, size] : blocks) {
    memset(p, 1, size);
    if (!MappingExcludedFromDump(p)) {
      fprintf(stderr, "block of %zu bytes is dumpable\n", size);
      ok = false;
    }
  }
  for (auto [p, size] : blocks) free(p);
  _exit(ok ? 0 : 1);
}

TEST(MallocWrapperJemallocTest, HeapLeavesCoreDumps) {
  SKIP_WITHOUT_JEMALLOC();
  // Memory mapped before the hooks came stays dumpable, so check in a fresh
  // process that runs only this test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckFreshHeapExcludedFromDump(), ::testing::ExitedWithCode(0),
              "");
}

TEST(ProgramInfoTest, OneInstanceForAllThreads) {
  ProgramInfo* main_instance = ProgramInfo::GetInstance();
  ProgramInfo* other = nullptr;
  std::thread([&] { other = ProgramInfo::GetInstance(); }).join();
  EXPECT_EQ(main_instance, other);
  const std::string saved = main_instance->ProgramName();
  main_instance->set_program_name("prog");
  EXPECT_EQ(ProgramInfo::GetInstance()->ProgramName(), "prog");
  main_instance->set_program_name(saved);  // later tests name files after it
}

}  // namespace
}  // namespace velantra
