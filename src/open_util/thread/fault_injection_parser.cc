#include "open_util/thread/fault_injection_parser.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "open_util/base/string_util.h"
#include "open_util/thread/spin_lock.h"

DEFINE_string(crash_injection_setting, "",
              "A comma separated sequence of crash injection settings. Each setting is one of "
              "DISABLE[:<subsystem_name>[:<site_name>]] RESET[:<subsystem_name>[:<site_name>]] "
              "SET:<subsystem_name>:<site_name>:<probability>. The sequence is applied in the "
              "order specified. If empty, all crash injection points will be disabled.");
DEFINE_string(error_injection_setting, "",
              "A comma separated sequence of error injection settings. Each setting is one of "
              "DISABLE[:<subsystem_name>[:<site_name>]] RESET[:<subsystem_name>[:<site_name>]] "
              "SET:<subsystem_name>:<site_name>:<probability> "
              "SET_INTERVAL:<subsystem_name>:<site_name>:<error_window_msec>:<interval_window_"
              "msec>. The sequence is applied in the order specified. If empty, all error "
              "injection points will be disabled.");
DEFINE_string(cancel_injection_setting, "",
              "A comma separated sequence of cancel injection settings. Each setting is one of "
              "DISABLE[:<subsystem_name>[:<site_name>]] RESET[:<subsystem_name>[:<site_name>]] "
              "SET:<subsystem_name>:<site_name>:<probability> "
              "SET_INTERVAL:<subsystem_name>:<site_name>:<error_window_msec>:<interval_window_"
              "msec>. The sequence is applied in the order specified. If empty, all cancel "
              "injection points will be disabled.");

namespace velantra::thread {
namespace {

struct ParserState {
  SpinLock last_injection_setting_sl{"fault_injection_parser"};
  // "RESET" is never applied, so the declared values stay in force until a
  // flag is changed to something else.
  std::string last_crash_injection_setting = "RESET";
  std::string last_error_injection_setting = "RESET";
  std::string last_cancel_injection_setting = "RESET";
};

ParserState* PState() {
  static ParserState* const state = new ParserState;
  return state;
}

// Reads like std::stol: leading white space and a sign, trailing text
// ignored; false without digits or out of range.
bool ReadInt64(const std::string& text, int64_t* value) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE) return false;
  *value = v;
  return true;
}

// Reads like std::stof.
bool ReadFloat(const std::string& text, float* value) {
  errno = 0;
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  if (end == text.c_str() || errno == ERANGE) return false;
  *value = v;
  return true;
}

std::string JoinFields(const std::vector<std::string>& fields) {
  return Join(fields, ":", /*skip_leading_delimiter=*/true);
}

}  // namespace

VELANTRA_MODULE_INITIALIZER(open_util_thread_fault_injection_parser) { PState(); }

std::string FaultInjectionParser::CurrentSetting(FaultSiteType type) {
  const char* name = nullptr;
  switch (type) {
    case FaultSiteType::kCrashSite:
      name = "crash_injection_setting";
      break;
    case FaultSiteType::kErrorSite:
      name = "error_injection_setting";
      break;
    case FaultSiteType::kCancelSite:
      name = "cancel_injection_setting";
      break;
  }
  std::string value;
  if (name) CHECK(gflags::GetCommandLineOption(name, &value)) << name;
  return value;
}

void FaultInjectionParser::MaybeParseAndApplyGflag(FaultSiteType type) {
  switch (type) {
    case FaultSiteType::kCrashSite:
      MaybeParseAndApplyCrashGflag();
      return;
    case FaultSiteType::kErrorSite:
      MaybeParseAndApplyErrorGflag();
      return;
    case FaultSiteType::kCancelSite:
      MaybeParseAndApplyCancelGflag();
      return;
  }
}

void FaultInjectionParser::MaybeParseAndApplyCrashGflag() {
  if (!FLAGS_crash_injector_enabled) return;
  MaybeParseAndApplyGflag(FaultSiteType::kCrashSite, CurrentSetting(FaultSiteType::kCrashSite),
                          &PState()->last_crash_injection_setting);
}

void FaultInjectionParser::MaybeParseAndApplyErrorGflag() {
  if (!FLAGS_crash_injector_enabled) return;
  MaybeParseAndApplyGflag(FaultSiteType::kErrorSite, CurrentSetting(FaultSiteType::kErrorSite),
                          &PState()->last_error_injection_setting);
}

void FaultInjectionParser::MaybeParseAndApplyCancelGflag() {
  if (!FLAGS_crash_injector_enabled) return;
  MaybeParseAndApplyGflag(FaultSiteType::kCancelSite,
                          CurrentSetting(FaultSiteType::kCancelSite),
                          &PState()->last_cancel_injection_setting);
}

void FaultInjectionParser::MaybeParseAndApplyGflag(FaultSiteType type, const std::string& value,
                                                   std::string* last_injection_setting) {
  if (!FLAGS_crash_injector_enabled) return;
  CHECK(last_injection_setting);
  std::string text;
  {
    ScopedSpinLocker ssl(&PState()->last_injection_setting_sl);
    if (value == *last_injection_setting) return;
    *last_injection_setting = value;
    text = value.empty() ? "DISABLE" : "DISABLE," + value;
  }
  // Each entry takes the registry lock on its own; the parser's lock is not
  // held while applying.
  LOG(WARNING) << "Applying injection_setting: " << text << " for site type "
               << static_cast<int>(type);
  ParseFaultInjectionsFromGflag(
      text, [type](const std::vector<std::string>& fields) { ApplyFaultSiteEntry(type, fields); });
}

void FaultInjectionParser::ParseFaultInjectionsFromGflag(
    const std::string& text, const std::function<void(const std::vector<std::string>&)>& apply) {
  for (const std::string& piece : Split(text, ",")) apply(Split(piece, ":"));
}

void FaultInjectionParser::ApplyFaultSiteEntry(FaultSiteType type,
                                               const std::vector<std::string>& entry_vec) {
  CHECK(!entry_vec.empty());
  const std::string empty;
  const std::string& subsystem = entry_vec.size() >= 2 ? entry_vec[1] : empty;
  const std::string& site = entry_vec.size() >= 3 ? entry_vec[2] : empty;
  const std::string& keyword = entry_vec[0];
  const bool is_cancel = type == FaultSiteType::kCancelSite;

  if (keyword == "SET_INTERVAL" && entry_vec.size() == 5) {
    int64_t error_window_msec = 0;
    int64_t interval_window_msec = 0;
    if (!ReadInt64(entry_vec[3], &error_window_msec) ||
        !ReadInt64(entry_vec[4], &interval_window_msec)) {
      LOG(ERROR) << "Invalid fault injection interval windows" << entry_vec[3] << " "
                 << entry_vec[4];
      return;
    }
    // The registry treats the checks below as programming errors; a setting
    // must never stop the process.
    if (type == FaultSiteType::kCrashSite) {
      LOG(ERROR) << "Interval windows apply only to error and cancel sites: "
                 << JoinFields(entry_vec);
      return;
    }
    if (error_window_msec < 0 || error_window_msec > interval_window_msec) {
      LOG(ERROR) << "Invalid fault injection interval windows" << entry_vec[3] << " "
                 << entry_vec[4] << " (need 0 <= error window <= interval window)";
      return;
    }
    if (subsystem.empty() || site.empty()) {
      LOG(ERROR) << "Invalid fault injection entry: " << JoinFields(entry_vec);
      return;
    }
    if (is_cancel) FaultSiteRegistry::InsertFaultSiteToMap(type, subsystem, site, 0, 0, 0);
    FaultSiteRegistry::SetFaultSiteProperties(type, subsystem, site, 0, 0, error_window_msec,
                                              interval_window_msec);
    return;
  }

  if (keyword == "SET" && entry_vec.size() == 4) {
    float probability = 0;
    if (!ReadFloat(entry_vec[3], &probability)) {
      LOG(ERROR) << "Invalid fault injection probability" << entry_vec[3];
      return;
    }
    if (std::isnan(probability) || probability < 0 || probability > 1) {
      LOG(ERROR) << "Invalid fault injection probability" << entry_vec[3]
                 << " (must be between 0 and 1)";
      return;
    }
    if (subsystem.empty() || site.empty()) {
      LOG(ERROR) << "Invalid fault injection entry: " << JoinFields(entry_vec);
      return;
    }
    if (is_cancel) {
      FaultSiteRegistry::InsertFaultSiteToMap(type, subsystem, site, probability, 0, 0);
    }
    FaultSiteRegistry::SetFaultSiteProperties(type, subsystem, site, probability, 0, 0, 0);
    return;
  }

  if (keyword == "DISABLE") {
    FaultSiteRegistry::DisableFaultSites(type, subsystem, site);
    return;
  }
  if (keyword == "RESET") {
    FaultSiteRegistry::ResetFaultSiteProbability(type, subsystem, site);
    return;
  }
  LOG(WARNING) << "Invalid fault injection entry: " << JoinFields(entry_vec);
}

}  // namespace velantra::thread
