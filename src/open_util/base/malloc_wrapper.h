// The program's one door to the memory allocator's control interface and to
// the CPU profiler. The allocator controls are found at run time: in a
// process without jemalloc (sanitizer builds) every call reports "not
// available" (false, -1 or nothing done) instead of failing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <gflags/gflags_declare.h>

DECLARE_string(malloc_wrapper_heap_profile_file);

namespace velantra {

class MallocWrapper {
 public:
  // Whether the process runs on jemalloc (its control interface was found).
  static bool IsAvailable();

  // Background purging threads on, heap-profile sampling at 2^23 bytes.
  static void Init();

  static void AllocatorBackgroundThreadCntrl(bool enable);

  // Flushes the calling thread's cache and purges all arenas.
  static void ReleaseFreeMemory();

  // Dirty plus muzzy bytes held by the allocator (fresh statistics).
  static bool GetFreeBytes(uint64_t* free_bytes);

  static bool IsProfileSupported() { return true; }

  class HeapProfile {
   public:
    // The start of the allocator statistics as one NUL-terminated string in
    // buf (at most buf_len - 1 characters). Safe to call concurrently.
    static bool GetStats(char* buf, int buf_len);

    static bool IsHeapLeakCheckActive();

    // Writes the sampling interval (log2 bytes); returns the control's
    // result, 0 on success.
    static int SetMallocSampleParameter(int lg_sample);
    static int GetMallocSampleParameter() { return -1; }

    // Dumps the heap profile to the profile file and returns its contents.
    // False (with the reason in *out) when the dump or the read failed;
    // profiling needs MALLOC_CONF=prof:true.
    static bool GetHeapSample(std::string* out);
    static bool GetHeapGrowthStacks(std::string* out) {
      return GetHeapSample(out);
    }

    // Keeps the heap out of core dumps (see MemoryAllocHooks).
    static void DisableHeapCoreDump();

    // The heap profile file: the flag, else <log_dir>/heap_info.prof, else
    // heap_info.prof in a private directory under /tmp ("" if none can be
    // made).
    static std::string ProfileFilePath();
  };

  class CPUProfile {
   public:
    static bool CPUProfilerStart(const char* file_name);
    static void CPUProfilerStop();
    static void CPUProfilerRegisterThread();
    static int GetStackTraceWithCtx(void** result, int max_depth,
                                    int skip_count, const void* uc);
  };

  // The allocator's control call, or -1 (ENOENT) when it is not available.
  static int Mallctl(const char* name, void* oldp, size_t* oldlenp,
                     void* newp, size_t newlen);
};

}  // namespace velantra
