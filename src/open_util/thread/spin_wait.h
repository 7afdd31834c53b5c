// Waiting on a futex word that another thread sets when it grants the
// waiter something: a bounded spin before sleeping, so that a grant that
// comes within microseconds costs neither side a system call, and a
// hand-over from one thread to the next is not a sleep and a wake-up.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "open_util/thread/spin_lock.h"

namespace velantra::thread {

// How many threads of this process may spin now without taking a CPU from
// a thread that has work: the CPUs that nothing but spinners occupies, from
// the kernel's count of runnable threads, sampled at most every few
// milliseconds. At least 1.
int SpinningThreadsAllowed(int spinning_now);

// Before a contended lock manager takes its SpinLock: waits, spinning,
// for up to `max_usecs` while the lock is held, so that a short wait does
// not reach the lock's own slow path, which sleeps after a fixed spin.
// Spins only while CPUs are idle.
void SpinWhileLocked(const SpinLock& lock, int max_usecs = 50);

// One per lock manager: the threads in its blocking acquire.
class BlockingWaitGate {
 public:
  // Spinning stops when no waiter of this gate has been granted for this
  // long (holders that are off their CPUs or hold long), and after
  // kMaxSpinUsecs in any case.
  static constexpr int kStallUsecs = 100;
  static constexpr int kMaxSpinUsecs = 1000;

  // Returns once *word is not 0. Spins while grants keep coming and while
  // the spinners leave CPUs idle; sets *parked before it sleeps.
  void Wait(int32_t* word, int32_t* parked) {
    if (Spin(word)) return;
    __atomic_store_n(parked, 1, __ATOMIC_SEQ_CST);
    while (__atomic_load_n(word, __ATOMIC_SEQ_CST) == 0) {
      syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }
  }

  // The granter, after it set *word (seq_cst): the waiter sets *parked
  // before it looks at *word for the last time, so one of the two sees the
  // other, and only a sleeping waiter costs a wake-up call.
  void Wake(int32_t* word, const int32_t* parked) {
    // Spinners watch this to tell a moving queue from a stalled one; only
    // written while someone spins.
    if (spinning_.load(std::memory_order_relaxed) > 0) {
      grants_.fetch_add(1, std::memory_order_relaxed);
    }
    if (__atomic_load_n(parked, __ATOMIC_SEQ_CST) == 0) return;
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }

 private:
  bool Spin(const int32_t* word);

  alignas(64) std::atomic<int> spinning_{0};
  alignas(64) std::atomic<uint64_t> grants_{0};
};

}  // namespace velantra::thread
