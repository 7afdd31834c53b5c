// Facts about the host: processor cores and feature flags (read once from
// /proc/cpuinfo) and memory figures (read anew on every call).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

namespace velantra {

class MachineInfo {
 public:
  enum CPUFlag {
    kSSE2 = 0,
    kSSSE3 = 1,
    kSSE4_1 = 2,
    kSSE4_2 = 3,
    kAVX = 4,
    kAVX2 = 5,
  };

  static int NumCPUCores();
  // Union of the flag words of all cores.
  static const std::unordered_set<std::string>& CPUCoreFlagSet();
  static bool HasCPUFlag(CPUFlag flag);

  static int64_t MemTotalBytes();
  static int64_t MemAvailableBytes();
};

// The readers behind MachineInfo, over any file of the same format.
namespace machine_info_internal {

struct CpuInfo {
  int num_cores = 0;
  bool flags[6] = {};
  std::unordered_set<std::string> flag_set;
};

// Fatal when the file cannot be opened.
CpuInfo ReadCpuInfo(const char* path);

// The value of `field` (e.g. "MemAvailable:") in kB, or -1 when absent;
// fatal when must_exist and absent.
int64_t ParseMemInfoField(const char* path, const std::string& field,
                          bool must_exist);

int64_t MemAvailableBytes(const char* meminfo_path);

}  // namespace machine_info_internal

}  // namespace velantra
