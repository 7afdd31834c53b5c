// The configuration wrapper over a record read in part from random bytes:
// errors only, never a crash or a stale index.
#include <cstddef>
#include <cstdint>

#include <glog/logging.h>

#include "configs/data/cluster_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  velantra::configs::ClusterConfigProto record;
  (void)record.ParsePartialFromArray(data, static_cast<int>(size));
  auto [config, err] = velantra::configs::data::NewClusterConfig(&record, 1);
  if (!config) return 0;
  for (int i = 0; i < config->GetNodes()->size(); ++i) {
    (void)config->GetNodeSoftwareVersion(config->GetNodes()->at(i).id());
  }
  for (const auto& [name, pos] : config->storage_tier_map()) (void)config->GetStorageTier(name);
  (void)config->ToJson();
  auto [clone, clone_err] = config->Clone();
  if (clone_err) __builtin_trap();  // the copy breaks no rule the record kept
  config->UpdateDisks(config->GetDisks());
  return 0;
}
