/*
 * Runs a type-erased hash map whose bucket chains change by tagged compare-and-swap. An insert
 * fills a node taken from the free list and links it in key order; an erase marks the victim's
 * next link and then unlinks it, and a walk that meets a marked node finishes that unlinking. An
 * unlinked node turns zombie, and once nobody pins it, its value is destroyed, its version rises
 * and it returns to the free list. Insert, Find and Erase may overlap under the shared lock, while
 * Resize, FreeListGC and Clear use plain link accesses and need the caller to hold the lock
 * exclusively.
 */
#include "open_util/thread/concurrent_hash_map.h"

#include <gflags/gflags.h>

#include <cstring>

DEFINE_int32(concurrent_hash_map_default_GC_threshold, 200,
             "Default garbage collection threshold used for reclaiming the nodes in the "
             "free list of the concurrent hash map.");

namespace velantra::thread {
namespace {

using MarkPtr = ConcurrentHashMapGeneric::MarkPtrType;
using Node = ConcurrentHashMapGeneric::NodeType;
constexpr uint64_t kMark = ConcurrentHashMapGeneric::kMark;
constexpr uint64_t kZombie = 1ull << 32;
constexpr uint64_t kRefOne = 1ull << 33;

inline bool Marked(const MarkPtr& l) { return l.tag & kMark; }
inline uint64_t TagOf(const MarkPtr& l) { return l.tag & ~kMark; }
// Drops the mark before and after adding one, so the tag wraps within its 63 bits: 2^63-1 becomes
// 0 and does not spill into the mark.
inline uint64_t NextTag(uint64_t tag) { return (TagOf(MarkPtr{nullptr, tag}) + 1) & ~kMark; }
inline MarkPtr Make(Node* p, uint64_t tag, bool mark) {
  return MarkPtr{p, (tag & ~kMark) | (mark ? kMark : 0)};
}
inline uint32_t VersionOf(uint64_t state) { return static_cast<uint32_t>(state); }
// For a zombie at version 7 with one pin, the state is (1 << 33) | (1 << 32) | 7, and the shift
// leaves 1.
inline uint64_t RefCount(uint64_t state) { return state >> 33; }

}  // namespace

ConcurrentHashMapGeneric::ConcurrentHashMapGeneric(bool traverse_unpinned, int gc_threshold,
                                                   bool allow_shrink, KeyCopier key_copier,
                                                   KeyDeleter key_deleter,
                                                   KeyComparer key_comparer, KeyHasher key_hasher,
                                                   ValueCopier value_copier,
                                                   ValueDeleter value_deleter)
    : allow_shrink_(allow_shrink),
      key_copier_(key_copier),
      key_deleter_(key_deleter),
      key_comparer_(key_comparer),
      key_hasher_(key_hasher),
      value_copier_(value_copier),
      value_deleter_(value_deleter),
      traverse_unpinned_(traverse_unpinned),
      gc_threshold_(gc_threshold) {
  num_buckets_ = kBucketPrime[0];
  bucket_vec_ = new MarkPtrType[num_buckets_]();
}

// Frees the bucket array alone. Nodes must be gone by now, which the typed map ensures with Clear
// and FreeListGC in its own destructor.
ConcurrentHashMapGeneric::~ConcurrentHashMapGeneric() { delete[] bucket_vec_; }

// Pins the node only if it still is the incarnation the caller saw: a zombie or a changed version
// means it was removed, and perhaps refilled, in the meantime.
bool ConcurrentHashMapGeneric::MarkAsUsed(NodeType* node, uint32_t version) {
  uint64_t state = __atomic_load_n(&node->thread_state, __ATOMIC_ACQUIRE);
  for (;;) {
    if ((state & kZombie) || VersionOf(state) != version) return false;
    if (__atomic_compare_exchange_n(&node->thread_state, &state, state + kRefOne, false,
                                    __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE)) {
      return true;
    }
  }
}

void ConcurrentHashMapGeneric::MarkAsUnused(NodeType* node) {
  uint64_t state = __atomic_load_n(&node->thread_state, __ATOMIC_ACQUIRE);
  uint64_t desired;
  do {
    CHECK_GE(RefCount(state), 1U);
    desired = state - kRefOne;
  } while (!__atomic_compare_exchange_n(&node->thread_state, &state, desired, false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE));
  // No new pin can succeed once the zombie bit is set, so exactly one caller sees the count reach
  // zero and recycles the node.
  if (RefCount(desired) == 0 && (desired & kZombie)) AddToFreeList(node);
}

void ConcurrentHashMapGeneric::MarkForRemoval(NodeType* node) {
  uint64_t state = __atomic_load_n(&node->thread_state, __ATOMIC_ACQUIRE);
  do {
    CHECK(!(state & kZombie));
  } while (!__atomic_compare_exchange_n(&node->thread_state, &state, state | kZombie, false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE));
  // With pins outstanding, the last MarkAsUnused recycles the node instead.
  if (RefCount(state) == 0) AddToFreeList(node);
}

void ConcurrentHashMapGeneric::AddToFreeList(NodeType* node) {
  value_deleter_(node->value);
  // Raise the version within its 32 bits; zombie and refcount stay.
  uint64_t state = __atomic_load_n(&node->thread_state, __ATOMIC_ACQUIRE);
  uint64_t desired;
  do {
    // The sum is cut to 32 bits, so version 0xffffffff wraps to 0 without a carry into the zombie
    // bit.
    desired = (state & ~0xffffffffull) | static_cast<uint32_t>(VersionOf(state) + 1);
  } while (!__atomic_compare_exchange_n(&node->thread_state, &state, desired, false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE));
  // Counted before the push, so that a GetNode popping this node at once cannot drive the counter
  // below zero.
  freelist_size_.fetch_add(1);
  MarkPtr h = LoadTagged(&freelist_);
  for (;;) {
    MarkPtr n = LoadTagged(&node->next);
    while (!CasTagged(&node->next, &n, MarkPtr{h.ptr, n.tag})) {
    }
    if (CasTagged(&freelist_, &h, MarkPtr{node, NextTag(h.tag)})) return;
  }
}

ConcurrentHashMapGeneric::NodeType* ConcurrentHashMapGeneric::GetNode() {
  MarkPtr h = LoadTagged(&freelist_);
  for (;;) {
    if (h.ptr == nullptr) return new NodeType;
    // Another thread may pop this node first, but reading it stays valid because nodes are freed
    // only under the exclusive lock. The tag then makes the swap fail, even if the same node is
    // back on top.
    Node* next = LoadTagged(&h.ptr->next).ptr;
    if (CasTagged(&freelist_, &h, MarkPtr{next, NextTag(h.tag)})) break;
  }
  CHECK_GE(freelist_size_.fetch_sub(1) - 1, 0);
  // The raised version stays, so holders of the earlier version still fail in MarkAsUsed although
  // the zombie bit is gone.
  __atomic_and_fetch(&h.ptr->thread_state, ~kZombie, __ATOMIC_SEQ_CST);
  return h.ptr;
}

// Walks the sorted chain to the first key not less than the wanted one. On a miss, prev and cur
// describe the insertion point; on a hit in pinned mode, cur stays pinned and the caller must
// release it.
bool ConcurrentHashMapGeneric::BucketFind(MarkPtrType* bucket, const void* key,
                                                             LocalState* s) {
  // Private copy of each visited key: the node may be recycled under us.
  alignas(16) unsigned char copy[16];
restart:
  s->prev = bucket;
  s->cur = LoadTagged(bucket);
  for (;;) {
    Node* n = s->cur.ptr;
    if (n == nullptr) return false;
    s->next = LoadTagged(&n->next);
    s->version = VersionOf(__atomic_load_n(&n->thread_state, __ATOMIC_ACQUIRE));
    bool pinned = false;
    if (!traverse_unpinned_) {
      if (!MarkAsUsed(n, s->version)) goto restart;
      pinned = true;
    }
    void* key_storage = __atomic_load_n(&n->key, __ATOMIC_ACQUIRE);
    if (key_storage) {
      key_copier_(key_storage, copy, false);
    } else {
      std::memset(copy, 0, sizeof(copy));
    }
    // What was read from n counts only if prev still holds the same pointer and tag; otherwise n
    // may have been unlinked or recycled during the reads.
    const MarkPtr again = LoadTagged(s->prev);
    if (!(again == s->cur)) {
      if (pinned) MarkAsUnused(n);
      goto restart;
    }
    if (Marked(s->next)) {
      MarkPtr expected = Make(n, s->cur.tag, false);
      // Whoever wins this swap owns the removal and calls MarkForRemoval, so a node is retired
      // once.
      if (!CasTagged(s->prev, &expected, Make(s->next.ptr, NextTag(s->cur.tag), false))) {
        if (pinned) MarkAsUnused(n);
        goto restart;
      }
      if (pinned) MarkAsUnused(n);
      MarkForRemoval(n);
      s->cur = Make(s->next.ptr, NextTag(s->cur.tag), false);
      continue;
    }
    if (key_comparer_(copy, key)) {
      if (pinned) MarkAsUnused(n);
      s->prev = &n->next;
      s->cur = s->next;
      continue;
    }
    if (key_comparer_(key, copy)) {
      if (pinned) MarkAsUnused(n);
      return false;
    }
    return true;
  }
}

bool ConcurrentHashMapGeneric::BucketInsert(MarkPtrType* bucket, NodeType* node,
                                                               LocalState* s) {
  for (;;) {
    if (BucketFind(bucket, node->key, s)) {
      if (!traverse_unpinned_) MarkAsUnused(s->cur.ptr);
      return false;
    }
    MarkPtr n = LoadTagged(&node->next);
    while (!CasTagged(&node->next, &n, Make(s->cur.ptr, n.tag, false))) {
    }
    // The swap fails if anything changed at this spot since the walk, including a rival insert of
    // the same key, and the loop then searches again.
    MarkPtr expected = s->cur;
    if (CasTagged(s->prev, &expected, Make(node, NextTag(s->cur.tag), false))) return true;
  }
}

bool ConcurrentHashMapGeneric::BucketDelete(MarkPtrType* bucket, const void* key,
                                                               LocalState* s) {
  for (;;) {
    if (!BucketFind(bucket, key, s)) return false;
    Node* n = s->cur.ptr;
    if (!traverse_unpinned_) MarkAsUnused(n);
    MarkPtr expected = Make(s->next.ptr, s->next.tag, false);
    // Setting the mark is the logical delete: it makes swaps on n's next link fail, so no node can
    // be inserted behind n while it is being unlinked. Only one eraser can win it.
    if (!CasTagged(&n->next, &expected, Make(s->next.ptr, NextTag(s->next.tag), true))) continue;
    expected = Make(n, s->cur.tag, false);
    if (CasTagged(s->prev, &expected, Make(s->next.ptr, NextTag(s->cur.tag), false))) {
      MarkForRemoval(n);
    } else {
      // The link to n changed after marking, so a second walk unlinks n if it is still there. A
      // hit is a different node with the same key, whose pin must be dropped.
      LocalState again;
      if (BucketFind(bucket, key, &again) && !traverse_unpinned_) MarkAsUnused(again.cur.ptr);
    }
    return true;
  }
}

bool ConcurrentHashMapGeneric::Insert(void* key, void* value) {
  Node* m = GetNode();
  void* key_storage = key_copier_(key, m->key, true);
  __atomic_store_n(&m->key, key_storage, __ATOMIC_RELEASE);
  value_copier_(value, m->value);
  MarkPtrType* bucket = BucketFor(m->key);
  // Raised before the node becomes visible, so a concurrent Erase of it cannot take the size below
  // zero.
  size_.fetch_add(1);
  LocalState s;
  if (!BucketInsert(bucket, m, &s)) {
    size_.fetch_sub(1);
    // The node was never linked, but this route destroys its value copy and keeps the node and its
    // key storage for reuse.
    MarkForRemoval(m);
    return false;
  }
  return true;
}

std::pair<ConcurrentHashMapGeneric::NodeType*, uint32_t> ConcurrentHashMapGeneric::Find(
    const void* key) {
  LocalState s;
  if (!BucketFind(BucketFor(key), key, &s)) return {nullptr, 0};
  return {s.cur.ptr, s.version};
}

bool ConcurrentHashMapGeneric::Erase(const void* key) {
  LocalState s;
  if (!BucketDelete(BucketFor(key), key, &s)) return false;
  CHECK_GE(size_.fetch_sub(1) - 1, 0);
  return true;
}

// With 5 buckets, growth is due at size 10. With shrinking allowed, 11 buckets are too many at
// size 5, since 2 * 5 <= 11. The last prime in the table cannot grow further.
bool ConcurrentHashMapGeneric::ShouldResize() const {
  const uint64_t n = num_buckets_;
  const int64_t s = size_.load();
  if (allow_shrink_ && 2 * s <= static_cast<int64_t>(n) && n > 5) return true;
  if (static_cast<int64_t>(2 * n) > s) return false;
  return n <= 4294967290ull;
}

void ConcurrentHashMapGeneric::Resize() {
  const int64_t s = size_.load();
  constexpr size_t kNumPrimes = std::size(kBucketPrime);
  size_t i = 0;
  while (i < kNumPrimes && kBucketPrime[i] < s) ++i;
  if (i == kNumPrimes) i = kNumPrimes - 1;
  // Picks the nearer prime, the larger on a tie: size 22 lies 3 above 19 and 15 below 37, so 19 is
  // chosen.
  if (i > 0 && s - static_cast<int64_t>(kBucketPrime[i - 1]) <
                   static_cast<int64_t>(kBucketPrime[i]) - s) {
    --i;
  }
  const size_t target = kBucketPrime[i];
  if (target == num_buckets_) {
    CHECK(!ShouldResize());
    return;
  }
  MarkPtrType* old_vec = bucket_vec_;
  const size_t old_count = num_buckets_;
  bucket_vec_ = new MarkPtrType[target]();
  num_buckets_ = target;
  for (size_t b = 0; b < old_count; ++b) {
    // Nodes are moved, not copied. Each is detached first because BucketInsert overwrites its next
    // link, and a duplicate key would trip the CHECK.
    while (Node* node = old_vec[b].ptr) {
      old_vec[b].ptr = node->next.ptr;
      LocalState local_state;
      CHECK(BucketInsert(BucketFor(node->key), node, &local_state));
    }
  }
  delete[] old_vec;
}

void ConcurrentHashMapGeneric::FreeListGC() {
  while (Node* node = freelist_.ptr) {
    freelist_.ptr = node->next.ptr;
    if (node->key) key_deleter_(node->key);
    delete node;
    freelist_size_.fetch_sub(1);
  }
  CHECK_EQ(freelist_size_.load(), 0);
}

void ConcurrentHashMapGeneric::Clear() {
  for (size_t b = 0; b < num_buckets_; ++b) {
    while (Node* node = bucket_vec_[b].ptr) {
      // The bucket must step past the node before MarkForRemoval, which reuses node->next for the
      // free list.
      bucket_vec_[b].ptr = node->next.ptr;
      bucket_vec_[b].tag = NextTag(bucket_vec_[b].tag);
      CHECK_GE(size_.fetch_sub(1) - 1, 0);
      CHECK_EQ(RefCount(node->thread_state), 0U);
      MarkForRemoval(node);
    }
  }
  if (ShouldResize()) Resize();
  if (freelist_size_.load() >= gc_threshold_) FreeListGC();
}

void ConcurrentHashMapGeneric::Iterator::Init() {
  bucket_ = 0;
  node_ = nullptr;
  Advance();
}

void ConcurrentHashMapGeneric::Iterator::Advance() {
  while (bucket_ < map_->num_buckets_) {
    node_ = map_->bucket_vec_[bucket_].ptr;
    if (node_) return;
    ++bucket_;
  }
  node_ = nullptr;
}

// Must not be called at the end, since node_ is dereferenced without a test.
void ConcurrentHashMapGeneric::Iterator::Next() {
  if (node_->next.ptr) {
    node_ = node_->next.ptr;
    return;
  }
  ++bucket_;
  Advance();
}

}  // namespace velantra::thread
