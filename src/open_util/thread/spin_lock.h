// The system's one lock: a reader-writer spin lock in a 64-bit word that
// spins briefly, yields once and then sleeps on a futex.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "open_util/thread/atomic.h"

namespace velantra::thread {

class SpinLock {
 public:
  explicit SpinLock(std::string name = std::string());
  ~SpinLock();

  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void ExclusiveAcquire() {
    int32_t expected = 0;
    if (!__atomic_compare_exchange_n(&state_.value, &expected, -1, false,
                                     __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
      SlowExclusiveAcquire();
    }
  }

  void SharedAcquire() {
    for (;;) {
      int32_t v = __atomic_load_n(&state_.value, __ATOMIC_RELAXED);
      if (v < 0) {
        SlowSharedAcquire();
        return;
      }
      if (__atomic_compare_exchange_n(&state_.value, &v, v + 1, false,
                                      __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        return;
      }
    }
  }

  // Releases one hold of either kind; wakes sleepers found in the same swap.
  void Release() {
    uint64_t word = __atomic_load_n(&state_.word, __ATOMIC_RELAXED);
    for (;;) {
      const int32_t value = static_cast<int32_t>(word);
      const int32_t next = value < 0 ? value + 1 : value - 1;
      const uint64_t desired =
          (word & 0xffffffff00000000ull) | static_cast<uint32_t>(next);
      if (__atomic_compare_exchange_n(&state_.word, &word, desired, false,
                                      __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
        break;
      }
    }
    if (word >> 32) {
      const bool shared_waiters = (word >> 48) != 0;
      WakeupWaiters(shared_waiters, &state_.value);
    }
  }

  // True while held; *is_exclusive tells the mode.
  bool IsAcquired(bool* is_exclusive = nullptr) const {
    const int32_t v = __atomic_load_n(&state_.value, __ATOMIC_ACQUIRE);
    if (is_exclusive) *is_exclusive = v < 0;
    return v != 0;
  }

  // Converts a single shared hold into an exclusive one in place; false when
  // other readers hold the lock too.
  bool TryUpgrade() {
    int32_t expected = 1;
    return __atomic_compare_exchange_n(&state_.value, &expected, -1, false,
                                       __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
  }

  static void WakeupWaiters(bool wake_all, volatile int32_t* addr);

  // Spin iterations of a contended acquire before it yields (for tests).
  static int32_t PauseSpinCount();

 private:
  void SlowExclusiveAcquire();
  void SlowSharedAcquire();

  union State {
    struct {
      int32_t value;
      uint16_t exclusive_waiters;
      uint16_t shared_waiters;
    };
    uint64_t word;
  };
  static_assert(sizeof(State) == 8);

  alignas(8) State state_;
  std::string name_;
};

// Holds a SpinLock for a scope. Callbacks registered on it run right after
// the lock is dropped, never under it.
class ScopedSpinLocker {
 public:
  ScopedSpinLocker(SpinLock* lock, bool exclusive = true, bool acquire = true);
  virtual ~ScopedSpinLocker();

  ScopedSpinLocker(const ScopedSpinLocker&) = delete;
  ScopedSpinLocker& operator=(const ScopedSpinLocker&) = delete;

  void Unlock() {
    if (!held_) return;
    lock_->Release();
    held_ = false;
    InvokeReleaseOrDestructionCallbacks();
  }

  // Becomes an exclusive holder. In place when this is the only reader;
  // otherwise the shared hold is dropped (callbacks run) and the lock taken
  // again, so others may act in between.
  void UpgradeToExclusive();

  bool held() const { return held_; }
  bool exclusive() const { return exclusive_; }

  void RegisterReleaseOrDestructionCallback(std::function<void()> cb) const {
    callbacks_.push_back(std::move(cb));
  }
  void RegisterReleaseOrDestructionCallbacks(std::list<std::function<void()>>* cb_list) const;
  void InvokeReleaseOrDestructionCallbacks();

 private:
  SpinLock* lock_;
  bool held_ = false;
  bool exclusive_ = true;
  mutable std::list<std::function<void()>> callbacks_;
};

}  // namespace velantra::thread
