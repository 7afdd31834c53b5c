/*
 * Supplies the contended paths of a reader-writer lock and the scope guard that runs callbacks
 * once the lock is dropped. A value of 0 means free, a positive one counts readers and -1 means a
 * writer. An acquirer that cannot get in spins, yields once, then counts itself as a waiter and
 * sleeps on a futex; Release finds that count in the same 64-bit word and calls WakeupWaiters.
 */
#include "open_util/thread/spin_lock.h"

#include <cpu_features/cpuinfo_x86.h>
#include <glog/logging.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <mutex>

#include "open_util/base/machine_info.h"

namespace velantra::thread {
namespace {

int32_t _pause_spin_count = 1000;
std::once_flag _uarch_flag;

// Skylake's pause instruction takes many times longer than on earlier Intel cores, so 1000 rounds
// become 125 there. It must run only once, since a second run would divide again.
void CalibrateSpin() {
  const cpu_features::X86Info info = cpu_features::GetX86Info();
  if (cpu_features::GetX86Microarchitecture(&info) == cpu_features::INTEL_SKL) {
    _pause_spin_count /= 8;
  }
}

inline void Pause() { __builtin_ia32_pause(); }

void FutexWait(volatile int32_t* addr, int32_t expected) {
  syscall(SYS_futex, const_cast<int32_t*>(addr), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
}

}  // namespace

bool HasAtomicVectorLoad() {
  static const bool avx = MachineInfo::HasCPUFlag(MachineInfo::kAVX);
  return avx;
}

SpinLock::SpinLock(std::string name) : name_(std::move(name)) {
  state_.word = 0;
  std::call_once(_uarch_flag, CalibrateSpin);
}

SpinLock::~SpinLock() { CHECK(!Atomic::Read(&state_.value)) << name_; }

int32_t SpinLock::PauseSpinCount() {
  std::call_once(_uarch_flag, CalibrateSpin);
  return _pause_spin_count;
}

// Readers and writers sleep on the same address, so a single wake may reach either kind; Release
// asks for all when a reader is counted.
void SpinLock::WakeupWaiters(bool wake_all, volatile int32_t* addr) {
  syscall(SYS_futex, const_cast<int32_t*>(addr), FUTEX_WAKE_PRIVATE,
          wake_all ? INT_MAX : 1, nullptr, nullptr, 0);
}

void SpinLock::SlowExclusiveAcquire() {
  for (int i = 0; i < _pause_spin_count && Atomic::Read(&state_.value) != 0; ++i) Pause();
  if (Atomic::Read(&state_.value) != 0) sched_yield();
  for (;;) {
    int32_t expected = 0;
    if (__atomic_compare_exchange_n(&state_.value, &expected, -1, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED)) {
      return;
    }
    const int32_t v = expected;
    if (v == 0) continue;
    // Counting must come before the sleep: a later Release then sees the waiter and wakes it,
    // while an earlier one has changed value from v, so FutexWait returns at once. A result of 0
    // would mean the 16-bit count wrapped.
    CHECK_NE(Atomic::Increment(&state_.exclusive_waiters, 1), 0);
    FutexWait(&state_.value, v);
    Atomic::Increment(&state_.exclusive_waiters, -1);
  }
}

void SpinLock::SlowSharedAcquire() {
  for (int i = 0; i < _pause_spin_count && Atomic::Read(&state_.value) < 0; ++i) Pause();
  if (Atomic::Read(&state_.value) < 0) sched_yield();
  for (;;) {
    int32_t v = Atomic::Read(&state_.value);
    if (v >= 0) {
      if (__atomic_compare_exchange_n(&state_.value, &v, v + 1, false, __ATOMIC_ACQUIRE,
                                      __ATOMIC_RELAXED)) {
        return;
      }
      continue;
    }
    CHECK_NE(Atomic::Increment(&state_.shared_waiters, 1), 0);
    FutexWait(&state_.value, -1);
    Atomic::Increment(&state_.shared_waiters, -1);
  }
}

ScopedSpinLocker::ScopedSpinLocker(SpinLock* lock, bool exclusive, bool acquire)
    : lock_(lock), exclusive_(exclusive) {
  if (!acquire) return;
  if (exclusive) {
    lock_->ExclusiveAcquire();
  } else {
    lock_->SharedAcquire();
  }
  held_ = true;
}

ScopedSpinLocker::~ScopedSpinLocker() {
  if (held_) {
    lock_->Release();
    held_ = false;
    InvokeReleaseOrDestructionCallbacks();
  }
  // Covers a locker that was unlocked early or never held the lock; after the branch above the
  // list is already empty.
  InvokeReleaseOrDestructionCallbacks();
}

void ScopedSpinLocker::UpgradeToExclusive() {
  if (held_ && exclusive_) return;
  if (held_ && lock_->TryUpgrade()) {
    exclusive_ = true;
    return;
  }
  // Keeping the shared hold while waiting would deadlock two readers that both upgrade, each
  // waiting for the other to leave.
  Unlock();
  lock_->ExclusiveAcquire();
  held_ = true;
  exclusive_ = true;
}

void ScopedSpinLocker::RegisterReleaseOrDestructionCallbacks(
    std::list<std::function<void()>>* cb_list) const {
  CHECK(cb_list);
  callbacks_.splice(callbacks_.end(), *cb_list);
}

void ScopedSpinLocker::InvokeReleaseOrDestructionCallbacks() {
  // Callbacks may register further callbacks; take the list first.
  while (!callbacks_.empty()) {
    std::list<std::function<void()>> cbs;
    cbs.swap(callbacks_);
    for (auto& cb : cbs) cb();
  }
}

}  // namespace velantra::thread
