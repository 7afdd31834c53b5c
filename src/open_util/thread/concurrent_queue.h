// Lock-free FIFO queue (Michael-Scott with ABA tags). Elements and value
// holders are recycled through a free list and freed only under the queue's
// exclusive lock, so readers never touch freed memory.
#pragma once

#include <gflags/gflags_declare.h>
#include <glog/logging.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "open_util/thread/atomic.h"
#include "open_util/thread/spin_lock.h"

DECLARE_int32(concurrent_queue_default_GC_threshold);

namespace velantra::thread {

// Type-erased core whose methods take no lock. Callers hold lock() shared around pushes, pops and
// peeks, and exclusively around Clear, FreeListGC and the Iterator, which use plain accesses.
class ConcurrentQueueGeneric {
 public:
  struct ValueContainer;
  struct ElementType {
    TaggedWord<ElementType*> next;
    // Valid for queued and recycled elements. In the dummy it is null or refers to a holder that
    // has moved to another element, so it must not be used there.
    ValueContainer* vc = nullptr;
  };
  // Separate from the element because a pop passes it to the old dummy while readers may still
  // have it pinned.
  struct ValueContainer {
    // One shared pointer of the typed queue.
    alignas(16) unsigned char value[16];
    // bit 0 should_delete, bits 1-31 refcount, bits 32-63 version.
    uint64_t thread_state = 0;
    // Set by PopFront to the element that carries the holder from then on; not kept up to date
    // while the value is queued.
    ElementType* element = nullptr;
  };

  using ValueDeleter = void (*)(ValueContainer*);
  using ValueCopier = void (*)(void* source, ValueContainer*);

  ConcurrentQueueGeneric(int gc_threshold, ValueDeleter value_deleter, ValueCopier value_copier);
  ~ConcurrentQueueGeneric();

  ConcurrentQueueGeneric(const ConcurrentQueueGeneric&) = delete;
  ConcurrentQueueGeneric& operator=(const ConcurrentQueueGeneric&) = delete;

  void PushBack(void* value);
  // Returns null when empty. Otherwise the value is still alive, and the caller must use
  // MarkAsUsed with pop set and then MarkAsUnused, or neither value nor element is released.
  ValueContainer* PopFront();
  std::pair<ValueContainer*, uint32_t> Front() const;
  std::pair<ValueContainer*, uint32_t> Back();

  // With pop false, returns false if the holder was popped or reused. With pop true, the caller
  // must be the one that popped it, and a mismatch aborts.
  bool MarkAsUsed(ValueContainer* vc, uint32_t version, bool pop);
  void MarkAsUnused(ValueContainer* vc);
  ElementType* AllocateElement();
  void AddToFreeList(ElementType* element);
  void FreeListGC();
  void Clear();

  int64_t size() const { return __atomic_load_n(&size_, __ATOMIC_ACQUIRE); }
  int32_t freelist_size() const { return freelist_size_.load(); }
  // The low 32 bits of the element count, a futex word for waiting consumers.
  int32_t* size_futex_word() { return reinterpret_cast<int32_t*>(&size_); }
  SpinLock* lock() const { return &lock_; }

  static uint32_t VersionOf(const ValueContainer* vc) {
    return static_cast<uint32_t>(__atomic_load_n(&vc->thread_state, __ATOMIC_ACQUIRE) >> 32);
  }

  class Iterator {
   public:
    explicit Iterator(ConcurrentQueueGeneric* queue) : queue_(queue) {}
    void Init();
    bool End() const { return element_ == nullptr; }
    void Next();
    ValueContainer* Current() const { return element_->vc; }

   private:
    ConcurrentQueueGeneric* queue_;
    ElementType* element_ = nullptr;
  };

 protected:
  TaggedWord<ElementType*> freelist_;
  // Collection starts only above this length, so a threshold of 100 triggers at 101 recycled
  // elements.
  int32_t gc_threshold_;
  std::atomic<int32_t> freelist_size_{0};
  ValueDeleter value_deleter_;
  ValueCopier value_copier_;
  // Concurrent paths change it through atomic builtins; the plain decrement in Clear relies on the
  // exclusive lock.
  alignas(8) int64_t size_ = 0;
  TaggedWord<ElementType*> head_;
  TaggedWord<ElementType*> tail_;
  mutable SpinLock lock_;
};

template <typename T>
class ConcurrentQueue : public ConcurrentQueueGeneric {
 public:
  explicit ConcurrentQueue(int gc_threshold = FLAGS_concurrent_queue_default_GC_threshold)
      : ConcurrentQueueGeneric(gc_threshold, &ValueTypeDeleter, &ValueTypeCopier) {}

  // Clear puts the queued elements on the free list and FreeListGC frees them, leaving the dummy
  // to the base destructor.
  ~ConcurrentQueue() {
    lock_.ExclusiveAcquire();
    Clear();
    FreeListGC();
    lock_.Release();
  }

  void PushBack(T value) {
    ScopedSpinLocker sl(&lock_, false);
    ConcurrentQueueGeneric::PushBack(&value);
  }

  std::shared_ptr<T> PopFront() {
    ScopedSpinLocker sl(&lock_, false);
    ValueContainer* vc = ConcurrentQueueGeneric::PopFront();
    if (!vc) return nullptr;
    // The version is stable here, since only the thread that popped the holder may raise it.
    std::shared_ptr<T> value_shptr = MaybeFetchValue(vc, VersionOf(vc), true);
    CHECK(value_shptr);
    if (freelist_size_.load() > gc_threshold_) {
      sl.UpgradeToExclusive();
      // Tested again because another thread may have collected before the exclusive lock was
      // obtained.
      if (freelist_size_.load() > gc_threshold_) FreeListGC();
    }
    return value_shptr;
  }

  // The first (front true) or last value, left in the queue.
  std::shared_ptr<T> ValueAccessor(bool front) {
    ScopedSpinLocker sl(&lock_, false);
    for (;;) {
      auto [vc, version] = front ? Front() : Back();
      if (!vc) return nullptr;
      // The holder was popped between the lookup and the pin, so the lookup is repeated on the
      // current queue.
      if (!MarkAsUsed(vc, version, false)) continue;
      std::shared_ptr<T> copy = *Slot(vc);
      MarkAsUnused(vc);
      if (copy) return copy;
    }
  }

  std::shared_ptr<T> MaybeFetchValue(ValueContainer* vc, uint32_t version, bool pop) {
    if (!MarkAsUsed(vc, version, pop)) return nullptr;
    std::shared_ptr<T>* ptr = Slot(vc);
    CHECK_GE(ptr->use_count(), 1);
    // The copy must be made before MarkAsUnused, which may destroy the slot; the value then lives
    // on through the copy.
    std::shared_ptr<T> copy = *ptr;
    MarkAsUnused(vc);
    return copy;
  }

  // Holds the queue exclusively for its whole life.
  class Iterator {
   public:
    explicit Iterator(ConcurrentQueue* queue) : locker_(&queue->lock_, true), it_(queue) {
      it_.Init();
    }
    bool End() const { return it_.End(); }
    void Next() { it_.Next(); }
    const std::shared_ptr<T>& Value() const { return *Slot(it_.Current()); }

   private:
    // Comes before it_, so the lock is held when Init reads the head and until the iterator is
    // gone.
    ScopedSpinLocker locker_;
    ConcurrentQueueGeneric::Iterator it_;
  };

 private:
  static std::shared_ptr<T>* Slot(ValueContainer* vc) {
    return std::launder(reinterpret_cast<std::shared_ptr<T>*>(vc->value));
  }
  static void ValueTypeCopier(void* source, ValueContainer* vc) {
    if (!vc) return;
    // The slot is raw memory in a new or recycled holder, so the pointer is constructed in place,
    // not assigned.
    new (vc->value) std::shared_ptr<T>(std::make_shared<T>(std::move(*static_cast<T*>(source))));
  }
  // Ends only the queue's share of the value; pointers already returned to callers stay valid.
  static void ValueTypeDeleter(ValueContainer* vc) { Slot(vc)->~shared_ptr(); }

  static_assert(sizeof(std::shared_ptr<T>) <= sizeof(ValueContainer::value));
};

}  // namespace velantra::thread
