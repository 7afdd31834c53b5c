/*
 * Runs a type-erased FIFO queue as a linked list behind a dummy element, with head and tail moved
 * by tagged compare-and-swap. A push fills a recycled or new element and links it after the tail;
 * a pop makes the first real element the new dummy and hands its value holder to the old one. The
 * popped holder is then claimed through MarkAsUsed, and the last MarkAsUnused destroys the value
 * and recycles the pair. Pushes, pops and peeks may overlap under the shared lock, but FreeListGC,
 * Clear and iteration need it exclusively.
 */
#include "open_util/thread/concurrent_queue.h"

#include <gflags/gflags.h>

DEFINE_int32(concurrent_queue_default_GC_threshold, 100,
             "Default garbage collection threshold used for reclaiming the elements in "
             "free list in the concurrent queue.");

namespace velantra::thread {
namespace {

constexpr uint64_t kShouldDelete = 1;
constexpr uint64_t kRefOne = 2;
constexpr uint64_t kRefMask = 0xfffffffeull;
// The version fills the top bits, so its overflow falls off the word and leaves the count and
// delete bit intact.
constexpr uint64_t kVersionOne = 1ull << 32;

inline uint64_t RefCount(uint64_t state) { return (state & kRefMask) >> 1; }

}  // namespace

using Link = TaggedWord<ConcurrentQueueGeneric::ElementType*>;

ConcurrentQueueGeneric::ConcurrentQueueGeneric(int gc_threshold, ValueDeleter value_deleter,
                                               ValueCopier value_copier)
    : gc_threshold_(gc_threshold), value_deleter_(value_deleter), value_copier_(value_copier) {
  // The first dummy has no holder; it gets one when the first pop retires it.
  ElementType* dummy = new ElementType;
  head_.ptr = dummy;
  tail_.ptr = dummy;
}

ConcurrentQueueGeneric::~ConcurrentQueueGeneric() {
  // The dummy's holder pointer is stale: that holder belongs to another element.
  delete head_.ptr;
}

void ConcurrentQueueGeneric::PushBack(void* value) {
  // Counted before linking, so a pop of this element cannot make the size negative. The size may
  // briefly exceed what is reachable.
  __atomic_add_fetch(&size_, 1, __ATOMIC_SEQ_CST);
  ElementType* e = AllocateElement();
  value_copier_(value, e->vc);
  Link n = LoadTagged(&e->next);
  while (!CasTagged(&e->next, &n, Link{nullptr, n.tag})) {
  }
  for (;;) {
    Link t = LoadTagged(&tail_);
    Link next = LoadTagged(&t.ptr->next);
    // Ensures that next was read from the element that was still the tail.
    if (!(LoadTagged(&tail_) == t)) continue;
    if (next.ptr == nullptr) {
      if (CasTagged(&t.ptr->next, &next, Link{e, next.tag + 1})) {
        // A failure here is harmless: it means another thread has already moved the tail forward.
        CasTagged(&tail_, &t, Link{e, t.tag + 1});
        return;
      }
    } else {
      CasTagged(&tail_, &t, Link{next.ptr, t.tag + 1});
    }
  }
}

ConcurrentQueueGeneric::ValueContainer* ConcurrentQueueGeneric::PopFront() {
  ValueContainer* v;
  Link h;
  for (;;) {
    h = LoadTagged(&head_);
    Link t = LoadTagged(&tail_);
    Link next = LoadTagged(&h.ptr->next);
    if (!(LoadTagged(&head_) == h)) continue;
    if (h.ptr == t.ptr) {
      if (next.ptr == nullptr) return nullptr;
      // The tail lags behind a linked element. It is pushed forward first, so that head does not
      // overtake it.
      CasTagged(&tail_, &t, Link{next.ptr, t.tag + 1});
      continue;
    }
    // Must be read before the swap: afterwards another pop can retire next.ptr and give it a
    // different holder.
    v = __atomic_load_n(&next.ptr->vc, __ATOMIC_ACQUIRE);
    if (CasTagged(&head_, &h, Link{next.ptr, h.tag + 1})) break;
  }
  // The old dummy now carries the popped holder.
  __atomic_store_n(&h.ptr->vc, v, __ATOMIC_RELEASE);
  CHECK(v);
  // MarkAsUnused finds the element to recycle through this pointer, so it must be set before the
  // caller marks the holder for deletion.
  __atomic_store_n(&v->element, h.ptr, __ATOMIC_RELEASE);
  CHECK_GE(__atomic_sub_fetch(&size_, 1, __ATOMIC_SEQ_CST), 0);
  return v;
}

std::pair<ConcurrentQueueGeneric::ValueContainer*, uint32_t>
ConcurrentQueueGeneric::Front() const {
  for (;;) {
    Link h = LoadTagged(&head_);
    ElementType* n = LoadTagged(&h.ptr->next).ptr;
    if (!(LoadTagged(&head_) == h)) continue;
    if (!n) return {nullptr, 0};
    ValueContainer* v = __atomic_load_n(&n->vc, __ATOMIC_ACQUIRE);
    const uint32_t version = VersionOf(v);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // An unchanged head proves that n was still first when its holder and version were read, so
    // the two belong together.
    if (LoadTagged(&head_) == h) return {v, version};
  }
}

std::pair<ConcurrentQueueGeneric::ValueContainer*, uint32_t>
ConcurrentQueueGeneric::Back() {
  for (;;) {
    Link h = LoadTagged(&head_);
    Link t = LoadTagged(&tail_);
    Link next = LoadTagged(&t.ptr->next);
    if (!(LoadTagged(&tail_) == t)) continue;
    if (next.ptr != nullptr) {
      CasTagged(&tail_, &t, Link{next.ptr, t.tag + 1});
      continue;
    }
    if (t.ptr == h.ptr) return {nullptr, 0};
    ElementType* element = t.ptr;
    CHECK(element);
    ValueContainer* v = __atomic_load_n(&element->vc, __ATOMIC_ACQUIRE);
    const uint32_t version = VersionOf(v);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // If head has reached this element, it is a dummy whose holder pointer is stale, so the lookup
    // starts over.
    if (LoadTagged(&head_).ptr == t.ptr || !(LoadTagged(&tail_) == t)) continue;
    return {v, version};
  }
}

bool ConcurrentQueueGeneric::MarkAsUsed(ValueContainer* vc, uint32_t version,
                                                           bool pop) {
  uint64_t state = __atomic_load_n(&vc->thread_state, __ATOMIC_ACQUIRE);
  for (;;) {
    if (!pop) {
      if ((state & kShouldDelete) || static_cast<uint32_t>(state >> 32) != version) return false;
      if (__atomic_compare_exchange_n(&vc->thread_state, &state, state + kRefOne, false,
                                      __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE)) {
        return true;
      }
    } else {
      CHECK(!(state & kShouldDelete));
      CHECK_EQ(static_cast<uint32_t>(state >> 32), version);
      // One swap pins the holder, raises its version and sets the delete bit. Version 3 with one
      // reader, (3 << 32) | 2, becomes (4 << 32) | 5: version 4, two pins, delete set. Readers
      // that still hold version 3 can no longer pin it.
      const uint64_t desired = (state + kRefOne + kVersionOne) | kShouldDelete;
      if (__atomic_compare_exchange_n(&vc->thread_state, &state, desired, false,
                                      __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE)) {
        return true;
      }
    }
  }
}

void ConcurrentQueueGeneric::MarkAsUnused(ValueContainer* vc) {
  uint64_t state = __atomic_load_n(&vc->thread_state, __ATOMIC_ACQUIRE);
  uint64_t desired;
  do {
    CHECK_GT(RefCount(state), 0U);
    desired = state - kRefOne;
  } while (!__atomic_compare_exchange_n(&vc->thread_state, &state, desired, false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE));
  if (RefCount(desired) == 0 && (desired & kShouldDelete)) {
    value_deleter_(vc);
    // The delete bit must be cleared after the value is destroyed and before recycling, as
    // AddToFreeList and AllocateElement both check that it is off.
    __atomic_and_fetch(&vc->thread_state, ~kShouldDelete, __ATOMIC_SEQ_CST);
    AddToFreeList(__atomic_load_n(&vc->element, __ATOMIC_ACQUIRE));
  }
}

ConcurrentQueueGeneric::ElementType* ConcurrentQueueGeneric::AllocateElement() {
  Link h = LoadTagged(&freelist_);
  for (;;) {
    if (h.ptr == nullptr) {
      ElementType* e = new ElementType;
      e->vc = new ValueContainer;
      return e;
    }
    // The element may already be taken by another thread. Its memory is still valid under the
    // shared lock, and the tag makes the swap below fail.
    ElementType* next = LoadTagged(&h.ptr->next).ptr;
    if (CasTagged(&freelist_, &h, Link{next, h.tag + 1})) break;
  }
  CHECK_GE(freelist_size_.fetch_sub(1) - 1, 0);
  const uint64_t state = __atomic_load_n(&h.ptr->vc->thread_state, __ATOMIC_ACQUIRE);
  CHECK_EQ(RefCount(state), 0U);
  CHECK(!(state & kShouldDelete));
  return h.ptr;
}

void ConcurrentQueueGeneric::AddToFreeList(ElementType* element) {
  const uint64_t state = __atomic_load_n(&element->vc->thread_state, __ATOMIC_ACQUIRE);
  CHECK_EQ(RefCount(state), 0U);
  CHECK(!(state & kShouldDelete));
  // Raised before the push, so a pop by AllocateElement cannot bring the counter below zero.
  freelist_size_.fetch_add(1);
  Link h = LoadTagged(&freelist_);
  for (;;) {
    Link n = LoadTagged(&element->next);
    while (!CasTagged(&element->next, &n, Link{h.ptr, n.tag + 1})) {
    }
    if (CasTagged(&freelist_, &h, Link{element, h.tag + 1})) return;
  }
}

// Needs the exclusive lock, because a concurrent pop may still read the next link of an element
// deleted here.
void ConcurrentQueueGeneric::FreeListGC() {
  while (freelist_.ptr) {
    ElementType* e = freelist_.ptr;
    freelist_.ptr = e->next.ptr;
    ++freelist_.tag;
    delete e->vc;
    delete e;
    freelist_size_.fetch_sub(1);
  }
  CHECK_EQ(freelist_size_.load(), 0);
}

void ConcurrentQueueGeneric::Clear() {
  ElementType* dummy = head_.ptr;
  while (ElementType* f = dummy->next.ptr) {
    // The dummy must step past f first, since AddToFreeList overwrites f->next.
    dummy->next.ptr = f->next.ptr;
    ++dummy->next.tag;
    value_deleter_(f->vc);
    AddToFreeList(f);
    --size_;
  }
  CHECK_GE(size_, 0);
  // The old tail now sits on the free list, so the tail returns to the dummy that head still
  // points to.
  tail_.ptr = dummy;
  ++tail_.tag;
  if (freelist_size_.load() > gc_threshold_) FreeListGC();
}

// Skips the dummy, so an empty queue starts at the end.
void ConcurrentQueueGeneric::Iterator::Init() { element_ = queue_->head_.ptr->next.ptr; }

void ConcurrentQueueGeneric::Iterator::Next() {
  CHECK(!End());
  element_ = element_->next.ptr;
}

}  // namespace velantra::thread
