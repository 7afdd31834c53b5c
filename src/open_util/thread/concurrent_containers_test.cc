/*
 * Checks the concurrent queue and hash map for order, lifetime of values, reuse of nodes and
 * behavior under contention. Single-threaded tests pin down exact thresholds and sizes, using a
 * type that counts its live instances to show when values are destroyed. The stress tests give
 * each value a form that reveals where it came from, record failures in atomics while the threads
 * run, and check the totals after joining them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "open_util/thread/concurrent_hash_map.h"
#include "open_util/thread/concurrent_queue.h"

namespace velantra::thread {
namespace {

// Counts live instances so tests can tell when values are destroyed.
struct Tracked {
  static inline std::atomic<int> live{0};
  explicit Tracked(int v) : value(v) { ++live; }
  // A moved-from object still counts until its own destructor runs. Declaring this constructor
  // also removes the copy constructor, so the containers have to move values in.
  Tracked(Tracked&& o) noexcept : value(o.value) { ++live; }
  ~Tracked() { --live; }
  int value;
};

TEST(ConcurrentQueueTest, FifoAndAccessors) {
  ConcurrentQueue<int> q(100);
  EXPECT_EQ(q.PopFront(), nullptr);
  EXPECT_EQ(q.ValueAccessor(true), nullptr);
  q.PushBack(7);
  EXPECT_EQ(*q.ValueAccessor(false), 7);
  EXPECT_EQ(q.size(), 1);
  for (int i = 8; i < 12; ++i) q.PushBack(i);
  // true reads the front and false the back; neither removes the value.
  EXPECT_EQ(*q.ValueAccessor(true), 7);
  EXPECT_EQ(*q.ValueAccessor(false), 11);
  for (int i = 7; i < 12; ++i) EXPECT_EQ(*q.PopFront(), i);
  EXPECT_EQ(q.PopFront(), nullptr);
  EXPECT_EQ(q.size(), 0);
}

// The threshold itself is still allowed: 100 freed nodes stay on the list, and the 101st empties
// it. The hash map differs, as it collects on reaching its threshold.
TEST(ConcurrentQueueTest, FreeListCollectedOnlyAboveThreshold) {
  ConcurrentQueue<int> q(100);
  for (int i = 0; i < 100; ++i) q.PushBack(i);
  for (int i = 0; i < 100; ++i) q.PopFront();
  EXPECT_EQ(q.freelist_size(), 100);
  ConcurrentQueue<int> q2(100);
  for (int i = 0; i < 101; ++i) q2.PushBack(i);
  for (int i = 0; i < 101; ++i) q2.PopFront();
  EXPECT_EQ(q2.freelist_size(), 0);
}

TEST(ConcurrentQueueTest, ClearAndDestructionDestroyValues) {
  {
    ConcurrentQueue<Tracked> q(100);
    for (int i = 0; i < 5; ++i) q.PushBack(Tracked(i));
    // The temporaries passed to PushBack are gone by now, so only the five queued values count.
    EXPECT_EQ(Tracked::live.load(), 5);
    std::shared_ptr<Tracked> held = q.PopFront();
    {
      // The caller takes the queue's lock around Clear, and the inner scope releases it before the
      // calls that follow.
      ScopedSpinLocker sl(q.lock());
      q.Clear();
    }
    EXPECT_EQ(q.size(), 0);
    EXPECT_EQ(q.PopFront(), nullptr);
    EXPECT_EQ(Tracked::live.load(), 1);  // the popped one, still held
    q.PushBack(Tracked(9));
    int n = 0;
    for (ConcurrentQueue<Tracked>::Iterator it(&q); !it.End(); it.Next()) {
      EXPECT_EQ(it.Value()->value, 9);
      ++n;
    }
    EXPECT_EQ(n, 1);
  }
  // held goes first, being declared after the queue, and the queue's destructor then destroys the
  // value 9 left in it.
  EXPECT_EQ(Tracked::live.load(), 0);
}

TEST(ConcurrentQueueStressTest, ManyProducersAndConsumersKeepPerProducerOrder) {
  ConcurrentQueue<int64_t> q(64);
  constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 20000;
  std::atomic<int> consumed{0};
  std::atomic<bool> order_ok{true};
  std::vector<std::thread> threads;
  std::vector<std::vector<int64_t>> seen(kConsumers);
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      // The producer goes in the upper 32 bits and its index in the lower: producer 2, index 5 is
      // 2 * 2^32 + 5.
      for (int i = 0; i < kPerProducer; ++i) q.PushBack(int64_t{p} << 32 | i);
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      // One slot per producer, starting at -1 so that index 0 passes. Consumers interleave, so
      // order is checked only within what a single consumer receives.
      std::vector<int64_t> last(kProducers, -1);
      while (consumed.load() < kProducers * kPerProducer) {
        // Readers of the front race with the pops.
        if (auto peek = q.ValueAccessor(true); peek && (*peek >> 32) >= kProducers) {
          order_ok = false;
        }
        auto v = q.PopFront();
        // Empty does not mean finished, as the producers may just be behind; only the shared count
        // of 80000 ends the loop.
        if (!v) continue;
        const int p = static_cast<int>(*v >> 32);
        const int64_t i = *v & 0xffffffff;
        if (i <= last[p]) order_ok = false;
        last[p] = i;
        seen[c].push_back(*v);
        ++consumed;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(order_ok.load());
  std::set<int64_t> all;
  for (auto& s : seen) all.insert(s.begin(), s.end());
  // 80000 distinct values mean that none was lost.
  EXPECT_EQ(all.size(), static_cast<size_t>(kProducers * kPerProducer));
  EXPECT_EQ(q.size(), 0);
}

TEST(ConcurrentHashMapTest, InsertFindEraseAndDuplicates) {
  ConcurrentHashMap<int64_t, Tracked> m(200);
  EXPECT_TRUE(m.Insert(1, Tracked(10)));
  EXPECT_FALSE(m.Insert(1, Tracked(11)));  // keeps the old value, drops the new one
  EXPECT_EQ(m.size(), 1);
  EXPECT_EQ(m.Find(1)->value, 10);
  std::shared_ptr<Tracked> held = m.Find(1);
  EXPECT_TRUE(m.Erase(1));
  EXPECT_FALSE(m.Erase(1));
  EXPECT_EQ(m.Find(1), nullptr);
  // The map's reference is gone after the erase, so held is the last owner and its reset must
  // bring live to 0, although one erase is far below the threshold of 200.
  EXPECT_EQ(held->value, 10);  // a found value outlives the erase
  held.reset();
  EXPECT_EQ(Tracked::live.load(), 0);
}

// Nine entries fit in 5 buckets, while ten, twice that number, lead to 11. With 22 entries, twice
// 11, the count is 19.
TEST(ConcurrentHashMapTest, GrowsToNearestPrimeAndShrinksOnlyWhenAllowed) {
  ConcurrentHashMap<int, int> m(200, false);
  EXPECT_EQ(m.bucket_count(), 5u);
  for (int i = 0; i < 9; ++i) m.Insert(i, i);
  EXPECT_EQ(m.bucket_count(), 5u);
  m.Insert(9, 9);
  EXPECT_EQ(m.bucket_count(), 11u);
  for (int i = 10; i < 22; ++i) m.Insert(i, i);
  EXPECT_EQ(m.bucket_count(), 19u);
  for (int i = 0; i < 22; ++i) EXPECT_EQ(*m.Find(i), i);
  for (int i = 0; i < 22; ++i) m.Erase(i);
  // Without permission to shrink, even an empty map keeps its 19 buckets.
  EXPECT_EQ(m.bucket_count(), 19u);

  ConcurrentHashMap<int, int> shrinking(200, true);
  for (int i = 0; i < 22; ++i) shrinking.Insert(i, i);
  EXPECT_EQ(shrinking.bucket_count(), 19u);
  for (int i = 0; i < 13; ++i) shrinking.Erase(i);  // 9 left <= 19 / 2
  EXPECT_EQ(shrinking.bucket_count(), 11u);
  for (int i = 13; i < 22; ++i) EXPECT_EQ(*shrinking.Find(i), i);
}

TEST(ConcurrentHashMapTest, FreeListCollectedAtThresholdAndIteration) {
  ConcurrentHashMap<int, int> m(4);
  for (int i = 0; i < 4; ++i) m.Insert(i, i);
  m.Erase(0);
  m.Erase(1);
  m.Erase(2);
  // Three erased nodes are below the threshold of 4; the fourth erase reaches it and empties the
  // list.
  EXPECT_EQ(m.freelist_size(), 3);
  m.Erase(3);
  EXPECT_EQ(m.freelist_size(), 0);
  for (int i = 0; i < 6; ++i) m.Insert(i, i * 2);
  std::set<int> keys;
  for (ConcurrentHashMap<int, int>::Iterator it(&m); !it.End(); it.Next()) {
    EXPECT_EQ(*it.Value(), it.Key() * 2);
    keys.insert(it.Key());
  }
  EXPECT_EQ(keys, (std::set<int>{0, 1, 2, 3, 4, 5}));
  m.Clear();
  EXPECT_EQ(m.size(), 0);
  EXPECT_EQ(m.Find(3), nullptr);
}

TEST(ConcurrentHashMapStressTest, ConcurrentInsertEraseFindNeverMixesKeys) {
  ConcurrentHashMap<int64_t, int64_t> m(50);
  constexpr int kThreads = 8, kKeys = 512, kRounds = 3000;
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // 7 shares no factor with 512, so a thread visits every key within 512 rounds. As the
        // operation repeats every 3 rounds, each key gets all three operations within 1536 of the
        // 3000 rounds. Thread 1 in round 2 inserts key 145 with value 435.
        const int64_t k = (r * 7 + t * 131) % kKeys;
        switch ((r + t) % 3) {
          case 0: m.Insert(k, k * 3); break;
          case 1: m.Erase(k); break;
          default:
            // A missing key is fine, since another thread may have erased it. A value other than k
            // * 3 would mean that the lookup returned another key's data.
            if (auto v = m.Find(k); v && *v != k * 3) wrong = true;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(wrong.load());
  int64_t n = 0;
  for (ConcurrentHashMap<int64_t, int64_t>::Iterator it(&m); !it.End(); it.Next()) {
    EXPECT_EQ(*it.Value(), it.Key() * 3);
    ++n;
  }
  // After the joins the map is quiet, so walking it must find exactly as many entries as size()
  // reports.
  EXPECT_EQ(n, m.size());
}

}  // namespace
}  // namespace velantra::thread
