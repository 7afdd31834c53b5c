/*
 * Runs the manager against a fake owner, with the test thread acting as the server by calling the
 * callback the manager registered. Manager work happens on the event driver, so the tests poll
 * with WaitFor for what should happen and sleep briefly before checking that something did not.
 * Deliveries are collected as strings under the fixture's mutex, and owner calls under the owner's
 * own.
 */
#include "tolvane/client/key_watch_dedup_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace velantra::tolvane::client {
namespace {

using Value = ClientInterface::Value;

Value Buf(const std::string& s) {
  auto b = std::make_shared<ZeroCopyBuffer>(0);
  b->Append(s);
  return b;
}

// Records the server watches asked of it; the test plays the server.
class FakeOwner : public KeyWatchDedupManagerOwner {
 public:
  void WatchKeyInl(const std::string& key, int64_t, ClientInterface::WatchKeyCallback notify_cb, bool always_notify,
                   int64_t watch_id, std::function<void()> done_cb) override {
    std::lock_guard<std::mutex> l(mu);
    watches.push_back(watch_id);
    // The manager must force the first answer even though the watcher that triggers it passes
    // false.
    EXPECT_TRUE(always_notify);
    server_cb = std::move(notify_cb);
    // Runs with mu held, so a done_cb must not call back into this owner; the tests pass an empty
    // one.
    if (done_cb) done_cb();
  }
  void CancelWatchKeyInl(int64_t watch_id) override {
    std::lock_guard<std::mutex> l(mu);
    cancels.push_back(watch_id);
  }
  // Hands out a copy, so the test invokes the callback without holding mu.
  ClientInterface::WatchKeyCallback ServerCb() {
    std::lock_guard<std::mutex> l(mu);
    return server_cb;
  }
  std::mutex mu;
  std::vector<int64_t> watches, cancels;
  ClientInterface::WatchKeyCallback server_cb;
};

// Sleeps 2000 times 2 ms at most, about 4 seconds, then lets one last call decide. The predicate
// must take the locks it needs itself.
bool WaitFor(const std::function<bool()>& pred) {
  for (int i = 0; i < 2000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return pred();
}

class DedupTest : public ::testing::Test {
 protected:
  void Watch(int64_t id, int64_t known, bool always) {
    manager->WatchKey(
        "k", known,
        [this, id](Value v, int64_t version) {
          std::lock_guard<std::mutex> l(mu);
          // Watcher 2 receiving "a" at version 5 is recorded as "2:a@5".
          seen.push_back(std::to_string(id) + ":" + (v ? v->MakeAccessor()->FetchString(-1) : "null") + "@" +
                         std::to_string(version));
        },
        always, id, [] {});
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> l(mu);
    return seen;
  }
  // Holds the manager's runner until the returned promise is set.
  std::shared_ptr<std::promise<void>> Block() {
    auto p = std::make_shared<std::promise<void>>();
    auto f = p->get_future().share();
    ed->Add([f] { f.wait(); });
    return p;
  }

  std::shared_ptr<thread::EventDriver> ed = std::make_shared<thread::EventDriver>(1, "dedup_test");
  FakeOwner owner;
  // Declared after ed and owner, so it is destroyed before the owner it points to.
  std::unique_ptr<KeyWatchDedupManager> manager = std::make_unique<KeyWatchDedupManager>(ed, &owner);
  std::mutex mu;
  std::vector<std::string> seen;
};

TEST_F(DedupTest, WatchersShareOneServerWatchAndTheCache) {
  Watch(2, -1, false);
  ASSERT_TRUE(WaitFor([&] { return owner.ServerCb() != nullptr; }));
  owner.ServerCb()(Buf("a"), 5);
  // A later watcher is served from the cache, subject to its known version.
  Watch(3, -1, false);
  // Already knows version 5, so it adds no entry yet; the three awaited below come from watchers
  // 2, 3 and 5.
  Watch(4, 5, false);
  Watch(5, 5, true);
  ASSERT_TRUE(WaitFor([&] { return Seen().size() == 3; }));
  owner.ServerCb()(Buf("b"), 6);
  // An older or repeated version is not fanned out.
  owner.ServerCb()(Buf("old"), 6);
  // Version 6 reaches all four watchers, and 3 + 4 = 7. Had "old" been fanned out as well, there
  // would be more.
  ASSERT_TRUE(WaitFor([&] { return Seen().size() == 7; }));
  auto s = Seen();
  // Fan-out walks an unordered map, so the order of arrival is not fixed.
  std::sort(s.begin(), s.end());
  EXPECT_EQ(s, (std::vector<std::string>{"2:a@5", "2:b@6", "3:a@5", "3:b@6", "4:b@6", "5:a@5", "5:b@6"}));
  {
    std::lock_guard<std::mutex> l(owner.mu);
    EXPECT_EQ(owner.watches, std::vector<int64_t>{2});
  }
  // The server watch goes with the last watcher.
  for (int64_t id : {2, 3, 4}) manager->CancelWatchKey(id);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::lock_guard<std::mutex> l(owner.mu);
    EXPECT_TRUE(owner.cancels.empty());
  }
  manager->CancelWatchKey(5);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> l(owner.mu);
    return owner.cancels.size() == 1;
  }));
  // Watcher 5 asks for the cancel, but the server watch still bears the id of watcher 2, which set
  // it up.
  EXPECT_EQ(owner.cancels[0], 2);
  // The key's state is erased before the owner is called, so it is already gone once the cancel is
  // seen.
  EXPECT_TRUE(manager->GetAllWatchedKeys().empty());
}

TEST_F(DedupTest, WatchCancelWatchKeepsTheServerWatch) {
  Watch(2, -1, false);
  ASSERT_TRUE(WaitFor([&] { return owner.ServerCb() != nullptr; }));
  // Keeps the queued cancel from running until watcher 3 has joined, which fixes the order under
  // test.
  auto gate = Block();
  manager->CancelWatchKey(2);
  Watch(3, -1, false);
  gate->set_value();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard<std::mutex> l(owner.mu);
  EXPECT_TRUE(owner.cancels.empty());
  // Watcher 3 joins the server watch that is already there, so no second one is requested.
  EXPECT_EQ(owner.watches, std::vector<int64_t>{2});
}

}  // namespace
}  // namespace velantra::tolvane::client
