#pragma once

// Small decisions shared by the storage engine's services: admission slots
// of background actions, id splitting, workload names, run-time integer
// flags, loopback tests and path helpers.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gflags/gflags_declare.h>

#include "configs/cluster_config.h"
#include "configs/cluster_config.pb.h"
#include "marvend/base/component_context.h"
#include "marvend/base/flags.h"
#include "marvend/base/request_context.h"
#include "marvend/base/request_context.pb.h"
#include "marvend/base/uri_encode.h"
#include "marvend/view_keeper/view_metadata.pb.h"
#include "open_util/base/compression_types.pb.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/ip6_address.h"

DECLARE_bool(marvend_enable_zstd_compression_algorithm);
DECLARE_int64(marvend_snap_fs_min_preferred_io_size);
DECLARE_bool(marvend_view_read_data_requsts_skip_rpc_auth);
DECLARE_bool(marvend_view_access_requsts_over_grpc_skip_auth);
DECLARE_bool(marvend_admctl_enable_variable_slots_for_batch_requests);
DECLARE_int32(marvend_admctl_batch_request_num_entities_per_slot);

namespace velantra::marvend {

// Suffix of coordination-service key names under multi-tenancy.
extern const std::string multitenancy_tolvane_key_appending;

// The name without its leading 'k' ("Backup" for kBackup).
std::string_view GetWorkloadTypeName(WorkloadType type);

WorkloadType GetWorkloadTypeFromViewCategory(
    view::ViewIdMappingProto_ViewCategory category);
std::string_view GetWorkloadTypeNameFromViewCategory(
    view::ViewIdMappingProto_ViewCategory category);
std::string_view GetWorkloadTypeNameFromQosComponent(
    configs::ClusterConfigProto_Component_QoSComponent component);

std::pair<int64_t, int64_t> SplitId(__int128 id);
__int128 JoinIds(int64_t high, int64_t low);

// Swaps the least significant byte with byte `byte` (1 is the most
// significant) under `mask` when `swap`.
int64_t MaybeSwapLastByteWithGivenByte(bool swap, int64_t value, int byte,
                                       int mask);

// A codec and its level as ZeroCopyBuffer::Compress takes them; level -1
// asks for the codec's default.
using ZeroCopyBufferCompressionParams = std::pair<CompressionProto::Type, int32_t>;

// The codec of a storage policy's compression level; fatal for
// kCompressionNone and numbers outside the enumeration.
ZeroCopyBufferCompressionParams ConvertToZeroCopyBufferCompressionParams(
    configs::ClusterConfigProto_StoragePolicy_CompressionLevel level);
// Folds a codec choice back to none, low or high.
configs::ClusterConfigProto_StoragePolicy_CompressionLevel
ConvertCompressionAlgoToLevel(
    configs::ClusterConfigProto_StoragePolicy_CompressionLevel level);
// True for none, low and high.
bool IsCompressionLevelValid(
    configs::ClusterConfigProto_StoragePolicy_CompressionLevel level);
// Low and high become the zstd levels once the cluster runs the zstd
// feature and --marvend_enable_zstd_compression_algorithm allows it.
configs::ClusterConfigProto_StoragePolicy_CompressionLevel GetCompressionAlgo(
    std::shared_ptr<const ComponentContext> context,
    configs::ClusterConfigProto_StoragePolicy_CompressionLevel level);

// Whether the view is writable over one of its object-store protocols.
bool IsProtocolAccessObjectStoreNative(
    const view::ViewIdMappingProto_ProtocolAccessInfo& info);
// Whether the view is writable over one of its file protocols.
bool IsProtocolAccessFSNative(const view::ViewIdMappingProto_ProtocolAccessInfo& info);

// Whether the caller of `request_context` may write (`is_write`) or read
// `view` under the view's service restrictions. The kUnknown entry's rights
// go to every caller; kOther's to every component without an entry of its
// own.
bool IsViewRequestAuthorized(const view::ViewIdMappingProto& view, bool is_write,
                             std::shared_ptr<RequestContext> request_context);

// The I/O size in bytes to ask of the file system for the view pool: a
// full erasure-coded stripe, at least --marvend_snap_fs_min_preferred_io_size
// and `default_size`, at most --marvend_snap_fs_max_read_write_size.
// `default_size` unchanged without a configuration, a known view pool or
// erasure coding.
int64_t GetPreferredIOSize(std::shared_ptr<const configs::ClusterConfig> cluster_config,
                           int64_t view_pool_id, int64_t default_size);

// Admission-control slots of the storage engine's background actions.
int32_t GetVersionTreeAdjustRefcountNumActionSlots();
int32_t GetNumFreeBlobByteRangeActionSlots();
int32_t GetFixEntityHandleActionSlots();
int32_t GetGarbageCollectOrphanEntityActionSlots();
int32_t GetDeleteChunksNumActionSlots(int32_t num_chunks);
int32_t GetMigrateNumActionSlots(int32_t num_chunks);
int32_t GetFixUserQuotaUsageVersionTreeActionSlots();
int32_t GetDeleteUserQuotaUsageVersionTreeActionSlots();
int32_t GetFixDirQuotaVersionTreeActionSlots();
int32_t GetVersionTreeDedupNumActionSlots();
int32_t GetConvertToMegachunkNumActionSlots();
int32_t GetDeleteExpiredSmbSessionActionSlots();
int32_t GetShadowCopySetContextCleanupActionSlots();
int32_t GetNFSv4CleanupActionSlots();
int32_t GetAsyncEntityDeleteActionSlots();
int32_t GetDeleteCloudChunksActionSlots();
int32_t GetDeleteCloudNodesActionSlots();
int32_t GetFixCloudChunkFilesActionSlots();
int32_t GetLCMCloudChunkFilesActionSlots();
int32_t GetKolvernFixChunkLocationActionSlots();
int32_t GetKolvernDeleteStubViewsActionSlots();
int32_t GetKolvernRetireArchiveActionSlots();
int32_t GetKolvernDirectArchiveFilesGCActionSlots();
int32_t GetKolvernCleanVersionTreeNodesActionSlots();
int32_t GetFixViewMetadataActionSlots();
int32_t GetDeleteViewActionSlots();
int32_t GetShuffleNumActionSlots(int32_t num_chunks);
int32_t GetChunkFileFixerNumActionSlots(int32_t num_chunks, bool count_based);
int32_t GetMorphBricksNumActionSlots(int32_t num_chunks);
int32_t GetCloudSpillNumActionSlots();
int32_t GetUpdateChunkFileListPinSecsNumActionSlots();
int32_t GetFixChunkFileContainerActionSlots(int32_t num_chunks,
                                            bool count_based);
int32_t GetDeleteChunkFileContainerActionSlots();
int32_t GetS3CompositeActionSlots();
int32_t GetCloudChunkFileValidationActionSlots();
int32_t GetArchiveMetadataGCActionSlots();

double GetNumSlotsForCreateRemoveBatch(int32_t num_entities);

// Logs `message` at INFO, in parts of 29900 characters when longer.
void LogLongMessage(const std::string& message);

// Null for an empty vector.
std::shared_ptr<const std::vector<int64_t>> CreateVectorPtr(
    std::vector<int64_t> vec);
// The vector held, or an empty one for null.
const std::vector<int64_t>& GetVectorRef(
    const std::shared_ptr<const std::vector<int64_t>>& vec);

// A deep copy while --marvend_enable_oom_debug is set, else the same buffer.
std::shared_ptr<ZeroCopyBuffer> MaybeMakeDeepCopy(
    std::shared_ptr<ZeroCopyBuffer> zcbuf);
std::shared_ptr<const ZeroCopyBuffer> MaybeMakeDeepCopy(
    std::shared_ptr<const ZeroCopyBuffer> zcbuf);

// (current value, still the default) of an integer flag; fatal for any
// other flag.
std::pair<int64_t, bool> GetCommandlineFlag(const std::string& flag);
// Sets an integer flag only while it holds its default; returns its value
// afterwards.
int64_t SetCommandlineFlag(std::string flag, int64_t value);

bool IsLoopbackAddress(const net::Ip6Address& address);

bool RemovePath(const std::string& path);
bool PathExists(const std::string& path);

}  // namespace velantra::marvend
