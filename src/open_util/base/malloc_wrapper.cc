/*
 * Drives jemalloc through entry points looked up in the running process, and passes CPU profiling
 * on to gperftools. GetAllocator resolves the entry points once; control requests then go through
 * Mallctl, whose nonzero result means failure, while GetStats calls the statistics printer
 * directly. A heap sample takes a longer path: choose a file, remove what is there, have the
 * allocator dump to it, and read it back.
 */
#include "open_util/base/malloc_wrapper.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <gperftools/profiler.h>
#include <gperftools/stacktrace.h>

#include "open_util/base/memory_alloc_hooks.h"

DEFINE_string(malloc_wrapper_heap_profile_file, "",
              "File the allocator's heap profile is dumped to. Empty means "
              "heap_info.prof in the logging directory.");

DECLARE_string(log_dir);

namespace velantra {

namespace {

using MallctlFn = int (*)(const char*, void*, size_t*, void*, size_t);
using StatsPrintFn = void (*)(void (*)(void*, const char*), void*,
                              const char*);

struct Allocator {
  MallctlFn mallctl = nullptr;
  StatsPrintFn stats_print = nullptr;
};

// The lookup runs on the first call, and the language makes that initialization happen once even
// when threads race for it.
const Allocator& GetAllocator() {
  static const Allocator allocator = [] {
    Allocator a;
    a.mallctl = reinterpret_cast<MallctlFn>(dlsym(RTLD_DEFAULT, "mallctl"));
    a.stats_print = reinterpret_cast<StatsPrintFn>(
        dlsym(RTLD_DEFAULT, "malloc_stats_print"));
    if (a.mallctl == nullptr || a.stats_print == nullptr) {
      // Clears both pointers if either is missing, so the pair is complete or empty and a test of
      // one pointer also answers for the other.
      a = Allocator{};
      LOG(INFO) << "jemalloc not available: allocator controls disabled";
    }
    return a;
  }();
  return allocator;
}

// Output of one statistics request: the caller's buffer and how much of it
// is used, handed to the printer's callback (never shared between requests).
struct StatsSink {
  char* buf;
  size_t len;
  size_t used;
};

// The printer may call this many times for one request, and each piece is appended after the last.
// One byte is held back for the terminator: with len 16 and 10 used there is room for 5 more
// characters. Once full, further text is dropped. len must be at least 1 or the subtraction wraps
// around, which GetStats ensures by refusing an empty buffer.
void StatsWriteCallback(void* opaque, const char* text) {
  auto* sink = static_cast<StatsSink*>(opaque);
  const size_t room = sink->len - 1 - sink->used;
  const size_t n = std::min(room, strlen(text));
  memcpy(sink->buf + sink->used, text, n);
  sink->used += n;
  sink->buf[sink->used] = '\0';
}

// T must have exactly the size of the control's value, since jemalloc reports an error when the
// length passed in differs.
template <typename T>
int ReadCtl(const char* name, T* value) {
  size_t len = sizeof(T);
  return MallocWrapper::Mallctl(name, value, &len, nullptr, 0);
}

// O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link. The type and
// size come from the open descriptor, not from the path, so they describe the very file being
// read. On failure *out is left untouched.
bool ReadFileNoFollow(const std::string& path, std::string* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::string data;
  if (ok) {
    data.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = read(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // The file may have become shorter since fstat, so the string is cut to the bytes that really
    // arrived.
    data.resize(done);
  }
  close(fd);
  if (ok) *out = std::move(data);
  return ok;
}

}  // namespace

bool MallocWrapper::IsAvailable() { return GetAllocator().mallctl != nullptr; }

// Returns a positive errno value, ENOENT when there is no allocator, so callers can compare with 0
// and hand the result to strerror.
int MallocWrapper::Mallctl(const char* name, void* oldp, size_t* oldlenp,
                           void* newp, size_t newlen) {
  const auto& a = GetAllocator();
  if (a.mallctl == nullptr) return ENOENT;
  return a.mallctl(name, oldp, oldlenp, newp, newlen);
}

void MallocWrapper::Init() {
  // Leaving early keeps a process without jemalloc from logging two errors at startup.
  if (!IsAvailable()) return;
  AllocatorBackgroundThreadCntrl(true);
  const int rv = HeapProfile::SetMallocSampleParameter(23);
  if (rv != 0) {
    LOG(ERROR) << "Failed to reset profile sampling rate : " << strerror(rv);
  }
}

void MallocWrapper::AllocatorBackgroundThreadCntrl(bool enable) {
  bool old_value = false;
  size_t old_len = sizeof(old_value);
  const int rv = Mallctl("background_thread", &old_value, &old_len, &enable,
                         sizeof(enable));
  if (rv != 0) {
    LOG(ERROR) << "Failed to set background thread : " << strerror(rv);
  }
}

// The flush comes first: it returns the thread's cached blocks to their arenas, so that pages
// emptied by this can be purged in the second step. Caches of other threads are not flushed.
void MallocWrapper::ReleaseFreeMemory() {
  Mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
  Mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
}

bool MallocWrapper::GetFreeBytes(uint64_t* free_bytes) {
  // Statistics are a snapshot taken when the epoch advances.
  uint64_t epoch = 1;
  size_t epoch_len = sizeof(epoch);
  // Writing any value to "epoch" refreshes the statistics, so this must precede the reads below,
  // which would otherwise return older figures.
  if (Mallctl("epoch", &epoch, &epoch_len, &epoch, sizeof(epoch)) != 0) {
    return false;
  }
  size_t page = 0, dirty = 0, muzzy = 0;
  // Both counts are in pages, hence the product below: 3 dirty and 1 muzzy page of 4096 bytes give
  // 16384. The result is stored only after all three reads succeed, so a failure leaves the
  // caller's variable unchanged.
  if (ReadCtl("arenas.page", &page) != 0 ||
      ReadCtl("stats.arenas.4096.pdirty", &dirty) != 0 ||
      ReadCtl("stats.arenas.4096.pmuzzy", &muzzy) != 0) {
    return false;
  }
  *free_bytes = static_cast<uint64_t>(dirty + muzzy) * page;
  return true;
}

bool MallocWrapper::HeapProfile::GetStats(char* buf, int buf_len) {
  const auto& a = GetAllocator();
  if (a.stats_print == nullptr || buf == nullptr || buf_len <= 0) return false;
  StatsSink sink{buf, static_cast<size_t>(buf_len), 0};
  // Makes the buffer a valid empty string even if the printer delivers no text.
  buf[0] = '\0';
  a.stats_print(&StatsWriteCallback, &sink, "da");
  return true;
}

bool MallocWrapper::HeapProfile::IsHeapLeakCheckActive() {
  bool active = false;
  return ReadCtl("opt.prof_leak", &active) == 0 && active;
}

// Goes through "prof.reset", so besides setting the interval it discards the samples gathered so
// far.
int MallocWrapper::HeapProfile::SetMallocSampleParameter(int lg_sample) {
  size_t value = static_cast<size_t>(static_cast<int64_t>(lg_sample));
  return Mallctl("prof.reset", nullptr, nullptr, &value, sizeof(value));
}

// The flags are read on each call, so a change applies to the next dump. The private directory is
// tried once per process; if that fails, the empty result is remembered and later calls return ""
// too.
std::string MallocWrapper::HeapProfile::ProfileFilePath() {
  if (!FLAGS_malloc_wrapper_heap_profile_file.empty()) {
    return FLAGS_malloc_wrapper_heap_profile_file;
  }
  if (!FLAGS_log_dir.empty()) return FLAGS_log_dir + "/heap_info.prof";
  // The shared /tmp gets a directory only this process can enter, made once.
  static const std::string private_dir = [] {
    char pattern[] = "/tmp/heap_profile-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array, and it
    // creates the directory with mode 0700.
    const char* made = mkdtemp(pattern);
    if (made == nullptr) PLOG(ERROR) << "Cannot make a directory for heap profiles";
    return made ? std::string(made) : std::string();
  }();
  if (private_dir.empty()) return std::string();
  return private_dir + "/heap_info.prof";
}

// On failure *out holds the reason instead of a profile, so callers must check the result before
// using the text.
bool MallocWrapper::HeapProfile::GetHeapSample(std::string* out) {
  if (!IsAvailable()) {
    *out = "jemalloc not available";
    return false;
  }
  const std::string path = ProfileFilePath();
  if (path.empty()) {
    *out = "no directory for the heap profile";
    return false;
  }
  // A stale file (or a planted link) must not be mistaken for this dump.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    *out = "cannot remove old heap profile " + path + ": " + strerror(errno);
    return false;
  }
  const char* name = path.c_str();
  // The control expects the file name as a pointer value, so the address of the pointer is passed
  // along with the pointer's size, not the characters and their length.
  const int rv = Mallctl("prof.dump", nullptr, nullptr, &name, sizeof(name));
  if (rv != 0) {
    *out = "dump failed with error : " + std::to_string(rv);
    return false;
  }
  if (!ReadFileNoFollow(path, out)) {
    *out = "cannot read heap profile " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

void MallocWrapper::HeapProfile::DisableHeapCoreDump() {
  MemoryAllocHooks::DisableHeapCoreDumpAllocDalloc();
}

bool MallocWrapper::CPUProfile::CPUProfilerStart(const char* file_name) {
  // ProfilerStart reports success as nonzero, unlike Mallctl, where 0 means success.
  return ProfilerStart(file_name) != 0;
}

void MallocWrapper::CPUProfile::CPUProfilerStop() { ProfilerStop(); }

void MallocWrapper::CPUProfile::CPUProfilerRegisterThread() {
  ProfilerRegisterThread();
}

int MallocWrapper::CPUProfile::GetStackTraceWithCtx(void** result,
                                                    int max_depth,
                                                    int skip_count,
                                                    const void* uc) {
  return GetStackTraceWithContext(result, max_depth, skip_count, uc);
}

}  // namespace velantra
