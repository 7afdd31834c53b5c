// State of the fault-site registry, shared by its source files (sites and
// decisions, term rules, crash injection). Not for other users.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "open_util/base/acm_random.h"
#include "open_util/thread/fault_site_registry.h"
#include "open_util/thread/spin_lock.h"

namespace velantra::thread::fault_internal {

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

template <typename V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
using StringSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

using SiteMap = StringMap<FaultSiteProperties>;
using SubsystemMap = StringMap<SiteMap>;

struct RegistryState {
  SubsystemMap crash_subsystems_map;
  SubsystemMap error_subsystems_map;
  SubsystemMap cancel_subsystems_map;
  // Crash sites reached while crash injection was open.
  StringMap<StringSet> exercised_crash_subsystems_map;
  SpinLock fault_site_map_sl{"fault_site_registry"};
  ACMRandom acm_random{ACMRandom::HostnamePidTimeSeed()};
  // Monotonic msecs at which crash injection opens; 0 until the first crash
  // evaluation fixes it.
  int64_t crash_injection_start_time_msecs = 0;
  bool allow_crash_sites_without_destroy_func = false;

  SubsystemMap* MapOf(FaultSiteType type);

  // Needs the lock held (either mode). Null when the site is not registered.
  FaultSiteProperties* GetFaultSitePropertiesLocked(FaultSiteType type,
                                                    std::string_view subsystem_name,
                                                    std::string_view site_name);

  // A probability-mode draw: true with chance `probability`.
  bool DrawLocked(float probability);
};

// Created on first use and never freed, so calls made before or during the
// module initializers find it too.
RegistryState* State();

// probability * 10^6 in single precision, truncated; 0 for out-of-range
// values.
int32_t ProbabilityThreshold(float probability);

}  // namespace velantra::thread::fault_internal
