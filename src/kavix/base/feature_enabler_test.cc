/*
 * Drives one or more feature enablers against a FakeCluster, whose store holds three records: the
 * cluster configuration, the feature list and the approval state. Putting a record sets off the
 * enablers' passes on their own threads, so a test polls with WaitUntil for the stored record, the
 * enabler's view or a log line. Hooks in the store, such as defer_answers and before_update, fix
 * the order of racing steps and have to be in place before the record that starts the pass. A new
 * record has version 0 and each later write adds one, so many checks read the version as a count
 * of writes.
 */
#include "kavix/base/feature_enabler.h"

#include <atomic>
#include <deque>
#include <fstream>
#include <thread>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/base/feature_enabler_internal.h"
#include "kavix/base/feature_enabler_testing.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/storage/storage_testing.h"

// Defined elsewhere. TicketApprovalListTest points it at a node configuration in its temporary
// directory.
DECLARE_string(testing_read_node_config_from_path);

namespace velantra::kavix {
namespace {

using State = FeatureTransitionStateProto::CurrentState;
using testing::FakeCluster;
using testing::FeatureOn;
using testing::Tag;
using testing::WaitUntil;
using tolvane::ErrorProto;

// These are field names of FeatureListProto. FeatureOn and Tag take them as strings while some
// tests call the generated setters of the same fields, so a renamed field has to change in both
// places.
constexpr char kStrict[] = "kolvern_compression_ticket_supported";        // 94, no ticket
constexpr char kTicketed[] = "throttler_placement_bucket_supported";      // 280, VEL-20280
constexpr char kTwoServices[] = "feature_enabler_test_two_service_feature";  // 735
constexpr char kLegacy[] = "marvend_view_topology_supported";              // 1
constexpr char kLegacy2[] = "brevast_view_replication_supported";          // 2
constexpr char kLegacy3[] = "tamble_throttle_stream_ready";                // 3
constexpr char kStopTheWorld[] = "zolt_object_throttle_enabled";           // 91
// Passes through kTransition between disabled and enabled, unlike the strict, stop the world and
// legacy features above.
constexpr char kBarrier[] = "kolvern_batch_upgrade_DEPRECATED";            // 65

// Runs `fn` under the store's lock: the enablers' threads use it too.
template <typename F>
auto Locked(const std::shared_ptr<testing::StoreClient>& store, F fn) {
  // The mutex is recursive, so `fn` may call code that locks it again on this thread.
  std::lock_guard<std::recursive_mutex> l(store->mu);
  // The plain auto return type copies the result out under the lock. Callers then compare a fixed
  // value, not a reference to a counter that other threads still change.
  return fn(*store);
}

// Common ground for the tests: flags for quick rechecks, a saver that restores them and one
// default cluster. Tests that loop over cases build a local FakeCluster per case instead, so that
// no record or session carries over to the next one.
class FeatureEnablerTest : public ::testing::Test {
 protected:
  FeatureEnablerTest() {
    FLAGS_kavix_feature_enabler_running_feature_enabler_unit_test = true;
    FLAGS_kavix_feature_enabler_recheck_state_interval = 20;
    // The enabler's thread must exist in the dying process too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }

  // Marks a session as live. A constituent whose recorded session was not added here counts as
  // gone, which is how the mode cases build stale entries. It is static and takes the cluster so
  // that it serves local clusters too.
  static void AddHealthy(FakeCluster* cluster, int64_t session) {
    std::lock_guard<std::recursive_mutex> l(cluster->store()->mu);
    cluster->store()->healthy_sessions.insert(session);
  }
  // Builds a state with one ticket entry. With `approved` false the ticket is still listed, which
  // is a refusal and a different case from a ticket that is missing from the list.
  static FeatureApprovalState Approving(const std::string& ticket, bool approved) {
    FeatureApprovalState state;
    auto* entry = state.mutable_ticket_approval_list()->add_ticket_approval_list();
    entry->set_jira_epic_id(ticket);
    entry->set_is_rma_for_enablement(approved);
    entry->set_modified_by("tester");
    return state;
  }

  // Declared first, so it saves the flags before the constructor body changes them, and restores
  // them only after cluster_ is destroyed.
  gflags::FlagSaver saver_;
  FakeCluster cluster_;
};

TEST(OneShotEventQueueTest, FiresOnceAndRunsQueuedCallbacksInOrder) {
  OneShotEventQueue event;
  std::vector<int> ran;
  event.QueueOnEvent([&] { ran.push_back(1); });
  event.QueueOnEvent([&] {
    ran.push_back(2);
    // A callback may queue more: the event has fired, so this runs at once.
    event.QueueOnEvent([&] { ran.push_back(3); });
  });
  EXPECT_FALSE(event.IsEventTriggered());
  EXPECT_TRUE(event.TriggerEvent());
  // The second trigger must return false and must not run the callbacks again: a rerun would show
  // up as extra entries in `ran` below.
  EXPECT_FALSE(event.TriggerEvent());
  event.QueueOnEvent([&] { ran.push_back(4); });
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(FeatureEnablerTest, TwoEnablersRacingTheCreationShareOneRecord) {
  for (const bool allow_auto : {true, false}) {
    SCOPED_TRACE(allow_auto);
    FLAGS_feature_enabler_allow_auto_enabled_features = allow_auto;
    // A fresh cluster has no feature list yet, so both enablers try to create it.
    FakeCluster cluster;
    // Both creations go out before either is answered.
    Locked(cluster.store(), [](auto& st) { st.defer_answers = true; });
    // The arguments are the session, the constituent, the requested features and, where given, the
    // transition callback and the read-only switch.
    auto first = cluster.NewEnabler(1, 1, {});
    auto second = cluster.NewEnabler(2, 2, {});
    // Deferral ends before the queue is run. Otherwise requests that the enablers make after these
    // answers could be queued with nobody left to release them.
    Locked(cluster.store(), [](auto& st) { st.defer_answers = false; });
    cluster.store()->RunPending();
    ASSERT_TRUE(WaitUntil([&] {
      return first->feature_list_version() == 0 && second->feature_list_version() == 0;
    }));
    // Still version 0: the enabler that lost the creation took over the winner's record and did
    // not write a second one.
    EXPECT_EQ(cluster.FeatureListVersion(), 0);
    const auto list = cluster.FeatureList();
    // These two features are created enabled only if the flag allows it. kStrict, checked after
    // the loop, stays off under both settings because it needs the nodes' agreement.
    for (const char* name : {"vendrel_migration_placement_supported",
                             "feature_enabler_test_auto_enabled_feature"}) {
      EXPECT_EQ(FeatureOn(list, name), allow_auto) << name;
    }
    EXPECT_FALSE(FeatureOn(list, kStrict));
  }
}

TEST_F(FeatureEnablerTest, ReadOnlyWritesNothingAndInitialisesAtTheAcceptedVersion) {
  cluster_.PutClusterConfig(3);
  FeatureListProto list;
  list.set_marvend_view_topology_supported(true);
  cluster_.PutFeatureList(list);
  // The last argument selects read-only mode. Such an enabler follows the records but may not
  // request features, as the death check below shows with a list of one.
  auto enabler = cluster_.NewEnabler(1, 1, {}, nullptr, true);
  ASSERT_TRUE(WaitUntil([&] { return enabler->IsInitialized(); }));
  EXPECT_TRUE(enabler->feature_list_proto()->marvend_view_topology_supported());
  // The store's own count of updates also covers writes that would have left the record's content
  // unchanged.
  EXPECT_EQ(Locked(cluster_.store(), [](auto& st) { return st.updates; }), 0);
  // No ticket approval copy either.
  EXPECT_EQ(Locked(cluster_.store(), [](auto& st) { return st.lookups; }), 0);
  EXPECT_DEATH(cluster_.NewEnabler(2, 2, {kStrict}, nullptr, true),
               "Cannot request feature enablement in read-only mode. Requested features size: 1");
}

// One starting record and the result of one run. The instance under test adds itself to the live
// constituents, so the number compared with the target is healthy_before + 1; entries counted by
// gone_before are dropped first.
struct ModeCase {
  const char* what;
  const char* feature;
  const char* program;
  // The target is one constituent per node and service: kTwoServices on 3 nodes needs 3 * 2 = 6.
  int num_nodes;
  bool upgrading;
  int healthy_before;  // constituents already recorded with live sessions
  int gone_before;     // ... with sessions that are gone
  bool enabled;
  int recorded;  // entries of the feature's state after the run; -1: no entry
  State::Type state;
  State::Type stored_state = State::kDisabled;  // of the record before the run
};

// Runs a single enabler against each prepared record. For example, with 3 nodes and 2 live entries
// the enabler's own entry makes 3, so the feature turns on and its state entry is erased. With 1
// live entry the count is 2, so the feature stays off and 2 entries are stored.
TEST_F(FeatureEnablerTest, ModesMoveFeaturesForward) {
  const ModeCase cases[] = {
      {"strict: the last of 3 nodes enables", kStrict, "kavix", 3, false, 2, 0, true, -1, State::kDisabled},
      {"strict: 2 of 3 wait", kStrict, "kavix", 3, false, 1, 0, false, 2, State::kDisabled},
      {"strict: a gone session neither counts nor blocks", kStrict, "kavix", 3, false, 1, 1, false, 2,
       State::kDisabled},
      {"strict: two services on 3 nodes need 6", kTwoServices, "brevast_exec", 3, false, 5, 0, true, -1,
       State::kDisabled},
      {"strict: two services, 5 of 6 wait", kTwoServices, "brevast_exec", 3, false, 4, 0, false, 5,
       State::kDisabled},
      {"strict: an upgrade only lets it record", kStrict, "kavix", 2, true, 0, 0, false, 1, State::kDisabled},
      {"stop the world: one node", kStopTheWorld, "kavix", 1, false, 0, 0, true, -1, State::kDisabled},
      {"legacy: on at once", kLegacy, "kavix", 3, false, 0, 0, true, -1, State::kDisabled},
      {"legacy: waits for the upgrade", kLegacy, "kavix", 2, true, 0, 0, false, -1, State::kDisabled},
      {"transition barrier: target reached moves to transition", kBarrier, "kavix", 2, false, 1, 0, false, 2,
       State::kTransition},
      {"strict: a damaged transition state starts over", kStrict, "kavix", 3, false, 1, 0, false, 1,
       State::kDisabled, State::kTransition},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The program name is also the key under which the enabler lists its requested features in
    // exec_name_to_feature_map, which is looked up further down.
    FLAGS_kavix_feature_enabler_unit_test_program_name = c.program;
    FakeCluster cluster;
    cluster.PutClusterConfig(c.num_nodes, c.upgrading);
    cluster.PutApprovalState(Approving("VEL-20735", true));
    FeatureListProto list;
    const int tag = Tag(c.feature);
    if (c.healthy_before + c.gone_before > 0) {
      // Feature state is keyed by the field's tag number, not by its name.
      auto& state = (*list.mutable_feature_state_map())[tag];
      state.set_state(c.stored_state);
      // The prepared entries use constituents from 100 and sessions from 500, clear of the tested
      // instance's constituent 1 and session 1000. The first healthy_before of them get live
      // sessions and the rest count as gone.
      for (int i = 0; i < c.healthy_before + c.gone_before; ++i) {
        (*state.mutable_constituent_to_feature_disabled_session_map())[100 + i] = 500 + i;
        if (i < c.healthy_before) AddHealthy(&cluster, 500 + i);
      }
      // The two-service cases also need the feature listed under the second program, next to the
      // one being tested.
      if (std::string(c.program) == "brevast_exec") {
        (*list.mutable_exec_name_to_feature_map())["pexor_exec"].add_tag_number_vec(tag);
      }
    }
    cluster.PutFeatureList(list);
    int transitions = 0;
    auto enabler = cluster.NewEnabler(1000, 1, {c.feature}, [&] { ++transitions; });
    // The prepared list is version 0, so any higher version means that the enabler has stored the
    // result of a run.
    ASSERT_TRUE(WaitUntil([&] { return cluster.FeatureListVersion() > 0; }));
    // The enabler is destroyed before the record is read, so the checks look at what it finally
    // left behind.
    enabler.reset();
    const auto stored = cluster.FeatureList();
    EXPECT_EQ(FeatureOn(stored, c.feature), c.enabled);
    const auto& tags = stored.exec_name_to_feature_map().at(c.program).tag_number_vec();
    // A requested feature is listed for its program exactly once, whether or not it could be
    // enabled.
    EXPECT_EQ(std::count(tags.begin(), tags.end(), tag), 1);
    auto it = stored.feature_state_map().find(tag);
    // No entry is expected both for a feature that was just enabled and for a legacy one that
    // waits, since legacy features record no constituents.
    if (c.recorded < 0) {
      EXPECT_TRUE(it == stored.feature_state_map().end());
      continue;
    }
    ASSERT_TRUE(it != stored.feature_state_map().end());
    EXPECT_EQ(it->second.constituent_to_feature_disabled_session_map_size(), c.recorded);
    // The tested instance recorded its own session under its constituent. In the damaged case this
    // is the sole entry, because the earlier live one was thrown away with the bad state.
    EXPECT_EQ(it->second.constituent_to_feature_disabled_session_map().at(1), 1000);
    EXPECT_EQ(it->second.state(), c.state);
  }
}

TEST_F(FeatureEnablerTest, StopTheWorldHoldsInitialisationUntilItIsOn) {
  // Two nodes: this instance alone cannot switch it on.
  cluster_.PutClusterConfig(2);
  cluster_.PutFeatureList(FeatureListProto());
  auto enabler = cluster_.NewEnabler(1000, 1, {kStopTheWorld});
  ASSERT_TRUE(WaitUntil([&] { return cluster_.FeatureListVersion() > 0; }));
  // Without this the next check could pass merely because the enabler had not yet handled its own
  // write.
  enabler->WaitForPendingWork();
  EXPECT_FALSE(enabler->IsInitialized());
  // The second instance brings the count to 2 of 2. That turns the feature on and releases the
  // initialisation of both enablers.
  auto other = cluster_.NewEnabler(1001, 2, {kStopTheWorld});
  ASSERT_TRUE(WaitUntil([&] { return enabler->IsInitialized() && other->IsInitialized(); }));
  EXPECT_TRUE(enabler->feature_list_proto()->zolt_object_throttle_enabled());
}

// Follows a barrier feature through its whole life: both instances record themselves, the state
// becomes kTransition, each callback runs once, and the feature turns on only when both recorded
// sessions have ended.
TEST_F(FeatureEnablerTest, TransitionBarrierWaitsForTheSessionsThatSawItDisabled) {
  cluster_.PutClusterConfig(2);
  cluster_.PutFeatureList(FeatureListProto());
  // Atomic because the callbacks run on the enablers' threads while the test polls the values.
  std::atomic<int> transitions_a{0}, transitions_b{0};
  auto a = cluster_.NewEnabler(11, 1, {kBarrier}, [&] { ++transitions_a; });
  auto b = cluster_.NewEnabler(12, 2, {kBarrier}, [&] { ++transitions_b; });
  const int tag = Tag(kBarrier);
  auto state_of = [&] {
    const auto list = cluster_.FeatureList();
    auto it = list.feature_state_map().find(tag);
    // -1 stands for no entry, which is the case before the first recording and again once the
    // feature is enabled.
    return it == list.feature_state_map().end() ? -1 : static_cast<int>(it->second.state());
  };
  ASSERT_TRUE(WaitUntil([&] { return state_of() == State::kTransition; }));
  ASSERT_TRUE(WaitUntil([&] { return transitions_a == 1 && transitions_b == 1; }));
  // Both recorded sessions live: further runs leave it in transition.
  const int64_t version = cluster_.FeatureListVersion();
  // The content does not matter here. Putting the record makes the enablers run again.
  cluster_.PutApprovalState(FeatureApprovalState());
  // Nothing observable marks a run that changes nothing, so the test can only allow it some time
  // and then check that the state and the version stayed the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(state_of(), State::kTransition);
  EXPECT_EQ(cluster_.FeatureListVersion(), version);
  // One restarted: still waiting for the other.
  cluster_.CloseSession(11);
  cluster_.PutApprovalState(FeatureApprovalState());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(state_of(), State::kTransition);
  // This was the last session recorded while the feature was disabled, so the next run can enable
  // it and drop the entry.
  cluster_.CloseSession(12);
  cluster_.PutApprovalState(FeatureApprovalState());
  ASSERT_TRUE(WaitUntil([&] { return FeatureOn(cluster_.FeatureList(), kBarrier); }));
  EXPECT_EQ(state_of(), -1);
  // Enabling the feature is not a second transition, so the callbacks are not run again.
  EXPECT_EQ(transitions_a, 1);
  EXPECT_EQ(transitions_b, 1);
  ASSERT_TRUE(WaitUntil([&] { return a->IsInitialized() && b->IsInitialized(); }));
}

TEST_F(FeatureEnablerTest, TransitionCrashClosesTheSessionFirst) {
  // The statement runs in a child process, and the pattern is matched against its stderr. With one
  // node the enabler's own entry meets the target, so the transition follows at once. The long
  // sleep at the end only gives the crash time to happen; if it does not, the statement returns
  // and the check fails.
  EXPECT_DEATH(
      {
        FLAGS_kavix_feature_enabler_crash_after_transition_interval = 20;
        FakeCluster cluster;
        cluster.store()->on_close_session = [](int64_t id) {
          // Printed to stderr so that the pattern can demand this line before the crash message,
          // which proves the order of the two steps.
          fprintf(stderr, "closed session %ld\n", static_cast<long>(id));
        };
        cluster.PutClusterConfig(1);
        cluster.PutFeatureList(FeatureListProto());
        auto enabler = cluster.NewEnabler(7, 1, {kBarrier});
        std::this_thread::sleep_for(std::chrono::seconds(5));
      },
      "closed session 7(.|\n)*Crashing as feature kolvern_batch_upgrade_DEPRECATED Changed from "
      "kDisabled state to kTransition state. This is expected behavior.");
}

TEST_F(FeatureEnablerTest, DestroyingWithinTheDelayCancelsTheCrash) {
  FLAGS_kavix_feature_enabler_crash_after_transition_interval = 300;
  cluster_.PutClusterConfig(1);
  cluster_.PutFeatureList(FeatureListProto());
  auto enabler = cluster_.NewEnabler(7, 1, {kBarrier});
  auto in_transition = [&] {
    const auto list = cluster_.FeatureList();
    auto it = list.feature_state_map().find(Tag(kBarrier));
    return it != list.feature_state_map().end() && it->second.state() == State::kTransition;
  };
  // The enabler must itself have seen the version that holds the transition. If it were destroyed
  // earlier, no crash would be pending and the test would show nothing.
  ASSERT_TRUE(WaitUntil([&] {
    return in_transition() && enabler->feature_list_version() == cluster_.FeatureListVersion();
  }));
  enabler.reset();
  // Sleeps past the configured delay, so a crash that was still scheduled would end the test
  // process here.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The crash path closes the session before it ends the process, so an empty list shows that the
  // path was not even begun.
  EXPECT_TRUE(cluster_.store()->closed_sessions.empty());
}

TEST_F(FeatureEnablerTest, FirstVersionAlreadyInTransitionCausesNothing) {
  cluster_.PutClusterConfig(3);
  FeatureListProto list;
  (*list.mutable_feature_state_map())[Tag(kBarrier)].set_state(State::kTransition);
  (*(*list.mutable_feature_state_map())[Tag(kBarrier)]
        .mutable_constituent_to_feature_disabled_session_map())[5] = 55;
  // Session 55 is live, so the barrier cannot complete and the feature stays in transition during
  // the test.
  AddHealthy(&cluster_, 55);
  cluster_.PutFeatureList(list);
  int transitions = 0;
  auto enabler = cluster_.NewEnabler(7, 1, {kBarrier}, [&] { ++transitions; });
  ASSERT_TRUE(WaitUntil([&] { return enabler->feature_list_version() >= 0; }));
  enabler->WaitForPendingWork();
  // The callback reports a change from one seen version to the next. A state already present in
  // the first version is no such change.
  EXPECT_EQ(transitions, 0);
}

TEST_F(FeatureEnablerTest, LostCasWriteRunsAgainOnTheNewerRecord) {
  cluster_.PutFeatureList(FeatureListProto());
  // No configuration exists yet, so the enabler cannot act before the hook below is installed.
  auto enabler = cluster_.NewEnabler(1000, 1, {kStrict});
  // Another writer gets in between this run's read and its write.
  Locked(cluster_.store(), [&](auto& st) {
    // Runs just before the enabler's update is applied. The record is then newer than the one the
    // enabler read, so its compare-and-swap fails.
    st.before_update = [&] {
      FeatureListProto other;
      other.set_brevast_view_replication_supported(true);
      cluster_.PutFeatureList(other);
    };
  });
  cluster_.PutClusterConfig(1);
  ASSERT_TRUE(WaitUntil([&] { return FeatureOn(cluster_.FeatureList(), kStrict); }, 10000));
  const auto list = cluster_.FeatureList();
  // The other writer's feature survives because the second run started from the newer record and
  // did not repeat the old write over it.
  EXPECT_TRUE(list.brevast_view_replication_supported());
  // Version 0 is the empty list, 1 the other writer's and 2 the enabler's successful second
  // attempt.
  EXPECT_EQ(cluster_.FeatureListVersion(), 2);
}

// Holds back the store's answers to place an upgrade between the start of a pass and its decision.
// Without the upgrade kLegacy would turn on at once, so the result shows that the decision uses
// the newest configuration and not only the snapshot.
TEST_F(FeatureEnablerTest, UpgradeStartedDuringThePassStopsTheSwitch) {
  cluster_.PutFeatureList(FeatureListProto());
  auto enabler = cluster_.NewEnabler(1000, 1, {kLegacy});
  auto* store = cluster_.store().get();
  auto pending = [&] {
    std::lock_guard<std::recursive_mutex> l(store->mu);
    return store->pending.size();
  };
  Locked(cluster_.store(), [](auto& st) { st.defer_answers = true; });
  cluster_.PutClusterConfig(2);
  // Delivers the deferred configuration, which starts the pass.
  store->RunPending();
  // The pass has taken its snapshot and waits for the health answer (the
  // approval list copy waits for its lookup beside it).
  ASSERT_TRUE(WaitUntil([&] { return pending() == 2; }));
  cluster_.PutClusterConfig(2, /*upgrading=*/true);
  // The third entry is the notification of the upgrade. The code below depends on it being the
  // last in the queue.
  ASSERT_EQ(pending(), 3u);
  std::deque<std::function<void()>> answers;
  {
    std::lock_guard<std::recursive_mutex> l(store->mu);
    // The answers are taken out under the lock but run after it is released, in an order that the
    // test chooses.
    answers.swap(store->pending);
  }
  // The enabler learns of the upgrade before the pass decides.
  answers.back()();
  answers.pop_back();
  // Makes sure that the enabler has handled the upgrade before the health answer lets the pass go
  // on.
  enabler->WaitForPendingWork();
  Locked(cluster_.store(), [](auto& st) { st.defer_answers = false; });
  for (auto& answer : answers) answer();
  ASSERT_TRUE(WaitUntil([&] { return cluster_.FeatureListVersion() > 0; }));
  const auto stored = cluster_.FeatureList();
  EXPECT_FALSE(FeatureOn(stored, kLegacy));
  // The pass still wrote: it listed the requested feature for this program but did not switch it
  // on.
  EXPECT_EQ(stored.exec_name_to_feature_map().at("kavix").tag_number_vec_size(), 1);
}

TEST_F(FeatureEnablerTest, RefusedWritesAreRetriedNotFatal) {
  cluster_.PutFeatureList(FeatureListProto());
  auto enabler = cluster_.NewEnabler(1000, 1, {kStrict});
  {
    std::lock_guard<std::recursive_mutex> l(cluster_.store()->mu);
    // The first two updates fail with these errors, and one health query fails as well. All of it
    // is set under one lock and before the configuration starts a run.
    cluster_.store()->scripted_update_errors = {ErrorProto::kUnauthorized, ErrorProto::kTimeout};
    cluster_.store()->failing_health_queries = 1;
  }
  cluster_.PutClusterConfig(1);
  ASSERT_TRUE(WaitUntil([&] { return FeatureOn(cluster_.FeatureList(), kStrict); }));
  // At least the failed query and one repeat.
  EXPECT_GE(Locked(cluster_.store(), [](auto& st) { return st.health_queries; }), 2);
}

TEST_F(FeatureEnablerTest, DeletedKeysAndDamagedRecordsAreIgnored) {
  cluster_.PutClusterConfig(1);
  FeatureListProto list;
  list.set_marvend_view_topology_supported(true);
  cluster_.PutFeatureList(list);
  auto enabler = cluster_.NewEnabler(1, 1, {}, nullptr, true);
  ASSERT_TRUE(WaitUntil([&] { return enabler->IsInitialized(); }));
  // Deletes a key at its current version and expects the store to accept that.
  auto remove = [&](const char* key) {
    cluster_.store()->DeleteKey(key, cluster_.store()->Get(key).version, [](ErrorProto::Type error) {
      EXPECT_EQ(error, ErrorProto::kNoError);
    });
  };
  remove(testing::kClusterConfigKey);
  remove(testing::kFeatureListKey);
  cluster_.store()->Put(testing::kApprovalKey, ZeroCopyBuffer::FromString("\xff\xff"));
  enabler->WaitForPendingWork();
  // The view keeps the last accepted record after the stored one is gone.
  EXPECT_TRUE(enabler->feature_list_proto()->marvend_view_topology_supported());
  // A list put after the deletion must still reach the enabler, so the deletion did not end its
  // watch on the key.
  list.set_brevast_view_replication_supported(true);
  cluster_.PutFeatureList(list);
  ASSERT_TRUE(WaitUntil(
      [&] { return enabler->feature_list_proto()->brevast_view_replication_supported(); }));
}

TEST_F(FeatureEnablerTest, GetterLatchesFeaturesAndServesWaitersInOrder) {
  cluster_.PutClusterConfig(1);
  // Every other feature list notification is lost; the newer ones still
  // carry the whole record.
  cluster_.store()->notification_filter = [](const std::string& key, int64_t version) {
    // Passes everything except the odd versions of the feature list: version 0 arrives, 1 is lost
    // and 2 arrives.
    return key != testing::kFeatureListKey || version % 2 == 0;
  };
  FeatureListProto list;
  list.set_marvend_view_topology_supported(true);
  cluster_.PutFeatureList(list);
  auto enabler = cluster_.NewEnabler(1, 1, {}, nullptr, true);
  ASSERT_TRUE(WaitUntil([&] { return enabler->IsInitialized(); }));
  std::mutex mu;
  std::vector<std::string> served;
  auto waiter = [&](std::string what) {
    // `what` is captured by value because the returned callback outlives this call. The mutex and
    // the vector belong to the test body and are captured by reference.
    return [&, what] {
      std::lock_guard<std::mutex> l(mu);
      served.push_back(what);
    };
  };
  enabler->WaitForFeatureEnablement(kLegacy, waiter("on already"));
  enabler->WaitForFeatureEnablement(kLegacy3, waiter("third 1"));
  enabler->WaitForFeatureEnablement(kLegacy3, waiter("third 2"));
  enabler->WaitForPendingWork();
  // A second round covers work that was queued only during the first.
  enabler->WaitForPendingWork();
  {
    std::lock_guard<std::mutex> l(mu);
    EXPECT_EQ(served, (std::vector<std::string>{"on already"}));
  }
  // Version 1 is dropped, version 2 turns the first feature off and the
  // third on: the view keeps the first.
  list.set_brevast_view_replication_supported(true);
  cluster_.PutFeatureList(list);
  FeatureListProto later;
  later.set_tamble_throttle_stream_ready(true);
  // `later` holds the third feature alone, so nothing in it repeats the first one. If the first
  // stays on in the view, the enabler kept it.
  cluster_.PutFeatureList(later);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> l(mu);
    return served.size() == 3;
  }));
  // Callbacks waiting for the same feature run in the order in which they were registered.
  EXPECT_EQ(served, (std::vector<std::string>{"on already", "third 1", "third 2"}));
  const auto view = enabler->feature_list_proto();
  EXPECT_TRUE(view->marvend_view_topology_supported());
  EXPECT_TRUE(view->tamble_throttle_stream_ready());
  // The second feature was on in version 1 alone, which the enabler never received.
  EXPECT_FALSE(view->brevast_view_replication_supported());
  EXPECT_TRUE(view->exec_name_to_feature_map().empty());
  EXPECT_DEATH(
      {
        enabler->WaitForFeatureEnablement("no_such_feature", [] {});
        enabler->WaitForPendingWork();
        enabler->WaitForPendingWork();
      },
      "no_such_feature");
}

TEST_F(FeatureEnablerTest, ReadsDuringUpdatesSeeWholeSnapshots) {
  cluster_.PutClusterConfig(1);
  cluster_.PutFeatureList(FeatureListProto());
  auto enabler = cluster_.NewEnabler(1, 1, {}, nullptr, true);
  ASSERT_TRUE(WaitUntil([&] { return enabler->IsInitialized(); }));
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      // Both fields are read from one view. Two calls of the getter could return different
      // versions, and the implication below would not have to hold between them.
      const auto view = enabler->feature_list_proto();
      // Features turn on in tag order below, so a later one implies the
      // earlier ones.
      if (view->tamble_throttle_stream_ready()) {
        EXPECT_TRUE(view->brevast_view_replication_supported());
      }
    }
  });
  FeatureListProto list;
  list.set_brevast_view_replication_supported(true);
  cluster_.PutFeatureList(list);
  list.set_tamble_throttle_stream_ready(true);
  cluster_.PutFeatureList(list);
  ASSERT_TRUE(WaitUntil([&] { return enabler->feature_list_proto()->tamble_throttle_stream_ready(); }));
  // The reader loops until it sees this flag, so it has to be set before the join.
  stop = true;
  reader.join();
}

TEST_F(FeatureEnablerTest, ExportsEveryFeatureOnceInitialised) {
  // Returns what the callback was given by the time GetExportedVariables returns, or null if it
  // was not called by then.
  auto collect = [] {
    std::shared_ptr<misc::VarExporterProto> result;
    misc::VarExporter::GetExportedVariables(
        [&](std::shared_ptr<misc::VarExporterProto> r) { result = r; }, nullptr, "feature_enabler");
    return result;
  };
  auto enabler = cluster_.NewEnabler(1, 1, {}, nullptr, true);
  LogCapture log;
  ASSERT_TRUE(collect());
  // Before initialisation the export succeeds but is empty, with a log line as the only
  // explanation.
  EXPECT_TRUE(collect()->key_value_pair_map().empty());
  EXPECT_NE(log.text().find("Feature enabler not yet initialized."), std::string::npos);
  cluster_.PutClusterConfig(1);
  FeatureListProto list;
  list.set_marvend_view_topology_supported(true);
  cluster_.PutFeatureList(list);
  ASSERT_TRUE(WaitUntil([&] { return enabler->IsInitialized(); }));
  const auto map = collect()->key_value_pair_map();
  int features = 0;
  for (int i = 0; i < FeatureListProto::descriptor()->field_count(); ++i) {
    // Counted from the descriptor, so adding a feature to the proto does not require a change
    // here.
    features += IsFeatureField(FeatureListProto::descriptor()->field(i));
  }
  EXPECT_EQ(static_cast<int>(map.size()), features);
  EXPECT_TRUE(map.at("feature_enabler/marvend_view_topology_supported").val_bool());
  // A feature that is off is exported as false and not left out, which is why the map size equals
  // the number of features.
  EXPECT_FALSE(map.at("feature_enabler/brevast_view_replication_supported").val_bool());
}

TEST_F(FeatureEnablerTest, WaitingBeforeInitialisationEndsTheProcess) {
  auto enabler = cluster_.NewEnabler(1, 1, {}, nullptr, true);
  EXPECT_DEATH(enabler->WaitForFeatureEnablement(kLegacy, [] {}), "IsInitialized");
  // The enabler is not initialised here either, so matching "feature_cb" shows that the callback
  // is checked before the initialisation.
  EXPECT_DEATH(enabler->WaitForFeatureEnablement(kLegacy, nullptr), "feature_cb");
}

// An unknown field ends the process only if three things hold together: its value is not zero, its
// tag is listed for this program, and the check is not disabled. The first case meets all three
// and each other case breaks exactly one.
TEST_F(FeatureEnablerTest, UnknownFeatureSetByANewerBuildOfThisProgram) {
  struct Case {
    int number;
    uint64_t value;
    bool listed;
    bool checks_disabled;
    bool dies;
  };
  const Case cases[] = {
      {999, 1, true, false, true},  {999, 0, true, false, false}, {999, 1, false, false, false},
      {999, 1, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(&c - cases));
    FLAGS_kavix_feature_enabler_disable_unknown_feature_checks = c.checks_disabled;
    FeatureListProto list;
    if (c.listed) (*list.mutable_exec_name_to_feature_map())["kavix"].add_tag_number_vec(c.number);
    // Unknown fields are what a build sees when a newer one has set a field that its own proto
    // lacks.
    list.mutable_unknown_fields()->AddVarint(c.number, c.value);
    auto run = [&] {
      FakeCluster cluster;
      cluster.PutClusterConfig(1);
      cluster.PutFeatureList(list);
      auto enabler = cluster.NewEnabler(1, 1, {}, nullptr, true);
      // CHECK ends the process if initialisation fails. In the dying case that message would not
      // match the expected pattern, so such a failure cannot pass for the right one.
      CHECK(WaitUntil([&] { return enabler->IsInitialized(); }));
    };
    if (c.dies) {
      EXPECT_DEATH(run(), "Found an unknown field in the feature enabler proto that is already set "
                          "\\(Tag Number: 999 \\)");
    } else {
      run();
    }
  }
}

TEST_F(FeatureEnablerTest, LateLegacyRequestIsEnabled) {
  cluster_.PutClusterConfig(1);
  cluster_.PutFeatureList(FeatureListProto());
  // Starts without requested features, so kLegacy2 can turn on only through the call below.
  auto enabler = cluster_.NewEnabler(1, 1, {});
  enabler->MarkFeatureReadyPostUpgradeUnsafe(kLegacy2);
  ASSERT_TRUE(WaitUntil([&] { return FeatureOn(cluster_.FeatureList(), kLegacy2); }));
  EXPECT_TRUE(enabler->requested_features().count(kLegacy2));
  // Only features of the legacy kind may be requested this way. A strict one would skip the
  // counting of nodes, so the call ends the process.
  EXPECT_DEATH(enabler->MarkFeatureReadyPostUpgradeUnsafe(kStrict),
               "Should not be enabled using MarkFeatureReadyPostUpgradeUnsafe");
}

// Covers the order in which approvals are consulted: an override for the feature decides in both
// directions, then the feature's ticket has to be listed and approved, and a feature without a
// ticket needs no approval.
TEST_F(FeatureEnablerTest, ApprovalsDecideTicketedFeatures) {
  struct Case {
    const char* what;
    const char* feature;
    bool has_state;
    const char* ticket;  // in the list, or null
    bool ticket_approved;
    int override_state;  // -1 none, else is_approved
    bool enabled;
  };
  const Case cases[] = {
      {"approved ticket", kTicketed, true, "VEL-20280", true, -1, true},
      {"ticket not listed", kTicketed, true, "VEL-1", true, -1, false},
      {"no approval record", kTicketed, false, nullptr, false, -1, false},
      {"override beats a refused ticket", kTicketed, true, "VEL-20280", false, 1, true},
      {"override refuses an approved ticket", kTicketed, true, "VEL-20280", true, 0, false},
      {"no ticket reference approves", kStrict, false, nullptr, false, -1, true},
      {"override refuses a feature without ticket", kStrict, true, nullptr, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCluster cluster;
    if (c.has_state) {
      FeatureApprovalState state;
      if (c.ticket) state = Approving(c.ticket, c.ticket_approved);
      if (c.override_state >= 0) {
        auto* entry = state.add_backend_feature_override_list();
        entry->set_feature_name(c.feature);
        entry->set_is_approved(c.override_state == 1);
      }
      cluster.PutApprovalState(state);
    }
    cluster.PutFeatureList(FeatureListProto());
    // The legacy feature always moves, so every run writes. The first run
    // waits for the configuration, by when the approvals are in.
    auto enabler = cluster.NewEnabler(1000, 1, {c.feature, kLegacy2});
    // With a single node the enabler's own entry is enough, so only the approval can keep the
    // feature off.
    cluster.PutClusterConfig(1);
    ASSERT_TRUE(WaitUntil([&] { return FeatureOn(cluster.FeatureList(), kLegacy2); }));
    enabler->WaitForPendingWork();
    enabler.reset();
    const auto stored = cluster.FeatureList();
    EXPECT_EQ(FeatureOn(stored, c.feature), c.enabled);
    // A refused feature is not even recorded.
    if (!c.enabled) EXPECT_FALSE(stored.feature_state_map().count(Tag(c.feature)));
  }
}

// --- The copy of the node's ticket approval list.

class TicketApprovalListTest : public FeatureEnablerTest {
 protected:
  // Writes a node configuration that names the temporary directory as the software directory and
  // list.json as the approval file. The unnamed stream closes at the end of its statement, so the
  // file is complete before the flag points to it. The base fixture's saver restores the flag.
  TicketApprovalListTest() {
    const std::string node_config = dir_.File("node_config.txt");
    std::ofstream(node_config) << "software_dirpath: \"" << dir_.path()
                               << "\"\nticket_approval_file_relative_path: \"list.json\"\n";
    FLAGS_testing_read_node_config_from_path = node_config;
  }
  void WriteList(const std::string& json) { std::ofstream(dir_.File("list.json")) << json; }

  storage::TempDir dir_;
};

// The two extra fields, one in the entry and one at the top level, must not stop the parser.
constexpr char kGoodList[] =
    R"({"ticketApprovalList": [{"jiraEpicId": "VEL-20280", "isRmaForEnablement": true,
        "modifiedBy": "rel", "timestampSecs": 5, "extra": 1}], "more": "ignored"})";

// The file is copied only if the record's software version differs from the configured one. A
// missing record counts as an empty version, so an empty target also counts as current. A file
// that is missing or lacks a required field leaves the record as it was.
TEST_F(TicketApprovalListTest, CopiedOncePerSoftwareVersion) {
  struct Case {
    const char* what;
    const char* file;  // null: no file
    const char* stored_version;  // null: no record
    const char* target_version;
    bool written;
    const char* log;
  };
  const Case cases[] = {
      {"new record from the file", kGoodList, nullptr, "7.1", true,
       "Successfully updated latest ticket approval state to tolvane."},
      {"older record replaced", kGoodList, "7.0", "7.1", true, "Successfully updated"},
      {"record already current", kGoodList, "7.1", "7.1", false,
       "Ticket approval state is already latest in tolvane."},
      {"both versions empty", kGoodList, nullptr, "", false, "already latest"},
      {"missing file", nullptr, nullptr, "7.1", false, "Unable to read ticket approval list at"},
      {"entry without modifiedBy", R"({"ticketApprovalList": [{"jiraEpicId": "VEL-1"}]})", nullptr,
       "7.1", false, "Unable to parse ticket approval list at"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The directory is shared by all the cases, so the previous case's file has to go or the
    // missing-file case would find it.
    std::remove(dir_.File("list.json").c_str());
    if (c.file) WriteList(c.file);
    FakeCluster cluster;
    if (c.stored_version) {
      // The old ticket and the override tell apart what a copy replaces from what it keeps.
      FeatureApprovalState state = Approving("VEL-OLD", true);
      state.set_cluster_software_version(c.stored_version);
      auto* entry = state.add_backend_feature_override_list();
      entry->set_feature_name(kStrict);
      entry->set_is_approved(true);
      cluster.PutApprovalState(state);
    }
    const int64_t version_before = cluster.store()->Get(testing::kApprovalKey).version;
    // Capturing starts before the enabler exists, so its message cannot be missed.
    LogCapture log;
    cluster.PutClusterConfig(1, false, c.target_version);
    auto enabler = cluster.NewEnabler(1, 1, {});
    // The log line is the end signal, since the cases that write nothing leave no trace in the
    // store.
    ASSERT_TRUE(WaitUntil([&] { return log.text().find(c.log) != std::string::npos; }));
    enabler.reset();
    const auto entry = cluster.store()->Get(testing::kApprovalKey);
    // A missing key has to report version -1 for this sum to hold, as a new record is version 0.
    // Replacing the 7.0 record goes from 0 to 1.
    EXPECT_EQ(entry.version, c.written ? version_before + 1 : version_before);
    if (!c.written) continue;
    const auto state = cluster.ApprovalState();
    EXPECT_EQ(state.cluster_software_version(), c.target_version);
    // One entry, not two: the file's list replaces the old one and is not merged with it.
    ASSERT_EQ(state.ticket_approval_list().ticket_approval_list_size(), 1);
    EXPECT_EQ(state.ticket_approval_list().ticket_approval_list(0).jira_epic_id(), "VEL-20280");
    // Overrides do not come from the file, so a copy has to carry them over from the old record.
    EXPECT_EQ(state.backend_feature_override_list_size(), c.stored_version ? 1 : 0);
  }
}

TEST_F(TicketApprovalListTest, TwoWritersOfOneVersionEndWithOneRecord) {
  WriteList(kGoodList);
  cluster_.PutClusterConfig(1, false, "7.1");
  LogCapture log;
  // Both look up before either writes: one write loses and looks again.
  Locked(cluster_.store(), [](auto& st) { st.defer_answers = true; });
  auto a = cluster_.NewEnabler(1, 1, {});
  auto b = cluster_.NewEnabler(2, 2, {});
  ASSERT_TRUE(WaitUntil(
      [&] {
        // Deferral stays on for the whole test, so each lookup and write moves on only when the
        // loop runs the queue. The awaited message comes from the enabler that lost, when its
        // second lookup finds the winner's record.
        cluster_.store()->RunPending();
        return log.text().find("already latest") != std::string::npos;
      },
      10000));
  // Version 0 means that exactly one write went through.
  EXPECT_EQ(cluster_.store()->Get(testing::kApprovalKey).version, 0);
  EXPECT_EQ(cluster_.ApprovalState().cluster_software_version(), "7.1");
}

TEST_F(TicketApprovalListTest, RecordDeletedBeforeTheWriteIsCreatedAgain) {
  WriteList(kGoodList);
  FeatureApprovalState old = Approving("VEL-OLD", true);
  old.set_cluster_software_version("7.0");
  cluster_.PutApprovalState(old);
  // The second put raises the record to version 1, the version that the deletion below names.
  cluster_.PutApprovalState(old);
  auto enabler = cluster_.NewEnabler(1, 1, {});
  // The record goes away between the lookup and the write.
  Locked(cluster_.store(), [&](auto& st) {
    // With the record gone, the write based on version 1 has nothing to replace. The enabler has
    // to look again and create the record.
    st.before_update = [&] { cluster_.store()->DeleteKey(testing::kApprovalKey, 1, [](ErrorProto::Type) {}); };
  });
  cluster_.PutClusterConfig(1, false, "7.1");
  ASSERT_TRUE(WaitUntil([&] { return cluster_.ApprovalState().cluster_software_version() == "7.1"; },
                        10000));
}

}  // namespace
}  // namespace velantra::kavix
