// Small atomic operations on plain integer fields, and the 16-byte
// compare-and-swap and load used by the lock-free code.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace velantra::thread {

using uint128 = unsigned __int128;

// True when the processor makes aligned 16-byte vector loads atomic (AVX).
bool HasAtomicVectorLoad();

class Atomic {
 public:
  // Acquire load. A plain volatile read would be a data race in C++; on x86
  // this compiles to the same single mov.
  template <typename T>
  static T Read(const volatile T* p) {
    static_assert(sizeof(T) <= 8);
    return std::atomic_ref<T>(*const_cast<T*>(p)).load(std::memory_order_acquire);
  }

  // Adds delta; returns the new value.
  template <typename T, typename D>
  static T Increment(volatile T* p, D delta) {
    return __atomic_add_fetch(p, static_cast<T>(delta), __ATOMIC_SEQ_CST);
  }

  // Stores desired if *p == expected; returns the value *p had before.
  template <typename T>
  static T CompareAndSwap(volatile T* p, T expected, T desired) {
    __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return expected;
  }

  template <typename T>
  static T Exchange(volatile T* p, T v) {
    return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
  }

  template <typename T>
  static void Store(volatile T* p, T v) {
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
  }
};

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer models the compiler's 16-byte atomics but not inline
// assembly, so its builds use those.
inline bool Cas128(volatile uint128* p, uint128* expected, uint128 desired) {
  return __atomic_compare_exchange_n(const_cast<uint128*>(p), expected, desired, false,
                                     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}
inline uint128 Load128(const volatile uint128* p) {
  return __atomic_load_n(const_cast<uint128*>(p), __ATOMIC_ACQUIRE);
}
#else
// 16-byte compare-and-swap (lock cmpxchg16b). p must be 16-byte aligned.
// On failure *expected receives the current value.
inline bool Cas128(volatile uint128* p, uint128* expected, uint128 desired) {
  uint64_t exp_lo = static_cast<uint64_t>(*expected);
  uint64_t exp_hi = static_cast<uint64_t>(*expected >> 64);
  const uint64_t des_lo = static_cast<uint64_t>(desired);
  const uint64_t des_hi = static_cast<uint64_t>(desired >> 64);
  bool ok;
  __asm__ __volatile__("lock cmpxchg16b %1"
                       : "=@ccz"(ok), "+m"(*p), "+a"(exp_lo), "+d"(exp_hi)
                       : "b"(des_lo), "c"(des_hi)
                       : "memory");
  if (!ok) *expected = (static_cast<uint128>(exp_hi) << 64) | exp_lo;
  return ok;
}

// Atomic 16-byte load: one aligned vector load where AVX guarantees its
// atomicity, otherwise a locked compare-exchange that stores nothing new.
inline uint128 Load128(const volatile uint128* p) {
  static const bool vector_load = HasAtomicVectorLoad();
  if (vector_load) {
    uint128 v;
    __asm__ __volatile__("vmovdqa %1, %%xmm0\n\tvmovdqu %%xmm0, %0"
                         : "=m"(v)
                         : "m"(*p)
                         : "xmm0", "memory");
    return v;
  }
  uint128 v = 0;
  Cas128(const_cast<volatile uint128*>(p), &v, 0);
  return v;
}
#endif

template <>
inline uint128 Atomic::Read<uint128>(const volatile uint128* p) {
  return Load128(p);
}

// A 16-byte {pointer-or-value, tag} word for ABA-safe lock-free links.
template <typename T>
struct alignas(16) TaggedWord {
  T ptr{};
  uint64_t tag = 0;

  static_assert(sizeof(T) == 8 && std::is_trivially_copyable_v<T>);
  uint128 Pack() const {
    uint64_t lo;
    __builtin_memcpy(&lo, &ptr, 8);
    return (static_cast<uint128>(tag) << 64) | lo;
  }
  static TaggedWord Unpack(uint128 v) {
    TaggedWord w;
    uint64_t lo = static_cast<uint64_t>(v);
    __builtin_memcpy(&w.ptr, &lo, 8);
    w.tag = static_cast<uint64_t>(v >> 64);
    return w;
  }
  bool operator==(const TaggedWord& o) const { return ptr == o.ptr && tag == o.tag; }
};

// Loads and compare-and-swaps a TaggedWord in place.
template <typename T>
TaggedWord<T> LoadTagged(const volatile TaggedWord<T>* w) {
  return TaggedWord<T>::Unpack(Load128(reinterpret_cast<const volatile uint128*>(w)));
}
template <typename T>
bool CasTagged(volatile TaggedWord<T>* w, TaggedWord<T>* expected, TaggedWord<T> desired) {
  uint128 e = expected->Pack();
  const bool ok = Cas128(reinterpret_cast<volatile uint128*>(w), &e, desired.Pack());
  if (!ok) *expected = TaggedWord<T>::Unpack(e);
  return ok;
}

}  // namespace velantra::thread
