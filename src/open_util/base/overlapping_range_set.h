// A set of ranges over positions of type T (long or unsigned long) that may
// overlap freely, each with an optional payload. Every stored range keeps the
// set of stored ranges overlapping it, so FindOverlapping visits only the
// ranges starting inside the query plus one anchor's partners instead of
// every range that starts before the query.
//
// Ranges are never merged, cut or changed. No lock: the owner serialises
// every call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "open_util/base/zero_copy_buffer.h"

namespace velantra {

class OverlappingRangeSetBase {
 public:
  // Payload base class.
  class RangeData {
   public:
    virtual ~RangeData() = default;
  };

  class ZeroCopyBufferRangeData : public RangeData {
   public:
    explicit ZeroCopyBufferRangeData(ZeroCopyBuffer::PtrConst zcbuf)
        : zcbuf_(std::move(zcbuf)) {}
    ZeroCopyBuffer::PtrConst zcbuf() const { return zcbuf_; }

   private:
    ZeroCopyBuffer::PtrConst zcbuf_;
  };
};

template <typename T>
class OverlappingRangeSet : public OverlappingRangeSetBase {
 private:
  struct RangeState;
  // States are held in the map nodes: one allocation per range.
  using RangeStartMap = std::multimap<T, RangeState>;
  using MapIter = typename RangeStartMap::iterator;

 public:
  using SumType =
      std::conditional_t<std::is_signed_v<T>, __int128, unsigned __int128>;
  using RangeDataPtrConst = std::shared_ptr<const RangeData>;

  class Iterator {
   public:
    using Ptr = std::shared_ptr<Iterator>;

    Iterator(const OverlappingRangeSet* set, MapIter iter)
        : set_(set), iter_(iter) {}

    bool AtBeginning() const { return iter_ == set_->range_start_map_.begin(); }
    bool AtEnd() const { return iter_ == set_->range_start_map_.end(); }
    Ptr Next() const;
    Ptr Prev() const;
    // (start, length, payload).
    std::tuple<T, T, RangeDataPtrConst> Value() const;
    bool IsEqual(const Iterator& other) const {
      return set_ == other.set_ && iter_ == other.iter_;
    }

   private:
    friend class OverlappingRangeSet;
    const OverlappingRangeSet* set_;
    MapIter iter_;
  };
  using IteratorPtr = typename Iterator::Ptr;

  OverlappingRangeSet() = default;
  OverlappingRangeSet(const OverlappingRangeSet&) = delete;
  OverlappingRangeSet& operator=(const OverlappingRangeSet&) = delete;

  IteratorPtr Add(T start, T length, RangeDataPtrConst payload = nullptr);
  // Add without handing out an iterator (one allocation less).
  void Insert(T start, T length, RangeDataPtrConst payload = nullptr);
  void Erase(const IteratorPtr& iter);
  // The first range (in map order) with exactly this start and length.
  IteratorPtr Find(T start, T length) const;
  // The first range with exactly this start.
  IteratorPtr Find(T start) const;
  // Stored ranges overlapping [start, start + length) (a length of 0 covers
  // its start), in no particular order; at most one unless `find_all`.
  std::vector<IteratorPtr> FindOverlapping(T start, T length,
                                           bool find_all) const;
  // FindOverlapping(start, length, false) without building its result.
  bool HasOverlapping(T start, T length) const;
  // Erases the range FindOverlapping(start, length, false) would return and
  // gives its start, length and payload; false when there is none.
  bool EraseFirstOverlapping(T start, T length, T* erased_start, T* erased_length,
                             RangeDataPtrConst* erased_payload);
  IteratorPtr Begin() const;
  IteratorPtr End() const;
  void Clear();

  int64_t Size() const { return range_start_map_.size(); }
  bool Empty() const { return range_start_map_.empty(); }
  SumType sum_range_length() const { return sum_range_length_; }

  // The overlap rule of DisjointRangeSet::ComputeOverlap for T.
  static bool Overlaps(T start1, T length1, T start2, T length2);

 private:
  struct RangeStartMapIteratorHash {
    std::size_t operator()(const MapIter& it) const {
      return std::hash<const void*>()(&it->second);
    }
  };
  using IterSet = std::unordered_set<MapIter, RangeStartMapIteratorHash>;

  struct RangeState {
    T length;
    RangeDataPtrConst payload;
    IterSet overlapping_iterator_set;
  };

  // Candidate positions overlapping the query.
  std::vector<MapIter> FindOverlappingIters(T start, T length,
                                            bool find_all) const;
  // The position FindOverlappingIters(start, length, false) would give, or
  // the end.
  MapIter FindFirstOverlappingIter(T start, T length) const;
  // Where a backward scan for overlaps of the query starts; the map's
  // beginning when nothing can overlap it.
  MapIter ScanEnd(T start, T length) const;
  MapIter InsertState(T start, T length, RangeDataPtrConst payload);
  void EraseIter(MapIter iter);

  // Mutable so that const queries can hand out positions that Erase takes.
  mutable RangeStartMap range_start_map_;
  SumType sum_range_length_ = 0;
};

extern template class OverlappingRangeSet<long>;
extern template class OverlappingRangeSet<unsigned long>;

}  // namespace velantra
