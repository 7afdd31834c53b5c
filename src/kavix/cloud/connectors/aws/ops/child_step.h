#pragma once

// How the AWS stack-changing operations run one child step.

#include <functional>
#include <memory>

#include "open_util/misc/base_op.h"

namespace velantra::kavix::cloud::aws {

// Starts `child` for `parent` (at once when already on the runner); `done`
// runs on `parent`'s runner once the child has finished, never once
// `parent` is muted, and holds the child until then. With `refresh_id` the
// child's operation-id refreshes renew `parent`'s id too (long steps).
void StartChildStep(misc::BaseOp* parent, const std::shared_ptr<misc::BaseOp>& child,
                    std::function<void()> done, bool refresh_id);

}  // namespace velantra::kavix::cloud::aws
