/*
 * Drives the statistics helpers and the liveness tasks through a TaskRig, then checks the replies,
 * the stored records and the notifications queued in the sessions. One fixture calls the helpers
 * directly inside a batch; the other wraps each task in a small method that fills the RPC argument
 * and runs the task, so a test reads as a sequence of requests by numbered sessions. All state
 * lives in the rig's host and carries over from step to step, so the order of the steps within a
 * test matters, while each test starts with a fresh rig. Flags are global to the process, which is
 * why tests that set them hold a FlagSaver.
 */
#include "tolvane/server/tasks/liveness_tasks.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "open_util/base/log_capture_testing.h"
#include "open_util/net/connection_handle.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/base/peer_identity.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/notification_utils.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/tasks/task_rig_testing.h"

namespace velantra::tolvane::server {
namespace {

using testing::TaskRig;

// The down time lies five seconds before the up time, so the record reads as a constituent that is
// up now. The sums are not zero, so that decay has something to show. With up_usecs 1 the down
// time is negative, which does not matter where only the record's existence counts.
DbValue StatsValue(int64_t constituent_id, int64_t session_id, int64_t up_usecs) {
  DbValue value;
  auto* stats = value.mutable_constituent_stats_record();
  stats->set_constituent_id(constituent_id);
  stats->set_last_known_session_id(session_id);
  stats->set_last_up_time_usecs(up_usecs);
  stats->set_last_down_time_usecs(up_usecs - 5'000'000);
  stats->set_total_up_time_secs_5_min(40.0);
  stats->set_total_up_count_5_min(2.0);
  return value;
}

// The count is a stored number and is not derived from the records, so a test can start a
// namespace at 4096 without creating 4096 constituents.
DbValue NamespaceValue(const std::string& name, int64_t count) {
  DbValue value;
  value.mutable_name_space_record()->set_name_space(name);
  value.mutable_name_space_record()->set_num_recently_seen_unique_constituents(count);
  return value;
}

class ConstituentStatsTest : public ::testing::Test {
 protected:
  // Session 7 makes the statistics lookup and is the last known session in the records the tests
  // store.
  void SetUp() override { rig_.host.AddSession(7); }

  // The namespace count after one call of GetConstituentStatsRecord, and
  // whether it handed out a record.
  std::pair<int64_t, bool> GetRecord(const std::string& ns, int64_t constituent_id,
                                     bool can_create) {
    bool got = false;
    // A namespace count does not go below 0, so -1 shows that the batch body did not run.
    int64_t count = -1;
    rig_.RunInBatch([&](const std::shared_ptr<DbWrapper>& sw) {
      DbWrapper* w = sw.get();
      // The helper raises the count in this value, which belongs to the same batch as the record,
      // so both are written together. Reading the count from it after the call shows the rise
      // before the batch is committed.
      auto ns_value = w->MutableDbValue(DbUtils::GetDbKeyForNamespaceRecord(ns));
      got = GetConstituentStatsRecord(ns, constituent_id, can_create, w, ns_value.get()) != nullptr;
      count = ns_value->name_space_record().num_recently_seen_unique_constituents();
    });
    return {count, got};
  }

  TaskRig rig_;
};

// The cap on recently seen constituents, creation, deletion and the repair
// setting.
TEST_F(ConstituentStatsTest, CapCreationAndDeletion) {
  gflags::FlagSaver saver;
  // The cap flag keeps its default here, so the first refusal below rests on 4096 not being below
  // that default. One existing record, for constituent 3, tells "at the cap" apart from "no
  // record".
  rig_.host.Put(DbUtils::GetDbKeyForNamespaceRecord("full"), NamespaceValue("full", 4096));
  rig_.host.Put(DbUtils::GetDbKeyForConstituentRecord("full", 3), StatsValue(3, 7, 1));
  rig_.host.Put(DbUtils::GetDbKeyForNamespaceRecord("ns"), NamespaceValue("ns", 0));

  // At the cap: nothing new, but an existing record is still handed out.
  EXPECT_EQ(GetRecord("full", 9, true), std::make_pair(int64_t{4096}, false));
  EXPECT_FALSE(rig_.Lookup(DbUtils::GetDbKeyForConstituentRecord("full", 9)));
  EXPECT_EQ(GetRecord("full", 3, true), std::make_pair(int64_t{4096}, true));

  // Below it: created with its id, counted; without can_create nothing.
  EXPECT_EQ(GetRecord("ns", 5, false), std::make_pair(int64_t{0}, false));
  // The same id was just asked for without can_create and left the count at 0, so the rise to 1
  // comes from the creation alone.
  EXPECT_EQ(GetRecord("ns", 5, true), std::make_pair(int64_t{1}, true));
  auto stored = rig_.Lookup(DbUtils::GetDbKeyForConstituentRecord("ns", 5));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->constituent_stats_record().constituent_id(), 5);
  EXPECT_EQ(rig_.Lookup(DbUtils::GetDbKeyForNamespaceRecord("ns"))
                ->name_space_record()
                .num_recently_seen_unique_constituents(),
            1);

  // The repair setting resets the count before each creation.
  FLAGS_tolvane_reset_num_constituents_for_namespace = "full";
  // The count goes from 4096 to 0 and then to 1. The next call resets again, from 1 to 0 to 1;
  // without a reset at each creation it would end at 2.
  EXPECT_EQ(GetRecord("full", 10, true), std::make_pair(int64_t{1}, true));
  EXPECT_EQ(GetRecord("full", 11, true), std::make_pair(int64_t{1}, true));

  // Deleting at a count of 0 leaves 0.
  rig_.host.Put(DbUtils::GetDbKeyForNamespaceRecord("zero"), NamespaceValue("zero", 0));
  // Here a record exists although the count is 0, so a plain decrement would store -1.
  rig_.host.Put(DbUtils::GetDbKeyForConstituentRecord("zero", 1), StatsValue(1, 7, 1));
  rig_.RunInBatch([](const std::shared_ptr<DbWrapper>& sw) {
    DbWrapper* w = sw.get();
    auto ns_value = w->MutableDbValue(DbUtils::GetDbKeyForNamespaceRecord("zero"));
    DeleteConstituentStatsRecord("zero", 1, w, ns_value.get());
  });
  EXPECT_FALSE(rig_.Lookup(DbUtils::GetDbKeyForConstituentRecord("zero", 1)));
  EXPECT_EQ(rig_.Lookup(DbUtils::GetDbKeyForNamespaceRecord("zero"))
                ->name_space_record()
                .num_recently_seen_unique_constituents(),
            0);
}

// Only the asked ids that have a record, in the order asked, decayed to the
// reply's time; the stored records stay as they were.
TEST_F(ConstituentStatsTest, LookupStatsAnswersDecayedCopies) {
  // The host's clock stands still between calls, so the task decays to exactly this time and the
  // expected records below can be computed with the same value.
  const int64_t now = rig_.host.now_usecs();
  rig_.host.Put(DbUtils::GetDbKeyForConstituentRecord("ns", 1), StatsValue(1, 7, now - 60'000'000));
  rig_.host.Put(DbUtils::GetDbKeyForConstituentRecord("ns", 3), StatsValue(3, 7, now - 1'000'000));
  // Remembers how much was written by the setup, so that the last loop looks at the lookup's own
  // writes.
  const size_t written_before = rig_.host.Written().size();

  stub::LookupConstituentStatsArg arg;
  *arg.mutable_session_info() = rig_.Session(7);
  arg.set_name_space("ns");
  // Descending ids, with 2 having no record: the answer must be 3, 1. An answer in key order would
  // give 1, 3, and a placeholder for the absent id would make the size 3.
  for (int64_t id : {3, 2, 1}) arg.add_constituent_ids(id);
  auto reply = rig_.Call<LookupConstituentStatsTask, stub::LookupConstituentStatsArg,
                         stub::LookupConstituentStatsResult>(arg);
  ASSERT_EQ(reply.error, 0);
  ASSERT_EQ(reply.result.constituent_stats_size(), 2);
  for (int ii = 0; ii < 2; ++ii) {
    const int64_t id = ii == 0 ? 3 : 1;
    ConstituentStatsProto expected =
        rig_.Lookup(DbUtils::GetDbKeyForConstituentRecord("ns", id))->constituent_stats_record();
    EXPECT_EQ(expected.total_up_count_5_min(), 2.0);  // stored record untouched
    // The expected record is a copy of the stored one, decayed by the helper here, so comparing
    // the texts covers every set field and not just the sums.
    Utils::UpdateAverageUptime(&expected, now);
    EXPECT_EQ(reply.result.constituent_stats(ii).ShortDebugString(), expected.ShortDebugString());
  }
  // Entry 1 is constituent 1, up for 60 s. Checking against a plain number, more than 36 of the
  // stored 40, keeps the test from passing merely because both sides of the comparison above are
  // wrong in the same way.
  EXPECT_GT(reply.result.constituent_stats(1).total_up_time_secs_5_min(), 40.0 * 0.9);
  // Read only: the batch wrote nothing but the quorum marker.
  for (const auto& key : rig_.WrittenKeysSince(written_before)) {
    EXPECT_EQ(key, DbWrapper::GetDbKeyForQuorumMarker());
  }
}


// --- Liveness tasks

struct Event {  // one ns watch notification as a session holds it
  // The id is the queue entry's number within the watching session, not the constituent's. The
  // brace lists in the tests depend on this field order: {4, 1, 8, false, "b"} is the fourth
  // event, constituent 1 of session 8 going down with data "b".
  int64_t id, constituent, session;
  bool alive;
  std::string data;
  bool operator==(const Event&) const = default;
};
// gtest prints failed comparisons with this operator, for example {3: 1@8 up 'b'}.
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{" << e.id << ": " << e.constituent << "@" << e.session << (e.alive ? " up" : " down")
            << " '" << e.data << "'}";
}

class LivenessTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_.host.PutDataFormat(true, true);
    // The order of the ids matters: a higher session takes a registration over from a lower one,
    // and a lower one is refused. Session 9 serves as the watcher throughout.
    for (int64_t id : {7, 8, 9}) rig_.host.AddSession(id);
  }

  using RegisterReply = TaskRig::Reply<stub::RegisterLivenessResult>;
  // Without data the field stays unset, which differs from an empty string: the stored entry then
  // has no data at all. The persist option is set in every call, so a test of leaving it out must
  // build its own argument.
  RegisterReply Register(int64_t session, const std::string& ns, int64_t constituent,
                         std::optional<std::string> data, bool reregister = false,
                         bool persist = true,
                         std::shared_ptr<const net::PeerIdentity> identity = nullptr) {
    stub::RegisterLivenessArg arg;
    *arg.mutable_session_info() = rig_.Session(session);
    arg.set_name_space(ns);
    arg.set_constituent_id(constituent);
    if (data) arg.set_data(*data);
    if (reregister) arg.set_is_reregister(true);
    arg.set_persist_constituent_stats(persist);
    auto reply = rig_.Call<RegisterLivenessTask, stub::RegisterLivenessArg,
                           stub::RegisterLivenessResult>(arg, std::move(identity));
    // A refusal must come without a result. Checking it here covers every refused registration
    // made through this method.
    if (reply.error) {
      EXPECT_FALSE(reply.with_result);
    }
    return reply;
  }
  TaskRig::Reply<stub::WatchLivenessResult> Watch(int64_t session, const std::string& ns,
                                                  int64_t request_id) {
    stub::WatchLivenessArg arg;
    *arg.mutable_session_info() = rig_.Session(session);
    arg.set_name_space(ns);
    arg.set_request_id(request_id);
    return rig_.Call<WatchLivenessTask, stub::WatchLivenessArg, stub::WatchLivenessResult>(arg);
  }
  TaskRig::Reply<stub::CancelWatchLivenessResult> Cancel(int64_t session, const std::string& ns,
                                                         int64_t request_id) {
    stub::CancelWatchLivenessArg arg;
    *arg.mutable_session_info() = rig_.Session(session);
    arg.set_name_space(ns);
    arg.set_request_id(request_id);
    return rig_.Call<CancelWatchLivenessTask, stub::CancelWatchLivenessArg,
                     stub::CancelWatchLivenessResult>(arg);
  }
  // Any session may list a namespace, so session 7 asks whichever session registered.
  TaskRig::Reply<stub::FetchLiveResult> Fetch(const std::string& ns, int64_t cookie = 0) {
    stub::FetchLiveArg arg;
    *arg.mutable_session_info() = rig_.Session(7);
    arg.set_name_space(ns);
    arg.set_cookie(cookie);
    return rig_.Call<FetchLiveTask, stub::FetchLiveArg, stub::FetchLiveResult>(arg);
  }
  // The result is returned without the error code because an unknown namespace or constituent is
  // answered as not alive, not as an error.
  stub::LookupConstituentHealthResult Health(const std::string& ns, int64_t constituent) {
    stub::LookupConstituentHealthArg arg;
    *arg.mutable_session_info() = rig_.Session(7);
    arg.set_name_space(ns);
    arg.set_constituent_id(constituent);
    auto reply = rig_.Call<LookupConstituentHealthTask, stub::LookupConstituentHealthArg,
                           stub::LookupConstituentHealthResult>(arg);
    EXPECT_EQ(reply.error, 0);
    return reply.result;
  }
  // Runs without an RPC, as the session expiry does. The session must be the one holding the
  // registration, since its record has to contain the resource. The session itself stays in place,
  // so a test can go on using it.
  void Remove(const std::string& ns, int64_t constituent, int64_t session) {
    rig_.RunInternal(
        std::make_shared<RemoveLivenessTask>(rig_.executor.get(), ns, constituent, session));
  }

  // Reads each event in two steps: the session's queue holds the local id and the id of a separate
  // record, and that record holds the content. The tests acknowledge nothing, so the result is
  // everything queued since the test began, in queue order. The session must exist.
  std::vector<Event> Events(int64_t session) {
    std::vector<Event> out;
    auto value = rig_.Lookup(DbUtils::GetDbKeyForSessionRecord(session));
    for (const auto& queued : value->session_record().unacked_queued_notification_vec()) {
      auto record = rig_.Lookup(
          DbUtils::GetDbKeyForActiveNotificationRecord(queued.active_notification_record_id()));
      const auto& n = record->active_notification_record().client_notification();
      EXPECT_TRUE(n.has_ns_watch_notifications());
      const auto& w = n.ns_watch_notifications();
      out.push_back({queued.session_local_id(), w.constituent_id(), w.session_id(), w.is_alive(),
                     w.data()});
    }
    return out;
  }
  // Counts over all namespaces: a registration in another namespace is included. The comparison
  // adds 1 for each resource of the type. The session must exist.
  int Resources(int64_t session, SessionRecord::RegisteredRequest::Type type) {
    int n = 0;
    auto value = rig_.Lookup(DbUtils::GetDbKeyForSessionRecord(session));
    for (const auto& r : value->session_record().resources()) n += r.type() == type;
    return n;
  }
  // Returns a copy, and an empty record when none is stored. A size of 0 therefore does not tell
  // an absent namespace from an emptied one; tests that need the difference call Lookup.
  NamespaceRecord Ns(const std::string& ns) {
    auto value = rig_.Lookup(DbUtils::GetDbKeyForNamespaceRecord(ns));
    return value ? value->name_space_record() : NamespaceRecord();
  }
  std::optional<ConstituentStatsProto> Stats(const std::string& ns, int64_t constituent) {
    auto value = rig_.Lookup(DbUtils::GetDbKeyForConstituentRecord(ns, constituent));
    if (!value) return std::nullopt;
    return value->constituent_stats_record();
  }

  static constexpr auto kRegistration = SessionRecord::RegisteredRequest::kLivenessRegistration;
  static constexpr auto kWatch = SessionRecord::RegisteredRequest::kLivenessWatch;
  TaskRig rig_;
};

// One constituent's life: registration, retry, re-registration, takeover by
// a newer session, a refused older session, removal. Watchers see every
// event in order, ids from 1 without gaps; the statistics record follows.
TEST_F(LivenessTasksTest, RegistrationTakeoverAndRemoval) {
  gflags::FlagSaver saver;
  // The final check expects all four events of the same constituent side by side in one queue, so
  // deduplication is switched off.
  FLAGS_tolvane_dedup_notifications = false;
  // The watch has to come before the first registration, because a new watcher is not told about
  // constituents that are registered already.
  ASSERT_EQ(Watch(9, "ns", 50).error, 0);
  const int64_t t0 = rig_.host.now_usecs();

  auto first = Register(7, "ns", 1, "a");
  EXPECT_EQ(first.error, 0);
  EXPECT_FALSE(first.result.has_prior_registration_session_id());
  EXPECT_EQ(Ns("ns").num_recently_seen_unique_constituents(), 1);
  EXPECT_EQ(Stats("ns", 1)->last_known_session_id(), 7);
  EXPECT_EQ(Stats("ns", 1)->last_up_time_usecs(), t0);
  EXPECT_EQ(Resources(7, kRegistration), 1);

  const size_t written = rig_.host.Written().size();
  // Neither the data nor the session differs, so this counts as a repeated RPC: success with an
  // explanation, and no event for the watcher.
  auto retry = Register(7, "ns", 1, "a");
  EXPECT_EQ(retry.error, 0);
  EXPECT_EQ(retry.detail,
            "Constituent 1 already registered with the same session id 7. This can happen if "
            "there are rpc retries.");
  for (const auto& key : rig_.WrittenKeysSince(written)) {
    EXPECT_EQ(key, DbWrapper::GetDbKeyForQuorumMarker());
  }

  // Re-registration replaces the stored values even with absent ones: the data "a" disappears and
  // the persist option turns false. The watcher gets a second up event, with empty data.
  auto again = Register(7, "ns", 1, std::nullopt, /*reregister=*/true, /*persist=*/false);
  EXPECT_EQ(again.error, 0);
  EXPECT_EQ(again.detail,
            "This is reregistration request. Constituent 1 already registered with the same "
            "session id 7.");
  EXPECT_FALSE(Ns("ns").registered_constituents(0).has_data());
  EXPECT_FALSE(Ns("ns").registered_constituents(0).persist_constituent_stats());

  // Moving the clock gives session 7 a measurable up time of 10 s before session 8 takes over.
  rig_.host.set_now_usecs(t0 + 10'000'000);
  auto takeover = Register(8, "ns", 1, "b");
  EXPECT_EQ(takeover.error, 0);
  EXPECT_EQ(takeover.result.prior_registration_session_id(), 7);
  const auto entry = Ns("ns").registered_constituents(0);
  EXPECT_EQ(entry.session_id(), 8);
  EXPECT_EQ(entry.prior_registration_session_id(), 7);
  EXPECT_EQ(entry.data(), "b");
  EXPECT_EQ(Resources(7, kRegistration), 0);
  EXPECT_EQ(Resources(8, kRegistration), 1);
  auto stats = *Stats("ns", 1);
  EXPECT_EQ(stats.last_known_session_id(), 8);
  EXPECT_EQ(stats.last_down_time_usecs(), t0 + 10'000'000);
  // The takeover ends one run and starts another at the same clock time. The start is set one
  // microsecond later, so the two times do not tie and the record reads as up.
  EXPECT_EQ(stats.last_up_time_usecs(), t0 + 10'000'001);
  // Two runs have begun but only session 7's has ended, so the count is 1 and the sum holds its 10
  // s.
  EXPECT_EQ(stats.total_up_count_5_min(), 1.0);
  EXPECT_NEAR(stats.total_up_time_secs_5_min(), 10.0, 1e-3);

  auto older = Register(7, "ns", 1, "c");
  EXPECT_EQ(older.error, ErrorProto::kCriticalError);
  EXPECT_EQ(older.detail,
            "Constituent 1 already registered with a higher session id: 8. Session Id in Arg: 7");

  auto live = Fetch("ns");
  ASSERT_EQ(live.error, 0);
  EXPECT_EQ(live.result.next_cookie(), -1);
  ASSERT_EQ(live.result.constituents_size(), 1);
  EXPECT_EQ(live.result.constituents(0).session_id(), 8);
  EXPECT_EQ(live.result.constituents(0).data(), "b");
  auto health = Health("ns", 1);
  EXPECT_TRUE(health.is_alive());
  EXPECT_EQ(health.session_id(), 8);
  EXPECT_EQ(health.data(), "b");

  rig_.host.set_now_usecs(t0 + 70'000'000);
  Remove("ns", 1, 8);
  EXPECT_EQ(Ns("ns").registered_constituents_size(), 0);
  EXPECT_EQ(Resources(8, kRegistration), 0);
  EXPECT_FALSE(Health("ns", 1).is_alive());
  EXPECT_FALSE(Health("ns", 1).has_session_id());
  // The re-registration had turned the option off and the takeover turned it on again, so it is
  // the latest registration that decides what a removal keeps.
  stats = *Stats("ns", 1);  // the takeover asked to keep it
  EXPECT_EQ(stats.last_down_time_usecs(), t0 + 70'000'000);
  EXPECT_EQ(Ns("ns").num_recently_seen_unique_constituents(), 1);

  // The retry and the refused older session queue nothing. The takeover shows as a single up event
  // by session 8, without a down event for session 7.
  EXPECT_EQ(Events(9), (std::vector<Event>{{1, 1, 7, true, "a"},
                                           {2, 1, 7, true, ""},
                                           {3, 1, 8, true, "b"},
                                           {4, 1, 8, false, "b"}}));

  // The kept record names session 8; the older session 7, still live, is
  // refused before anything changes instead of leaving the entry and the
  // record on different sessions.
  auto stale = Register(7, "ns", 1, "d");
  EXPECT_EQ(stale.error, ErrorProto::kCriticalError);
  EXPECT_EQ(stale.detail,
            "Constituent 1 was last registered by session 8, not older than the registering "
            "session 7.");
  EXPECT_EQ(Ns("ns").registered_constituents_size(), 0);
  EXPECT_EQ(Resources(7, kRegistration), 0);
  EXPECT_EQ(Stats("ns", 1)->ShortDebugString(), stats.ShortDebugString());

  // Decayed on the injected clock, stored record unchanged.
  rig_.host.set_now_usecs(t0 + 370'000'000);
  stub::LookupConstituentStatsArg arg;
  *arg.mutable_session_info() = rig_.Session(7);
  arg.set_name_space("ns");
  arg.add_constituent_ids(1);
  auto reply = rig_.Call<LookupConstituentStatsTask, stub::LookupConstituentStatsArg,
                         stub::LookupConstituentStatsResult>(arg);
  ASSERT_EQ(reply.result.constituent_stats_size(), 1);
  // 300 s after the down event the 5-minute sums have decayed tenfold.
  EXPECT_NEAR(reply.result.constituent_stats(0).total_up_time_secs_5_min(),
              stats.total_up_time_secs_5_min() / 10.0, 1e-3);
}

// The servers' namespace holds where each node's replica listens: only a
// server's embedded client registers there (a session established as a
// server's without a tenant, or a node certificate). Other namespaces stay
// open to every client.
TEST_F(LivenessTasksTest, OnlyServersRegisterInTheServersNamespace) {
  gflags::FlagSaver saver;
  // The two identities below differ only in this name, so it alone decides between them.
  FLAGS_grpc_server_default_cn = "node.tolvane.test";
  FLAGS_tolvane_node_ip_cn_map_json_file_name = "/nonexistent/ip_cn.json";
  // These sessions are written by hand because they need the server mark. They differ only in the
  // tenant: an empty string leaves the field unset for session 10.
  for (const auto& [id, tenant] : {std::pair<int64_t, const char*>{10, ""}, {11, "t1"}}) {
    DbValue value;
    auto* record = value.mutable_session_record();
    record->set_session_id(id);
    record->set_expiration_time_msec(1);
    record->set_highest_notification_id(0);
    record->set_tolvane_server(true);
    if (*tenant) record->set_tenant_id(tenant);
    rig_.host.Put(DbUtils::GetDbKeyForSessionRecord(id), value);
  }
  auto node = std::make_shared<const net::PeerIdentity>(net::PeerIdentity{"node.tolvane.test", {}, {}});
  auto client = std::make_shared<const net::PeerIdentity>(net::PeerIdentity{"client.tolvane.test", {}, {}});
  // Either proof is enough by itself: session 10 has no peer identity, and session 8 is an
  // ordinary session that comes with the node's certificate.
  const struct {
    int64_t session;
    std::shared_ptr<const net::PeerIdentity> identity;
    int32_t error;
  } kCases[] = {
      {7, nullptr, ErrorProto::kUnauthorized},
      {7, client, ErrorProto::kUnauthorized},
      {11, nullptr, ErrorProto::kUnauthorized},  // a tenant's, whatever it claimed
      {10, nullptr, 0},
      {8, node, 0},
  };
  // Each case uses its own constituent, refused or not, so the cases cannot take over from one
  // another and the final list {4, 5} names the two that succeeded.
  int64_t constituent = 1;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.session);
    auto reply = Register(c.session, "tolvane_server", constituent, std::string("peer"), false,
                          true, c.identity);
    EXPECT_EQ(reply.error, c.error) << reply.detail;
    if (c.error) {
      EXPECT_EQ(reply.detail, "Only a coordination server may register in namespace tolvane_server.");
    }
    ++constituent;
  }
  std::vector<int64_t> registered;
  // The copy is kept in a variable because the loop only refers into it. Looping over
  // Ns(...).registered_constituents() directly could leave the loop reading a destroyed temporary.
  const NamespaceRecord servers = Ns("tolvane_server");
  for (const auto& entry : servers.registered_constituents()) {
    registered.push_back(entry.constituent_id());
  }
  EXPECT_EQ(registered, (std::vector<int64_t>{4, 5}));
  // The name is compared as a whole: one that merely begins with the reserved name stays open.
  EXPECT_EQ(Register(7, "tolvane_servers", 1, std::string("x")).error, 0);
}

TEST_F(LivenessTasksTest, WatchCancelAndFetchErrors) {
  ASSERT_EQ(Watch(9, "ns", 50).error, 0);
  auto twice = Watch(9, "ns", 50);
  EXPECT_EQ(twice.error, ErrorProto::kNotificationIdAlreadyExists);
  EXPECT_EQ(twice.detail, "Watch with app request id 50 already exists. ");
  EXPECT_FALSE(twice.with_result);
  // The refused second watch must not leave a second resource in the session.
  EXPECT_EQ(Resources(9, kWatch), 1);
  // No notification for what is registered already.
  ASSERT_EQ(Register(7, "ns", 1, "a").error, 0);
  ASSERT_EQ(Watch(8, "ns", 60).error, 0);
  EXPECT_TRUE(Events(8).empty());
  EXPECT_EQ(Events(9).size(), 1u);

  EXPECT_EQ(Cancel(9, "ns", 50).error, 0);
  EXPECT_EQ(Resources(9, kWatch), 0);
  auto gone = Cancel(9, "ns", 50);
  EXPECT_EQ(gone.error, ErrorProto::kRequestIdNotFound);
  EXPECT_EQ(gone.detail, "Watch with app request id 50 not found.");
  // A namespace that has no record gives the same error as a watch that is gone.
  EXPECT_EQ(Cancel(9, "nowhere", 50).error, ErrorProto::kRequestIdNotFound);
  EXPECT_EQ(Cancel(8, "ns", 60).error, 0);
  EXPECT_TRUE(rig_.Lookup(DbUtils::GetDbKeyForNamespaceRecord("ns")));  // the record stays
  EXPECT_EQ(Ns("ns").watchers_size(), 0);

  auto none = Fetch("nowhere");
  EXPECT_EQ(none.error, 0);
  EXPECT_EQ(none.result.next_cookie(), -1);
  EXPECT_EQ(none.result.constituents_size(), 0);
  // The list comes in one page, with -1 as the next cookie, so 0 is the only cookie accepted.
  auto cookie = Fetch("ns", 1);
  EXPECT_EQ(cookie.error, ErrorProto::kCriticalError);
  EXPECT_EQ(cookie.detail, "Expecting a cookie of 0. Received 1 ");
  EXPECT_FALSE(cookie.with_result);
  EXPECT_FALSE(Health("nowhere", 1).is_alive());

  // An internal cancel (session expiry) of the remaining watch.
  ASSERT_EQ(Watch(9, "ns", 51).error, 0);
  // Without an RPC there is no reply to look at, so the two records show the outcome.
  rig_.RunInternal(std::make_shared<CancelWatchLivenessTask>(rig_.executor.get(), "ns", 51, 9,
                                                             nullptr, nullptr, nullptr));
  EXPECT_EQ(Resources(9, kWatch), 0);
  EXPECT_EQ(Ns("ns").watchers_size(), 0);
}

// The cap of recently seen constituents, and what a removal keeps.
TEST_F(LivenessTasksTest, CapAndStatisticsRetention) {
  gflags::FlagSaver saver;
  // With a cap of 10, removals stop keeping records once the count reaches 9, which makes both
  // limits reachable with few registrations.
  FLAGS_tolvane_max_num_constituents_per_namespace = 10;
  LogCapture logs;
  ASSERT_EQ(Register(7, "cap", 1, "x", false, /*persist=*/true).error, 0);
  Remove("cap", 1, 7);
  ASSERT_TRUE(Stats("cap", 1));  // kept: the count 1 is below 9
  // The count follows the statistics records, not the registrations: constituent 1 is gone but
  // still counted, so nine more bring it to 10. Constituent 2 alone is registered without keeping
  // its record, for the removal further down.
  for (int64_t c = 2; c <= 10; ++c) {
    ASSERT_EQ(Register(7, "cap", c, std::nullopt, false, /*persist=*/c != 2).error, 0) << c;
  }
  EXPECT_EQ(Ns("cap").num_recently_seen_unique_constituents(), 10);
  auto full = Register(8, "cap", 11, "y");
  EXPECT_EQ(full.error, ErrorProto::kCriticalError);
  EXPECT_EQ(full.detail, "Too many recently seen unique constituents in namespace cap: 10");
  EXPECT_FALSE(Stats("cap", 11));
  // A constituent with a kept record still registers at the cap.
  ASSERT_EQ(Register(8, "cap", 1, "z", false, /*persist=*/true).error, 0);

  // From 9 of 10 on even a kept record goes, with an error log.
  Remove("cap", 1, 8);
  EXPECT_FALSE(Stats("cap", 1));
  // Counted before the next removals, so the one line belongs to this removal. The earlier removal
  // ran at a count of 1 and logged nothing.
  EXPECT_EQ(logs.Count("Unexpected error: Namespace cap has seen more than expected number of "
                       "unique constituents."),
            1);
  EXPECT_EQ(Ns("cap").num_recently_seen_unique_constituents(), 9);
  Remove("cap", 2, 7);  // not kept
  EXPECT_FALSE(Stats("cap", 2));
  EXPECT_EQ(Ns("cap").num_recently_seen_unique_constituents(), 8);
  // The count is 8 now, below 9, so the record survives and the count stays at 8.
  Remove("cap", 3, 7);  // below 9: kept
  EXPECT_TRUE(Stats("cap", 3));
  EXPECT_EQ(Ns("cap").num_recently_seen_unique_constituents(), 8);
  // A registration that leaves the option out does not keep its record.
  stub::RegisterLivenessArg arg;
  *arg.mutable_session_info() = rig_.Session(7);
  arg.set_name_space("cap");
  arg.set_constituent_id(20);
  ASSERT_EQ((rig_.Call<RegisterLivenessTask, stub::RegisterLivenessArg,
                       stub::RegisterLivenessResult>(arg)
                 .error),
            0);
  // A new entry goes to the end of the list, so the last one is constituent 20.
  EXPECT_FALSE(Ns("cap").registered_constituents(Ns("cap").registered_constituents_size() - 1)
                   .persist_constituent_stats());
}

// Client values that would otherwise stop the server: an empty name (the
// notification path requires one), names copied into every session record,
// and data piling up in one namespace record past what a batch may carry.
TEST_F(LivenessTasksTest, ClientValuesThatCannotBeStoredAreRefused) {
  gflags::FlagSaver saver;
  const std::string long_name(FLAGS_tolvane_server_max_name_space_bytes + 1, 'n');
  // The cases run in table order, and those in "big" build on each other: 5 MiB fits, another 5
  // MiB would make 10, one byte more fits, and growing that byte to 4 MiB would make 9.
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    int32_t error;
  } cases[] = {
      {"register empty name", [&] { return Register(7, "", 1, "a").error; },
       ErrorProto::kCriticalError},
      {"watch empty name", [&] { return Watch(9, "", 1).error; }, ErrorProto::kCriticalError},
      {"register long name", [&] { return Register(7, long_name, 1, "a").error; },
       ErrorProto::kCriticalError},
      {"watch long name", [&] { return Watch(9, long_name, 1).error; },
       ErrorProto::kCriticalError},
      {"value at the client's limit",
       [&] { return Register(7, "big", 1, std::string(5 << 20, 'v')).error; }, 0},
      {"a second one in the same namespace",
       [&] { return Register(7, "big", 2, std::string(5 << 20, 'v')).error; },
       ErrorProto::kCriticalError},
      {"a small one beside it", [&] { return Register(7, "big", 3, "s").error; }, 0},
      {"re-registration growing past the limit",
       [&] { return Register(7, "big", 3, std::string(4 << 20, 'v'), true).error; },
       ErrorProto::kCriticalError},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.error) << c.what;
  // The refusals come before a namespace record is created, so neither name leaves one behind.
  EXPECT_FALSE(rig_.Lookup(DbUtils::GetDbKeyForNamespaceRecord("")));
  EXPECT_FALSE(rig_.Lookup(DbUtils::GetDbKeyForNamespaceRecord(long_name)));
  // Constituents 1 and 3 remain; the refused second value added no entry.
  EXPECT_EQ(Ns("big").registered_constituents_size(), 2);
}

// Registrations with data fill one namespace record, rewritten whole with
// its watchers' session records by each one: the registration that would
// pass what one replicated update carries is refused, and the server
// serves on.
TEST_F(LivenessTasksTest, RegistrationPastOneReplicatedUpdateIsRefused) {
  gflags::FlagSaver saver;
  // Ten registrations of 5000 bytes make 50000 bytes of data, so at least one must be refused.
  // Session records travel in the same update, so the exact number accepted is left open and only
  // bounds are checked.
  FLAGS_tolvane_paxos_protorpc_payload_limit_bytes = 40000;
  ASSERT_EQ(Watch(9, "ns", 1).error, 0);
  int registered = 0;
  int refused = 0;
  for (int64_t constituent = 1; constituent <= 10; ++constituent) {
    // Odd constituents go to session 8 and even ones to session 7, so the registrations are shared
    // between two session records.
    const auto reply = Register(7 + constituent % 2, "ns", constituent, std::string(5000, 'd'));
    if (reply.error == 0) {
      // The values are all the same size and the records do not shrink, so once one is refused the
      // later ones must be too.
      EXPECT_EQ(refused, 0) << "registered after a refusal";
      ++registered;
    } else {
      EXPECT_EQ(reply.error, ErrorProto::kCriticalError);
      ++refused;
    }
  }
  EXPECT_GE(registered, 2);
  EXPECT_GE(refused, 1);
  EXPECT_EQ(Ns("ns").registered_constituents_size(), registered);
  EXPECT_LT(rig_.Lookup(DbUtils::GetDbKeyForNamespaceRecord("ns"))->ByteSizeLong(), 40000u);
  // One event for each accepted registration: a refused one must not have told the watcher
  // anything.
  EXPECT_EQ(static_cast<int>(Events(9).size()), registered);
  EXPECT_EQ(Register(7, "other", 1, "small").error, 0);
  EXPECT_EQ(Fetch("ns").result.constituents_size(), registered);
}

// Cancelling a watch rewrites the namespace's record and the watcher's
// session record, each grown within bounds by other requests; together past
// one replicated update the cancel is refused until the session shrinks.
TEST_F(LivenessTasksTest, CancelPastOneReplicatedUpdateIsRefused) {
  gflags::FlagSaver saver;
  FLAGS_tolvane_paxos_protorpc_payload_limit_bytes = 40000;
  // Puts about 20000 bytes of data into the namespace's record, half of the limit.
  for (int64_t constituent = 1; constituent <= 4; ++constituent) {
    ASSERT_EQ(Register(7, "ns", constituent, std::string(5000, 'd')).error, 0);
  }
  // This watch is set while the session record is still small, since a watch also touches both the
  // namespace and the session.
  ASSERT_EQ(Watch(9, "ns", 1).error, 0);
  // Each name is copied into session 9's record, so five names of 4000 bytes add another 20000.
  // With the namespace's 20000 and the remaining fields, a cancel in "ns" exceeds 40000.
  for (int64_t ii = 0; ii < 5; ++ii) {
    ASSERT_EQ(Watch(9, std::string(4000, 'a' + ii), 10 + ii).error, 0);
  }
  const auto refused = Cancel(9, "ns", 1);
  EXPECT_EQ(refused.error, ErrorProto::kCriticalError) << refused.detail;
  EXPECT_EQ(Ns("ns").watchers_size(), 1);
  for (int64_t ii = 0; ii < 5; ++ii) {
    // These cancels fit because their namespaces hold no constituents. They take the long names
    // out of the session record, after which the cancel refused above goes through.
    ASSERT_EQ(Cancel(9, std::string(4000, 'a' + ii), 10 + ii).error, 0);
  }
  EXPECT_EQ(Cancel(9, "ns", 1).error, 0);
  EXPECT_EQ(Ns("ns").watchers_size(), 0);
}

}  // namespace
}  // namespace velantra::tolvane::server
