// The process-wide pseudo-random generator, seeded once from the clock in
// nanoseconds.
#pragma once

#include <cstdint>

namespace velantra::utils {

// A uniform integer in [0, n); 0 when n is not above 0. Safe from any
// thread.
int64_t ProcessRandomInt(int64_t n);

}  // namespace velantra::utils
