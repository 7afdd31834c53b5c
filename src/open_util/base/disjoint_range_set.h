// A set of half-open int64 ranges that never overlap and never touch.
// Adding merges overlapping or touching ranges into one; erasing and
// intersecting cut and split them. A set built with data keeps, for every
// range, a RangeData object whose bytes stand for the range's positions in
// order; merges, cuts and splits join, cut and split the data too. Data
// objects are shared by reference and changed in place only while the party
// changing them holds the only reference (copy on write).
//
// No lock: the owner serialises every call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <queue>
#include <utility>
#include <vector>

#include "open_util/base/contiguous_buffer.h"
#include "open_util/base/zero_copy_buffer.h"

namespace velantra {

class DisjointRangeSet {
 public:
  using Ptr = std::shared_ptr<DisjointRangeSet>;

  // Bytes standing for the positions of one range. Always owned by a
  // shared_ptr: in-place operations return a new reference to the object.
  class RangeData : public std::enable_shared_from_this<RangeData> {
   public:
    using Ptr = std::shared_ptr<RangeData>;

    virtual ~RangeData() = default;
    // This object's bytes followed by other's. `in_place`: the caller holds
    // the only reference to this object, which may then change itself.
    virtual Ptr Append(const RangeData* other, bool in_place) = 0;
    // Other's bytes followed by this object's.
    virtual Ptr Prepend(const RangeData* other, bool in_place) = 0;
    // Bytes [offset, offset + length). In place, the bytes cut away go to
    // `erased_data` when given.
    virtual Ptr MakeClone(int64_t offset, int64_t length, bool in_place,
                          RangeData* erased_data) = 0;
    virtual int64_t Size() const = 0;
  };

  // RangeData over a ZeroCopyBuffer (bytes shared, never copied).
  class ZeroCopyBufferRangeData : public RangeData {
   public:
    explicit ZeroCopyBufferRangeData(ZeroCopyBuffer::Ptr zcbuf)
        : zcbuf_(std::move(zcbuf)) {}

    Ptr Append(const RangeData* other, bool in_place) override;
    Ptr Prepend(const RangeData* other, bool in_place) override;
    Ptr MakeClone(int64_t offset, int64_t length, bool in_place,
                  RangeData* erased_data) override;
    int64_t Size() const override { return zcbuf_->size(); }

    const ZeroCopyBuffer::Ptr& zcbuf() const { return zcbuf_; }

   private:
    // True when this object may change its buffer.
    bool SoleOwner(bool in_place) const {
      return in_place && zcbuf_.use_count() == 1;
    }

    ZeroCopyBuffer::Ptr zcbuf_;
  };

  // start -> (length, data).
  using RangeStartMap =
      std::map<int64_t, std::pair<int64_t, RangeData::Ptr>>;

  explicit DisjointRangeSet(bool has_data = false) : has_data_(has_data) {}

  // Adds a range (lengths below 1 are ignored). A set with data needs data
  // for every range; a set without data takes none.
  void Add(int64_t range_start, int64_t range_size) {
    Add(range_start, range_size, RangeData::Ptr());
  }
  void Add(int64_t range_start, int64_t range_size,
           RangeData::Ptr range_data);
  void Add(int64_t range_start, int64_t range_size, ZeroCopyBuffer::Ptr zcbuf);
  void Add(const DisjointRangeSet& rs);

  // Removes positions. With data and `erased_data`, one object per stored
  // range that lost positions is appended, holding exactly the removed
  // bytes (a range removed whole hands over its own object).
  void Erase(int64_t range_start, int64_t range_size,
             std::vector<RangeData::Ptr>* erased_data = nullptr);
  void Erase(const DisjointRangeSet& rs);

  // Keeps only the positions inside the window (or inside `rs`).
  void Intersect(int64_t range_start, int64_t range_size);
  void Intersect(const DisjointRangeSet& rs);

  bool HasRange(int64_t range_start, int64_t range_size,
                bool allow_partial = false) const;
  // (start of the first range, end of the last - that start); (0, 0) when
  // empty.
  std::pair<int64_t, int64_t> Span() const;

  // Fills `rs` with the part of this set within the window; with
  // `whole_ranges` every overlapping range is taken whole.
  void MakeClone(DisjointRangeSet* rs, int64_t range_start,
                 int64_t range_size, bool whole_ranges) const;
  Ptr MakeClone(int64_t range_start, int64_t range_size, bool whole_ranges,
                bool with_data) const;

  // (start, length) pairs, longest first (ties by start), until their
  // lengths sum to at least `min_total_length`.
  std::queue<std::pair<int64_t, int64_t>> GetLargestRangeQueue(
      int64_t min_total_length) const;

  void GetMemoryUsageByCbufs(CbufMemoryUsageTracker* tracker) const;
  void Clear();

  // Whether [start1, start1 + size1) and [start2, start2 + size2) share a
  // position (a size of 0 covers its start), and the overlap.
  static bool ComputeOverlap(int64_t start1, int64_t size1, int64_t start2,
                             int64_t size2, int64_t* overlap_offset,
                             int64_t* overlap_len);

  const RangeStartMap& range_start_map() const { return range_start_map_; }
  int64_t Size() const { return range_start_map_.size(); }
  bool Empty() const { return range_start_map_.empty(); }
  __int128 total_range_size() const { return total_range_size_; }
  bool has_data() const { return has_data_; }

 private:
  static RangeData::Ptr JoinData(RangeData::Ptr first, RangeData::Ptr second);
  static RangeData::Ptr CloneData(RangeData::Ptr data, int64_t offset,
                                  int64_t length, RangeData* erased_data);

  const bool has_data_;
  RangeStartMap range_start_map_;
  __int128 total_range_size_ = 0;
};

}  // namespace velantra
