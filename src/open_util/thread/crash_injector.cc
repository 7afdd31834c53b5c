// Crash sites: crashing the process or a component at a declared site after
// a random start-up delay, and the waits tests use.
#include <glog/logging.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "open_util/base/acm_random.h"
#include "open_util/base/monotonic_time.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/fault_site_registry.h"
#include "open_util/thread/fault_site_registry_internal.h"

namespace velantra::thread {

using fault_internal::RegistryState;
using fault_internal::State;

namespace {

FaultSiteProperties* CrashSiteLocked(RegistryState* state, std::string_view subsystem_name,
                                     std::string_view site_name) {
  FaultSiteProperties* props =
      state->GetFaultSitePropertiesLocked(FaultSiteType::kCrashSite, subsystem_name, site_name);
  LOG_IF_EVERY_N(WARNING, !props, 100)
      << "Crash site (" << subsystem_name << ", " << site_name << ") is not registered";
  return props;
}

EventDriver* CrashDriver() {
  // Runs destroy functions that are not run inline; lives to process end.
  static EventDriver* const crash_ed = new EventDriver(1, "fault_site_registry", 1);
  return crash_ed;
}

}  // namespace

bool FaultSiteRegistry::InjectCrash(std::string_view subsystem_name, std::string_view site_name,
                                    DestroyFunc destroy_func, bool run_inline) {
  if (!FLAGS_crash_injector_enabled) return false;
  RegistryState* state = State();
  if (!destroy_func) {
    ScopedSpinLocker sl(&state->fault_site_map_sl, false);
    if (!state->allow_crash_sites_without_destroy_func) return false;
  }
  MaybeParseAndApplyGflag(FaultSiteType::kCrashSite);
  CHECK(!subsystem_name.empty());
  CHECK(!site_name.empty());

  ScopedSpinLocker sl(&state->fault_site_map_sl);
  if (state->crash_injection_start_time_msecs < 1) {
    const int32_t lo = std::max(FLAGS_crash_injector_min_crash_delay_secs, 0);
    const int32_t hi = std::max(FLAGS_crash_injector_max_crash_delay_secs, lo);
    const int32_t delay = state->acm_random.Uniform(lo, hi);
    LOG(WARNING) << "Setting crash injection delay to " << delay << " secs";
    state->crash_injection_start_time_msecs =
        delay * int64_t{1000} + ApproxMonotonicTime::NowUsecs() / 1000;
  }
  if (ApproxMonotonicTime::NowUsecs() / 1000 < state->crash_injection_start_time_msecs) {
    return false;
  }
  FaultSiteProperties* props = CrashSiteLocked(state, subsystem_name, site_name);
  if (!props) return false;
  // Only registered sites: the random choice must find a site it can arm.
  state->exercised_crash_subsystems_map[std::string(subsystem_name)].insert(
      std::string(site_name));
  if (props->probability == 0) return false;
  if (!state->DrawLocked(props->probability)) return false;
  ++props->fault_count;

  if (destroy_func) {
    LOG(WARNING) << "Crashing at crash site (" << subsystem_name << ", " << site_name
                 << ". Current crash count " << props->fault_count;
    const int64_t down_ms = props->down_ms;
    // The destroy function may well use the registry: it never runs under
    // the registry lock.
    sl.Unlock();
    if (!run_inline) {
      CrashDriver()->AddUnique(
          [destroy = std::move(destroy_func), down_ms]() mutable { destroy(down_ms); });
      return true;
    }
    LOG(INFO) << "Activating inline crash.";
    destroy_func(down_ms);
    return true;
  }

  CHECK(state->allow_crash_sites_without_destroy_func);
  const std::string msg = StringPrintf(
      "%s Gracefully exiting the process at crash site (%s, %s)",
      WallTime::UsecsToReadableString(WallTime::NowUsecs(), false, true, true, INT_MIN, false)
          .c_str(),
      std::string(subsystem_name).c_str(), std::string(site_name).c_str());
  LOG(WARNING) << msg;
  fprintf(stderr, "%s\n", msg.c_str());
  fflush(stderr);
  google::FlushLogFiles(google::GLOG_INFO);
  kill(getpid(), SIGKILL);
  WallTime::SleepMsecs(20000);
  LOG(FATAL) << "Control should never reach here.";
  return true;
}

void FaultSiteRegistry::AllowCrashSitesWithoutDestroyFunc(bool allow) {
  if (!FLAGS_crash_injector_enabled) return;
  RegistryState* state = State();
  ScopedSpinLocker sl(&state->fault_site_map_sl);
  state->allow_crash_sites_without_destroy_func = allow;
}

void FaultSiteRegistry::RecordCrashSiteExecution(std::string_view subsystem_name,
                                                 std::string_view site_name) {
  if (!FLAGS_crash_injector_enabled) return;
  CHECK(!subsystem_name.empty());
  CHECK(!site_name.empty());
  RegistryState* state = State();
  ScopedSpinLocker sl(&state->fault_site_map_sl);
  if (FaultSiteProperties* props = CrashSiteLocked(state, subsystem_name, site_name)) {
    ++props->execution_count;
  }
}

int64_t FaultSiteRegistry::CrashSiteExecutionCount(std::string_view subsystem_name,
                                                   std::string_view site_name) {
  CHECK(FLAGS_crash_injector_enabled);
  CHECK(!subsystem_name.empty());
  CHECK(!site_name.empty());
  RegistryState* state = State();
  ScopedSpinLocker sl(&state->fault_site_map_sl, false);
  FaultSiteProperties* props = CrashSiteLocked(state, subsystem_name, site_name);
  return props ? props->execution_count : 0;
}

void FaultSiteRegistry::ResetCrashSiteProperties() {
  RegistryState* state = State();
  ScopedSpinLocker sl(&state->fault_site_map_sl);
  for (auto& [subsystem, sites] : state->crash_subsystems_map) {
    for (auto& [site, props] : sites) {
      props.down_ms = 0;
      props.probability = props.default_probability;
      props.fault_count = 0;
      props.execution_count = 0;
    }
  }
}

void FaultSiteRegistry::EnableCrashingForRandomSite(std::string_view subsystem_name) {
  if (!FLAGS_crash_injector_enabled) return;
  CHECK(!subsystem_name.empty());
  RegistryState* state = State();
  std::string site;
  {
    ScopedSpinLocker sl(&state->fault_site_map_sl, false);
    auto it = state->exercised_crash_subsystems_map.find(subsystem_name);
    if (it == state->exercised_crash_subsystems_map.end() || it->second.empty()) {
      LOG(WARNING) << "No crash site is executed yet.";
      return;
    }
    const int32_t n = static_cast<int32_t>(it->second.size());
    auto pick = it->second.begin();
    std::advance(pick, state->acm_random.Uniform(0, n - 1));
    site = *pick;
  }
  LOG(WARNING) << "Setting crash site (" << subsystem_name << ", " << site
               << ") probability to 1";
  SetFaultSiteProperties(FaultSiteType::kCrashSite, subsystem_name, site, 1.0, 0, 0, 0);
}

void FaultSiteRegistry::EnableCrashingForSpecifiedSites(std::string_view subsystem_name,
                                                        std::string_view weights,
                                                        bool* enabled) {
  *enabled = false;
  if (!FLAGS_crash_injector_enabled || weights.empty()) return;
  LOG(WARNING) << "Crash Injection Probabilities - " << weights;
  std::vector<std::pair<std::string, int64_t>> kept;  // site, running total
  int64_t total = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = weights.find(',', start);
    const std::string piece(
        weights.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                               : comma - start));
    const size_t colon = piece.find(':');
    bool counted = false;
    if (colon != std::string::npos && piece.find(':', colon + 1) == std::string::npos) {
      const std::string name = piece.substr(0, colon);
      const std::string weight_text = piece.substr(colon + 1);
      if (!name.empty() && !weight_text.empty()) {
        errno = 0;
        char* end = nullptr;
        const long weight = strtol(weight_text.c_str(), &end, 10);
        if (end != weight_text.c_str() && errno != ERANGE && weight >= 1 && weight <= INT_MAX) {
          total += weight;
          kept.emplace_back(name, total);
          counted = true;
        }
      }
    }
    if (!counted) LOG(ERROR) << "Invalid crash probability entry: " << piece;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (total == 0) return;
  ACMRandom random(ACMRandom::HostnamePidTimeSeed());
  const int64_t r =
      random.Uniform(0, static_cast<int32_t>(std::min<int64_t>(total - 1, INT32_MAX)));
  for (const auto& [site, running_total] : kept) {
    if (running_total <= r) continue;
    LOG(WARNING) << "Setting crash property with probability 1" << " for crash site " << site;
    SetFaultSiteProperties(FaultSiteType::kCrashSite, subsystem_name, site, 1.0, 0, 0, 0);
    *enabled = true;
    return;
  }
}

void FaultSiteRegistry::WaitForCrashes(int64_t wanted) {
  CHECK(FLAGS_crash_injector_enabled);
  RegistryState* state = State();
  for (int64_t pass = 1;; ++pass) {
    int64_t sum = 0;
    {
      ScopedSpinLocker sl(&state->fault_site_map_sl, false);
      for (const auto& [subsystem, sites] : state->crash_subsystems_map) {
        for (const auto& [site, props] : sites) sum += props.fault_count;
      }
    }
    if (sum >= wanted) return;
    LOG_IF(WARNING, pass % 100 == 0)
        << "Waiting for " << wanted << " crashes. Current crash " << "count " << sum;
    WallTime::SleepMsecs(600);
  }
}

void FaultSiteRegistry::WaitForCrashes(std::string_view subsystem_name,
                                       std::string_view site_name, int64_t wanted) {
  CHECK(FLAGS_crash_injector_enabled);
  CHECK(!subsystem_name.empty());
  CHECK(!site_name.empty());
  RegistryState* state = State();
  for (int64_t pass = 1;; ++pass) {
    {
      ScopedSpinLocker sl(&state->fault_site_map_sl, false);
      FaultSiteProperties* props = CrashSiteLocked(state, subsystem_name, site_name);
      // Crashes already seen count even if the site was disarmed since.
      if (props && props->fault_count >= wanted) return;
      LOG_IF(FATAL, !props || !(props->probability > 0))
          << "Check failed: site_properties->probability > 0 "
          << "Waiting for crashes without setting properties for crash site.";
      LOG_IF(WARNING, pass % 100 == 0)
          << "Waiting for " << wanted << " crashes at (" << subsystem_name << ", " << site_name
          << "). Current crash " << "count " << props->fault_count;
      if (props->fault_count >= wanted) return;
    }
    WallTime::SleepMsecs(600);
  }
}

void FaultSiteRegistry::WaitForCrashSiteExecutionCount(std::string_view subsystem_name,
                                                       std::string_view site_name,
                                                       int64_t wanted) {
  CHECK(FLAGS_crash_injector_enabled);
  CHECK(!subsystem_name.empty());
  CHECK(!site_name.empty());
  int64_t last_log_msecs = 0;
  for (;;) {
    const int64_t count = CrashSiteExecutionCount(subsystem_name, site_name);
    if (count >= wanted) return;
    const int64_t now_msecs = WallTime::NowUsecs() / 1000;
    if (now_msecs - last_log_msecs > 60000) {
      LOG(WARNING) << "Waiting for " << wanted << " executions at (" << subsystem_name << ", "
                   << site_name << "). Current execution count " << count;
      last_log_msecs = now_msecs;
    }
    // A short pause between polls: waiting must not burn a core.
    WallTime::SleepMsecs(5);
  }
}

}  // namespace velantra::thread
