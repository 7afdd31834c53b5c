/*
 * Keeps a process-wide table of named fault sites and decides, when code reaches one, whether a
 * fault should happen there. Declarations fill one map per site type. A decision first lets a
 * changed settings flag take effect, then locks, looks the site up and decides by term rule, clock
 * window or random draw. Setters, resets and exports work on the same entries under the same lock,
 * which also guards the random generator. A site holds declared defaults beside current values;
 * decisions read the current ones.
 */
#include "open_util/thread/fault_site_registry.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <vector>

#include "open_util/base/city_hash.h"
#include "open_util/base/walltime.h"
#include "open_util/thread/fault_injection_parser.h"
#include "open_util/thread/fault_injector.pb.h"
#include "open_util/thread/fault_site_registry_internal.h"

DEFINE_bool(crash_injector_enabled, false, "Whether crash injection framework is active.");
DEFINE_int32(crash_injector_min_crash_delay_secs, 120,
             "To prevent crashing a process too frequently and introduce some randomness in "
             "the timing, crash injector will pick a random delay between min_crash_delay_secs "
             "and max_crash_delay_secs and disable crash injection before the random delay is "
             "reached after process initialization.");
DEFINE_int32(crash_injector_max_crash_delay_secs, 600,
             "To prevent crashing a process too frequently and introduce some randomness in "
             "the timing, crash injector will pick a random delay between min_crash_delay_secs "
             "and max_crash_delay_secs and disable crash injection before the random delay is "
             "reached after process initialization.");

namespace velantra::thread {

namespace fault_internal {

// The language runs the initializer of a function-local static once, even when several threads
// arrive together, so all callers share one object. Only the pointer is static, so no destructor
// runs at exit and code still running then can use the registry.
RegistryState* State() {
  static RegistryState* const state = [] {
    auto* s = new RegistryState;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return s;
  }();
  return state;
}

// The address may be taken without the lock, since the maps are plain members of the state;
// reading or changing a map's contents needs the lock.
SubsystemMap* RegistryState::MapOf(FaultSiteType type) {
  switch (type) {
    case FaultSiteType::kCrashSite:
      return &crash_subsystems_map;
    case FaultSiteType::kErrorSite:
      return &error_subsystems_map;
    case FaultSiteType::kCancelSite:
      return &cancel_subsystems_map;
  }
  LOG(FATAL) << "Unknown fault site type " << static_cast<int>(type);
  return nullptr;
}

// Uses find, not operator[], so that asking for an unknown name adds no empty entry. The pointer
// leads into the map: later insertions do not move the entry, but its fields may be used only
// while the lock is held.
FaultSiteProperties* RegistryState::GetFaultSitePropertiesLocked(
    FaultSiteType type, std::string_view subsystem_name, std::string_view site_name) {
  CHECK(fault_site_map_sl.IsAcquired());
  SubsystemMap* map = MapOf(type);
  auto sub = map->find(subsystem_name);
  if (sub == map->end()) return nullptr;
  auto site = sub->second.find(site_name);
  return site == sub->second.end() ? nullptr : &site->second;
}

// Turns a probability into the number of winning values out of a million: 0.25 gives 250000. The
// random draw and the per-entity hash both compare against it, so a probability means the same to
// each.
int32_t ProbabilityThreshold(float probability) {
  const float scaled = probability * static_cast<float>(kMaxRandomForProbability);
  // The negated comparison also catches NaN, for which every ordered comparison is false.
  if (!(scaled > 0)) return 0;
  // Capped before the cast, because converting a float that does not fit into int32_t is undefined
  // behaviour.
  if (scaled >= static_cast<float>(kMaxRandomForProbability)) return kMaxRandomForProbability;
  return static_cast<int32_t>(scaled);
}

// The caller must hold the registry lock, as the generator is shared state. The draw lies between
// 0 and 999999, so threshold 0 cannot win, threshold 1000000 cannot lose, and 250000 wins for a
// quarter of the values.
bool RegistryState::DrawLocked(float probability) {
  const int32_t r = acm_random.Uniform(0, kMaxRandomForProbability - 1);
  return ProbabilityThreshold(probability) > r;
}

}  // namespace fault_internal

using fault_internal::RegistryState;
using fault_internal::SiteMap;
using fault_internal::State;
using fault_internal::SubsystemMap;

// The declaration macros call this initializer before registering their site, and State() also
// builds the state on demand, so sites need no particular order among the modules.
VELANTRA_MODULE_INITIALIZER(open_util_thread_crash_injector) { State(); }

namespace {

// Accepts both 0 and 1; NaN fails the first comparison and is turned down.
bool ValidProbability(float probability) {
  return probability * kMaxRandomForProbability >= 0 && probability <= 1.0f;
}

// Reset and disable differ just in the values written. An empty subsystem takes precedence:
// site_name is then ignored, even if given.
void UpdateFaultSitePropertyHelper(FaultSiteType type, std::string_view subsystem_name,
                                   std::string_view site_name, bool reset) {
  if (!FLAGS_crash_injector_enabled) return;
  RegistryState* state = State();
  // Reset copies the declared windows too, so a site declared with windows 10 and 100 enters
  // interval mode here. Disable clears the interval as well, which sends the site to the
  // probability draw, where 0 cannot win. Counts, down_ms and term rules are left alone, so a site
  // with an active rule goes on following it.
  auto update = [reset](FaultSiteProperties* p) {
    if (reset) {
      p->probability = p->default_probability;
      p->error_window_msec = p->default_error_window_msec;
      p->interval_window_msec = p->default_interval_window_msec;
    } else {
      p->probability = 0;
      p->error_window_msec = 0;
      p->interval_window_msec = 0;
    }
  };
  ScopedSpinLocker ssl(&state->fault_site_map_sl);
  SubsystemMap* map = state->MapOf(type);
  if (subsystem_name.empty()) {
    for (auto& [sub, sites] : *map) {
      for (auto& [site, props] : sites) update(&props);
    }
    return;
  }
  auto sub = map->find(subsystem_name);
  if (sub == map->end()) {
    LOG(WARNING) << "No fault sites of type " << static_cast<int>(type) << " registered for "
                 << subsystem_name;
    return;
  }
  if (site_name.empty()) {
    for (auto& [site, props] : sub->second) update(&props);
    return;
  }
  auto site = sub->second.find(site_name);
  if (site == sub->second.end()) {
    LOG(WARNING) << "Fault site (" << subsystem_name << ", " << site_name
                 << ") of type " << static_cast<int>(type) << " is not registered";
    return;
  }
  update(&site->second);
}

}  // namespace

void FaultSiteRegistry::InsertFaultSiteToMap(FaultSiteType site_type,
                                             const std::string& subsystem_name,
                                             const std::string& site_name, float probability,
                                             int64_t default_error_window_msec,
                                             int64_t default_interval_window_msec) {
  if (!FLAGS_crash_injector_enabled) return;
  CHECK(!subsystem_name.empty());
  CHECK(!site_name.empty());
  // Declarations are code: values out of range are programming errors, and
  // later decisions rely on them being in range.
  CHECK(ValidProbability(probability)) << "site_name: " << site_name;
  CHECK_GE(default_error_window_msec, 0) << "site_name: " << site_name;
  // An interval of 0 or less leaves room for no error window: 10 with 100 passes, 10 with 0 is
  // fatal.
  CHECK_LE(default_error_window_msec, std::max<int64_t>(default_interval_window_msec, 0))
      << "site_name: " << site_name;

  // The current windows keep their initial 0, so a new site starts in probability mode whatever
  // windows it declares. ResetFaultSiteProbability brings the declared ones into force.
  FaultSiteProperties props;
  props.probability = probability;
  props.default_probability = probability;
  props.default_error_window_msec = default_error_window_msec;
  props.default_interval_window_msec = default_interval_window_msec;

  RegistryState* state = State();
  ScopedSpinLocker ssl(&state->fault_site_map_sl);
  SiteMap& sites = (*state->MapOf(site_type))[subsystem_name];
  // An existing entry is left as it is. Cancel sites rely on this: they come through here at each
  // evaluation under a non-empty setting, and their current probability and counts must survive.
  auto rv = sites.emplace(site_name, std::move(props));
  CHECK((site_type == FaultSiteType::kCancelSite) || rv.second) << "site_name: " << site_name;
}

bool FaultSiteRegistry::ShouldInjectFault(FaultSiteType type, std::string_view subsystem_name,
                                          std::string_view site_name) {
  if (!FLAGS_crash_injector_enabled) return false;
  // Cancel sites are registered on arrival with probability 0, so they stay quiet until a setting
  // or SetFaultSiteProperties raises it.
  if (type == FaultSiteType::kCancelSite) {
    if (FaultInjectionParser::CurrentSetting(FaultSiteType::kCancelSite).empty()) return false;
    CHECK(subsystem_name.size() > 0);
    CHECK(site_name.size() > 0);
    // Comes before the setting is applied, so that a setting naming this site finds it at the
    // first evaluation. It takes the registry lock itself and so cannot move below the locker.
    InsertFaultSiteToMap(FaultSiteType::kCancelSite, std::string(subsystem_name),
                         std::string(site_name), 0, 0, 0);
  }
  MaybeParseAndApplyGflag(type);
  CHECK(subsystem_name.size() > 0);
  CHECK(site_name.size() > 0);

  RegistryState* state = State();
  ScopedSpinLocker ssl(&state->fault_site_map_sl);
  FaultSiteProperties* props = state->GetFaultSitePropertiesLocked(type, subsystem_name, site_name);
  if (!props) {
    VLOG(1) << "Fault site (" << subsystem_name << ", " << site_name << ") is not registered";
    return false;
  }
  ++props->execution_count;
  // An active term rule overrides windows and probability. The result is returned directly because
  // a sleep term releases the lock, after which props must not be touched; for the same reason the
  // execution is counted beforehand.
  if (props->spec_active) return props->Evaluate(site_name, &ssl);

  bool fire;
  if (props->interval_window_msec > 0) {
    // Fires during the first error_window_msec + 1 msecs of every interval,
    // counted from the epoch.
    if (props->error_window_msec <= 0) {
      // Without this case the comparison below would still hold at remainder 0, for one msec of
      // every interval.
      fire = false;
    } else {
      const int64_t now_msecs = WallTime::NowUsecs() / 1000;
      // With windows 10 and 100, remainders 0 to 10 fire, which is 11 msecs in every 100.
      fire = now_msecs % props->interval_window_msec <= props->error_window_msec;
    }
  } else {
    fire = state->DrawLocked(props->probability);
  }
  if (fire) ++props->fault_count;
  return fire;
}

bool FaultSiteRegistry::ShouldInjectErrorForEntity(std::string_view subsystem_name,
                                                   std::string_view site_name,
                                                   int64_t entity_id) {
  if (!FLAGS_crash_injector_enabled) return false;
  MaybeParseAndApplyGflag(FaultSiteType::kErrorSite);
  CHECK(subsystem_name.size() > 0);
  CHECK(site_name.size() > 0);

  RegistryState* state = State();
  ScopedSpinLocker ssl(&state->fault_site_map_sl);
  FaultSiteProperties* props =
      state->GetFaultSitePropertiesLocked(FaultSiteType::kErrorSite, subsystem_name, site_name);
  if (!props) return false;
  // Decided by the probability alone; windows do not apply per entity.
  const uint64_t h = CityHash::Hash(entity_id);
  const bool fire =
      h % kMaxRandomForProbability <
      static_cast<uint64_t>(fault_internal::ProbabilityThreshold(props->probability));
  if (fire) ++props->fault_count;
  ++props->execution_count;
  return fire;
}

void FaultSiteRegistry::SetFaultSiteProperties(FaultSiteType type,
                                               std::string_view subsystem_name,
                                               std::string_view site_name, float probability,
                                               int64_t down_ms, int64_t error_window_msec,
                                               int64_t interval_window_msec) {
  CHECK(FLAGS_crash_injector_enabled);
  CHECK(down_ms == 0 || type == FaultSiteType::kCrashSite);
  CHECK((error_window_msec == 0 && interval_window_msec == 0) ||
        type == FaultSiteType::kErrorSite || type == FaultSiteType::kCancelSite);
  CHECK(probability * kMaxRandomForProbability >= 0 && probability <= 1.0);
  CHECK(!subsystem_name.empty());
  CHECK(!site_name.empty());
  CHECK_GE(error_window_msec, 0);
  // Also rules out an error window without an interval, such as 10 with 0.
  CHECK_LE(error_window_msec, interval_window_msec);

  RegistryState* state = State();
  ScopedSpinLocker ssl(&state->fault_site_map_sl);
  FaultSiteProperties* props = state->GetFaultSitePropertiesLocked(type, subsystem_name, site_name);
  if (!props) {
    LOG(ERROR) << "Cannot set properties of fault site (" << subsystem_name << ", " << site_name
               << ") of type " << static_cast<int>(type) << ": not registered";
    return;
  }
  // All four values are replaced together, so passing 0 clears an earlier value, and an interval
  // of 0 returns the site to probability mode. Counts and term rules stay, and an active rule
  // still decides.
  props->down_ms = down_ms;
  props->probability = probability;
  props->error_window_msec = error_window_msec;
  props->interval_window_msec = interval_window_msec;
}

void FaultSiteRegistry::ResetFaultSiteProbability(FaultSiteType type,
                                                  std::string_view subsystem_name,
                                                  std::string_view site_name) {
  UpdateFaultSitePropertyHelper(type, subsystem_name, site_name, true);
}

void FaultSiteRegistry::DisableFaultSites(FaultSiteType type, std::string_view subsystem_name,
                                          std::string_view site_name) {
  UpdateFaultSitePropertyHelper(type, subsystem_name, site_name, false);
}

int64_t FaultSiteRegistry::GetSiteFaultCount(FaultSiteType type,
                                             std::string_view subsystem_name,
                                             std::string_view site_name) {
  // Fatal with the framework off, unlike the decision calls, which then answer false.
  CHECK(FLAGS_crash_injector_enabled);
  CHECK(!subsystem_name.empty());
  CHECK(!site_name.empty());
  RegistryState* state = State();
  ScopedSpinLocker ssl(&state->fault_site_map_sl, false);
  FaultSiteProperties* props = state->GetFaultSitePropertiesLocked(type, subsystem_name, site_name);
  return props ? props->fault_count : 0;
}

// Does not look at the framework flag. The lock is held for the whole copy, so the values of one
// export belong to the same moment. The maps are unordered, so readers should find records by
// name, not by position.
void FaultSiteRegistry::ExportToProto(FaultInjectionSitesInfo* info) {
  CHECK(info);
  RegistryState* state = State();
  ScopedSpinLocker ssl(&state->fault_site_map_sl);
  for (const auto& [sub, sites] : state->crash_subsystems_map) {
    for (const auto& [site, p] : sites) {
      CrashInjectionSiteInfo* rec = info->add_crash_vec();
      rec->set_subsystem_name(sub);
      rec->set_site_name(site);
      rec->set_probability(p.probability);
      rec->set_default_probability(p.default_probability);
      rec->set_crash_count(p.fault_count);
      rec->set_execution_count(p.execution_count);
    }
  }
  for (const auto& [sub, sites] : state->error_subsystems_map) {
    for (const auto& [site, p] : sites) {
      ErrorInjectionSiteInfo* rec = info->add_error_vec();
      rec->set_subsystem_name(sub);
      rec->set_site_name(site);
      rec->set_probability(p.probability);
      rec->set_default_probability(p.default_probability);
      rec->set_error_count(p.fault_count);
      rec->set_execution_count(p.execution_count);
      rec->set_default_error_window_msec(p.default_error_window_msec);
      rec->set_error_window_msec(p.error_window_msec);
      rec->set_default_interval_window_msec(p.default_interval_window_msec);
      rec->set_interval_window_msec(p.interval_window_msec);
    }
  }
}

int FaultSiteRegistry::UniformRandom(int lo, int hi) {
  if (hi <= lo) return lo;
  // Keep the span within the generator's int32 range.
  const int64_t span = std::min<int64_t>(static_cast<int64_t>(hi) - lo, INT32_MAX);
  RegistryState* state = State();
  ScopedSpinLocker ssl(&state->fault_site_map_sl);
  // The span is at most hi - lo, so the sum cannot pass hi. For hi to be reachable, Uniform must
  // be able to return the span itself.
  return static_cast<int>(lo + state->acm_random.Uniform(static_cast<int32_t>(span)));
}

// The decision calls above run this before they lock, which leaves the lock free for setters that
// take it themselves.
void FaultSiteRegistry::MaybeParseAndApplyGflag(FaultSiteType type) {
  FaultInjectionParser::MaybeParseAndApplyGflag(type);
}

}  // namespace velantra::thread
