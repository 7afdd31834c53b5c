#pragma once

// The one place where a connector's waits (retry delays, polls, deadlines)
// are scaled. Each connector has its own factor flag, so tests against a
// stand-in can shorten one cloud's waits without touching another's.

#include <cstdint>

namespace velantra::kavix::cloud {

// `msecs` times `scale`, clamped to the int range a runner's delay takes. A
// wait that scales to nothing or less keeps its sign: a negative `msecs`
// (a disabled limit) stays as it is, a positive one becomes 0.
int ScaledWaitMsecs(int64_t msecs, double scale);

}  // namespace velantra::kavix::cloud
