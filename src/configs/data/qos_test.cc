/*
 * Checks what creating the default QoS principals, workloads and mappings does to a cluster
 * configuration record: an empty one, partly filled ones, and one whose names clash. The tests run
 * MaybeCreateDefaultQoSMappings and read the outcome from the same record, since the config works
 * on the record it was given. The first two go through RunDefaults; the last keeps its config to
 * try the lookups too.
 */
#include <algorithm>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "configs/data/cluster_config.h"
#include "util/utils/checks.h"
#include "util/utils/err.h"

namespace velantra::configs::data {
namespace {

using Principal = ClusterConfigProto::QoSPrincipal;
using Context = ClusterConfigProto::QoSMapping::QoSContext;

// Files a principal under the key that equals its id. The default weight 7 occurs nowhere in
// kWeights, so a principal that kept it can be told from a created default.
void AddPrincipal(ClusterConfigProto* r, int64_t id, const std::string& name, int32_t weight = 7) {
  auto* p = &(*r->mutable_qos_principal_map())[id];
  p->set_id(id);
  p->set_name(name);
  p->set_priority(Principal::kMedium);
  p->set_weight(weight);
}

// The iteration order of a protobuf map is unspecified, so the ids are sorted before they are
// compared with a fixed list.
std::vector<int64_t> Keys(const ClusterConfigProto& r) {
  std::vector<int64_t> out;
  for (const auto& [id, p] : r.qos_principal_map()) out.push_back(id);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<int64_t> Range(int64_t from, int64_t to) {
  std::vector<int64_t> out;
  for (int64_t i = from; i <= to; ++i) out.push_back(i);
  return out;
}

// Wraps the record in a new config each time, so a second call knows only what the first left in
// the record. A failed ASSERT returns without a value, which does not compile in a function
// returning an Err, hence the EXPECT.
utils::Err RunDefaults(ClusterConfigProto* r) {
  auto [c, err] = NewClusterConfig(r, 1);
  EXPECT_FALSE(err);
  return c->MaybeCreateDefaultQoSMappings();
}

TEST(QosTest, DefaultsOfAnEmptyRecordAndASecondRun) {
  ClusterConfigProto r;
  ASSERT_FALSE(RunDefaults(&r));
  ASSERT_EQ(Keys(r), Range(0, 32));
  ASSERT_EQ(r.qos_principal_workload_vec_size(), 5);
  EXPECT_EQ(r.qos_principal_workload_vec(1).name(), "TestAndDev");
  // Indexed by principal id: 6 and 7 weigh 320, 12 weighs 160 and 29 weighs 50.
  const int32_t kWeights[33] = {80, 80, 80, 80, 80, 80, 320, 320, 80, 80, 80, 80, 160, 10, 10, 10, 80,
                                80, 80, 80, 80, 80, 80, 80, 320, 320, 320, 320, 80, 50, 80, 80, 80};
  for (int id = 0; id < 33; ++id) {
    EXPECT_EQ(r.qos_principal_map().at(id).id(), id);
    EXPECT_EQ(r.qos_principal_map().at(id).weight(), kWeights[id]) << id;
  }
  const Principal& low = r.qos_principal_map().at(3);
  EXPECT_EQ(low.name(), "Low");
  EXPECT_EQ(low.priority(), Principal::kLow);
  const Principal& test_dev = r.qos_principal_map().at(6);
  EXPECT_EQ(test_dev.name(), "TestAndDev High");
  EXPECT_EQ(test_dev.workload_type(), "TestAndDev");
  EXPECT_TRUE(test_dev.has_num_prefetch_level());
  EXPECT_EQ(test_dev.max_minion_reserve_size(), 16777216);
  EXPECT_TRUE(test_dev.should_populate_wcc_attribute());
  EXPECT_FALSE(r.qos_principal_map().at(7).has_should_populate_wcc_attribute());
  EXPECT_EQ(r.qos_principal_map().at(12).seq_write_pelvane_pct(), 0);
  // An unset field would read as its default, so presence shows that the 0 was written explicitly.
  EXPECT_TRUE(r.qos_principal_map().at(12).has_seq_write_pelvane_pct());
  EXPECT_FALSE(r.qos_principal_map().at(8).read_ahead_enabled());
  EXPECT_EQ(r.qos_principal_map().at(24).app_marker_detection(), Principal::kCommvault);
  EXPECT_EQ(r.qos_principal_map().at(24).workload_type(), "Backup");
  EXPECT_EQ(r.qos_principal_map().at(21).write_io_size_seq_tier_threshold(), 1048576);
  EXPECT_EQ(r.qos_principal_map().at(28).pelvane_max_seq_io_size(), 65536);
  EXPECT_EQ(r.qos_principal_map().at(19).view_version_tree_min_fanout(), 32);
  EXPECT_FALSE(r.qos_principal_map().at(13).use_data_journaling());
  EXPECT_EQ(r.qos_principal_map().at(31).name(), "Cloud Critical");
  EXPECT_FALSE(r.qos_principal_map().at(0).has_workload_type());
  ASSERT_EQ(r.qos_mapping_vec_size(), 12);
  EXPECT_EQ(r.qos_mapping_vec(0).qos_context().type(), Context::kBrevast);
  EXPECT_EQ(r.qos_mapping_vec(11).principal_id(), 32);
  EXPECT_EQ(r.qos_mapping_vec(11).qos_context().priority(), Principal::kMedium);
  EXPECT_FALSE(r.qos_mapping_vec(0).qos_context().has_view_pool_id());

  // A copy, since the second run works on r itself; equality then shows that a run over complete
  // tables changes nothing.
  const ClusterConfigProto first = r;
  ASSERT_FALSE(RunDefaults(&r));
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(r, first));
}

TEST(QosTest, ExistingTables) {
  // A renamed default gets its name back and keeps the rest, in place.
  ClusterConfigProto renamed;
  AddPrincipal(&renamed, 5, "five");
  // Weight 9 and medium priority both differ from what default 3 gets in an empty record (80 and
  // low), so the checks below can tell kept values from rewritten ones.
  AddPrincipal(&renamed, 3, "Slow", 9);
  ASSERT_FALSE(RunDefaults(&renamed));
  EXPECT_EQ(renamed.qos_principal_map().at(3).name(), "Low");
  EXPECT_EQ(renamed.qos_principal_map().at(3).weight(), 9);
  EXPECT_EQ(renamed.qos_principal_map().at(3).priority(), Principal::kMedium);
  EXPECT_EQ(renamed.qos_principal_map().at(5).name(), "Backup Target Low");
  // Only ids above the highest present default are added: 0..2 and 4 stay a gap.
  std::vector<int64_t> want = {3, 5};
  for (int64_t id : Range(6, 32)) want.push_back(id);
  EXPECT_EQ(Keys(renamed), want);

  ClusterConfigProto partial;
  for (int64_t id : Range(0, 5)) AddPrincipal(&partial, id, "p" + std::to_string(id));
  // Id 100 does not count as the highest default present; if it did, 6 to 32 would not be added.
  AddPrincipal(&partial, 100, "user");
  partial.add_qos_principal_workload_vec()->set_name("mine");
  ASSERT_FALSE(RunDefaults(&partial));
  want = Range(0, 32);
  want.push_back(100);
  EXPECT_EQ(Keys(partial), want);
  EXPECT_EQ(partial.qos_principal_workload_vec_size(), 5);  // fewer than five: replaced

  ClusterConfigProto six;
  for (int i = 0; i < 6; ++i) six.add_qos_principal_workload_vec()->set_name("w" + std::to_string(i));
  ASSERT_FALSE(RunDefaults(&six));
  EXPECT_EQ(six.qos_principal_workload_vec(0).name(), "w0");

  // Weight overrides reach only new principals; is_external is forced on 28.
  ClusterConfigProto over;
  AddPrincipal(&over, 0, "Critical");
  AddPrincipal(&over, 4, "Backup Target High");
  (*over.mutable_qos_principal_map())[4].set_is_external(false);
  AddPrincipal(&over, 10, "Brevast High", 7);
  // The highest default present is 10, so 11 and 12 are new. Principal 11 gets 50 instead of 80
  // and principal 12 gets 100 instead of 160, while 10 keeps its 7.
  over.mutable_initial_qos_principal_weights()->set_brevast(50);
  ASSERT_FALSE(RunDefaults(&over));
  EXPECT_FALSE(over.qos_principal_map().at(4).is_external());
  EXPECT_EQ(over.qos_principal_map().at(10).weight(), 7);
  EXPECT_EQ(over.qos_principal_map().at(11).weight(), 50);
  EXPECT_EQ(over.qos_principal_map().at(12).weight(), 100);
  EXPECT_FALSE(over.qos_principal_map().contains(5));  // below the highest present
  ClusterConfigProto forced;
  ASSERT_FALSE(RunDefaults(&forced));
  (*forced.mutable_qos_principal_map())[28].set_is_external(false);
  ASSERT_FALSE(RunDefaults(&forced));
  EXPECT_TRUE(forced.qos_principal_map().at(28).is_external());

  // One more principal below the reserved bound fails the count check.
  ClusterConfigProto extra;
  ASSERT_FALSE(RunDefaults(&extra));
  // The defaults make 33 principals and this one makes 34. A QA build throws on that; another
  // build finishes and keeps all 34.
  AddPrincipal(&extra, 40, "forty");
  if (utils::IsQaBuild()) {
    EXPECT_THROW(RunDefaults(&extra), utils::FatalStop);
  } else {
    ASSERT_FALSE(RunDefaults(&extra));
    EXPECT_EQ(extra.qos_principal_map_size(), 34);
  }
}

TEST(QosTest, NoTwoPrincipalsOfOneName) {
  ClusterConfigProto r;
  AddPrincipal(&r, 0, "Critical");
  AddPrincipal(&r, 100, "Low");  // the name default 3 would take
  auto [c, err] = NewClusterConfig(&r, 1);
  ASSERT_FALSE(err);
  // Taken after the config is built, so the comparison covers the defaults run alone. Ids 1 and 2
  // are free and lie before the clash at 3, yet they must not be added either.
  const ClusterConfigProto before = r;
  EXPECT_EQ(c->MaybeCreateDefaultQoSMappings().text(), "Default Qos principal with name Low already exists.");
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(r, before));  // nothing changed

  // Id 3 is free but its name belongs to principal 100, so the result carries an error and neither
  // pointer.
  auto pick = c->FindOrCreateQosPrincipal(3, "Low", Principal::kLow, 80);
  EXPECT_TRUE(pick.err);
  EXPECT_FALSE(pick.found);
  EXPECT_FALSE(pick.created);
  pick = c->FindOrCreateQosPrincipal(0, "Critical", Principal::kLow, 1);
  EXPECT_EQ(pick.found, &r.qos_principal_map().at(0));
  pick = c->FindOrCreateQosPrincipal(3, "Lower", Principal::kLow, 80);
  ASSERT_TRUE(pick.created);
  EXPECT_EQ(pick.created->weight(), 80);
  EXPECT_EQ(r.qos_principal_map_size(), 2);  // the caller files it

  EXPECT_EQ(c->FindQoSPrincipalById(std::nullopt), nullptr);
  EXPECT_EQ(c->FindQoSPrincipalByName(std::nullopt), nullptr);
  EXPECT_EQ(c->FindQoSPrincipalByName("Low"), &r.qos_principal_map().at(100));
  // The index is a position, not an id: of the two principals 0 and 100, the latter is at 1. An
  // absent id gives -1.
  EXPECT_EQ(c->GetQoSPrincipalIndex(100), 1);
  EXPECT_EQ(c->GetQoSPrincipalIndex(7), -1);
}

}  // namespace
}  // namespace velantra::configs::data
