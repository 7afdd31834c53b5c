// A map with a cost bound and least-recently-used eviction. Entries leave
// only through the returned lists: the cache never decides what eviction
// means for a value (it copies V and never frees what V points to).
// Not thread-safe: callers serialise access.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <unordered_map>
#include <utility>

#include <glog/logging.h>

#include "open_util/base/string_util.h"

namespace velantra {

template <typename K, typename V, typename Hash = std::hash<K>,
          typename Equal = std::equal_to<K>>
class LRUCache {
 public:
  using NowFn = std::function<int64_t()>;
  using RetainExistingFn = std::function<bool(const V& existing, const V& incoming)>;
  using IsPinnedFn = std::function<bool(const K& key, const V& value)>;
  using EntryList = std::list<std::pair<K, V>>;

  explicit LRUCache(int64_t max_capacity,
                    int64_t max_entry_age = std::numeric_limits<int64_t>::max(),
                    NowFn now_fn = NowFn(),
                    RetainExistingFn retain_existing_fn = RetainExistingFn(),
                    IsPinnedFn is_pinned_fn = IsPinnedFn())
      : max_capacity_(max_capacity),
        max_entry_age_(max_entry_age),
        now_fn_(std::move(now_fn)),
        retain_existing_fn_(std::move(retain_existing_fn)),
        is_pinned_fn_(std::move(is_pinned_fn)) {
    CHECK_GT(max_capacity_, 0) << "max_capacity_ > 0";
  }

  LRUCache(const LRUCache&) = delete;
  LRUCache& operator=(const LRUCache&) = delete;

  // Returns the pair displaced by a re-insertion of the key (if any) first,
  // then the pairs evicted by the pruning that follows, in eviction order.
  EntryList Insert(K key, V value, bool insert_at_lru_end = false,
                   V* existing_value = nullptr, int64_t cost = 1) {
    const int64_t now = Now();
    EntryList result;
    total_cost_ += cost;

    auto map_it = entry_map_.find(key);
    if (map_it != entry_map_.end()) {
      auto old = map_it->second;
      if (retain_existing_fn_ && retain_existing_fn_(old->value, value)) {
        if (existing_value) *existing_value = old->value;
        // The incoming value is the displaced one; the old entry stays.
        std::swap(value, old->value);
        std::swap(cost, old->cost);
      }
      total_cost_ -= old->cost;
      result.emplace_back(key, std::move(old->value));
      lru_list_.erase(old);
      map_it->second = Place(std::move(key), std::move(value), cost, now,
                             insert_at_lru_end);
    } else {
      auto it = Place(key, std::move(value), cost, now, insert_at_lru_end);
      const bool inserted = entry_map_.emplace(std::move(key), it).second;
      CHECK(inserted) << "entry_map_.emplace(std::move(key), it).second";
    }

    result.splice(result.end(), PruneCacheInternal());
    return result;
  }

  // Expires entries older than the lifetime, then evicts from the
  // least-recently-used end until the cost fits. Pinned entries move to the
  // most-recently-used end with a fresh stamp instead.
  EntryList PruneCacheInternal() {
    EntryList result;
    int64_t now = Now();

    int64_t age_pinned_count = 0;
    int64_t age_pinned_cost = 0;
    bool age_pass_ran = false;
    if (now_fn_ && now > 0 && !lru_list_.empty() &&
        now - lru_list_.front().stamp >= max_entry_age_) {
      age_pass_ran = true;
      int64_t budget = static_cast<int64_t>(lru_list_.size());
      while (budget-- > 0 && !lru_list_.empty() &&
             now - lru_list_.front().stamp >= max_entry_age_) {
        auto front = lru_list_.begin();
        if (IsPinned(*front)) {
          ++age_pinned_count;
          age_pinned_cost += front->cost;
          MoveToBack(front, now);
        } else {
          Evict(front, &result);
        }
      }
    }

    if (age_pass_ran && age_pinned_count > 0 &&
        age_pinned_count == static_cast<int64_t>(lru_list_.size()) &&
        age_pinned_cost > max_capacity_) {
      LOG_EVERY_N(WARNING, 1000) << StringPrintf(
          "Total cost of pinned entries exceeded capacity. max_capacity=%ld, "
          "pinned_entries_cost=%ld",
          max_capacity_, age_pinned_cost);
      return result;
    }

    int64_t capacity_pinned_cost = 0;
    if (!lru_list_.empty() && total_cost_ > max_capacity_) {
      const int64_t stamp_now = now_fn_ ? now : 0;
      int64_t budget = static_cast<int64_t>(lru_list_.size());
      while (budget-- > 0 && total_cost_ > max_capacity_) {
        auto front = lru_list_.begin();
        if (IsPinned(*front)) {
          capacity_pinned_cost += front->cost;
          MoveToBack(front, stamp_now);
        } else {
          Evict(front, &result);
        }
      }
    }
    if (capacity_pinned_cost > max_capacity_) {
      LOG_EVERY_N(WARNING, 100)
          << "Num pinned entries exceeded capacity. max_capacity_=" << max_capacity_
          << ", pinned_entries_cost=" << capacity_pinned_cost;
    }
    return result;
  }

  // Drops the entry of `key`, if any, without handing it back.
  bool Erase(const K& key) {
    auto it = entry_map_.find(key);
    if (it == entry_map_.end()) return false;
    total_cost_ -= it->second->cost;
    lru_list_.erase(it->second);
    entry_map_.erase(it);
    return true;
  }

  // Lookup that leaves order and stamps alone.
  const V* Peek(const K& key) const {
    auto it = entry_map_.find(key);
    return it == entry_map_.end() ? nullptr : &it->second->value;
  }

  int64_t Size() const { return static_cast<int64_t>(entry_map_.size()); }
  int64_t total_cost() const { return total_cost_; }
  int64_t max_capacity() const { return max_capacity_; }

 private:
  struct Entry {
    K key;
    V value;
    int64_t stamp;
    int64_t cost;
  };
  using ListIt = typename std::list<Entry>::iterator;

  int64_t Now() const { return now_fn_ ? now_fn_() : 0; }

  bool IsPinned(const Entry& e) const {
    return is_pinned_fn_ && is_pinned_fn_(e.key, e.value);
  }

  ListIt Place(K key, V value, int64_t cost, int64_t now, bool at_lru_end) {
    if (at_lru_end) {
      const int64_t stamp = lru_list_.empty() ? now : lru_list_.front().stamp;
      lru_list_.push_front(Entry{std::move(key), std::move(value), stamp, cost});
      return lru_list_.begin();
    }
    lru_list_.push_back(Entry{std::move(key), std::move(value), now, cost});
    return std::prev(lru_list_.end());
  }

  void MoveToBack(ListIt it, int64_t stamp) {
    it->stamp = stamp;
    if (std::next(it) != lru_list_.end()) {
      lru_list_.splice(lru_list_.end(), lru_list_, it);
    }
  }

  void Evict(ListIt it, EntryList* result) {
    entry_map_.erase(it->key);
    total_cost_ -= it->cost;
    result->emplace_back(std::move(it->key), std::move(it->value));
    lru_list_.erase(it);
  }

  const int64_t max_capacity_;
  int64_t total_cost_ = 0;
  const int64_t max_entry_age_;
  std::list<Entry> lru_list_;
  std::unordered_map<K, ListIt, Hash, Equal> entry_map_;
  NowFn now_fn_;
  RetainExistingFn retain_existing_fn_;
  IsPinnedFn is_pinned_fn_;
};

}  // namespace velantra
