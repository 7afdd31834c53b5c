/*
 * Compares the resident memory read from /proc with the soft RLIMIT_RSS and acts on the result. A
 * pass through Run first gives free allocator memory back if there is much of it, then decides
 * from the flags and the machine's own memory figures whether the limit is to be enforced now.
 * Enforcement goes through CrashIfOOM, which collects heap diagnostics, turns core dumps off,
 * calls the callback and ends the process. State between passes lives in the flags and the kernel,
 * not in this code.
 */
#include "open_util/base/memory_usage_checker.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/machine_info.h"
#include "open_util/base/malloc_wrapper.h"
#include "open_util/base/program_info.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "open_util/base/zero_copy_buffer.h"

DEFINE_int64(memory_usage_checker_tcmalloc_threshold_MB, 200,
             "Have tcmalloc release memory to the underlying system if it has "
             "more than this much free memory.");
DEFINE_bool(memory_usage_checker_disable, false,
            "Flag to disable the memory usage checker.");
DEFINE_int64(memory_usage_checker_additional_allowance_MB, 0,
             "Add an extra allowance to the memory limit. This flag can be "
             "used instead of manually modifying the memory limit settings "
             "and restarting the service.");
DEFINE_bool(memory_usage_checker_enforce_only_during_memory_pressure, true,
            "When set, memory limits are enforced only when the entire system "
            "is experiencing memory pressure. Memory pressure is declared "
            "when usage exceeds from point of view of both "
            "FLAGS_memory_usage_checker_pressure_threshold_percentage and "
            "FLAGS_memory_usage_checker_pressure_threshold_remaining_GB.");
DEFINE_int64(memory_usage_checker_pressure_threshold_percentage, 90,
             "System memory usage threshold to decide if there is memory "
             "pressure.");
DEFINE_int64(memory_usage_checker_pressure_threshold_remaining_GB, 5,
             "System memory remaining threshold to decide if there is memory "
             "pressure.");
DEFINE_int32(memory_usage_checker_critical_percent_threshold, 90,
             "Percent threshold used as a default to determine whether the "
             "current usage is critical. See IsUsageCritical.");
// The default is 500 MiB (500 * 1048576). IsOverLimit takes the larger of this and the soft limit,
// so smaller soft limits have no effect of their own there.
DEFINE_uint64(memory_limit_checker_minimum_threshold_bytes, 524288000,
              "Minimum memory threshold less than which we do not check for a "
              "process's memory limits.");

DECLARE_string(log_dir);

namespace velantra {

namespace {

constexpr int64_t kMB = int64_t{1} << 20;
constexpr int64_t kGB = int64_t{1} << 30;

// The flag counts units of 2^20 bytes: 10 gives 10485760.
uint64_t AllowanceBytes() {
  return static_cast<uint64_t>(FLAGS_memory_usage_checker_additional_allowance_MB) *
         kMB;
}

// Works in doubles, so the multiplication by 100 cannot overflow an integer and fractions of a
// percent count. Callers pass a limit only after it was found.
double Percent(int64_t usage, int64_t limit) {
  return static_cast<double>(usage) * 100 / static_cast<double>(limit);
}

// Writes <log_dir>/<program>.<name>.<pid>.<seconds>.txt. Empty contents or a failed open are
// skipped silently, so a missing directory does not stop the crash path.
void MaybeDumpToFile(const std::string& contents, const std::string& name) {
  if (contents.empty()) return;
  std::string program = ProgramInfo::GetInstance()->ProgramName();
  // Before the framework named the program, use the process's own name
  // rather than write hidden ".name" files.
  if (program.empty()) program = program_invocation_short_name;
  const std::string path = StringPrintf(
      "%s/%s.%s.%d.%ld.txt", FLAGS_log_dir.c_str(), program.c_str(), name.c_str(),
      static_cast<int>(getpid()), static_cast<long>(WallTime::NowSecs()));
  // O_EXCL refuses a path that already exists instead of overwriting it, and mode 0600 keeps heap
  // contents readable by the owner only.
  const int fd = open(path.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  auto zcbuf = std::make_shared<ZeroCopyBuffer>();
  zcbuf->Append(contents);
  PCHECK(zcbuf->WriteToDescriptor(fd).first);
  close(fd);
}

}  // namespace

std::pair<bool, int64_t> MemoryUsageChecker::GetProcessMemoryLimit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_RSS, &rl) != 0) {
    PLOG(ERROR) << "Failed to get memory limit";
    return {false, -1};
  }
  // An unlimited soft limit is no limit to measure against.
  if (rl.rlim_cur == 0 || rl.rlim_cur == RLIM_INFINITY) return {false, -1};
  // A soft limit of 1 MiB with an allowance of 2 MB gives 3145728 bytes.
  return {true, static_cast<int64_t>(rl.rlim_cur) +
                    static_cast<int64_t>(AllowanceBytes())};
}

std::pair<bool, int64_t> MemoryUsageChecker::GetProcessMemoryMaxUsed() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) {
    PLOG(ERROR) << "Failed to get memory usage";
    return {false, 0};
  }
  // Linux reports ru_maxrss in units of 1024 bytes.
  return {true, static_cast<int64_t>(usage.ru_maxrss) * 1024};
}

int64_t MemoryUsageChecker::GetCurrentResidentMemory() {
  const std::string path = "/proc/" + std::to_string(getpid()) + "/statm";
  FILE* fp = fopen(path.c_str(), "re");
  if (fp == nullptr) {
    LOG(ERROR) << "Failed to open " << path << " with errno " << errno;
    return 0;
  }
  long pages = 0;
  // The first field of statm is the total size and the second the resident size, both in pages.
  // The skipped field does not count as a conversion, so success is 1. For "5000 1200 ..." and
  // 4096-byte pages the result is 4915200 bytes.
  const int n = fscanf(fp, "%*s%ld", &pages);
  // Saved first because fclose may change errno.
  const int read_errno = errno;
  fclose(fp);
  if (n != 1) {
    LOG(ERROR) << "Failed to read " << path << " with errno " << read_errno;
    return 0;
  }
  return static_cast<int64_t>(pages) * sysconf(_SC_PAGESIZE);
}

void MemoryUsageChecker::ReleaseFreeMemory() {
  const auto [found, limit] = GetProcessMemoryLimit();
  const int64_t usage = GetCurrentResidentMemory();
  // Both figures are needed for the percentages logged around the release; without either one the
  // method returns before releasing anything.
  if (!found || usage <= 0) return;
  LOG(INFO) << "Releasing free memory to system (currently using " << usage
            << " bytes out of allocated " << limit << " bytes, %usage: "
            << Percent(usage, limit);
  MallocWrapper::ReleaseFreeMemory();
  const int64_t after = GetCurrentResidentMemory();
  if (after > 0) {
    LOG(INFO) << "Using " << after << " bytes of memory out of allocated "
              << limit << " bytes, %usage: " << Percent(after, limit);
  }
}

void MemoryUsageChecker::MaybeReleaseFreeMemory() {
  uint64_t free_bytes = 0;
  if (!MallocWrapper::GetFreeBytes(&free_bytes)) {
    // Without jemalloc there is nothing to ask; not worth an error each pass.
    LOG_IF(ERROR, MallocWrapper::IsAvailable()) << "Failure getting free memory";
    return;
  }
  // Strictly more than the threshold: with the default of 200, exactly 209715200 free bytes are
  // left alone.
  if (free_bytes >
      static_cast<uint64_t>(FLAGS_memory_usage_checker_tcmalloc_threshold_MB) * kMB) {
    ReleaseFreeMemory();
  }
}

std::pair<bool, int64_t> MemoryUsageChecker::IsUsageCritical(
    int percent, bool release_first) {
  const auto [found, limit] = GetProcessMemoryLimit();
  if (!found) return {false, 0};
  int64_t usage = GetCurrentResidentMemory();
  if (usage <= 0) return {false, 0};
  // Strictly above: with a limit of 1000 MB and 90 percent, 900 MB is not critical and 901 MB is.
  bool critical = Percent(usage, limit) > percent;
  if (critical && release_first) {
    ReleaseFreeMemory();
    // Measured again, since the release may have brought usage below the mark. The returned figure
    // is then the one after the release.
    usage = GetCurrentResidentMemory();
    if (usage <= 0) return {false, 0};
    critical = Percent(usage, limit) > percent;
  }
  return {critical, usage};
}

bool MemoryUsageChecker::IsOverLimit(uint64_t usage_bytes,
                                     uint64_t soft_limit_bytes) {
  const uint64_t allowance = AllowanceBytes();
  const uint64_t threshold =
      std::max<uint64_t>(FLAGS_memory_limit_checker_minimum_threshold_bytes,
                         soft_limit_bytes);
  // The first test keeps the unsigned subtraction from wrapping: 5 MiB used with a 10 MiB
  // allowance would otherwise become a huge number. With a 1 GiB soft limit and that allowance, 1
  // GiB + 10 MiB is still within bounds and one byte more is over.
  return usage_bytes > allowance && usage_bytes - allowance > threshold;
}

// Returns quietly while usage is within bounds. Past them the order matters: diagnostics are
// gathered and saved first, then the callback runs, and the fatal log comes last because it does
// not return.
void MemoryUsageChecker::CrashIfOOM(const Callback& callback) {
  struct rlimit rl;
  PCHECK(!getrlimit(RLIMIT_RSS, &rl));
  struct rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) {
    PLOG(WARNING) << "Failed getting memory usage";
    return;
  }
  // An unreadable figure comes back as 0, which is not over any limit, so a failed read does not
  // end the process.
  const uint64_t usage = static_cast<uint64_t>(GetCurrentResidentMemory());
  // Passes the bare soft limit, because IsOverLimit applies the allowance itself. An unlimited one
  // is RLIM_INFINITY, the largest value, and cannot be exceeded.
  if (!IsOverLimit(usage, rl.rlim_cur)) return;
  const uint64_t allowance = AllowanceBytes();
  const uint64_t threshold = std::max<uint64_t>(
      FLAGS_memory_limit_checker_minimum_threshold_bytes, rl.rlim_cur);

  char stats[4096];
  std::string malloc_stats;
  if (MallocWrapper::HeapProfile::GetStats(stats, sizeof(stats))) {
    malloc_stats = stats;
  } else {
    malloc_stats = "unset GPERFTOOLS_DISABLE to get malloc stats.";
  }
  std::string heap_sample;
  if (!MallocWrapper::HeapProfile::GetHeapSample(&heap_sample)) {
    heap_sample = "unset GPERFTOOLS_DISABLE to get heap usage.";
  }
  // Without a log directory the files are skipped, but the fatal message still carries the malloc
  // stats and the heap sample.
  if (!FLAGS_log_dir.empty()) {
    MaybeDumpToFile(heap_sample, "heap_sample");
    std::string growth;
    if (!MallocWrapper::HeapProfile::GetHeapGrowthStacks(&growth)) {
      growth = "unset GPERFTOOLS_DISABLE to get heap growth";
    }
    MaybeDumpToFile(growth, "growth_sample");
  }

  LOG(INFO) << "Disabling coredump before crashing for high memory "
            << "usage.";
  // The fatal log aborts the process, and a core of one this large would be costly to write. Only
  // the soft limit is lowered, and a failure here is logged without stopping the crash.
  struct rlimit core;
  if (getrlimit(RLIMIT_CORE, &core) != 0) {
    PLOG(ERROR) << "Error disabling core dump.";
  } else {
    core.rlim_cur = 0;
    if (setrlimit(RLIMIT_CORE, &core) != 0) PLOG(ERROR) << "Error disabling core dump.";
  }

  // Whole megabytes, rounded down. The threshold excludes the allowance, which is why the two are
  // given separately.
  const std::string crash_text =
      "Memory usage exceeds limit " + std::to_string(threshold / kMB) +
      "MB (extra allowance: " + std::to_string(allowance / kMB) + "MB)";
  if (callback) callback(crash_text);
  LOG(FATAL) << crash_text << ", current usage " << usage / kMB
             << "MB\n malloc stats:\n"
             << malloc_stats << " heap:\n"
             << heap_sample;
}

bool MemoryUsageChecker::UnderMemoryPressure(int64_t available_bytes,
                                             int64_t total_bytes) {
  const int64_t used = total_bytes - available_bytes;
  // Both conditions must hold. With the defaults and 100 GiB in total, 5 GiB available means 95
  // used, above 90, but 5 + 95 is not more than 100, so there is no pressure; with 4 available, 96
  // used gives 101 and there is.
  return used > FLAGS_memory_usage_checker_pressure_threshold_percentage *
                    total_bytes / 100 &&
         FLAGS_memory_usage_checker_pressure_threshold_remaining_GB * kGB +
                 used >
             total_bytes;
}

void MemoryUsageChecker::Run(const Callback& callback) {
  if (FLAGS_memory_usage_checker_disable) return;
  MaybeReleaseFreeMemory();
  if (!FLAGS_memory_usage_checker_enforce_only_during_memory_pressure) {
    CrashIfOOM(callback);
    return;
  }
  const int64_t available = MachineInfo::MemAvailableBytes();
  const int64_t total = MachineInfo::MemTotalBytes();
  // When the machine's figures are unusable, pressure cannot be judged and the limit is enforced
  // as if there were some. Thresholds of 0 or less are treated the same way below.
  if (available <= 0 || total <= 0) {
    LOG(ERROR) << "Unexpected value for memory usage:"
               << " system_memory_remaining_bytes=" << available
               << " system_memory_total_bytes=" << total;
    CrashIfOOM(callback);
    return;
  }
  if (FLAGS_memory_usage_checker_pressure_threshold_percentage <= 0 ||
      FLAGS_memory_usage_checker_pressure_threshold_remaining_GB <= 0) {
    LOG(ERROR) << "Unexpected value of gflags";
    CrashIfOOM(callback);
    return;
  }
  if (UnderMemoryPressure(available, total)) {
    CrashIfOOM(callback);
    return;
  }
  VLOG(1) << "Not performing memory usage checks as the system is not "
          << "under memory pressure. Current memory remaining: "
          << available / kGB << "GB";
}

}  // namespace velantra
