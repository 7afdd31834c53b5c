/*
 * Runs the lock tasks one at a time and checks what each leaves behind: the reply, the stored lock
 * record, the session's resource list and the notifications queued for clients. Fixture helpers
 * turn a plain Request into an RPC call, run the task and hand back the error code. Queue and
 * Describe render the outcome as short strings that expectations compare whole. News returns just
 * what a session was told since its last News call, so the placing of those calls within a test
 * matters. The last tests cover the starters used by the front door, tasks built without an RPC,
 * and the size limits.
 */
#include "tolvane/server/tasks/lock_tasks.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tolvane/base/error.pb.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/front_door.h"
#include "tolvane/server/tasks/key_tasks.h"
#include "tolvane/server/tasks/task_testing.h"

namespace velantra::tolvane::server {
namespace {

using stub::ClientNotification;
using testing::Info;
using testing::MakeCall;

// The arguments a test varies for one acquire. A zero, false or empty value in node, can_crash,
// priority, avoid, data or persistent leaves the matching RPC field unset, so an explicit node 0
// or empty data cannot be sent through this struct.
struct Request {
  int64_t session = 7;
  int64_t request_id = 1;
  bool exclusive = true;
  bool force = false;
  int64_t node = 0;
  bool can_crash = false;
  int priority = 0;
  std::string avoid;
  std::string data;
  bool persistent = false;
};

// Session comes first, then request id. Request ids are told apart per session: Ex(8, 1) and Ex(9,
// 1) can queue on one lock.
Request Ex(int64_t session, int64_t request_id) {
  Request r;
  r.session = session;
  r.request_id = request_id;
  return r;
}
Request Sh(int64_t session, int64_t request_id) {
  Request r = Ex(session, request_id);
  r.exclusive = false;
  return r;
}

// One line per notification: what the client would be told.
std::string Describe(const ClientNotification& n) {
  // Yield lines carry no sequencer, while acquired and watch lines do, so a wrong sequencer shows
  // up as a plain string mismatch.
  if (n.has_lock_acquired_notifications()) {
    const auto& a = n.lock_acquired_notifications();
    return "acquired " + a.lock_name() + " r" + std::to_string(a.request_id()) + " seq " +
           std::to_string(a.sequencer());
  }
  if (n.has_lock_yield_notifications()) {
    const auto& y = n.lock_yield_notifications();
    return "yield " + y.lock_name() + " r" + std::to_string(y.request_id());
  }
  if (n.has_lock_watch_notifications()) {
    const auto& w = n.lock_watch_notifications();
    // The session printed is the one that got or lost the lock, not the watcher: session 9,
    // watching L, reads "granted L to s7".
    return std::string(w.is_acquired() ? "granted " : "released ") + w.lock_name() + " to s" +
           std::to_string(w.session_id()) + (w.is_exclusive() ? " X" : " S") + " seq " +
           std::to_string(w.sequencer()) + (w.has_data() ? " data " + w.data() : "");
  }
  // Any other kind is dumped as it is, so an unexpected notification fails a comparison with
  // readable text instead of vanishing.
  return n.ShortDebugString();
}

class LockTasksTest : public testing::TaskTestBase {
 protected:
  void SetUp() override {
    TaskTestBase::SetUp();
    // Off so that repeats stay countable: the force test expects the same yield line twice in one
    // batch. ReusedRequestIdsDoNotStopTheServer turns it on again.
    FLAGS_tolvane_dedup_notifications = false;
  }

  // Returns the reply's error code. 0 means the request was accepted, not that the lock is held; a
  // waiter gets 0 too, so tests look at Queue or News for the grant.
  int32_t Acquire(const std::string& lock, const Request& r) {
    stub::AcquireLockArg arg;
    *arg.mutable_session_info() = Info(r.session);
    arg.set_lock_name(lock);
    arg.set_request_id(r.request_id);
    // Derived from the session so that holder lists can be checked against it: session 7 gives
    // 700.
    arg.set_constituent_id(r.session * 100);
    arg.set_is_exclusive(r.exclusive);
    arg.set_force(r.force);
    if (r.node) arg.set_node_id(r.node);
    if (r.can_crash) arg.set_can_crash(true);
    if (r.priority) arg.set_priority_type(static_cast<LockPriority::PriorityType>(r.priority));
    if (!r.avoid.empty()) arg.set_avoid_holder_of_lock(r.avoid);
    if (!r.data.empty()) arg.set_data(r.data);
    if (r.persistent) arg.set_persistent(true);
    auto call = MakeCall<stub::AcquireLockArg, stub::AcquireLockResult>(host_, arg);
    Run(AcquireLockTask::Create(executor_.get(), call.rpc.get(), call.arg, call.result,
                                call.Done()));
    // Holds for a waiter as well: the task answers once the request is queued and does not keep
    // the RPC open until the grant.
    EXPECT_TRUE(call.reply->done);
    last_detail_ = call.reply->detail;
    return call.reply->error;
  }
  // Names the request by session and request id together, and works for a waiter as well as for a
  // holder.
  int32_t Release(const std::string& lock, int64_t session, int64_t request_id) {
    stub::ReleaseLockArg arg;
    *arg.mutable_session_info() = Info(session);
    arg.set_lock_name(lock);
    arg.set_request_id(request_id);
    auto call = MakeCall<stub::ReleaseLockArg, stub::ReleaseLockResult>(host_, arg);
    Run(ReleaseLockTask::Create(executor_.get(), call.rpc.get(), call.arg, call.result,
                                call.Done()));
    EXPECT_TRUE(call.reply->done);
    last_detail_ = call.reply->detail;
    return call.reply->error;
  }
  int32_t WatchLock(const std::string& lock, int64_t session, int64_t request_id) {
    stub::WatchLockArg arg;
    *arg.mutable_session_info() = Info(session);
    arg.set_lock_name(lock);
    arg.set_request_id(request_id);
    auto call = MakeCall<stub::WatchLockArg, stub::WatchLockResult>(host_, arg);
    Run(WatchLockTask::Create(executor_.get(), call.rpc.get(), call.arg, call.result,
                              call.Done()));
    last_detail_ = call.reply->detail;
    return call.reply->error;
  }
  // The request id is the one given to WatchLock, not that of a lock request.
  int32_t CancelWatchLock(const std::string& lock, int64_t session, int64_t request_id) {
    stub::CancelWatchLockArg arg;
    *arg.mutable_session_info() = Info(session);
    arg.set_lock_name(lock);
    arg.set_request_id(request_id);
    auto call = MakeCall<stub::CancelWatchLockArg, stub::CancelWatchLockResult>(host_, arg);
    Run(CancelWatchLockTask::Create(executor_.get(), call.rpc.get(), call.arg, call.result,
                                    call.Done()));
    last_detail_ = call.reply->detail;
    return call.reply->error;
  }
  // Asks as session 7 whatever the test is about, and expects error 0 even for a lock without a
  // record; that case shows only in the detail text.
  stub::FetchLockHoldersResult Holders(const std::string& lock, std::string* detail) {
    stub::FetchLockHoldersArg arg;
    *arg.mutable_session_info() = Info(7);
    arg.set_lock_name(lock);
    auto call = MakeCall<stub::FetchLockHoldersArg, stub::FetchLockHoldersResult>(host_, arg);
    Run(FetchLockHoldersTask::Create(executor_.get(), call.rpc.get(), call.arg, call.result,
                                     call.Done()));
    EXPECT_EQ(call.reply->error, 0);
    *detail = call.reply->detail;
    // Returned by value, because the call object ends with this function.
    return *call.result;
  }

  // The queue as "s<session>/r<request><X|S><*: held>", head first.
  std::string Queue(const std::string& lock) {
    // "none" means there is no record, while an empty string means a record without requesters,
    // such as one kept for a watcher or a persistent one. Tests rely on the difference to see
    // whether a record was deleted.
    auto value = Stored(DbUtils::GetDbKeyForLockRecord(lock));
    if (!value) return "none";
    std::string out;
    for (const auto& r : value->lock_record().requesters()) {
      if (!out.empty()) out += " ";
      out += "s" + std::to_string(r.session_id()) + "/r" + std::to_string(r.request_id()) +
             (r.is_exclusive() ? "X" : "S") + (r.is_held() ? "*" : "");
    }
    return out;
  }
  int64_t Sequencer(const std::string& lock) {
    auto value = Stored(DbUtils::GetDbKeyForLockRecord(lock));
    // -100 marks a missing record. It stays clear of real sequencers and of the -1 that stands for
    // a generator before its first deletion.
    return value ? value->lock_record().sequencer() : -100;
  }
  // The notifications a session got since the last call.
  std::vector<std::string> News(int64_t session) {
    // Queued gives the session's notifications from the start, so the count in seen_ marks where
    // the unread ones begin; a session not asked about before starts at 0.
    const auto queued = Queued(session);
    std::vector<std::string> out;
    for (size_t ii = seen_[session]; ii < queued.size(); ++ii) {
      out.push_back(Describe(queued[ii]));
    }
    seen_[session] = queued.size();
    return out;
  }
  using Lines = std::vector<std::string>;

  // Puts the gflags back when the fixture is destroyed. It is built before SetUp runs, so the
  // change made there is undone as well, and tests may set flags without cleaning up.
  gflags::FlagSaver flag_saver_;
  std::map<int64_t, size_t> seen_;
  // Detail text of the latest reply, overwritten by the next acquire, release, watch or cancel.
  // Holders hands out its own detail instead.
  std::string last_detail_;
};

TEST_F(LockTasksTest, FirstGrantSharedRunsAndExclusiveWaits) {
  EXPECT_EQ(Acquire("L", Sh(7, 1)), 0);
  // A new record starts from the generator's -1, and the first grant raises it to 0.
  EXPECT_EQ(Sequencer("L"), 0);
  EXPECT_EQ(Acquire("L", Sh(8, 1)), 0);
  EXPECT_EQ(Acquire("L", Ex(9, 1)), 0);
  // Shared, yet it waits although the holders are shared too: the exclusive waiter ahead of it
  // ends the shared run, which keeps later readers from overtaking a writer.
  EXPECT_EQ(Acquire("L", Sh(7, 2)), 0);
  EXPECT_EQ(Queue("L"), "s7/r1S* s8/r1S* s9/r1X s7/r2S");
  EXPECT_EQ(News(7), Lines{"acquired L r1 seq 0"});
  EXPECT_EQ(News(8), Lines{"acquired L r1 seq 0"});
  EXPECT_TRUE(News(9).empty());

  EXPECT_EQ(Release("L", 7, 1), 0);
  EXPECT_EQ(Queue("L"), "s8/r1S* s9/r1X s7/r2S");
  // One shared holder is still left, so the exclusive head of the waiters stays ungranted until
  // session 8 releases too.
  EXPECT_TRUE(News(9).empty());
  EXPECT_EQ(Release("L", 8, 1), 0);
  EXPECT_EQ(Queue("L"), "s9/r1X* s7/r2S");
  // The two shared holders had one sequencer, 0; the new head draws 1, and the shared request
  // after it draws 2.
  EXPECT_EQ(News(9), Lines{"acquired L r1 seq 1"});
  EXPECT_EQ(Release("L", 9, 1), 0);
  EXPECT_EQ(News(7), Lines{"acquired L r2 seq 2"});

  // Repeats and unknown ids change nothing.
  EXPECT_EQ(Acquire("L", Sh(7, 2)), ErrorProto::kNotificationIdAlreadyExists);
  EXPECT_EQ(last_detail_, "Acquire request 2 already exists.");
  EXPECT_EQ(Release("L", 7, 9), ErrorProto::kRequestIdNotFound);
  EXPECT_EQ(last_detail_, "Lock request with id 9 not found.");
  // A lock without a record answers with the same error as an unknown id on an existing lock.
  EXPECT_EQ(Release("nolock", 7, 1), ErrorProto::kRequestIdNotFound);
  EXPECT_EQ(Queue("L"), "s7/r2S*");
  // Only r2 is left: the release of r1 took its entry out of the session, and the refused repeat
  // of r2 added none.
  EXPECT_EQ(Session(7).resources_size(), 1);
}

TEST_F(LockTasksTest, ReleasingAWaiter) {
  // Behind an exclusive holder nobody is granted.
  EXPECT_EQ(Acquire("L", Ex(7, 1)), 0);
  EXPECT_EQ(Acquire("L", Ex(8, 1)), 0);
  EXPECT_EQ(Acquire("L", Ex(9, 1)), 0);
  EXPECT_EQ(Release("L", 8, 1), 0);
  EXPECT_EQ(Queue("L"), "s7/r1X* s9/r1X");
  // The waiter must leave both the lock record and its session's resource list; otherwise the
  // session would still name a request that the queue no longer has.
  EXPECT_EQ(Session(8).resources_size(), 0);

  // A shared waiter behind a removed exclusive waiter joins the shared
  // holders at once.
  EXPECT_EQ(Acquire("M", Sh(7, 1)), 0);
  EXPECT_EQ(Acquire("M", Ex(8, 1)), 0);
  EXPECT_EQ(Acquire("M", Sh(9, 2)), 0);
  EXPECT_EQ(Queue("M"), "s7/r1S* s8/r1X s9/r2S");
  News(9);
  EXPECT_EQ(Release("M", 8, 1), 0);
  EXPECT_EQ(Queue("M"), "s7/r1S* s9/r2S*");
  // Sequencer 0, the same as session 7's: joining a shared run that already holds the lock draws
  // no new number.
  EXPECT_EQ(News(9), Lines{"acquired M r2 seq 0"});
}

TEST_F(LockTasksTest, ForceRequestsAskHoldersToYieldOnEveryPass) {
  EXPECT_EQ(Acquire("L", Sh(7, 1)), 0);
  EXPECT_EQ(Acquire("L", Sh(8, 1)), 0);
  Request force = Ex(9, 1);
  force.force = true;
  EXPECT_EQ(Acquire("L", force), 0);
  // Both shared holders are asked, since the exclusive request can be granted only once the whole
  // run has gone.
  EXPECT_EQ(News(7), (Lines{"acquired L r1 seq 0", "yield L r1"}));
  EXPECT_EQ(News(8), (Lines{"acquired L r1 seq 0", "yield L r1"}));
  // Another grant pass (a new request) asks again.
  EXPECT_EQ(Acquire("L", Sh(7, 2)), 0);
  EXPECT_EQ(News(7), Lines{"yield L r1"});
  EXPECT_EQ(Release("L", 7, 1), 0);
  // Two passes have run since session 8 was last read, the one for session 7's new request and the
  // one for its release. Each asked again because the force request was still waiting.
  EXPECT_EQ(News(8), (Lines{"yield L r1", "yield L r1"}));
  EXPECT_EQ(Release("L", 8, 1), 0);
  EXPECT_EQ(Queue("L"), "s9/r1X* s7/r2S");
  EXPECT_EQ(News(9), Lines{"acquired L r1 seq 1"});
}

// Both rules on: a holder that may crash yields to a waiter of higher
// priority, who then goes ahead of older waiters; holders that may not
// crash, and shared holders, are only ever asked for force.
TEST_F(LockTasksTest, PriorityGrantOrder) {
  Request holder = Ex(7, 1);
  holder.can_crash = true;
  holder.priority = LockPriority::kLowPriority;
  EXPECT_EQ(Acquire("L", holder), 0);
  Request low = Ex(8, 1);
  low.priority = LockPriority::kLowPriority;
  EXPECT_EQ(Acquire("L", low), 0);
  // Holder and waiter both have low priority, so there is no yield line; equal priority is not
  // enough.
  EXPECT_EQ(News(7), Lines{"acquired L r1 seq 0"});
  Request high = Ex(9, 1);
  high.priority = LockPriority::kHighPriority;
  EXPECT_EQ(Acquire("L", high), 0);
  EXPECT_EQ(News(7), Lines{"yield L r1"});
  EXPECT_EQ(Release("L", 7, 1), 0);
  // Session 9 came last but was moved to the head when the lock became free, and session 8 keeps
  // waiting behind it.
  EXPECT_EQ(Queue("L"), "s9/r1X* s8/r1X");
  EXPECT_EQ(News(9), Lines{"acquired L r1 seq 1"});
  EXPECT_TRUE(News(8).empty());

  // A holder that may not crash is left alone.
  Request steady = Ex(7, 1);
  EXPECT_EQ(Acquire("M", steady), 0);
  EXPECT_EQ(Acquire("M", high), 0);
  EXPECT_EQ(News(7), Lines{"acquired M r1 seq 0"});
  // So are shared holders.
  Request shared = Sh(8, 2);
  shared.can_crash = true;
  EXPECT_EQ(Acquire("N", shared), 0);
  EXPECT_EQ(Acquire("N", high), 0);
  EXPECT_EQ(News(8), Lines{"acquired N r2 seq 0"});

  // With both rules off the queue is first come, first served.
  FLAGS_tolvane_server_enable_lock_priortizing = false;
  FLAGS_tolvane_server_enable_avoid_lock_holders_priortization = false;
  Request crashable = Ex(7, 3);
  crashable.can_crash = true;
  EXPECT_EQ(Acquire("P", crashable), 0);
  EXPECT_EQ(Acquire("P", low), 0);
  EXPECT_EQ(Acquire("P", high), 0);
  EXPECT_EQ(News(7), Lines{"acquired P r3 seq 0"});
  EXPECT_EQ(Release("P", 7, 3), 0);
  // The holder could crash and a high-priority request waited, yet no yield was sent, and the
  // older low-priority request is granted first.
  EXPECT_EQ(Queue("P"), "s8/r1X* s9/r1X");
}

// The avoid-holder rule: a requester should not share a node with the
// exclusive holder of the lock it names.
TEST_F(LockTasksTest, AvoidHolderGrantOrder) {
  // A is held on node 1.
  Request a_holder = Ex(7, 1);
  a_holder.node = 1;
  a_holder.can_crash = true;
  EXPECT_EQ(Acquire("A", a_holder), 0);

  // L: an exclusive holder, then a waiter on node 1 avoiding A and one on
  // node 2 avoiding A: the node-2 waiter goes first.
  EXPECT_EQ(Acquire("L", Ex(8, 1)), 0);
  // Session 9 sits on node 1, where A's exclusive holder is, so it is the poor fit although it is
  // the older waiter.
  Request same_node = Ex(9, 1);
  same_node.node = 1;
  same_node.avoid = "A";
  EXPECT_EQ(Acquire("L", same_node), 0);
  Request other_node = Ex(8, 2);
  other_node.node = 2;
  other_node.avoid = "A";
  EXPECT_EQ(Acquire("L", other_node), 0);
  EXPECT_EQ(Release("L", 8, 1), 0);
  EXPECT_EQ(Queue("L"), "s8/r2X* s9/r1X");

  // A requester without a node is never preferred.
  EXPECT_EQ(Acquire("M", Ex(8, 1)), 0);
  EXPECT_EQ(Acquire("M", same_node), 0);
  Request no_node = Ex(7, 2);
  no_node.avoid = "A";
  EXPECT_EQ(Acquire("M", no_node), 0);
  EXPECT_EQ(Release("M", 8, 1), 0);
  // Session 9 shares A's node and still goes first: without a node id the avoid rule cannot favour
  // session 7, so arrival order decides.
  EXPECT_EQ(Queue("M"), "s9/r1X* s7/r2X");

  // A holder granted on A's node that may not crash and avoids A makes A's
  // holder yield when a waiter of A fits better.
  Request a_waiter = Ex(8, 3);
  a_waiter.node = 2;
  a_waiter.priority = LockPriority::kHighPriority;
  // Drops session 7's earlier grant line, so that the next check sees only the yield request.
  News(7);
  EXPECT_EQ(Acquire("A", a_waiter), 0);
  // This first yield comes from the pass over A itself: its holder may crash, and the new waiter
  // has a higher priority.
  EXPECT_EQ(News(7), Lines{"yield A r1"});
  Request steady = Ex(9, 4);
  steady.node = 1;
  steady.avoid = "A";
  EXPECT_EQ(Acquire("N", steady), 0);
  // No request on A came between the two checks, so this second yield is caused by the grant on N:
  // session 9 now holds N on node 1, cannot crash and wants to avoid A's holder, and A has a
  // waiter on node 2.
  EXPECT_EQ(News(7), Lines{"yield A r1"});
}

// Sequencers rise for a name across the deletion of its record, and a
// persistent record stays with its sequencer.
TEST_F(LockTasksTest, SequencersAndRecordLifetime) {
  EXPECT_EQ(Acquire("L", Ex(7, 1)), 0);
  EXPECT_EQ(Release("L", 7, 1), 0);
  EXPECT_EQ(Queue("L"), "none");
  auto generator = Stored(DbUtils::GetDbKeyForNewLockSequencerGenerator());
  ASSERT_TRUE(generator);
  // Deleting L carried its last sequencer, 0, into the generator, so the re-created L starts at 0
  // and its first grant gets 1.
  EXPECT_EQ(generator->newlock_sequencer_generator(), 0);
  EXPECT_EQ(Acquire("L", Ex(7, 2)), 0);
  EXPECT_EQ(News(7), (Lines{"acquired L r1 seq 0", "acquired L r2 seq 1"}));
  EXPECT_EQ(Acquire("L", Ex(8, 1)), 0);
  EXPECT_EQ(Release("L", 7, 2), 0);
  EXPECT_EQ(News(8), Lines{"acquired L r1 seq 2"});
  EXPECT_EQ(Release("L", 8, 1), 0);
  EXPECT_EQ(Stored(DbUtils::GetDbKeyForNewLockSequencerGenerator())->newlock_sequencer_generator(),
            2);
  // A new name starts above every sequencer handed out before a deletion.
  EXPECT_EQ(Acquire("Other", Ex(9, 1)), 0);
  // The generator is shared by all names: it stood at 2 after the second deletion of L, and the
  // first grant draws 3.
  EXPECT_EQ(News(9), Lines{"acquired Other r1 seq 3"});

  Request persistent = Ex(7, 3);
  persistent.persistent = true;
  EXPECT_EQ(Acquire("P", persistent), 0);
  EXPECT_EQ(Release("P", 7, 3), 0);
  EXPECT_EQ(Queue("P"), "");
  // P also began from the generator's 2 and drew 3, the same number as Other, which is still held.
  // Sequencers order the grants of one name and are not unique across names.
  EXPECT_EQ(Sequencer("P"), 3);
  EXPECT_EQ(Acquire("P", Ex(7, 4)), 0);
  // The 4 comes from the surviving record's own 3; the generator still holds 2, as nothing was
  // deleted since.
  EXPECT_EQ(News(7), (Lines{"acquired P r3 seq 3", "acquired P r4 seq 4"}));
}

TEST_F(LockTasksTest, WatchersHearOfGrantsAndReleases) {
  EXPECT_EQ(WatchLock("L", 9, 5), 0);
  // Watching an unknown lock creates its record, with no requesters in it.
  EXPECT_EQ(Queue("L"), "");
  EXPECT_EQ(WatchLock("L", 9, 5), ErrorProto::kNotificationIdAlreadyExists);
  EXPECT_EQ(last_detail_, "Watch with app request id 5 already exists. ");
  Request with_data = Ex(7, 1);
  with_data.data = "d";
  EXPECT_EQ(Acquire("L", with_data), 0);
  EXPECT_EQ(Acquire("L", Sh(8, 1)), 0);
  EXPECT_EQ(Release("L", 7, 1), 0);
  // The release is reported before the next grant, with the sequencer and data of the holder that
  // left. Session 8 sent no data, so its line ends at the sequencer.
  EXPECT_EQ(News(9), (Lines{"granted L to s7 X seq 0 data d", "released L to s7 X seq 0 data d",
                            "granted L to s8 S seq 1"}));
  EXPECT_EQ(Release("L", 8, 1), 0);
  EXPECT_EQ(Queue("L"), "");  // kept for the watcher
  EXPECT_EQ(CancelWatchLock("L", 9, 6), ErrorProto::kRequestIdNotFound);
  EXPECT_EQ(last_detail_, "Watch with app request id 6 not found.");
  EXPECT_EQ(CancelWatchLock("L", 9, 5), 0);
  // With no requester left, the last watcher was all that kept the record, so cancelling the watch
  // deletes it.
  EXPECT_EQ(Queue("L"), "none");
  EXPECT_EQ(Session(9).resources_size(), 0);
  EXPECT_EQ(CancelWatchLock("L", 9, 5), ErrorProto::kRequestIdNotFound);
}

TEST_F(LockTasksTest, FetchLockHolders) {
  std::string detail;
  auto none = Holders("L", &detail);
  EXPECT_EQ(detail, "Lock L not found.");
  EXPECT_EQ(none.lock_holders_size(), 0);
  EXPECT_FALSE(none.is_exclusive());

  Request with_data = Sh(7, 1);
  with_data.data = "d7";
  EXPECT_EQ(Acquire("L", with_data), 0);
  EXPECT_EQ(Acquire("L", Sh(8, 1)), 0);
  EXPECT_EQ(Acquire("L", Ex(9, 1)), 0);
  auto shared = Holders("L", &detail);
  EXPECT_EQ(detail, "");
  // The exclusive request of session 9 is queued but not held, so it is not listed and does not
  // make the result exclusive.
  ASSERT_EQ(shared.lock_holders_size(), 2);
  EXPECT_EQ(shared.lock_holders(0).session_id(), 7);
  EXPECT_EQ(shared.lock_holders(0).constituent_id(), 700);
  EXPECT_EQ(shared.lock_holders(0).data(), "d7");
  EXPECT_EQ(shared.lock_holders(1).sequencer(), 0);
  EXPECT_FALSE(shared.lock_holders(1).has_data());
  EXPECT_FALSE(shared.is_exclusive());
  EXPECT_EQ(Release("L", 7, 1), 0);
  EXPECT_EQ(Release("L", 8, 1), 0);
  auto exclusive = Holders("L", &detail);
  ASSERT_EQ(exclusive.lock_holders_size(), 1);
  // Once both shared holders are gone, session 9 becomes the new head and draws 1.
  EXPECT_EQ(exclusive.lock_holders(0).sequencer(), 1);
  EXPECT_TRUE(exclusive.is_exclusive());
}

// A client may use one request id for a watch and a lock request: their
// notifications meet in the session's queue and are kept apart (found by
// fuzzing: this stopped the server).
TEST_F(LockTasksTest, ReusedRequestIdsDoNotStopTheServer) {
  FLAGS_tolvane_dedup_notifications = true;
  EXPECT_EQ(WatchLock("L", 8, 1), 0);
  EXPECT_EQ(Acquire("L", Ex(7, 1)), 0);
  EXPECT_EQ(Acquire("L", Ex(8, 1)), 0);
  EXPECT_EQ(Release("L", 7, 1), 0);
  EXPECT_EQ(Queue("L"), "s8/r1X*");
  // Session 8 uses id 1 for its watch and for its lock request, and the acquired line survives
  // between two watch lines with that id. The earlier "granted L to s7" is absent here, unlike in
  // the watcher test, which runs without deduplication.
  EXPECT_EQ(News(8), (Lines{"released L to s7 X seq 0", "acquired L r1 seq 1",
                            "granted L to s8 X seq 1"}));
}

// The front door reaches the key and lock tasks through their starters.
TEST_F(LockTasksTest, FrontDoorStarters) {
  TaskRegistry registry;
  RegisterKeyTasks(&registry);
  RegisterLockTasks(&registry);
  for (const char* method :
       {"UpdateKey", "DeleteKey", "LookupKey", "AtomicIncrement", "TransformKey", "WatchKey",
        "CancelWatchKey", "AcquireLock", "ReleaseLock", "FetchLockHolders", "WatchLock",
        "CancelWatchLock"}) {
    EXPECT_TRUE(registry.Find(method)) << method;
  }
  // The empty deleter makes this a borrowed handle: the fixture keeps ownership of the executor,
  // and dropping the handle must not delete it.
  const std::shared_ptr<void> handle(executor_.get(), [](void*) {});
  auto start = [&](const std::string& method, auto& call) {
    TaskCall task_call{method, call.rpc.get(), call.arg, call.result, call.Done()};
    (*registry.Find(method))(handle, std::move(task_call));
    // The starter is called directly rather than through Run, so the host has to be pumped here
    // before the reply can be read.
    host_.Pump();
    EXPECT_TRUE(call.reply->done) << method;
    return call.reply->error;
  };
  stub::UpdateKeyArg update;
  *update.mutable_session_info() = Info(7);
  update.set_key("k");
  update.set_expected_version(-1);
  update.set_data("v");
  auto update_call = MakeCall<stub::UpdateKeyArg, stub::UpdateKeyResult>(host_, update);
  EXPECT_EQ(start("UpdateKey", update_call), 0);
  EXPECT_TRUE(update_call.result->has_value_at_server());
  EXPECT_EQ(Stored(DbUtils::GetDbKeyForKeyRecord("k"))->key_record().value(), "v");

  stub::AcquireLockArg acquire;
  *acquire.mutable_session_info() = Info(8);
  acquire.set_lock_name("L");
  acquire.set_request_id(3);
  acquire.set_is_exclusive(true);
  acquire.set_force(false);
  acquire.set_constituent_id(1);
  auto acquire_call = MakeCall<stub::AcquireLockArg, stub::AcquireLockResult>(host_, acquire);
  EXPECT_EQ(start("AcquireLock", acquire_call), 0);
  EXPECT_EQ(Queue("L"), "s8/r3X*");
  stub::ReleaseLockArg release;
  *release.mutable_session_info() = Info(8);
  release.set_lock_name("L");
  release.set_request_id(3);
  auto release_call = MakeCall<stub::ReleaseLockArg, stub::ReleaseLockResult>(host_, release);
  EXPECT_EQ(start("ReleaseLock", release_call), 0);
  EXPECT_EQ(Queue("L"), "none");
}

// The session expiry releases and cancels without an RPC inside its batch.
TEST_F(LockTasksTest, ReleaseAndCancelWithoutAnRpc) {
  EXPECT_EQ(Acquire("L", Ex(7, 1)), 0);
  EXPECT_EQ(Acquire("L", Ex(8, 1)), 0);
  EXPECT_EQ(WatchLock("L", 7, 2), 0);
  // The constructor takes the request id before the session id, the reverse of Ex: this releases
  // request 1 of session 7. The three nulls stand for the RPC, the session info and the
  // completion.
  Run(std::make_shared<ReleaseLockTask>(executor_.get(), "L", 1, 7, nullptr, nullptr, nullptr));
  Run(std::make_shared<CancelWatchLockTask>(executor_.get(), "L", 2, 7, nullptr, nullptr,
                                            nullptr));
  EXPECT_EQ(Queue("L"), "s8/r1X*");
  // Both the lock request and the watch are gone from the session's list, just as after the RPC
  // versions.
  EXPECT_EQ(Session(7).resources_size(), 0);

  const std::string style = GTEST_FLAG_GET(death_test_style);
  // The threadsafe style starts the test binary anew for the child instead of continuing from a
  // bare fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Request 1 was released above. Over an RPC this would answer kRequestIdNotFound; without one
  // there is nobody to answer, and the process ends with a message naming protorpc_. Callers
  // without an RPC must therefore name a request that is still queued.
  EXPECT_DEATH(Run(std::make_shared<ReleaseLockTask>(executor_.get(), "L", 1, 7, nullptr,
                                                     nullptr, nullptr)),
               "protorpc_");
  // Restored by hand, as flag_saver_ looks after gflags only.
  GTEST_FLAG_SET(death_test_style, style);
}

// Requesters with data pile up in one lock record, rewritten whole by each
// request: past what one replicated update carries the request is refused,
// by the record's cap or by the update's room, and the server serves on.
TEST_F(LockTasksTest, GrowingLockIsRefusedBeforeItPassesOneReplicatedUpdate) {
  // Each case lowers one limit and leaves the other at its current value, read here before the
  // loop changes anything; detail is the text that tells which limit refused.
  struct Case {
    const char* name;
    int64_t payload_bytes;
    int64_t lock_cap_bytes;
    const char* detail;
  } cases[] = {
      {"the update's room", 40000, FLAGS_tolvane_server_max_lock_record_bytes, "more than"},
      {"the lock's cap", FLAGS_tolvane_paxos_protorpc_payload_limit_bytes, 16000,
       "above the limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gflags::FlagSaver saver;
    FLAGS_tolvane_paxos_protorpc_payload_limit_bytes = c.payload_bytes;
    FLAGS_tolvane_server_max_lock_record_bytes = c.lock_cap_bytes;
    const std::string lock = std::string("big ") + c.name;
    // Keeps the record alive throughout, and makes a grant also queue a watch notification that
    // repeats the holder's data.
    ASSERT_EQ(WatchLock(lock, 9, 1), 0);
    int granted = 0;
    int refused = 0;
    for (int64_t ii = 1; ii <= 10; ++ii) {
      // Odd ids go to session 8 and even ones to session 7, so request 1, the head and holder,
      // belongs to session 8.
      Request r = Ex(7 + ii % 2, ii);
      // Ten of these make 50000 bytes, past the 40000 of the first case. Under the 16000 cap three
      // fit with 15000 bytes of data, and a fourth would need 20000.
      r.data = std::string(5000, 'd');
      const int32_t error = Acquire(lock, r);
      if (error == 0) {
        // The requests are equally large and nothing is released meanwhile, so after one refusal
        // the rest must be refused too. The counter means accepted requests; as all are exclusive,
        // just the first holds the lock.
        EXPECT_EQ(refused, 0) << "granted after a refusal";
        ++granted;
      } else {
        EXPECT_EQ(error, ErrorProto::kCriticalError);
        EXPECT_NE(last_detail_.find(c.detail), std::string::npos) << last_detail_;
        ++refused;
      }
    }
    EXPECT_GE(granted, 2);
    EXPECT_GE(refused, 1);
    EXPECT_LT(Stored(DbUtils::GetDbKeyForLockRecord(lock))->ByteSizeLong(),
              static_cast<size_t>(c.payload_bytes));
    // The server serves on, and the lock takes requests again once it shrinks.
    EXPECT_EQ(Acquire(std::string("small ") + c.name, Ex(9, 100)), 0);
    // Removes the head and its 5000 bytes of data, which leaves room for one more request of the
    // same size, sent under the unused id 50.
    EXPECT_EQ(Release(lock, 8, 1), 0);
    Request again = Ex(8, 50);
    again.data = std::string(5000, 'd');
    EXPECT_EQ(Acquire(lock, again), 0);
  }
}

}  // namespace
}  // namespace velantra::tolvane::server
