// Text, list and number helpers of the node-side wrappers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/utils/err.h"

namespace velantra::utils {

inline constexpr int64_t KKiBUnit = 1024;
inline constexpr int64_t KGiBUnit = KKiBUnit * KKiBUnit * KKiBUnit;
inline constexpr int64_t KTiBUnit = KGiBUnit * KKiBUnit;

// The text before the first `sep`, trimmed of blanks, then of "." at both
// ends, then of blanks; "Failed to find key in <line>" without `sep`.
std::pair<std::string, Err> GetPropertyKey(const std::string& line, const std::string& sep);
// The text after the first `sep`, trimmed the same way. A line without
// `sep`, or whose key does not contain `name`, is a fatal stop.
std::string GetPropertyValueOrPanic(const std::string& line, const std::string& name,
                                    const std::string& sep);
// Splits at every `sep` (the whole text when `sep` is empty).
std::vector<std::string> Split(const std::string& text, const std::string& sep, bool trim,
                               bool drop_empty);
// Some entry equals `text` once both are trimmed of white space.
bool IsStringInSlice(const std::vector<std::string>& list, const std::string& text);
bool IsInt64InSlice(const std::vector<int64_t>& list, int64_t value);
std::unordered_set<std::string> CreateMapForString(const std::vector<std::string>& list);
std::vector<std::string> RemoveDuplicateStrings(const std::vector<std::string>& list);
// The entries of `first` not in `second`, in `first`'s order.
std::vector<std::string> GetStringSliceDifference(const std::vector<std::string>& first,
                                                  const std::vector<std::string>& second);
// Bond names ascending by their first run of digits; a name without digits
// is a fatal stop.
bool ByBondName(const std::string& a, const std::string& b);
// Descending by the first run of digits ("25GbE" before "10GbE"), ties as
// the speed order says; a text without digits is a fatal stop.
bool ByNicSpeed(const std::string& a, const std::string& b);
std::pair<int64_t, Err> ParseToInt64(const std::string& text);
// "1.50 KiB", "1023 bytes", "-" for absent or negative.
std::string ConvertBytesToHumanReadableUnits(std::optional<int64_t> bytes);
int64_t CurrentTimeInMillis();

// Trims blanks, then "." at both ends, then blanks.
std::string TrimPropertyText(const std::string& s);

}  // namespace velantra::utils
