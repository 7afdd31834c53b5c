#include "open_util/base/overlapping_range_set.h"

#include <glog/logging.h>

#include <algorithm>

namespace velantra {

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
  return {iter_->first, iter_->second->length, iter_->second->payload};
}

template <typename T>
std::vector<typename OverlappingRangeSet<T>::MapIter>
OverlappingRangeSet<T>::FindOverlappingIters(T start, T length,
                                             bool find_all) const {
  std::vector<MapIter> result;
  if (range_start_map_.empty()) return result;
  if constexpr (std::is_signed_v<T>) {
    if (length < 0) return result;
  }
  // A query of length 0 covers its start, as stored ranges of length 0 do.
  // The scan starts at the last range starting at or before the query's
  // last position; a query whose last position wraps overlaps nothing.
  T last;
  if (__builtin_add_overflow(start, std::max<T>(length, 1) - 1, &last)) {
    return result;
  }
  auto it = range_start_map_.upper_bound(last);
  if (it == range_start_map_.begin()) return result;
  IterSet candidates;
  do {
    --it;
    if (Overlaps(it->first, it->second->length, start, length)) {
      if (!find_all) {
        result.push_back(it);
        return result;
      }
      candidates.insert(it);
    }
    // A range that overlaps nothing (negative length, or a last position
    // that wraps) has no partners, so it cannot stand in as the anchor.
    if (it->first <= start &&
        Overlaps(it->first, it->second->length, it->first,
                 it->second->length)) {
      // The anchor: every range starting no later that still reaches the
      // query covers the anchor's start, so it is among its partners.
      candidates.insert(it->second->overlapping_iterator_set.begin(),
                        it->second->overlapping_iterator_set.end());
      break;
    }
  } while (it != range_start_map_.begin());
  for (const MapIter& c : candidates) {
    if (!Overlaps(c->first, c->second->length, start, length)) continue;
    result.push_back(c);
    if (!find_all) break;
  }
  return result;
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
typename OverlappingRangeSet<T>::IteratorPtr OverlappingRangeSet<T>::Add(
    T start, T length, RangeDataPtrConst payload) {
  auto state = std::make_shared<RangeState>();
  state->length = length;
  state->payload = std::move(payload);
  const std::vector<MapIter> overlapping =
      FindOverlappingIters(start, length, /*find_all=*/true);
  // A multimap inserts after the entries with an equal start.
  const MapIter my_iter = range_start_map_.emplace(start, state);
  sum_range_length_ += length;
  for (const MapIter& other : overlapping) {
    CHECK(state->overlapping_iterator_set.insert(other).second);
    CHECK(other->second->overlapping_iterator_set.insert(my_iter).second);
  }
  return std::make_shared<Iterator>(this, my_iter);
}

template <typename T>
void OverlappingRangeSet<T>::Erase(const IteratorPtr& iter) {
  CHECK(iter && iter->set_ == this && !iter->AtEnd());
  // Keeps the state (and its payload) alive to the end of the operation.
  std::shared_ptr<RangeState> state = iter->iter_->second;
  for (const MapIter& partner : state->overlapping_iterator_set) {
    CHECK(partner->second->overlapping_iterator_set.erase(iter->iter_));
  }
  sum_range_length_ -= state->length;
  range_start_map_.erase(iter->iter_);
}

template <typename T>
typename OverlappingRangeSet<T>::IteratorPtr OverlappingRangeSet<T>::Find(
    T start, T length) const {
  for (auto it = range_start_map_.lower_bound(start);
       it != range_start_map_.end() && it->first == start; ++it) {
    if (it->second->length == length) {
      return std::make_shared<Iterator>(this, it);
    }
  }
  return End();
}

template <typename T>
typename OverlappingRangeSet<T>::IteratorPtr OverlappingRangeSet<T>::Find(
    T start) const {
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
  range_start_map_.clear();
  sum_range_length_ = 0;
}

template class OverlappingRangeSet<long>;
template class OverlappingRangeSet<unsigned long>;

}  // namespace velantra
