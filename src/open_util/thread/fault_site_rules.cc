// Term rules of fault sites: "[prefix...]keyword[(arg)]" terms joined by
// "->", where a prefix is "<number>%" (chance) or "<n>*" (count), e.g.
// "50%return", "2*skip->return", "3*sleep(100)->return".
#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "open_util/base/walltime.h"
#include "open_util/thread/fault_site_registry.h"
#include "open_util/thread/fault_site_registry_internal.h"
#include "open_util/thread/spin_lock.h"

namespace velantra::thread {
namespace {

// Indexed by InjectionType; kEnd has no keyword.
constexpr const char* injection_strings[] = {"off", "panic", "return", "print", "sleep", "skip"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

struct Number {
  int64_t whole = 0;  // Saturates; callers clamp far below the cap.
  std::string_view fraction;
};

// digits [ '.' digits+ ] | '.' digits+
std::optional<Number> ReadNumber(std::string_view rule, size_t* pos) {
  Number n;
  size_t p = *pos;
  const size_t whole_start = p;
  while (p < rule.size() && IsDigit(rule[p])) {
    n.whole = std::min<int64_t>(n.whole * 10 + (rule[p] - '0'), int64_t{1} << 40);
    ++p;
  }
  const bool has_whole = p > whole_start;
  if (p < rule.size() && rule[p] == '.') {
    const size_t frac_start = ++p;
    while (p < rule.size() && IsDigit(rule[p])) ++p;
    if (p == frac_start) return std::nullopt;
    n.fraction = rule.substr(frac_start, p - frac_start);
  } else if (!has_whole) {
    return std::nullopt;
  }
  *pos = p;
  return n;
}

// Millionths: whole percent × 10^4 plus the first four fraction digits,
// rounded on the fifth.
int32_t PercentToMillionths(const Number& n) {
  const int64_t whole = std::min<int64_t>(n.whole, 100);
  int64_t frac = 0;
  for (size_t i = 0; i < 4; ++i) {
    frac = frac * 10 + (i < n.fraction.size() ? n.fraction[i] - '0' : 0);
  }
  if (n.fraction.size() > 4 && n.fraction[4] >= '5') ++frac;
  return static_cast<int32_t>(std::min<int64_t>(whole * 10000 + frac, kMaxRandomForProbability));
}

// Parses one term at *pos and appends it to props->terms. False on a syntax
// error (nothing appended).
std::optional<size_t> parse_term(FaultSiteProperties* props, std::string_view rule, size_t pos) {
  InjectionTerm term;
  term.probability = kMaxRandomForProbability;
  term.count = 0;

  while (pos < rule.size() && (IsDigit(rule[pos]) || rule[pos] == '.')) {
    std::optional<Number> n = ReadNumber(rule, &pos);
    if (!n || pos >= rule.size()) return std::nullopt;
    if (rule[pos] == '%') {
      term.probability = PercentToMillionths(*n);
    } else if (rule[pos] == '*') {
      if (n->fraction.find_first_not_of('0') != std::string_view::npos || n->whole == 0) {
        return std::nullopt;
      }
      term.count = static_cast<int32_t>(std::min<int64_t>(n->whole, INT32_MAX));
    } else {
      return std::nullopt;
    }
    ++pos;
  }

  const size_t kw_start = pos;
  while (pos < rule.size() && IsLower(rule[pos])) ++pos;
  const std::string_view keyword = rule.substr(kw_start, pos - kw_start);
  bool found = false;
  for (size_t i = 0; i < std::size(injection_strings); ++i) {
    if (keyword == injection_strings[i]) {
      term.type = static_cast<InjectionType>(i);
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;

  term.arg = 0;
  if (pos < rule.size() && rule[pos] == '(') {
    ++pos;
    if (pos >= rule.size() || !(IsDigit(rule[pos]) || rule[pos] == '-')) return std::nullopt;
    // The view need not end in a NUL: parse a copy.
    const std::string rest(rule.substr(pos));
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(rest.c_str(), &end, 0);
    if (end == rest.c_str() || *end != ')') return std::nullopt;
    term.arg = static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
    pos += static_cast<size_t>(end - rest.c_str()) + 1;
  }

  props->terms.push_back(term);
  return pos;
}

}  // namespace

const char* InjectionTypeName(InjectionType type) {
  switch (type) {
    case InjectionType::kOff:
      return "Off";
    case InjectionType::kPanic:
      return "Panic";
    case InjectionType::kReturn:
      return "Return";
    case InjectionType::kPrint:
      return "Print";
    case InjectionType::kSleep:
      return "Sleep";
    case InjectionType::kSkip:
      return "Skip";
    case InjectionType::kEnd:
      return "End";
  }
  LOG(FATAL) << "Unrecognized InjectionType value: " << static_cast<int>(type);
  return "";
}

bool FaultSiteRegistry::SetFaultSiteSpec(FaultSiteType type, std::string_view subsystem_name,
                                         std::string_view site_name, std::string_view rule) {
  CHECK(FLAGS_crash_injector_enabled);
  CHECK(subsystem_name.size() > 0);
  CHECK(site_name.size() > 0);

  fault_internal::RegistryState* state = fault_internal::State();
  ScopedSpinLocker ssl(&state->fault_site_map_sl);
  FaultSiteProperties* props = state->GetFaultSitePropertiesLocked(type, subsystem_name, site_name);
  if (!props) {
    LOG(ERROR) << "Failed to set " << site_name << " to '" << rule << "': fault site ("
               << subsystem_name << ", " << site_name << ") is not registered";
    return false;
  }

  // parse_fail_point: terms joined by "->".
  bool ok = false;
  size_t pos = 0;
  for (;;) {
    std::optional<size_t> next = parse_term(props, rule, pos);
    if (!next) break;
    pos = *next;
    const InjectionTerm& last = props->terms.back();
    VLOG(2) << "Parsed a single injection term: " << InjectionTypeName(last.type)
            << ", arg: " << last.arg << ", count: " << last.count;
    if (pos == rule.size()) {
      ok = true;
      break;
    }
    if (rule.substr(pos, 2) != "->") break;
    pos += 2;
  }

  if (!ok) {
    props->terms.clear();
    LOG(ERROR) << "Failed to set " << site_name << " to '" << rule << "'";
    return false;
  }
  props->terms.remove_if([](const InjectionTerm& t) { return t.probability == 0; });
  while (!props->terms.empty() && props->terms.back().type == InjectionType::kOff) {
    props->terms.pop_back();
  }
  LOG(WARNING) << "Successfully set " << site_name << " to '" << rule << "'";
  props->spec_active = true;
  return true;
}

void FaultSiteRegistry::ResetFaultSiteSpec(FaultSiteType type, std::string_view subsystem_name,
                                           std::string_view site_name) {
  CHECK(FLAGS_crash_injector_enabled);
  CHECK(subsystem_name.size());
  CHECK(site_name.size());
  fault_internal::RegistryState* state = fault_internal::State();
  ScopedSpinLocker ssl(&state->fault_site_map_sl);
  FaultSiteProperties* props = state->GetFaultSitePropertiesLocked(type, subsystem_name, site_name);
  if (props) props->terms.clear();
}

bool FaultSiteProperties::Evaluate(std::string_view site_name, ScopedSpinLocker* ssl) {
  CHECK(ssl && ssl->held());
  VLOG(1) << "Evaluating " << site_name << "...";

  bool result = false;
  auto it = terms.begin();
  while (it != terms.end()) {
    const bool fires = it->probability >= kMaxRandomForProbability ||
                       std::rand() % kMaxRandomForProbability < it->probability;
    if (!fires) {
      ++it;
      continue;
    }

    bool go_on = false;
    switch (it->type) {
      case InjectionType::kPanic:
        ++fault_count;
        LOG(FATAL) << site_name << " fired! Crashing...";
        break;
      case InjectionType::kReturn:
        ++fault_count;
        LOG(WARNING) << site_name << " fired! (returning " << it->arg << ")";
        result = true;
        break;
      case InjectionType::kPrint:
        ++fault_count;
        LOG(WARNING) << site_name << " fired!";
        go_on = it->arg != 0;
        break;
      case InjectionType::kSleep: {
        ++fault_count;
        const int32_t sleep_msecs = it->arg;
        terms.erase(it);
        // Nothing of the registry may be touched from here on.
        ssl->Unlock();
        if (sleep_msecs != 0) {
          LOG(WARNING) << site_name << " sleeping for " << sleep_msecs << " ms...";
          if (sleep_msecs > 0) WallTime::SleepMsecs(sleep_msecs);
        }
        return false;
      }
      case InjectionType::kSkip:
        ++fault_count;
        LOG(WARNING) << site_name << " skipped (" << it->count - 1 << " time(s) more)";
        result = false;
        break;
      case InjectionType::kOff:
      case InjectionType::kEnd:
        // An off term still in the list: the site stays quiet here; a count
        // limits how many evaluations it does so.
        if (it->count > 0 && --it->count == 0) terms.erase(it);
        return false;
    }

    // Count step.
    if (it->count > 0 && --it->count == 0) {
      it = terms.erase(it);
    } else if (go_on) {
      ++it;
    }
    if (go_on) continue;

    // Stop: drop a run of off terms at the position reached.
    while (it != terms.end() && it->type == InjectionType::kOff) it = terms.erase(it);
    return result;
  }
  return result;
}

}  // namespace velantra::thread
