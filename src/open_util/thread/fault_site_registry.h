// Named fault-injection sites. A source file declares its sites once (see
// VELANTRA_CRASH_SITE / VELANTRA_ERROR_SITE below); at the place of the fault
// the code asks the registry whether to inject now and, on true, produces the
// fault itself. Everything is switched by --crash_injector_enabled (off by
// default): with it off nothing is registered and every decision is "no".
//
// Operators steer the sites of a running process through the settings flags
// of fault_injection_parser.h; tests through the operations below.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>

#include <gflags/gflags_declare.h>

#include "open_util/base/folly_function.h"
#include "open_util/thread/module.h"

DECLARE_bool(crash_injector_enabled);
DECLARE_int32(crash_injector_min_crash_delay_secs);
DECLARE_int32(crash_injector_max_crash_delay_secs);

namespace velantra::thread {

class FaultInjectionSitesInfo;
class ScopedSpinLocker;

enum class FaultSiteType : int32_t {
  kCrashSite = 0,
  kErrorSite = 1,
  kCancelSite = 2,
};

// Probabilities are compared in millionths.
inline constexpr int32_t kMaxRandomForProbability = 1000000;

// What one term of a site's term rule does when it fires.
enum class InjectionType : int32_t {
  kOff = 0,
  kPanic = 1,
  kReturn = 2,
  kPrint = 3,
  kSleep = 4,
  kSkip = 5,
  kEnd = 6,
};

// "Off", "Panic", ...; fatal for a value outside the enumeration.
const char* InjectionTypeName(InjectionType type);

struct InjectionTerm {
  InjectionType type = InjectionType::kOff;
  // The number in parentheses; 0 when none was given.
  int32_t arg = 0;
  // Chance to fire, in millionths.
  int32_t probability = kMaxRandomForProbability;
  // How many more times the term may fire; 0 means without limit.
  int32_t count = 0;
};

struct FaultSiteProperties {
  float probability = 0;
  float default_probability = 0;
  // Handed to a crash site's destroy function.
  int64_t down_ms = 0;
  int64_t default_error_window_msec = 0;
  int64_t error_window_msec = 0;
  int64_t default_interval_window_msec = 0;
  // Above 0 puts the site in interval mode.
  int64_t interval_window_msec = 0;
  int64_t fault_count = 0;
  int64_t execution_count = 0;
  std::list<InjectionTerm> terms;
  // Set once a term rule was installed; from then on the terms decide.
  bool spec_active = false;

  // Walks the term rule. `ssl` holds the registry lock exclusively; a sleep
  // term releases it before sleeping (the caller must not touch the site
  // afterwards then).
  bool Evaluate(std::string_view site_name, ScopedSpinLocker* ssl);
};

class FaultSiteRegistry {
 public:
  // Receives the site's down_ms.
  using DestroyFunc = folly::Function<void(int64_t)>;

  // ---- Sites and decisions.

  // Registers a site (a declaration). Declaring a crash or error site twice
  // is fatal; a cancel site declared again stays as it is.
  static void InsertFaultSiteToMap(FaultSiteType type,
                                   const std::string& subsystem_name,
                                   const std::string& site_name,
                                   float probability,
                                   int64_t default_error_window_msec,
                                   int64_t default_interval_window_msec);

  // True when the fault is to be injected now. Sites that were never
  // declared (e.g. the framework was switched on after start-up) never fire.
  static bool ShouldInjectFault(FaultSiteType type,
                                std::string_view subsystem_name,
                                std::string_view site_name);

  // The same answer every time for one entity at one probability.
  static bool ShouldInjectErrorForEntity(std::string_view subsystem_name,
                                         std::string_view site_name,
                                         int64_t entity_id);

  // Sets a site's current values; the declared ones stay. Requires the
  // framework on, a probability in [0, 1], down_ms only for crash sites and
  // windows only for error and cancel sites. An unknown site is logged and
  // left alone.
  static void SetFaultSiteProperties(FaultSiteType type,
                                     std::string_view subsystem_name,
                                     std::string_view site_name,
                                     float probability, int64_t down_ms,
                                     int64_t error_window_msec,
                                     int64_t interval_window_msec);

  // Either name may be empty: an empty subsystem means every site of the
  // type, an empty site every site of the subsystem.
  static void ResetFaultSiteProbability(FaultSiteType type,
                                        std::string_view subsystem_name,
                                        std::string_view site_name);
  static void DisableFaultSites(FaultSiteType type,
                                std::string_view subsystem_name,
                                std::string_view site_name);

  // 0 for an unknown site.
  static int64_t GetSiteFaultCount(FaultSiteType type,
                                   std::string_view subsystem_name,
                                   std::string_view site_name);

  // Appends every crash and error site.
  static void ExportToProto(FaultInjectionSitesInfo* info);

  // Uniform in [lo, hi], both included, from the registry's generator.
  static int UniformRandom(int lo, int hi);

  // Applies a changed settings flag of this kind.
  static void MaybeParseAndApplyGflag(FaultSiteType type);

  // ---- Term rules ("50%return", "2*skip->return", ...).

  // True when the rule was parsed and installed; its terms go after those
  // the site already has. A syntax error clears the site's terms.
  static bool SetFaultSiteSpec(FaultSiteType type,
                               std::string_view subsystem_name,
                               std::string_view site_name,
                               std::string_view rule);
  static void ResetFaultSiteSpec(FaultSiteType type,
                                 std::string_view subsystem_name,
                                 std::string_view site_name);

  // ---- Crash sites.

  // True when the crash was triggered: handed to `destroy_func` (on the
  // crash driver's thread, or on this thread before returning when
  // `run_inline`; never under the registry lock) or, without one and when
  // allowed, the process is killed and the call does not return. No crash
  // happens before a random delay after the first call has passed.
  static bool InjectCrash(std::string_view subsystem_name,
                          std::string_view site_name, DestroyFunc destroy_func,
                          bool run_inline = false);
  static void AllowCrashSitesWithoutDestroyFunc(bool allow);
  static void RecordCrashSiteExecution(std::string_view subsystem_name,
                                       std::string_view site_name);
  static int64_t CrashSiteExecutionCount(std::string_view subsystem_name,
                                         std::string_view site_name);
  // Both counts to 0 and the declared probabilities back, for every crash
  // site.
  static void ResetCrashSiteProperties();
  // Arms one of the subsystem's crash sites reached so far.
  static void EnableCrashingForRandomSite(std::string_view subsystem_name);
  // `weights` is "site:weight,site:weight,..."; arms one site with chance
  // weight / total. *enabled tells whether a site was armed.
  static void EnableCrashingForSpecifiedSites(std::string_view subsystem_name,
                                              std::string_view weights,
                                              bool* enabled);
  // Block until all crash sites together, or one site, fired `wanted` times.
  static void WaitForCrashes(int64_t wanted);
  static void WaitForCrashes(std::string_view subsystem_name,
                             std::string_view site_name, int64_t wanted);
  static void WaitForCrashSiteExecutionCount(std::string_view subsystem_name,
                                             std::string_view site_name,
                                             int64_t wanted);
};

VELANTRA_DECLARE_MODULE_INITIALIZER(open_util_thread_crash_injector);

}  // namespace velantra::thread

// Declares a site at file level: a module whose initializer registers the
// site once the flags are parsed. Subsystem and site are plain identifiers.
//   VELANTRA_CRASH_SITE(wal, before_append, 0.01);
//   VELANTRA_ERROR_SITE(sunrpc_client, request_delay, 0.01, 0, 0);
#define VELANTRA_FAULT_SITE_INTERNAL(prefix, type, subsystem, site, probability,       \
                                     error_window_msec, interval_window_msec)          \
  VELANTRA_MODULE_INITIALIZER(prefix##subsystem##_##site) {                            \
    ::velantra::thread::ModuleInitializer_open_util_thread_crash_injector();           \
    ::velantra::thread::FaultSiteRegistry::InsertFaultSiteToMap(                       \
        type, #subsystem, #site, probability, error_window_msec, interval_window_msec); \
  }                                                                                    \
  static_assert(true, "")

#define VELANTRA_CRASH_SITE(subsystem, site, probability)                        \
  VELANTRA_FAULT_SITE_INTERNAL(crash_site_, ::velantra::thread::FaultSiteType::kCrashSite, \
                               subsystem, site, probability, 0, 0)

#define VELANTRA_ERROR_SITE(subsystem, site, probability, error_window_msec,     \
                            interval_window_msec)                                \
  VELANTRA_FAULT_SITE_INTERNAL(error_site_, ::velantra::thread::FaultSiteType::kErrorSite, \
                               subsystem, site, probability, error_window_msec,  \
                               interval_window_msec)
