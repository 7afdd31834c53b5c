/*
 * Helper functions shared around view handling: naming workload types, packing 128-bit ids,
 * choosing compression, authorizing view requests, sizing admission slots, and small logging,
 * flag, address and path utilities. The functions keep no state of their own beyond one static
 * empty vector; behaviour is steered by gflags read at call time, so a changed flag affects the
 * next call. Compression settings pass through two steps: GetCompressionAlgo refines a generic
 * level into a concrete one, and ConvertToZeroCopyBufferCompressionParams turns that into codec
 * parameters. Count-based slot getters share one formula, while others return a flag or a
 * constant. Several helpers abort the process through CHECK on bad input instead of returning an
 * error.
 */
#include "marvend/base/marvend_util.h"

#include <algorithm>
#include <optional>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/net/ip4_address.h"
#include "util/misc/commands.h"

// Acts together with the cluster feature list in GetCompressionAlgo: zstd is chosen only when both
// are true, so clearing this flag turns that choice off for the process whatever the cluster says.
DEFINE_bool(marvend_enable_zstd_compression_algorithm, true,
            "Whether to enable the zstd compression algorithm.");
// The default equals 4 MiB.
DEFINE_int64(marvend_snap_fs_min_preferred_io_size, 4194304,
             "Default preferred io size in bytes to be sent to snap fs.");
// Affects reads only; a write still goes through the ACL lookup in IsViewRequestAuthorized.
DEFINE_bool(marvend_view_read_data_requsts_skip_rpc_auth, false,
            "Whether view access requests that read data can skip token based "
            "RPC authorization check.");
DEFINE_bool(marvend_view_access_requsts_over_grpc_skip_auth, true,
            "Whether view access requests over GRPC can skip authentication "
            "and authorization checks.");
DEFINE_bool(marvend_admctl_enable_variable_slots_for_batch_requests, true,
            "Whether to use more admctl slots when performing a single "
            "CreateRemoveEntitiesBatch snap_fs request. If set to false, only "
            "1 slot will be used for each batch request, otherwise a higher "
            "number of slots proportional to num entities in request will be "
            "used.");
DEFINE_int32(marvend_admctl_batch_request_num_entities_per_slot, 10,
             "For CreateRemoveEntitiesBatch requests, this gflag is used for "
             "computing number of slots to be requested for admctl.Ex: If 100 "
             "entities are in request, and with this gflag as 10, we acquire "
             "10 slots.");

namespace velantra::marvend {

const std::string multitenancy_tolvane_key_appending = "_mt";

namespace {

// glog truncates a message that outgrows its fixed buffer, so long text is cut into pieces of this
// size, to which LogLongMessage still adds a short "Part N" prefix.
constexpr size_t kLongMessageChunkSize = 29900;

// Slots of a count-based action: chunks / per-slot, capped per request,
// at least `floor`.
int32_t CountBasedSlots(int32_t num_chunks, int32_t per_slot, int32_t floor) {
  // Guards the division below: a zero or negative per-slot flag yields the floor instead of a
  // divide by zero.
  if (per_slot < 1) return floor;
  // Integer division rounds down, so a partly filled slot is not counted: 250 chunks at 100 per
  // slot give 2.
  const int32_t q = num_chunks / per_slot;
  // The cap is applied first and the floor last, so the floor wins if the cap flag is set below
  // it. With a cap of 10 and a floor of 2, a quotient of 40 becomes 10 and a quotient of 0 becomes
  // 2.
  return std::max(std::min(q, FLAGS_marvend_dravik_max_slots_per_request),
                  floor);
}

}  // namespace

// Looks the name up through protobuf reflection and drops its first letter, so kBackup becomes
// "Backup". The returned view points into the descriptor's storage, not into a copy. A number that
// the enum does not define gives an empty view.
std::string_view GetWorkloadTypeName(WorkloadType type) {
  const auto* value = WorkloadType_descriptor()->FindValueByNumber(type);
  // The empty-name test also protects substr(1), which throws on an empty string.
  if (value == nullptr || value->name().empty()) return {};
  return std::string_view(value->name()).substr(1);
}

// Archive services count as backup, and file and object services share one type. Without a default
// case, an unlisted or unrecognized category drops out of the switch and becomes kUnknown.
WorkloadType GetWorkloadTypeFromViewCategory(
    view::ViewIdMappingProto_ViewCategory category) {
  switch (category) {
    case view::ViewIdMappingProto::kBackupTarget:
    case view::ViewIdMappingProto::KArchiveServices:
      return kBackup;
    case view::ViewIdMappingProto::kFileServices:
    case view::ViewIdMappingProto::kObjectServices:
      return kVorbex;
  }
  return kUnknown;
}

std::string_view GetWorkloadTypeNameFromViewCategory(
    view::ViewIdMappingProto_ViewCategory category) {
  return GetWorkloadTypeName(GetWorkloadTypeFromViewCategory(category));
}

// Components that are not listed keep the initial kUnknown, so they are reported as "Unknown" and
// not as an empty name.
std::string_view GetWorkloadTypeNameFromQosComponent(
    configs::ClusterConfigProto_Component_QoSComponent component) {
  using configs::ClusterConfigProto_Component;
  WorkloadType type = kUnknown;
  switch (component) {
    case ClusterConfigProto_Component::kBrevast:
    case ClusterConfigProto_Component::kBrevastFileBased:
      type = kBackup;
      break;
    case ClusterConfigProto_Component::kZolt:
      type = kIndexing;
      break;
    case ClusterConfigProto_Component::kZelmar:
      type = kReplication;
      break;
    case ClusterConfigProto_Component::kDravik:
      type = kHealer;
      break;
    case ClusterConfigProto_Component::kKolvern:
      type = kArchive;
      break;
    case ClusterConfigProto_Component::kUser:
      type = kVorbex;
      break;
    case ClusterConfigProto_Component::kCalvix:
    case ClusterConfigProto_Component::kCalvixApp:
      type = kApps;
      break;
    case ClusterConfigProto_Component::kMarvendInternal:
      type = kBackground;
      break;
    case ClusterConfigProto_Component::kDroskAgent:
      type = kOther;
      break;
    default:
      break;
  }
  return GetWorkloadTypeName(type);
}

// Returns the high 64 bits first, then the low 64 bits. Going through unsigned types makes this a
// plain bit split, so negative ids work too: -1 splits into (-1, -1). JoinIds reverses it exactly.
std::pair<int64_t, int64_t> SplitId(__int128 id) {
  const unsigned __int128 u = static_cast<unsigned __int128>(id);
  return {static_cast<int64_t>(u >> 64), static_cast<int64_t>(static_cast<uint64_t>(u))};
}

__int128 JoinIds(int64_t high, int64_t low) {
  // The low half must be widened through uint64_t. Otherwise a negative low would be sign-extended
  // and overwrite the high half: JoinIds(1, -1) must keep the 1 above 64 one bits, so that SplitId
  // gives back (1, -1).
  const unsigned __int128 u =
      (static_cast<unsigned __int128>(static_cast<uint64_t>(high)) << 64) |
      static_cast<uint64_t>(low);
  return static_cast<__int128>(u);
}

// Exchanges the masked bits of the last byte with those of the chosen byte. Bytes are numbered
// from the most significant, 1, to the least significant, 8. With mask 0xFF and byte 1,
// 0x1122334455667788 becomes 0x8822334455667711. For masks that fit in one byte, a second call
// with the same arguments restores the value, and byte 8 leaves it unchanged.
int64_t MaybeSwapLastByteWithGivenByte(bool swap, int64_t value, int byte,
                                       int mask) {
  // Returns before the range check, so the byte argument is not validated when no swap is wanted.
  if (!swap) return value;
  CHECK(byte >= 1 && byte <= 8) << "Invalid byte specified: " << byte;
  // Distance in bits from the chosen byte to the last one: byte 1 gives 56, byte 8 gives 0.
  const int s = (8 - byte) * 8;
  const uint64_t m = static_cast<uint64_t>(static_cast<int64_t>(mask));
  const uint64_t v = static_cast<uint64_t>(value);
  // Both target positions have to be emptied before the swapped bits are OR-ed in, or old and new
  // bits would mix. This clears the chosen byte's masked bits; the next statement clears those of
  // the last byte.
  const uint64_t cleared = v & ~(m << s);
  // The signed right shift may bring in copies of the sign bit, which the mask then removes for
  // masks of up to 8 bits.
  const uint64_t low =
      (static_cast<uint64_t>(value >> s) & m) | (cleared & ~m);
  return static_cast<int64_t>(low | ((v & m) << s));
}

// Expects a level that really compresses: kCompressionNone has no case and ends in the CHECK, so
// callers must deal with it beforehand. The generic low and high levels mean Snappy and GZip here,
// so zstd is used only if the level was already refined, for example by GetCompressionAlgo. The
// second value is 1 or 3 for the zstd levels and -1 for the others.
ZeroCopyBufferCompressionParams ConvertToZeroCopyBufferCompressionParams(
    configs::ClusterConfigProto_StoragePolicy_CompressionLevel level) {
  using configs::ClusterConfigProto_StoragePolicy;
  switch (level) {
    case ClusterConfigProto_StoragePolicy::kCompressionLow:
      return {CompressionProto::kSnappy, -1};
    case ClusterConfigProto_StoragePolicy::kCompressionHigh:
      return {CompressionProto::kGZip, -1};
    case ClusterConfigProto_StoragePolicy::kCompressionLZ4:
      return {CompressionProto::kLZ4, -1};
    case ClusterConfigProto_StoragePolicy::kCompressionZSTDLow:
      return {CompressionProto::kZSTD, 1};
    case ClusterConfigProto_StoragePolicy::kCompressionZSTDHigh:
      return {CompressionProto::kZSTD, 3};
    default:
      CHECK(0) << static_cast<int>(level);
  }
  // The failed CHECK above does not return; this tells the compiler that no return value is needed
  // here.
  __builtin_unreachable();
}

// Folds algorithm-specific levels back into the generic none, low and high, undoing the zstd
// choice of GetCompressionAlgo. Generic levels map to themselves, so repeated calls are harmless,
// and each result passes IsCompressionLevelValid. An unlisted level aborts.
configs::ClusterConfigProto_StoragePolicy_CompressionLevel
ConvertCompressionAlgoToLevel(
    configs::ClusterConfigProto_StoragePolicy_CompressionLevel level) {
  using configs::ClusterConfigProto_StoragePolicy;
  switch (level) {
    case ClusterConfigProto_StoragePolicy::kCompressionNone:
      return ClusterConfigProto_StoragePolicy::kCompressionNone;
    case ClusterConfigProto_StoragePolicy::kCompressionLow:
    case ClusterConfigProto_StoragePolicy::kCompressionLZ4:
    case ClusterConfigProto_StoragePolicy::kCompressionZSTDLow:
      return ClusterConfigProto_StoragePolicy::kCompressionLow;
    case ClusterConfigProto_StoragePolicy::kCompressionHigh:
    case ClusterConfigProto_StoragePolicy::kCompressionZSTDHigh:
      return ClusterConfigProto_StoragePolicy::kCompressionHigh;
    default:
      CHECK(0) << static_cast<int>(level);
  }
  __builtin_unreachable();
}

// Accepts the generic levels only. The LZ4 and zstd levels are rejected here although the
// conversion functions above take them.
bool IsCompressionLevelValid(
    configs::ClusterConfigProto_StoragePolicy_CompressionLevel level) {
  using configs::ClusterConfigProto_StoragePolicy;
  return level == ClusterConfigProto_StoragePolicy::kCompressionNone ||
         level == ClusterConfigProto_StoragePolicy::kCompressionLow ||
         level == ClusterConfigProto_StoragePolicy::kCompressionHigh;
}

// Upgrades generic low and high to their zstd counterparts when both the flag and the cluster
// feature allow it. None and levels that already name an algorithm come back unchanged. The
// context must not be null, and a missing feature enabler aborts.
configs::ClusterConfigProto_StoragePolicy_CompressionLevel GetCompressionAlgo(
    std::shared_ptr<const ComponentContext> context,
    configs::ClusterConfigProto_StoragePolicy_CompressionLevel level) {
  using configs::ClusterConfigProto_StoragePolicy;
  const auto feature_enabler = context->feature_enabler();
  CHECK(feature_enabler);
  const bool zstd =
      FLAGS_marvend_enable_zstd_compression_algorithm &&
      feature_enabler->feature_list_proto()->marvend_enable_zstd_compression_algorithm();
  if (zstd && level == ClusterConfigProto_StoragePolicy::kCompressionLow) {
    return ClusterConfigProto_StoragePolicy::kCompressionZSTDLow;
  }
  if (zstd && level == ClusterConfigProto_StoragePolicy::kCompressionHigh) {
    return ClusterConfigProto_StoragePolicy::kCompressionZSTDHigh;
  }
  return level;
}

// Only read-write access counts; a protocol with any other access value is ignored. The test is
// independent of IsProtocolAccessFSNative, so one view can satisfy both.
bool IsProtocolAccessObjectStoreNative(
    const view::ViewIdMappingProto_ProtocolAccessInfo& info) {
  using configs::ClusterConfigProto;
  return info.s3_access() == ClusterConfigProto::kReadWrite ||
         info.swift_access() == ClusterConfigProto::kReadWrite;
}

bool IsProtocolAccessFSNative(const view::ViewIdMappingProto_ProtocolAccessInfo& info) {
  using configs::ClusterConfigProto;
  return info.nfs_access() == ClusterConfigProto::kReadWrite ||
         info.smb_access() == ClusterConfigProto::kReadWrite ||
         info.ftp_access() == ClusterConfigProto::kReadWrite;
}

// Grants access early when no restriction applies, and otherwise checks one permission bit against
// the rights from the view's ACL map. A view without an auth config, or with an empty map, is
// open, and so is a call without a request context. The null test has to precede the other uses of
// the context.
bool IsViewRequestAuthorized(const view::ViewIdMappingProto& view, bool is_write,
                             std::shared_ptr<RequestContext> request_context) {
  using configs::ServiceAuthConfigProto;
  if (!view.has_service_auth_config()) return true;
  const auto& acl = view.service_auth_config().client_component_2_acl_mask_map();
  if (acl.empty()) return true;
  if (FLAGS_marvend_view_read_data_requsts_skip_rpc_auth && !is_write) return true;
  if (request_context == nullptr || request_context->skip_view_authorization()) {
    return true;
  }

  // Stays kUnknown when the request carries no token component, and also for gRPC requests when
  // their skip flag is off. Such requests are judged by the kUnknown entry alone.
  int32_t component = ServiceAuthConfigProto::kUnknown;
  if (request_context->is_grpc_request()) {
    if (FLAGS_marvend_view_access_requsts_over_grpc_skip_auth) return true;
  } else if (const auto token = request_context->token_client_component()) {
    component = *token;
  }

  const int32_t needed =
      is_write ? ServiceAuthConfigProto::kWrite : ServiceAuthConfigProto::kRead;
  // Returns nullopt for a missing key so that it differs from an entry whose mask is 0. An
  // explicit 0 therefore stops the fallback to kOther and adds no rights.
  const auto mask_of = [&acl](int32_t key) -> std::optional<int32_t> {
    const auto it = acl.find(key);
    if (it == acl.end()) return std::nullopt;
    return it->second;
  };
  // The kUnknown entry is a baseline that every caller reaching this point receives; a known
  // component can only add to it. If kUnknown holds read and kOther holds write, a component
  // without its own entry may do both, while a request without a component may only read.
  int32_t mask = mask_of(ServiceAuthConfigProto::kUnknown).value_or(0);
  if (component != ServiceAuthConfigProto::kUnknown) {
    // A component without an entry of its own gets kOther's rights.
    mask |= mask_of(component)
                .or_else([&] { return mask_of(ServiceAuthConfigProto::kOther); })
                .value_or(0);
  }
  return (mask & needed) != 0;
}

// This getter and the similar ones below return their flag as is, without applying the per-request
// cap used for count-based actions.
int32_t GetVersionTreeAdjustRefcountNumActionSlots() {
  return FLAGS_dravik_adjust_node_refcount_action_slots;
}
int32_t GetNumFreeBlobByteRangeActionSlots() {
  return FLAGS_dravik_free_blob_byte_action_slots;
}
int32_t GetFixEntityHandleActionSlots() {
  return FLAGS_dravik_fix_entity_handle_action_slots;
}
int32_t GetGarbageCollectOrphanEntityActionSlots() {
  return FLAGS_dravik_garbage_collect_orphan_entity_action_slots;
}
// Here the floor is 1, so a small delete takes a single slot, while the other count-based getters
// do not go below 2.
int32_t GetDeleteChunksNumActionSlots(int32_t num_chunks) {
  return CountBasedSlots(
      num_chunks, FLAGS_marvend_dravik_delete_chunks_action_num_chunks_per_slot,
      1);
}
int32_t GetMigrateNumActionSlots(int32_t num_chunks) {
  return CountBasedSlots(
      num_chunks, FLAGS_marvend_dravik_migrate_action_num_chunks_per_slot, 2);
}
int32_t GetFixUserQuotaUsageVersionTreeActionSlots() {
  return FLAGS_dravik_fix_quota_usage_action_slots;
}
int32_t GetDeleteUserQuotaUsageVersionTreeActionSlots() {
  return FLAGS_dravik_delete_quota_usage_action_slots;
}
// Reads the same flag as GetFixUserQuotaUsageVersionTreeActionSlots, so changing it resizes both
// actions.
int32_t GetFixDirQuotaVersionTreeActionSlots() {
  return FLAGS_dravik_fix_quota_usage_action_slots;
}
int32_t GetVersionTreeDedupNumActionSlots() {
  return FLAGS_dravik_version_tree_dedup_action_slots;
}
int32_t GetConvertToMegachunkNumActionSlots() {
  return FLAGS_dravik_convert_to_megachunk_action_slots;
}
int32_t GetDeleteExpiredSmbSessionActionSlots() {
  return FLAGS_dravik_delete_expired_smb_session_action_slots;
}
int32_t GetShadowCopySetContextCleanupActionSlots() {
  return FLAGS_dravik_shadow_copy_set_context_cleanup_action_slots;
}
int32_t GetNFSv4CleanupActionSlots() { return FLAGS_dravik_nfs4_cleanup_action_slots; }
int32_t GetAsyncEntityDeleteActionSlots() {
  return FLAGS_dravik_async_entity_delete_action_slots;
}
int32_t GetDeleteCloudChunksActionSlots() {
  return FLAGS_dravik_delete_cloud_chunks_action_slots;
}
int32_t GetDeleteCloudNodesActionSlots() {
  return FLAGS_dravik_delete_cloud_nodes_action_slots;
}
int32_t GetFixCloudChunkFilesActionSlots() {
  return FLAGS_dravik_fix_cloud_chunk_file_action_slots;
}
int32_t GetLCMCloudChunkFilesActionSlots() {
  return FLAGS_dravik_lcm_cloud_chunk_file_action_slots;
}
int32_t GetKolvernFixChunkLocationActionSlots() {
  return FLAGS_dravik_kolvern_fix_chunk_location_action_slots;
}
int32_t GetKolvernDeleteStubViewsActionSlots() {
  return FLAGS_dravik_kolvern_delete_stub_view_action_slots;
}
int32_t GetKolvernRetireArchiveActionSlots() {
  return FLAGS_dravik_kolvern_retire_archive_action_slots;
}
int32_t GetKolvernDirectArchiveFilesGCActionSlots() {
  return FLAGS_dravik_kolvern_direct_archive_files_gc_action_slots;
}
int32_t GetKolvernCleanVersionTreeNodesActionSlots() {
  return FLAGS_dravik_kolvern_clean_version_tree_nodes_action_slots;
}
int32_t GetFixViewMetadataActionSlots() {
  return FLAGS_dravik_fix_view_metadata_action_slots;
}
int32_t GetDeleteViewActionSlots() { return FLAGS_dravik_delete_view_action_slots; }
int32_t GetShuffleNumActionSlots(int32_t num_chunks) {
  return CountBasedSlots(
      num_chunks, FLAGS_marvend_dravik_shuffle_action_num_chunks_per_slot, 2);
}
// Without count-based sizing the cost is a fixed 2 slots whatever num_chunks is. With it, the
// shuffle flag is reused, so the result matches GetShuffleNumActionSlots and tuning that flag
// affects both.
int32_t GetChunkFileFixerNumActionSlots(int32_t num_chunks, bool count_based) {
  if (!count_based) return 2;
  return CountBasedSlots(
      num_chunks, FLAGS_marvend_dravik_shuffle_action_num_chunks_per_slot, 2);
}
int32_t GetMorphBricksNumActionSlots(int32_t num_chunks) {
  return CountBasedSlots(
      num_chunks, FLAGS_marvend_dravik_brick_action_num_chunks_per_slot, 2);
}
int32_t GetCloudSpillNumActionSlots() { return 1; }
int32_t GetUpdateChunkFileListPinSecsNumActionSlots() { return 1; }
// Applies the cap once more because the fixer's minimum of 2 can exceed it: with a cap of 1 the
// fixer returns 2 and this returns 1.
int32_t GetFixChunkFileContainerActionSlots(int32_t num_chunks,
                                            bool count_based) {
  return std::min(GetChunkFileFixerNumActionSlots(num_chunks, count_based),
                  FLAGS_marvend_dravik_max_slots_per_request);
}
int32_t GetDeleteChunkFileContainerActionSlots() { return 1; }
int32_t GetS3CompositeActionSlots() { return FLAGS_marvend_s3_composite_action_slots; }
int32_t GetCloudChunkFileValidationActionSlots() {
  return FLAGS_dravik_validate_cloud_chunk_file_action_slots;
}
int32_t GetArchiveMetadataGCActionSlots() {
  return FLAGS_dravik_archive_metadata_gc_action_slots;
}

// Grows the slot count with the batch size, limited above by a flag and below by 1. At 10 entities
// per slot, 25 entities give 2.0 and 5 entities give 0, which is raised to 1.0.
double GetNumSlotsForCreateRemoveBatch(int32_t num_entities) {
  if (!FLAGS_marvend_admctl_enable_variable_slots_for_batch_requests) return 1.0;
  // The divisor must be positive. A bad value aborts only while variable slots are enabled, since
  // the fixed case has already returned.
  CHECK_GT(FLAGS_marvend_admctl_batch_request_num_entities_per_slot, 0);
  const int32_t s =
      std::min(num_entities / FLAGS_marvend_admctl_batch_request_num_entities_per_slot,
               FLAGS_marvend_admctl_external_metadata_min_slots);
  return std::max(static_cast<double>(s), 1.0);
}

void LogLongMessage(const std::string& message) {
  if (message.size() <= kLongMessageChunkSize) {
    LOG(INFO) << message;
    return;
  }
  // Rounds up so that a remainder gets its own part: 60000 characters make 3 parts of 29900, 29900
  // and 200.
  const size_t parts =
      (message.size() + kLongMessageChunkSize - 1) / kLongMessageChunkSize;
  LOG(INFO) << "Splitting message with " << message.size() << " chars "
            << "into " << parts << " parts.";
  for (size_t i = 0; i < parts; ++i) {
    // Parts are numbered from 0, and substr shortens the last one to what is left.
    LOG(INFO) << "Part " << i << " "
              << message.substr(i * kLongMessageChunkSize, kLongMessageChunkSize);
  }
}

// An empty vector is represented by a null pointer, which saves an allocation. Readers should go
// through GetVectorRef, which turns null back into an empty vector.
std::shared_ptr<const std::vector<int64_t>> CreateVectorPtr(
    std::vector<int64_t> vec) {
  if (vec.empty()) return nullptr;
  return std::make_shared<const std::vector<int64_t>>(std::move(vec));
}

// The reference does not keep the vector alive, so the caller must hold a shared pointer to it for
// as long as the reference is used.
const std::vector<int64_t>& GetVectorRef(
    const std::shared_ptr<const std::vector<int64_t>>& vec) {
  // Allocated once and deliberately not deleted, so references to it stay valid even while static
  // objects are being destroyed at exit.
  static const std::vector<int64_t>* const kEmpty = new std::vector<int64_t>();
  return vec ? *vec : *kEmpty;
}

// With the debug flag off the same buffer is handed back and stays shared with its other owners;
// with it on, the caller gets a separate copy. Null passes through in both cases.
std::shared_ptr<ZeroCopyBuffer> MaybeMakeDeepCopy(
    std::shared_ptr<ZeroCopyBuffer> zcbuf) {
  if (zcbuf && FLAGS_marvend_enable_oom_debug) return zcbuf->MakeDeepCopy();
  return zcbuf;
}

std::shared_ptr<const ZeroCopyBuffer> MaybeMakeDeepCopy(
    std::shared_ptr<const ZeroCopyBuffer> zcbuf) {
  if (zcbuf && FLAGS_marvend_enable_oom_debug) return zcbuf->MakeDeepCopy();
  return zcbuf;
}

// Returns the current value and whether the flag is still at its default. An unknown name, or a
// flag of a type other than int32 or int64, aborts the process.
std::pair<int64_t, bool> GetCommandlineFlag(const std::string& flag) {
  google::CommandLineFlagInfo flag_info;
  CHECK(google::GetCommandLineFlagInfo(flag.c_str(), &flag_info));
  CHECK((flag_info.type == "int64") || (flag_info.type == "int32"));
  CHECK(!flag_info.current_value.empty()) << flag;
  return {std::stoll(flag_info.current_value), flag_info.is_default};
}

// Changes the flag only if it has not been set before, so a value from the command line wins. With
// the flag already set to 5, asking for 9 leaves it alone and returns 5. Callers should use the
// returned value instead of assuming theirs took effect.
int64_t SetCommandlineFlag(std::string flag, int64_t value) {
  google::SetCommandLineOptionWithMode(flag.c_str(), std::to_string(value).c_str(),
                                       google::SET_FLAG_IF_DEFAULT);
  // Reading the flag back shows what is really in force, and aborts if the name is unknown or the
  // type unsupported.
  const int64_t now = GetCommandlineFlag(flag).first;
  LOG(INFO) << "Command line flag  --" << flag << " set to " << now;
  return now;
}

// Also recognizes IPv4 loopback addresses embedded in IPv6 form, by converting them and asking the
// IPv4 class. If the embedded text cannot be parsed, the address counts as not loopback.
bool IsLoopbackAddress(const net::Ip6Address& address) {
  if (address.IsV6LoopbackAddress()) return true;
  if (address.IsV4MappedAddress() || address.IsV4CompatibleAddress()) {
    net::Ip4Address ip4;
    if (!ip4.Reset(address.Ip4AddrStr())) return false;
    return ip4.IsLoopbackAddress();
  }
  return false;
}

bool RemovePath(const std::string& path) {
  const auto [status, text] = util::misc::RemovePath(path);
  if (status != 0) {
    LOG(ERROR) << "Removing path failed. Error msg: " << text;
    return false;
  }
  return true;
}

// False means either that the path is absent or that the check itself failed; only the error log
// tells them apart.
bool PathExists(const std::string& path) {
  bool exists = false;
  const auto [status, text] = util::misc::PathExists(path, &exists);
  if (status != 0) {
    LOG(ERROR) << "Checking path exists failed. Error msg: " << text;
    return false;
  }
  return exists;
}

}  // namespace velantra::marvend
