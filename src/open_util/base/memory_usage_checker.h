// Watches the process's resident memory against its own limit (the soft
// RLIMIT_RSS): hands free allocator memory back, tells whether usage is
// critical, and past the limit saves heap diagnostics to the log directory
// and stops the process. Stateless; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <gflags/gflags_declare.h>

DECLARE_int64(memory_usage_checker_tcmalloc_threshold_MB);
DECLARE_bool(memory_usage_checker_disable);
DECLARE_int64(memory_usage_checker_additional_allowance_MB);
DECLARE_bool(memory_usage_checker_enforce_only_during_memory_pressure);
DECLARE_int64(memory_usage_checker_pressure_threshold_percentage);
DECLARE_int64(memory_usage_checker_pressure_threshold_remaining_GB);
DECLARE_int32(memory_usage_checker_critical_percent_threshold);
DECLARE_uint64(memory_limit_checker_minimum_threshold_bytes);

namespace velantra {

class MemoryUsageChecker {
 public:
  using Callback = std::function<void(const std::string&)>;

  // (found, soft RLIMIT_RSS + allowance). Unlimited or 0 is not found.
  static std::pair<bool, int64_t> GetProcessMemoryLimit();
  // (found, peak resident bytes).
  static std::pair<bool, int64_t> GetProcessMemoryMaxUsed();
  // Current resident bytes; 0 when unreadable.
  static int64_t GetCurrentResidentMemory();

  static void ReleaseFreeMemory();
  static void MaybeReleaseFreeMemory();

  // (critical, current bytes): usage above `percent` of the limit.
  static std::pair<bool, int64_t> IsUsageCritical(int percent,
                                                  bool release_first);

  // Stops the process (callback first) when usage exceeds the limit.
  static void CrashIfOOM(const Callback& callback);

  // One pass of checks.
  static void Run(const Callback& callback);

  // Whether usage_bytes exceeds a soft limit (with the allowance and the
  // minimum threshold of the flags).
  static bool IsOverLimit(uint64_t usage_bytes, uint64_t soft_limit_bytes);

  // Whether the machine is short of memory by both pressure flags.
  static bool UnderMemoryPressure(int64_t available_bytes, int64_t total_bytes);
};

}  // namespace velantra
