// Sub-records that records written by older software lack, filled with
// their defaults; present sub-records are left as they are.
#include <glog/logging.h>

#include "configs/data/cluster_config.h"

namespace velantra::configs::data {
namespace {

// 86,400 seconds times 1,000,000 microseconds. The value does not fit in 32 bits, so arithmetic
// with it must stay in int64_t.
constexpr int64_t kUsecsPerDay = 86400000000;

// The cluster and filer logs differ only in the switch and the tag. The switch is written even
// when false, so the field counts as set afterwards. Existing values are overwritten, so callers
// check first that the sub-record is absent.
void DefaultAuditLogging(ClusterConfigProto::AuditLoggingConfig* config, bool enabled, const char* tag) {
  config->set_audit_logging_enabled(enabled);
  config->set_retention_period_days(90);
  config->set_view_pool_name("VELANTRA_AUDIT_VIEWPOOL");
  config->set_view_name("VELANTRA_AUDIT_VIEW");
  config->set_audit_tag(tag);
}

}  // namespace

// Can be run again on the same record: the fill steps skip what is already there, and the topic
// map is rebuilt from the record's current names and ids.
void ClusterConfig::MaybeInitializeOtherConfigs(bool have_all_nodes_upgraded) {
  RequireRecord("Config proto is nil");
  MaybeConfigClusterAuditLogging();
  MaybeConfigFilerAuditLogging();
  MaybeConfigMcmConfig();
  MaybeConfigIdpConfig();
  // Calling the mutable accessor is enough to make the sub-record present; its fields stay unset.
  if (!proto_->has_ulvane_config()) proto_->mutable_ulvane_config();
  if (!proto_->has_drosk_config()) proto_->mutable_drosk_config();
  if (have_all_nodes_upgraded) {
    // A refusal leaves the QoS set-up as it was; the other steps still run.
    if (utils::Err err = MaybeCreateDefaultQoSMappings()) LOG(ERROR) << err.text();
  }
  PopulateTopicToMetadataMap();
}

void ClusterConfig::MaybeConfigClusterAuditLogging() {
  RequireRecord("Config proto is nil");
  if (!proto_->has_cluster_audit_logging_config()) {
    DefaultAuditLogging(proto_->mutable_cluster_audit_logging_config(), true, "cluster_audit");
  }
}

void ClusterConfig::MaybeConfigFilerAuditLogging() {
  RequireRecord("Config proto is nil");
  if (!proto_->has_filer_audit_logging_config()) {
    DefaultAuditLogging(proto_->mutable_filer_audit_logging_config(), false, "filesystem_audit");
  }
}

void ClusterConfig::MaybeConfigMcmConfig() {
  RequireRecord("Config proto is nil");
  // Presence is judged for the sub-record as a whole, so one that exists with some fields unset is
  // not completed.
  if (proto_->has_mcm_config()) return;
  auto* mcm = proto_->mutable_mcm_config();
  mcm->set_registration_status(MultiClusterManagerConfig::kRegistrationNotDone);
  mcm->set_enable_mcm(false);
  mcm->set_mcm_read_only(false);
  mcm->set_is_app_mode(false);
}

void ClusterConfig::MaybeConfigIdpConfig() {
  RequireRecord("Config proto is nil");
  // Here the parent is not created when absent. Only the services already in it are completed,
  // field by field, so a service with its own domain can still receive the sign_request default.
  if (!proto_->has_idp_configuration()) return;
  for (auto& service : *proto_->mutable_idp_configuration()->mutable_idp_service_vec()) {
    // A service without name gets an empty domain, present all the same.
    if (!service.has_domain()) service.set_domain(service.name());
    if (!service.has_sign_request()) service.set_sign_request(false);
  }
}

void ClusterConfig::PopulateTopicToMetadataMap() {
  RequireRecord("Config proto is nil");
  // When the names or ids are unset, the getters give the schema defaults, so an empty record
  // still produces three topics.
  const auto& names = proto_->vendrel_table_names();
  const auto& groups = proto_->consumer_group_ids();
  ClusterConfigProto::TopicMetadata audit;
  audit.mutable_consumer_groups()->add_id_vec(groups.zolt_id());
  ClusterConfigProto::TopicMetadata changelog;
  changelog.mutable_consumer_groups()->add_id_vec(groups.tarquel_id());
  auto* map = proto_->mutable_topic_to_metadata_map();
  // Clearing drops topics stored under earlier table names, and with them any retention period set
  // on an entry. A period therefore has to be set after this rebuild.
  map->clear();
  (*map)[names.cluster_audit_records()] = audit;
  (*map)[names.filer_audit_records()] = audit;
  (*map)[names.brevast_changelogs()] = changelog;
}

void ClusterConfig::UpdateClusterAuditRecordsRetentionPeriod(int32_t retention_period_days) {
  RequireRecord("Config proto is nil");
  auto* map = proto_->mutable_topic_to_metadata_map();
  // The topic is found under its current table name and is not created when missing, so the map
  // must have been populated before.
  if (auto it = map->find(proto_->vendrel_table_names().cluster_audit_records()); it != map->end()) {
    // Widening before the multiplication keeps the product in 64 bits: 30 days give
    // 2,592,000,000,000 microseconds.
    it->second.set_record_retention_period_usecs(static_cast<int64_t>(retention_period_days) * kUsecsPerDay);
  }
}

}  // namespace velantra::configs::data
