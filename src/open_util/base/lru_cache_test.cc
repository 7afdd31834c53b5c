/*
 * Exercises the LRU cache's rules for eviction, replacement, cost, expiry and pinning on small
 * string-to-int caches. Insert returns the entries it pushed out or turned away, so the tests read
 * its result to learn who lost, then use Peek, Size and total_cost to check what stayed. Time
 * comes from a lambda over a local variable, which lets a test move the clock by assignment.
 */
#include "open_util/base/lru_cache.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velantra {
namespace {

using Cache = LRUCache<std::string, int>;

// Keeps the list's order, so comparing the result checks the sequence of entries as well as their
// names.
std::vector<std::string> Keys(const Cache::EntryList& l) {
  std::vector<std::string> out;
  for (const auto& [k, v] : l) out.push_back(k);
  return out;
}

TEST(LRUCacheTest, EvictsLeastRecentlyUsedWhenFull) {
  Cache cache(3);
  EXPECT_TRUE(cache.Insert("a", 1).empty());
  EXPECT_TRUE(cache.Insert("b", 2).empty());
  EXPECT_TRUE(cache.Insert("c", 3).empty());
  auto evicted = cache.Insert("d", 4);
  ASSERT_EQ(evicted.size(), 1u);
  EXPECT_EQ(evicted.front(), std::make_pair(std::string("a"), 1));
  EXPECT_EQ(cache.Size(), 3);
  EXPECT_EQ(cache.Peek("a"), nullptr);
  ASSERT_NE(cache.Peek("d"), nullptr);
  EXPECT_EQ(*cache.Peek("d"), 4);
}

// Reinserting "a" turns the order a, b, c into b, c, a, which is why "d" then pushes out "b". The
// total stays 3 because the old cost of "a" is replaced, not added to.
TEST(LRUCacheTest, ReinsertReplacesValueAndMovesToBack) {
  Cache cache(3);
  cache.Insert("a", 1);
  cache.Insert("b", 2);
  cache.Insert("c", 3);
  auto displaced = cache.Insert("a", 10, false, nullptr, 1);
  ASSERT_EQ(displaced.size(), 1u);
  EXPECT_EQ(displaced.front(), std::make_pair(std::string("a"), 1));
  EXPECT_EQ(*cache.Peek("a"), 10);
  // "b" is now least recently used.
  EXPECT_EQ(Keys(cache.Insert("d", 4)), std::vector<std::string>{"b"});
  EXPECT_EQ(cache.total_cost(), 3);
}

// The predicate sees the stored 5, finds it positive and keeps it. The offered 7 comes back as the
// displaced entry, the out parameter receives 5, and the cost stays 4 instead of becoming 2.
TEST(LRUCacheTest, RetainPredicateKeepsExistingValueAndCost) {
  LRUCache<std::string, int> cache(
      10, INT64_MAX, {}, [](const int& existing, const int&) { return existing > 0; });
  cache.Insert("a", 5, false, nullptr, 4);
  int existing = -1;
  auto displaced = cache.Insert("a", 7, false, &existing, 2);
  ASSERT_EQ(displaced.size(), 1u);
  EXPECT_EQ(displaced.front(), std::make_pair(std::string("a"), 7));
  EXPECT_EQ(existing, 5);
  EXPECT_EQ(*cache.Peek("a"), 5);
  EXPECT_EQ(cache.total_cost(), 4);
}

// After the erase one entry of cost 1 is left, so "c" fits into the capacity of 2 without pushing
// out "b".
TEST(LRUCacheTest, EraseForgetsAnEntry) {
  Cache cache(2);
  cache.Insert("a", 1);
  cache.Insert("b", 2);
  EXPECT_TRUE(cache.Erase("a"));
  EXPECT_FALSE(cache.Erase("a"));
  EXPECT_EQ(cache.total_cost(), 1);
  EXPECT_TRUE(cache.Insert("c", 3).empty());
}

TEST(LRUCacheTest, InsertAtLruEndOfFullCacheEvictsItself) {
  Cache cache(2);
  cache.Insert("a", 1);
  cache.Insert("b", 2);
  // "z" enters at the end that is evicted first, so going from 2 to 3 entries removes "z" itself
  // and leaves "a" and "b" alone.
  auto evicted = cache.Insert("z", 26, /*insert_at_lru_end=*/true);
  EXPECT_EQ(Keys(evicted), std::vector<std::string>{"z"});
  EXPECT_EQ(cache.Size(), 2);
}

TEST(LRUCacheTest, EntriesExpireAtExactlyTheirLifetime) {
  int64_t now = 100;
  Cache cache(100, /*max_entry_age=*/10, [&now] { return now; });
  cache.Insert("old", 1);
  now = 105;
  cache.Insert("young", 2);
  now = 110;
  // At 110 "old" has age 110 - 100 = 10, equal to the lifetime, and goes; "young" has age 5 and
  // stays.
  EXPECT_EQ(Keys(cache.PruneCacheInternal()), std::vector<std::string>{"old"});
  EXPECT_NE(cache.Peek("young"), nullptr);

  // A clock reading of 0 or less disables the age pass for that call.
  now = 0;
  EXPECT_TRUE(cache.PruneCacheInternal().empty());

  // Without a clock nothing expires, whatever the lifetime.
  Cache no_clock(100, 1);
  no_clock.Insert("a", 1);
  EXPECT_TRUE(no_clock.PruneCacheInternal().empty());
}

TEST(LRUCacheTest, PinnedEntriesAreNeverEvicted) {
  int64_t now = 1;
  Cache cache(2, INT64_MAX, [&now] { return now; }, {},
              [](const std::string& k, const int&) { return k[0] == 'p'; });
  cache.Insert("p1", 1);
  cache.Insert("p2", 2);
  cache.Insert("x", 3);
  // Over capacity: only the unpinned entry can go.
  EXPECT_EQ(cache.Size(), 2);
  EXPECT_EQ(cache.Peek("x"), nullptr);
  // All pinned and over capacity: nothing is evicted, the cache stays over.
  auto evicted = cache.Insert("p3", 3);
  EXPECT_TRUE(evicted.empty());
  EXPECT_EQ(cache.Size(), 3);
  EXPECT_EQ(cache.total_cost(), 3);
}

TEST(LRUCacheDeathTest, NonPositiveCapacityIsFatal) {
  EXPECT_DEATH(Cache(0), "max_capacity_ > 0");
}

}  // namespace
}  // namespace velantra
