// Lets a thread block until others have signalled it a number of times.
// Signals that arrive before anybody waits are banked.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "open_util/thread/spin_lock.h"

namespace velantra::thread {

class Trigger {
 public:
  Trigger() = default;
  ~Trigger();

  Trigger(const Trigger&) = delete;
  Trigger& operator=(const Trigger&) = delete;

  // Delivers n invocations; never blocks.
  void Invoke(int n = 1);
  // Returns once n invocations were consumed by this call.
  void Wait(int n = 1);
  // Consumes up to n banked invocations without blocking; returns how many.
  int TryWait(int n);
  bool IsIdle() const;

 private:
  struct WaiterState {
    int32_t signalled = 0;
    int32_t needed = 0;
  };

  mutable SpinLock lock_;
  int32_t count_ = 0;
  std::list<std::shared_ptr<WaiterState>> waiters_;
};

}  // namespace velantra::thread
