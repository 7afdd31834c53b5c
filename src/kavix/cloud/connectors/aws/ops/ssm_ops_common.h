#pragma once

// What the two SSM operations share: the retry of a failed call on the
// connector's rule, and the finish after one that is not retried.

#include <functional>
#include <string>

#include "open_util/misc/base_op.h"

namespace velantra::kavix::cloud::aws::ssm_internal {

// Posts `step` (muted with `op`) after `delay_msecs`, telling `progress`
// "Retrying <step_name>" first when it is set.
void PostRetry(misc::BaseOp* op, const std::function<void(std::string)>& progress,
               const std::string& step_name, std::function<void()> step, int64_t delay_msecs);
// Finishes `op` on its runner: at once when on one of its workers, else
// posted there.
void FinishOnRunner(misc::BaseOp* op);

}  // namespace velantra::kavix::cloud::aws::ssm_internal
