/*
 * Runs the initializers on an empty record and on a partly filled one, then compares the record
 * itself with the expected defaults. The second test also repeats the run to show that nothing
 * changes, and sets the retention period last because that call needs the topic map to exist.
 */
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "configs/data/cluster_config.h"

namespace velantra::configs::data {
namespace {

// The wrapper works on the caller's record, so r must outlive it and shows the changes directly.
ClusterConfigPtr Wrap(ClusterConfigProto* r) {
  auto [c, err] = NewClusterConfig(r, 1);
  // EXPECT is used because the ASSERT macros return without a value and do not compile in a
  // function that returns one.
  EXPECT_FALSE(err);
  // A structured binding is not moved implicitly on return, so the move has to be written out.
  return std::move(c);
}

std::vector<int64_t> GroupIds(const ClusterConfigProto& r, const std::string& topic) {
  // The topic has to be in the map: at() does not add a missing key.
  const auto& ids = r.topic_to_metadata_map().at(topic).consumer_groups().id_vec();
  return {ids.begin(), ids.end()};
}

TEST(InitializersTest, EmptyRecord) {
  ClusterConfigProto r;
  // The temporary wrapper is gone after this statement, while its changes stay in r.
  Wrap(&r)->MaybeInitializeOtherConfigs(false);
  const auto& cluster = r.cluster_audit_logging_config();
  // Presence and value are checked separately, since an unset field would also answer with a
  // default. For the filer log below, this tells a stored false from a missing one.
  EXPECT_TRUE(cluster.has_audit_logging_enabled() && cluster.audit_logging_enabled());
  EXPECT_EQ(cluster.audit_tag(), "cluster_audit");
  EXPECT_TRUE(cluster.has_view_pool_name());
  EXPECT_FALSE(cluster.has_verbose_audit());
  const auto& filer = r.filer_audit_logging_config();
  EXPECT_TRUE(filer.has_audit_logging_enabled());
  EXPECT_FALSE(filer.audit_logging_enabled());
  EXPECT_EQ(filer.retention_period_days(), 90);
  EXPECT_EQ(filer.audit_tag(), "filesystem_audit");
  EXPECT_TRUE(r.mcm_config().has_registration_status() && r.mcm_config().has_enable_mcm() &&
              r.mcm_config().has_mcm_read_only() && r.mcm_config().has_is_app_mode());
  EXPECT_FALSE(r.mcm_config().has_client_id());
  EXPECT_TRUE(r.has_ulvane_config());
  EXPECT_FALSE(r.ulvane_config().has_auth_key());
  EXPECT_TRUE(r.has_drosk_config());
  EXPECT_EQ(r.qos_principal_map_size(), 0);  // not every node upgraded
  EXPECT_FALSE(r.has_support_server());
  ASSERT_EQ(r.topic_to_metadata_map_size(), 3);
  // No table names or group ids were set, so both the topic keys and the ids 1 and 2 come from the
  // schema defaults.
  EXPECT_EQ(GroupIds(r, "cluster_audit_records"), std::vector<int64_t>{1});
  EXPECT_EQ(GroupIds(r, "filer_audit_records"), std::vector<int64_t>{1});
  EXPECT_EQ(GroupIds(r, "brevast_changelogs"), std::vector<int64_t>{2});
  EXPECT_FALSE(r.topic_to_metadata_map().at("brevast_changelogs").has_record_retention_period_usecs());
}

// A record as older software left it: some sub-records present, others not.
ClusterConfigProto OlderRecord() {
  ClusterConfigProto r;
  // True is the opposite of the filer default, so an overwrite would be noticed.
  r.mutable_filer_audit_logging_config()->set_audit_logging_enabled(true);
  r.mutable_mcm_config()->set_enable_mcm(true);
  auto* idp = r.mutable_idp_configuration();
  // This service has a name but neither domain nor sign_request, while the next one has all three,
  // so both branches of the per-field filling are covered.
  idp->add_idp_service_vec()->set_name("corp");
  auto* set = idp->add_idp_service_vec();
  set->set_name("other");
  set->set_domain("other.example");
  set->set_sign_request(true);
  // A changed table name must show up as the topic key, in place of the default
  // cluster_audit_records.
  r.mutable_vendrel_table_names()->set_cluster_audit_records("audit_v2");
  (*r.mutable_topic_to_metadata_map())["stale"].set_record_retention_period_usecs(5);
  r.add_qos_principal_workload_vec()->set_name("only");
  return r;
}

TEST(InitializersTest, OlderRecordFilledOnlyWhereAbsentAndIdempotent) {
  ClusterConfigProto r = OlderRecord();
  ClusterConfigPtr c = Wrap(&r);
  c->MaybeInitializeOtherConfigs(true);
  EXPECT_TRUE(r.filer_audit_logging_config().audit_logging_enabled());
  EXPECT_FALSE(r.filer_audit_logging_config().has_audit_tag());  // present: left alone
  EXPECT_TRUE(r.mcm_config().enable_mcm());
  // The MCM sub-record was present with one field, so the others stay unset.
  EXPECT_FALSE(r.mcm_config().has_is_app_mode());
  EXPECT_EQ(r.idp_configuration().idp_service_vec(0).domain(), "corp");
  EXPECT_TRUE(r.idp_configuration().idp_service_vec(0).has_sign_request());
  EXPECT_EQ(r.idp_configuration().idp_service_vec(1).domain(), "other.example");
  EXPECT_TRUE(r.idp_configuration().idp_service_vec(1).sign_request());
  // With all nodes upgraded the QoS step runs too, and a record that came in with one workload and
  // no map ends up with 5 workloads and 33 map entries.
  EXPECT_EQ(r.qos_principal_map_size(), 33);
  EXPECT_EQ(r.qos_principal_workload_vec_size(), 5);
  EXPECT_FALSE(r.topic_to_metadata_map().contains("stale"));
  EXPECT_FALSE(r.topic_to_metadata_map().contains("cluster_audit_records"));
  EXPECT_EQ(GroupIds(r, "audit_v2"), std::vector<int64_t>{1});

  // The copy is taken after the first run, so the comparison covers the whole record, including
  // the rebuilt topic map and the QoS entries.
  const ClusterConfigProto once = r;
  c->MaybeInitializeOtherConfigs(true);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(r, once));

  c->UpdateClusterAuditRecordsRetentionPeriod(30);
  // The LL suffix keeps the expected product in 64 bits.
  EXPECT_EQ(r.topic_to_metadata_map().at("audit_v2").record_retention_period_usecs(), 30 * 86400000000LL);
  EXPECT_FALSE(r.topic_to_metadata_map().at("filer_audit_records").has_record_retention_period_usecs());
  // Negative periods are stored as they come, so -1 gives minus one day in microseconds.
  c->UpdateClusterAuditRecordsRetentionPeriod(-1);
  EXPECT_EQ(r.topic_to_metadata_map().at("audit_v2").record_retention_period_usecs(), -86400000000LL);
}

}  // namespace
}  // namespace velantra::configs::data
