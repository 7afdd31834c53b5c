/*
 * Decides whether a waiting thread may spin or should give up its CPU, and does the spinning. Both
 * spin functions count themselves in one process-wide counter and ask SpinningThreadsAllowed,
 * which subtracts a sampled number of busy threads from the CPUs. They ask once, on entry; from
 * then on the spin ends with success or at a time limit.
 */
#include "open_util/thread/spin_wait.h"

#include <fcntl.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdlib>

namespace velantra::thread {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kSampleIntervalUsecs = 5000;

int64_t NowUsecs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

// Runnable threads in the whole system now (the fourth field of
// /proc/loadavg, "running/total"); -1 when it cannot be read.
int ReadRunnableThreads() {
  const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[128];
  const ssize_t n = read(fd, buf, sizeof(buf) - 1);
  close(fd);
  if (n <= 0) return -1;
  buf[n] = 0;
  const char* p = buf;
  // For "0.50 0.40 0.30 3/812 977" this stops at "3/812", and strtol reads 3 up to the slash.
  for (int fields = 0; fields < 3; ++fields) {
    while (*p && *p != ' ') ++p;
    while (*p == ' ') ++p;
  }
  if (*p < '0' || *p > '9') return -1;
  return static_cast<int>(std::strtol(p, nullptr, 10));
}

struct RunnableSample {
  std::atomic<int64_t> next_sample_usecs{0};
  // Runnable threads that were not spinners at the last sample.
  std::atomic<int> busy{0};
};

RunnableSample& Sample() {
  static RunnableSample sample;
  return sample;
}

std::atomic<int> spinners_in_process{0};

}  // namespace

// With 8 CPUs, 6 runnable threads and 2 spinners, busy is 6 - 1 - 2 = 3 and 5 threads may spin. A
// failed read keeps the last busy count until the next sample is due.
int SpinningThreadsAllowed(int spinning_now) {
  static const int cpus = std::max(1, get_nprocs());
  if (cpus == 1) return 1;
  RunnableSample& s = Sample();
  const int64_t now = NowUsecs();
  int64_t next = s.next_sample_usecs.load(std::memory_order_relaxed);
  // One thread takes each sample; the others go on with the last one.
  if (now >= next && s.next_sample_usecs.compare_exchange_strong(
                         next, now + kSampleIntervalUsecs, std::memory_order_relaxed)) {
    const int runnable = ReadRunnableThreads();
    if (runnable >= 0) {
      // The sampling thread itself is runnable but is about to spin or sleep.
      s.busy.store(std::max(0, runnable - 1 - spinning_now), std::memory_order_relaxed);
    }
  }
  return std::max(1, cpus - s.busy.load(std::memory_order_relaxed));
}

void SpinWhileLocked(const SpinLock& lock, int max_usecs) {
  if (!lock.IsAcquired()) return;
  // fetch_add returns the count before this thread, hence the + 1 below. Leave takes the thread
  // out again on every return path.
  const int in_process = spinners_in_process.fetch_add(1, std::memory_order_relaxed);
  struct Leave {
    ~Leave() { spinners_in_process.fetch_sub(1, std::memory_order_relaxed); }
  } leave;
  if (in_process + 1 > SpinningThreadsAllowed(in_process)) return;
  const int64_t start = NowUsecs();
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      __builtin_ia32_pause();
      if (!lock.IsAcquired()) return;
    }
    if (NowUsecs() - start > max_usecs) return;
  }
}

bool BlockingWaitGate::Spin(const int32_t* word) {
  if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != 0) return true;
  const int in_process = spinners_in_process.fetch_add(1, std::memory_order_relaxed);
  struct Leave {
    ~Leave() { spinners_in_process.fetch_sub(1, std::memory_order_relaxed); }
  } leave;
  if (in_process + 1 > SpinningThreadsAllowed(in_process)) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE) != 0;
  }
  // Raised before grants_ is read, since Wake counts grants only while somebody spins.
  spinning_.fetch_add(1, std::memory_order_relaxed);
  const int64_t start = NowUsecs();
  int64_t last_grant = start;
  uint64_t grants = grants_.load(std::memory_order_relaxed);
  bool granted = false;
  while (!granted) {
    for (int i = 0; i < 32 && !granted; ++i) {
      __builtin_ia32_pause();
      granted = __atomic_load_n(word, __ATOMIC_ACQUIRE) != 0;
    }
    if (granted) break;
    const int64_t now = NowUsecs();
    const uint64_t g = grants_.load(std::memory_order_relaxed);
    if (g != grants) {
      grants = g;
      last_grant = now;
    }
    // Without grants through this gate the spin ends after about 100 microseconds; with one every
    // 50 it can go on to about 1000.
    if (now - last_grant > kStallUsecs || now - start > kMaxSpinUsecs) break;
  }
  spinning_.fetch_sub(1, std::memory_order_relaxed);
  // A grant may land after the last poll; this look saves the caller from parking.
  return granted || __atomic_load_n(word, __ATOMIC_ACQUIRE) != 0;
}

}  // namespace velantra::thread
