#include "open_util/thread/condition_variable.h"

#include <errno.h>
#include <glog/logging.h>
#include <time.h>

#include "open_util/thread/spin_lock.h"

namespace velantra::thread {

ConditionVariable<SpinLock>::ConditionVariable() {
  CHECK_EQ(pthread_cond_init(&cond_, nullptr), 0);
  CHECK_EQ(pthread_mutex_init(&mutex_, nullptr), 0);
}

ConditionVariable<SpinLock>::~ConditionVariable() {
  pthread_mutex_destroy(&mutex_);
  pthread_cond_destroy(&cond_);
}

void ConditionVariable<SpinLock>::Signal(bool broadcast) {
  pthread_mutex_lock(&mutex_);
  pthread_mutex_unlock(&mutex_);
  if (broadcast) {
    pthread_cond_broadcast(&cond_);
  } else {
    pthread_cond_signal(&cond_);
  }
}

void ConditionVariable<SpinLock>::Wait(SpinLock* lock) {
  bool is_exclusive = false;
  CHECK(lock->IsAcquired(&is_exclusive));
  pthread_mutex_lock(&mutex_);
  lock->Release();
  pthread_cond_wait(&cond_, &mutex_);
  pthread_mutex_unlock(&mutex_);
  if (is_exclusive) {
    lock->ExclusiveAcquire();
  } else {
    lock->SharedAcquire();
  }
}

bool ConditionVariable<SpinLock>::TimedWait(SpinLock* lock, int timeout_msecs) {
  timespec now;
  CHECK_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
  const int64_t deadline_usecs = now.tv_sec * 1000000LL + now.tv_nsec / 1000 +
                                 static_cast<int64_t>(timeout_msecs) * 1000;
  timespec deadline;
  deadline.tv_sec = deadline_usecs / 1000000;
  deadline.tv_nsec = (deadline_usecs % 1000000) * 1000;

  bool is_exclusive = false;
  CHECK(lock->IsAcquired(&is_exclusive));
  pthread_mutex_lock(&mutex_);
  lock->Release();
  const int rc = pthread_cond_timedwait(&cond_, &mutex_, &deadline);
  pthread_mutex_unlock(&mutex_);
  if (is_exclusive) {
    lock->ExclusiveAcquire();
  } else {
    lock->SharedAcquire();
  }
  return rc != ETIMEDOUT;
}

}  // namespace velantra::thread
