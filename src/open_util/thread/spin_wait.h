// Bounded spinning before a thread sleeps on a futex word that another
// thread is about to set: a grant that comes within microseconds costs
// neither side a system call.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace velantra::thread {

// Spins while *word is 0, for at most about `max_usecs`; true once it is
// not 0. Never spins on a single CPU.
inline bool SpinWhileZero(const int32_t* word, int max_usecs = 50) {
  static const bool multi_cpu = std::thread::hardware_concurrency() > 1;
  if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != 0) return true;
  if (!multi_cpu) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(max_usecs);
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != 0) return true;
      __builtin_ia32_pause();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return __atomic_load_n(word, __ATOMIC_ACQUIRE) != 0;
    }
  }
}

}  // namespace velantra::thread
