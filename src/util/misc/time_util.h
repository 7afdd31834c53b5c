#pragma once

// strftime renderings of microsecond timestamps in the process's local
// time zone.

#include <cstdint>
#include <string>

namespace velantra::util::misc {

// Fatal when the rendering is empty or longer than 99 characters.
std::string TimeString(int64_t time_usecs, const char* format);
// "%T %m/%d/%Y".
std::string TimeString(int64_t time_usecs);
// "%Y/%m/%d %T".
std::string TimeStringForSorting(int64_t time_usecs);

// "<duration> (since <TimeString(start)>)", the duration in whole seconds.
std::string TimeDeltaString(int64_t start_usecs, int64_t now_usecs);
std::string TimeDeltaString(int64_t start_usecs, int64_t now_usecs,
                            const char* format);

// The current time as "%Y%m%d-%H%M%S" and "%Y-%m-%dT%H-%M-%SZ".
std::string NowGlogTimeString();
std::string NowRfc3339TimeString();

}  // namespace velantra::util::misc
