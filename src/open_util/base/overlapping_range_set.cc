/*
 * Stores ranges that may overlap in a multimap ordered by start, where each entry also holds
 * iterators to the ranges it overlaps, its partners. A query scans backwards from the last range
 * that starts within it and can stop at an anchor, a range starting no later than the query,
 * because the anchor's partners supply any earlier range that still reaches it. Insertion and
 * erasure keep the partner links symmetric, and the queries depend on that.
 */
#include "open_util/base/overlapping_range_set.h"

#include <glog/logging.h>

#include <algorithm>

namespace velantra {

// Compares inclusive last positions, so a range may reach the largest value of T without
// overflowing. A length of 0 counts as 1: start 5 length 0 overlaps start 5 length 3, while start
// 0 length 5 ends at 4 and misses start 5. A range with a negative length or a wrapping last
// position overlaps nothing, not even itself.
template <typename T>
bool OverlappingRangeSet<T>::Overlaps(T start1, T length1, T start2,
                                      T length2) {
  if constexpr (std::is_signed_v<T>) {
    if (length1 < 0 || length2 < 0) return false;
  }
  T last1, last2;
  if (__builtin_add_overflow(start1, std::max<T>(length1, 1) - 1, &last1) ||
      __builtin_add_overflow(start2, std::max<T>(length2, 1) - 1, &last2)) {
    return false;
  }
  return !(last2 < start1 || start2 > last1);
}

template <typename T>
typename OverlappingRangeSet<T>::Iterator::Ptr
OverlappingRangeSet<T>::Iterator::Next() const {
  // Stepping past the end of a multimap is undefined behaviour, so it is made fatal here.
  CHECK(!AtEnd());
  return std::make_shared<Iterator>(set_, std::next(iter_));
}

template <typename T>
typename OverlappingRangeSet<T>::Iterator::Ptr
OverlappingRangeSet<T>::Iterator::Prev() const {
  CHECK(!AtBeginning());
  return std::make_shared<Iterator>(set_, std::prev(iter_));
}

template <typename T>
std::tuple<T, T, typename OverlappingRangeSet<T>::RangeDataPtrConst>
OverlappingRangeSet<T>::Iterator::Value() const {
  CHECK(!AtEnd());
  return {iter_->first, iter_->second.length, iter_->second.payload};
}

// Returns the exclusive end of the backward scan; ranges from there on start after the query. With
// starts 0, 5 and 9, a query at 4 of length 3 has last position 6, so the result is the entry at 9
// and the scan begins with 5. The result begin() means there is nothing to scan, and callers must
// test for it before their first decrement.
template <typename T>
typename OverlappingRangeSet<T>::MapIter OverlappingRangeSet<T>::ScanEnd(
    T start, T length) const {
  const MapIter nothing = range_start_map_.begin();
  if constexpr (std::is_signed_v<T>) {
    if (length < 0) return nothing;
  }
  // A query of length 0 covers its start, as stored ranges of length 0 do.
  // The scan starts at the last range starting at or before the query's
  // last position; a query whose last position wraps overlaps nothing.
  T last;
  if (__builtin_add_overflow(start, std::max<T>(length, 1) - 1, &last)) {
    return nothing;
  }
  return range_start_map_.upper_bound(last);
}

// Take stored ranges A (start 0, length 10) and B (start 2, length 1) and a query at 5 of length
// 1. The scan meets B first, which misses the query but starts before it and so becomes the
// anchor. Its partner A is added as a candidate, and A covers 5, so A is the result.
template <typename T>
std::vector<typename OverlappingRangeSet<T>::MapIter>
OverlappingRangeSet<T>::FindOverlappingIters(T start, T length,
                                             bool find_all) const {
  std::vector<MapIter> result;
  if (!find_all) {
    const MapIter first = FindFirstOverlappingIter(start, length);
    if (first != range_start_map_.end()) result.push_back(first);
    return result;
  }
  auto it = ScanEnd(start, length);
  if (it == range_start_map_.begin()) return result;
  // A range met during the scan can also be a partner of the anchor; the set keeps it from being
  // reported twice.
  IterSet candidates;
  do {
    --it;
    if (Overlaps(it->first, it->second.length, start, length)) {
      candidates.insert(it);
    }
    // A range that overlaps nothing (negative length, or a last position
    // that wraps) has no partners, so it cannot stand in as the anchor.
    if (it->first <= start &&
        Overlaps(it->first, it->second.length, it->first,
                 it->second.length)) {
      // The anchor: every range starting no later that still reaches the
      // query covers the anchor's start, so it is among its partners.
      candidates.insert(it->second.overlapping_iterator_set.begin(),
                        it->second.overlapping_iterator_set.end());
      break;
    }
  } while (it != range_start_map_.begin());
  // Partners are known to overlap the anchor, not the query, so each candidate is tested again.
  for (const MapIter& c : candidates) {
    if (Overlaps(c->first, c->second.length, start, length)) result.push_back(c);
  }
  return result;
}

// "First" is the first match met while scanning backwards, so a later start is preferred to an
// earlier one; it is not the lowest overlapping start. If the anchor itself misses the query, the
// order of its partner set decides. Returns end() when nothing overlaps.
template <typename T>
typename OverlappingRangeSet<T>::MapIter
OverlappingRangeSet<T>::FindFirstOverlappingIter(T start, T length) const {
  const MapIter none = range_start_map_.end();
  auto it = ScanEnd(start, length);
  if (it == range_start_map_.begin()) return none;
  do {
    --it;
    if (Overlaps(it->first, it->second.length, start, length)) return it;
    if (it->first <= start &&
        Overlaps(it->first, it->second.length, it->first,
                 it->second.length)) {
      // The anchor's partners (see FindOverlappingIters).
      for (const MapIter& c : it->second.overlapping_iterator_set) {
        if (Overlaps(c->first, c->second.length, start, length)) return c;
      }
      return none;
    }
  } while (it != range_start_map_.begin());
  return none;
}

template <typename T>
std::vector<typename OverlappingRangeSet<T>::IteratorPtr>
OverlappingRangeSet<T>::FindOverlapping(T start, T length,
                                        bool find_all) const {
  std::vector<IteratorPtr> result;
  for (const MapIter& it : FindOverlappingIters(start, length, find_all)) {
    result.push_back(std::make_shared<Iterator>(this, it));
  }
  return result;
}

template <typename T>
typename OverlappingRangeSet<T>::MapIter OverlappingRangeSet<T>::InsertState(
    T start, T length, RangeDataPtrConst payload) {
  // The search runs before the new entry exists, so a range never becomes its own partner.
  const std::vector<MapIter> overlapping =
      FindOverlappingIters(start, length, /*find_all=*/true);
  // A multimap inserts after the entries with an equal start.
  const MapIter my_iter = range_start_map_.emplace(
      std::piecewise_construct, std::forward_as_tuple(start), std::forward_as_tuple());
  RangeState* state = &my_iter->second;
  state->length = length;
  state->payload = std::move(payload);
  // Overlapping positions count once per range: start 0 length 10 and start 5 length 10 sum to 20.
  sum_range_length_ += length;
  // Each link is recorded on both sides, so that either range can serve as an anchor and EraseIter
  // can find every set that mentions the other. Multimap iterators stay valid across later
  // insertions, which is why they can be stored.
  for (const MapIter& other : overlapping) {
    CHECK(state->overlapping_iterator_set.insert(other).second);
    CHECK(other->second.overlapping_iterator_set.insert(my_iter).second);
  }
  return my_iter;
}

template <typename T>
typename OverlappingRangeSet<T>::IteratorPtr OverlappingRangeSet<T>::Add(
    T start, T length, RangeDataPtrConst payload) {
  return std::make_shared<Iterator>(this,
                                    InsertState(start, length, std::move(payload)));
}

template <typename T>
void OverlappingRangeSet<T>::Insert(T start, T length,
                                    RangeDataPtrConst payload) {
  InsertState(start, length, std::move(payload));
}

template <typename T>
void OverlappingRangeSet<T>::EraseIter(MapIter iter) {
  // The payload lives to the end of the operation.
  const RangeDataPtrConst payload = std::move(iter->second.payload);
  // Unlinking must come before the map erase, or the partners would keep a dangling iterator. The
  // CHECK fails if a link existed on one side only.
  for (const MapIter& partner : iter->second.overlapping_iterator_set) {
    CHECK(partner->second.overlapping_iterator_set.erase(iter));
  }
  sum_range_length_ -= iter->second.length;
  range_start_map_.erase(iter);
}

template <typename T>
void OverlappingRangeSet<T>::Erase(const IteratorPtr& iter) {
  // A null iterator, one from another set, or the end position is fatal. After the erase, this
  // iterator and others to the same range must not be used.
  CHECK(iter && iter->set_ == this && !iter->AtEnd());
  EraseIter(iter->iter_);
}

template <typename T>
bool OverlappingRangeSet<T>::HasOverlapping(T start, T length) const {
  return FindFirstOverlappingIter(start, length) != range_start_map_.end();
}

template <typename T>
bool OverlappingRangeSet<T>::EraseFirstOverlapping(
    T start, T length, T* erased_start, T* erased_length,
    RangeDataPtrConst* erased_payload) {
  const MapIter it = FindFirstOverlappingIter(start, length);
  // The outputs are left untouched when nothing overlaps. Otherwise they are filled before the
  // erase, which destroys the entry they are read from.
  if (it == range_start_map_.end()) return false;
  *erased_start = it->first;
  *erased_length = it->second.length;
  *erased_payload = it->second.payload;
  EraseIter(it);
  return true;
}

template <typename T>
typename OverlappingRangeSet<T>::IteratorPtr OverlappingRangeSet<T>::Find(
    T start, T length) const {
  // Equal starts are adjacent and in insertion order, so among exact duplicates the one added
  // earliest is found.
  for (auto it = range_start_map_.lower_bound(start);
       it != range_start_map_.end() && it->first == start; ++it) {
    if (it->second.length == length) {
      return std::make_shared<Iterator>(this, it);
    }
  }
  return End();
}

template <typename T>
typename OverlappingRangeSet<T>::IteratorPtr OverlappingRangeSet<T>::Find(
    T start) const {
  // With several ranges at this start, the earliest added is returned, whatever its length.
  auto it = range_start_map_.lower_bound(start);
  if (it == range_start_map_.end() || it->first != start) return End();
  return std::make_shared<Iterator>(this, it);
}

template <typename T>
typename OverlappingRangeSet<T>::IteratorPtr OverlappingRangeSet<T>::Begin()
    const {
  return std::make_shared<Iterator>(this, range_start_map_.begin());
}

template <typename T>
typename OverlappingRangeSet<T>::IteratorPtr OverlappingRangeSet<T>::End()
    const {
  return std::make_shared<Iterator>(this, range_start_map_.end());
}

template <typename T>
void OverlappingRangeSet<T>::Clear() {
  // The partner sets disappear together with their entries, so no unlinking is needed. Iterators
  // to ranges handed out earlier become invalid.
  range_start_map_.clear();
  sum_range_length_ = 0;
}

// The member templates are defined in a source file, so another position type needs its own
// instantiation here to link.
template class OverlappingRangeSet<long>;
template class OverlappingRangeSet<unsigned long>;

}  // namespace velantra
