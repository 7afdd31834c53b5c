// The three fault settings flags (crash_injection_setting,
// error_injection_setting, cancel_injection_setting): comma-separated entries
//   DISABLE[:<subsystem>[:<site>]]  RESET[:<subsystem>[:<site>]]
//   SET:<subsystem>:<site>:<probability>
//   SET_INTERVAL:<subsystem>:<site>:<error_window_msec>:<interval_window_msec>
// applied in order. A changed value is applied from scratch (every site of
// the kind disabled first) at the next evaluation of a site of that kind.
// Bad entries are logged and skipped; they never stop the process.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "open_util/thread/fault_site_registry.h"
#include "open_util/thread/module.h"

DECLARE_string(crash_injection_setting);
DECLARE_string(error_injection_setting);
DECLARE_string(cancel_injection_setting);

namespace velantra::thread {

class FaultInjectionParser {
 public:
  static void MaybeParseAndApplyGflag(FaultSiteType type);
  static void MaybeParseAndApplyCrashGflag();
  static void MaybeParseAndApplyErrorGflag();
  static void MaybeParseAndApplyCancelGflag();

  // Applies `value` when it differs from *last_injection_setting (guarded by
  // the parser's lock), and remembers it.
  static void MaybeParseAndApplyGflag(FaultSiteType type, const std::string& value,
                                      std::string* last_injection_setting);

  // Splits at every ',' and each piece at every ':' (empty pieces count) and
  // calls `apply` once per entry, in order.
  static void ParseFaultInjectionsFromGflag(
      const std::string& text,
      const std::function<void(const std::vector<std::string>&)>& apply);

  static void ApplyFaultSiteEntry(FaultSiteType type,
                                  const std::vector<std::string>& entry_vec);

  // The current value of the type's settings flag, read under the flag
  // library's lock so that changes at run time (e.g. from /flagz) are safe.
  static std::string CurrentSetting(FaultSiteType type);
};

VELANTRA_DECLARE_MODULE_INITIALIZER(open_util_thread_fault_injection_parser);

}  // namespace velantra::thread
