/*
 * Holds one fixed table of schema files and turns each row into the JSON rules the codec applies
 * to that file. The setter walks the table and registers every row under the services dialect,
 * adding the enumerations that are written by name. The listing function walks the same table and
 * returns only the paths, so a test that loops over it covers exactly the files that get rules.
 * Nothing is registered until the setter runs; the listing works with or without it.
 */
#include "marvend/schema_dialects.h"

#include <string>
#include <vector>

#include "util/base/schema_codec/json_form.h"

namespace velantra::marvend {

using schema_codec::JsonDialect;
using schema_codec::JsonFileRules;

namespace {

// A row pairs a schema path with its exceptions. The dialect is not part of it, because the setter
// gives all rows the same one.
struct FileRow {
  // The path has to match the name under which the descriptor pool knows the file, as the rules
  // are keyed by it. It points at a string literal, so the row owns nothing here.
  const char* file;
  // Full dotted names, with the enclosing messages for a nested enumeration, unlike the
  // underscore-joined names of the registry. An empty list leaves the file's enumerations as
  // numbers: protocolType of s3_metadata.proto comes out as 0, not as a name.
  std::vector<std::string> by_name;
};

// Every storage and service schema file, with the enumerations it writes to
// JSON by name. proto3 files need no row.
const std::vector<FileRow>& Files() {
  // Built on the first call, which the language makes thread-safe, and never deleted. With no
  // destructor at exit, the table stays usable for code that runs during shutdown. A new row whose
  // file has a top-level message with fields also needs a golden record in the dialect test, which
  // otherwise fails.
  static const auto* const kFiles = new std::vector<FileRow>{
      {"marvend/s3_portal/keystone/keystone2.proto", {}},
      {"marvend/s3_portal/base/s3_metadata.proto", {}},
      {"marvend/s3_portal/base/s3_enums.proto", {}},
      {"marvend/s3_portal/base/s3_error.proto", {}},
      {"marvend/vault/base/azure.proto", {}},
      {"marvend/vault/base/glacier.proto", {}},
      {"marvend/vault/base/nas.proto", {}},
      {"marvend/vault/base/nearline.proto", {}},
      {"marvend/vault/base/on_disk_vault.proto", {}},
      {"marvend/vault/base/qstar.proto", {}},
      {"marvend/vault/base/s3.proto", {}},
      {"marvend/vault/base/vault.proto", {}},
      {"util/cbt_delta.proto", {}},
      {"util/disklib/base/enums.proto", {}},
      {"util/cert/ssl_certificate.proto", {}},
      {"util/base/cluster_instance_identifier.proto", {}},
      {"resource_manager/base/logical_timestamp.proto", {}},
      {"dravik/mr/base/api_version.proto", {}},
      {"marvend/base/error.proto", {}},
      {"marvend/base/cloud.proto", {}},
      {"bextor/base/schema.proto", {}},
      {"bextor/base/config.proto", {}},
      {"bextor/base/error.proto", {}},
      {"bextor/base/stats.proto", {}},
      {"bextor/base/bextor.proto", {}},
      {"tezmar/base/error.proto", {}},
      {"tezmar/base/tezmar.proto", {}},
      {"marvend/pelvane/base/epoch.proto", {}},
      {"marvend/blob_store/blob_store.proto", {}},
      {"marvend/version_tree/version_tree.proto", {}},
      {"marvend/virus_scanner/antivirus_scan_metadata.proto", {}},
      {"marvend/snap_fs/entity_handle.proto", {}},
      {"marvend/snap_fs/dedup_range.proto", {}},
      {"marvend/snap_fs/utils/track_data.proto", {}},
      {"marvend/snap_fs/snap_fs_metadata.proto", {}},
      {"marvend/audit_log/audit_log.proto", {}},
      {"marvend/smb_portal/smb_portal_metadata.proto", {}},
      {"marvend/quota/quota_tree_metadata.proto", {}},
      {"marvend/view_keeper/view_smb_permissions.proto", {}},
      {"marvend/view_keeper/list_smb_active_opens.proto", {}},
      {"marvend/view_keeper/get_fld_info_result.proto", {}},
      {"marvend/view_keeper/list_nlm_locks.proto", {}},
      {"marvend/view_keeper/view_usage.proto", {}},
      {"pexor/base/vmware.proto", {}},
      {"pexor/base/mongodb.proto", {}},
      {"pexor/base/entity.proto", {}},
      {"pexor/base/error.proto", {}},
      {"pexor/base/event.proto", {}},
      {"pexor/base/pexor.proto", {}},
      {"zolt/base/zolt_types.proto", {}},
      {"zolt/base/volume_info.proto", {}},
      {"zolt/base/error.proto", {}},
      {"zolt/util/work_item.proto", {}},
      {"zolt/db/tag_db.proto", {}},
      {"zolt/base/o365.proto", {}},
      {"zolt/base/vmware.proto", {}},
      {"zolt/base/reports.proto", {}},
      {"zolt/base/zolt.proto", {}},
      {"zolt/slave/reports.proto", {}},
      {"zolt/base/analytics.proto", {}},
      {"zolt/audit/cluster_audit_document.proto", {}},
      {"zolt/db/documents.proto", {}},
      {"zolt/master/stub/zolt_rpc_args.proto", {}},
      {"marvend/kolvern/base/kolvern.proto", {}},
      {"marvend/base/dravik_actions_base.proto", {}},
      {"marvend/dravik/actions_common.proto", {}},
      {"marvend/dravik/actions_v2.proto", {}},
      {"marvend/dravik/dravik_actions.proto", {}},
      {"marvend/snap_fs/stub/rpc_service.proto", {}},
      {"marvend/stub/rpc_service.proto", {}},
      {"strelon/base/strelon_base.proto", {}},
      {"strelon/server/server_config.proto", {}},
      {"ivra/base/error.proto", {}},
      {"ivra/base/certificates.proto", {}},
      {"ivra/base/scheduler.proto", {}},
      {"ivra/base/liveness.proto", {}},
      {"ivra/base/ivra_proxy.proto", {}},
      {"configs/form/form_config.proto", {}},
      {"configs/uda/uda_configs.proto", {}},
      {"configs/system_service.proto", {}},
      {"calvix/base/calvix.proto", {}},
      {"calvix/base/kubernetes_config.proto", {}},
      {"calvix/base/kubernetes.proto", {}},
      {"calvix/base/calvixmount.proto", {}},
      {"calvix/base/error.proto", {}},
      {"calvix/server/master/master.proto", {}},
      {"calvix/base/rest.proto", {}},
      {"kavix/base/kavix_hmac_key_config.proto", {}},
      {"kavix/base/kavix_wal.proto", {}},
      {"kavix/base/test_dev.proto", {}},
      {"kavix/test_dev/base/test_dev_vm.proto", {}},
      {"kavix/base/firewall.proto", {}},
      {"kavix/base/qos.proto", {}},
      {"kavix/base/platform_gflags.proto", {}},
      {"kavix/base/kavix.proto", {}},
      {"kavix/base/packages.proto", {}},
      {"kavix/drosk_agent/base/tarquel_brevast_state.proto", {}},
      {"alerts/base/global_err.proto", {}},
      {"alerts/base/alert.proto",
       {"velantra.alerts.EmailRecipientType", "velantra.alerts.AlertMetadataProto.AlertTypeBucket"}},
      {"marvend/stats/marvend_stats_config.proto", {}},
      {"dravik/mr/infra/stats/mr_stats_config.proto", {}},
      {"ivra/base/enums.proto",
       {"velantra.ivra.base.NfsSquashType", "velantra.ivra.base.S3KeyMappingType"}},
      {"stats/base/stats_types.proto", {}},
      {"stats/base/entity_schema.proto", {}},
      {"stats/base/error.proto", {}},
      {"stats/base/rindal.proto", {}},
      {"stats/base/alert_type.proto", {}},
      {"stats/base/alert_policies.proto", {}},
      {"stats/base/stats.proto", {}},
      {"util/storage/directory_walker/directory_walker.proto", {}},
      {"marvend/view_keeper/view_metadata.proto",
       {"velantra.marvend.view.ViewIdMappingProto.SecurityMode",
        "velantra.marvend.view.ViewIdMappingProto.FileLevelDataLockConfig.ExplicitLockingMode",
        "velantra.marvend.view.ViewIdMappingProto.FileLevelDataLockConfig.ExplicitLockingProtocol"}},
  };
  // Callers get a reference to the one shared table; it is const, so rows cannot be changed after
  // construction.
  return *kFiles;
}

}  // namespace

// Returns a fresh vector in table order, which the caller may sort or change without touching the
// table.
std::vector<std::string> ServiceSchemaFiles() {
  std::vector<std::string> names;
  for (const FileRow& f : Files()) names.push_back(f.file);
  return names;
}

// Registers the rules row by row through the codec's SetJsonFileRules. The table is only read, so
// nothing here is used up by a call.
void SetServiceSchemaJsonRules() {
  for (const FileRow& f : Files()) {
    // A new object for each row keeps the enumeration names of one file from carrying over into
    // the next.
    JsonFileRules rules;
    rules.dialect = JsonDialect::kServices;
    // The names are copied, since the table is const and ServiceSchemaFiles reads it as well. For
    // an empty list this inserts nothing and only the dialect is set.
    rules.enums_by_name.insert(f.by_name.begin(), f.by_name.end());
    // The rules are handed over by move and must not be read after this call; the loop builds new
    // ones for the next row.
    schema_codec::SetJsonFileRules(f.file, std::move(rules));
  }
}

}  // namespace velantra::marvend
