/*
 * Drives the queue through a manual runner, so that dispatches happen only when a test asks for
 * them. A test adds requests made by the recorder, calls Run to let the queue execute what it
 * admits, then compares the recorded names and the slot counters with the expected ones. Executed
 * requests keep their slots until Finish calls their stored done callback, which lets a test hold
 * the queue full at will. Completion updates the counters at once, but the dispatch that follows
 * needs another Run. Tests that depend on elapsed time pass in their own time, replace the clock
 * or sleep.
 */
#include "util/qos/qos_queue.h"

#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "open_util/base/monotonic_time.h"
#include "open_util/misc/metrics_exporter.h"
#include "open_util/thread/test_runner.h"

namespace velantra::qos {
namespace {

using Principal = QoSQueue::Principal;
using Request = QoSQueue::Request;

// Records what the queue runs: the name of each executed request in order,
// and the done callbacks still to be called.
struct Recorder {
  std::vector<std::string> executed;
  std::vector<std::string> dropped;
  // As long as a callback sits here its request counts as executing, so leaving it unfinished is
  // how tests keep slots occupied.
  std::map<std::string, std::function<void()>> done;
  std::map<std::string, std::function<void()>> release;

  // The callbacks capture this recorder by address, so it must outlive them. Assigning a fresh
  // Recorder to the same object is fine, because the address stays the same.
  std::shared_ptr<Request> Make(const std::string& name, double slots = 1.0) {
    auto r = std::make_shared<Request>();
    r->num_slots = slots;
    r->execute_cb = [this, name](std::function<void()> done_cb, std::function<void()> rel) {
      executed.push_back(name);
      done[name] = std::move(done_cb);
      // An empty release callback is not stored, so release.count(name) tells whether the queue
      // passed a usable one.
      if (rel) release[name] = std::move(rel);
    };
    r->drop_cb = [this, name] { dropped.push_back(name); };
    return r;
  }

  // Moves the callback out and erases it before the call, so a second Finish with the same name
  // fails instead of completing the request twice. The assertion leaves only this function; the
  // calling test goes on.
  void Finish(const std::string& name) {
    auto it = done.find(name);
    ASSERT_NE(it, done.end()) << name;
    auto cb = std::move(it->second);
    done.erase(it);
    cb();
  }
};

class QoSQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { runner_ = std::make_shared<thread::ManualRunner>(); }

  std::unique_ptr<QoSQueue> MakeQueue(QoSQueue::Params params = QoSQueue::Params()) {
    // The lambda reads threshold_ at each call, so the queue sees the fixture's current value
    // rather than a copy made here.
    return std::make_unique<QoSQueue>(runner_, [this] { return threshold_; }, std::move(params));
  }

  // Divides by 1000 to get the microseconds that the queue's now_usecs arguments expect.
  int64_t Now() { return MonotonicTime::Now() / 1000; }
  void Run() { runner_->RunReady(); }

  int32_t threshold_ = 2;
  std::shared_ptr<thread::ManualRunner> runner_;
  // Fixture members outlive the queue, which is local to each test body, so drop callbacks run by
  // the queue's destructor still find a live recorder.
  Recorder rec_;
};

TEST_F(QoSQueueTest, PrincipalRegistryAndGroups) {
  auto queue = MakeQueue();
  auto a = queue->AddPrincipal("a", 1, 1, 7);
  // The name matches, so the existing principal comes back and the new priority 5, weight 9 and id
  // 8 are all ignored; the lookups below confirm that id 8 was not registered.
  auto again = queue->AddPrincipal("a", 5, 9, 8, 3.0, /*ignore_if_already_exists=*/true);
  EXPECT_EQ(again, a);
  EXPECT_EQ(a->priority(), 1);
  EXPECT_EQ(queue->LookupPrincipal(7), a);
  EXPECT_EQ(queue->LookupPrincipal(8), nullptr);
  auto b = queue->AddPrincipal("b", 1, 2, -1, 0.0, false, 0);
  EXPECT_EQ(queue->LookupPrincipal("b"), b);
  // The principal added with id -1 can be found by name, but -1 does not become a key.
  EXPECT_EQ(queue->LookupPrincipal(-1), nullptr);
  EXPECT_EQ(b->ScaledWeight(), 2);  // scale factor 0 acts as 1
  EXPECT_EQ(queue->AddDeadlockEquivalenceGroup("g0"), 0);
  EXPECT_EQ(queue->AddDeadlockEquivalenceGroup("g1"), 1);
  EXPECT_EQ(queue->AddDeadlockEquivalenceGroup("g0"), 0);
  auto names = queue->ListAllPrincipals();
  EXPECT_EQ(names.size(), 2u);
}

TEST_F(QoSQueueTest, AdmitsOnlyUpToTheThreshold) {
  auto queue = MakeQueue();
  auto p = queue->AddPrincipal("p", 1, 1);
  for (const char* n : {"r1", "r2", "r3"}) p->AddRequest(rec_.Make(n), Now());
  Run();
  EXPECT_EQ(rec_.executed, (std::vector<std::string>{"r1", "r2"}));
  // With r1 and r2 executing, the 2 slots in use are no longer below the threshold of 2, so r3
  // waits. Pending is 3 because it covers the two executing requests plus the queued one.
  EXPECT_EQ(queue->NumQueued(), 1);
  EXPECT_DOUBLE_EQ(queue->NumSlotsInUse(), 2.0);
  EXPECT_DOUBLE_EQ(queue->NumSlotsPending(), 3.0);
  rec_.Finish("r1");
  Run();
  EXPECT_EQ(rec_.executed.back(), "r3");
  rec_.Finish("r2");
  rec_.Finish("r3");
  Run();
  EXPECT_EQ(queue->NumRequestsExecuting(), 0);
  EXPECT_DOUBLE_EQ(queue->NumSlotsInUse(), 0.0);
  EXPECT_DOUBLE_EQ(queue->NumSlotsPending(), 0.0);
  EXPECT_EQ(queue->NumRequestsCompleted(60), 3);
}

TEST_F(QoSQueueTest, WeightsShareDispatchesAndPriorityComesFirst) {
  threshold_ = 1;
  auto queue = MakeQueue();
  auto light = queue->AddPrincipal("light", 1, 1);
  auto heavy = queue->AddPrincipal("heavy", 1, 3);
  // Keep the queue busy so both stay backlogged from the start.
  auto blocker = queue->AddPrincipal("blocker", 1, 1);
  // Takes the single slot, so the 80 requests added next pile up and the first choice between
  // light and heavy is made with both queues full.
  blocker->AddRequest(rec_.Make("block"), Now());
  Run();
  for (int i = 0; i < 40; ++i) {
    light->AddRequest(rec_.Make("l" + std::to_string(i)), Now());
    heavy->AddRequest(rec_.Make("h" + std::to_string(i)), Now());
  }
  std::string last = "block";
  int l = 0, h = 0;
  // Each round frees the one slot and lets exactly one request in, so the last name recorded is
  // the choice made in that round. Heavy needs about 30 of its 40 requests, so neither principal
  // runs dry.
  for (int i = 0; i < 40; ++i) {
    rec_.Finish(last);
    Run();
    last = rec_.executed.back();
    (last[0] == 'l' ? l : h)++;
  }
  // Weights 1 and 3 split 40 dispatches into 10 and 30. The tolerance of 4 allows one dispatch
  // either way: 11 and 29 differ from the ratio by 4, while 12 and 28 would differ by 8 and fail.
  EXPECT_NEAR(h, 3 * l, 4) << "light " << l << " heavy " << h;

  // A higher priority always goes first.
  auto urgent = queue->AddPrincipal("urgent", 2, 1);
  // Light and heavy still have requests waiting from much earlier, yet the newcomer with priority
  // 2 overtakes them.
  urgent->AddRequest(rec_.Make("u"), Now());
  rec_.Finish(last);
  Run();
  EXPECT_EQ(rec_.executed.back(), "u");
}

TEST_F(QoSQueueTest, OversizedRequestRunsAloneWithTheThresholdsSlots) {
  auto queue = MakeQueue();
  auto p = queue->AddPrincipal("p", 1, 1);
  p->AddRequest(rec_.Make("small"), Now());
  p->AddRequest(rec_.Make("big", 5.0), Now());
  Run();
  // One slot is still free here, but big asks for 5 and has to wait until nothing else is
  // executing.
  EXPECT_EQ(rec_.executed, std::vector<std::string>{"small"});
  rec_.Finish("small");
  Run();
  EXPECT_EQ(rec_.executed.back(), "big");
  // The charge is cut from 5 to the threshold of 2, in the pending count too. Completion must give
  // back the same 2, or the count below would not return to 0.
  EXPECT_DOUBLE_EQ(queue->NumSlotsInUse(), 2.0);
  EXPECT_DOUBLE_EQ(queue->NumSlotsPending(), 2.0);
  rec_.Finish("big");
  EXPECT_DOUBLE_EQ(queue->NumSlotsPending(), 0.0);
}

TEST_F(QoSQueueTest, MinimumExecutingSlotsBypassTheThreshold) {
  threshold_ = 1;
  auto queue = MakeQueue();
  auto other = queue->AddPrincipal("other", 1, 1);
  other->AddRequest(rec_.Make("o"), Now());
  Run();
  auto p = queue->AddPrincipal("p", 1, 1, -1, /*min_num_executing=*/2.0);
  // The other principal already fills the threshold of 1. p1 and p2 run anyway, as they bring p up
  // to its minimum of 2 slots; p3 gets no such help and stays queued. That makes 1 + 2 = 3 slots
  // in use.
  for (const char* n : {"p1", "p2", "p3"}) p->AddRequest(rec_.Make(n), Now());
  Run();
  EXPECT_EQ(rec_.executed, (std::vector<std::string>{"o", "p1", "p2"}));
  EXPECT_DOUBLE_EQ(queue->NumSlotsInUse(), 3.0);
}

TEST_F(QoSQueueTest, RetransmittedRpcRunsOnlyItsLastCopy) {
  threshold_ = 1;
  auto queue = MakeQueue();
  auto p = queue->AddPrincipal("p", 1, 1);
  // Occupies the only slot, so that both copies are in the queue at the same time. A copy that was
  // already executing would be a different case.
  p->AddRequest(rec_.Make("first"), Now());
  Run();
  net::ProtoRpcId id;
  id.set_incarnation_id(1);
  id.set_request_id(2);
  auto copy1 = rec_.Make("copy1");
  copy1->rpc_id = id;
  auto copy2 = rec_.Make("copy2");
  copy2->rpc_id = id;
  p->AddRequest(copy1, Now());
  p->AddRequest(copy2, Now());
  rec_.Finish("first");
  Run();
  EXPECT_EQ(rec_.dropped, std::vector<std::string>{"copy1"});
  EXPECT_EQ(rec_.executed.back(), "copy2");
}

TEST_F(QoSQueueTest, RefusesBadRequestsWithTheirDropCallback) {
  auto queue = MakeQueue();
  auto p = queue->AddPrincipal("p", 1, 1);
  // No group was added to this queue, so even id 0 is unknown.
  p->AddRequest(rec_.Make("no_group"), Now(), /*deadlock_equivalence_group_id=*/0);
  p->AddRequest(rec_.Make("zero", 0.0), Now());
  Run();
  EXPECT_EQ(rec_.dropped, (std::vector<std::string>{"no_group", "zero"}));
  EXPECT_TRUE(rec_.executed.empty());
  // Refused requests must not leave a trace in the counters, or the queue would wait for work that
  // does not exist.
  EXPECT_EQ(queue->NumQueued(), 0);
}

TEST_F(QoSQueueTest, StalledGroupGetsOneForcedDispatch) {
  threshold_ = 1;
  auto queue = MakeQueue();
  const int32_t g = queue->AddDeadlockEquivalenceGroup("g");
  auto holder = queue->AddPrincipal("holder", 1, 1);
  const int64_t t0 = Now();
  holder->AddRequest(rec_.Make("hold"), t0);
  auto p = queue->AddPrincipal("p", 1, 1);
  // Both requests belong to the group and are blocked by hold, which is outside the group and does
  // not finish during the test.
  p->AddRequest(rec_.Make("g1"), t0, g);
  p->AddRequest(rec_.Make("g2"), t0, g);
  Run();
  EXPECT_EQ(rec_.executed, std::vector<std::string>{"hold"});
  // Half a second without progress is too short to count as a stall, while the two seconds passed
  // below are enough. Passing the time as an argument avoids a real wait.
  queue->MaybeExecuteRequests(t0 + 500 * 1000);
  Run();
  EXPECT_EQ(rec_.executed.size(), 1u);
  queue->MaybeExecuteRequests(t0 + 2000 * 1000);
  Run();
  // g1 runs although hold already fills the threshold, so two requests now execute under a limit
  // of 1.
  EXPECT_EQ(rec_.executed, (std::vector<std::string>{"hold", "g1"}));
  // The group has an executing request now: no second forced dispatch.
  queue->MaybeExecuteRequests(t0 + 4000 * 1000);
  Run();
  EXPECT_EQ(rec_.executed.size(), 2u);
}

TEST_F(QoSQueueTest, HoldingRequestHoldsLaterExecutionsUntilReleased) {
  // Room for all three requests, so anything that does not run is kept back by the hold and not by
  // the threshold.
  threshold_ = 10;
  auto queue = MakeQueue();
  auto p = queue->AddPrincipal("p", 1, 1);
  auto holding = rec_.Make("hold");
  holding->hold_execution = true;
  p->AddRequest(holding, Now());
  p->AddRequest(rec_.Make("next1"), Now());
  p->AddRequest(rec_.Make("next2"), Now());
  Run();
  EXPECT_EQ(rec_.executed, std::vector<std::string>{"hold"});
  EXPECT_DOUBLE_EQ(queue->NumSlotsInUse(), 3.0);  // held ones count as executing
  ASSERT_TRUE(rec_.release.count("hold"));
  rec_.release["hold"]();
  Run();
  EXPECT_EQ(rec_.executed, (std::vector<std::string>{"hold", "next1", "next2"}));
}

// Held executions were dispatched and occupy slots: removing their principal,
// or dropping it altogether, must not strand them, or the slots stay in use.
TEST_F(QoSQueueTest, HeldExecutionsSurviveTheirPrincipal) {
  threshold_ = 10;
  auto queue = MakeQueue();
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "principal destroyed" : "principal removed");
    // Starts the second round with empty records; otherwise names from the first round would spoil
    // the comparisons.
    rec_ = Recorder();
    // The name is free again in the second round because Remove took the first principal out of
    // the registry.
    auto p = queue->AddPrincipal("p", 1, 1);
    auto holding = rec_.Make("hold");
    holding->hold_execution = true;
    p->AddRequest(holding, Now());
    p->AddRequest(rec_.Make("next"), Now());
    Run();
    ASSERT_EQ(rec_.executed, std::vector<std::string>{"hold"});
    p->Remove();
    if (destroy) {
      // Here the release callback is not called at all: destroying the principal has to let the
      // held execution go by itself. The other branch shows that release still works after Remove.
      p.reset();
    } else {
      rec_.release["hold"]();
    }
    Run();
    EXPECT_EQ(rec_.executed, (std::vector<std::string>{"hold", "next"}));
    // Finish would report a second, misleading failure if next had not run, so it is called only
    // when both names are there.
    if (rec_.executed.size() == 2) rec_.Finish("next");
    rec_.Finish("hold");
    Run();
    EXPECT_EQ(queue->NumRequestsExecuting(), 0);
    EXPECT_DOUBLE_EQ(queue->NumSlotsInUse(), 0.0);
  }
}

TEST_F(QoSQueueTest, RemovalDropsQueuedRequestsAndLaterCallsOnlyLog) {
  threshold_ = 1;
  auto queue = MakeQueue();
  const int32_t g = queue->AddDeadlockEquivalenceGroup("g");
  auto holder = queue->AddPrincipal("holder", 1, 1);
  holder->AddRequest(rec_.Make("hold"), Now());
  auto p = queue->AddPrincipal("p", 1, 1, 5, 0.0, false, /*scale_factor=*/2);
  p->AddRequest(rec_.Make("x1"), Now(), g);
  p->AddRequest(rec_.Make("x2"), Now());
  p->AddRequest(rec_.Make("x3"), Now());
  Run();
  // The scale factor of 2 doubles each of the three queued requests: 1 for hold plus 3 * 2 gives
  // 7. Removal takes back those 6 and leaves the 1 that hold still uses.
  EXPECT_DOUBLE_EQ(queue->NumSlotsPending(), 7.0);
  p->Remove();
  // The drops follow the order of arrival, even though x1 is in a group and the others are not.
  EXPECT_EQ(rec_.dropped, (std::vector<std::string>{"x1", "x2", "x3"}));
  EXPECT_DOUBLE_EQ(queue->NumSlotsPending(), 1.0);
  EXPECT_EQ(queue->NumQueued(), 0);
  EXPECT_EQ(queue->LookupPrincipal(5), nullptr);
  p->Remove();  // logs only
  p->AddRequest(rec_.Make("late"), Now());
  EXPECT_EQ(rec_.dropped.back(), "late");
  p->ChangeAttributes(3, 3, 1.0, 1);  // logs only
}

TEST_F(QoSQueueTest, ChangeAttributesKeepsUnsetValuesAndReorders) {
  threshold_ = 1;
  auto queue = MakeQueue();
  auto a = queue->AddPrincipal("a", 1, 1, -1, 1.0, false, 3);
  // The -1.0 and the 0 stand for values to keep, so the minimum of 1 and the factor of 3 remain
  // and only priority and weight change.
  a->ChangeAttributes(2, 4, -1.0, 0);
  EXPECT_EQ(a->priority(), 2);
  EXPECT_EQ(a->weight(), 4);
  EXPECT_EQ(a->ScaledWeight(), 12);  // scale factor 3 kept
  EXPECT_DOUBLE_EQ(a->ScaledMinNumExecuting(), 3.0);

  auto b = queue->AddPrincipal("b", 1, 1);
  auto c = queue->AddPrincipal("c", 1, 1);
  b->AddRequest(rec_.Make("b0"), Now());
  b->AddRequest(rec_.Make("b1"), Now());
  c->AddRequest(rec_.Make("c1"), Now());
  Run();
  // Raises c while c1 is waiting, so c must move ahead of b within the runnable principals at once
  // and not just for requests added later.
  c->ChangeAttributes(5, 1, 0.0, 1);  // c now outranks b while queued
  rec_.Finish("b0");
  Run();
  EXPECT_EQ(rec_.executed.back(), "c1");
}

TEST_F(QoSQueueTest, PrincipalCacheRemovesTheOldestCreated) {
  QoSQueue::Params params;
  params.principal_cache_max_size = 2;
  auto queue = MakeQueue(params);
  // Keeps a handle, so the eviction below takes a principal that a caller still holds; it vanishes
  // from both the name and the id lookup all the same.
  auto a = queue->AddPrincipal("a", 1, 1, 1);
  queue->AddPrincipal("b", 1, 1);
  queue->LookupPrincipal("a");  // lookups do not reorder
  queue->AddPrincipal("c", 1, 1);
  EXPECT_EQ(queue->LookupPrincipal("a"), nullptr);
  EXPECT_EQ(queue->LookupPrincipal(1), nullptr);
  EXPECT_NE(queue->LookupPrincipal("b"), nullptr);

  // A principal removed by hand leaves the cache: the next eviction takes
  // a live one and never touches the removed one.
  queue->LookupPrincipal("b")->Remove();
  // After b's removal only c is cached, so d fits within the limit of 2 and nobody is evicted.
  // Adding e then exceeds it, and c goes as the oldest.
  queue->AddPrincipal("d", 1, 1);
  EXPECT_NE(queue->LookupPrincipal("c"), nullptr);
  EXPECT_NE(queue->LookupPrincipal("d"), nullptr);
  queue->AddPrincipal("e", 1, 1);
  EXPECT_EQ(queue->LookupPrincipal("c"), nullptr);
}

TEST_F(QoSQueueTest, GhostRequestsReserveSlotsThenExpire) {
  QoSQueue::Params params;
  params.enable_ghost_requests_getter = [] { return true; };
  params.ghost_request_lifetime_msecs = 5;
  auto queue = MakeQueue(params);
  auto p = queue->AddPrincipal("p", 1, 1);
  p->AddRequest(rec_.Make("r"), Now());
  Run();
  rec_.Finish("r");
  // The principal went idle: a ghost of its average slots stays.
  EXPECT_EQ(queue->NumRequestsExecuting(), 1);
  EXPECT_DOUBLE_EQ(queue->NumSlotsInUse(), 1.0);
  EXPECT_EQ(runner_->num_timed(), 2u);  // the alarm and the charging alarm

  // Its own next request takes the ghost's place.
  p->AddRequest(rec_.Make("r2"), Now());
  Run();
  EXPECT_EQ(rec_.executed.back(), "r2");
  EXPECT_EQ(queue->NumRequestsExecuting(), 1);
  EXPECT_DOUBLE_EQ(queue->NumSlotsInUse(), 1.0);
  rec_.Finish("r2");
  EXPECT_EQ(queue->NumRequestsExecuting(), 1);

  // Sleeps in real time because no replacement clock is set, so the ghost's age comes from the
  // real one. 10 ms is past its lifetime of 5 ms; advancing the runner then fires the charging
  // alarm that removes it.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  runner_->Advance(1);  // charging pass after the lifetime
  EXPECT_EQ(queue->NumRequestsExecuting(), 0);
  EXPECT_DOUBLE_EQ(queue->NumSlotsInUse(), 0.0);
}

TEST_F(QoSQueueTest, ProgressNotificationsOnlyWhileTheQueueMoves) {
  threshold_ = 1;
  int64_t clock = 1000000;
  QoSQueue::Params params;
  // 10 ms is 10000 on the microsecond clock used here, so each step of 20000 below is long enough
  // for a notification.
  params.min_progress_notification_interval_msecs = 10;
  params.approx_now_usecs_getter = [&clock] { return clock; };
  auto queue = MakeQueue(params);
  auto a = queue->AddPrincipal("a", 2, 1);
  auto b = queue->AddPrincipal("b", 1, 1);
  a->AddRequest(rec_.Make("a1"), clock);
  // a2 keeps b1 waiting after a1 finishes, because a has the higher priority and there is a single
  // slot.
  a->AddRequest(rec_.Make("a2"), clock);
  int notified = 0;
  auto waiting = rec_.Make("b1");
  waiting->progress_cb = [&notified] { ++notified; };
  b->AddRequest(waiting, clock);
  Run();

  clock += 20000;
  queue->MaybeDeliverProgressNotfication();
  Run();
  EXPECT_EQ(notified, 0);  // nothing moved since b1 was queued

  rec_.Finish("a1");  // a completion and a dispatch of a2: the queue moves
  Run();
  // Jumps to 20 ms past the real time, so the replaced clock is later than any time the queue took
  // from the monotonic clock during the completion.
  clock = MonotonicTime::Now() / 1000 + 20000;
  queue->MaybeDeliverProgressNotfication();
  Run();
  EXPECT_EQ(notified, 1);
  queue->MaybeDeliverProgressNotfication();  // told already, no progress since
  Run();
  EXPECT_EQ(notified, 1);
}

TEST_F(QoSQueueTest, DynamicThresholdFollowsLatency) {
  QoSQueue::Params params;
  auto queue = std::make_unique<QoSQueue>(
      runner_, QoSQueue::ThresholdGetter(), params,
      [] { return std::make_tuple(int32_t{1}, int32_t{100}, int64_t{10000}); });
  // Before any latency is measured, the threshold starts at the maximum of the configured range.
  EXPECT_EQ(queue->AdmctlThresholdSlots(), 100);

  // A getter of its own, stepped by hand: each case below starts from a fresh threshold, without
  // samples from the others.
  QoSQueue::DynamicAdmctlThresholdGetter getter(
      queue.get(), [] { return std::make_tuple(int32_t{1}, int32_t{100}, int64_t{10000}); });
  getter.AddStat(100, 20000);
  getter.MaybeUpdateThreshold();
  // Latency is twice the ideal, so the ratio points to 50; smoothing stops the step at 70.
  EXPECT_EQ(getter.threshold(), 70);

  QoSQueue::DynamicAdmctlThresholdGetter capped(
      queue.get(), [] { return std::make_tuple(int32_t{1}, int32_t{100}, int64_t{10000}); });
  FLAGS_qos_queue_dynamic_admctl_max_change_percentage = 10;
  capped.AddStat(100, 20000);
  capped.MaybeUpdateThreshold();
  // Flags are global to the process, so the cap is lifted again before the cases that follow. The
  // step itself was cut to 10 percent of 100, which gives 90.
  FLAGS_qos_queue_dynamic_admctl_max_change_percentage = -1;
  EXPECT_EQ(capped.threshold(), 90);

  QoSQueue::DynamicAdmctlThresholdGetter bounded(
      queue.get(), [] { return std::make_tuple(int32_t{5}, int32_t{0}, int64_t{10000}); });
  bounded.MaybeUpdateThreshold();
  EXPECT_EQ(bounded.threshold(), 1);  // hi wins over lo

  // An unbounded maximum: the alarm's sample count and a step past the
  // int32 range must neither overflow nor wrap to the minimum.
  auto unbounded_params = [] {
    return std::make_tuple(int32_t{1}, std::numeric_limits<int32_t>::max(), int64_t{20000});
  };
  auto unbounded_queue = std::make_unique<QoSQueue>(runner_, QoSQueue::ThresholdGetter(),
                                                    params, unbounded_params);
  QoSQueue::DynamicAdmctlThresholdGetter unbounded(unbounded_queue.get(), unbounded_params);
  unbounded.AlarmHandler();
  // Latency is half the ideal this time, so the threshold wants to double from the largest int32
  // value. The result has to be clamped before it is converted back to 32 bits.
  unbounded.AddStat(std::numeric_limits<int32_t>::max(), 10000);
  unbounded.MaybeUpdateThreshold();
  EXPECT_EQ(unbounded.threshold(), std::numeric_limits<int32_t>::max());
}

TEST_F(QoSQueueTest, DestroyingTheQueueRemovesPrincipals) {
  std::shared_ptr<Principal> kept;
  {
    threshold_ = 1;
    auto queue = MakeQueue();
    // Declared outside the block, so this handle is still alive after the queue has been
    // destroyed.
    kept = queue->AddPrincipal("p", 1, 1);
    kept->AddRequest(rec_.Make("r1"), Now());
    kept->AddRequest(rec_.Make("r2"), Now());
    Run();
  }
  EXPECT_EQ(rec_.dropped, std::vector<std::string>{"r2"});
  kept->AddRequest(rec_.Make("late"), Now());
  EXPECT_EQ(rec_.dropped.back(), "late");
  // The window statistics need the queue, which is gone, so the answer is 0 instead of an access
  // to freed memory.
  EXPECT_EQ(kept->NumRequestsCompleted(10), 0);
  rec_.Finish("r1");  // a late completion touches nothing
}

TEST_F(QoSQueueTest, NamedQueueExportsItsGauges) {
  QoSQueue::Params params;
  params.queue_name = "qos_test_queue";
  auto queue = MakeQueue(params);
  auto p = queue->AddPrincipal("p", 1, 1);
  p->AddRequest(rec_.Make("r"), Now());
  Run();
  rec_.Finish("r");
  // The averages are refreshed first so that the export that follows has current values to
  // publish.
  queue->UpdateQueueStats();
  queue->UpdateExportedMetrics();
  std::map<std::string, double> values;
  for (const auto& family : misc::MetricsExporter::GetAllMetricFamilies()) {
    for (const auto& metric : family.metric) {
      for (const auto& label : metric.label) {
        // The exporter is shared by the whole process, so the label filters out gauges of other
        // queues.
        if (label.name == "queue_name" && label.value == "qos_test_queue") {
          values[family.name] = metric.gauge.value;
        }
      }
    }
  }
  // Checks the count first, since the loop below would pass without testing anything if no gauge
  // were found.
  ASSERT_EQ(values.size(), 5u);
  for (const auto& [name, value] : values) EXPECT_GE(value, 0.0) << name;
}

TEST(QoSQueueDeathTest, BadArgumentsAreFatal) {
  auto runner = std::make_shared<thread::ManualRunner>();
  QoSQueue::Params params;
  // EXPECT_DEATH runs its statement in a child process and matches the pattern against that
  // process's error output, so nothing done inside it changes the state seen by the lines that
  // follow.
  EXPECT_DEATH(QoSQueue(nullptr, [] { return 1; }, params), "ed_");
  // With no fixed threshold getter the queue depends on the dynamic one, which cannot work without
  // its params getter.
  EXPECT_DEATH(QoSQueue(runner, QoSQueue::ThresholdGetter(), params),
               "dynamic_admctl_threshold_params_getter");
  QoSQueue queue(runner, [] { return 1; }, params);
  EXPECT_DEATH(queue.AddPrincipal("x", 1, 0), "weight > 0");
  EXPECT_DEATH(queue.AddPrincipal("x", -1, 1), "priority >= 0");
  // Runs in the test process itself, so the name x and the id 3 are really taken for the two
  // checks below: the first collides on the name, the second on the id alone.
  queue.AddPrincipal("x", 1, 1, 3);
  EXPECT_DEATH(queue.AddPrincipal("x", 1, 1), "ignore_if_already_exists");
  EXPECT_DEATH(queue.AddPrincipal("y", 1, 1, 3), "principal_id: 3, principal_name: y");
}

}  // namespace
}  // namespace velantra::qos
