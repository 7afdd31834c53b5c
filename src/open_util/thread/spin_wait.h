// Waiting on a futex word that another thread sets when it grants the
// waiter something: a short bounded spin before sleeping, so that a grant
// that comes within microseconds costs neither side a system call.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

namespace velantra::thread {

// One per lock manager: counts the threads in its blocking acquire.
class BlockingWaitGate {
 public:
  // Returns once *word is not 0. Spins first, for at most about
  // `max_spin_usecs`, when fewer than two other threads wait and none of
  // them spins: more spinners would take the CPUs from the threads that
  // grant, and a waiter deep in a queue waits long anyway. Sets *parked
  // before it sleeps.
  void Wait(int32_t* word, int32_t* parked, int max_spin_usecs = 50) {
    const int others = waiting_.fetch_add(1);
    struct Leave {
      std::atomic<int>* waiting;
      ~Leave() { waiting->fetch_sub(1); }
    } leave{&waiting_};
    if (others < 2 && Spin(word, max_spin_usecs)) return;
    __atomic_store_n(parked, 1, __ATOMIC_SEQ_CST);
    while (__atomic_load_n(word, __ATOMIC_SEQ_CST) == 0) {
      syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }
  }

  // The granter, after it set *word (seq_cst): the waiter sets *parked
  // before it looks at *word for the last time, so one of the two sees the
  // other, and only a sleeping waiter costs a wake-up call.
  static void Wake(int32_t* word, const int32_t* parked) {
    if (__atomic_load_n(parked, __ATOMIC_SEQ_CST) == 0) return;
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }

 private:
  bool Spin(const int32_t* word, int max_usecs) {
    static const bool multi_cpu = std::thread::hardware_concurrency() > 1;
    if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != 0) return true;
    if (!multi_cpu || spinning_.fetch_add(1) > 0) {
      spinning_.fetch_sub(1);
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(max_usecs);
    bool granted = false;
    while (!granted) {
      for (int i = 0; i < 64 && !granted; ++i) {
        granted = __atomic_load_n(word, __ATOMIC_ACQUIRE) != 0;
        __builtin_ia32_pause();
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
    }
    spinning_.fetch_sub(1);
    return granted || __atomic_load_n(word, __ATOMIC_ACQUIRE) != 0;
  }

  std::atomic<int> waiting_{0};
  std::atomic<int> spinning_{0};
};

}  // namespace velantra::thread
