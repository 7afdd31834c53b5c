// A thread-safe hash map made of N standard hash maps, each under its own
// reader-writer SpinLock. A key always lives in the same shard, so keys of
// different shards never contend. LookupLocked returns with the shard still
// locked, so a caller can look up and then insert (or erase) atomically.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "open_util/thread/spin_lock.h"

namespace velantra::thread {

template <typename K, typename V, int N>
class SafeShardedHashMap {
  static_assert(N > 0 && (N & (N - 1)) == 0, "shard count is a power of two");

 public:
  struct ShardMap {
    SpinLock lock;
    std::unordered_map<K, V> map;
  };

  explicit SafeShardedHashMap(int bucket_hint = 5) {
    shards_.reserve(N);
    for (int i = 0; i < N; ++i) {
      auto shard = std::make_unique<ShardMap>();
      shard->map.max_load_factor(1);
      shard->map.reserve(bucket_hint > 0 ? static_cast<size_t>(bucket_hint) : 0);
      shards_.push_back(std::move(shard));
    }
  }

  SafeShardedHashMap(const SafeShardedHashMap&) = delete;
  SafeShardedHashMap& operator=(const SafeShardedHashMap&) = delete;

  // True if the key was new; otherwise the given pair is dropped. With
  // lock_held the caller holds the key's shard exclusively (LookupLocked).
  bool Insert(K key, V value, bool lock_held = false) {
    ShardMap* shard = ShardFor(key);
    if (!lock_held) shard->lock.ExclusiveAcquire();
    const bool inserted =
        shard->map.emplace(std::move(key), std::move(value)).second;
    if (!lock_held) shard->lock.Release();
    if (inserted) count_.fetch_add(1, std::memory_order_relaxed);
    return inserted;
  }

  // True if an element was removed. With lock_held the caller holds the
  // key's shard exclusively.
  bool Erase(const K& key, bool lock_held = false) {
    ShardMap* shard = ShardFor(key);
    if (!lock_held) shard->lock.ExclusiveAcquire();
    const bool erased = shard->map.erase(key) > 0;
    if (!lock_held) shard->lock.Release();
    if (erased) count_.fetch_sub(1, std::memory_order_relaxed);
    return erased;
  }

  // Locks the key's shard (exclusive or shared), copies the value when found
  // and value_out is set, and returns with the shard locked until the
  // returned locker goes away.
  std::pair<bool, std::unique_ptr<ScopedSpinLocker>> LookupLocked(
      const K& key, V* value_out, bool exclusive) {
    ShardMap* shard = ShardFor(key);
    auto locker = std::make_unique<ScopedSpinLocker>(&shard->lock, exclusive);
    auto it = shard->map.find(key);
    const bool found = it != shard->map.end();
    if (found && value_out) *value_out = it->second;
    return {found, std::move(locker)};
  }

  // Calls fn for every element, shard by shard, each shard held shared; fn
  // must not write to this map.
  void VisitElements(const std::function<void(const K&, const V&)>& fn) const {
    for (const auto& shard : shards_) {
      ScopedSpinLocker sl(&shard->lock, false);
      for (const auto& [k, v] : shard->map) fn(k, v);
    }
  }

  // Shard by shard under its exclusive lock: the callback may change the
  // shard's map. Returns the change in element count it reports.
  void VisitShardsExclusive(const std::function<int64_t(ShardMap*)>& fn) {
    for (const auto& shard : shards_) {
      int64_t delta;
      {
        ScopedSpinLocker sl(&shard->lock, true);
        delta = fn(shard.get());
      }
      count_.fetch_add(delta, std::memory_order_relaxed);
    }
  }

  // Element count, read without locking; may briefly lag the shards.
  int64_t Size() const { return count_.load(std::memory_order_relaxed); }

  static int ShardIndex(const K& key) {
    if constexpr (std::is_pointer_v<K>) {
      return static_cast<int>(
          (reinterpret_cast<uintptr_t>(key) >> PointeeShift<std::remove_pointer_t<K>>()) &
          (N - 1));
    } else if constexpr (IsSharedPtr<K>::value) {
      return static_cast<int>(
          (reinterpret_cast<uintptr_t>(key.get()) >>
           PointeeShift<typename K::element_type>()) &
          (N - 1));
    } else {
      return static_cast<int>(std::hash<K>()(key) & (N - 1));
    }
  }

 private:
  template <typename T>
  struct IsSharedPtr : std::false_type {};
  template <typename T>
  struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

  template <typename T>
  static constexpr int PointeeShift() {
    if constexpr (std::is_void_v<T> || !requires { sizeof(T); }) {
      return 0;
    } else {
      return std::bit_width(sizeof(T)) - 1;
    }
  }

  ShardMap* ShardFor(const K& key) const { return shards_[ShardIndex(key)].get(); }

  std::vector<std::unique_ptr<ShardMap>> shards_;
  std::atomic<int64_t> count_{0};
};

}  // namespace velantra::thread
