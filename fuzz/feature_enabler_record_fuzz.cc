// Any bytes as the stored feature list and approval state, accepted by a
// writable enabler that requests one feature of each mode and then runs
// one processing pass. Damaged records are ignored, never fatal; a written
// list parses and keeps the invariant that an enabled feature has no state.
//
// Input: two bytes of big-endian length, the feature list, then the
// approval state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gflags/gflags.h>

#include "kavix/base/feature_enabler.h"
#include "kavix/base/feature_enabler_testing.h"

namespace {

const char* const kRequested[] = {
    "kolvern_compression_ticket_supported",  // strict
    "throttler_placement_bucket_supported",  // strict, ticketed
    "marvend_view_topology_supported",       // legacy
    "zolt_object_throttle_enabled",          // stop the world
    "kolvern_batch_upgrade_DEPRECATED",      // transition barrier
};

const bool kFlags = [] {
  FLAGS_kavix_feature_enabler_running_feature_enabler_unit_test = true;
  // Both end the process by design on records that other builds wrote.
  FLAGS_kavix_feature_enabler_disable_unknown_feature_checks = true;
  FLAGS_kavix_feature_enabler_recheck_state_interval = 1;
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velantra::kavix;
  using velantra::ZeroCopyBuffer;
  if (size < 2) return 0;
  const size_t split = std::min<size_t>(size - 2, (size_t{data[0]} << 8) | data[1]);
  const std::string list_bytes(reinterpret_cast<const char*>(data) + 2, split);
  const std::string approval_bytes(reinterpret_cast<const char*>(data) + 2 + split, size - 2 - split);

  // A requested single-program feature that a second program also lists
  // ends the process by design; keep other programs' requests out of it.
  FeatureListProto list;
  std::string stored = list_bytes;
  if (list.ParseFromString(list_bytes)) {
    for (auto it = list.mutable_exec_name_to_feature_map()->begin();
         it != list.mutable_exec_name_to_feature_map()->end();) {
      it = it->first == "kavix" ? std::next(it) : list.mutable_exec_name_to_feature_map()->erase(it);
    }
    stored = list.SerializeAsString();
  }

  testing::FakeCluster cluster;
  cluster.PutClusterConfig(2);
  cluster.store()->Put(testing::kFeatureListKey, ZeroCopyBuffer::FromString(stored));
  cluster.store()->Put(testing::kApprovalKey, ZeroCopyBuffer::FromString(approval_bytes));
  const int64_t version_before = cluster.FeatureListVersion();
  {
    std::unordered_set<std::string> requested(std::begin(kRequested), std::end(kRequested));
    FeatureEnabler enabler(cluster.NewSession(7), 1, std::move(requested), [] {}, false);
    enabler.WaitForPendingWork();
    // A list that does not parse is ignored: no pass runs.
    if (enabler.feature_list_version() >= 0) {
      testing::WaitUntil([&] {
        std::lock_guard<std::recursive_mutex> l(cluster.store()->mu);
        return cluster.store()->health_queries > 0;
      }, 2000);
      enabler.WaitForPendingWork();
      enabler.WaitForPendingWork();
    }
  }
  if (cluster.FeatureListVersion() == version_before) return 0;
  FeatureListProto written;
  if (!written.ParseFromString(cluster.store()->Get(testing::kFeatureListKey).value->ToString())) abort();
  for (const char* name : kRequested) {
    if (testing::FeatureOn(written, name) && written.feature_state_map().count(testing::Tag(name))) {
      abort();
    }
  }
  return 0;
}
