// Any text as a fault settings value, a term rule and a crash weights list:
// bad input is logged and skipped, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include <glog/logging.h>

#include "open_util/thread/fault_injection_parser.h"
#include "open_util/thread/fault_site_registry.h"
#include "open_util/thread/fault_site_registry_internal.h"
#include "open_util/thread/spin_lock.h"

namespace vt = velantra::thread;

namespace {

// Panic terms stop the process on purpose and sleep terms sleep: evaluate
// only rules without them.
bool SafeToEvaluate(const char* site) {
  vt::fault_internal::RegistryState* state = vt::fault_internal::State();
  // Held until the function returns, so the terms are read under the registry's lock. The site
  // must already be registered, because the properties are used without a null check; the one-time
  // setup does that for "rule".
  vt::ScopedSpinLocker ssl(&state->fault_site_map_sl);
  const vt::FaultSiteProperties* p =
      state->GetFaultSitePropertiesLocked(vt::FaultSiteType::kErrorSite, "fz", site);
  for (const vt::InjectionTerm& t : p->terms) {
    if (t.type == vt::InjectionType::kPanic || t.type == vt::InjectionType::kSleep) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs once per process, and registers the sites that the calls below name. What later inputs
  // set on those sites persists in the registry from one input to the next.
  static const bool ready = [] {
    FLAGS_minloglevel = 3;
    FLAGS_crash_injector_enabled = true;
    vt::ModuleInitializer_open_util_thread_crash_injector();
    vt::ModuleInitializer_open_util_thread_fault_injection_parser();
    vt::FaultSiteRegistry::InsertFaultSiteToMap(vt::FaultSiteType::kErrorSite, "fz", "a", 0.5, 0,
                                                0);
    vt::FaultSiteRegistry::InsertFaultSiteToMap(vt::FaultSiteType::kErrorSite, "fz", "rule", 0, 0,
                                                0);
    vt::FaultSiteRegistry::InsertFaultSiteToMap(vt::FaultSiteType::kCrashSite, "fz", "a", 0.5, 0,
                                                0);
    return true;
  }();
  (void)ready;
  const std::string text(reinterpret_cast<const char*>(data), size);

  for (vt::FaultSiteType type : {vt::FaultSiteType::kCrashSite, vt::FaultSiteType::kErrorSite,
                                 vt::FaultSiteType::kCancelSite}) {
    // Started afresh for each type, so what one call stores here cannot influence how the next
    // type treats the same text.
    std::string last = "RESET";
    vt::FaultInjectionParser::MaybeParseAndApplyGflag(type, text, &last);
  }
  // The answers are ignored here and below: whether a fault is injected depends on the settings
  // just applied, and only returning normally matters.
  vt::FaultSiteRegistry::ShouldInjectFault(vt::FaultSiteType::kErrorSite, "fz", "a");
  vt::FaultSiteRegistry::ShouldInjectErrorForEntity("fz", "a", 12345);

  // The registry outlives the input, so the previous rule is reset before this one is set.
  vt::FaultSiteRegistry::ResetFaultSiteSpec(vt::FaultSiteType::kErrorSite, "fz", "rule");
  // The order matters: SafeToEvaluate inspects the terms that SetFaultSiteSpec has just stored,
  // and a refused rule is never evaluated.
  if (vt::FaultSiteRegistry::SetFaultSiteSpec(vt::FaultSiteType::kErrorSite, "fz", "rule", text) &&
      SafeToEvaluate("rule")) {
    // Repeated so that a rule is also evaluated after earlier evaluations of it, not just fresh
    // from being set.
    for (int i = 0; i < 4; ++i) {
      vt::FaultSiteRegistry::ShouldInjectFault(vt::FaultSiteType::kErrorSite, "fz", "rule");
    }
  }

  bool enabled = false;
  // The same text is read a third way, as crash weights for module "fz", whose crash site "a"
  // comes from the setup; the enabled output is not examined.
  vt::FaultSiteRegistry::EnableCrashingForSpecifiedSites("fz", text, &enabled);
  return 0;
}
