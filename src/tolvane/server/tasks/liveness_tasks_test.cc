#include "tolvane/server/tasks/liveness_tasks.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tolvane/base/error.pb.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/tasks/task_testing.h"

namespace velantra::tolvane::server {
namespace {

using testing::TaskRig;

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

DbValue NamespaceValue(const std::string& name, int64_t count) {
  DbValue value;
  value.mutable_name_space_record()->set_name_space(name);
  value.mutable_name_space_record()->set_num_recently_seen_unique_constituents(count);
  return value;
}

class ConstituentStatsTest : public ::testing::Test {
 protected:
  void SetUp() override { rig_.host.AddSession(7); }

  // The namespace count after one call of GetConstituentStatsRecord, and
  // whether it handed out a record.
  std::pair<int64_t, bool> GetRecord(const std::string& ns, int64_t constituent_id,
                                     bool can_create) {
    bool got = false;
    int64_t count = -1;
    rig_.RunInBatch([&](const std::shared_ptr<DbWrapper>& sw) {
      DbWrapper* w = sw.get();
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
  rig_.host.Put(DbUtils::GetDbKeyForNamespaceRecord("full"), NamespaceValue("full", 4096));
  rig_.host.Put(DbUtils::GetDbKeyForConstituentRecord("full", 3), StatsValue(3, 7, 1));
  rig_.host.Put(DbUtils::GetDbKeyForNamespaceRecord("ns"), NamespaceValue("ns", 0));

  // At the cap: nothing new, but an existing record is still handed out.
  EXPECT_EQ(GetRecord("full", 9, true), std::make_pair(int64_t{4096}, false));
  EXPECT_FALSE(rig_.Lookup(DbUtils::GetDbKeyForConstituentRecord("full", 9)));
  EXPECT_EQ(GetRecord("full", 3, true), std::make_pair(int64_t{4096}, true));

  // Below it: created with its id, counted; without can_create nothing.
  EXPECT_EQ(GetRecord("ns", 5, false), std::make_pair(int64_t{0}, false));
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
  EXPECT_EQ(GetRecord("full", 10, true), std::make_pair(int64_t{1}, true));
  EXPECT_EQ(GetRecord("full", 11, true), std::make_pair(int64_t{1}, true));

  // Deleting at a count of 0 leaves 0.
  rig_.host.Put(DbUtils::GetDbKeyForNamespaceRecord("zero"), NamespaceValue("zero", 0));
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
  const int64_t now = rig_.host.now_usecs();
  rig_.host.Put(DbUtils::GetDbKeyForConstituentRecord("ns", 1), StatsValue(1, 7, now - 60'000'000));
  rig_.host.Put(DbUtils::GetDbKeyForConstituentRecord("ns", 3), StatsValue(3, 7, now - 1'000'000));
  const size_t written_before = rig_.host.Written().size();

  stub::LookupConstituentStatsArg arg;
  *arg.mutable_session_info() = rig_.Session(7);
  arg.set_name_space("ns");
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
    Utils::UpdateAverageUptime(&expected, now);
    EXPECT_EQ(reply.result.constituent_stats(ii).ShortDebugString(), expected.ShortDebugString());
  }
  EXPECT_GT(reply.result.constituent_stats(1).total_up_time_secs_5_min(), 40.0 * 0.9);
  // Read only: the batch wrote nothing but the quorum marker.
  for (const auto& key : rig_.WrittenKeysSince(written_before)) {
    EXPECT_EQ(key, DbWrapper::GetDbKeyForQuorumMarker());
  }
}

}  // namespace
}  // namespace velantra::tolvane::server
