/*
 * Counts invocations and hands them to waiting threads in arrival order. Invoke serves the queue
 * of waiters first and banks the rest, while Wait drains the bank before queueing, so banked
 * invocations and waiters do not exist together. Each waiter sleeps on a futex word in its own
 * shared state, outside the Trigger.
 */
#include "open_util/thread/trigger.h"

#include <glog/logging.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace velantra::thread {

Trigger::~Trigger() {
  if (!waiters_.empty()) {
    LOG(WARNING) << "Trigger object is being destroyed even when there are some waiters";
  }
  if (VLOG_IS_ON(1) && count_ != 0) {
    LOG(WARNING) << "Trigger object is being destroyed even when there are some unconsumed "
                 << "invocations";
  }
}

void Trigger::Invoke(int n) {
  std::vector<std::shared_ptr<WaiterState>> wake;
  {
    ScopedSpinLocker sl(&lock_);
    int remaining = n;
    while (!waiters_.empty() && remaining > 0) {
      auto& front = waiters_.front();
      // A partial delivery stays with the front waiter: if it needs 3 and 2 arrive, it still needs
      // 1, and those behind it get nothing.
      if (front->needed > remaining) {
        front->needed -= remaining;
        remaining = 0;
        break;
      }
      remaining -= front->needed;
      front->needed = 0;
      wake.push_back(std::move(front));
      waiters_.pop_front();
    }
    __atomic_add_fetch(&count_, remaining, __ATOMIC_SEQ_CST);
  }
  // Signal only after the lock is dropped: a woken waiter may destroy the
  // Trigger at once, so nothing of it may be touched from here on.
  for (auto& w : wake) {
    __atomic_exchange_n(&w->signalled, 1, __ATOMIC_SEQ_CST);
    syscall(SYS_futex, &w->signalled, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

void Trigger::Wait(int n) {
  std::shared_ptr<WaiterState> waiter;
  {
    ScopedSpinLocker sl(&lock_);
    const int take = std::min(count_, n);
    __atomic_sub_fetch(&count_, take, __ATOMIC_SEQ_CST);
    const int needed = n - take;
    if (needed <= 0) return;
    // Shared with Invoke, so the futex word stays valid for whichever side finishes last.
    waiter = std::make_shared<WaiterState>();
    waiter->needed = needed;
    waiters_.push_back(waiter);
  }
  // The futex call can return without a signal, so the flag decides.
  while (__atomic_load_n(&waiter->signalled, __ATOMIC_ACQUIRE) == 0) {
    syscall(SYS_futex, &waiter->signalled, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
  }
}

int Trigger::TryWait(int n) {
  ScopedSpinLocker sl(&lock_);
  // A negative n consumes nothing.
  const int take = std::max(0, std::min(count_, n));
  __atomic_sub_fetch(&count_, take, __ATOMIC_SEQ_CST);
  return take;
}

bool Trigger::IsIdle() const {
  ScopedSpinLocker sl(&lock_, false);
  return count_ == 0 && waiters_.empty();
}

}  // namespace velantra::thread
