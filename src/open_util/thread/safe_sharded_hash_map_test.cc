/*
 * Checks a map split into separately locked shards: what Insert, Erase and Size report, how a
 * lookup can keep its shard locked across later calls, and how pointer keys pick a shard.
 */
#include "open_util/thread/safe_sharded_hash_map.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace velantra::thread {
namespace {

TEST(SafeShardedHashMapTest, InsertEraseAndCount) {
  SafeShardedHashMap<int64_t, std::string, 8> map(5);
  EXPECT_TRUE(map.Insert(1, "one"));
  EXPECT_FALSE(map.Insert(1, "uno"));
  EXPECT_EQ(1, map.Size());
  std::string value;
  EXPECT_TRUE(map.LookupLocked(1, &value, false).first);
  EXPECT_EQ("one", value);
  EXPECT_FALSE(map.Erase(2));
  EXPECT_TRUE(map.Erase(1));
  EXPECT_EQ(0, map.Size());
  int visits = 0;
  map.VisitElements([&](const int64_t&, const std::string&) { ++visits; });
  EXPECT_EQ(0, visits);
}

TEST(SafeShardedHashMapTest, LookupThenInsertHoldsTheShard) {
  SafeShardedHashMap<int64_t, int, 8> map(5);
  std::atomic<bool> other_done{false};
  // Declared outside the block so that join comes after found is destroyed; joining inside would
  // wait forever for a thread blocked on the shard.
  std::thread other;
  {
    auto found = map.LookupLocked(3, nullptr, true);
    ASSERT_FALSE(found.first);
    // The last argument is true because found already holds the shard.
    EXPECT_TRUE(map.Insert(3, 30, true));
    // Key 11 shares shard 3: the other writer waits for the locker.
    other = std::thread([&] {
      map.Insert(11, 110);
      other_done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(other_done.load());
    EXPECT_TRUE(map.Erase(3, true));
  }
  other.join();
  EXPECT_TRUE(other_done.load());
  EXPECT_EQ(1, map.Size());
}

struct Obj {
  char bytes[600];
};

TEST(SafeShardedHashMapTest, PointerKeysDropLowAddressBits) {
  using Map = SafeShardedHashMap<std::shared_ptr<Obj>, bool, 16>;
  auto at = [](uintptr_t addr) {
    // The addresses are made up, so the deleter must do nothing.
    return std::shared_ptr<Obj>(reinterpret_cast<Obj*>(addr), [](Obj*) {});
  };
  // The expected indexes fit address / 512 modulo 16 shards: 4096 gives 8, 5120 gives 10, and
  // 12288 gives 24, which wraps to 8.
  EXPECT_EQ(8, Map::ShardIndex(at(4096)));
  EXPECT_EQ(10, Map::ShardIndex(at(5120)));
  EXPECT_EQ(8, Map::ShardIndex(at(12288)));
}

}  // namespace
}  // namespace velantra::thread
