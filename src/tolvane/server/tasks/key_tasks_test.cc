/*
 * Drives the key tasks (update, delete, lookup, increment, transform, watch and cancel) against a
 * test host, then checks both the reply and what was stored. A fixture helper fills a request,
 * pairs it with a reply through MakeCall, runs the task with Run and returns the reply as an
 * Outcome. The tests then read the database, the queued notifications and the session records to
 * see what the task left behind. Tests share no data with each other, but within a test the calls
 * build on one another: a compare-and-set must name the version the previous write left. A few
 * tests bypass the helpers and queue tasks by hand, holding back store completions so that several
 * requests are pending at once.
 */
#include "tolvane/server/tasks/key_tasks.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "configs/cluster_config.pb.h"
#include "open_util/base/log_capture_testing.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/server/key_data_obfuscator.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/tasks/task_testing.h"

namespace velantra::tolvane::server {
namespace {

using stub::ClientNotification;
using testing::Info;
using testing::MakeCall;

// Builds the stored form of a counter by copying the integer's raw bytes, so Counter(5) is a byte
// 5 followed by seven zero bytes. Tests compare it with record values byte for byte.
std::string Counter(int64_t value) {
  std::string out(8, '\0');
  memcpy(out.data(), &value, 8);  // little-endian host
  return out;
}

// The helpers default to session 7 and an empty tenant; sessions 8 and 9 serve as the other
// clients. Each helper runs its task until the reply is done, so when it returns the database can
// be inspected at once.
class KeyTasksTest : public testing::TaskTestBase {
 protected:
  // What a helper saw in the reply. with_result tells whether the result message went along with
  // the reply, which matters for refusals: a stale update, for one, still has to hand back the
  // stored value.
  struct Outcome {
    int32_t error;
    std::string detail;
    bool with_result;
  };

  // A compare-and-set: the write is taken when expected equals the stored version, with -1
  // standing for a key never written. No request id is set, so resends are tested with separate
  // lambdas rather than through this helper.
  Outcome Update(const std::string& key, int64_t expected, const std::string& data,
                 std::string* value_at_server = nullptr, int64_t session = 7,
                 const std::string& tenant = "") {
    stub::UpdateKeyArg arg;
    *arg.mutable_session_info() = Info(session, tenant);
    arg.set_key(key);
    arg.set_expected_version(expected);
    arg.set_data(data);
    auto call = MakeCall<stub::UpdateKeyArg, stub::UpdateKeyResult>(host_, arg);
    Run(UpdateKeyTask::Create(executor_.get(), call.rpc.get(), call.arg, call.result,
                              call.Done()));
    EXPECT_TRUE(call.reply->done);
    // Checked for refusals as well as successes, so each test that goes through this helper also
    // requires the field to be set, even if it is empty.
    EXPECT_TRUE(call.result->has_value_at_server());
    if (value_at_server) *value_at_server = call.result->value_at_server();
    return {call.reply->error, call.reply->detail, call.reply->with_result};
  }
  // Deletes run through UpdateKeyTask too, built by its CreateDelete factory, and obey the same
  // version check as updates.
  Outcome Delete(const std::string& key, int64_t expected, int64_t session = 7,
                 const std::string& tenant = "") {
    stub::DeleteKeyArg arg;
    *arg.mutable_session_info() = Info(session, tenant);
    arg.set_key(key);
    arg.set_expected_version(expected);
    auto call = MakeCall<stub::DeleteKeyArg, stub::DeleteKeyResult>(host_, arg);
    Run(UpdateKeyTask::CreateDelete(executor_.get(), call.rpc.get(), call.arg, call.result, call.Done()));
    EXPECT_TRUE(call.reply->done);
    return {call.reply->error, call.reply->detail, call.reply->with_result};
  }
  // Overwrites the whole of out with the result message, so one LookupKeyResult can be reused
  // between calls without keeping fields of the earlier answer.
  Outcome Lookup(const std::string& key, stub::LookupKeyResult* out, int64_t session = 7,
                 const std::string& tenant = "") {
    stub::LookupKeyArg arg;
    *arg.mutable_session_info() = Info(session, tenant);
    arg.set_key(key);
    auto call = MakeCall<stub::LookupKeyArg, stub::LookupKeyResult>(host_, arg);
    Run(std::make_shared<LookupKeyTask>(executor_.get(), call.rpc.get(), call.arg, call.result,
                                        call.Done()));
    EXPECT_TRUE(call.reply->done);
    *out = *call.result;
    return {call.reply->error, call.reply->detail, call.reply->with_result};
  }
  // A negative request_id leaves the field unset, and such an increment is applied each time it is
  // sent. With an id, a resend from the same session is answered from the record of applied
  // increments.
  Outcome Increment(const std::string& key, int64_t incr, int64_t* result,
                    int64_t request_id = -1, int64_t session = 7,
                    const std::string& tenant = "") {
    stub::AtomicIncrementArg arg;
    *arg.mutable_session_info() = Info(session, tenant);
    arg.set_key(key);
    arg.set_incr(incr);
    if (request_id >= 0) arg.set_request_id(request_id);
    auto call = MakeCall<stub::AtomicIncrementArg, stub::AtomicIncrementResult>(
        host_, arg, "AtomicIncrement");
    Run(std::make_shared<AtomicIncrementTask>(executor_.get(), call.rpc.get(), call.arg,
                                              call.result, call.Done()));
    EXPECT_TRUE(call.reply->done);
    // -999 marks an answer without a result, so that a missing sum can't be mistaken for a sum of
    // zero. No case here expects -999 as a real counter value.
    if (result) *result = call.result->has_result() ? call.result->result() : -999;
    return {call.reply->error, call.reply->detail, call.reply->with_result};
  }
  // The session is fixed at 7, unlike in the other write helpers. The type is an int so that
  // tables can hold any operation type, and with_arg = false sends the request without its floor
  // message to reach the ill-formed case.
  Outcome Transform(const std::string& key, int type, int64_t floor, int64_t* result,
                    bool with_arg = true, const std::string& tenant = "") {
    stub::TransformKeyArg arg;
    *arg.mutable_session_info() = Info(7, tenant);
    arg.set_key(key);
    arg.set_operation_type(static_cast<TransformKeyOperation::Type>(type));
    if (with_arg) arg.mutable_set_greater_than_or_equal_to_arg()->set_floor(floor);
    auto call =
        MakeCall<stub::TransformKeyArg, stub::TransformKeyResult>(host_, arg, "TransformKey");
    Run(std::make_shared<TransformKeyTask>(executor_.get(), call.rpc.get(), call.arg, call.result,
                                           call.Done()));
    EXPECT_TRUE(call.reply->done);
    if (result) {
      *result = call.result->has_set_greater_than_or_equal_to_res()
                    ? call.result->set_greater_than_or_equal_to_res().result()
                    : -999;
    }
    return {call.reply->error, call.reply->detail, call.reply->with_result};
  }
  // A watch is identified by its session and request id together: the same id from another session
  // makes a separate watch, while a repeat from the same session is refused.
  Outcome Watch(const std::string& key, int64_t request_id, int64_t session,
                stub::WatchKeyResult* out = nullptr, const std::string& tenant = "") {
    stub::WatchKeyArg arg;
    *arg.mutable_session_info() = Info(session, tenant);
    arg.set_key(key);
    arg.set_request_id(request_id);
    auto call = MakeCall<stub::WatchKeyArg, stub::WatchKeyResult>(host_, arg);
    Run(std::make_shared<WatchKeyTask>(executor_.get(), call.rpc.get(), call.arg, call.result,
                                       call.Done()));
    EXPECT_TRUE(call.reply->done);
    if (out) *out = *call.result;
    return {call.reply->error, call.reply->detail, call.reply->with_result};
  }
  Outcome CancelWatch(const std::string& key, int64_t request_id, int64_t session) {
    stub::CancelWatchKeyArg arg;
    *arg.mutable_session_info() = Info(session);
    arg.set_key(key);
    arg.set_request_id(request_id);
    auto call = MakeCall<stub::CancelWatchKeyArg, stub::CancelWatchKeyResult>(host_, arg);
    // This factory takes no result message, so a cancellation is judged by the reply's error and
    // detail and by the records it leaves.
    Run(CancelWatchKeyTask::Create(executor_.get(), call.rpc.get(), call.arg, call.Done()));
    EXPECT_TRUE(call.reply->done);
    return {call.reply->error, call.reply->detail, call.reply->with_result};
  }

  // A missing record comes back as a default KeyRecord, which has no value, just like a tombstone.
  // Ask KeyExists first where that difference matters.
  KeyRecord StoredKey(const std::string& key) {
    auto value = Stored(DbUtils::GetDbKeyForKeyRecord(key));
    return value ? value->key_record() : KeyRecord();
  }
  bool KeyExists(const std::string& key) {
    return !!Stored(DbUtils::GetDbKeyForKeyRecord(key));
  }
  // Rewrites the stored session record in place, which is a different thing from the tenant a
  // request claims in its session info. The session must already exist, because the lookup is
  // dereferenced unchecked.
  void SetTenant(int64_t session, const std::string& tenant) {
    auto value = *Stored(DbUtils::GetDbKeyForSessionRecord(session));
    value.mutable_session_record()->set_tenant_id(tenant);
    host_.Put(DbUtils::GetDbKeyForSessionRecord(session), value);
  }

  // Restores the gflags when the fixture is destroyed, so a test may assign FLAGS_ variables
  // without undoing it and without affecting the tests after it.
  gflags::FlagSaver flag_saver_;
};

// The compare-and-set life of one key, step by step: create at -1, stale
// writes with the stored value, tombstones that keep their version, and a
// resurrection that continues it.
// A write resent under its request id after a lost reply is answered as
// the first time, whatever others did to the key since; a new id is judged
// afresh. Every answer to a request with an id says the id was checked.
TEST_F(KeyTasksTest, ResentKeyWritesGetTheirFirstAnswer) {
  struct Answer {
    int32_t error;
    bool checked;
  };
  // Generic over the argument type because the update and delete messages share these four fields.
  // The request id set here is what makes a later identical request a resend.
  auto fill = [&](auto* arg, const std::string& key, int64_t expected, int64_t id) {
    *arg->mutable_session_info() = Info(7, "");
    arg->set_key(key);
    arg->set_expected_version(expected);
    arg->set_request_id(id);
  };
  auto update = [&](const std::string& key, int64_t expected, const std::string& data, int64_t id) {
    stub::UpdateKeyArg arg;
    fill(&arg, key, expected, id);
    arg.set_data(data);
    auto call = MakeCall<stub::UpdateKeyArg, stub::UpdateKeyResult>(host_, arg);
    Run(UpdateKeyTask::Create(executor_.get(), call.rpc.get(), call.arg, call.result, call.Done()));
    EXPECT_TRUE(call.reply->done);
    return Answer{call.reply->error, call.result->resend_checked()};
  };
  auto remove = [&](const std::string& key, int64_t expected, int64_t id) {
    stub::DeleteKeyArg arg;
    fill(&arg, key, expected, id);
    auto call = MakeCall<stub::DeleteKeyArg, stub::DeleteKeyResult>(host_, arg);
    Run(UpdateKeyTask::CreateDelete(executor_.get(), call.rpc.get(), call.arg, call.result, call.Done()));
    EXPECT_TRUE(call.reply->done);
    // A refusal carries the result too, so the client sees the check.
    if (call.reply->error != 0) EXPECT_TRUE(call.reply->with_result) << call.reply->error;
    return Answer{call.reply->error, call.result->resend_checked()};
  };
  // Folds data and version into one string such as "theirs@1", so a single comparison shows both
  // that the value is right and that no extra write raised the version.
  auto value = [&](const std::string& key) {
    stub::LookupKeyResult r;
    return Lookup(key, &r).error == 0 ? r.data() + "@" + std::to_string(r.current_version()) : "none";
  };

  // The create gives version 0, and session 8 then moves the key to version 1. Judged afresh, the
  // resend with expected -1 would be stale; it succeeds because id 1 is remembered as applied.
  Answer a = update("k", -1, "mine", 1);
  EXPECT_EQ(a.error, 0);
  EXPECT_TRUE(a.checked);
  ASSERT_EQ(Update("k", 0, "theirs", nullptr, 8).error, 0);
  // The resend of the applied CAS: its first answer, not kStale.
  a = update("k", -1, "mine", 1);
  EXPECT_EQ(a.error, 0);
  EXPECT_TRUE(a.checked);
  EXPECT_EQ(value("k"), "theirs@1");
  // The same stale CAS under a new id fails, and says it was checked.
  a = update("k", -1, "mine", 2);
  EXPECT_EQ(a.error, ErrorProto::kStale);
  EXPECT_TRUE(a.checked);

  // A delete applied, the key created again by another session: the resend
  // is the first answer and leaves the new value alone.
  EXPECT_EQ(remove("k", 1, 3).error, 0);
  // The delete of version 1 left a tombstone at version 2, so creating the key again must pass 2
  // and yields version 3. A resent delete that was really applied would remove this new value.
  ASSERT_EQ(Update("k", 2, "again", nullptr, 8).error, 0);
  EXPECT_EQ(remove("k", 1, 3).error, 0);
  EXPECT_EQ(value("k"), "again@3");
  // A delete of a key that is gone, never applied by this session: a
  // checked kNonExistent, a definite answer.
  a = remove("gone", 0, 4);
  EXPECT_EQ(a.error, ErrorProto::kNonExistent);
  EXPECT_TRUE(a.checked);
}

// The steps share one database and run in order, so each row relies on the versions left by the
// rows above. For "k" the create gives 0, the delete 1 and the resurrection 2; stale or failed
// steps leave the version alone. Inserting a successful step means renumbering those that follow.
TEST_F(KeyTasksTest, CompareAndSetDeleteAndLookup) {
  struct Step {
    const char* op;  // "update", "delete", "lookup"
    const char* key;
    int64_t expected;
    const char* data;
    int32_t error;
    const char* detail;
    // Compared only when the step expects an error; for successful steps the entry in the table
    // has no effect.
    bool with_result;
    const char* value_at_server;  // update only
    // The two special numbers differ: -2 means that the database holds no record at all, while -1
    // is the version reported to clients for such a key.
    int64_t version_after;        // -2: no record
    const char* value_after;      // null: no value
  } steps[] = {
      {"update", "k", -1, "a", 0, "", false, "", 0, "a"},
      {"update", "k", -1, "b", ErrorProto::kStale,
       "CAS Error on key k. Version passed by client: -1, Version at server: 0", true, "a", 0,
       "a"},
      {"update", "z", 5, "x", ErrorProto::kStale,
       "CAS Error on key z. Version passed by client: 5, Version at server: -1", true, "", -2,
       nullptr},
      {"delete", "k", 3, nullptr, ErrorProto::kStale,
       "CAS Error on key k. Version passed by client: 3, Version at server: 0", true, "", 0, "a"},
      {"delete", "k", 0, nullptr, 0, "", false, "", 1, nullptr},
      {"lookup", "k", 0, nullptr, ErrorProto::kNonExistent, "Key k is deleted, or doesn't exist.",
       true, "", 1, nullptr},
      {"delete", "k", 1, nullptr, ErrorProto::kNonExistent,
       "Key k is deleted, or doesn't exist.", false, "", 1, nullptr},
      {"update", "k", -1, "c", ErrorProto::kStale,
       "CAS Error on key k. Version passed by client: -1, Version at server: 1", true, "", 1,
       nullptr},
      {"update", "k", 1, "c", 0, "", false, "", 2, "c"},
      {"lookup", "k", 0, nullptr, 0, "", false, "", 2, "c"},
      {"delete", "q", -1, nullptr, ErrorProto::kNonExistent,
       "Key q is deleted, or doesn't exist.", false, "", -2, nullptr},
      {"lookup", "q", 0, nullptr, ErrorProto::kNonExistent, "Key q is deleted, or doesn't exist.",
       true, "", -2, nullptr},
  };
  int index = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(::testing::Message() << "step " << index++ << " " << step.op << " " << step.key);
    Outcome outcome;
    std::string value_at_server;
    stub::LookupKeyResult looked_up;
    const std::string op = step.op;
    if (op == "update") {
      outcome = Update(step.key, step.expected, step.data, &value_at_server);
      EXPECT_EQ(value_at_server, step.value_at_server);
    } else if (op == "delete") {
      outcome = Delete(step.key, step.expected);
    } else {
      outcome = Lookup(step.key, &looked_up);
      // A lookup of a key without a record still fills in a version, -1, so the table's -2 has to
      // be translated. For a tombstone the real version is reported: 1 for the deleted "k".
      EXPECT_EQ(looked_up.current_version(), step.version_after == -2 ? -1 : step.version_after);
      EXPECT_EQ(looked_up.has_data(), step.value_after != nullptr);
      if (step.value_after) {
        EXPECT_EQ(looked_up.data(), step.value_after);
      }
    }
    EXPECT_EQ(outcome.error, step.error);
    EXPECT_EQ(outcome.detail, step.detail);
    if (step.error) {
      EXPECT_EQ(outcome.with_result, step.with_result);
    }
    // An ASSERT, because StoredKey below would turn a missing record into an empty one and make
    // the later failures misleading.
    ASSERT_EQ(KeyExists(step.key), step.version_after != -2);
    if (step.version_after == -2) continue;
    const KeyRecord record = StoredKey(step.key);
    EXPECT_EQ(record.version(), step.version_after);
    // Presence is checked apart from content: a tombstone has no value at all, which is not the
    // same as holding an empty string.
    EXPECT_EQ(record.has_value(), step.value_after != nullptr);
    if (step.value_after) {
      EXPECT_EQ(record.value(), step.value_after);
    }
  }
}

// Every change notifies each watcher once, with the new version and, but
// for a delete, the value; a write on a watched, never-written key counts
// as a creation.
TEST_F(KeyTasksTest, EveryChangeNotifiesTheWatchers) {
  // The test expects one queue entry for each change, five per session, so deduplication is
  // switched off.
  FLAGS_tolvane_dedup_notifications = false;
  stub::WatchKeyResult watched;
  ASSERT_EQ(Watch("w", 11, 8, &watched).error, 0);
  // Watching a key that was never written succeeds and reports version -1 without data. The first
  // update below can therefore still pass -1 as its expected version.
  EXPECT_EQ(watched.current_version(), -1);
  EXPECT_FALSE(watched.has_data());
  ASSERT_EQ(Watch("w", 12, 9).error, 0);

  EXPECT_EQ(Update("w", -1, "v0").error, 0);
  EXPECT_EQ(Update("w", 0, "v1").error, 0);
  EXPECT_EQ(Update("w", 0, "stale").error, ErrorProto::kStale);  // no change, no notification
  // The delete takes version 2 and leaves a tombstone. The increment then counts from zero and
  // gives 4 at version 3; the transform's floor of 1 is already met, so it keeps 4 but still
  // writes version 4 and notifies.
  EXPECT_EQ(Delete("w", 1).error, 0);
  int64_t sum = 0;
  EXPECT_EQ(Increment("w", 4, &sum).error, 0);
  EXPECT_EQ(Transform("w", TransformKeyOperation::kSetGreaterThanOrEqualTo, 1, &sum).error, 0);

  for (int64_t session : {8, 9}) {
    SCOPED_TRACE(session);
    const auto queued = Queued(session);
    ASSERT_EQ(queued.size(), 5u);
    // Pairs of version and value in the order of the writes. A null means the notification must
    // carry no value, and "inc" only says that some value is there; the counter bytes are compared
    // after the loop.
    const std::vector<std::pair<int64_t, const char*>> want = {
        {0, "v0"}, {1, "v1"}, {2, nullptr}, {3, "inc"}, {4, "inc"}};
    for (size_t ii = 0; ii < want.size(); ++ii) {
      const auto& change = queued[ii].key_watch_notification();
      // Notification ids start at 1 and count up separately for each session, so both queues show
      // 1 to 5 for the same five changes.
      EXPECT_EQ(queued[ii].notification_id(), static_cast<int64_t>(ii) + 1);
      EXPECT_EQ(change.key(), "w");
      EXPECT_EQ(change.version(), want[ii].first);
      // Each watcher gets back the request id of its own watch, although both hear of the same
      // change.
      EXPECT_EQ(change.request_id(), session == 8 ? 11 : 12);
      EXPECT_EQ(change.has_value(), want[ii].second != nullptr);
      if (ii < 2) {
        EXPECT_EQ(change.value(), want[ii].second);
      }
    }
    EXPECT_EQ(queued[3].key_watch_notification().value(), Counter(4));
    EXPECT_EQ(queued[4].key_watch_notification().value(), Counter(4));
  }
  // One shared record per change.
  auto generator = Stored(DbUtils::GetDbKeyForActiveNotificationRecordIdGenerator());
  ASSERT_TRUE(generator);
  // Two sessions with five entries each make ten queue entries, yet just five record ids were
  // handed out.
  EXPECT_EQ(generator->active_notification_record_id_generator(), 5);
  // The flushes asked for the watching sessions' keep-alives.
  EXPECT_NE(std::count(host_.keep_alive_answers.begin(), host_.keep_alive_answers.end(), 8), 0);
}

// A missing key and a tombstone both count as zero, and a stored value that isn't exactly eight
// bytes is refused. Overflow wraps instead of failing: adding 1 to the largest int64 gives the
// smallest. The rows for "c" depend on each other: 5, then 3, then 3 again.
TEST_F(KeyTasksTest, CountersAsEightByteLittleEndianValues) {
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  host_.Put(DbUtils::GetDbKeyForKeyRecord("short"), testing::KeyValue("short", 0, "abc"));
  host_.Put(DbUtils::GetDbKeyForKeyRecord("top"), testing::KeyValue("top", 3, Counter(kMax)));
  DbValue tombstone = testing::KeyValue("dead", 4, "");
  // KeyValue sets the value even when it is empty, and an empty value would have the wrong size
  // for a counter. Clearing the field is what turns the record into a tombstone.
  tombstone.mutable_key_record()->clear_value();
  host_.Put(DbUtils::GetDbKeyForKeyRecord("dead"), tombstone);
  DbValue not_a_key;
  // Stores a DbValue of another kind under the name of a key record, to reach the branch that
  // refuses a record which isn't a key.
  not_a_key.set_session_id_generator(3);
  host_.Put(DbUtils::GetDbKeyForKeyRecord("odd"), not_a_key);

  struct Case {
    const char* key;
    int64_t incr;
    int32_t error;
    const char* detail;
    int64_t result;
    int64_t version_after;
  } cases[] = {
      {"c", 5, 0, "", 5, 0},
      {"c", -2, 0, "", 3, 1},
      {"c", 0, 0, "", 3, 2},
      {"short", 1, ErrorProto::kCriticalError,
       "Key: short's value size: 3 is not sizeof(int64) = 8 bytes", -999, 0},
      {"dead", 2, 0, "", 2, 5},
      {"top", 1, 0, "", std::numeric_limits<int64_t>::min(), 4},
      {"odd", 1, ErrorProto::kCriticalError,
       "Key name: odd specified in the request is not valid key record.", -999, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.key << " += " << c.incr);
    int64_t result = 0;
    const Outcome outcome = Increment(c.key, c.incr, &result);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.detail, c.detail);
    EXPECT_FALSE(outcome.with_result);
    if (c.error == 0) {
      EXPECT_EQ(result, c.result);
    }
    // "odd" is skipped here because what it stores is no key record, so there is no version to
    // compare; it is checked after the loop instead.
    if (c.version_after == -2) continue;
    const KeyRecord record = StoredKey(c.key);
    // Adding zero is still a write, so the third row takes "c" from version 1 to 2 with its value
    // unchanged. A refused increment leaves the version as it was.
    EXPECT_EQ(record.version(), c.version_after);
    if (c.error == 0) {
      EXPECT_EQ(record.value(), Counter(c.result));
    }
  }
  // A refusal must leave the stored bytes untouched, whether they are a value of the wrong size or
  // a record of another kind.
  EXPECT_EQ(StoredKey("short").value(), "abc");
  EXPECT_FALSE(Stored(DbUtils::GetDbKeyForKeyRecord("odd"))->has_key_record());
}

// A resent increment (same session, same request id) is answered the sum
// it got the first time and leaves the key alone; the record of it is in
// the replicated log, so a new master answers the same.
TEST_F(KeyTasksTest, ResentIncrementsAreAnsweredNotReapplied) {
  int64_t result = 0;
  ASSERT_EQ(Increment("n", 5, &result, 4).error, 0);
  EXPECT_EQ(result, 5);
  // The last batch written is the one of the increment above. Finding the applied-increments
  // record in it shows that the sum and the memory of the request are replicated together, so
  // neither can survive without the other.
  const auto logged = host_.Written().back();
  bool recorded = false;
  for (int ii = 0; ii < logged.updated_keys_size(); ++ii) {
    // updated_keys and updated_values are parallel lists: the value for key ii sits at the same
    // index in the other one.
    if (logged.updated_keys(ii) != DbUtils::GetDbKeyForAppliedIncrementsRecord(7)) continue;
    recorded = true;
    EXPECT_EQ(logged.updated_values(ii).applied_increments_record().increments(0).result(), 5);
  }
  EXPECT_TRUE(recorded);

  // The resend, even with the not-implemented injection on (which would
  // make the client apply it again by itself).
  FLAGS_tolvane_server_test_atomic_increment_rpc_not_implemented = true;
  // Each round must be answered from the record. If a single one were applied, the sum would move
  // to 10 and the version checked below would no longer be 0.
  for (int ii = 0; ii < 8; ++ii) {
    ASSERT_EQ(Increment("n", 5, &result, 4).error, 0);
    EXPECT_EQ(result, 5);
  }
  FLAGS_tolvane_server_test_atomic_increment_rpc_not_implemented = false;
  EXPECT_EQ(StoredKey("n").version(), 0);
  EXPECT_EQ(StoredKey("n").value(), Counter(5));

  // A new id adds; the same id from another session is another increment;
  // without an id every request adds.
  ASSERT_EQ(Increment("n", 1, &result, 5).error, 0);
  EXPECT_EQ(result, 6);
  // Session 8 uses id 4, which session 7 has already used. The sum still moves from 6 to 7, since
  // ids are remembered per session.
  ASSERT_EQ(Increment("n", 1, &result, 4, 8).error, 0);
  EXPECT_EQ(result, 7);
  ASSERT_EQ(Increment("n", 1, &result).error, 0);
  ASSERT_EQ(Increment("n", 1, &result).error, 0);
  EXPECT_EQ(result, 9);
  // Five increments were really applied, giving versions 0 to 4 and the sum 5 + 1 + 1 + 1 + 1 = 9;
  // the eight resends left no trace.
  EXPECT_EQ(StoredKey("n").version(), 4);

  // An original and its resend in one batch add once.
  host_.store()->hold_completions = true;
  // Keeps the calls alive until both replies are in, because the tasks are given raw pointers to
  // the rpc objects.
  std::vector<testing::RpcCall<stub::AtomicIncrementArg, stub::AtomicIncrementResult>> calls;
  for (int ii = 0; ii < 2; ++ii) {
    stub::AtomicIncrementArg arg;
    *arg.mutable_session_info() = Info(7);
    arg.set_key("n");
    arg.set_incr(100);
    arg.set_request_id(6);
    // Both requests carry id 6, and the second is queued before the first has been answered. The
    // duplicate thus has to be recognised while its original is still pending.
    calls.push_back(MakeCall<stub::AtomicIncrementArg, stub::AtomicIncrementResult>(host_, arg));
    executor_->QueueTask(std::make_shared<AtomicIncrementTask>(
        executor_.get(), calls.back().rpc.get(), calls.back().arg, calls.back().result,
        calls.back().Done()));
  }
  host_.Pump();
  // With completions held, the increment has no answer yet: a reply must wait for the store to
  // confirm the write.
  EXPECT_FALSE(calls[0].reply->done);
  // Holding is turned off before CompleteAll, so that writes started from here on complete as
  // usual. The Pump afterwards lets the tasks carry on to their replies.
  host_.store()->hold_completions = false;
  host_.store()->CompleteAll();
  host_.Pump();
  for (const auto& call : calls) {
    EXPECT_TRUE(call.reply->done);
    // Both calls get 9 + 100 = 109; adding twice would have given 209 to one of them.
    EXPECT_EQ(call.result->result(), 109);
  }
  EXPECT_EQ(StoredKey("n").value(), Counter(109));
}

TEST_F(KeyTasksTest, AppliedIncrementsKeepTheNewestAndGoWithTheSession) {
  // With room for two, the third increment pushes out the oldest: ids 10, 11 and 12 leave 11 and
  // 12, stored oldest first.
  FLAGS_tolvane_server_max_applied_increments_per_session = 2;
  int64_t result = 0;
  for (int64_t id : {10, 11, 12}) ASSERT_EQ(Increment("m", 1, &result, id).error, 0);
  auto applied = Stored(DbUtils::GetDbKeyForAppliedIncrementsRecord(7));
  ASSERT_TRUE(applied);
  const auto& increments = applied->applied_increments_record().increments();
  ASSERT_EQ(increments.size(), 2);
  EXPECT_EQ(increments.Get(0).request_id(), 11);
  EXPECT_EQ(increments.Get(1).request_id(), 12);
  // Id 12 is still in the window, so the answer is the remembered 3 and nothing is added.
  ASSERT_EQ(Increment("m", 1, &result, 12).error, 0);
  EXPECT_EQ(result, 3);
  // Forgotten ids are applied again: the window must exceed what one client
  // has in flight.
  ASSERT_EQ(Increment("m", 1, &result, 10).error, 0);
  EXPECT_EQ(result, 4);

  // The session's expiry drops the record in the batch that deletes the
  // session (the consistency checks would stop the server otherwise).
  EXPECT_TRUE(host_.Batch([](const std::shared_ptr<DbWrapper>& wrapper) {
    DropAppliedIncrementsOfSession(wrapper.get(), 7);
    DropAppliedIncrementsOfSession(wrapper.get(), 8);  // none: nothing to drop
    wrapper->DeleteDbValue(DbUtils::GetDbKeyForSessionRecord(7));
  }));
  EXPECT_FALSE(Stored(DbUtils::GetDbKeyForAppliedIncrementsRecord(7)));
  const auto last = host_.Written().back();
  // Two deletions, the applied increments of session 7 and its session record, must be in the same
  // batch. The call for session 8 adds none, because that session has applied no increments.
  EXPECT_EQ(last.deleted_keys_size(), 2);
}

// The floor is 10 in all cases. A counter above it keeps its value, one below it is raised, and a
// missing key starts at the floor. A successful transform writes even when nothing needs raising:
// "high" stays 20 but goes from version 2 to 3.
TEST_F(KeyTasksTest, TransformRaisesToTheFloor) {
  host_.Put(DbUtils::GetDbKeyForKeyRecord("high"), testing::KeyValue("high", 2, Counter(20)));
  host_.Put(DbUtils::GetDbKeyForKeyRecord("low"), testing::KeyValue("low", 0, Counter(5)));
  host_.Put(DbUtils::GetDbKeyForKeyRecord("short"), testing::KeyValue("short", 0, "abc"));
  const int kSet = TransformKeyOperation::kSetGreaterThanOrEqualTo;
  struct Case {
    const char* key;
    int type;
    bool with_arg;
    int32_t error;
    const char* detail;
    int64_t result;
    int64_t version_after;  // -2: no record
  } cases[] = {
      {"high", kSet, true, 0, "", 20, 3},
      {"low", kSet, true, 0, "", 10, 1},
      {"new", kSet, true, 0, "", 10, 0},
      {"short", kSet, true, ErrorProto::kCriticalError,
       "Key: short's value size: 3 is not sizeof(int64) = 8 bytes", -999, 0},
      {"absent", kSet, false, ErrorProto::kCriticalError,
       "TransformKeyArg is ill formed: set_greater_than_or_equal_to_arg is empty.", -999, -2},
      {"absent", TransformKeyOperation::kUnknown, true, ErrorProto::kMethodError,
       "Method: TransformKey not implemented", -999, -2},
      {"absent", TransformKeyOperation::kThrowNotImplementedError, true, ErrorProto::kMethodError,
       "Method: TransformKey not implemented", -999, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.key << " type " << c.type);
    int64_t result = 0;
    const Outcome outcome = Transform(c.key, c.type, 10, &result, c.with_arg);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.detail, c.detail);
    EXPECT_EQ(result, c.result);
    // The malformed and unsupported requests name "absent", so a record found there would mean
    // that a refused transform had still created the key.
    ASSERT_EQ(KeyExists(c.key), c.version_after != -2);
    if (c.version_after == -2) continue;
    EXPECT_EQ(StoredKey(c.key).version(), c.version_after);
    if (c.error == 0) {
      EXPECT_EQ(StoredKey(c.key).value(), Counter(c.result));
    }
  }
}

// A tenant's session may not write keys, whatever tenant its requests
// claim: the tenant of the session record counts.
TEST_F(KeyTasksTest, TenantsMayNotWrite) {
  // Session 8 now belongs to "t1" in the database, while session 7 has no tenant of its own.
  SetTenant(8, "t1");
  struct Case {
    int64_t session;
    const char* claimed_tenant;
    // The tenant named in the refusal. Session 7 claiming "t2" is refused as "t2", and session 8
    // claiming nothing is refused as "t1", so leaving out the claim doesn't help.
    const char* refused_as;  // null: allowed
  } cases[] = {
      {7, "", nullptr},
      {7, "t2", "t2"},
      {8, "", "t1"},
      {8, "t1", "t1"},
  };
  for (const bool obfuscation : {true, false}) {
    FLAGS_enable_key_data_obfuscation = obfuscation;
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "session " << c.session << " claims '"
                                        << c.claimed_tenant << "' obfuscation " << obfuscation);
      // With the flag off no write is refused, so the second pass expects the same four requests
      // to succeed.
      const bool refused = obfuscation && c.refused_as;
      const std::string detail =
          refused ? std::string("Tenant's Tolvane client is not authorized to update any key. "
                                "(Tenant: ") +
                        c.refused_as + ")"
                  : "";
      // Session, claim and pass all go into the name, for example "t7t2o", so that no case finds a
      // key left by another and expected version -1 stays right.
      const std::string key = "t" + std::to_string(c.session) + c.claimed_tenant +
                              (obfuscation ? "o" : "");
      Outcome outcome = Update(key, -1, "v", nullptr, c.session, c.claimed_tenant);
      EXPECT_EQ(outcome.error, refused ? ErrorProto::kUnauthorized : 0);
      EXPECT_EQ(outcome.detail, detail);
      EXPECT_EQ(KeyExists(key), !refused);
      if (!refused) {
        EXPECT_EQ(Delete(key, 0, c.session, c.claimed_tenant).error, 0);
        host_.Put(DbUtils::GetDbKeyForKeyRecord(key), testing::KeyValue(key, 1, "v"));
      } else {
        // The refused update created nothing, so the key is stored directly. The delete below
        // passes its correct version 0, which leaves the tenant as the reason for the refusal.
        host_.Put(DbUtils::GetDbKeyForKeyRecord(key), testing::KeyValue(key, 0, "v"));
        EXPECT_EQ(Delete(key, 0, c.session, c.claimed_tenant).error, ErrorProto::kUnauthorized);
        EXPECT_TRUE(StoredKey(key).has_value());
      }
      int64_t result = 0;
      outcome = Increment(key + "n", 1, &result, -1, c.session, c.claimed_tenant);
      EXPECT_EQ(outcome.error, refused ? ErrorProto::kUnauthorized : 0);
      EXPECT_EQ(KeyExists(key + "n"), !refused);
      // The Transform helper sends requests for session 7 alone, so the rows for session 8 can't
      // be run through it.
      if (c.session == 7) {
        outcome = Transform(key + "f", TransformKeyOperation::kSetGreaterThanOrEqualTo, 1,
                            &result, true, c.claimed_tenant);
        EXPECT_EQ(outcome.error, refused ? ErrorProto::kUnauthorized : 0);
        EXPECT_EQ(KeyExists(key + "f"), !refused);
      }
    }
  }
}

// Reads for a tenant are clipped by the session's tenant too.
TEST_F(KeyTasksTest, TenantReadsAreClipped) {
  FLAGS_tolvane_key_whitelist_for_tenants_iregex = "^shared";
  host_.Put(DbUtils::GetDbKeyForKeyRecord("shared_k"), testing::KeyValue("shared_k", 0, "s"));
  host_.Put(DbUtils::GetDbKeyForKeyRecord("private"), testing::KeyValue("private", 0, "p"));
  SetTenant(8, "t1");
  stub::LookupKeyResult looked_up;
  EXPECT_EQ(Lookup("private", &looked_up, 8).error, 0);
  // A clipped read is not an error: the tenant gets a successful answer with empty data. The watch
  // below shows that the key's version is still reported.
  EXPECT_EQ(looked_up.data(), "");
  EXPECT_EQ(Lookup("shared_k", &looked_up, 8).error, 0);
  EXPECT_EQ(looked_up.data(), "s");
  // The same key read by session 7, which has no tenant, gives the full value; the clipping
  // happens on reading and leaves the record alone.
  EXPECT_EQ(Lookup("private", &looked_up, 7).error, 0);
  EXPECT_EQ(looked_up.data(), "p");
  stub::WatchKeyResult watched;
  EXPECT_EQ(Watch("private", 1, 8, &watched).error, 0);
  EXPECT_EQ(watched.current_version(), 0);
  EXPECT_EQ(watched.data(), "");
}

// A write needs a key name: an empty one is refused instead of stopping the
// server at the record's checks.
TEST_F(KeyTasksTest, WritesOfAnEmptyKeyNameAreRefused) {
  int64_t result = 0;
  // The braced list is evaluated from left to right before the loop starts, so all four writes
  // have run by the time the first outcome is checked.
  for (const Outcome& outcome :
       {Update("", -1, "v"), Delete("", -1), Increment("", 1, &result, 3),
        Transform("", TransformKeyOperation::kSetGreaterThanOrEqualTo, 1, &result)}) {
    EXPECT_EQ(outcome.error, ErrorProto::kCriticalError);
    EXPECT_EQ(outcome.detail, "Key name must not be empty.");
  }
  EXPECT_FALSE(KeyExists(""));
  // The increment carried request id 3. A refused increment must not be remembered as applied, or
  // a resend would be answered with a sum that never existed.
  EXPECT_FALSE(Stored(DbUtils::GetDbKeyForAppliedIncrementsRecord(7)));
  stub::LookupKeyResult looked_up;
  // Reads don't share this refusal: looking up an empty name is answered like any other key that
  // doesn't exist.
  EXPECT_EQ(Lookup("", &looked_up).error, ErrorProto::kNonExistent);
}

TEST_F(KeyTasksTest, ContentionLimit) {
  FLAGS_tolvane_server_update_key_task_retry_flag = true;
  // Keeps writes from completing, so that the updates of "hot" pile up in the executor instead of
  // finishing one by one.
  host_.store()->hold_completions = true;
  std::vector<testing::RpcCall<stub::UpdateKeyArg, stub::UpdateKeyResult>> calls;
  for (int ii = 0; ii < 12; ++ii) {
    stub::UpdateKeyArg arg;
    *arg.mutable_session_info() = Info(7);
    arg.set_key("hot");
    // Expected versions run from -1 to 10, each being the version the update before it leaves. The
    // chain succeeds only if the queued updates are applied in the order they came.
    arg.set_expected_version(ii - 1);
    arg.set_data("v");
    calls.push_back(MakeCall<stub::UpdateKeyArg, stub::UpdateKeyResult>(host_, arg));
    executor_->QueueTask(UpdateKeyTask::Create(executor_.get(), calls.back().rpc.get(),
                                               calls.back().arg, calls.back().result,
                                               calls.back().Done()));
  }
  // The twelfth is refused at once, before anything ran.
  ASSERT_TRUE(calls[11].reply->done);
  EXPECT_EQ(calls[11].reply->error, ErrorProto::kRetry);
  EXPECT_EQ(calls[11].reply->detail, "Too much contention on the key.");
  EXPECT_FALSE(calls[11].reply->with_result);
  {
    thread::ScopedSpinLocker locker(&executor_->stats_lock_);
    // The refused twelfth update isn't counted. The map is read under stats_lock_, and the
    // enclosing block gives the lock up before Pump lets the queue move on.
    EXPECT_EQ(executor_->key_contention_map_.at(DbUtils::GetDbKeyForKeyRecord("hot")), 11);
  }
  host_.Pump();
  host_.store()->hold_completions = false;
  host_.store()->CompleteAll();
  host_.Pump();
  for (int ii = 0; ii < 11; ++ii) {
    EXPECT_TRUE(calls[ii].reply->done);
    EXPECT_EQ(calls[ii].reply->error, 0) << ii;
  }
  // Eleven updates starting at version 0 end at version 10.
  EXPECT_EQ(StoredKey("hot").version(), 10);
  thread::ScopedSpinLocker locker(&executor_->stats_lock_);
  // Finished updates must be counted back down and the entry removed at zero; otherwise old
  // requests would keep counting against the key and the map would grow with each key written.
  EXPECT_TRUE(executor_->key_contention_map_.empty());
}

TEST_F(KeyTasksTest, ContentionLimitOfFiveOrLessIsFatal) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // In this style the child process runs the test binary again up to the death statement, instead
  // of going on from a fork of a process that may have threads. The previous style is put back at
  // the end.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FLAGS_tolvane_server_update_key_task_retry_flag = true;
  // Five is the largest limit that is still rejected. The check fires when an update is run, not
  // when the flag is set.
  FLAGS_tolvane_server_update_key_task_contention_limit = 5;
  EXPECT_DEATH(Update("k", -1, "v"), "Without contention there is fear of slow/no progress.");
  GTEST_FLAG_SET(death_test_style, style);
}

// The cluster configuration holds secrets: a change is logged as the paths
// of the fields that changed, never their values.
TEST_F(KeyTasksTest, ClusterConfigChangesLogFieldPathsOnly) {
  configs::ClusterConfigProto config;
  config.set_cluster_id(1);
  config.set_cluster_incarnation_id(1);
  // All the values set in this test end in "-value", so one search for that suffix is enough to
  // find any of them in the log.
  config.set_cluster_name("old-name-value");
  ASSERT_EQ(Update("cluster_config", -1, config.SerializeAsString()).error, 0);
  config.set_cluster_name("new-name-value");
  // Adds an element to a repeated field, to see that the logged path names its index as well:
  // ntp_server_vec[0].
  config.add_ntp_server_vec("ntp-value");
  // Capturing starts after the first write, so the log holds just the change from version 0 to 1.
  LogCapture capture;
  ASSERT_EQ(Update("cluster_config", 0, config.SerializeAsString()).error, 0);
  EXPECT_EQ(capture.Count("Change in cluster config: cluster_name, ntp_server_vec[0]"), 1)
      << capture.text();
  EXPECT_EQ(capture.Count("New version of cluster config: 1"), 1);
  EXPECT_EQ(capture.Count("-value"), 0) << capture.text();
  // A value that does not parse is only left unlogged.
  capture.Clear();
  // The write itself still succeeds: the stored bytes are not validated as a configuration, and
  // failing to parse them only drops the log lines.
  ASSERT_EQ(Update("cluster_config", 1, "\xff\xff").error, 0);
  EXPECT_EQ(capture.Count("cluster config"), 0);
}

TEST_F(KeyTasksTest, WatchAndCancel) {
  host_.Put(DbUtils::GetDbKeyForKeyRecord("live"), testing::KeyValue("live", 3, "val"));
  stub::WatchKeyResult watched;
  EXPECT_EQ(Watch("live", 1, 7, &watched).error, 0);
  EXPECT_EQ(watched.current_version(), 3);
  EXPECT_EQ(watched.data(), "val");
  // A repeat fails but still answers the key's state; nothing is added.
  Outcome again = Watch("live", 1, 7, &watched);
  EXPECT_EQ(again.error, ErrorProto::kNotificationIdAlreadyExists);
  EXPECT_EQ(again.detail, "Watch with app request id 1 already exists.");
  EXPECT_TRUE(again.with_result);
  EXPECT_EQ(watched.current_version(), 3);
  EXPECT_EQ(watched.data(), "val");
  // A watch is recorded twice, as a watcher in the key record and as a resource in the session
  // record. Both sides are checked, because a refused repeat must add to neither.
  EXPECT_EQ(StoredKey("live").watchers_size(), 1);
  EXPECT_EQ(Session(7).resources_size(), 1);
  // The same request id from other sessions makes independent watches.
  EXPECT_EQ(Watch("live", 1, 8).error, 0);
  EXPECT_EQ(Watch("live", 1, 9).error, 0);

  Outcome missing = CancelWatch("live", 2, 7);
  EXPECT_EQ(missing.error, ErrorProto::kRequestIdNotFound);
  EXPECT_EQ(missing.detail, "Watch with app request id 2 not found.");
  EXPECT_EQ(CancelWatch("nokey", 1, 7).error, ErrorProto::kRequestIdNotFound);
  // Unlike a watch, a cancellation creates no record for a key that doesn't exist.
  EXPECT_FALSE(KeyExists("nokey"));

  // Cancelling the first of three moves the third into its place.
  EXPECT_EQ(CancelWatch("live", 1, 7).error, 0);
  const KeyRecord record = StoredKey("live");
  ASSERT_EQ(record.watchers_size(), 2);
  // The watchers were 7, 8, 9. The last one takes the freed slot, giving 9, 8, so the order of
  // watchers is not the order in which they came.
  EXPECT_EQ(record.watchers(0).session_id(), 9);
  EXPECT_EQ(record.watchers(1).session_id(), 8);
  EXPECT_EQ(Session(7).resources_size(), 0);

  // Only the remaining watchers hear of the next write.
  EXPECT_EQ(Update("live", 3, "new").error, 0);
  EXPECT_TRUE(Queued(7).empty());
  EXPECT_EQ(Queued(8).size(), 1u);
  EXPECT_EQ(Queued(9).size(), 1u);

  // A watch-created record outlives its watch, without a value.
  EXPECT_EQ(Watch("fresh", 5, 7).error, 0);
  EXPECT_EQ(CancelWatch("fresh", 5, 7).error, 0);
  EXPECT_TRUE(KeyExists("fresh"));
  // Version -1 marks the record as never written, so a client can still create the key by passing
  // -1.
  EXPECT_EQ(StoredKey("fresh").version(), -1);
  EXPECT_FALSE(StoredKey("fresh").has_value());
}

// The session expiry cancels without an RPC inside its own batch.
TEST_F(KeyTasksTest, CancelWithoutAnRpc) {
  EXPECT_EQ(Watch("a", 1, 7).error, 0);
  EXPECT_EQ(Watch("b", 2, 7).error, 0);
  // Key, request id and session are passed directly instead of being read from a request, and the
  // trailing nulls mean that there is no RPC to answer.
  Run(std::make_shared<CancelWatchKeyTask>(executor_.get(), "a", 1, 7, nullptr, nullptr,
                                           nullptr));
  Run(std::make_shared<CancelWatchKeyTask>(executor_.get(), "b", 2, 7, nullptr, nullptr,
                                           nullptr));
  // The watcher entries and the session's resources must both be gone, or one record would refer
  // to a watch the other no longer has.
  EXPECT_EQ(StoredKey("a").watchers_size(), 0);
  EXPECT_EQ(StoredKey("b").watchers_size(), 0);
  EXPECT_EQ(Session(7).resources_size(), 0);
}

TEST_F(KeyTasksTest, CancelWithoutAnRpcOfAMissingWatchIsFatal) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With an RPC the same situation is answered as kRequestIdNotFound. Without one there is nobody
  // to tell, so a missing watch ends the process. The pattern is matched against the child's error
  // output.
  EXPECT_DEATH(Run(std::make_shared<CancelWatchKeyTask>(executor_.get(), "a", 1, 7, nullptr,
                                                        nullptr, nullptr)),
               "protorpc_");
  GTEST_FLAG_SET(death_test_style, style);
}

// A write (a value or a counter) rewrites the record of every session
// watching its key: a key watched by sessions with big records makes a
// write that no replicated update carries, which is refused; the server
// serves on, and once the watches go the write is taken.
TEST_F(KeyTasksTest, WriteFannedOutPastOneReplicatedUpdateIsRefused) {
  // Restores the lowered limit as soon as the test body ends, before the fixture is torn down;
  // flag_saver_ would do so only when the fixture is destroyed.
  gflags::FlagSaver saver;
  // Five watched names of 4000 bytes make each session record at least 20000 bytes. A write to
  // "hot" rewrites the records of both sessions, which together with the write itself passes
  // 40000.
  FLAGS_tolvane_paxos_protorpc_payload_limit_bytes = 40000;
  for (int64_t session : {8, 9}) {
    for (int64_t ii = 0; ii < 5; ++ii) {
      ASSERT_EQ(Watch(std::string(4000, 'a' + ii), ii, session).error, 0);
    }
    // Id 100 stays clear of the ids 0 to 4 that the same session used for the long names.
    ASSERT_EQ(Watch("hot", 100, session).error, 0);
  }
  int64_t result = 0;
  const struct {
    const char* name;
    // Wrapped in a function so that each write runs inside the loop, not while the table is being
    // built.
    std::function<Outcome()> write;
  } writes[] = {
      {"update", [&] { return Update("hot", -1, std::string(1000, 'v')); }},
      {"increment", [&] { return Increment("hot", 1, &result); }},
      {"transform",
       [&] {
         return Transform("hot", TransformKeyOperation::kSetGreaterThanOrEqualTo, 5, &result);
       }},
  };
  for (const auto& w : writes) {
    const Outcome refused = w.write();
    EXPECT_EQ(refused.error, ErrorProto::kCriticalError) << w.name << ": " << refused.detail;
  }
  // The record of "hot" exists already because it is watched, so the test asks for a value rather
  // than for the record.
  EXPECT_FALSE(StoredKey("hot").has_value());
  // Nobody watches "cold", so its write drags no session records along and fits under the same
  // limit.
  EXPECT_EQ(Update("cold", -1, "v").error, 0);
  for (int64_t ii = 0; ii < 5; ++ii) {
    // Session 9 gives up just its long names and goes on watching "hot". Its record is small now,
    // so a write carries little more than the 20000 bytes of session 8.
    ASSERT_EQ(CancelWatch(std::string(4000, 'a' + ii), ii, 9).error, 0);
  }
  // Expected version -1 still holds, since the three refused writes didn't raise the version.
  EXPECT_EQ(Update("hot", -1, std::string(1000, 'v')).error, 0);
  EXPECT_TRUE(StoredKey("hot").has_value());
}

}  // namespace
}  // namespace velantra::tolvane::server
