// Lets a holder of a SpinLock wait for a signal.
#pragma once

#include <pthread.h>

namespace velantra::thread {

class SpinLock;

template <typename Lock>
class ConditionVariable;

template <>
class ConditionVariable<SpinLock> {
 public:
  ConditionVariable();
  ~ConditionVariable();

  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void Signal(bool broadcast = false);

  // The caller holds lock (either mode); it is released while waiting and
  // re-acquired in the same mode. Spurious wake-ups reach the caller.
  void Wait(SpinLock* lock);

  // As Wait, bounded by timeout_msecs; false on time-out.
  bool TimedWait(SpinLock* lock, int timeout_msecs);

 private:
  pthread_cond_t cond_;
  // Only closes the window between dropping the spin lock and waiting.
  pthread_mutex_t mutex_;
};

}  // namespace velantra::thread
