// The storage engine's tuning and feature flags, registered before main().

#include "marvend/base/flags.h"

#include <gflags/gflags.h>


// Background actions of the dravik service in the storage engine's QoS queue.
DEFINE_int32(marvend_dravik_max_slots_per_request, 16,
            "Maximum number of queue slots a single dravik request can "
            "acquire. The value of this gflag must never exceed that of "
            "--marvend_dravik_action_admctl_threshold.");
// Each DEFINE_ macro creates a global variable, FLAGS_ followed by the name, and registers it with
// gflags. A second definition of the same name clashes, so code that only reads a flag needs the
// DECLARE_ form. Renaming or removing a flag also affects start scripts, because gflags by default
// ends the process on an unknown command-line flag.
DEFINE_int32(dravik_adjust_node_refcount_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_quennet_gc_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_fix_cloud_chunk_file_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_lcm_cloud_chunk_file_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_delete_cloud_chunks_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_delete_cloud_nodes_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
// A number of chunks per slot, so raising it makes an action lighter in the queue. At 100, a
// migration of 400 chunks weighs 4 slots, and a full chunk file of 10000 chunks comes to 100, far
// above the 16 slots that one request can acquire by default. The value must be positive.
DEFINE_int32(marvend_dravik_migrate_action_num_chunks_per_slot, 100,
            "This flag defines the number of chunks in a migrate chunk "
            "file action that occupy one action slot.");
// Half the chunks per slot of a migration, so a delete weighs twice as much for the same count:
// 400 chunks come to 8 slots here and to 4 there.
DEFINE_int32(marvend_dravik_delete_chunks_action_num_chunks_per_slot, 50,
            "This flag defines the number of chunks in a chunk delete "
            "action that occupy one action slot.");
DEFINE_int32(marvend_dravik_brick_action_num_chunks_per_slot, 100,
            "This flag defines the number of chunks in a brick action "
            "that occupy one action slot.");
DEFINE_int32(marvend_dravik_shuffle_action_num_chunks_per_slot, 100,
            "This flag defines the number of chunks in a chunk file "
            "shuffle action that occupy one action slot.");
// Heavier than the one-slot actions: five of these take 15 slots, and a sixth would pass the
// default limit of 16 for one request.
DEFINE_int32(dravik_free_blob_byte_action_slots, 3,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_delete_expired_smb_session_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_kolvern_fix_chunk_location_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_kolvern_delete_stub_view_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_kolvern_retire_archive_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_kolvern_clean_version_tree_nodes_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_kolvern_direct_archive_files_gc_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_fix_view_metadata_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_delete_view_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_version_tree_dedup_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_convert_to_megachunk_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_fix_entity_handle_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
// At 4 slots, four of these actions use up the 16 slots a single request may acquire by default. A
// cost above marvend_dravik_max_slots_per_request would make one action larger than a request's
// whole allowance.
DEFINE_int32(dravik_garbage_collect_orphan_entity_action_slots, 4,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_shadow_copy_set_context_cleanup_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_nfs4_cleanup_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_async_entity_delete_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_validate_cloud_chunk_file_action_slots, 4,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_archive_metadata_gc_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
// Switches in this file default to off, except
// marvend_s3_portal_prefix_based_object_req_routing_enabled and marvend_enable_cronjob_script. For
// a boolean, gflags accepts --name, --noname and --name=false, so those two can be turned off
// without a second flag.
DEFINE_bool(marvend_dravik_use_critical_qos_for_gc, false,
            "Whether marvend dravik use critical qos for gc.");
DEFINE_bool(marvend_dravik_use_critical_qos_for_downtier_and_fix_replication, false,
            "Whether marvend dravik use critical qos for downtier and "
            "fix replication.");
// Signed because -1 is the off value. Zero lies inside the valid range, so it is a share of
// nothing and not another way to switch throttling off; 250000 means a quarter of the resources. A
// set value changes slots and weights, so the per-action slot flags alone no longer tell the
// effective cost.
DEFINE_int64(marvend_dravik_action_executor_rate_ppm, -1,
            "A value in [0-1000000] which denotes parts per million of "
            "resources used for dravik actions. -1 disables throttling, "
            "any other value changes dravik action slots and their qos "
            "principal weights. Do not override this gflag manually.");
DEFINE_int32(dravik_fix_quota_usage_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_int32(dravik_delete_quota_usage_action_slots, 1,
            "Number of slots this kind of background action occupies in "
            "the storage engine's QoS queue.");
DEFINE_bool(marvend_dravik_allow_migration_from_cloud_disks, false,
            "Whether marvend dravik allow migration from cloud disks.");
DEFINE_bool(marvend_dravik_enabled_error_injection_test_only, false,
            "Whether marvend dravik enabled error injection test only.");

// Blobs, version trees and deduplication.
DEFINE_int32(marvend_blob_version_tree_fanout, 8,
            "The minimum number of children under a node in the blob "
            "version tree.");
// The maximum is derived: at least 8 children times 12 gives at most 96 under a node. Raising the
// minimum to 16 with the ratio unchanged moves the maximum to 192, so consider both flags when
// node sizes change.
DEFINE_int32(marvend_blob_version_tree_fanout_min_max_ratio, 12,
            "The ratio of minimum number of children to the maximum "
            "number of children under a node in blob version tree.");
// 2 MiB. One submitted range has to stay within marvend_blob_max_dedup_bricks_payload_bytes, the
// limit for a single DeduplicateBricks call. With two requests in parallel, the defaults put up to
// 4 MiB of bricks in flight.
DEFINE_int32(dedup_bricks_payload_size_bytes, 2097152,
            "The size in bytes of a range of bricks submitted to marvend "
            "for deduplication.");
DEFINE_int32(dedup_bricks_max_parallel_requests, 2,
            "Maximum number of brick deduplication requests that can be "
            "submitted to marvend in parallel.");
DEFINE_int32(marvend_blob_max_chunks_per_chunk_file, 10000,
            "Maximum number of chunks that can be assigned to one chunk "
            "file.");
DEFINE_bool(marvend_version_tree_enable_dedup, false,
            "Whether marvend version tree enable dedup.");
DEFINE_bool(marvend_version_tree_enable_dedup_test_fail, false,
            "Whether marvend version tree enable dedup test fail.");
DEFINE_bool(marvend_extent_enable_dedup, false,
            "Whether marvend extent enable dedup.");
// 24 MiB, or twelve default ranges of 2 MiB. If dedup_bricks_payload_size_bytes is raised, this
// limit must remain at least as large, or one submitted range would hold more bricks than a call
// can process.
DEFINE_int32(marvend_blob_max_dedup_bricks_payload_bytes, 25165824,
            "Any single DeduplicateBricks call cannot process more "
            "bricks than those corresponding to this payload size.");
DEFINE_bool(marvend_blob_enable_brick_level_checksum, false,
            "Whether marvend blob enable brick level checksum.");
DEFINE_bool(marvend_blob_version_tree_enable_dynamic_max_degree, false,
            "Whether marvend blob version tree enable dynamic max degree.");
DEFINE_bool(marvend_blob_store_track_cfm_update_intent_history, false,
            "Whether marvend blob store track cfm update intent history.");
DEFINE_bool(marvend_blob_store_track_ccfm_update_intent_history, false,
            "Whether marvend blob store track ccfm update intent history.");
DEFINE_bool(marvend_create_random_brick_sized_blob_enabled_test_only, false,
            "Whether marvend create random brick sized blob enabled test "
            "only.");
DEFINE_bool(marvend_enable_fixed_offset_deduplication, false,
            "Whether marvend enable fixed offset deduplication.");
// Taken as a fraction of the average, 0.15 lets the largest data chunk file reach 115 MB when the
// average is 100 MB; at 116 MB the request is rejected. Small files matter only through the
// average, which they lower.
DEFINE_double(marvend_blob_store_container_cf_diff_tolerance, 0.15,
            "Rejects container encoding request if max data chunk file "
            "size is greater than average by this amount.");
DEFINE_bool(marvend_version_tree_enable_stats, false,
            "Whether marvend version tree enable stats.");

// Snap file system.
DEFINE_int32(marvend_snap_fs_max_forward_retries, 3,
            "When allow_forwarding is enabled for VidiVA read/write op, "
            "the maximum number of forwarding retries that can be "
            "peroformed.");
// The unit is megabytes, though the help text gives the default in gigabytes: a value of 16 would
// mean 16 MB. In bytes the default is 2^34, beyond the int32 range, so conversions need 64-bit
// arithmetic.
DEFINE_int64(marvend_snap_fs_jumbo_file_min_subfile_size_mb, 16384,
            "The minimum subfile size for JumboFiles. Default is 16GB.");
// 2^40 bytes, 64 times the default minimum. It must not drop below
// marvend_snap_fs_jumbo_file_min_subfile_size_mb, or no subfile size satisfies both limits.
DEFINE_int64(marvend_snap_fs_jumbo_file_max_subfile_size_mb, 1048576,
            "The maximum subfile size for JumboFiles. Default is 1TB.");
DEFINE_int32(marvend_snap_fs_max_name_size, 1024,
            "Max name size supported by vidiva.");
// 8 MiB. A larger request is cut, not refused: of a 10 MiB request 8 MiB are handled, and the
// remaining 2 MiB need another request.
DEFINE_int32(marvend_snap_fs_max_read_write_size, 8388608,
            "Max read/write size that snap fs will accept. Anything more "
            "shall be truncated.");
DEFINE_bool(marvend_snap_fs_mixed_mode_batching_enabled, false,
            "Whether marvend snap fs mixed mode batching enabled.");
DEFINE_bool(marvend_snap_fs_remove_batching_enabled, false,
            "Whether marvend snap fs remove batching enabled.");
DEFINE_bool(snap_fs_batch_version_tree_updates, false,
            "Whether snap fs batch version tree updates.");
DEFINE_bool(marvend_snap_fs_enable_dot_snapshot, false,
            "Whether marvend snap fs enable dot snapshot.");
DEFINE_bool(marvend_snap_fs_readdir_enable_new_cookie_format, false,
            "Whether marvend snap fs readdir enable new cookie format.");
// The tolerated band runs from half to twice this average, so at 128 the fragment count is left
// alone between 64 and 256 entries per fragment. The width of the band keeps single adds and
// removes from changing the count back and forth. Ideally, 12800 entries would have 100 fragments.
DEFINE_int32(marvend_snap_fs_avg_entries_per_data_fragment, 128,
            "The ideal average number of directory entries per data "
            "fragment. If we're off from this by a factor of two, we'll "
            "adjust the number of data fragments in a directory.");
// At the default average of 128, 512 fragments are reached at about 65536 entries. From there on,
// growth goes into fuller fragments first: an average of 256 lets the same 512 fragments hold
// 131072 entries.
DEFINE_int32(marvend_snap_fs_num_fragments_high_threshold, 512,
            "This flag determines when to scale up the desired number of "
            "entries per data fragment. Once the number of fragments "
            "hits this threshold, the op will increase the average "
            "entries per fragment before increasing the number of "
            "fragments. Set this flag to a large value to disable this "
            "feature.");
// The upper end of that growth. From 128 to 4096 entries is a factor of 32, so 512 fragments can
// take 2097152 entries before their number has to rise again. A value below the average would
// leave no room for this step.
DEFINE_int32(marvend_snap_fs_max_entries_per_data_fragment, 4096,
            "Once the number of data fragments go beyond the threshold "
            "defined above, the op will increase the number of entries "
            "in a fragment before increasing the number of data "
            "fragments.This flag controls the max number of entries "
            "expected in a data fragment.");
// The three view flags have the same defaults as the snap fs flags above but are separate
// variables, so a change to one set does not reach the other. Tune them as a group, because the
// threshold and the maximum make sense relative to this average.
DEFINE_int32(marvend_view_snap_fs_avg_entries_per_data_fragment, 128,
            "For views: avg entries per data fragment; see the snap fs "
            "flag of the same name.");
DEFINE_int32(marvend_view_snap_fs_num_fragments_high_threshold, 512,
            "For views: num fragments high threshold; see the snap fs "
            "flag of the same name.");
DEFINE_int32(marvend_view_snap_fs_max_entries_per_data_fragment, 4096,
            "For views: max entries per data fragment; see the snap fs "
            "flag of the same name.");

// Views.
DEFINE_bool(marvend_view_keeper_try_case_sensitive_names, false,
            "Whether marvend view keeper try case sensitive names.");
DEFINE_bool(marvend_view_keeper_create_views_with_drobbet_enabled_by_default, false,
            "Whether marvend view keeper create views with drobbet "
            "enabled by default.");
DEFINE_bool(marvend_enable_view_pinning_support, false,
            "Whether marvend enable view pinning support.");
DEFINE_bool(marvend_slow_protocol_op_trace_dump_for_all_views, false,
            "Whether marvend slow protocol op trace dump for all views.");
// gflags stores the string as given and does not check it, so a malformed id goes unnoticed when
// the flag is set and shows up at the earliest where the list is read. Two views are written as
// 12,15.
DEFINE_string(marvend_retain_view_id_set, "",
            "Retains traces with the view ids specified as a comma "
            "separated list.");
DEFINE_bool(marvend_expose_remote_tracking_view, false,
            "Whether marvend expose remote tracking view.");
DEFINE_bool(marvend_view_keeper_record_brevv2_view_info, false,
            "Whether marvend view keeper record brevv2 view info.");

// SMB portal.
DEFINE_int32(marvend_smb_portal_session_expiration_secs, 1200,
            "Any SMB sessions that have been disconnected for this much "
            "time is considered expired.");
DEFINE_bool(marvend_smb_portal_enable_oplocks, false,
            "Whether marvend smb portal enable oplocks.");
DEFINE_bool(marvend_nfs_smb_mixed_mode_enabled, false,
            "Whether marvend nfs smb mixed mode enabled.");
DEFINE_bool(marvend_nfs_smb_ntfs_style_security_mode_enabled, false,
            "Whether marvend nfs smb ntfs style security mode enabled.");
DEFINE_bool(marvend_smb_portal_encryption_enabled, false,
            "Whether marvend smb portal encryption enabled.");
DEFINE_bool(marvend_smb_portal_encryption_desired, false,
            "Whether marvend smb portal encryption desired.");
DEFINE_bool(marvend_smb_portal_enable_signing, false,
            "Whether marvend smb portal enable signing.");
DEFINE_bool(marvend_smb_portal_require_signing, false,
            "Whether marvend smb portal require signing.");
DEFINE_bool(marvend_smb_portal_multichannel_enabled, false,
            "Whether marvend smb portal multichannel enabled.");
DEFINE_bool(marvend_smb_portal_enable_wtf8_encoding, false,
            "Whether marvend smb portal enable wtf8 encoding.");
DEFINE_bool(marvend_smb_portal_file_leasing_enabled, false,
            "Whether marvend smb portal file leasing enabled.");
DEFINE_bool(marvend_smb_portal_directory_leasing_enabled, false,
            "Whether marvend smb portal directory leasing enabled.");
DEFINE_bool(marvend_smb_portal_enable_share_level_permissions, false,
            "Whether marvend smb portal enable share level permissions.");
DEFINE_bool(marvend_smb2_symlink_is_supported, false,
            "Whether marvend smb2 symlink is supported.");
DEFINE_bool(marvend_smb_portal_superuser_privilege_enabled, false,
            "Whether marvend smb portal superuser privilege enabled.");
DEFINE_bool(marvend_smb_portal_superuser_privilege_check_for_all_requests, false,
            "Whether marvend smb portal superuser privilege check for "
            "all requests.");
DEFINE_bool(marvend_smb_portal_multichannel_support_for_xqz, false,
            "Whether marvend smb portal multichannel support for xqz.");
// Selects the views for the mapping that the next two flags describe:
// marvend_smb_portal_mapped_character is what gets replaced, and
// marvend_smb_portal_customer_specified_replace_char is what stands in its place.
DEFINE_string(marvend_smb_portal_map_invalid_character_view_ids, "",
            "Ids of the views whose file names map the character the SMB "
            "protocol does not allow, as 1,2,3,4.");
// With the defaults, a file named a:b appears as a#b in a mapped view. SMB uses the colon to
// separate a file name from a stream name, so it cannot be part of the name itself.
DEFINE_string(marvend_smb_portal_mapped_character, ":",
            "Character that the SMB protocol does not allow in file "
            "names and that is replaced.");
// The mapping has to be reversible. A file really named a#b could not be told from a mapped a:b,
// so the character must not occur in the names of the mapped views. It must also differ from the
// mapped character and be one that SMB allows.
DEFINE_string(marvend_smb_portal_customer_specified_replace_char, "#",
            "Customer-chosen character that stands for the mapped one; "
            "not to be used in file names.");
DEFINE_bool(marvend_list_internal_views_for_nfs_smb_connections, false,
            "Whether marvend list internal views for nfs smb connections.");
DEFINE_bool(marvend_smb_portal_deny_dir_rename_on_open_handles, false,
            "Whether marvend smb portal deny dir rename on open handles.");
DEFINE_bool(marvend_smb_portal_share_enumeration_restrict_view_prefix, false,
            "Whether marvend smb portal share enumeration restrict view "
            "prefix.");
DEFINE_bool(marvend_smb_portal_connect_prefix_over_original_share, false,
            "Whether marvend smb portal connect prefix over original "
            "share.");
DEFINE_bool(marvend_smb_portal_auth_use_ntlm_only, false,
            "Whether marvend smb portal auth use ntlm only.");
DEFINE_bool(marvend_smb_portal_ignore_signing_during_encryption_fixes, false,
            "Whether marvend smb portal ignore signing during encryption "
            "fixes.");
DEFINE_bool(marvend_smb_portal_raise_file_operation_contention_alert, false,
            "Whether marvend smb portal raise file operation contention "
            "alert.");

// NFS portal.
DEFINE_bool(marvend_nfs_include_authenticated_users_sid_in_ntfs_style, false,
            "Whether marvend nfs include authenticated users sid in ntfs "
            "style.");
DEFINE_bool(marvend_nfs_all_squash, false,
            "Whether marvend nfs all squash.");
DEFINE_bool(marvend_nfs_v4_enabled, false,
            "Whether marvend nfs v4 enabled.");
DEFINE_bool(marvend_nfsv4_acl_enabled, false,
            "Whether marvend nfsv4 acl enabled.");
DEFINE_bool(marvend_nfsv4_enable_acl_for_unified_views, false,
            "Whether marvend nfsv4 enable acl for unified views.");
DEFINE_bool(marvend_nfsv4_acl_lightweight_read_write, false,
            "Whether marvend nfsv4 acl lightweight read write.");
DEFINE_string(marvend_nfs_32bit_file_handle, "",
            "List of view ID's to enable 32 bit file handle support.");
// An absolute path, so the command that runs does not depend on the PATH of the process. The same
// holds for marvend_nfs_portal_touch_cmd; a system that keeps these tools elsewhere needs the
// flags set.
DEFINE_string(marvend_nfs_portal_sudo_cmd, "/usr/bin/sudo",
            "Sudo command");
DEFINE_int32(marvend_nfs_portal_cluster_config_update_max_retries, 10,
            "Maximum number of retries for cluster config update");
DEFINE_string(marvend_nfs_portal_touch_cmd, "/usr/bin/touch",
            "Touch command");
// Shorter than the 90 seconds of marvend_hung_op_timeout_secs, so by default a slow readdir
// reaches this limit before it would be deemed hung. Raising it past 90 turns that order around.
DEFINE_int32(nfs_portal_readdir_timeout_in_secs, 60,
            "Seconds after which operations are deemed to bail out.");
DEFINE_bool(marvend_nfs_portal_readdir_cache_expire_throw_bad_cookie, false,
            "Whether marvend nfs portal readdir cache expire throw bad "
            "cookie.");
DEFINE_bool(marvend_nfs_portal_should_populate_wcc_attribute, false,
            "Whether marvend nfs portal should populate wcc attribute.");

// S3 and Swift portals.
DEFINE_bool(marvend_s3_objects_with_conflicting_path_supported, false,
            "Whether marvend s3 objects with conflicting path supported.");
DEFINE_bool(marvend_s3_scaling_key_mapping_enabled, false,
            "Whether marvend s3 scaling key mapping enabled.");
DEFINE_bool(marvend_s3_support_trailing_slash_hierarchical_view, false,
            "Whether marvend s3 support trailing slash hierarchical view.");
DEFINE_bool(marvend_swift_service_enabled, false,
            "Whether marvend swift service enabled.");
DEFINE_bool(marvend_obj_store_preserve_leading_trailing_slashes_enabled, false,
            "Whether marvend obj store preserve leading trailing slashes "
            "enabled.");
DEFINE_int32(marvend_s3_composite_action_slots, 1,
            "This flag defines the number of slots occupied by S3 "
            "composite action in marvend qos queue.");
DEFINE_bool(marvend_s3_lifecycle_enabled, false,
            "Whether marvend s3 lifecycle enabled.");
DEFINE_bool(marvend_s3_bucket_ownership_controls_enabled, false,
            "Whether marvend s3 bucket ownership controls enabled.");
DEFINE_bool(marvend_s3_upload_part_copy_enabled, false,
            "Whether marvend s3 upload part copy enabled.");
DEFINE_bool(marvend_s3_lifecycle_phase_two_enabled, false,
            "Whether marvend s3 lifecycle phase two enabled.");
DEFINE_bool(marvend_s3_bucket_policy_enabled, false,
            "Whether marvend s3 bucket policy enabled.");
// The limit counts characters, not bytes. A UTF-8 character takes one to four bytes, so a key of
// 128 characters can occupy up to 512 bytes, and comparing a byte length with this value would
// reject valid keys.
DEFINE_uint64(marvend_s3_tag_key_max_utf_8_characters, 128,
            "This indicates the maximum number of UTF-8 characters "
            "allowed in an object's tag key.");
// Again in characters, so up to 1024 bytes of UTF-8. Both tag limits are unsigned: there is no
// negative value to mean unlimited, and comparing them with a signed length converts the signed
// side.
DEFINE_uint64(marvend_s3_tag_value_max_utf_8_characters, 256,
            "This indicates the maximum number of UTF-8 characters "
            "allowed in an object's tag value.");
DEFINE_bool(marvend_s3_enable_object_version_tree, false,
            "Whether marvend s3 enable object version tree.");
DEFINE_bool(marvend_s3_reject_dravik_client_fix_create_part_intent, false,
            "Whether marvend s3 reject dravik client fix create part "
            "intent.");
DEFINE_bool(marvend_s3_enable_object_tagging, false,
            "Whether marvend s3 enable object tagging.");
DEFINE_bool(marvend_s3_throw_object_tagging_feature_disabled_error, false,
            "Whether marvend s3 throw object tagging feature disabled "
            "error.");
DEFINE_bool(marvend_s3_enable_efficient_mpu, false,
            "Whether marvend s3 enable efficient mpu.");
DEFINE_bool(marvend_s3_xml_body_utf8_validation_before_soap_parsing, false,
            "Whether marvend s3 xml body utf8 validation before soap "
            "parsing.");
// On by default but not sufficient alone: IsPrefixBasedObjReqsRoutingSupported also requires the
// feature netapp_snapdiff_immutability. While that feature is off this flag changes nothing there;
// once it is on, setting the flag to false keeps prefix routing off.
DEFINE_bool(marvend_s3_portal_prefix_based_object_req_routing_enabled, true,
            "Whether prefix based object requess routing is enabled in "
            "S3 portal");
DEFINE_int32(marvend_s3_max_default_retention_period_years, 100,
            "This indicates the maximum value allowed for default "
            "retention duration in years on bucket's object lock "
            "configuration.");
// 36500 is 100 times 365, without leap days. A hundred calendar years hold 24 or 25 of those, so a
// retention of 100 years slightly outlasts the longest one given in days. Change this together
// with the limit in years, or the longest retention depends on the unit chosen.
DEFINE_int32(marvend_s3_max_default_retention_period_days, 36500,
            "This indicates the maximum value allowed for default "
            "retention duration in days on bucket's object lock "
            "configuration.");

// Pelvane I/O path.
DEFINE_bool(marvend_isolate_pelvane_threads, false,
            "Whether marvend isolate pelvane threads.");
DEFINE_bool(marvend_pelvane_use_direct_io, false,
            "Whether marvend pelvane use direct io.");
DEFINE_int32(pelvane_range_flush_max_retries, 50,
            "Maximum number of retries for Pelvane::FlushByteRange.");

// Smerl updates.
DEFINE_bool(marvend_enable_smerl_blobs, false,
            "Whether marvend enable smerl blobs.");
// Updates and lookups both rely on this number: an update must not stay in flight for longer, and
// a lookup stops consulting sequencers once that much time has passed since the eh was pinned. If
// lookups gave up earlier than updates finish, they could miss one still in flight.
DEFINE_int32(smerl_max_time_difference_to_tolerate_secs, 30,
            "A smerl update request will at most remain in flight for "
            "this much time. Thus, lookups need to only use sequencers "
            "for this much time for looking up smerl after pinning the "
            "eh.");
DEFINE_bool(marvend_enable_smerl_transaction_update, false,
            "Whether marvend enable smerl transaction update.");
DEFINE_bool(marvend_enable_smerl_for_file_services_category, false,
            "Whether marvend enable smerl for file services category.");
// The comparison is strict: a cluster of 15 nodes has smerl enabled for the category, one of 16
// does not. Adding a node can therefore change the behaviour, and a threshold of 0 enables it for
// no cluster size.
DEFINE_int32(marvend_smerl_file_services_category_num_nodes_threshold, 16,
            "If the number of nodes in the cluster is less than this "
            "threshold value, we will enable smerl for file service "
            "category, else it will be disabled.");

// Kolvern retries.
DEFINE_int32(kolvern_retry_delay_interval_msecs, 250,
            "Delay in milliseconds between request retries from Kolvern "
            "master to slave or vice versa.");
// Ends the shorter delays, not the retrying: later retries are spaced by the maximum interval. At
// a steady 250 ms from kolvern_retry_delay_interval_msecs, ten retries amount to 2.5 seconds of
// waiting.
DEFINE_int32(kolvern_max_retries_until_max_retry_delay, 10,
            "The maximum number of request retries from Kolvern master "
            "to slave or vice versa after which the retry interval "
            "becomes kolvern_max_retry_delay_interval_msecs.");

// Verification.
DEFINE_bool(marvend_enable_extra_data_verification, false,
            "Whether marvend enable extra data verification.");
DEFINE_bool(marvend_enable_metadata_verification, false,
            "Whether marvend enable metadata verification.");
// A sampling rate from 0 to 100. At 10, about one metadata write in ten gets the extra validation,
// so a fault in a single write can pass unnoticed. 100 validates every write at the full cost, 0
// none.
DEFINE_int32(marvend_calculate_double_checksum_threshold_percentage, 10,
            "Percentage of times the extra validation would be done for "
            "marvend metadata before sending write to vendrel.");
DEFINE_bool(marvend_verify_cf_encryption_mode_on_reads_test_only, false,
            "Whether marvend verify cf encryption mode on reads test "
            "only.");
DEFINE_bool(marvend_verify_ccf_encryption_mode_on_reads_test_only, false,
            "Whether marvend verify ccf encryption mode on reads test "
            "only.");
DEFINE_bool(marvend_verify_cf_encryption_mode_in_bg_scrubber, false,
            "Whether marvend verify cf encryption mode in bg scrubber.");
DEFINE_bool(marvend_verify_cf_encryption_gcm_test_only, false,
            "Whether marvend verify cf encryption gcm test only.");
DEFINE_bool(marvend_verify_ccf_encryption_gcm_test_only, false,
            "Whether marvend verify ccf encryption gcm test only.");

// Other.
DEFINE_int32(marvend_network_shards, 8,
            "The number of shards to be used for handling incoming "
            "network connections.");
// 256 KiB. An IO has to be larger than the threshold, so one of exactly 262144 bytes is not
// sequential. Negative values disable the threshold but 0 does not: there, an IO of a single byte
// would already count as sequential.
DEFINE_int32(marvend_sequential_io_threshold_bytes, 262144,
            "The threshold size over which a read or write IO is "
            "considered sequential. If this is set < 0, this threshold "
            "is disabled.");
// 64 KiB, a quarter of the general threshold: a 128 KiB write counts as sequential for a drobbet
// blob but not under the general flag. Each of the two is disabled separately.
DEFINE_int32(marvend_drobbet_sequential_io_threshold_bytes, 65536,
            "The threshold size over which a read or write IO is "
            "considered sequential for drobbet blobs. If this is set < "
            "0, this threshold is disabled.");
DEFINE_bool(marvend_tracez_fine_grained_op_names, false,
            "Whether marvend tracez fine grained op names.");
DEFINE_bool(marvend_trace_blob_read_writes, false,
            "Whether marvend trace blob read writes.");
DEFINE_bool(test_quennet_enable_partial_gc_in_archive_tier, false,
            "Whether test quennet enable partial gc in archive tier.");
DEFINE_bool(marvend_enable_user_quota, false,
            "Whether marvend enable user quota.");
DEFINE_bool(marvend_enable_dir_quota, false,
            "Whether marvend enable dir quota.");
DEFINE_bool(marvend_fail_walk_complete_test_only, false,
            "Whether marvend fail walk complete test only.");
DEFINE_bool(marvend_allow_tenant_access_without_vlan_checks, false,
            "Whether marvend allow tenant access without vlan checks.");
DEFINE_bool(marvend_enable_oom_debug, false,
            "If set to true, marvend will perform expensive operations "
            "for memory accounting. Useful for debugging OOM issues.");
DEFINE_int32(marvend_quota_update_max_retry_count, 3,
            "Max number of retry attempts allowed for a user/directory "
            "entry to update.");
DEFINE_string(marvend_ad_ldap_mapping_name_prefix, "",
            "Prefix of names mapped between AD and LDAP.");
DEFINE_string(marvend_ad_ldap_mapping_name_suffix, "",
            "Suffix of names mapped between AD and LDAP.");
DEFINE_bool(marvend_enable_downtiering_in_marvend, false,
            "Whether marvend enable downtiering in marvend.");
DEFINE_int32(marvend_max_connections_per_peer, 2,
            "Maximum number of connections per peer.");
DEFINE_bool(marvend_inode_atime_is_supported, false,
            "Whether marvend inode atime is supported.");
DEFINE_bool(marvend_enable_unstable_writes_early_ack, false,
            "Whether marvend enable unstable writes early ack.");
// 64 MiB, the room of eight writes of the default maximum size of 8 MiB. The limit holds per node,
// so four nodes together can have 256 MiB outstanding.
DEFINE_int64(marvend_unstable_writes_max_outstanding_bytes, 67108864,
            "Maximum amount of outstanding unstable writes per node.");
DEFINE_bool(marvend_enable_nis_support, false,
            "Whether marvend enable nis support.");
DEFINE_bool(marvend_enable_mit_kerberos_support, false,
            "Whether marvend enable mit kerberos support.");
// 1000000 is a factor of 1.0, and 500000 halves the limits. Since marvend sets the flag itself
// from the cluster configuration, a value given at start may be replaced. Integer scaling has to
// multiply before it divides by a million, and 1 GiB then passes through about 1.07e15, which
// needs 64 bits.
DEFINE_int64(marvend_internal_memory_multiplier_ppm, 1000000,
            "A value expressed in parts per million for scaling internal "
            "memory limits in marvend eg. cache sizes. This is set by "
            "marvend based on node settings in cluster config.");
DEFINE_bool(marvend_readdir_check_both_endianness, false,
            "Whether marvend readdir check both endianness.");
// 256 KiB as a minimum: a stripe of exactly that size is already encoded inline, while a smaller
// one is left to post-processing.
DEFINE_int64(marvend_write_force_ec_inline_stripe_size, 262144,
            "Minimum size of stripe to perform erasure coded write "
            "inline in case of post process erasure coding is enabled.");
DEFINE_int32(marvend_hung_op_timeout_secs, 90,
            "Seconds after which operations are deemed to be hung.");
DEFINE_bool(marvend_auth_enable_strelon, false,
            "Whether marvend auth enable strelon.");
DEFINE_bool(marvend_enable_protorpc_encryption, false,
            "Whether marvend enable protorpc encryption.");
DEFINE_bool(marvend_enable_slow_responding_protocol_op_trace_dump, false,
            "Whether marvend enable slow responding protocol op trace "
            "dump.");
DEFINE_bool(marvend_strelon_enable_tolvane_key_data_obfuscation, false,
            "Whether marvend strelon enable tolvane key data obfuscation.");
DEFINE_bool(marvend_skip_setting_metadata_id_floor, false,
            "Whether marvend skip setting metadata id floor.");
// A floor, not a cap: it guarantees external metadata requests some room in the queue on app only
// nodes, and larger slot counts remain possible.
DEFINE_int32(marvend_admctl_external_metadata_min_slots, 16,
            "Admission control min slots for external metadata requests. "
            "On app only nodes, we will have atleast these many slots "
            "present in the queue.");
// Strictly above: at 80 percent nothing changes, at 81 selection weights start to fall with rising
// utilization. Selection remains a lottery, so a fuller disk is chosen less often rather than
// ruled out at the threshold.
DEFINE_int32(marvend_cluster_detail_disk_selector_util_aware_threshold_pct, 80,
            "If a disk's utilization percentange is higher than this "
            "threshold, then disk selector will trigger utilization "
            "awareness and begin decreasing the lottery selection weight "
            "of disks as their utilization increases.");
DEFINE_int32(marvend_num_cached_vendrel_metadata_ids, 1024,
            "Number of vendrel metadata ids to get and cache in marvend.");
DEFINE_bool(marvend_virus_scanner_enabled, false,
            "Whether marvend virus scanner enabled.");
// On by default, and its effect is drastic because the script reboots the node. A process in D
// state sleeps uninterruptibly in the kernel and does not react even to SIGKILL, so killing it
// does not clear the condition. Set this to false where a reboot would disturb, such as while
// examining a hang.
DEFINE_bool(marvend_enable_cronjob_script, true,
            "Whether marvend should enable cronjob script to detect "
            "sg_map D state processes and reboot node.");
DEFINE_bool(marvend_filer_enable_umount_audit_logging, false,
            "Whether marvend filer enable umount audit logging.");
DEFINE_bool(marvend_include_internal_connection_for_quillon, false,
            "Whether marvend include internal connection for quillon.");
