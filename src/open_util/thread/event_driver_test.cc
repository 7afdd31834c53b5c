#include "open_util/thread/event_driver.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "open_util/base/bounded_wait_testing.h"
#include "open_util/thread/trigger.h"

DECLARE_bool(closure_runner_enable_stats_tracking);

namespace velantra::thread {
namespace {

using std::chrono::milliseconds;

TEST(EventDriverTest, ConstructorWaitsForWorkers) {
  EventDriver ed(3, "ed_test");
  EXPECT_EQ(ed.MaxConcurrency(), std::make_pair(3, true));
  EXPECT_EQ(ed.WorkerKernelThreadIds().size(), 3u);
  EXPECT_FALSE(ed.IsWorkerThread(ThreadId::Self()));
  EXPECT_EQ(ed.ListenNesting(ThreadId::Self().value()), -1);
  int seen = 0;
  EventDriverRegistry::Singleton()->Visit([&](const EventDriver* d) { seen += d == &ed; });
  EXPECT_EQ(seen, 1);
}

TEST(EventDriverTest, ZeroThreadDriverRunsOnlyWhenSomebodyListens) {
  EventDriver ed(0, "ed_zero");
  std::atomic<bool> ran{false};
  ed.Add([&] { ran = true; });
  std::this_thread::sleep_for(milliseconds(10));
  EXPECT_FALSE(ran.load());
  std::atomic<uint64_t> listener{0};
  std::thread t([&] {
    ed.Listen([&] { listener = ThreadId::Self().value(); });
  });
  velantra::testing::ExpectHoldsWithin(std::chrono::seconds(60), "the listener running the closure",
                                       [&] { return ran && listener; });
  EXPECT_EQ(ed.ListenNesting(listener), 0);
  ed.UnblockListen(-1, listener);
  t.join();
}

// One worker serves one queue first in, first out, also while the queue
// wraps around and grows: closures added from the worker itself land in a
// queue whose front has moved on.
TEST(EventDriverTest, OneWorkerRunsClosuresInAddOrderAcrossQueueGrowth) {
  EventDriver ed(0, "ed_order");
  std::vector<int> order;
  std::atomic<uint64_t> listener{0};
  std::function<void(int)> add = [&](int i) {
    ed.Add([&, i] {
      order.push_back(i);
      if (i == 49) {
        for (int j = 50; j < 1000; ++j) add(j);
      }
      if (i == 999) ed.UnblockListen(-1, listener.load());
    });
  };
  for (int i = 0; i < 50; ++i) add(i);
  ed.Listen([&] { listener = ThreadId::Self().value(); });
  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
}

TEST(EventDriverTest, DelayedClosuresIdsOrderAndCancel) {
  EventDriver ed(1, "ed_delay");
  std::mutex mu;
  std::vector<int> order;
  Trigger t;
  EXPECT_EQ(ed.Add([&] { t.Invoke(); }, 0), -1);
  EXPECT_EQ(ed.Add([&] { t.Invoke(); }, -5), -1);
  t.Wait(2);
  // Equal deadlines become ready in id order: add both under one stall.
  Trigger stall_started, release;
  ed.Add([&] {
    stall_started.Invoke();
    release.Wait();
  });
  stall_started.Wait();
  const int64_t first = ed.Add(
      [&] {
        std::lock_guard<std::mutex> l(mu);
        order.push_back(1);
        t.Invoke();
      },
      5);
  const int64_t second = ed.Add(
      [&] {
        std::lock_guard<std::mutex> l(mu);
        order.push_back(2);
        t.Invoke();
      },
      5);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  const int64_t cancelled = ed.Add([] { ADD_FAILURE() << "cancelled closure ran"; }, 5);
  EXPECT_EQ(ed.Cancel(cancelled), 2);
  EXPECT_EQ(ed.Cancel(cancelled), 0);
  EXPECT_EQ(ed.Cancel(12345), 0);
  std::this_thread::sleep_for(milliseconds(10));
  release.Invoke();
  t.Wait(2);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  // Cancel from inside the running closure is too late.
  std::atomic<int64_t> self_id{-1};
  std::atomic<int> inside_result{-1};
  self_id = ed.Add(
      [&] {
        while (self_id.load() < 0) std::this_thread::yield();
        inside_result = ed.Cancel(self_id);
        t.Invoke();
      },
      1);
  t.Wait();
  EXPECT_EQ(inside_result.load(), 1);
}

TEST(EventDriverTest, CancelOfDueQueuedTimerDropsIt) {
  EventDriver ed(1, "ed_due");
  Trigger started, release, done;
  ed.Add([&] {
    started.Invoke();
    release.Wait();
  });
  started.Wait();
  const int64_t id = ed.Add([] { ADD_FAILURE() << "ran after cancel"; }, 1);
  std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(ed.Cancel(id), 2);  // in the timer set or already due: never runs
  release.Invoke();
  ed.Add([&] { done.Invoke(); });
  done.Wait();
}

TEST(EventDriverTest, ExecuteOrAddInlineOnlyOnWorkers) {
  EventDriver ed(2, "ed_inline");
  Trigger t;
  bool ran_before_return = false;
  ed.Add([&] {
    bool returned = false;
    ed.ExecuteOrAdd([&] { ran_before_return = !returned; });
    returned = true;
    t.Invoke();
  });
  t.Wait();
  EXPECT_TRUE(ran_before_return);
  std::atomic<bool> ran{false};
  ed.ExecuteOrAdd([&] {
    ran = true;
    t.Invoke();
  });
  t.Wait();
  EXPECT_TRUE(ran.load());
}

TEST(EventDriverTest, LimitOneComponentRunsSeriallyInOrder) {
  EventDriver ed(4, "ed_serial");
  auto* c = ed.CreateComponent(1, false, "serial");
  EXPECT_EQ(c->MaxConcurrency(), std::make_pair(1, false));
  std::atomic<int> running{0}, max_running{0};
  std::vector<int> order;
  Trigger t;
  constexpr int kN = 500;
  for (int i = 0; i < kN; ++i) {
    c->Add([&, i] {
      const int r = ++running;
      max_running = std::max(max_running.load(), r);
      order.push_back(i);
      --running;
      t.Invoke();
    });
  }
  t.Wait(kN);
  EXPECT_EQ(max_running.load(), 1);
  ASSERT_EQ(order.size(), static_cast<size_t>(kN));
  for (int i = 0; i < kN; ++i) EXPECT_EQ(order[i], i);
  auto* unlimited = ed.CreateComponent(-1, false, "free");
  EXPECT_EQ(unlimited->MaxConcurrency(), std::make_pair(4, true));
}

TEST(EventDriverTest, ExecuteOrAddOnLimitedComponent) {
  EventDriver ed(2, "ed_limited");
  auto* c = ed.CreateComponent(1, false, "one");
  Trigger t, holding, release;
  // On the same worker inside the component's closure: runs at once.
  c->Add([&] {
    bool returned = false, inner = false;
    c->ExecuteOrAdd([&] { inner = !returned; });
    returned = true;
    EXPECT_TRUE(inner);
    t.Invoke();
  });
  t.Wait();
  // Slot held by a closure on another worker: queues.
  c->Add([&] {
    holding.Invoke();
    release.Wait();
  });
  holding.Wait();
  std::atomic<bool> queued_ran{false}, returned{false};
  ed.Add([&] {
    c->ExecuteOrAdd([&] {
      EXPECT_TRUE(returned.load());
      queued_ran = true;
      t.Invoke();
    });
    returned = true;
    release.Invoke();
  });
  t.Wait();
  EXPECT_TRUE(queued_ran.load());
  // A component that may block never runs inline.
  auto* blocking = ed.CreateComponent(-1, true, "blocking");
  std::atomic<bool> in_call{false};
  std::atomic<std::thread::id> caller;
  ed.Add([&] {
    caller = std::this_thread::get_id();
    in_call = true;
    blocking->ExecuteOrAdd([&] {
      EXPECT_FALSE(in_call.load() && caller.load() == std::this_thread::get_id());
      t.Invoke();
    });
    in_call = false;
  });
  t.Wait();
}

TEST(EventDriverTest, DeactivatedComponentsDropAndAreRecycled) {
  EventDriver ed(1, "ed_recycle");
  Trigger started, release, t;
  ed.Add([&] {
    started.Invoke();
    release.Wait();
  });
  started.Wait();
  auto* c = ed.CreateComponent(1, false, "first");
  c->Add([] { ADD_FAILURE() << "closure of a deactivated component ran"; });
  ed.DeactivateComponent(c);
  EXPECT_EQ(c->AddUnique([] { ADD_FAILURE(); }, 0), -1);
  c->ExecuteOrAdd([] { ADD_FAILURE(); });
  auto* again = ed.CreateComponent(2, false, "second", true);
  EXPECT_EQ(again, c);
  EXPECT_EQ(again->name(), "second");
  EXPECT_EQ(again->MaxConcurrency(), std::make_pair(2, true));
  release.Invoke();
  again->Add([&] { t.Invoke(); });
  t.Wait();
  EXPECT_DEATH(
      {
        auto* x = ed.CreateComponent(1, false, "x");
        ed.DeactivateComponent(x);
        ed.DeactivateComponent(x);
      },
      "component->deactivated_");
}

// A recycled limit-1 component must not count the end of a closure of its
// previous incarnation as the end of one of its own.
TEST(EventDriverTest, RecycledComponentKeepsItsLimitWhileAnOldClosureRuns) {
  EventDriver ed(3, "ed_recycle_limit");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto wait_for = [&](const std::atomic<int>& v, int want) {
    while (v.load() < want && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    return v.load() >= want;
  };
  for (int trial = 0; trial < 5; ++trial) {
    std::atomic<int> old_started{0}, release_old{0}, in_flight{0}, max_in_flight{0}, done{0};
    auto* c = ed.CreateComponent(1, false, "old");
    c->Add([&] {
      old_started = 1;
      wait_for(release_old, 1);
    });
    ASSERT_TRUE(wait_for(old_started, 1)) << "old closure never started";
    ed.DeactivateComponent(c);
    auto* again = ed.CreateComponent(1, false, "new");
    ASSERT_EQ(again, c);
    std::atomic<int> first_running{0};
    auto body = [&](bool first) {
      const int now = in_flight.fetch_add(1) + 1;
      int seen = max_in_flight.load();
      while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
      }
      if (first) {
        first_running = 1;
        // Ends while the old incarnation's closure finishes.
        std::this_thread::sleep_for(milliseconds(60));
      }
      in_flight.fetch_sub(1);
      done.fetch_add(1);
    };
    again->Add([&] { body(true); });
    again->Add([&] { body(false); });
    ASSERT_TRUE(wait_for(first_running, 1));
    release_old = 1;
    ASSERT_TRUE(wait_for(done, 2)) << "closures of the recycled component did not finish";
    EXPECT_EQ(max_in_flight.load(), 1) << "trial " << trial;
    ed.DeactivateComponent(again);
  }
}

// A closure that deactivates its own component, which another set-up then
// takes from the free list as a blocking one, ends with the count of running
// workers as it found it: what it counted at its start, not what the reused
// component says at its end.
TEST(EventDriverTest, ClosureOfAComponentReusedMeanwhileKeepsTheRunningWorkerCount) {
  EventDriver ed(2, "ed_reuse_blocking");
  auto* c = ed.CreateComponent(-1, false, "old");
  Trigger reused;
  EventDriver::Component* again = nullptr;
  c->Add([&] {
    ed.DeactivateComponent(c);
    again = ed.CreateComponent(-1, true, "new");
    reused.Invoke();
  });
  reused.Wait();
  ASSERT_EQ(again, c);
  // Idle, both workers sleep and none counts as running.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ed.num_running_workers() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(ed.num_running_workers(), 0);
  ed.DeactivateComponent(again);
}

// A timer of a deactivated component that falls due after the component was
// reused is dropped without taking one of the new incarnation's slots.
TEST(EventDriverTest, StaleTimerOfARecycledComponentTakesNoSlot) {
  EventDriver ed(2, "ed_stale_timer");
  auto* c = ed.CreateComponent(1, false, "old");
  std::atomic<int> stale_ran{0};
  c->Add([&] { stale_ran = 1; }, 50);
  ed.DeactivateComponent(c);
  auto* again = ed.CreateComponent(1, false, "new");
  ASSERT_EQ(again, c);
  std::this_thread::sleep_for(milliseconds(150));  // the old timer falls due
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) again->Add([&] { done.fetch_add(1); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (done.load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(done.load(), 3) << "the recycled component stopped running closures";
  EXPECT_EQ(stale_ran.load(), 0);
  ed.DeactivateComponent(again);
}

// Which components a thread is running is kept per thread; asked from that
// thread or from another, also with more components nested inline than the
// per-thread record has slots for.
TEST(EventDriverTest, ComponentKnowsTheThreadsRunningItsClosures) {
  EventDriver ed(2, "ed_exec_counts");
  constexpr int kDepth = 24;
  std::vector<EventDriver::Component*> comps;
  for (int i = 0; i < kDepth; ++i) comps.push_back(ed.CreateComponent(1, false, "c"));
  auto* idle = ed.CreateComponent(-1, false, "idle");
  std::atomic<uint64_t> worker{0};
  std::atomic<int> inside{0}, release{0}, wrong{0};
  std::function<void(int)> nest = [&](int depth) {
    for (int i = 0; i <= depth; ++i) {
      if (!comps[i]->IsWorkerThread(ThreadId::Self())) ++wrong;
    }
    for (int i = depth + 1; i < kDepth; ++i) {
      if (comps[i]->IsWorkerThread(ThreadId::Self())) ++wrong;
    }
    if (depth + 1 < kDepth) {
      ed.ExecuteOrAdd([&, depth] { nest(depth + 1); }, comps[depth + 1]);
      return;
    }
    worker = ThreadId::Self().value();
    inside = 1;
    while (!release.load()) std::this_thread::sleep_for(milliseconds(1));
  };
  comps[0]->Add([&] { nest(0); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!inside.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_TRUE(inside.load()) << "nested closures never reached the innermost one";
  EXPECT_EQ(wrong.load(), 0);
  // Asked from another thread about the worker.
  const ThreadId worker_id(static_cast<pthread_t>(worker.load()));
  for (auto* c : comps) EXPECT_TRUE(c->IsWorkerThread(worker_id));
  EXPECT_FALSE(idle->IsWorkerThread(worker_id));
  EXPECT_FALSE(comps[0]->IsWorkerThread(ThreadId::Self()));
  release = 1;
  // Once the closures ended, no component counts the worker.
  Trigger after;
  comps[0]->Add([&] { after.Invoke(); });
  after.Wait();
  bool any = true;
  while (any && std::chrono::steady_clock::now() < deadline) {
    any = false;
    for (auto* c : comps) any |= c->IsWorkerThread(worker_id);
    if (any) std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_FALSE(any);
}

// A timed closure that fell due while its limited component was full waits in
// the component's queue; deactivation drops it, and with it the driver's last
// hold on the closure and on what it captured.
TEST(EventDriverTest, DeactivationFreesDueTimedClosuresItDrops) {
  EventDriver ed(2, "ed_deactivate_timed");
  auto* c = ed.CreateComponent(1, false, "full");
  Trigger started, release;
  c->Add([&] {
    started.Invoke();
    release.Wait();
  });
  started.Wait();
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> weak = token;
  const int64_t id = c->Add([token] { ADD_FAILURE() << "dropped closure ran"; }, 1);
  token.reset();
  for (int i = 0; i < 5000 && c->NumQueuedEvents() == 0; ++i) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(c->NumQueuedEvents(), 1);
  ed.DeactivateComponent(c);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(ed.Cancel(id), 0);
  release.Invoke();
}

TEST(EventDriverTest, LoweringLimitReleasesPending) {
  EventDriver ed(4, "ed_setlimit");
  auto* c = ed.CreateComponent(2, false, "two");
  Trigger started, release, done;
  for (int i = 0; i < 2; ++i) {
    c->Add([&] {
      started.Invoke();
      release.Wait();
    });
  }
  started.Wait(2);
  std::atomic<int> ran{0};
  for (int i = 0; i < 2; ++i) {
    c->Add([&] {
      ++ran;
      done.Invoke();
    });
  }
  EXPECT_EQ(c->NumQueuedEvents(), 2);
  c->SetMaxConcurrency(0);
  done.Wait(2);  // runs while the first two still hold their slots
  EXPECT_EQ(ran.load(), 2);
  release.Invoke(2);
}

TEST(EventDriverTest, EncapsulatedComponentKeepsDriverAndDeactivates) {
  auto ed = std::make_shared<EventDriver>(1, "ed_encap");
  auto* c1 = ed->CreateComponent(1, false, "a");
  auto* c2 = ed->CreateComponent(1, false, "b");
  {
    auto e1 = EventDriver::EncapsulateComponent(ed, c1, true);
    auto e2 = EventDriver::EncapsulateComponent(ed, c2, false);
    EXPECT_EQ(e1->MaxConcurrency(), std::make_pair(1, false));
    Trigger t;
    e1->Add([&] { t.Invoke(); });
    t.Wait();
  }
  EXPECT_TRUE(c1->deactivated());
  EXPECT_FALSE(c2->deactivated());
  EXPECT_TRUE(ed->GetComponentStats(10).empty());
  FLAGS_closure_runner_enable_stats_tracking = true;
  EXPECT_EQ(ed->GetComponentStats(10).size(), 2u);  // default and b
  FLAGS_closure_runner_enable_stats_tracking = false;
}

TEST(EventDriverTest, DescriptorCallbacksAreOneShotAndRearmed) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  // Declared before the driver, so the read end is closed only after the
  // driver is gone: a callback that unregisters itself is finished off on a
  // worker after it returns.
  struct CloseAtEnd {
    int fd;
    ~CloseAtEnd() { close(fd); }
  } close_read_end{fds[0]};
  EventDriver ed(2, "ed_desc");
  std::atomic<int> calls{0}, concurrent{0}, max_concurrent{0};
  Trigger got, release, drained;
  ed.RegisterDescriptor(fds[0], EPOLLIN, [&](uint32_t events) {
    EXPECT_TRUE(events & EPOLLIN);
    const int c = ++concurrent;
    max_concurrent = std::max(max_concurrent.load(), c);
    ++calls;
    got.Invoke();
    release.Wait();
    char buf[64];
    while (read(fds[0], buf, sizeof(buf)) > 0) {
    }
    --concurrent;
    drained.Invoke();
  });
  ASSERT_EQ(write(fds[1], "a", 1), 1);
  got.Wait();
  ASSERT_EQ(write(fds[1], "b", 1), 1);  // no second callback while busy
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(calls.load(), 1);
  release.Invoke();
  // Written before the busy callback drained, "c" would be read by it and
  // never raise an event of its own.
  drained.Wait();
  ASSERT_EQ(write(fds[1], "c", 1), 1);  // armed again
  got.Wait();
  release.Invoke();
  drained.Wait();
  EXPECT_EQ(max_concurrent.load(), 1);

  // A hang-up is delivered although the mask held only EPOLLIN.
  std::atomic<uint32_t> hup_events{0};
  ed.RegisterDescriptor(fds[0], EPOLLIN, [&](uint32_t events) {
    hup_events = events;
    ed.UnregisterDescriptor(fds[0]);
    got.Invoke();
  });
  close(fds[1]);
  got.Wait();
  EXPECT_TRUE(hup_events.load() & (EPOLLHUP | EPOLLRDHUP | EPOLLIN));
}

// The epoll descriptors of this process.
std::vector<int> EpollDescriptors() {
  std::vector<int> result;
  for (int fd = 0; fd < 4096; ++fd) {
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (readlink(link.c_str(), target, sizeof(target) - 1) > 0 &&
        std::string(target) == "anon_inode:[eventpoll]") {
      result.push_back(fd);
    }
  }
  return result;
}

// How many entries of the epoll set `epoll_fd` were added under number `desc`.
int EpollEntriesFor(int epoll_fd, int desc) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(epoll_fd));
  int count = 0;
  std::string word;
  while (info >> word) {
    int tfd;
    if (word == "tfd:" && info >> tfd && tfd == desc) ++count;
  }
  return count;
}

// A callback that unregisters and closes its own descriptor: the descriptor
// leaves the epoll set while it is still open. Removed afterwards by number,
// the entry of its file would stay behind (a duplicate keeps the file open
// here, as a forked child would), and the removal would hit whatever
// descriptor holds the number by then.
TEST(EventDriverTest, DescriptorClosedInItsOwnCallbackLeavesTheEpollSet) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  const int keep = dup(fds[0]);
  ASSERT_GE(keep, 0);
  const std::vector<int> before = EpollDescriptors();
  EventDriver ed(1, "ed_close_in_callback");
  int epoll_fd = -1;
  for (int fd : EpollDescriptors()) {
    if (std::find(before.begin(), before.end(), fd) == before.end()) epoll_fd = fd;
  }
  ASSERT_GE(epoll_fd, 0);
  const int desc = fds[0];
  Trigger closed, next;
  ed.RegisterDescriptor(desc, EPOLLIN, [&](uint32_t) {
    ed.UnregisterDescriptor(desc);
    close(desc);
    closed.Invoke();
  });
  EXPECT_EQ(EpollEntriesFor(epoll_fd, desc), 1);
  ASSERT_EQ(write(fds[1], "a", 1), 1);
  closed.Wait();
  // The one worker finishes the callback off before it runs the next closure.
  ed.Add([&] { next.Invoke(); });
  next.Wait();
  EXPECT_EQ(EpollEntriesFor(epoll_fd, desc), 0);
  close(keep);
  close(fds[1]);
}

TEST(EventDriverTest, SignalsReachSignalfdWhileOtherWorkersRun) {
  // Workers exist before the signal is registered; a process-directed
  // signal must still reach the signalfd instead of ending the process.
  EventDriver ed(4, "ed_signal");
  const int sig = SIGRTMIN + 3;
  std::atomic<int> records{0};
  Trigger t;
  ed.RegisterSignal(sig, [&](const signalfd_siginfo* info) {
    EXPECT_EQ(info->ssi_signo, static_cast<uint32_t>(sig));
    ++records;
    t.Invoke();
  });
  // Three real-time signals queue three records.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(kill(getpid(), sig), 0);
  t.Wait(3);
  EXPECT_EQ(records.load(), 3);
  ed.RegisterSignal(SIGUSR2, [&](const signalfd_siginfo*) { t.Invoke(); });
  ASSERT_EQ(kill(getpid(), SIGUSR2), 0);
  t.Wait();
  ed.UnregisterSignal(SIGUSR2);
  ed.UnregisterSignal(sig);
}

TEST(EventDriverTest, ShutdownDropsPendingWorkAndRefusesListen) {
  auto ed = std::make_unique<EventDriver>(2, "ed_shutdown");
  Trigger started, release;
  std::atomic<int> ran{0};
  ed->Add([&] {
    started.Invoke();
    release.Wait();
  });
  started.Wait();
  auto* c = ed->CreateComponent(1, false, "c");
  c->Add([&] { release.Wait(); });
  for (int i = 0; i < 5; ++i) c->Add([&] { ++ran; });  // pending in the component
  ed->Add([&] { ++ran; }, 10000);                      // timed
  std::thread releaser([&] {
    std::this_thread::sleep_for(milliseconds(20));
    release.Invoke(2);
  });
  std::thread second([&] { ed->Shutdown(); });
  ed->Shutdown();
  second.join();
  releaser.join();
  EXPECT_EQ(ran.load(), 0);
  ed->Add([&] { ++ran; });
  EXPECT_GE(ed->Add([&] { ++ran; }, 1), 0);
  ed->Listen([&] { ADD_FAILURE() << "on-start ran after shutdown"; });
  EXPECT_EQ(ran.load(), 0);
  ed.reset();
  EXPECT_EQ(ran.load(), 0);
}

TEST(EventDriverDeathTest, EmptyClosureIsRefusedAtTheAdd) {
  // Earlier tests may have left threads running: the child starts afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EventDriver ed(1, "ed_empty");
  EXPECT_DEATH(ed.Add(std::function<void()>()), "Empty closure given to ed_empty");
  EXPECT_DEATH(ed.AddUnique(folly::Function<void()>(), 5), "Empty closure given to ed_empty");
}

TEST(EventDriverDeathTest, ShutdownFromWorker) {
  // Earlier tests may have left threads running: the child starts afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        EventDriver ed(1, "ed_self_shutdown");
        ed.Add([&] { ed.Shutdown(); });
        std::this_thread::sleep_for(std::chrono::seconds(5));
      },
      "IsWorkerThread");
}

TEST(EventDriverTest, NestedListenAndWatcher) {
  EventDriver ed(2, "ed_nested");
  std::mutex mu;
  std::vector<std::pair<int, bool>> events;
  ed.SetWorkerWatcher([&](int tid, bool start) {
    std::lock_guard<std::mutex> l(mu);
    events.emplace_back(tid, start);
  });
  {
    std::lock_guard<std::mutex> l(mu);
    EXPECT_EQ(events.size(), 2u);
  }
  Trigger t, nested_started;
  std::atomic<uint64_t> worker{0};
  ed.Add([&] {
    worker = ThreadId::Self().value();
    ed.Listen([&] { nested_started.Invoke(); });  // keeps serving until unblocked
    t.Invoke();
  });
  nested_started.Wait();
  EXPECT_EQ(ed.ListenNesting(worker), 1);
  // The nested level still serves events.
  Trigger served;
  ed.Add([&] { served.Invoke(); });
  served.Wait();
  ed.UnblockListen(5, worker);  // above its nesting: ignored
  EXPECT_EQ(ed.ListenNesting(worker), 1);
  ed.UnblockListen(7, 999);  // not a worker: ignored
  ed.UnblockListen(1, worker);
  t.Wait();
  EXPECT_EQ(ed.ListenNesting(worker), 0);
  ed.Shutdown();
  std::lock_guard<std::mutex> l(mu);
  int stops = 0;
  for (auto& e : events) stops += !e.second;
  EXPECT_EQ(stops, 2);
}

TEST(EventDriverTest, IdleWorkersWakeForWorkFromOutside) {
  EventDriver ed(3, "ed_wake");
  for (int round = 0; round < 50; ++round) {
    Trigger t;
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // let them park
    ed.Add([&] { t.Invoke(); });
    testing::ExpectReturnsWithin(std::chrono::seconds(10),
                                 "closure added from outside, round " + std::to_string(round),
                                 [&] { t.Wait(); });
  }
}

}  // namespace
}  // namespace velantra::thread
