// Hand-offs between threads that happen inside uninstrumented libraries,
// told to the thread sanitizer: what one thread wrote before HandOver(x)
// is ordered before what another does after TakeOver(x). No-ops elsewhere.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace velantra {

inline void HandOver(void* key) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(key);
#else
  (void)key;
#endif
}

inline void TakeOver(void* key) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(key);
#else
  (void)key;
#endif
}

}  // namespace velantra
