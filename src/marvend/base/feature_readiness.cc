/*
 * Reports a fixed list of feature names to the feature enabler after an upgrade, and answers
 * whether object requests may be routed by prefix. Both functions go through the enabler: the
 * first hands it one request per name, the second reads its feature list and combines one feature
 * with a command-line flag.
 */
#include "marvend/base/feature_readiness.h"

#include <glog/logging.h>

#include "marvend/base/flags.h"

namespace velantra::marvend {
namespace {

// In the order in which they are marked.
constexpr const char* kLegacyFeatures[] = {
    "marvend_enable_zstd_compression_algorithm",
    "marvend_zelmar_enable_case_insensitive_view_support",
    "marvend_zelmar_slave_end_transmit_op_during_blackout",
    "kolvern_bandwidth_throttling_supported",
    "kolvern_quota_version_tree_supported",
    "marvend_zelmar_enable_user_quota_replication_support",
    "marvend_zelmar_replicate_velantra_internal_namespace",
    "marvend_zelmar_enable_special_files_support",
    "kolvern_abort_object_upload_supported",
    "marvend_snap_fs_enable_variable_sized_jumbo_file_subfiles",
    "marvend_s3_objects_with_conflicting_path_supported_ready",
    "kolvern_restore_objects_manager_supported",
    "marvend_versiontree_deduplication_supported",
    "kolvern_brick_level_dedup_supported",
    "marvend_zelmar_max_owner_tree_id_diff_supported",
    "marvend_pelvane_enable_multiple_ssd_support",
    "kolvern_parallel_file_restores_supported",
    "marvend_zelmar_ping_remote_cluster_ready",
    "kolvern_skip_unchanged_version_tree_branches_for_incremental_archives",
    "marvend_zelmar_enable_rsync_version_tree_diff_protocol",
    "marvend_zelmar_encrypt_handshake_support",
    "kolvern_bld_orphan_node_problem_fixed",
    "kolvern_use_node_location_as_key",
    "kolvern_skip_objects_finalization",
    "kolvern_direct_archive_gc_jobs_enabled",
    "marvend_zelmar_enable_dir_quota_replication_support",
    "quorvel_supports_encryption_using_kek",
    "kolvern_direct_archive_unified_view_supported",
    "kolvern_archive_object_order_restore_ready",
    "kolvern_view_versiontree_object_type_supported",
    "direct_archive_compression_encryption_enabled",
    "marvend_zelmar_enable_version_tree_diff_for_s3_views",
    "kolvern_forever_incremental_archives_supported",
    "kolvern_adapter_throttler_enabled",
};

}  // namespace

void MarkFeatureReadyPostUpgrade(std::shared_ptr<kavix::FeatureEnabler> enabler) {
  LOG(INFO) << "Marking features as ready.";
  for (const char* feature : kLegacyFeatures) {
    // The enabler treats an unknown name as fatal, as it does a request in read-only mode, so a
    // misspelt entry in the list ends the process here.
    enabler->MarkFeatureReadyPostUpgradeUnsafe(feature);
  }
}

bool IsPrefixBasedObjReqsRoutingSupported(std::shared_ptr<ComponentContext> context) {
  const auto enabler = context->feature_enabler();
  CHECK(enabler);
  // The feature is read before the flag, and reading the list before the enabler is initialized is
  // fatal. Turning the flag off therefore does not remove the need for an initialized enabler.
  return enabler->feature_list_proto()->netapp_snapdiff_immutability() &&
         FLAGS_marvend_s3_portal_prefix_based_object_req_routing_enabled;
}

}  // namespace velantra::marvend
