/*
 * Checks id assignment, the request limit, cancellation, notification sequencing and the ordering
 * of key changes. The fixture's callbacks append a line of text to `events`, and the tests compare
 * that list with what should have been delivered. Small builders make the protobuf records and
 * replies. Work queued on the id locks is driven by calls to the manual runner's RunReady, so a
 * test can look at the state before and after a release.
 */
#include "tolvane/client/notification_registry.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "open_util/thread/test_runner.h"
#include "tolvane/client/store_client_testing.h"

namespace velantra::tolvane::client {
namespace {

using server::stub::ClientNotification;
using server::stub::KeepAliveResult;
using RequestState = NotificationRegistry::RequestState;

// Each test gets a fresh registry, so its ids start at 2 again and `events` is empty.
class NotificationRegistryTest : public ::testing::Test {
 protected:
  // Sets both lock callbacks, as Validate demands for a lock request. The grant records its
  // sequencer, which shows which of several grants got through.
  std::shared_ptr<RequestState> LockState(const std::string& name) {
    auto s = std::make_shared<RequestState>();
    s->entity_name = name;
    s->lock_acquired_cb = [this](int64_t id, int64_t seq) { events.push_back("acquired " + std::to_string(seq)); };
    s->lock_release_request_cb = [this](int64_t id) { events.push_back("yield"); };
    return s;
  }
  std::shared_ptr<RequestState> KeyState(const std::string& key) {
    auto s = std::make_shared<RequestState>();
    s->entity_name = key;
    // A null value is written as "null", so that it differs from an empty one, which adds nothing
    // after the version.
    s->key_watch_cb = [this](Value v, int64_t version) {
      events.push_back("key " + std::to_string(version) + " " + (v ? v->MakeAccessor()->FetchString(-1) : "null"));
    };
    return s;
  }

  using Value = ClientInterface::Value;
  testing::StoreClient client;
  std::shared_ptr<thread::ManualRunner> runner = std::make_shared<thread::ManualRunner>();
  // Declared after `client` and `runner` because its initializer uses both.
  NotificationRegistry registry{&client, runner};
  std::vector<std::string> events;
};

// A null `value` leaves the field unset, which the registry delivers as a null value.
ClientNotification KeyNote(int64_t id, int64_t request_id, const std::string& key, int64_t version,
                           const char* value) {
  ClientNotification n;
  n.set_notification_id(id);
  auto* k = n.mutable_key_watch_notification();
  k->set_key(key);
  k->set_request_id(request_id);
  k->set_version(version);
  if (value) k->set_value(value);
  return n;
}

ClientNotification LockNote(int64_t id, int64_t request_id, const std::string& lock, int64_t sequencer) {
  ClientNotification n;
  n.set_notification_id(id);
  auto* l = n.mutable_lock_acquired_notifications();
  l->set_lock_name(lock);
  l->set_request_id(request_id);
  l->set_sequencer(sequencer);
  return n;
}

ClientNotification YieldNote(int64_t id, int64_t request_id, const std::string& lock) {
  ClientNotification n;
  n.set_notification_id(id);
  n.mutable_lock_yield_notifications()->set_lock_name(lock);
  n.mutable_lock_yield_notifications()->set_request_id(request_id);
  return n;
}

// Keeps the order of `notes`, which matters because the registry checks that ids are consecutive
// within a reply.
KeepAliveResult Reply(std::vector<ClientNotification> notes) {
  KeepAliveResult r;
  for (auto& n : notes) *r.add_client_notifications() = std::move(n);
  return r;
}

TEST_F(NotificationRegistryTest, IdsStartAtTwoAndTheLimitRefuses) {
  // Restores the flags when the test ends, so the low limit does not reach other tests.
  gflags::FlagSaver saver;
  FLAGS_tolvane_client_request_threshold = 3;
  // Takes an id without registering a state, so all three slots under the limit remain free.
  auto [first, release_first] = registry.ReserveRequestId();
  EXPECT_EQ(first, 2);
  std::vector<NotificationRegistry::ReleaseCallback> releases{release_first};
  for (int i = 0; i < 3; ++i) {
    auto [id, release] = registry.AddNotification(LockState("lock" + std::to_string(i)));
    EXPECT_EQ(id, 3 + i);
    releases.push_back(release);
  }
  // The fourth registered request is refused, not fatal; reserving still works.
  auto [refused, no_release] = registry.AddNotification(LockState("one too many"));
  EXPECT_EQ(refused, -1);
  EXPECT_FALSE(no_release);
  EXPECT_EQ(registry.NumRequests(), 3u);
  auto [reserved, release_reserved] = registry.ReserveRequestId();
  // The ids 2 to 5 are taken, and the refused request drew none.
  EXPECT_GT(reserved, 5);
  // Three requests are registered, so the limit applies on this path as well; the reserved id is
  // still locked and its release is collected below.
  EXPECT_FALSE(registry.SetNotification(reserved, KeyState("k")));
  releases.push_back(release_reserved);
  for (auto& r : releases) r();
}

// The registration's release is held back on purpose: the entry must go at once, while the cancel
// callback has to wait for the id's lock.
TEST_F(NotificationRegistryTest, CancelWaitsBehindItsRegistration) {
  auto [id, release] = registry.AddNotification(LockState("l"));
  std::vector<std::string> cancelled;
  NotificationRegistry::ReleaseCallback cancel_release;
  registry.CancelRegistration(id, [&](const std::string& name, NotificationRegistry::ReleaseCallback r) {
    cancelled.push_back(name);
    cancel_release = r;
  });
  EXPECT_EQ(registry.NumRequests(), 0u);
  // Running the ready work proves that the callback is blocked by the lock and not just waiting
  // for the runner.
  runner->RunReady();
  EXPECT_TRUE(cancelled.empty());
  release();
  runner->RunReady();
  ASSERT_EQ(cancelled, std::vector<std::string>{"l"});
  // Gives back the lock that the cancel callback was granted.
  cancel_release();
  // Cancelling what is not registered calls nothing.
  registry.CancelRegistration(id, [&](const std::string&, NotificationRegistry::ReleaseCallback) {
    cancelled.push_back("again");
  });
  EXPECT_EQ(cancelled.size(), 1u);
}

TEST_F(NotificationRegistryTest, DeliveryOrderDuplicatesAndFaults) {
  auto [lock_id, lock_release] = registry.AddNotification(LockState("l"));
  // Ends the registration. Lock grants and yields do not take the id's lock, so it plays no part
  // in the deliveries below.
  lock_release();
  int64_t highest = 5;
  // 4 and 5 were applied before; 6 and 7 are new.
  EXPECT_TRUE(registry.DeliverNotifications(
      Reply({LockNote(4, lock_id, "l", 1), LockNote(5, lock_id, "l", 1), LockNote(6, lock_id, "l", 9),
             LockNote(7, lock_id, "l", 10)}),
      &highest));
  EXPECT_EQ(highest, 7);
  // The second grant of one request is dropped.
  EXPECT_EQ(events, std::vector<std::string>{"acquired 9"});

  events.clear();
  // Both records count as delivered, but the second reaches the stub that replaced the callback
  // after the first.
  EXPECT_TRUE(registry.DeliverNotifications(Reply({YieldNote(8, lock_id, "l"), YieldNote(9, lock_id, "l")}), &highest));
  EXPECT_EQ(events, std::vector<std::string>{"yield"});

  // A gap, ids out of sequence within a reply, a payload for a request of
  // another kind or name: the reply is refused, not the process.
  highest = 9;
  // 11 does not follow 9, so the record is refused before the counter moves.
  EXPECT_FALSE(registry.DeliverNotifications(Reply({YieldNote(11, lock_id, "l")}), &highest));
  EXPECT_EQ(highest, 9);
  // 10 is applied and counted before 12 breaks the sequence; records ahead of the bad one are not
  // undone.
  EXPECT_FALSE(
      registry.DeliverNotifications(Reply({YieldNote(10, lock_id, "l"), YieldNote(12, lock_id, "l")}), &highest));
  EXPECT_EQ(highest, 10);
  // The name mismatch is found after 11 has been counted, which is why the next reply starts at
  // 12.
  EXPECT_FALSE(registry.DeliverNotifications(Reply({YieldNote(11, lock_id, "other")}), &highest));
  // The name fits, but a lock request has no key callback, so the kind check fails first.
  EXPECT_FALSE(registry.DeliverNotifications(Reply({KeyNote(12, lock_id, "l", 1, "x")}), &highest));
  ClientNotification empty;
  // With no payload set, the record is malformed and is refused before its id counts.
  empty.set_notification_id(13);
  EXPECT_FALSE(registry.DeliverNotifications(Reply({empty}), &highest));
  // An unknown request is dropped, and the id still counts.
  highest = 20;
  EXPECT_TRUE(registry.DeliverNotifications(Reply({YieldNote(21, 999, "l")}), &highest));
  EXPECT_EQ(highest, 21);
  // An empty reply is valid and leaves the counter alone.
  EXPECT_TRUE(registry.DeliverNotifications(KeepAliveResult(), &highest));
  EXPECT_EQ(highest, 21);
}

// Follows the order of a key watch: reserve the id, register the state, deliver the RPC's own
// value, then release the id.
TEST_F(NotificationRegistryTest, KeyChangeWaitsForTheWatchRpcsValue) {
  auto [id, release] = registry.ReserveRequestId();
  // Before it is registered a change is dropped.
  int64_t highest = 0;
  EXPECT_TRUE(registry.DeliverNotifications(Reply({KeyNote(1, id, "k", 1, "early")}), &highest));
  ASSERT_TRUE(registry.SetNotification(id, KeyState("k")));
  // Both changes are accepted but wait, as the reservation still holds the id's lock.
  EXPECT_TRUE(registry.DeliverNotifications(Reply({KeyNote(2, id, "k", 3, "v3"), KeyNote(3, id, "k", 4, nullptr)}),
                                            &highest));
  runner->RunReady();
  EXPECT_TRUE(events.empty());
  // The RPC's own value goes first, then the queued changes in order.
  EXPECT_EQ(registry.DeliverWatchKeyNotification(id, "k", NotificationRegistry::MaybeBuffer(true, ""), 2, false),
            NotificationRegistry::Delivery::kDelivered);
  release();
  runner->RunReady();
  EXPECT_EQ(events, (std::vector<std::string>{"key 2 ", "key 3 v3", "key 4 null"}));
}

// EXPECT_DEATH runs its statement in a child process, so the same registry can serve both cases.
TEST(NotificationRegistryDeathTest, InvalidStatesAreFatal) {
  testing::StoreClient client;
  NotificationRegistry registry(&client, std::make_shared<thread::ManualRunner>());
  // Two watch callbacks make the count 2, which fits no kind of request.
  auto both = std::make_shared<RequestState>();
  both->entity_name = "x";
  both->key_watch_cb = [](ClientInterface::Value, int64_t) {};
  both->lock_watch_cb = [](int64_t, int64_t, int64_t, ClientInterface::Value, bool, bool) {};
  EXPECT_DEATH(registry.AddNotification(both), "Invalid request state");
  // A lock request with one of its two callbacks missing is refused as well.
  auto half = std::make_shared<RequestState>();
  half->entity_name = "x";
  half->lock_acquired_cb = [](int64_t, int64_t) {};
  EXPECT_DEATH(registry.AddNotification(half), "Invalid request state");
}

}  // namespace
}  // namespace velantra::tolvane::client
