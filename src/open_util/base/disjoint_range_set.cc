/*
 * Keeps a sorted map of half-open ranges, optionally with a buffer per range, and edits it so that
 * stored ranges neither overlap nor touch. Add grows the range before the new one or inserts an
 * entry, then absorbs the ranges that follow; Erase and Intersect walk the ranges that meet a
 * window and cut them, and the forms taking a whole set are built on these. Edits adjust
 * total_range_size_ as they go, because nothing recomputes it. Data passes through JoinData and
 * CloneData, which look at the pointer's use count: moving a pointer in permits a change in place,
 * passing a copy forces a new object.
 */
#include "open_util/base/disjoint_range_set.h"

#include <glog/logging.h>

#include <algorithm>

namespace velantra {

namespace {

// The cast is unchecked, so both sides of a join must be ZeroCopyBufferRangeData; another
// RangeData subclass here would be undefined behaviour.
const ZeroCopyBuffer& BufferOf(const DisjointRangeSet::RangeData* data) {
  return *static_cast<const DisjointRangeSet::ZeroCopyBufferRangeData*>(data)
              ->zcbuf();
}

}  // namespace

// ---------------------------------------------------------------------------
// ZeroCopyBufferRangeData.

DisjointRangeSet::RangeData::Ptr
DisjointRangeSet::ZeroCopyBufferRangeData::Append(const RangeData* other,
                                                  bool in_place) {
  // Changing in place needs two things: the caller's word that it holds the only reference to this
  // object, and a buffer nobody else references. A caller that kept its own ZeroCopyBuffer::Ptr
  // fails the second test even when the first holds.
  if (SoleOwner(in_place)) {
    zcbuf_->Append(BufferOf(other), 0, -1);
    return shared_from_this();
  }
  // Others can still see this object or its buffer, so the join happens on a clone and they keep
  // the bytes they had.
  auto joined = zcbuf_->MakeClone(0, -1);
  joined->Append(BufferOf(other), 0, -1);
  return std::make_shared<ZeroCopyBufferRangeData>(std::move(joined));
}

DisjointRangeSet::RangeData::Ptr
DisjointRangeSet::ZeroCopyBufferRangeData::Prepend(const RangeData* other,
                                                   bool in_place) {
  if (SoleOwner(in_place)) {
    zcbuf_->Prepend(BufferOf(other), 0, -1);
    return shared_from_this();
  }
  auto joined = zcbuf_->MakeClone(0, -1);
  joined->Prepend(BufferOf(other), 0, -1);
  return std::make_shared<ZeroCopyBufferRangeData>(std::move(joined));
}

DisjointRangeSet::RangeData::Ptr
DisjointRangeSet::ZeroCopyBufferRangeData::MakeClone(int64_t offset,
                                                     int64_t length,
                                                     bool in_place,
                                                     RangeData* erased_data) {
  // On this path nothing is cut out of the existing buffer, so erased_data is left untouched.
  if (!SoleOwner(in_place)) {
    return std::make_shared<ZeroCopyBufferRangeData>(
        zcbuf_->MakeClone(offset, length));
  }
  ZeroCopyBuffer* receiver =
      erased_data
          ? static_cast<ZeroCopyBufferRangeData*>(erased_data)->zcbuf_.get()
          : nullptr;
  // Erasing the front shifts the rest down, so the tail to drop then begins at length, not at
  // offset + length. With 10 bytes, offset 3 and length 4, the first Erase leaves 7 bytes and the
  // second drops 3 from position 4, which keeps the original bytes 3 to 6.
  if (offset > 0) zcbuf_->Erase(0, offset, receiver);
  if (length < zcbuf_->size()) {
    zcbuf_->Erase(length, zcbuf_->size() - length, receiver);
  }
  return shared_from_this();
}

// ---------------------------------------------------------------------------
// Helpers.

bool DisjointRangeSet::ComputeOverlap(int64_t start1, int64_t size1,
                                      int64_t start2, int64_t size2,
                                      int64_t* overlap_offset,
                                      int64_t* overlap_len) {
  // On each false return the two outputs stay as the caller left them.
  if (size1 < 0 || size2 < 0) return false;
  int64_t last1, last2;
  // Compares last covered positions instead of ends. Raising a size of 0 to 1 makes it cover its
  // start: (5, 0) against (0, 10) gives last1 = 5, so the ranges meet at 5 with an overlap length
  // of 0. A last position that doesn't fit in int64 counts as no overlap.
  if (__builtin_add_overflow(start1, std::max<int64_t>(size1, 1) - 1, &last1) ||
      __builtin_add_overflow(start2, std::max<int64_t>(size2, 1) - 1, &last2)) {
    return false;
  }
  if (last2 < start1 || start2 > last1) return false;
  *overlap_offset = std::max(start1, start2);
  *overlap_len = std::min(start1 + size1, start2 + size2) - *overlap_offset;
  return true;
}

// Concatenates two pieces, either of which may be null, and picks the one to extend. Both pointers
// are taken by value, so a use count of 1 means that the caller moved its reference in and no
// other holder exists.
DisjointRangeSet::RangeData::Ptr DisjointRangeSet::JoinData(
    RangeData::Ptr first, RangeData::Ptr second) {
  if (!first) return second;
  if (!second) return first;
  // First is extended when it is unshared and second is either shared or no larger. Otherwise
  // first is put in front of second, so of two unshared pieces the larger one is kept and grown.
  if (first.use_count() == 1 &&
      (second.use_count() > 1 || second->Size() <= first->Size())) {
    return first->Append(second.get(), true);
  }
  // If both pieces are shared this is false, and Prepend builds a new object that leaves both
  // untouched.
  const bool second_sole = second.use_count() == 1;
  return second->Prepend(first.get(), second_sole);
}

// Cuts data down to [offset, offset + length). Callers choose the mode by how they pass the
// pointer: moved in, an unshared object is cut in place; copied in, the count is at least 2 and a
// new object comes back while the caller's stays whole.
DisjointRangeSet::RangeData::Ptr DisjointRangeSet::CloneData(
    RangeData::Ptr data, int64_t offset, int64_t length,
    RangeData* erased_data) {
  const bool sole = data.use_count() == 1;
  return data->MakeClone(offset, length, sole, erased_data);
}

// ---------------------------------------------------------------------------
// Adding.

void DisjointRangeSet::Add(int64_t range_start, int64_t range_size,
                           ZeroCopyBuffer::Ptr zcbuf) {
  // A null buffer must become a null RangeData and not a wrapper around null, so that the checks
  // in the other overload can see that data is absent.
  Add(range_start, range_size,
      zcbuf ? std::make_shared<ZeroCopyBufferRangeData>(std::move(zcbuf))
            : RangeData::Ptr());
}

void DisjointRangeSet::Add(int64_t range_start, int64_t range_size,
                           RangeData::Ptr range_data) {
  // Together these demand data exactly when the set stores data. They run before the length test,
  // so a mismatch is fatal even for a range that would be ignored.
  CHECK(!has_data_ || range_data);
  CHECK(has_data_ || !range_data);
  if (range_size < 1) return;
  if (range_start_map_.empty()) {
    range_start_map_.emplace(range_start,
                             std::make_pair(range_size, std::move(range_data)));
    total_range_size_ = range_size;
    return;
  }
  // The first range that starts after range_start. Only its predecessor can reach back over
  // range_start, since stored ranges are kept apart by gaps; everything else that may merge lies
  // from next onwards.
  auto next = range_start_map_.upper_bound(range_start);
  RangeStartMap::iterator cur;
  bool joined_prev = false;
  if (next != range_start_map_.begin()) {
    auto prev = std::prev(next);
    const int64_t prev_start = prev->first;
    const int64_t prev_len = prev->second.first;
    const int64_t prev_end = prev_start + prev_len;
    int64_t overlap_offset = 0, overlap = 0;
    const bool overlaps = ComputeOverlap(prev_start, prev_len, range_start,
                                         range_size, &overlap_offset, &overlap);
    // Touching counts as well as overlapping, or two adjacent entries would be left behind. Only
    // the positions not yet covered are added: (5, 20) onto [0, 10) overlaps by 5 and grows the
    // range by 15.
    if (overlaps || prev_end == range_start) {
      if (!overlaps) overlap = 0;
      prev->second.first += range_size - overlap;
      total_range_size_ += range_size - overlap;
      if (has_data_) {
        const int64_t new_end = range_start + range_size;
        // p counts the old bytes before the new range and s those after it; the new bytes replace
        // what lies between. Adding "XY" at 3 to "0123456789" at 0 gives p = 3 and s = 10 - 5 = 5,
        // so the result is "012" + "XY" + "56789". Either value can be zero or negative, and then
        // that side has nothing to keep.
        const int64_t p = range_start - prev_start;
        const int64_t s = prev_end - new_end;
        RangeData::Ptr prefix, suffix;
        // The old data is needed twice, so the prefix is cut from a copied pointer, which leaves
        // the source whole; only the last use moves it.
        if (p >= 1 && s >= 1) {
          prefix = CloneData(prev->second.second, 0, p, nullptr);
          suffix = CloneData(std::move(prev->second.second), new_end - prev_start,
                             s, nullptr);
        } else if (p >= 1) {
          prefix = CloneData(std::move(prev->second.second), 0, p, nullptr);
        } else if (s >= 1) {
          suffix = CloneData(std::move(prev->second.second), new_end - prev_start,
                             s, nullptr);
        }
        // When the new range covers the old one completely, neither side was cut and the old data
        // is dropped here.
        prev->second.second.reset();
        prev->second.second = JoinData(
            JoinData(std::move(prefix), std::move(range_data)), std::move(suffix));
      }
      cur = prev;
      joined_prev = true;
    }
  }
  if (!joined_prev) {
    bool inserted;
    // A stored range with this same start would have been found as prev. Inserting into a std::map
    // leaves next valid for the merge below.
    std::tie(cur, inserted) = range_start_map_.emplace(
        range_start, std::make_pair(range_size, std::move(range_data)));
    CHECK(inserted);
    total_range_size_ += range_size;
  }
  // Merge forward every range that overlaps or touches the grown one.
  while (next != range_start_map_.end()) {
    // Read again on each pass, because absorbing a range may have moved the end of cur. A range
    // that starts exactly at cur_end is merged too.
    const int64_t cur_end = cur->first + cur->second.first;
    if (next->first > cur_end) break;
    const int64_t next_end = next->first + next->second.first;
    // The part of next that sticks out past cur; 0 when next is swallowed whole. Only those bytes
    // are taken from its data, so where the two overlap the bytes already in cur win.
    const int64_t remaining = next_end > cur_end ? next_end - cur_end : 0;
    if (remaining >= 1) {
      cur->second.first += remaining;
      total_range_size_ += remaining;
      if (has_data_) {
        cur->second.second = JoinData(
            std::move(cur->second.second),
            CloneData(std::move(next->second.second),
                      next->second.first - remaining, remaining, nullptr));
      }
    }
    // The whole of next is taken off because its surviving part was added above. With [0, 10) and
    // [20, 30), adding (5, 20) takes the total from 20 to 35, then 40, then 30, the length of the
    // merged range.
    total_range_size_ -= next->second.first;
    next = range_start_map_.erase(next);
  }
}

void DisjointRangeSet::Add(const DisjointRangeSet& rs) {
  CHECK(!has_data_ || rs.has_data_);
  // Adding a set to itself changes nothing, and the loop would otherwise walk the map that Add is
  // editing.
  if (&rs == this) return;
  for (const auto& [start, entry] : rs.range_start_map_) {
    // The data pointer is copied, so both sets refer to one object until either changes its range;
    // the raised use count then makes that change build a new object.
    Add(start, entry.first, has_data_ ? entry.second : RangeData::Ptr());
  }
}

// ---------------------------------------------------------------------------
// Removing.

void DisjointRangeSet::Erase(int64_t range_start, int64_t range_size,
                             std::vector<RangeData::Ptr>* erased_data) {
  if (range_start_map_.empty() || range_size < 1) return;
  const int64_t end = range_start + range_size;
  // Steps back one entry, because a range that starts before the window may still extend into it.
  auto it = range_start_map_.upper_bound(range_start);
  if (it != range_start_map_.begin()) --it;
  const bool hand_over = has_data_ && erased_data;
  while (it != range_start_map_.end() && it->first < end) {
    const int64_t r_start = it->first;
    const int64_t r_len = it->second.first;
    const int64_t r_end = r_start + r_len;
    int64_t overlap_offset, overlap_len;
    // Fails for a range that was stepped back to but ends before the window.
    if (!ComputeOverlap(r_start, r_len, range_start, range_size,
                        &overlap_offset, &overlap_len)) {
      ++it;
      continue;
    }
    // Taken off once for all the cases below, none of which touches the total again.
    total_range_size_ -= overlap_len;
    if (r_start >= range_start && r_len == overlap_len) {
      // (a) Removed whole: the range's own data object is the erased bytes.
      if (hand_over) erased_data->push_back(std::move(it->second.second));
      it = range_start_map_.erase(it);
      continue;
    }
    // A cut: the receiver gets exactly the removed bytes (shared, not
    // copied) before the range's data is cut.
    if (hand_over) {
      erased_data->push_back(it->second.second->MakeClone(
          overlap_offset - r_start, overlap_len, /*in_place=*/false, nullptr));
    }
    const int64_t right_start = overlap_offset + overlap_len;
    if (r_start >= range_start) {
      // (b) The head goes; the suffix replaces the range.
      const int64_t suffix_len = r_end - right_start;
      // The start is the map key, so the entry has to be replaced; its data is moved out before
      // the erase destroys it. Erasing (0, 4) from [0, 10) leaves 6 positions at 4, with the data
      // cut from offset 4.
      RangeData::Ptr suffix_data;
      if (has_data_) {
        suffix_data = CloneData(std::move(it->second.second), overlap_len,
                                suffix_len, nullptr);
      }
      range_start_map_.erase(it);
      auto [ins, inserted] = range_start_map_.emplace(
          right_start, std::make_pair(suffix_len, std::move(suffix_data)));
      CHECK(inserted);
      it = std::next(ins);
      continue;
    }
    if (r_end > end) {
      // (c) Split: the right part is inserted, the range keeps its left.
      const int64_t right_len = r_end - right_start;
      RangeData::Ptr right_data;
      if (has_data_) {
        // The pointer is copied, not moved, because the left part still needs the object. Erasing
        // (3, 4) from [0, 10) puts [7, 10) here, cut from offset 7, and leaves [0, 3) to the code
        // below.
        right_data = CloneData(it->second.second, right_start - r_start,
                               right_len, nullptr);
      }
      auto [ins, inserted] = range_start_map_.emplace(
          right_start, std::make_pair(right_len, std::move(right_data)));
      CHECK(inserted);
    }
    // (c, d) The range keeps its left part.
    it->second.first = overlap_offset - r_start;
    if (has_data_) {
      it->second.second = CloneData(std::move(it->second.second), 0,
                                    it->second.first, nullptr);
    }
    // After a split this lands on the right part, which starts at end, so the loop stops.
    ++it;
  }
}

void DisjointRangeSet::Erase(const DisjointRangeSet& rs) {
  if (range_start_map_.empty()) return;
  // The loop below would walk the same map it is erasing from.
  if (&rs == this) {
    Clear();
    return;
  }
  // A large `rs` is first restricted to this set's ranges, so the erase
  // loop runs over fewer pieces.
  DisjointRangeSet restricted(false);
  const DisjointRangeSet* source = &rs;
  if (rs.Size() > 10 && rs.Size() > Size()) {
    DisjointRangeSet piece(false);
    for (const auto& [start, entry] : range_start_map_) {
      // MakeClone empties piece first, so one object serves for all rounds. Neither helper set
      // stores data, as only positions matter for erasing.
      rs.MakeClone(&piece, start, entry.first, /*whole_ranges=*/false);
      restricted.Add(piece);
    }
    source = &restricted;
  }
  for (const auto& [start, entry] : source->range_start_map_) {
    if (range_start_map_.empty()) break;
    Erase(start, entry.first, nullptr);
  }
}

void DisjointRangeSet::Intersect(int64_t range_start, int64_t range_size) {
  if (range_start_map_.empty()) return;
  if (range_size < 1) {
    // An empty window keeps nothing.
    Clear();
    return;
  }
  const int64_t end = range_start + range_size;
  auto it = range_start_map_.begin();
  // Ranges that end at or before the window start are dropped whole; touching the window isn't
  // enough to stay.
  while (it != range_start_map_.end() &&
         it->first + it->second.first <= range_start) {
    total_range_size_ -= it->second.first;
    it = range_start_map_.erase(it);
  }
  while (it != range_start_map_.end() && it->first < end) {
    int64_t new_range_start, new_range_size;
    // This must succeed: the loop above removed what ends before the window, and the loop
    // condition excludes what starts after it. The call also fills in the two values used below.
    CHECK(ComputeOverlap(it->first, it->second.first, range_start, range_size,
                         &new_range_start, &new_range_size));
    if (new_range_start == it->first && new_range_size == it->second.first) {
      ++it;
      continue;
    }
    const int64_t r_start = it->first;
    // The difference is negative, so this shrinks the total. For [0, 20) and the window (5, 10) it
    // is 10 - 20, and the data is cut from offset 5 for 10 bytes.
    total_range_size_ += new_range_size - it->second.first;
    RangeData::Ptr data;
    if (has_data_) {
      data = CloneData(std::move(it->second.second), new_range_start - r_start,
                       new_range_size, nullptr);
    }
    // Replaced instead of edited, since the start may have changed. The new start lies within the
    // old range, so no other entry can hold that key.
    range_start_map_.erase(it);
    auto [ins, inserted] = range_start_map_.emplace(
        new_range_start, std::make_pair(new_range_size, std::move(data)));
    CHECK(inserted);
    it = std::next(ins);
  }
  while (it != range_start_map_.end()) {
    total_range_size_ -= it->second.first;
    it = range_start_map_.erase(it);
  }
}

// Works by double subtraction: outside becomes the positions of this set that rs lacks, and
// erasing those leaves the common ones. Going through Erase keeps this set's own data, and outside
// needs none.
void DisjointRangeSet::Intersect(const DisjointRangeSet& rs) {
  if (&rs == this) return;
  DisjointRangeSet outside(false);
  outside.Add(*this);
  outside.Erase(rs);
  Erase(outside);
}

// ---------------------------------------------------------------------------
// Queries.

bool DisjointRangeSet::HasRange(int64_t range_start, int64_t range_size,
                                bool allow_partial) const {
  CHECK_GT(range_size, 0);
  const int64_t end = range_start + range_size;
  auto it = range_start_map_.upper_bound(range_start);
  if (it != range_start_map_.begin()) --it;
  for (; it != range_start_map_.end() && it->first < end; ++it) {
    int64_t offset, len;
    if (!ComputeOverlap(it->first, it->second.first, range_start, range_size,
                        &offset, &len)) {
      continue;
    }
    // The first range that overlaps decides. Ranges never touch, so a window that this one doesn't
    // cover has a gap in it and no later range can complete it: with [0, 10) and [12, 20), the
    // window (5, 10) is false unless allow_partial is set.
    return allow_partial ||
           (it->first <= range_start && it->first + it->second.first >= end);
  }
  return false;
}

// Gaps count towards the length: [5, 10) and [20, 30) give (5, 25), although only 15 positions are
// stored.
std::pair<int64_t, int64_t> DisjointRangeSet::Span() const {
  if (range_start_map_.empty()) return {0, 0};
  const auto& last = *range_start_map_.rbegin();
  const int64_t start = range_start_map_.begin()->first;
  return {start, last.first + last.second.first - start};
}

void DisjointRangeSet::MakeClone(DisjointRangeSet* rs, int64_t range_start,
                                 int64_t range_size, bool whole_ranges) const {
  // A target that stores data can't be filled from a source without it. The target must also be
  // another set, because clearing it would wipe the source.
  CHECK(!rs->has_data_ || has_data_);
  CHECK(rs != this);
  rs->Clear();
  const int64_t end = range_start + range_size;
  auto it = range_start_map_.upper_bound(range_start);
  if (it != range_start_map_.begin()) --it;
  for (; it != range_start_map_.end() && it->first < end; ++it) {
    int64_t offset, len;
    if (!ComputeOverlap(it->first, it->second.first, range_start, range_size,
                        &offset, &len)) {
      continue;
    }
    // Whole ranges share this set's data object by reference.
    if (whole_ranges) {
      rs->Add(it->first, it->second.first,
              rs->has_data_ ? it->second.second : RangeData::Ptr());
    } else if (len >= 1) {
      // The overlap can have length 0, as with the window (5, 0) inside [0, 10), and adds nothing
      // here. CloneData gets a copied pointer, so the data of this const set isn't cut.
      rs->Add(offset, len,
              rs->has_data_
                  ? CloneData(it->second.second, offset - it->first, len, nullptr)
                  : RangeData::Ptr());
    }
  }
}

DisjointRangeSet::Ptr DisjointRangeSet::MakeClone(int64_t range_start,
                                                  int64_t range_size,
                                                  bool whole_ranges,
                                                  bool with_data) const {
  // Asking for data from a set that has none gives a clone without data, which keeps the check in
  // the other overload satisfied.
  auto rs = std::make_shared<DisjointRangeSet>(with_data && has_data_);
  MakeClone(rs.get(), range_start, range_size, whole_ranges);
  return rs;
}

std::queue<std::pair<int64_t, int64_t>> DisjointRangeSet::GetLargestRangeQueue(
    int64_t min_total_length) const {
  // Groups starts by length. The ranges are visited in order of start, so each list is already
  // ascending, and walking the map backwards yields the longest first.
  std::map<int64_t, std::vector<int64_t>> by_length;
  for (const auto& [start, entry] : range_start_map_) {
    by_length[entry.first].push_back(start);
  }
  std::queue<std::pair<int64_t, int64_t>> queue;
  // Wide enough for any number of int64 lengths.
  __int128 sum = 0;
  for (auto it = by_length.rbegin(); it != by_length.rend(); ++it) {
    for (int64_t start : it->second) {
      queue.emplace(start, it->first);
      sum += it->first;
      // Tested after the push, so a set that isn't empty yields at least one range even for a
      // bound of 0. If the bound is never reached, all the ranges are returned.
      if (sum >= min_total_length) return queue;
    }
  }
  return queue;
}

void DisjointRangeSet::GetMemoryUsageByCbufs(
    CbufMemoryUsageTracker* tracker) const {
  if (!has_data_) return;
  for (const auto& [start, entry] : range_start_map_) {
    // The pointer can't be null, as Add refuses a range without data in such a set. The cast
    // relies on the data being ZeroCopyBufferRangeData.
    const ZeroCopyBuffer::Ptr zcbuf =
        static_cast<const ZeroCopyBufferRangeData*>(entry.second.get())->zcbuf();
    zcbuf->GetMemoryUsageByCbufs(tracker);
  }
}

// Drops this set's references to the data; objects that other holders share live on. The total has
// to be reset along with the map.
void DisjointRangeSet::Clear() {
  range_start_map_.clear();
  total_range_size_ = 0;
}

}  // namespace velantra
