// Lock-free hash map: bucket chains are sorted lock-free lists with marked,
// tagged links. Unlinked nodes are recycled through a free list and freed
// only under the map's exclusive lock.
#pragma once

#include <gflags/gflags_declare.h>
#include <glog/logging.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "open_util/thread/atomic.h"
#include "open_util/thread/concurrent_queue.h"
#include "open_util/thread/spin_lock.h"

DECLARE_int32(concurrent_hash_map_default_GC_threshold);

namespace velantra::thread {

// Type-erased core that handles keys and values through the function pointers given at
// construction. Its methods take no lock: callers hold lock() shared around Insert, Find and
// Erase, and exclusively around Clear, Resize and FreeListGC.
class ConcurrentHashMapGeneric {
 public:
  struct NodeType;
  // tag: low 63 bits of the second word; mark: its top bit.
  using MarkPtrType = TaggedWord<NodeType*>;
  static constexpr uint64_t kMark = 1ull << 63;

  // The 64-byte size and alignment keep the thread_state of two nodes out of the same 64-byte
  // block.
  struct alignas(64) NodeType {
    // Allocated by the first Insert that uses the node and overwritten on reuse. FreeListGC alone
    // frees it, so a walker with a stale node pointer still reads live memory.
    void* key = nullptr;
    MarkPtrType next;
    // Raw storage that holds a live object from value_copier_ until AddToFreeList runs
    // value_deleter_; on the free list it is dead bytes.
    alignas(16) unsigned char value[16] = {};
    // bits 0-31 version, bit 32 zombie, bits 33-63 refcount.
    uint64_t thread_state = 0;
  };
  static_assert(sizeof(NodeType) == 64);

  // Position found by BucketFind: prev is the link to swap, cur its value with the tag expected
  // there, next the successor of cur, and version the state of cur's node when it was visited.
  struct LocalState {
    MarkPtrType* prev = nullptr;
    MarkPtrType cur;
    MarkPtrType next;
    uint32_t version = 0;
  };

  using KeyCopier = void* (*)(const void* source, void* destination, bool may_move);
  using KeyDeleter = void (*)(void* key);
  using KeyComparer = bool (*)(const void* a, const void* b);
  using KeyHasher = uint64_t (*)(const void* key);
  using ValueCopier = void (*)(void* source, void* slot);
  using ValueDeleter = void (*)(void* slot);

  // Must stay in ascending order, because Resize scans for the first entry not below the size.
  // Each entry fits 32 bits, which BucketFor relies on when it narrows the index.
  static constexpr uint32_t kBucketPrime[] = {
      5,        11,        19,        37,        53,        97,         193,        389,
      769,      1543,      3079,      6151,      12289,     24593,      49157,      98317,
      196613,   393241,    786433,    1572869,   3145739,   6291469,    12582917,   25165843,
      50331653, 100663319, 201326611, 402653189, 805306457, 1610612741, 3221225473, 4294967291};

  ConcurrentHashMapGeneric(bool traverse_unpinned, int gc_threshold, bool allow_shrink,
                           KeyCopier key_copier, KeyDeleter key_deleter, KeyComparer key_comparer,
                           KeyHasher key_hasher, ValueCopier value_copier,
                           ValueDeleter value_deleter);
  ~ConcurrentHashMapGeneric();

  ConcurrentHashMapGeneric(const ConcurrentHashMapGeneric&) = delete;
  ConcurrentHashMapGeneric& operator=(const ConcurrentHashMapGeneric&) = delete;

  bool Insert(void* key, void* value);
  // Returns the node with the version seen during the walk, or null and 0. In unpinned mode the
  // caller must pass both to MarkAsUsed before touching the value.
  std::pair<NodeType*, uint32_t> Find(const void* key);
  bool Erase(const void* key);
  void Clear();
  void FreeListGC();
  bool ShouldResize() const;
  void Resize();

  // Selects the lock mode of the typed Iterator; Insert and Erase do not consult it. Callers must
  // not modify the map while a shared iterator follows the chains with plain reads.
  void SetReadOnly(bool read_only) { read_only_.store(read_only); }
  bool ReadOnly() const { return read_only_.load(); }

  // Each successful call must be paired with MarkAsUnused, or the node can never be recycled.
  bool MarkAsUsed(NodeType* node, uint32_t version);
  void MarkAsUnused(NodeType* node);
  void MarkForRemoval(NodeType* node);
  void AddToFreeList(NodeType* node);
  NodeType* GetNode();
  bool BucketFind(MarkPtrType* bucket, const void* key, LocalState* s);
  bool BucketInsert(MarkPtrType* bucket, NodeType* node, LocalState* s);
  bool BucketDelete(MarkPtrType* bucket, const void* key, LocalState* s);

  int64_t size() const { return size_.load(); }
  size_t bucket_count() const { return num_buckets_; }
  int32_t freelist_size() const { return freelist_size_.load(); }
  SpinLock* lock() const { return &lock_; }

  // Follows raw links without pins or mark checks, so the map must not change between Init and the
  // last use.
  class Iterator {
   public:
    explicit Iterator(ConcurrentHashMapGeneric* map) : map_(map) {}
    void Init();
    bool End() const { return node_ == nullptr; }
    void Next();
    const void* KeyPtr() const { return node_->key; }
    void* ValueShptrMem() const { return node_->value; }

   private:
    void Advance();
    ConcurrentHashMapGeneric* map_;
    uint64_t bucket_ = 0;
    NodeType* node_ = nullptr;
  };

 protected:
  // A hash of 12 with 5 buckets gives bucket 2. The result goes stale when Resize replaces the
  // array.
  MarkPtrType* BucketFor(const void* key) const {
    return &bucket_vec_[static_cast<uint32_t>(key_hasher_(key) % num_buckets_)];
  }

  bool allow_shrink_;
  KeyCopier key_copier_;
  KeyDeleter key_deleter_;
  KeyComparer key_comparer_;
  KeyHasher key_hasher_;
  ValueCopier value_copier_;
  ValueDeleter value_deleter_;
  std::atomic<int64_t> size_{0};
  MarkPtrType freelist_;
  bool traverse_unpinned_;
  // Collection starts when the free list reaches this length, not when it exceeds it; zero makes
  // every typed Erase collect.
  int32_t gc_threshold_;
  std::atomic<int32_t> freelist_size_{0};
  std::atomic<bool> read_only_{false};
  MarkPtrType* bucket_vec_ = nullptr;
  size_t num_buckets_ = 0;
  mutable SpinLock lock_;
};

// Keys must be trivially copyable and at most 16 bytes (integers, pointers):
// walks copy keys of nodes that may be recycled concurrently.
template <typename K, typename V>
class ConcurrentHashMap : public ConcurrentHashMapGeneric {
  // The limit equals the buffer into which BucketFind copies a visited key.
  static_assert(std::is_trivially_copyable_v<K> && sizeof(K) <= 16);

 public:
  // The flag is read at each construction, so changing it affects only maps built later. Walks run
  // unpinned, which is why Find below pins the node itself.
  explicit ConcurrentHashMap(int gc_threshold = FLAGS_concurrent_hash_map_default_GC_threshold,
                             bool allow_shrink = false)
      : ConcurrentHashMapGeneric(true, gc_threshold, allow_shrink, &KeyTypeCopier,
                                 &KeyTypeDeleter, &KeyTypeComparer, &KeyTypeHasher,
                                 &ValueTypeCopier, &ValueTypeDeleter) {}

  // Clear moves the remaining nodes to the free list and FreeListGC then frees them, as the base
  // destructor releases only the bucket array.
  ~ConcurrentHashMap() {
    lock_.ExclusiveAcquire();
    ConcurrentHashMapGeneric::Clear();
    FreeListGC();
    lock_.Release();
  }

  // Consumes both; when the key is present the given value is dropped.
  bool Insert(K key, V value) {
    ScopedSpinLocker sl(&lock_, false);
    const bool inserted = ConcurrentHashMapGeneric::Insert(&key, &value);
    if (ShouldResize()) {
      sl.UpgradeToExclusive();
      // Another thread may have resized before the exclusive lock was obtained, so the test is
      // repeated.
      if (ShouldResize()) Resize();
    }
    return inserted;
  }

  std::shared_ptr<V> Find(const K& key) {
    ScopedSpinLocker sl(&lock_, false);
    auto [node, version] = ConcurrentHashMapGeneric::Find(&key);
    if (!node) return nullptr;
    // The node was erased after the walk found it, so the key is reported as absent.
    if (!MarkAsUsed(node, version)) return nullptr;
    // The pin delays destruction of the slot until the copy exists; after that the copy keeps the
    // value alive by itself.
    std::shared_ptr<V> copy = *Slot(node->value);
    MarkAsUnused(node);
    return copy;
  }

  bool Erase(const K& key) {
    ScopedSpinLocker sl(&lock_, false);
    const bool erased = ConcurrentHashMapGeneric::Erase(&key);
    if (ShouldResize()) {
      sl.UpgradeToExclusive();
      if (ShouldResize()) Resize();
      // The exclusive lock is already held here, so collecting needs no second upgrade.
      if (freelist_size_.load() >= gc_threshold_) FreeListGC();
    } else if (freelist_size_.load() >= gc_threshold_) {
      sl.UpgradeToExclusive();
      if (freelist_size_.load() >= gc_threshold_) FreeListGC();
    }
    return erased;
  }

  void Clear() {
    ScopedSpinLocker sl(&lock_, true);
    ConcurrentHashMapGeneric::Clear();
  }

  // Holds the map's lock for its whole life: shared when the map is read-only,
  // exclusive otherwise.
  class Iterator {
   public:
    explicit Iterator(ConcurrentHashMap* map)
        : locker_(&map->lock_, !map->ReadOnly()), it_(map) {
      it_.Init();
    }
    bool End() const { return it_.End(); }
    void Next() { it_.Next(); }
    const K& Key() const { return *static_cast<const K*>(it_.KeyPtr()); }
    const std::shared_ptr<V>& Value() const { return *Slot(it_.ValueShptrMem()); }

   private:
    // Declared before it_, so the lock is taken before Init reads the buckets and released last.
    ScopedSpinLocker locker_;
    ConcurrentHashMapGeneric::Iterator it_;
  };

 private:
  static std::shared_ptr<V>* Slot(void* mem) {
    return std::launder(reinterpret_cast<std::shared_ptr<V>*>(mem));
  }
  // Walks copy keys of nodes that may be recycled meanwhile and validate the
  // copy afterwards: that read races a new key's write by design, so the
  // thread sanitizer does not look at it (only at this copy).
  __attribute__((no_sanitize("thread"))) static void* KeyTypeCopier(const void* source, void* destination, bool) {
    // A recycled node still has its key block, which is overwritten in place; a fresh node passes
    // null and gets a new one.
    if (destination) {
      __builtin_memcpy(destination, source, sizeof(K));
      return destination;
    }
    return new K(*static_cast<const K*>(source));
  }
  static void KeyTypeDeleter(void* key) { delete static_cast<K*>(key); }
  static bool KeyTypeComparer(const void* a, const void* b) {
    return *static_cast<const K*>(a) < *static_cast<const K*>(b);
  }
  static uint64_t KeyTypeHasher(const void* key) {
    return std::hash<K>()(*static_cast<const K*>(key));
  }
  static void ValueTypeCopier(void* source, void* slot) {
    if (!slot) return;
    // Moves from the caller's value, so it is consumed even if the insert then finds a duplicate.
    new (slot) std::shared_ptr<V>(std::make_shared<V>(std::move(*static_cast<V*>(source))));
  }
  // Drops only the map's reference; copies handed out by Find keep the value alive.
  static void ValueTypeDeleter(void* slot) { Slot(slot)->~shared_ptr(); }

  static_assert(sizeof(std::shared_ptr<V>) <= 16);
};

}  // namespace velantra::thread
