// Built-in per-service memory limits by node memory size, the virtual
// edition's own limits, and the services exclusive to that edition.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include <gflags/gflags.h>

#include "util/utils/file_util.h"

DECLARE_int64(max_cfg_size_mb);

namespace velantra::hal {

struct MemoryLimit {
  int64_t SizeInMB = 0;
  double Percentage = 0;
  bool Disabled = false;
  bool operator==(const MemoryLimit&) const = default;
  utils::OrderedJson ToJson() const;
};

struct AppsMemoryReservation {
  bool AppsEnabled = false;
  int32_t ReservedMemoryPct = 0;
  int32_t OverCommitMemoryPct = 0;
  int32_t SystemServiceMemoryMb = 0;
  utils::OrderedJson ToJson() const;
};

struct MemoryLimitConfig {
  AppsMemoryReservation MemoryReservation;
  std::unordered_map<std::string, MemoryLimit> MemoryLimitMap;
  utils::OrderedJson ToJson() const;
};

extern const MemoryLimitConfig kSampleMixedMemLimitCfg64G, kSampleMixedMemLimitCfg32G,
    kSampleMixedMemLimitCfg16G, kSampleMixedMemLimitCfg6G, kSorvikNoCacheMemLimitCfg,
    kSorvikCacheMemLimitCfg;
// Node memory size in MB → sample configuration.
extern const std::unordered_map<int64_t, const MemoryLimitConfig*> kBuiltInConfigMap;
// ClusterConfigProto.Bulletin.ServiceName values used only by the virtual
// edition (none).
extern const std::unordered_map<int32_t, bool> KSorvikExclusiveServiceNamesMap;

}  // namespace velantra::hal
