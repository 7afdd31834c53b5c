/*
 * Stateless helpers that cut up property lines, filter lists, order device names and convert
 * numbers. The two property functions split at the first separator and share one trimming rule.
 * Failures take two forms: GetPropertyKey and ParseToInt64 return an Err, while
 * GetPropertyValueOrPanic and the two sort orders, which rest on FirstNumber, throw FatalStop.
 */
#include "util/utils/text_util.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "util/utils/exec_utils.h"

namespace velantra::utils {
namespace {

// Text made up of `c` alone gives "", caught before the length is computed.
std::string TrimChar(const std::string& s, char c) {
  size_t b = s.find_first_not_of(c);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(c) - b + 1);
}

// The value of the first run of decimal digits; none is a fatal stop.
int64_t FirstNumber(const std::string& s) {
  // A sign is not part of the number: "bond-3" gives 3.
  size_t b = s.find_first_of("0123456789");
  if (b == std::string::npos) throw FatalStop("No number found in " + s);
  size_t e = s.find_first_not_of("0123456789", b);
  const std::string digits = s.substr(b, e == std::string::npos ? std::string::npos : e - b);
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would look
  // like an overflow here.
  errno = 0;
  long long v = std::strtoll(digits.c_str(), nullptr, 10);
  if (errno == ERANGE) throw FatalStop("Number out of range in " + s);
  return v;
}

}  // namespace

std::string TrimPropertyText(const std::string& s) {
  // The inner trim exposes dots at the ends, the outer one removes blanks that stood behind them:
  // " . 1.5 . " becomes ". 1.5 .", then " 1.5 ", then "1.5". Dots inside the text stay.
  return TrimWhitespace(TrimChar(TrimWhitespace(s), '.'));
}

std::pair<std::string, Err> GetPropertyKey(const std::string& line, const std::string& sep) {
  size_t at = line.find(sep);
  // An empty separator would be found at position 0 and yield an empty key, so it counts as
  // missing.
  if (sep.empty() || at == std::string::npos) return {"", Err("Failed to find key in " + line)};
  return {TrimPropertyText(line.substr(0, at)), {}};
}

std::string GetPropertyValueOrPanic(const std::string& line, const std::string& name,
                                    const std::string& sep) {
  size_t at = sep.empty() ? std::string::npos : line.find(sep);
  if (at == std::string::npos) {
    throw FatalStop("Failed to parse line " + line + " with sep " + sep);
  }
  // A substring match, so the name "Size" also accepts the key "Total Size".
  if (line.substr(0, at).find(name) == std::string::npos) {
    throw FatalStop("Failed to find " + name + " token " + line);
  }
  // Later separators belong to the value: "Time: 10:20" split at ":" gives "10:20".
  return TrimPropertyText(line.substr(at + sep.size()));
}

std::vector<std::string> Split(const std::string& text, const std::string& sep, bool trim,
                               bool drop_empty) {
  std::vector<std::string> pieces;
  if (sep.empty()) {
    pieces.push_back(text);
  } else {
    size_t start = 0;
    for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + sep.size()) {
      pieces.push_back(text.substr(start, at - start));
    }
    // The rest is added even when empty, so "a,,b," gives "a", "", "b", "" before any dropping.
    pieces.push_back(text.substr(start));
  }
  std::vector<std::string> out;
  for (auto& p : pieces) {
    if (trim) p = TrimWhitespace(p);
    // A piece of blanks counts as empty even when `trim` is off.
    if (drop_empty && TrimWhitespace(p).empty()) continue;
    out.push_back(std::move(p));
  }
  return out;
}

bool IsStringInSlice(const std::vector<std::string>& list, const std::string& text) {
  const std::string t = TrimWhitespace(text);
  for (const auto& e : list) {
    if (TrimWhitespace(e) == t) return true;
  }
  return false;
}

bool IsInt64InSlice(const std::vector<int64_t>& list, int64_t value) {
  for (int64_t v : list) {
    if (v == value) return true;
  }
  return false;
}

std::unordered_set<std::string> CreateMapForString(const std::vector<std::string>& list) {
  return {list.begin(), list.end()};
}

std::vector<std::string> RemoveDuplicateStrings(const std::vector<std::string>& list) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& e : list) {
    // insert reports true only for a first sighting, so the earliest copy stays and the order is
    // kept.
    if (seen.insert(e).second) out.push_back(e);
  }
  return out;
}

std::vector<std::string> GetStringSliceDifference(const std::vector<std::string>& first,
                                                  const std::vector<std::string>& second) {
  std::unordered_set<std::string> drop(second.begin(), second.end());
  std::vector<std::string> out;
  for (const auto& e : first) {
    // Duplicates within `first` survive as long as `second` lacks them.
    if (!drop.contains(e)) out.push_back(e);
  }
  return out;
}

bool ByBondName(const std::string& a, const std::string& b) {
  // Compares as numbers, so "bond2" comes before "bond10", which text order would reverse.
  return FirstNumber(a) < FirstNumber(b);
}

bool ByNicSpeed(const std::string& a, const std::string& b) {
  const int64_t na = FirstNumber(a), nb = FirstNumber(b);
  if (na != nb) return na > nb;
  // Equal speeds fall back to text order, also for the part after the dot: "25GbE.10" comes before
  // "25GbE.2". Equal names give false, as a sort order must.
  auto pa = Split(a, ".", false, false), pb = Split(b, ".", false, false);
  if (pa.size() == 2 && pb.size() == 2 && pa[0] == pb[0]) return pa[1] < pb[1];
  return a < b;
}

std::pair<int64_t, Err> ParseToInt64(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // strtoll skips leading white space and stops at the first odd character, so both are checked
  // here: " 5" and "12x" are invalid. Syntax is judged before range, so an overlong number with a
  // trailing letter counts as invalid syntax.
  if (text.empty() || end == text.c_str() || *end != '\0' ||
      std::isspace(static_cast<unsigned char>(text[0]))) {
    return {0, Err("strconv.ParseInt: parsing \"" + text + "\": invalid syntax")};
  }
  if (errno == ERANGE) {
    return {0, Err("strconv.ParseInt: parsing \"" + text + "\": value out of range")};
  }
  return {v, {}};
}

std::string ConvertBytesToHumanReadableUnits(std::optional<int64_t> bytes) {
  if (!bytes || *bytes < 0) return "-";
  // Below this point the value is at least 1 KiB. The unit rises while the next larger one still
  // fits: 1536 stays at KiB and gives "1.50 KiB", 1048576 moves to "1.00 MiB". The largest shift
  // is 60, within 64 bits.
  if (*bytes < 1024) return std::to_string(*bytes) + " bytes";
  static const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  int unit = 0;
  while (unit < 5 && (*bytes >> (10 * (unit + 2))) > 0) ++unit;
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.2f %s",
                static_cast<double>(*bytes) / static_cast<double>(int64_t{1} << (10 * (unit + 1))),
                kUnits[unit]);
  return buf;
}

int64_t CurrentTimeInMillis() {
  // Wall-clock time since the Unix epoch; it can jump when the clock is set, so differences are
  // not reliable durations.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace velantra::utils
