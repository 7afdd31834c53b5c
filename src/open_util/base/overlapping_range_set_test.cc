/*
 * Exercises OverlappingRangeSet with hand-built cases for anchors, duplicates, empty sets, type
 * limits and the overlap rule, and with a seeded random run against a plain list. Query results
 * become multisets of (start, length) before comparison, because FindOverlapping promises no
 * order. The random run judges overlap with the set's own Overlaps, so its expectations rest on
 * OverlapRule, which pins that rule with fixed numbers.
 */
#include "open_util/base/overlapping_range_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace velantra {
namespace {

using Set = OverlappingRangeSet<long>;
using Range = std::pair<long, long>;

// A multiset, so that two stored ranges with equal start and length count twice, and a result that
// drops or repeats one of them compares unequal.
std::multiset<Range> Ranges(const std::vector<Set::IteratorPtr>& its) {
  std::multiset<Range> out;
  for (const auto& it : its) {
    auto [start, length, payload] = it->Value();
    out.emplace(start, length);
  }
  return out;
}

TEST(OverlappingRangeSetTest, FindsOverlapsThroughTheAnchor) {
  Set set;
  auto a = set.Add(0, 10);
  auto b = set.Add(5, 10);
  // Range a ends at position 9 and b at 14, so position 12 is covered by b alone, while 8 below
  // lies in both.
  EXPECT_EQ(Ranges(set.FindOverlapping(12, 1, true)), (std::multiset<Range>{{5, 10}}));
  EXPECT_EQ(Ranges(set.FindOverlapping(8, 1, true)),
            (std::multiset<Range>{{0, 10}, {5, 10}}));
  EXPECT_TRUE(set.FindOverlapping(20, 5, true).empty());
  EXPECT_EQ(set.FindOverlapping(8, 1, false).size(), 1u);

  // A long range is found through a short one that starts inside it.
  Set nested;
  nested.Add(0, 100);
  nested.Add(10, 10);
  EXPECT_EQ(Ranges(nested.FindOverlapping(50, 10, true)),
            (std::multiset<Range>{{0, 100}}));
  EXPECT_EQ(Ranges(nested.FindOverlapping(50, 10, false)),
            (std::multiset<Range>{{0, 100}}));

  // Erasing a must also remove it from b's partner set, or the next query could still reach it
  // through b. The length sum drops from 20 to 10.
  set.Erase(a);
  EXPECT_EQ(Ranges(set.FindOverlapping(0, 20, true)), (std::multiset<Range>{{5, 10}}));
  EXPECT_EQ(set.Size(), 1);
  EXPECT_EQ(set.sum_range_length(), 10);
}

TEST(OverlappingRangeSetTest, DuplicatesKeepInsertionOrder) {
  Set set;
  auto payload1 = std::make_shared<Set::ZeroCopyBufferRangeData>(
      ZeroCopyBuffer::FromString("first"));
  auto payload2 = std::make_shared<Set::ZeroCopyBufferRangeData>(
      ZeroCopyBuffer::FromString("second"));
  set.Add(3, 4, payload1);
  set.Add(3, 4, payload2);
  EXPECT_EQ(set.FindOverlapping(3, 1, true).size(), 2u);
  auto found = set.Find(3, 4);
  // Payloads compare as pointers, so this checks that the very object passed in comes back. A
  // multimap keeps equal keys in insertion order, hence payload1 first.
  EXPECT_EQ(std::get<2>(found->Value()), payload1);
  auto next = set.Begin()->Next();
  EXPECT_EQ(std::get<2>(next->Value()), payload2);
  EXPECT_TRUE(next->Next()->AtEnd());
  // Start 3 exists, but the two-argument Find also wants the length to match, and 5 is not 4.
  EXPECT_TRUE(set.Find(3, 5)->AtEnd());
  EXPECT_TRUE(set.Find(4)->AtEnd());
  EXPECT_FALSE(set.Find(3)->AtEnd());
  EXPECT_EQ(set.sum_range_length(), 8);
  set.Clear();
  EXPECT_TRUE(set.Empty());
  EXPECT_EQ(set.sum_range_length(), 0);
}

TEST(OverlappingRangeSetTest, EmptySetIterators) {
  Set set;
  // With nothing stored the first position is also the end, so AtBeginning and AtEnd hold together
  // and neither Next nor Prev has anywhere to go.
  EXPECT_TRUE(set.Begin()->IsEqual(*set.End()));
  EXPECT_TRUE(set.Begin()->AtBeginning());
  EXPECT_TRUE(set.Begin()->AtEnd());
  EXPECT_DEATH(set.Begin()->Next(), "Check failed: !AtEnd\\(\\)");
  EXPECT_DEATH(set.End()->Prev(), "Check failed: !AtBeginning\\(\\)");
  EXPECT_TRUE(set.FindOverlapping(0, 10, true).empty());
}

// Random adds, erases and queries against a brute-force list.
template <typename T>
void CheckAgainstBruteForce(T base) {
  OverlappingRangeSet<T> set;
  std::vector<std::pair<typename OverlappingRangeSet<T>::IteratorPtr, std::pair<T, T>>> live;
  // The fixed seed makes each run repeat the same steps, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int step = 0; step < 3000; ++step) {
    const int op = rng() % 10;
    // About half the steps add, a fifth erase and the rest query. An empty list forces an add,
    // which also keeps the modulo by live.size() below from dividing by zero.
    if (op < 5 || live.empty()) {
      const T start = base + rng() % 500;
      const T length = rng() % 60;  // 0 included: covers its start
      live.push_back({set.Add(start, length), {start, length}});
    } else if (op < 7) {
      const size_t i = rng() % live.size();
      // Positions handed out many steps ago are still usable here, because multimap iterators
      // survive the insertion and removal of other nodes.
      set.Erase(live[i].first);
      live.erase(live.begin() + i);
    } else {
      // Stored ranges reach base + 557 at most (start 499, length 59), so query starts up to base
      // + 559 also probe beyond all of them.
      const T start = base + rng() % 560;
      const T length = rng() % 40;
      std::multiset<std::pair<T, T>> want, got;
      for (const auto& [it, r] : live) {
        if (OverlappingRangeSet<T>::Overlaps(r.first, r.second, start, length)) {
          want.insert(r);
        }
      }
      for (const auto& it : set.FindOverlapping(start, length, true)) {
        auto [s, l, p] = it->Value();
        got.emplace(s, l);
      }
      ASSERT_EQ(got, want) << "query " << start << "+" << length;
      // Which overlapping range comes back is left open, so only the count is checked.
      EXPECT_EQ(set.FindOverlapping(start, length, false).size(),
                want.empty() ? 0u : 1u);
      EXPECT_EQ(set.HasOverlapping(start, length), !want.empty());
    }
  }
  EXPECT_EQ(set.Size(), static_cast<int64_t>(live.size()));
  // Then by value only: Insert, and EraseFirstOverlapping against the model.
  std::multiset<std::pair<T, T>> model;
  for (const auto& [it, r] : live) model.insert(r);
  // The second half erases by value, which would leave these saved positions dangling, so they are
  // dropped first.
  live.clear();
  for (int step = 0; step < 2000; ++step) {
    const T start = base + rng() % 560;
    const T length = rng() % 40;
    if (rng() % 3 == 0) {
      set.Insert(start, length);
      model.emplace(start, length);
      continue;
    }
    std::multiset<std::pair<T, T>> want;
    for (const auto& r : model) {
      if (OverlappingRangeSet<T>::Overlaps(r.first, r.second, start, length)) want.insert(r);
    }
    T s = 0, l = 0;
    typename OverlappingRangeSet<T>::RangeDataPtrConst payload;
    ASSERT_EQ(set.EraseFirstOverlapping(start, length, &s, &l, &payload), !want.empty());
    if (want.empty()) continue;
    ASSERT_TRUE(want.contains({s, l})) << "query " << start << "+" << length;
    // Erasing through find removes one copy; erasing by value would remove all equal ranges and
    // put the model out of step with the set.
    model.erase(model.find({s, l}));
    ASSERT_EQ(set.Size(), static_cast<int64_t>(model.size()));
  }
  std::multiset<std::pair<T, T>> left;
  // Walks the whole set through Next, so a wrong range left behind shows up even if no query
  // touched it.
  for (auto it = set.Begin(); !it->AtEnd(); it = it->Next()) {
    auto [s, l, p] = it->Value();
    left.emplace(s, l);
  }
  EXPECT_EQ(left, model);
}

TEST(OverlappingRangeSetTest, AgreesWithBruteForce) {
  // Base -250 gives starts from -250 to 249, so the signed run crosses zero.
  CheckAgainstBruteForce<long>(-250);
  CheckAgainstBruteForce<unsigned long>(1000);
}

TEST(OverlappingRangeSetTest, RangesAtTheTypeLimitsAreFound) {
  constexpr long kMax = std::numeric_limits<long>::max();
  Set top;
  // Start plus length does not fit in a long here, yet the last covered position, kMax itself,
  // does, so the range is valid and must be found.
  top.Add(kMax, 1);
  EXPECT_EQ(Ranges(top.FindOverlapping(kMax, 1, true)),
            (std::multiset<Range>{{kMax, 1}}));
  EXPECT_EQ(top.FindOverlapping(kMax, 0, false).size(), 1u);
  // A query whose last position wraps overlaps nothing.
  EXPECT_TRUE(top.FindOverlapping(kMax - 5, 10, true).empty());

  OverlappingRangeSet<unsigned long> utop;
  utop.Add(~0UL, 1);
  EXPECT_EQ(utop.FindOverlapping(~0UL, 1, true).size(), 1u);
}

TEST(OverlappingRangeSetTest, RangesThatOverlapNothingAreNoAnchor) {
  // Neither a negative length nor a wrapping one links to partners, so the
  // scan must go past them to find the long range below.
  for (long odd_length : {-5L, std::numeric_limits<long>::max()}) {
    SCOPED_TRACE(odd_length);
    Set set;
    set.Add(0, 100);
    set.Add(10, odd_length);
    EXPECT_EQ(Ranges(set.FindOverlapping(50, 10, true)),
              (std::multiset<Range>{{0, 100}}));
    EXPECT_EQ(Ranges(set.FindOverlapping(50, 10, false)),
              (std::multiset<Range>{{0, 100}}));
    // A range added later links to the long one and anchors the next scan.
    set.Add(50, 10);
    // Position 55 lies in [50, 60) and in [0, 100), and the odd range must not appear.
    EXPECT_EQ(Ranges(set.FindOverlapping(55, 1, true)),
              (std::multiset<Range>{{0, 100}, {50, 10}}));
  }
}

TEST(OverlappingRangeSetTest, OverlapRule) {
  // [0, 10) ends at 9, so a range starting at 10 only touches it, while one starting at 9 shares a
  // position.
  EXPECT_FALSE(Set::Overlaps(0, 10, 10, 5));
  EXPECT_TRUE(Set::Overlaps(0, 10, 9, 5));
  EXPECT_TRUE(Set::Overlaps(5, 0, 0, 10));
  EXPECT_FALSE(Set::Overlaps(0, -1, 0, 10));
  // The last position would wrap round to 6, inside [0, 10), but a wrapping range counts as
  // overlapping nothing.
  EXPECT_FALSE(OverlappingRangeSet<unsigned long>::Overlaps(~0UL - 2, 10, 0, 10));
}

}  // namespace
}  // namespace velantra
