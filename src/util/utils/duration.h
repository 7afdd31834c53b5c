#pragma once

#include <optional>
#include <string_view>

#include "util/utils/clock.h"

namespace velantra::utils {

// Parses a duration text: "0", or an optional sign and a sequence of
// decimal numbers (optionally with a fraction), each followed by a unit
// "ns", "us" (or "µs"), "ms", "s", "m" or "h" ("500ms", "1.5s", "1m30s").
// Anything else, or a value beyond ±292 years, gives nothing.
std::optional<Duration> ParseDuration(std::string_view text);

}  // namespace velantra::utils
