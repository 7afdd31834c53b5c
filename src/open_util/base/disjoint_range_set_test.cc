/*
 * Checks the range set through tables of small cases, comparing the stored ranges, and for sets
 * with data their bytes, with the expected result. Make and AddBytes build the sets, while Of and
 * DataOf turn them back into plain vectors and check internal consistency on the way. The later
 * tests repeat edits on shared data to show that other holders of the same bytes don't see the
 * change.
 */
#include "open_util/base/disjoint_range_set.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velantra {
namespace {

using Ranges = std::vector<std::pair<int64_t, int64_t>>;  // (start, length)

DisjointRangeSet Make(const Ranges& ranges) {
  DisjointRangeSet set;
  for (auto [start, len] : ranges) set.Add(start, len);
  return set;
}

// Reads out the ranges and also compares the running total with the real sum of lengths, so each
// comparison made through Of covers the bookkeeping of the edit before it.
Ranges Of(const DisjointRangeSet& set) {
  Ranges out;
  __int128 total = 0;
  for (const auto& [start, entry] : set.range_start_map()) {
    out.emplace_back(start, entry.first);
    total += entry.first;
  }
  EXPECT_EQ(total, set.total_range_size());
  return out;
}

// Ranges and the bytes each one holds.
using DataRanges = std::vector<std::pair<int64_t, std::string>>;

// For sets built with data only, since each entry's pointer is dereferenced. It also checks that
// the data is exactly as long as its range, which would expose a cut that changed one but not the
// other.
DataRanges DataOf(const DisjointRangeSet& set) {
  DataRanges out;
  for (const auto& [start, entry] : set.range_start_map()) {
    auto* data = static_cast<const DisjointRangeSet::ZeroCopyBufferRangeData*>(
        entry.second.get());
    EXPECT_EQ(data->Size(), entry.first);
    out.emplace_back(start, data->zcbuf()->ToString());
  }
  return out;
}

// Takes the range length from the string, so range and data agree from the start.
void AddBytes(DisjointRangeSet* set, int64_t start, const std::string& bytes) {
  set->Add(start, bytes.size(), ZeroCopyBuffer::FromString(bytes));
}

TEST(DisjointRangeSetTest, AddMergesOverlappingAndTouchingRanges) {
  struct Case {
    Ranges initial;
    std::pair<int64_t, int64_t> add;
    Ranges want;
  };
  // Covers touching on either side, a range already contained, a bridge between two ranges, and a
  // new range that swallows three. (11, 2) stays apart because 10 is below 11 and 13 is below 20.
  // Lengths of 0 and -4 must change nothing.
  const std::vector<Case> cases = {
      {{{0, 10}}, {10, 10}, {{0, 20}}},
      {{{0, 10}}, {5, 3}, {{0, 10}}},
      {{{0, 10}, {20, 10}}, {10, 10}, {{0, 30}}},
      {{{0, 10}, {20, 10}}, {5, 20}, {{0, 30}}},
      {{{0, 10}, {20, 10}}, {11, 2}, {{0, 10}, {11, 2}, {20, 10}}},
      {{{10, 5}, {20, 5}, {30, 5}}, {0, 100}, {{0, 100}}},
      {{{10, 5}}, {0, 10}, {{0, 15}}},
      {{{0, 10}}, {3, 0}, {{0, 10}}},
      {{{0, 10}}, {3, -4}, {{0, 10}}},
  };
  for (const Case& c : cases) {
    DisjointRangeSet set = Make(c.initial);
    set.Add(c.add.first, c.add.second);
    EXPECT_EQ(Of(set), c.want) << c.add.first << "+" << c.add.second;
  }
}

TEST(DisjointRangeSetTest, EraseAndIntersectCutRanges) {
  struct Case {
    Ranges initial;
    std::pair<int64_t, int64_t> window;
    Ranges erased, intersected;
  };
  // Each window is used for both operations, whose results together make up the initial set. The
  // window (10, 10) lies exactly in a gap, so it erases nothing and keeps nothing; an empty window
  // does likewise.
  const std::vector<Case> cases = {
      {{{0, 20}}, {5, 10}, {{0, 5}, {15, 5}}, {{5, 10}}},
      {{{5, 5}}, {0, 20}, {}, {{5, 5}}},
      {{{0, 10}, {20, 10}}, {5, 20}, {{0, 5}, {25, 5}}, {{5, 5}, {20, 5}}},
      {{{0, 10}, {20, 10}}, {10, 10}, {{0, 10}, {20, 10}}, {}},
      {{{0, 10}}, {0, 0}, {{0, 10}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window.first << "+" << c.window.second);
    DisjointRangeSet erased = Make(c.initial);
    erased.Erase(c.window.first, c.window.second);
    EXPECT_EQ(Of(erased), c.erased);
    DisjointRangeSet intersected = Make(c.initial);
    intersected.Intersect(c.window.first, c.window.second);
    EXPECT_EQ(Of(intersected), c.intersected);
  }
}

TEST(DisjointRangeSetTest, SetOperationsAgreeWithTheRestrictionStep) {
  DisjointRangeSet base = Make({{0, 1000}});
  // Erase of a set switches to its restricted copy only above 10 ranges, so 10 stays just below
  // the limit while 11 and 40 take the other path.
  for (int n : {10, 11, 40}) {
    DisjointRangeSet holes;
    for (int i = 0; i < n; ++i) holes.Add(i * 20, 5);
    DisjointRangeSet set = Make({{0, 1000}});
    set.Erase(holes);
    DisjointRangeSet want = Make({{0, 1000}});
    // The expected value comes from erasing one window at a time, which never uses the restriction
    // step.
    for (int i = 0; i < n; ++i) want.Erase(i * 20, 5);
    EXPECT_EQ(Of(set), Of(want)) << n;

    DisjointRangeSet kept = Make({{0, 1000}});
    // The holes all lie inside [0, 1000), so the intersection must equal them. What is outside
    // them is also n ranges, so the second erase within Intersect crosses the same limit.
    kept.Intersect(holes);
    EXPECT_EQ(Of(kept), Of(holes)) << n;
  }
  DisjointRangeSet disjoint = Make({{0, 10}});
  // The two ranges touch at 10 but share no position, so nothing may survive.
  disjoint.Intersect(Make({{10, 10}}));
  EXPECT_TRUE(disjoint.Empty());
  EXPECT_EQ(disjoint.total_range_size(), 0);
}

TEST(DisjointRangeSetTest, Queries) {
  const DisjointRangeSet whole = Make({{0, 20}});
  const DisjointRangeSet gap = Make({{0, 10}, {12, 8}});
  EXPECT_TRUE(whole.HasRange(5, 10));
  // The window [5, 15) meets both ranges, but the gap at 10 to 12 keeps either from covering it;
  // partial overlap is enough in the next check.
  EXPECT_FALSE(gap.HasRange(5, 10));
  EXPECT_TRUE(gap.HasRange(5, 10, true));
  EXPECT_FALSE(whole.HasRange(25, 5));
  // [10, 12) is exactly the gap, so even a partial match must fail at both edges.
  EXPECT_FALSE(gap.HasRange(10, 2, true));
  EXPECT_DEATH(whole.HasRange(0, 0), "range_size > 0");

  EXPECT_EQ(Make({{5, 5}, {20, 10}}).Span(), std::make_pair(int64_t{5}, int64_t{25}));
  EXPECT_EQ(DisjointRangeSet().Span(), std::make_pair(int64_t{0}, int64_t{0}));

  const DisjointRangeSet four = Make({{0, 5}, {10, 20}, {40, 10}, {60, 10}});
  // The 20 positions at 10 fall short of 25, so one range of length 10 follows; of the two with
  // that length, the one at 40 wins by its lower start.
  auto q = four.GetLargestRangeQueue(25);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q.front(), std::make_pair(int64_t{10}, int64_t{20}));
  q.pop();
  EXPECT_EQ(q.front(), std::make_pair(int64_t{40}, int64_t{10}));
  // A bound of 0 still yields the longest range, as the sum is tested after each push.
  EXPECT_EQ(four.GetLargestRangeQueue(0).size(), 1u);
  EXPECT_EQ(four.GetLargestRangeQueue(1000).size(), 4u);
  // Lengths near the int64 limit: their sum must not wrap below the bound.
  const DisjointRangeSet huge =
      Make({{INT64_MIN, INT64_MAX - 5}, {0, INT64_MAX - 10}, {INT64_MAX - 5, 1}});
  // The longest range alone is 5 short of the bound and the second one passes it. In 64 bits that
  // sum would wrap to a negative number and the third range would be queued as well.
  EXPECT_EQ(huge.GetLargestRangeQueue(INT64_MAX).size(), 2u);

  // Covers ranges that only touch, a single shared position, a size of 0 that counts as its start,
  // a negative size, and a range whose last position doesn't fit in int64.
  int64_t off = -1, len = -1;
  EXPECT_FALSE(DisjointRangeSet::ComputeOverlap(0, 10, 10, 5, &off, &len));
  EXPECT_TRUE(DisjointRangeSet::ComputeOverlap(0, 10, 9, 5, &off, &len));
  EXPECT_EQ(std::make_pair(off, len), std::make_pair(int64_t{9}, int64_t{1}));
  EXPECT_TRUE(DisjointRangeSet::ComputeOverlap(5, 0, 0, 10, &off, &len));
  EXPECT_EQ(std::make_pair(off, len), std::make_pair(int64_t{5}, int64_t{0}));
  EXPECT_FALSE(DisjointRangeSet::ComputeOverlap(0, -1, 0, 10, &off, &len));
  EXPECT_FALSE(DisjointRangeSet::ComputeOverlap(INT64_MAX - 1, 5, 0, 10, &off, &len));

  DisjointRangeSet clone;
  // The window is [3, 13), so [0, 5) gives (3, 2) and [10, 30) gives (10, 3). The same clone is
  // filled again below, which also shows that its old content is cleared.
  four.MakeClone(&clone, 3, 10, /*whole_ranges=*/false);
  EXPECT_EQ(Of(clone), (Ranges{{3, 2}, {10, 3}}));
  four.MakeClone(&clone, 3, 10, /*whole_ranges=*/true);
  EXPECT_EQ(Of(clone), (Ranges{{0, 5}, {10, 20}}));
}

TEST(DisjointRangeSetTest, DataFollowsMergesAndCuts) {
  struct Case {
    DataRanges initial;
    std::pair<int64_t, std::string> add;
    DataRanges want;
  };
  // Where old and new ranges overlap, the new bytes must win. In the fifth case "XYZW" covers
  // positions 1 to 4, so it replaces "b" and "e", and only "a" and "f" remain from the old ranges.
  const std::vector<Case> cases = {
      {{{0, "abcd"}}, {2, "XY"}, {{0, "abXY"}}},
      {{{0, "0123456789"}}, {3, "XY"}, {{0, "012XY56789"}}},
      {{{0, "abcd"}}, {4, "ef"}, {{0, "abcdef"}}},
      {{{2, "cd"}}, {0, "ab"}, {{0, "abcd"}}},
      {{{0, "ab"}, {4, "ef"}}, {1, "XYZW"}, {{0, "aXYZWf"}}},
      {{{0, "ab"}, {10, "kl"}}, {5, "f"}, {{0, "ab"}, {5, "f"}, {10, "kl"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.add.second);
    DisjointRangeSet set(true);
    for (const auto& [start, bytes] : c.initial) AddBytes(&set, start, bytes);
    AddBytes(&set, c.add.first, c.add.second);
    EXPECT_EQ(DataOf(set), c.want);
  }
  DisjointRangeSet with_data(true), without(false);
  // The length of 0 in the second check and the empty source in the third show that the data rules
  // are enforced before there is anything to add.
  EXPECT_DEATH(with_data.Add(0, 5), "!has_data_ \\|\\| range_data");
  EXPECT_DEATH(without.Add(0, 0, ZeroCopyBuffer::FromString("x")),
               "has_data_ \\|\\| !range_data");
  EXPECT_DEATH(with_data.Add(without), "!has_data_ \\|\\| rs.has_data_");
}

TEST(DisjointRangeSetTest, EraseHandsOverExactlyTheRemovedBytes) {
  struct Case {
    std::pair<int64_t, int64_t> window;
    DataRanges kept;
    std::vector<std::string> removed;
  };
  // Stored: [0,10) "0123456789" and [20,25) "klmno".
  const std::vector<Case> cases = {
      {{3, 4}, {{0, "012"}, {7, "789"}, {20, "klmno"}}, {"3456"}},  // split
      {{0, 4}, {{4, "456789"}, {20, "klmno"}}, {"0123"}},           // head
      {{8, 14}, {{0, "01234567"}, {22, "mno"}}, {"89", "kl"}},      // tail, head
      {{0, 25}, {}, {"0123456789", "klmno"}},                       // whole
  };
  // Unshared data may be cut in place, while shared data has to be cut into new objects; both ways
  // must give the same kept and removed bytes.
  for (bool shared : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.window.first << "+" << c.window.second
                                      << (shared ? " shared" : ""));
      DisjointRangeSet set(true);
      AddBytes(&set, 0, "0123456789");
      AddBytes(&set, 20, "klmno");
      // A second set sharing the data objects must not see the erase.
      DisjointRangeSet other(true);
      // Copies the data pointers, so each object now has two holders.
      if (shared) other.Add(set);
      std::vector<DisjointRangeSet::RangeData::Ptr> erased;
      // One object is expected for each stored range that lost positions, in order of start: the
      // window [8, 22) takes "89" from the first and "kl" from the second.
      set.Erase(c.window.first, c.window.second, &erased);
      EXPECT_EQ(DataOf(set), c.kept);
      std::vector<std::string> removed;
      for (const auto& d : erased) {
        removed.push_back(
            static_cast<DisjointRangeSet::ZeroCopyBufferRangeData*>(d.get())
                ->zcbuf()->ToString());
      }
      EXPECT_EQ(removed, c.removed);
      if (shared) {
        EXPECT_EQ(DataOf(other), (DataRanges{{0, "0123456789"}, {20, "klmno"}}));
      }
    }
  }
}

TEST(DisjointRangeSetTest, SharedDataIsNeverChangedInPlace) {
  auto bytes = ZeroCopyBuffer::FromString("abcdef");
  DisjointRangeSet a(true);
  // Here the buffer itself has a second holder, apart from the data object that b comes to share
  // below.
  a.Add(0, 6, bytes);  // the caller keeps a reference to the buffer
  DisjointRangeSet b(true);
  b.Add(a);
  // Turns a into "abXYef", which the window [1, 5) then cuts to "bXYe". Both b and the caller's
  // buffer must still read "abcdef".
  AddBytes(&a, 2, "XY");
  a.Intersect(1, 4);
  EXPECT_EQ(DataOf(a), (DataRanges{{1, "bXYe"}}));
  EXPECT_EQ(DataOf(b), (DataRanges{{0, "abcdef"}}));
  EXPECT_EQ(bytes->ToString(), "abcdef");

  auto clone = b.MakeClone(1, 3, /*whole_ranges=*/false, /*with_data=*/true);
  EXPECT_EQ(DataOf(*clone), (DataRanges{{1, "bcd"}}));
  // The source has data, but the clone was asked to go without it.
  EXPECT_FALSE(b.MakeClone(0, 10, false, /*with_data=*/false)->has_data());

  // Both sets report to one tracker. The 3 bytes of the clone lie in the block that b already
  // reported, so the total stays 6 and not 9.
  CbufMemoryUsageTracker tracker;
  b.GetMemoryUsageByCbufs(&tracker);
  clone->GetMemoryUsageByCbufs(&tracker);
  EXPECT_EQ(tracker.num_blocks(), 1);  // the clone shares the block
  EXPECT_EQ(tracker.total_bytes(), 6);
}

}  // namespace
}  // namespace velantra
