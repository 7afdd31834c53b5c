/*
 * Tests resolution against a resolver that only stores each question, so a test decides when, in
 * what order and whether an id is answered. A test starts a request, waits until the expected
 * number of questions is pending, and then releases them one by one through Answer. Results travel
 * back through promises, because the callback runs on the manager's runner and not on the test's
 * thread.
 */
#include "tolvane/server/paxos/resolve_manager.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "open_util/thread/event_driver.h"
#include "open_util/thread/thread_id.h"
#include "tolvane/server/paxos/component_context.h"
#include "tolvane/server/paxos/proposer/proposer_testing.h"

DECLARE_int64(tolvane_paxos_resolve_timeout_ms);

namespace velantra::tolvane::server_paxos {
namespace {

using testing::TestEndpoint;

// A resolver whose answers the test hands out.
class ResolveManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ed_ = std::make_shared<thread::EventDriver>(2, "rm");
    auto params = std::make_shared<PaxosControllerParams>();
    params->node_id = 1;
    params->cluster_id = 7;
    // Called from the manager's runner while the test thread reads the same lists, hence the lock.
    params->resolve_node_cb = [this](int64_t id, PaxosControllerParams::EndpointCb cb) {
      std::lock_guard<std::mutex> l(mu_);
      asked_.push_back(id);
      pending_.emplace_back(id, std::move(cb));
    };
    params_ = params;
    auto ctx = std::make_shared<ComponentContext>();
    ctx->params_getter = [this] { return params_; };
    ctx->ed_getter = [this] { return ed_; };
    rm_ = std::make_shared<ResolveManager>(ctx);
  }
  void TearDown() override {
    // The manager goes before the lock is taken, because a resolver call still under way needs mu_
    // to return.
    rm_.reset();
    std::lock_guard<std::mutex> l(mu_);
    pending_.clear();
  }
  // Answers the pending request of node id (null when it does not resolve).
  void Answer(int64_t id, bool resolves) {
    // The callback is moved out under the lock but run after it is released, so mu_ is not held
    // while the manager's code runs.
    PaxosControllerParams::EndpointCb cb;
    {
      std::lock_guard<std::mutex> l(mu_);
      // Takes the oldest question for the id, so two calls for a repeated id answer its two
      // questions in the order asked.
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->first == id) {
          cb = std::move(it->second);
          pending_.erase(it);
          break;
        }
      }
    }
    // Fails the test if the id has no question pending.
    ASSERT_TRUE(cb);
    cb(resolves ? TestEndpoint(id) : nullptr);
  }
  size_t Pending() {
    std::lock_guard<std::mutex> l(mu_);
    return pending_.size();
  }

  // Puts back the deadline flag that one of the tests shortens.
  gflags::FlagSaver saver_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<const PaxosControllerParams> params_;
  std::shared_ptr<ResolveManager> rm_;
  std::mutex mu_;
  std::vector<int64_t> asked_;
  std::vector<std::pair<int64_t, PaxosControllerParams::EndpointCb>> pending_;
};

TEST_F(ResolveManagerTest, OneAnswerAfterEveryIdWithNullForUnresolved) {
  std::promise<std::shared_ptr<const ResolveManager::ResultMap>> p;
  std::atomic<int> calls{0};
  // Four entries but three distinct ids: four questions are expected and three map entries.
  rm_->Resolve(std::make_shared<std::vector<int64_t>>(std::vector<int64_t>{5, 3, 9, 3}),
               [&](std::shared_ptr<const ResolveManager::ResultMap> map) {
                 EXPECT_TRUE(rm_->runner()->IsWorkerThread(thread::ThreadId::Self()));
                 // A promise can be set only once, so an extra call is just counted here and
                 // caught by the final check.
                 if (++calls == 1) p.set_value(map);
               });
  ASSERT_TRUE(testing::WaitUntil([&] { return Pending() == 4; }));
  Answer(3, true);
  Answer(9, false);
  Answer(3, false);  // the first answer for an id wins
  auto f = p.get_future();
  // Three of four answers are in and 5 is still open, so nothing may be delivered yet.
  EXPECT_NE(f.wait_for(std::chrono::milliseconds(50)), std::future_status::ready);
  Answer(5, true);
  auto map = f.get();
  ASSERT_EQ(map->size(), 3u);
  EXPECT_TRUE(map->at(3));
  EXPECT_FALSE(map->at(9));
  EXPECT_TRUE(map->at(5));
  // Leaves time for a wrong second call to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(ResolveManagerTest, ViewLeavesTheSpareOutAndEmptyListAnswersAtOnce) {
  auto view = std::make_shared<ViewDescriptor>();
  for (int64_t id : {1, 2, 3}) view->add_node_ids(id);
  view->set_target_view_size(3);
  // Node 4 is only the spare, so it must be neither asked about nor present in the map.
  view->set_spare_node_id(4);
  std::promise<void> p;
  rm_->ResolveView(view, [&](auto map) {
    EXPECT_EQ(map->size(), 3u);
    EXPECT_EQ(map->count(4), 0u);
    p.set_value();
  });
  ASSERT_TRUE(testing::WaitUntil([&] { return Pending() == 3; }));
  for (int64_t id : {1, 2, 3}) Answer(id, true);
  p.get_future().wait();
  // Nobody calls Answer for this request; it has to complete without the resolver.
  std::promise<size_t> empty;
  rm_->Resolve(std::make_shared<std::vector<int64_t>>(),
               [&](auto map) { empty.set_value(map->size()); });
  EXPECT_EQ(empty.get_future().get(), 0u);
}

TEST_F(ResolveManagerTest, DeadlineAnswersForASilentResolver) {
  // Set before Resolve, since the operation reads the flag when it starts.
  FLAGS_tolvane_paxos_resolve_timeout_ms = 50;
  std::promise<std::shared_ptr<const ResolveManager::ResultMap>> p;
  rm_->Resolve(std::make_shared<std::vector<int64_t>>(std::vector<int64_t>{1, 2}),
               [&](auto map) { p.set_value(map); });
  ASSERT_TRUE(testing::WaitUntil([&] { return Pending() == 2; }));
  // One of the two answers stays out, so only the deadline can complete the request; the answer
  // that did arrive must survive it.
  Answer(1, true);
  auto map = p.get_future().get();
  EXPECT_TRUE(map->at(1));
  EXPECT_FALSE(map->at(2));
  // The late answer goes nowhere.
  Answer(2, true);
}

TEST_F(ResolveManagerTest, DestroyedManagerAnswersNothing) {
  std::atomic<int> calls{0};
  rm_->Resolve(std::make_shared<std::vector<int64_t>>(std::vector<int64_t>{1}),
               [&](auto) { ++calls; });
  ASSERT_TRUE(testing::WaitUntil([&] { return Pending() == 1; }));
  rm_.reset();
  // The stored callback outlives the manager. Calling it must neither reach the destroyed
  // operation nor deliver a result.
  Answer(1, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace velantra::tolvane::server_paxos
